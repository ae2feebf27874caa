// Builders and readers of COSEM data values over the codec's data classes, so that object
// attributes are written as short expressions.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "xmlpdu/Data.h"

namespace brannick::meter::data {

using xmlpdu::PduPtr;
using xmlpdu::T_Data;
using DataPtr = std::unique_ptr<T_Data>;

DataPtr Null();
DataPtr Bool(bool v);
DataPtr I8(int8_t v);
DataPtr I16(int16_t v);
DataPtr I32(int32_t v);
DataPtr I64(int64_t v);
DataPtr U8(uint8_t v);
DataPtr U16(uint16_t v);
DataPtr U32(uint32_t v);
DataPtr U64(uint64_t v);
DataPtr Enum(uint8_t v);
DataPtr Octets(const std::string& v);
DataPtr Visible(const std::string& v);
DataPtr Array(std::vector<DataPtr> items);
DataPtr Struct(std::vector<DataPtr> items);
DataPtr Clone(const T_Data& d);

// The 12-octet date-time of a UTC instant: deviation 0, clock status 0.
std::string DateTimeOctets(std::time_t t);
// The instant a date-time names, unspecified fields (0xFF) taken as their lowest value; none when
// the octets are no date-time.
std::optional<std::time_t> DateTimeToTime(const std::string& octets);

// The data tag of a value (its alternative), -1 when empty.
int Tag(const T_Data& d);
// The elements of an array or structure; empty for other kinds.
std::vector<const T_Data*> Elements(const T_Data& d);
// An integer value of any integer kind, enum or boolean.
std::optional<int64_t> Integer(const T_Data& d);
// The octets of an octet string or visible string.
std::optional<std::string> OctetsOf(const T_Data& d);
// The value's A-XDR octets (tag included).
std::string Encode(const T_Data& d);

}  // namespace brannick::meter::data

#include "tools/meter/CosemData.h"

#include "xmlpdu/Data.h"

namespace brannick::meter::data {

using namespace xmlpdu;

namespace {

template <class V, class T>
DataPtr Scalar(TXMLId id, T value) {
  auto d = CreateVariant<T_Data>(id);
  static_cast<V*>(d->Value.get())->Value = value;
  return d;
}

template <class L>
DataPtr List(TXMLId id, std::vector<DataPtr> items) {
  auto d = CreateVariant<T_Data>(id);
  auto* list = static_cast<L*>(d->Value.get());
  list->FElements.reserve(items.size());
  for (auto& item : items)
    list->Add(std::move(item));
  return d;
}

}  // namespace

DataPtr Null() {
  return CreateVariant<T_Data>(xmlNullData);
}
DataPtr Bool(bool v) {
  return Scalar<T_Boolean>(xmlBoolean, static_cast<uint8_t>(v ? 1 : 0));
}
DataPtr I8(int8_t v) {
  return Scalar<T_Integer8>(xmlInteger, v);
}
DataPtr I16(int16_t v) {
  return Scalar<T_Integer16>(xmlLong, v);
}
DataPtr I32(int32_t v) {
  return Scalar<T_Integer32>(xmlDoubleLong, v);
}
DataPtr I64(int64_t v) {
  return Scalar<T_Integer64>(xmlLong64, v);
}
DataPtr U8(uint8_t v) {
  return Scalar<T_Unsigned8>(xmlUnsigned, v);
}
DataPtr U16(uint16_t v) {
  return Scalar<T_Unsigned16>(xmlLongUnsigned, v);
}
DataPtr U32(uint32_t v) {
  return Scalar<T_Unsigned32>(xmlDoubleLongUnsigned, v);
}
DataPtr U64(uint64_t v) {
  return Scalar<T_Unsigned64>(xmlLong64Unsigned, v);
}
DataPtr Enum(uint8_t v) {
  return Scalar<T_Enum>(xmlEnum, v);
}
DataPtr Octets(const std::string& v) {
  return Scalar<T_OctetString>(xmlOctetString, v);
}
DataPtr Visible(const std::string& v) {
  return Scalar<T_VisibleString>(xmlVisibleString, v);
}
DataPtr Array(std::vector<DataPtr> items) {
  return List<T_Array>(xmlArray, std::move(items));
}
DataPtr Struct(std::vector<DataPtr> items) {
  return List<T_Structure>(xmlStructure, std::move(items));
}
DataPtr Clone(const T_Data& d) {
  return d.CloneAs();
}

std::string DateTimeOctets(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::string s;
  int year = tm.tm_year + 1900;
  s += static_cast<char>(year >> 8);
  s += static_cast<char>(year & 0xFF);
  s += static_cast<char>(tm.tm_mon + 1);
  s += static_cast<char>(tm.tm_mday);
  s += static_cast<char>(tm.tm_wday == 0 ? 7 : tm.tm_wday);
  s += static_cast<char>(tm.tm_hour);
  s += static_cast<char>(tm.tm_min);
  s += static_cast<char>(tm.tm_sec);
  s += '\0';                  // hundredths
  s += std::string(2, '\0');  // deviation: UTC
  s += '\0';                  // clock status
  return s;
}

std::optional<std::time_t> DateTimeToTime(const std::string& o) {
  if (o.size() != 12) return std::nullopt;
  auto b = [&](size_t i) { return static_cast<uint8_t>(o[i]); };
  auto field = [&](size_t i, int low) { return b(i) == 0xFF ? low : static_cast<int>(b(i)); };
  std::tm tm{};
  int year = (b(0) << 8) | b(1);
  tm.tm_year = (year == 0xFFFF ? 1970 : year) - 1900;
  tm.tm_mon = (b(2) >= 1 && b(2) <= 12 ? b(2) : 1) - 1;
  tm.tm_mday = b(3) >= 1 && b(3) <= 31 ? b(3) : 1;
  tm.tm_hour = field(5, 0);
  tm.tm_min = field(6, 0);
  tm.tm_sec = field(7, 0);
  if (tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59) return std::nullopt;
  // The meter keeps its clock in UTC and compares instants only with its own stamps, which carry
  // deviation 0; a deviation in a request is therefore not applied.
  return timegm(&tm);
}

int Tag(const T_Data& d) {
  return d.Value ? d.Tag : -1;
}

std::vector<const T_Data*> Elements(const T_Data& d) {
  std::vector<const T_Data*> out;
  if (auto* list = dynamic_cast<const TSequenceOf*>(d.Value.get())) {
    if (d.Tag == 1 || d.Tag == 2) {
      for (const auto& e : list->FElements)
        out.push_back(static_cast<const T_Data*>(e.get()));
    }
  }
  return out;
}

std::optional<int64_t> Integer(const T_Data& d) {
  const TCOSEMPduBase* v = d.Value.get();
  if (!v) return std::nullopt;
  switch (d.Tag) {
    case 3:
      return static_cast<const T_Boolean*>(v)->Value;
    case 5:
      return static_cast<const T_Integer32*>(v)->Value;
    case 6:
      return static_cast<const T_Unsigned32*>(v)->Value;
    case 15:
      return static_cast<const T_Integer8*>(v)->Value;
    case 16:
      return static_cast<const T_Integer16*>(v)->Value;
    case 17:
      return static_cast<const T_Unsigned8*>(v)->Value;
    case 18:
      return static_cast<const T_Unsigned16*>(v)->Value;
    case 20:
      return static_cast<const T_Integer64*>(v)->Value;
    case 21:
      return static_cast<int64_t>(static_cast<const T_Unsigned64*>(v)->Value);
    case 22:
      return static_cast<const T_Enum*>(v)->Value;
    default:
      return std::nullopt;
  }
}

std::optional<std::string> OctetsOf(const T_Data& d) {
  if ((d.Tag == 9 || d.Tag == 10 || d.Tag == 12 || d.Tag == 25) && d.Value)
    return static_cast<const TOctetString*>(d.Value.get())->Value;
  return std::nullopt;
}

std::string Encode(const T_Data& d) {
  std::string s;
  d.EncodeToPduStr(s);
  return s;
}

}  // namespace brannick::meter::data

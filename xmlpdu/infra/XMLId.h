// The XML vocabulary: every element and attribute name the codec reads or writes.
#pragma once

#include <string_view>

namespace brannick::xmlpdu {

enum TXMLId : short {
#define X(id) id,
#include "xmlpdu/infra/XMLIds.inc"
#undef X
};

inline constexpr int XMLIdCount = static_cast<int>(xmlDummy) + 1;
static_assert(XMLIdCount == 418, "the vocabulary has 418 identifiers");

// The XML name of an identifier: its text without the leading "xml". The table is a constant, so
// it exists before any conversion runs and can never change.
std::string_view XMLName(TXMLId id);

}  // namespace brannick::xmlpdu

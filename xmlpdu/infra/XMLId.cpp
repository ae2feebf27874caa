#include "xmlpdu/infra/XMLId.h"

namespace brannick::xmlpdu {

namespace {

constexpr std::string_view StripPrefix(std::string_view s) {
  return s.substr(3);
}

constexpr std::string_view kNames[] = {
#define X(id) StripPrefix(#id),
#include "xmlpdu/infra/XMLIds.inc"
#undef X
};
static_assert(sizeof kNames / sizeof kNames[0] == XMLIdCount);
static_assert(kNames[xmlGetRequest] == "GetRequest");
static_assert(kNames[xml_GetRequest] == "_GetRequest");
static_assert(kNames[xmlglo_GetRequest] == "glo_GetRequest");

}  // namespace

std::string_view XMLName(TXMLId id) {
  auto i = static_cast<unsigned>(id);
  return i < static_cast<unsigned>(XMLIdCount) ? kNames[i] : std::string_view("?");
}

}  // namespace brannick::xmlpdu

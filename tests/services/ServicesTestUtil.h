// Helpers shared by the service PDU tests: octets from hex, the XML layout, failure messages, and
// the two-way check every fixture goes through.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "xmlpdu/infra/PduBase.h"

namespace brannick::xmlpdu::services_test {

inline std::string Octets(const std::string& hex) {
  return TMisc::HexStrToByteStr(hex);
}
inline std::string Hex(const std::string& octets) {
  return TMisc::ByteStrToHexStr(octets);
}

// Joins lines with the canonical CR LF line end.
inline std::string Lines(std::initializer_list<const char*> lines) {
  std::string out;
  for (const char* l : lines) {
    out += l;
    out += "\r\n";
  }
  return out;
}

// The message of the exception that f throws, or "<no exception>".
inline std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no exception>";
}

inline std::string Encode(const TCOSEMPduBase& pdu) {
  std::string s;
  pdu.EncodeToPduStr(s);
  return s;
}

// Octets to object to XML, and that XML back to an object and to the same octets. Returns the XML
// so that a caller can check its layout as well.
inline std::string TwoWays(const TPduClass& cls, TXMLId id, const std::string& hex) {
  std::string octets = Octets(hex);
  PduPtr decoded = TCOSEMPduBase::MakeAnyFromPdu(id, cls, octets);
  std::string xml = decoded->ToXMLString();
  EXPECT_EQ(Hex(Encode(*decoded)), Hex(octets)) << "re-encoding the decoded object";
  PduPtr read = TCOSEMPduBase::MakeAnyFromXml(id, cls, xml);
  EXPECT_EQ(Hex(Encode(*read)), Hex(octets)) << "encoding the object read from\n" << xml;
  EXPECT_EQ(read->ToXMLString(), xml);
  return xml;
}

}  // namespace brannick::xmlpdu::services_test

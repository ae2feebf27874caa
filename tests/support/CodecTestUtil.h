// Helpers shared by the codec tests: octets from hex, the XML layout, failure messages, and the
// two-way check fixtures go through.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "xmlpdu/infra/Misc.h"
#include "xmlpdu/infra/PduBase.h"
#include "xmlpdu/infra/XMLParser.h"

namespace brannick::xmlpdu::testing {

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

// The XML error that f throws; fails the test if it throws anything else.
inline EXMLError XmlErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EXMLError& e) {
    return e;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "expected an XML error, got: " << e.what();
    return EXMLError(e.what(), -1, -1);
  }
  ADD_FAILURE() << "expected an XML error, got none";
  return EXMLError("<no exception>", -1, -1);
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

}  // namespace brannick::xmlpdu::testing

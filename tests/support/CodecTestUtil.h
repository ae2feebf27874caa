// Small helpers shared by the codec tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "xmlpdu/infra/Misc.h"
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

}  // namespace brannick::xmlpdu::testing

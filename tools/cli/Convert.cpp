#include "tools/cli/Convert.h"

#include <istream>
#include <ostream>

#include "xmlpdu/Acse.h"

namespace brannick::cli {

using namespace brannick::xmlpdu;

namespace {

// Decodes one whole APDU: octets after it are an error here, since a tool must not hide them.
std::string ApduXml(std::string_view hex) {
  std::string octets = TMisc::HexStrToByteStr(hex);
  TStringWrapper cursor(octets);
  auto pdu = T_COSEMpdu::CreateFromPduStr(xmlIgnore, cursor);
  if (cursor.RemainingBytes() > 0) {
    throw Exception(Format("%d octet(s) after the end of the APDU at position %d", cursor.RemainingBytes(),
                           cursor.Index()));
  }
  return pdu->ToXMLString();
}

}  // namespace

std::string DescribeCurrentException() {
  try {
    throw;
  } catch (const EXMLError& e) {
    return Format("%s (line %d, column %d)", e.what(), e.PosY, e.PosX + 1);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

int PduToXml(const std::string& hex, std::ostream& out, std::ostream& err) {
  try {
    out << ApduXml(hex);
    return 0;
  } catch (...) {
    err << "error: " << DescribeCurrentException() << '\n';
    return 1;
  }
}

int PduLinesToXml(std::istream& in, std::ostream& out, std::ostream& err) {
  std::string line;
  int lineNr = 0;
  int failed = 0;
  while (std::getline(in, line)) {
    ++lineNr;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    try {
      out << ApduXml(line);
    } catch (...) {
      err << "line " << lineNr << ": error: " << DescribeCurrentException() << '\n';
      ++failed;
    }
  }
  return failed ? 1 : 0;
}

int XmlToPdu(const std::string& xml, std::ostream& out, std::ostream& err) {
  try {
    auto pdu = TCOSEMPduBase::MakeAnyFromXml<T_COSEMpdu>(xmlIgnore, xml);
    std::string octets;
    pdu->EncodeToPduStr(octets);
    out << TMisc::ByteStrToHexStr(octets) << '\n';
    return 0;
  } catch (...) {
    err << "error: " << DescribeCurrentException() << '\n';
    return 1;
  }
}

}  // namespace brannick::cli

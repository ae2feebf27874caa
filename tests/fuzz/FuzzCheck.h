// The properties every codec fuzz target checks: malformed input fails with an exception of ours,
// and whatever decodes has an XML form that survives the trip through octets unchanged.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "xmlpdu/infra/PduBase.h"

namespace brannick::xmlpdu::fuzz {

[[noreturn]] inline void Fail(const char* what, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "%s\n  first:  %s\n  second: %s\n", what, a.c_str(), b.c_str());
  std::abort();
}

// Octets in: decode; when that works, the XML must read back to the same octets. MayNotReadBack
// names the decoded values whose XML the reader refuses by design (an association APDU carries any
// APDU as user information in octets, but its XML reader accepts only the initiate kinds).
inline void CheckOctets(const TPduClass& cls, TXMLId id, const std::string& input,
                        bool (*MayNotReadBack)(const TCOSEMPduBase&) = nullptr) {
  PduPtr pdu;
  try {
    pdu = TCOSEMPduBase::MakeAnyFromPdu(id, cls, input);
  } catch (const Exception&) {
    return;
  }
  std::string octets;
  try {
    pdu->EncodeToPduStr(octets);
  } catch (const Exception&) {
    return;  // a decoded value the encoder refuses (e.g. a length beyond the A-XDR rule)
  }
  std::string xml;
  try {
    xml = pdu->ToXMLString();
  } catch (const Exception&) {
    return;  // a decoded value that has no XML form (an enumeration value without a name)
  }
  PduPtr back;
  try {
    back = TCOSEMPduBase::MakeAnyFromXml(id, cls, xml);
  } catch (const EXMLError& e) {
    if (MayNotReadBack && MayNotReadBack(*pdu)) return;
    Fail("written XML does not read back", xml, e.what());
  } catch (const std::exception& e) {
    Fail("written XML does not read back", xml, e.what());
  }
  // Some octets have a canonical form in XML (a conformance block always reads back with 24 bits, a
  // presence octet as 01), so the check is that the XML is a fixed point: read back, written again,
  // encoded and decoded, it stays the same text.
  if (back->ToXMLString() != xml) Fail("XML changed when read back", xml, back->ToXMLString());
  std::string again;
  back->EncodeToPduStr(again);
  PduPtr third;
  try {
    third = TCOSEMPduBase::MakeAnyFromPdu(id, cls, again);
  } catch (const std::exception& e) {
    Fail("octets written from XML do not decode", TMisc::ByteStrToHexStr(again), e.what());
  }
  if (third->ToXMLString() != xml) Fail("XML changed through octets", xml, third->ToXMLString());
}

// XML in: read; when that works and encodes, decoding the octets must give the same XML.
inline void CheckXml(const TPduClass& cls, TXMLId id, const std::string& input) {
  PduPtr pdu;
  std::string octets;
  try {
    pdu = TCOSEMPduBase::MakeAnyFromXml(id, cls, input);
    pdu->EncodeToPduStr(octets);
  } catch (const Exception&) {
    return;
  }
  std::string xml = pdu->ToXMLString();
  PduPtr back;
  try {
    back = TCOSEMPduBase::MakeAnyFromPdu(id, cls, octets);
  } catch (const std::exception& e) {
    Fail("encoded octets do not decode", TMisc::ByteStrToHexStr(octets), e.what());
  }
  if (back->ToXMLString() != xml) Fail("XML changed through octets", xml, back->ToXMLString());
}

}  // namespace brannick::xmlpdu::fuzz

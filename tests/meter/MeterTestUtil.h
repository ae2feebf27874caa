// Shared pieces of the meter tests: APDUs written as XML or hex, a model with the built-in or an
// adjusted configuration, and a session of one client address driven APDU by APDU.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Protection/ProtectionLayers.h"
#include "tools/meter/MeterSession.h"
#include "xmlpdu/Acse.h"
#include "xmlpdu/Initiate.h"

namespace brannick::meter::test {

using protection::TProtectionHelper;
using namespace xmlpdu;

inline std::string H(std::string_view hex) {
  std::string s;
  for (char c : hex)
    if (c != ' ') s += c;
  return TMisc::HexStrToByteStr(s);
}
inline std::string Hex(const std::string& octets) {
  return TMisc::ByteStrToHexStr(octets);
}
inline std::string FromXml(const std::string& xml) {
  std::string s;
  TProtectionHelper::MakeCOSEMPduFromXml(xml)->EncodeToPduStr(s);
  return s;
}
inline std::unique_ptr<T_COSEMpdu> Apdu(const std::string& octets) {
  return TProtectionHelper::MakeCOSEMPduFromPdu(octets);
}

// The association request of a client: application context, optional mechanism and
// authentication value, an initiate request proposing the given conformance and size.
inline std::string Aarq(const std::string& context, const std::string& mechanism = "",
                        const std::string& authentication = "", const std::string& title = "",
                        const std::string& conformance = "", int maxPdu = 0xFFFF) {
  std::string xml = "<AssociationRequest><ApplicationContextName Value=\"" + context + "\" />";
  if (!title.empty()) xml += "<CallingAPTitle Value=\"" + Hex(title) + "\" />";
  if (!mechanism.empty()) {
    xml += "<SenderACSERequirements Value=\"1\" /><MechanismName Value=\"" + mechanism + "\" />";
    xml += "<CallingAuthenticationValue Value=\"" + Hex(authentication) + "\" />";
  }
  xml += "<InitiateRequest><ProposedDlmsVersionNumber Value=\"06\" /><ProposedConformance>";
  std::string bits = conformance.empty() ? std::string(24, '1') : conformance;
  for (int i = 0; i < 24; ++i)
    if (bits[static_cast<size_t>(i)] == '1')
      xml += "<ConformanceBit Name=\"" + T_Conformance::ValueToName(i) + "\" />";
  xml += "</ProposedConformance><ProposedMaxPduSize Value=\"" + Format("%04X", maxPdu) +
         "\" /></InitiateRequest></AssociationRequest>";
  return FromXml(xml);
}

inline std::string GetXml(int classId, const std::string& ln, int attribute,
                          const std::string& selection = "") {
  return Format(
      "<GetRequest><GetRequestNormal><InvokeIdAndPriority Value=\"C1\" /><AttributeDescriptor>"
      "<ClassId Value=\"%04X\" /><InstanceId Value=\"%s\" /><AttributeId Value=\"%02X\" "
      "/></AttributeDescriptor>"
      "%s</GetRequestNormal></GetRequest>",
      classId, ln.c_str(), attribute, selection.c_str());
}

// A model over a configuration and sessions of its clients.
struct TMeterFixture {
  explicit TMeterFixture(TMeterConfig c = DefaultConfig()) : Config(std::move(c)), Model(Config) {}
  TMeterSession Session(int client) { return TMeterSession(Model, client, nullptr); }
  TMeterConfig Config;
  TMeterModel Model;
};

// The association response of an answer, or null.
inline const T_AssociationResponse* Aare(const T_COSEMpdu& apdu) {
  return apdu.ValueAs<T_AssociationResponse>();
}

inline int Diagnostic(const T_AssociationResponse& aare) {
  return static_cast<TFixedScalar<uint8_t, 1>*>(aare.ResultSourceDiagnostic()->Value.get())->Value;
}

}  // namespace brannick::meter::test

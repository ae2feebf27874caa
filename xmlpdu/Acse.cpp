#include "xmlpdu/Acse.h"

#include <algorithm>

#include "xmlpdu/infra/LexicalAnalyser.h"

namespace brannick::xmlpdu {

namespace {

// The identifiers under 2.16.756.5.8, as the length octet and the seven identifier octets.
struct TOidRow {
  TObjectIdentifier Id;
  const char* Name;
  const char* Octets;
};
constexpr TOidRow kOids[] = {
    {TObjectIdentifier::LN, "LN", "\x60\x85\x74\x05\x08\x01\x01"},
    {TObjectIdentifier::SN, "SN", "\x60\x85\x74\x05\x08\x01\x02"},
    {TObjectIdentifier::LN_WITH_CIPHERING, "LN_WITH_CIPHERING", "\x60\x85\x74\x05\x08\x01\x03"},
    {TObjectIdentifier::SN_WITH_CIPHERING, "SN_WITH_CIPHERING", "\x60\x85\x74\x05\x08\x01\x04"},
    {TObjectIdentifier::NO_SECURITY, "NO_SECURITY", "\x60\x85\x74\x05\x08\x02\x00"},
    {TObjectIdentifier::LOW_SECURITY, "LOW_SECURITY", "\x60\x85\x74\x05\x08\x02\x01"},
    {TObjectIdentifier::HIGH_SECURITY, "HIGH_SECURITY", "\x60\x85\x74\x05\x08\x02\x02"},
    {TObjectIdentifier::HIGH_SECURITY_MD5, "HIGH_SECURITY_MD5", "\x60\x85\x74\x05\x08\x02\x03"},
    {TObjectIdentifier::HIGH_SECURITY_SHA1, "HIGH_SECURITY_SHA1", "\x60\x85\x74\x05\x08\x02\x04"},
    {TObjectIdentifier::HIGH_SECURITY_GMAC, "HIGH_SECURITY_GMAC", "\x60\x85\x74\x05\x08\x02\x05"},
    {TObjectIdentifier::HIGH_SECURITY_SHA256, "HIGH_SECURITY_SHA256", "\x60\x85\x74\x05\x08\x02\x06"},
    {TObjectIdentifier::HIGH_SECURITY_ECDSA, "HIGH_SECURITY_ECDSA", "\x60\x85\x74\x05\x08\x02\x07"},
};
constexpr size_t kOidLength = 7;
// What an identifier that is none of ours encodes as.
constexpr const char* kUnknownOidText = " {2, 15, 757, 4, 7, 2, 3}";

std::string_view OidOctets(const TOidRow& row) {
  return std::string_view(row.Octets, kOidLength);
}

// Writes tag, length and content.
void AppendTagged(std::string& out, uint8_t tag, const std::string& content) {
  out += static_cast<char>(tag);
  TCOSEMPduBase::EncodeVarLengthUnsignedInteger(out, static_cast<int64_t>(content.size()));
  out += content;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Bit strings

void TBERBitStr::EncodeToPduStr(std::string& pduStr) const {
  std::string octets = PackBits(Value);
  const size_t unused = octets.size() * 8 - Value.size();
  // The length is a single octet in the short form: longer strings cannot be written.
  if (octets.size() > 126) throw Exception("BERBitString: too long");
  pduStr += static_cast<char>(octets.size() + 1);
  pduStr += static_cast<char>(unused);
  pduStr += octets;
}

void TBERBitStr::DecodeFromPduStr(TStringWrapper& pduStr) {
  int length = pduStr.NextByte();
  Value.clear();
  if (length == 0) return;
  int unused = pduStr.NextByte();
  std::string_view octets = pduStr.Take(static_cast<size_t>(length - 1));
  const size_t dropped = octets.empty() ? 0 : static_cast<size_t>(std::min(unused, 8));
  Value = UnpackBits(octets, octets.size() * 8 - dropped);
}

// ---------------------------------------------------------------------------------------------
// Object identifiers

std::string TBERObjectIdentifier::Name(TObjectIdentifier v) {
  for (const auto& row : kOids) {
    if (row.Id == v) return row.Name;
  }
  return "UNKNOWN";
}

void TBERObjectIdentifier::EncodeObjectIdentifierText(std::string& pduStr, std::string_view text) {
  TLexicalAnalyser lex(text);
  lex.Expect(toCurlOpen);
  std::vector<int> values;
  while (values.size() < 10) {
    int low = 0, high = 0x7FFFFFFF;
    if (values.empty())
      high = 2;
    else if (values.size() == 1)
      high = 39;
    values.push_back(lex.ExpectInt(low, high));
    if (lex.Token() != toComma) break;
    lex.Next();
  }
  lex.Expect(toCurlClose);
  if (values.size() < 2) throw Exception("Some values missing");
  std::string octets;
  octets += static_cast<char>(40 * values[0] + values[1]);
  for (size_t i = 2; i < values.size(); ++i) {
    auto v = static_cast<uint32_t>(values[i]);
    char groups[5];
    int n = 0;
    do {
      groups[n++] = static_cast<char>(v & 0x7F);
      v >>= 7;
    } while (v != 0);
    while (n > 1)
      octets += static_cast<char>(groups[--n] | 0x80);
    octets += groups[0];
  }
  pduStr += static_cast<char>(octets.size());
  pduStr += octets;
}

void TBERObjectIdentifier::EncodeToPduStr(std::string& pduStr) const {
  for (const auto& row : kOids) {
    if (row.Id == Value) {
      pduStr += static_cast<char>(kOidLength);
      pduStr.append(OidOctets(row));
      return;
    }
  }
  EncodeObjectIdentifierText(pduStr, kUnknownOidText);
}

void TBERObjectIdentifier::DecodeFromPduStr(TStringWrapper& pduStr) {
  int length = pduStr.NextByte();
  Value = TObjectIdentifier::UNKNOWN;
  if (length == 0) return;
  if (length != static_cast<int>(kOidLength))
    throw Exception("Object identifier illegal length " + std::to_string(length));
  std::string_view octets = pduStr.Take(kOidLength);
  for (const auto& row : kOids) {
    if (OidOctets(row) == octets) Value = row.Id;
  }
}

void TBERObjectIdentifier::ReadFromXml(TXMLParser& parser) {
  parser.XMLAssertStartTag(XMLId);
  const std::string& text = parser.XMLGetAttributeValue(xmlValue);
  if (text == "UNKNOWN") {
    Value = TObjectIdentifier::UNKNOWN;
  } else {
    const TOidRow* found = nullptr;
    for (const auto& row : kOids) {
      if (text == row.Name) found = &row;
    }
    if (!found) parser.RaiseXMLError("Illegal value " + text);
    Value = found->Id;
  }
  parser.Next();
}

// ---------------------------------------------------------------------------------------------
// Small integers

void TBERSmallInt::EncodeToPduStr(std::string& pduStr) const {
  pduStr += '\x01';
  pduStr += static_cast<char>(Value);
}

void TBERSmallInt::DecodeFromPduStr(TStringWrapper& pduStr) {
  if (pduStr.NextByte() != 1) throw Exception(std::string(ClassName()) + ": Illegal data size");
  Value = pduStr.NextByte();
}

// ---------------------------------------------------------------------------------------------
// Result-source diagnostic

T_ResultSourceDiagnostic::T_ResultSourceDiagnostic(const T_ResultSourceDiagnostic& other)
    : TPduImpl(other), Tag1(other.Tag1), Value(other.Value ? other.Value->Clone() : nullptr) {}

void T_ResultSourceDiagnostic::InitDefaults() {
  Tag1 = 0xA1;
  Value = T_ACSEServiceUser::Create(xmlACSEServiceUser);
}

void T_ResultSourceDiagnostic::EncodeToPduStr(std::string& pduStr) const {
  if (Tag1 != 0xA1 && Tag1 != 0xA2)
    throw Exception("T_ResultSourceDiagnostic : illegal Tag " + std::to_string(Tag1));
  if (!Value) throw EAssertionFailed("T_ResultSourceDiagnostic: no value");
  std::string inner = "\x02";
  Value->EncodeToPduStr(inner);
  std::string content;
  content += static_cast<char>(Tag1);
  content += static_cast<char>(inner.size());
  content += inner;
  pduStr += static_cast<char>(content.size());
  pduStr += content;
}

void T_ResultSourceDiagnostic::DecodeFromPduStr(TStringWrapper& pduStr) {
  pduStr.NextByte();
  Tag1 = pduStr.NextByte();
  if (Tag1 != 0xA1 && Tag1 != 0xA2)
    throw Exception("T_ResultSourceDiagnostic : illegal Tag " + std::to_string(Tag1));
  pduStr.NextByte();
  pduStr.ExpectByte(0x02);
  if (Tag1 == 0xA1)
    Value = T_ACSEServiceUser::CreateFromPduStr(xmlACSEServiceUser, pduStr);
  else
    Value = T_ACSEServiceProvider::CreateFromPduStr(xmlACSEServiceProvider, pduStr);
}

void T_ResultSourceDiagnostic::ToXML(TScriptStream& stream) const {
  if (!Value) throw EAssertionFailed("T_ResultSourceDiagnostic: no value");
  stream.XMLOpenTagLn(XMLName(XMLId));
  ++stream.Indent;
  Value->ToXML(stream);
  --stream.Indent;
  stream.XMLCloseTagLn(XMLName(XMLId));
}

void T_ResultSourceDiagnostic::ReadFromXml(TXMLParser& parser) {
  parser.XMLAssertStartTagAndNext(XMLId);
  if (parser.IsStartTag(xmlACSEServiceUser)) {
    Tag1 = 0xA1;
    Value = T_ACSEServiceUser::CreateFromXml(xmlACSEServiceUser, parser);
  } else if (parser.IsStartTag(xmlACSEServiceProvider)) {
    Tag1 = 0xA2;
    Value = T_ACSEServiceProvider::CreateFromXml(xmlACSEServiceProvider, parser);
  } else {
    parser.RaiseXMLError("T_ResultSourceDiagnostic : illegal choice");
  }
  parser.XMLAssertStopTagAndNext(XMLId);
}

// ---------------------------------------------------------------------------------------------
// User information

void T_BERCOSEMpdu::EncodeToPduStr(std::string& pduStr) const {
  std::string apdu;
  TChoice::EncodeToPduStr(apdu);
  EncodeVarLengthUnsignedInteger(pduStr, static_cast<int64_t>(apdu.size()));
  pduStr += apdu;
}

void T_BERCOSEMpdu::DecodeFromPduStr(TStringWrapper& pduStr) {
  DecodeVarLengthUnsignedInteger(pduStr);
  TChoice::DecodeFromPduStr(pduStr);
}

// ---------------------------------------------------------------------------------------------
// The BER field pattern

TACSEApdu::TACSEApdu(TXMLId xmlId, std::span<const TBERFieldDecl> decl) : TCOSEMPduBase(xmlId), FDecl(decl) {
  Fields.resize(decl.size());
}

TACSEApdu::TACSEApdu(const TACSEApdu& other) : TCOSEMPduBase(other), FDecl(other.FDecl) {
  Fields.reserve(other.Fields.size());
  for (const auto& f : other.Fields)
    Fields.push_back(f ? f->Clone() : nullptr);
}

void TACSEApdu::InitDefaults() {
  for (size_t i = 0; i < FDecl.size(); ++i) {
    // A user information made in code carries its own element until a reader or writer says otherwise.
    TXMLId id = FDecl[i].RecognisedBy.empty() ? FDecl[i].ElemId : xmlUserInformation;
    Fields[i] = FDecl[i].Class->Create(id);
  }
}

void TACSEApdu::EncodeToPduStr(std::string& pduStr) const {
  std::string content;
  for (size_t i = 0; i < FDecl.size(); ++i) {
    const auto& d = FDecl[i];
    const auto& f = Fields[i];
    if (!f) {
      if (d.Required) throw Exception(std::string("Field ") + d.Name + " missing");
      continue;
    }
    if (d.InnerTag == 0) {
      content += static_cast<char>(d.Tag);
      f->EncodeToPduStr(content);
    } else {
      std::string inner(1, static_cast<char>(d.InnerTag));
      f->EncodeToPduStr(inner);
      AppendTagged(content, d.Tag, inner);
    }
  }
  EncodeVarLengthUnsignedInteger(pduStr, static_cast<int64_t>(content.size()));
  pduStr += content;
}

void TACSEApdu::DecodeFromPduStr(TStringWrapper& pduStr) {
  TNestingGuard guard;
  DecodeVarLengthUnsignedInteger(pduStr);
  // The fields run to the end of the octets, in any order; a repeated field replaces the first.
  while (pduStr.RemainingBytes() > 0) {
    uint8_t tag = pduStr.NextByte();
    size_t i = 0;
    while (i < FDecl.size() && FDecl[i].Tag != tag)
      ++i;
    if (i == FDecl.size()) throw Exception("Unexpected tag1 " + std::to_string(tag));
    const auto& d = FDecl[i];
    if (d.InnerTag != 0) {
      DecodeVarLengthUnsignedInteger(pduStr);
      uint8_t inner = pduStr.NextByte();
      if (inner != d.InnerTag) throw Exception("Unexpected tag2 " + std::to_string(inner));
    }
    Fields[i] = d.Class->CreateFromPduStr(d.ElemId, pduStr);
  }
}

void TACSEApdu::ToXML(TScriptStream& stream) const {
  stream.XMLOpenTagLn(XMLName(XMLId));
  ++stream.Indent;
  for (const auto& f : Fields) {
    if (f) f->ToXML(stream);
  }
  --stream.Indent;
  stream.XMLCloseTagLn(XMLName(XMLId));
}

void TACSEApdu::ReadFromXml(TXMLParser& parser) {
  TNestingGuard guard;
  parser.XMLAssertStartTagAndNext(XMLId);
  for (size_t i = 0; i < FDecl.size(); ++i) {
    const auto& d = FDecl[i];
    bool present;
    if (!d.RecognisedBy.empty()) {
      present = parser.Token() == xtStartTag &&
                std::find(d.RecognisedBy.begin(), d.RecognisedBy.end(), parser.Tag()) != d.RecognisedBy.end();
    } else {
      present = d.Required || parser.IsStartTag(d.ElemId);
    }
    if (present) Fields[i] = d.Class->CreateFromXml(d.ElemId, parser);
  }
  parser.XMLAssertStopTagAndNext(XMLId);
}

// ---------------------------------------------------------------------------------------------
// The four APDUs

namespace {

constexpr TXMLId kRequestUserInformation[] = {xmlInitiateRequest, xmlglo_InitiateRequest,
                                              xmlGeneralGloCiphering};
constexpr TXMLId kResponseUserInformation[] = {xmlInitiateResponse, xmlConfirmedServiceError,
                                               xmlGeneralGloCiphering, xmlglo_ConfirmedServiceError,
                                               xmlglo_InitiateResponse};

constexpr TBERFieldDecl kAssociationRequestFields[] = {
    {"ProtocolVersion", &T_ProtocolVersion::Class, 0x80, 0, xmlProtocolVersion, false},
    {"ApplicationContextName", &T_ApplicationContextName::Class, 0xA1, 0x06, xmlApplicationContextName, true},
    {"CalledAPTitle", &T_APTitle::Class, 0xA2, 0x04, xmlCalledAPTitle, false},
    {"CalledAEQualifier", &T_AEQualifier::Class, 0xA3, 0x04, xmlCalledAEQualifier, false},
    {"CalledAPInvocationId", &T_InvocationId::Class, 0xA4, 0x02, xmlCalledAPInvocationId, false},
    {"CalledAEInvocationId", &T_InvocationId::Class, 0xA5, 0x02, xmlCalledAEInvocationId, false},
    {"CallingAPTitle", &T_APTitle::Class, 0xA6, 0x04, xmlCallingAPTitle, false},
    {"CallingAEQualifier", &T_AEQualifier::Class, 0xA7, 0x04, xmlCallingAEQualifier, false},
    {"CallingAPInvocationId", &T_InvocationId::Class, 0xA8, 0x02, xmlCallingAPInvocationId, false},
    {"CallingAEInvocationId", &T_InvocationId::Class, 0xA9, 0x02, xmlCallingAEInvocationId, false},
    {"SenderACSERequirements", &T_ACSERequirement::Class, 0x8A, 0, xmlSenderACSERequirements, false},
    {"MechanismName", &T_MechanismName::Class, 0x8B, 0, xmlMechanismName, false},
    {"CallingAuthenticationValue", &T_AuthenticationValue::Class, 0xAC, 0x80, xmlCallingAuthenticationValue,
     false},
    {"ImplementationInformation", &T_ImplementationData::Class, 0x9D, 0, xmlImplementationInformation, false},
    {"UserInformation", &T_BERCOSEMpdu::Class, 0xBE, 0x04, xmlIgnore, false, kRequestUserInformation},
};

constexpr TBERFieldDecl kAssociationResponseFields[] = {
    {"ProtocolVersion", &T_ProtocolVersion::Class, 0x80, 0, xmlProtocolVersion, false},
    {"ApplicationContextName", &T_ApplicationContextName::Class, 0xA1, 0x06, xmlApplicationContextName, true},
    {"AssociationResult", &T_AssociationResult::Class, 0xA2, 0x02, xmlAssociationResult, true},
    {"ResultSourceDiagnostic", &T_ResultSourceDiagnostic::Class, 0xA3, 0, xmlResultSourceDiagnostic, true},
    {"RespondingAPTitle", &T_APTitle::Class, 0xA4, 0x04, xmlRespondingAPTitle, false},
    {"RespondingAEQualifier", &T_AEQualifier::Class, 0xA5, 0x04, xmlRespondingAEQualifier, false},
    {"RespondingAPInvocationId", &T_InvocationId::Class, 0xA6, 0x02, xmlRespondingAPInvocationId, false},
    {"RespondingAEInvocationId", &T_InvocationId::Class, 0xA7, 0x02, xmlRespondingAEInvocationId, false},
    {"ResponderACSERequirement", &T_ACSERequirement::Class, 0x88, 0, xmlResponderACSERequirement, false},
    {"MechanismName", &T_MechanismName::Class, 0x89, 0, xmlMechanismName, false},
    {"RespondingAuthenticationValue", &T_AuthenticationValue::Class, 0xAA, 0x80,
     xmlRespondingAuthenticationValue, false},
    {"UserInformation", &T_BERCOSEMpdu::Class, 0xBE, 0x04, xmlIgnore, false, kResponseUserInformation},
};

constexpr TBERFieldDecl kReleaseRequestFields[] = {
    {"Reason", &T_ReleaseRequestReason::Class, 0x80, 0, xmlReason, false},
    {"UserInformation", &T_BERCOSEMpdu::Class, 0xBE, 0x04, xmlUserInformation, false},
};

constexpr TBERFieldDecl kReleaseResponseFields[] = {
    {"Reason", &T_ReleaseResponseReason::Class, 0x80, 0, xmlReason, false},
    {"UserInformation", &T_BERCOSEMpdu::Class, 0xBE, 0x04, xmlUserInformation, false},
};

}  // namespace

const std::span<const TBERFieldDecl> T_AssociationRequest::kFields{kAssociationRequestFields};
const std::span<const TBERFieldDecl> T_AssociationResponse::kFields{kAssociationResponseFields};
const std::span<const TBERFieldDecl> T_ReleaseRequest::kFields{kReleaseRequestFields};
const std::span<const TBERFieldDecl> T_ReleaseResponse::kFields{kReleaseResponseFields};

}  // namespace brannick::xmlpdu

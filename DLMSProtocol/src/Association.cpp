// Opening an association: the request built from the context, the response checked field by field,
// and the second pass of high-level authentication.
#include <openssl/rand.h>

#include "Engine.h"
#include "Protection/Crypto.h"

namespace brannick::engine {

using namespace brannick::protection;

namespace {

const char* const kMechanismNames[] = {"",
                                       "LOWEST_SECURITY",
                                       "LOW_SECURITY",
                                       "HIGH_SECURITY",
                                       "HIGH_SECURITY_MD5",
                                       "HIGH_SECURITY_SHA1",
                                       "HIGH_SECURITY_GMAC",
                                       "HIGH_SECURITY_SHA256",
                                       "HIGH_SECURITY_ECDSA"};
const char* const kContextNames[] = {"", "SN", "SN_WITH_CIPHERING", "LN", "LN_WITH_CIPHERING"};

constexpr TPPReservedConstSet kLogicalNameConformance = 0x1F6FE0C0;
constexpr TPPReservedConstSet kShortNameConformance = 0x00BB07C0;

// The mechanism number of an identifier met in a response.
int MechanismNumber(TObjectIdentifier id) {
  switch (id) {
    case TObjectIdentifier::SN:
    case TObjectIdentifier::NO_SECURITY:
      return 1;
    case TObjectIdentifier::SN_WITH_CIPHERING:
    case TObjectIdentifier::LOW_SECURITY:
      return 2;
    case TObjectIdentifier::LN:
    case TObjectIdentifier::HIGH_SECURITY:
      return 3;
    case TObjectIdentifier::LN_WITH_CIPHERING:
    case TObjectIdentifier::HIGH_SECURITY_MD5:
      return 4;
    case TObjectIdentifier::HIGH_SECURITY_SHA1:
      return 5;
    case TObjectIdentifier::HIGH_SECURITY_GMAC:
      return 6;
    case TObjectIdentifier::HIGH_SECURITY_SHA256:
      return 7;
    case TObjectIdentifier::HIGH_SECURITY_ECDSA:
      return 8;
    default:
      return 0;
  }
}

std::string RandomOctets(size_t n) {
  std::string s(n, '\0');
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(s.data()), static_cast<int>(n)) != 1) {
    throw Exception("The random source failed");
  }
  return s;
}

// A challenge of 8 to 64 octets, its length drawn evenly too.
std::string FreshChallenge() {
  uint8_t r = 0;
  do {
    r = static_cast<uint8_t>(RandomOctets(1)[0]);
  } while (r >= 228);  // 228 = 4 * 57: keeps the draw even over 0..56
  return RandomOctets(8 + r % 57);
}

bool FirstBitSet(const TBitStr* bits) {
  return bits && !bits->Value.empty() && bits->Value[0] == '1';
}

// A plain initiate request carries the dedicated key in the clear: its value never reaches a log.
std::string WithoutKeyValue(const std::string& Line) {
  const auto start = Line.find_first_not_of(' ');
  if (start == std::string::npos || Line.compare(start, 14, "<DedicatedKey ") != 0) return Line;
  return Line.substr(0, start) + "<DedicatedKey Value=\"(not shown)\" />";
}

std::unique_ptr<TLoggingContext> MakeLoggingContext(PDLMSProtocolContext Context) {
  auto log = std::make_unique<TLoggingContext>();
  TLogStringFunc sink = Context->LogStringFunc;
  auto line = [sink](const std::string& s) {
    if (sink) sink(s.c_str());
  };
  log->SetLogStringProc(line);
  log->SetLogProtocolItemProc([line](const TCOSEMPduBase& Item, const std::string& Title, int Indent) {
    std::vector<std::string> lines;
    if (!Title.empty()) lines.push_back(Title);
    Item.AddXmlToLines(Indent, lines);
    for (const auto& l : lines)
      line(WithoutKeyValue(l));
  });
  return log;
}

// The association request as text.
std::string AssociationRequestText(PDLMSProtocolContext Context, TExtendedContext& State) {
  const int mechanism = Context->MechanismName;
  std::string text = "<AssociationRequest>";
  text +=
      std::string("<ApplicationContextName Value=\"") + kContextNames[Context->ApplicationContext] + "\" />";
  if (IsCipheringContext(*Context) || mechanism >= 6) {
    text += "<CallingAPTitle Value = \"" + Hex(OctetsAt(Context->ClientSystemTitle, 8)) + "\"/>";
  }
  if (Context->ClientUserIdSupported) {
    text += "<CallingAEInvocationId Value = \"" +
            Format("%02X", static_cast<unsigned>(Context->ClientUserId)) + "\" />";
  }
  if (mechanism != 1) {
    text += "<SenderACSERequirements Value=\"1\" />";
    text += std::string("<MechanismName Value=\"") + kMechanismNames[mechanism] + "\" />";
    std::string value;
    if (mechanism == 2) {
      value = ToString(Context->Secret);
    } else {
      value = ToString(Context->HLSChallenge);
      if (value.empty()) value = FreshChallenge();
    }
    text += "<CallingAuthenticationValue Value = \"" + Hex(value) + "\" />";
  }
  text += "<InitiateRequest>";
  if (Context->UseDedicatedKey) {
    State.Keys().AddSymmetricKey(kiDEK, RandomOctets(Context->SecuritySuite == 3 ? 32 : 16));
    text += "<DedicatedKey Value = \"" + Hex(State.Keys().GetSymmetricKey(kiDEK)) + "\" />";
  }
  text += "<ProposedDlmsVersionNumber Value=\"06\" />";
  text += "<ProposedConformance>";
  const TPPReservedConstSet proposed =
      IsLogicalName(*Context) ? kLogicalNameConformance : kShortNameConformance;
  for (int bit = 0; bit < 24; ++bit) {
    if (!PPContains(proposed, static_cast<TPPReservedConst>(bit + 5))) continue;
    if (Context->DoNotAdvertizeCBBits & (1u << bit)) continue;
    text += "<ConformanceBit Name=\"" + T_Conformance::ValueToName(bit) + "\" />";
  }
  text += "</ProposedConformance>";
  text += "<ProposedMaxPduSize Value=\"FFFF\" />";
  text += "</InitiateRequest>";
  text += "</AssociationRequest>";
  return text;
}

void ProtectInitiateRequest(PDLMSProtocolContext Context, TExtendedContext& State) {
  auto* aarq = State.FAARQCOSEMPdu->ValueAs<T_AssociationRequest>();
  auto* user = aarq->UserInformation();
  State.FInitiateRequest = user->ValueAs<T_InitiateRequest>()->CloneAs();
  TProtectionServices services = PPSet(rcAUTHENTICATION) | PPSet(rcENCRYPTION);
  if (Context->SignInitiateRequest) services |= PPSet(rcSIGNATURE);
  TProtectionLayers stack = InitiateRequestProtectionStack(Context, services);
  auto protectedPdu = stack.Apply(*user, State.Keys(), State.Log());
  user->Tag = protectedPdu->Tag;
  user->Value = std::move(protectedPdu->Value);
  State.ProtectionAppliedToInitiateRequest = services;
}

bool IsCipheredUserInformation(const T_BERCOSEMpdu& User) {
  switch (User.Tag) {
    case 40:   // glo initiate response
    case 72:   // ded initiate response
    case 219:  // general glo ciphering
    case 221:  // general ciphering
      return true;
    default:
      return false;
  }
}

void CheckResponse(PDLMSProtocolContext Context, TExtendedContext& State) {
  const int mechanism = Context->MechanismName;
  auto* aare = State.FAARECOSEMPdu->ValueAs<T_AssociationResponse>();
  if (!aare) throw Exception("Unexpected response to AssociationRequest");
  auto* aarq = State.FAARQCOSEMPdu->ValueAs<T_AssociationRequest>();
  if (aare->ProtocolVersion() && !FirstBitSet(aare->ProtocolVersion())) {
    throw Exception("AARE Protocol-version field present, but a wrong value");
  }
  if (!aare->ApplicationContextName() ||
      aare->ApplicationContextName()->Value != aarq->ApplicationContextName()->Value) {
    throw Exception("Unexpected application context name");
  }
  if (!aare->AssociationResult() || aare->AssociationResult()->Value != 0) {
    throw Exception("Association is not \"accepted\"");
  }
  auto* diagnostic = aare->ResultSourceDiagnostic();
  if (!diagnostic) throw Exception("Result-source-disgnostic is missing");
  if (diagnostic->Tag1 != 0xA1) throw Exception("Result-source-disgnostic is not ACSE-service-user");
  if (mechanism >= 3 && static_cast<TFixedScalar<uint8_t, 1>&>(*diagnostic->Value).Value != 14) {
    throw Exception("\"Authentication required\" expected");
  }
  const TObjectIdentifier respondedContext = aare->ApplicationContextName()->Value;
  const bool cipheredResponse = respondedContext == TObjectIdentifier::LN_WITH_CIPHERING ||
                                respondedContext == TObjectIdentifier::SN_WITH_CIPHERING;
  if (cipheredResponse || mechanism >= 6) {
    if (!aare->RespondingAPTitle()) throw Exception("No system title received");
    if (!Context->ServerSystemTitle ||
        aare->RespondingAPTitle()->Value != OctetsAt(Context->ServerSystemTitle, 8)) {
      throw Exception("The received system-title does not match the declared value");
    }
  }
  auto* requirement = aare->ResponderACSERequirement();
  auto* mechanismName = aare->MechanismName();
  if (mechanism == 1) {
    if (requirement) throw Exception("Unexpected responded acse-requirement");
  } else if (mechanism == 2) {
    if (requirement) {
      if (!FirstBitSet(requirement)) throw Exception("Illegal responder acse-requirement");
      if (!mechanismName || MechanismNumber(mechanismName->Value) != 2) {
        throw Exception("Mechanism name absent or wrong");
      }
    }
    if (aare->RespondingAuthenticationValue()) throw Exception("Unexpected responding authentication value");
  } else {
    if (!FirstBitSet(requirement)) throw Exception("Illegal responder acse-requirement");
    if (!mechanismName || MechanismNumber(mechanismName->Value) != mechanism) {
      throw Exception("Mechanism name absent or wrong");
    }
    auto* stoc = aare->RespondingAuthenticationValue();
    if (!stoc || stoc->Value.size() < 8 || stoc->Value.size() > 64) {
      throw Exception("Illegal responding-authentication-value");
    }
    if (stoc->Value == aarq->CallingAuthenticationValue()->Value) {
      throw Exception("Responding auth. value = calling auth. value");
    }
  }
  auto* user = aare->UserInformation();
  if (cipheredResponse) {
    if (!user || !IsCipheredUserInformation(*user)) throw Exception("User-information not ciphered");
    std::string octets;
    user->EncodeToPduStrNoLen(octets);
    TProtectionLayers stack;
    auto plain = RemoveProtection(Context, octets, stack);
    if (!plain) throw Exception("User-information not ciphered");
    user->Tag = plain->Tag;
    user->Value = std::move(plain->Value);
    if (stack.GetProtectionServices(TProtectionLayers::psCurrent) !=
        State.ProtectionAppliedToInitiateRequest) {
      throw Exception("Protection on InitiateResponse not the same as on the request");
    }
  }
  auto* initiate = user ? user->ValueAs<T_InitiateResponse>() : nullptr;
  if (!initiate) throw Exception("User-information is not InitiateResponse");
  if (cipheredResponse) State.Log().LogProtocolItem(*user, "DECIPHERED USER INFORMATION", 20);
  if (initiate->NegotiatedDlmsVersionNumber()->Value != 6)
    throw Exception("Illegal negotiated DLMS version number");
  TPPReservedConstSet negotiated = 0;
  for (int bit = 0; bit < 24; ++bit) {
    if (initiate->NegotiatedConformance()->IsSet(bit))
      negotiated |= PPSet(static_cast<TPPReservedConst>(bit + 5));
  }
  State.NegotiatedConformance = negotiated;
  const int maxPdu = initiate->NegotiatedMaxPduSize()->Value;
  if (maxPdu < 12) throw Exception("Server-max-receive-pdu-size is to small");
  State.ServerMaxReceivePduSize = maxPdu;
  const int vaa = static_cast<uint16_t>(initiate->VaaName()->Value);
  if (vaa != (IsLogicalName(*Context) ? 0x0007 : 0xFA00)) throw Exception("Illegal VAA-name");
  if (mechanism <= 2) State.AssociationState = asAssociated;
  State.AAREXml = State.FAARECOSEMPdu->ToXMLString();
}

void HighLevelAuthentication(PDLMSProtocolContext Context, TExtendedContext& State) {
  const int mechanism = Context->MechanismName;
  auto* aarq = State.FAARQCOSEMPdu->ValueAs<T_AssociationRequest>();
  auto* aare = State.FAARECOSEMPdu->ValueAs<T_AssociationResponse>();
  const std::string ctos = aarq->CallingAuthenticationValue()->Value;
  const std::string stoc = aare->RespondingAuthenticationValue()->Value;
  const std::string stc = aarq->CallingAPTitle() ? aarq->CallingAPTitle()->Value : std::string();
  const std::string sts = aare->RespondingAPTitle() ? aare->RespondingAPTitle()->Value : std::string();
  const std::string secret = ToString(Context->Secret);
  TSecurityMaterialClient& keys = State.Keys();

  std::string f;
  switch (mechanism) {
    case 3:
      throw Exception("High-level authentication with a manufacturer-specific mechanism is not supported");
    case 4:
      f = THASH::MD5(stoc + secret);
      break;
    case 5:
      f = THASH::SHA1(stoc + secret);
      break;
    case 6:
      f = TGCMCipher::ResponseToChallenge(stc, stoc, keys.GetSymmetricKey(kiGUEK),
                                          keys.GetSymmetricKey(kiGAK), NextInvocationCounter(Context),
                                          keys.GetSecuritySuite());
      break;
    case 7:
      f = THASH::SHA256(secret + stc + sts + stoc + ctos);
      break;
    case 8:
      f = TEllipticCurve::ECDSASign(keys.GetSecuritySuite(), stc + sts + stoc + ctos,
                                    keys.GetPrivateKey(stc, kpSigning), &State.Log());
      break;
    default:
      throw EAssertionFailed("Unknown mechanism");
  }

  const bool ln = IsLogicalName(*Context);
  std::string request =
      std::string(
          "<ActionRequestNormal><InvokeIdAndPriority Value=\"C1\" /><MethodDescriptor><ClassId Value=\"") +
      (ln ? "000F" : "000C") + "\" /><InstanceId Value=\"0000280000FF\" /><MethodId Value=\"" +
      (ln ? "01" : "08") + "\" /></MethodDescriptor><MethodInvocationParameters>" +
      TMake::StripDataElement("<Data><OctetString Value = \"" + Hex(f) + "\"/></Data>") +
      "</MethodInvocationParameters></ActionRequestNormal>";

  std::string reply;
  State.UseProtectionAppliedToInitiateRequest = true;
  try {
    std::string answer = TDLMSServices::DoInvokeMethod(Context, request, true);
    auto response = TMake::SomethingFromXml<T_ActionResponseNormal>(xmlActionResponseNormal, answer);
    if (response->Result()->Value != 0) {
      throw Exception("Unexpected response " + response->Result()->GetString() + " to method invocation");
    }
    auto* parameters = response->ReturnParameters();
    auto* data = parameters ? parameters->ValueAs<T_Data>() : nullptr;
    if (!data) throw Exception("No data received from method invocation");
    auto* octets = data->ValueAs<T_OctetString>();
    if (!octets || data->Tag != 9) throw Exception("F(CtoS) has an illegal type");
    reply = octets->Value;
  } catch (...) {
    State.UseProtectionAppliedToInitiateRequest = false;
    throw;
  }
  State.UseProtectionAppliedToInitiateRequest = false;

  bool accepted = false;
  switch (mechanism) {
    case 4:
      accepted = reply == THASH::MD5(ctos + secret);
      break;
    case 5:
      accepted = reply == THASH::SHA1(ctos + secret);
      break;
    case 6:
      accepted = TGCMCipher::CheckOtherResponseToChallenge(
          OctetsAt(Context->ServerSystemTitle, 8), reply, ctos, keys.GetSymmetricKey(kiGUEK),
          keys.GetSymmetricKey(kiGAK), keys.GetSecuritySuite());
      break;
    case 7:
      accepted = reply == THASH::SHA256(secret + sts + stc + ctos + stoc);
      break;
    case 8:
      accepted = TEllipticCurve::ECDSAVerify(keys.GetSecuritySuite(), sts + stc + ctos + stoc, reply,
                                             keys.GetPublicKey(sts, kpSigning));
      break;
  }
  if (!accepted) throw Exception("Illegal response to challenge");
  State.AssociationState = asAssociated;
}

}  // namespace

void TDLMSServices::DoEstablishAA(PDLMSProtocolContext Context) {
  TExtendedContext& state = State(Context);
  state.FLoggingContext = MakeLoggingContext(Context);
  state.ServerMaxReceivePduSize = kUnlimitedPduSize;
  try {
    if (state.FAARQCOSEMPdu) throw EAssertionFailed("The association request was already made");
    state.FAARQCOSEMPdu = TMake::COSEMPduFromXml(AssociationRequestText(Context, state));
    if (IsCipheringContext(*Context)) ProtectInitiateRequest(Context, state);
    state.FAARECOSEMPdu = SendReceiveCOSEMPdu(Context, *state.FAARQCOSEMPdu);
    CheckResponse(Context, state);
    if (Context->MechanismName >= 3) HighLevelAuthentication(Context, state);
  } catch (const std::exception& e) {
    throw EFatalFailure(e.what());
  }
}

}  // namespace brannick::engine

// The eight exported functions and their common frame: no failure ever crosses this boundary.
#include <cstring>

#include "Engine.h"

using namespace brannick;
using namespace brannick::engine;

namespace {

constexpr const char* kNotInitialized = "Context not properly initialized (DoEstablishAA not called)";

// Stores a text in the association state and points Result at it.
void SetResult(PDLMSProtocolContext Context, TExtendedContext* State, std::string Text) {
  if (!State) {
    Context->Result = kNotInitialized;
    return;
  }
  State->Result = std::move(Text);
  Context->Result = State->Result.c_str();
}

std::string CurrentMessage() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown failure";
  }
}

// The frame of the services that need an established context.
template <class F>
int32_t RunService(PDLMSProtocolContext Context, F&& Service) {
  if (!Context) return 1;
  TExtendedContext* state = TExtendedContext::Of(Context);
  if (!state) {
    Context->Result = kNotInitialized;
    return 1;
  }
  try {
    std::string answer;
    bool hasAnswer = Service(answer);
    if (hasAnswer) SetResult(Context, state, std::move(answer));
    return 0;
  } catch (...) {
    // The service may have freed the state (a release); look it up again.
    SetResult(Context, TExtendedContext::Of(Context), CurrentMessage());
    return 1;
  }
}

const char* Text(const char* s) {
  return s ? s : "";
}

// Checks one key of the record and stores it.
std::string RequiredOctets(const uint8_t* p, size_t n, const char* Name) {
  if (!p) throw Exception(Format("%s required", Name));
  return OctetsAt(p, n);
}

void FillKeyStore(PDLMSProtocolContext Context, TSecurityMaterialClient& Keys) {
  const int suite = Context->SecuritySuite;
  const size_t symmetric = suite == 3 ? 32 : 16;
  const size_t privateKey = suite == 3 ? 48 : 32;
  const size_t publicKey = suite == 3 ? 96 : 64;
  using namespace brannick::protection;

  Keys.AddSymmetricKey(kiGUEK, RequiredOctets(Context->EncryptionKey, symmetric, "Encryption Key"));
  if (Context->AuthenticationKey)
    Keys.AddSymmetricKey(kiGAK, OctetsAt(Context->AuthenticationKey, symmetric));
  Keys.AddSymmetricKey(kiKEK, RequiredOctets(Context->MasterKey, symmetric, "Master Key"));
  const std::string client = RequiredOctets(Context->ClientSystemTitle, 8, "Client System Title");
  const std::string server = RequiredOctets(Context->ServerSystemTitle, 8, "Server System Title");
  if (suite != 2 && suite != 3) return;

  auto pair = [&](const uint8_t* priv, const uint8_t* pub, const char* privName, const char* pubName) {
    // The public half is checked first.
    std::string publicPart = RequiredOctets(pub, publicKey, pubName);
    std::string privatePart = RequiredOctets(priv, privateKey, privName);
    return MakeKeyPair(std::move(privatePart), std::move(publicPart));
  };
  auto optionalPair = [&](const uint8_t* priv, const uint8_t* pub) {
    return MakeKeyPair(OctetsAt(priv, privateKey), OctetsAt(pub, publicKey));
  };
  Keys.AddKeyPair(client, kpSigning,
                  pair(Context->ClientPrivateSigningKey, Context->ClientPublicSigningKey,
                       "Client Private Signing Key", "Client Public Signing Key"));
  Keys.AddKeyPair(client, kpAgreement,
                  pair(Context->ClientPrivateKeyAgreementKey, Context->ClientPublicKeyAgreementKey,
                       "Client Private KeyAgreement Key", "Client Public KeyAgreement Key"));
  Keys.AddKeyPair(client, kpEphemeral,
                  optionalPair(Context->ClientPrivateEphemeralKey, Context->ClientPublicEphemeralKey));
  if (Context->ThirdPartysystemTitle) {
    const std::string third = OctetsAt(Context->ThirdPartysystemTitle, 8);
    Keys.AddKeyPair(third, kpSigning,
                    pair(Context->ThirdPartyPrivateSigningKey, Context->ThirdPartyPublicSigningKey,
                         "ThirdParty Private Signing Key", "ThirdParty Public Signing Key"));
    Keys.AddKeyPair(third, kpAgreement,
                    pair(Context->ThirdPartyPrivateKeyAgreementKey, Context->ThirdPartyPublicKeyAgreementKey,
                         "ThirdParty Private KeyAgreement Key", "ThirdParty Public KeyAgreement Key"));
    Keys.AddKeyPair(
        third, kpEphemeral,
        optionalPair(Context->ThirdPartyPrivateEphemeralKey, Context->ThirdPartyPublicEphemeralKey));
  }
  Keys.AddKeyPair(server, kpSigning, MakeKeyPair({}, OctetsAt(Context->ServerPublicSigningKey, publicKey)));
  Keys.AddKeyPair(server, kpAgreement,
                  MakeKeyPair({}, OctetsAt(Context->ServerPublicKeyAgreementKey, publicKey)));
}

void ValidateProtectionLayers(PDLMSProtocolContext Context) {
  for (const auto& d : Context->ProtectionLayers) {
    if (d.Kind == 0) break;
    if (d.Kind != 1 && d.Kind != 2) throw Exception("Illegal protection layer kind");
    if (d.Kind == 1 && (d.Style < 1 || d.Style > 5)) throw Exception("Protection layer style needed");
    if (d.Kind == 1 && d.Style == 5 && (d.KeyInfo < 1 || d.KeyInfo > 4)) {
      throw Exception("Protection layer key info needed");
    }
    if (((d.Kind == 1 && d.Style == 5) || d.Kind == 2) && d.Originator != 1 && d.Originator != 2) {
      throw Exception("Protection layer Originator needed");
    }
  }
}

uint32_t DefaultInvocationCounter() {
  return TFrameCounter::GetNext();
}

}  // namespace

extern "C" {

DLMSPROTOCOL_API int32_t ClearContext(PDLMSProtocolContext Context) {
  if (Context) std::memset(static_cast<void*>(Context), 0, sizeof *Context);
  return 0;
}

DLMSPROTOCOL_API int32_t EstablishAA(PDLMSProtocolContext Context) {
  if (!Context) return 1;
  // A new state replaces whatever was there. A state the caller never released is freed here
  // rather than leaked: only a state this engine made and still holds is touched.
  delete TExtendedContext::Of(Context);
  auto* state = new TExtendedContext();
  Context->ReservedRef = state;
  try {
    if (Context->ApplicationContext < 1 || Context->ApplicationContext > 4) {
      throw Exception("Illegal Application Context Name");
    }
    if (Context->MechanismName < 1 || Context->MechanismName > 8) throw Exception("Illegal Mechanism Name");
    if (!Context->SendReceiveDataFunc) throw Exception("Call-back \"SendReceiveDataFunc\" is not specified");
    if (!Context->GetNextInvocationCounterFunc)
      Context->GetNextInvocationCounterFunc = DefaultInvocationCounter;
    state->FSecurityMaterial = std::make_unique<TSecurityMaterialClient>();
    switch (Context->SecuritySuite) {
      case 0:
        if (IsCipheringContext(*Context)) throw Exception("A ciphering context requires a security suite");
        break;
      case 1:
      case 2:
      case 3:
        state->FSecurityMaterial->SetSecuritySuite(Context->SecuritySuite - 1);
        break;
      default:
        throw Exception("Illegal Security Suite");
    }
    if (Context->UseDedicatedKey && Context->SecuritySuite == 0) {
      throw Exception("Usage of dedicated keys require security suite 0 to 2");
    }
    if (Context->SecuritySuite != 0) FillKeyStore(Context, *state->FSecurityMaterial);
    ValidateProtectionLayers(Context);
    if (Context->SignInitiateRequest && Context->SecuritySuite != 2 && Context->SecuritySuite != 3) {
      throw Exception("SignInitiateRequest requires security suite 1 of 2");
    }
    TDLMSServices::DoEstablishAA(Context);
    return 0;
  } catch (...) {
    SetResult(Context, TExtendedContext::Of(Context), CurrentMessage());
    return 1;
  }
}

DLMSPROTOCOL_API int32_t ReadAttributes(PDLMSProtocolContext Context, const char* RequestXml) {
  return RunService(Context, [&](std::string& answer) {
    answer = TDLMSServices::DoReadAttributes(Context, Text(RequestXml));
    return true;
  });
}

DLMSPROTOCOL_API int32_t WriteAttributes(PDLMSProtocolContext Context, const char* RequestXml) {
  return RunService(Context, [&](std::string& answer) {
    answer = TDLMSServices::DoWriteAttributes(Context, Text(RequestXml));
    return true;
  });
}

DLMSPROTOCOL_API int32_t InvokeMethod(PDLMSProtocolContext Context, const char* RequestXml,
                                      int32_t ExpectReturnParameters) {
  return RunService(Context, [&](std::string& answer) {
    answer = TDLMSServices::DoInvokeMethod(Context, Text(RequestXml), ExpectReturnParameters != 0);
    return true;
  });
}

DLMSPROTOCOL_API int32_t ReleaseAA(PDLMSProtocolContext Context) {
  return RunService(Context, [&](std::string&) {
    TDLMSServices::ReleaseAA(Context);
    return false;
  });
}

DLMSPROTOCOL_API int32_t SendReceiveAPDU(PDLMSProtocolContext Context, const uint8_t* OutAPDU,
                                         int32_t OutAPDULength, uint8_t* InAPDU, int32_t MaxInAPDULength,
                                         int32_t* InAPDULength) {
  return RunService(Context, [&](std::string&) {
    std::unique_ptr<T_COSEMpdu> request;
    try {
      request = TMake::COSEMPduFromPdu(std::string_view(reinterpret_cast<const char*>(OutAPDU),
                                                        OutAPDU && OutAPDULength > 0 ? OutAPDULength : 0));
    } catch (const std::exception& e) {
      throw Exception(Format("OutAPDU is not legal (%s)", e.what()));
    }
    auto response = TDLMSServices::SendReceiveCOSEMPdu(Context, *request);
    std::string octets;
    response->EncodeToPduStr(octets);
    const auto length = static_cast<int32_t>(octets.size());
    if (InAPDULength) *InAPDULength = length;
    if (length > MaxInAPDULength || !InAPDU) {
      throw Exception(Format("InAPDU buffer too small (%d), needs %d ", MaxInAPDULength, length));
    }
    std::memcpy(InAPDU, octets.data(), octets.size());
    return false;
  });
}

DLMSPROTOCOL_API const char* DLMSProtocolVersion(void) {
  return "DLMSProtocol version 107";
}

}  // extern "C"

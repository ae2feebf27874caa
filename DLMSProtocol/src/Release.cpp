// Ending an association.
#include "Engine.h"

namespace brannick::engine {

void TDLMSServices::ReleaseAA(PDLMSProtocolContext Context) {
  TExtendedContext& state = State(Context);
  auto free = [&] {
    Context->ReservedRef = nullptr;
    delete &state;
  };
  if (!Context->RLRQSupported) {
    free();
    return;
  }
  const bool ciphering = IsCipheringContext(*Context);
  std::string text = "<ReleaseRequest><Reason Value = \"Normal\" />";
  if (ciphering) {
    if (!state.FInitiateRequest) throw EAssertionFailed("The association kept no initiate request");
    text += "<UserInformation>";
    auto initiate = state.FInitiateRequest->CloneAs();
    initiate->XMLId = xmlInitiateRequest;
    text += initiate->ToXMLString();
    text += "</UserInformation>";
  }
  text += "</ReleaseRequest>";
  auto request = TMake::COSEMPduFromXml(text);
  if (ciphering) {
    auto* user = request->ValueAs<T_ReleaseRequest>()->UserInformation();
    TProtectionLayers stack =
        InitiateRequestProtectionStack(Context, state.ProtectionAppliedToInitiateRequest);
    auto protectedPdu = stack.Apply(*user, state.Keys(), state.Log());
    user->Tag = protectedPdu->Tag;
    user->Value = std::move(protectedPdu->Value);
  }
  auto response = SendReceiveCOSEMPdu(Context, *request);
  auto* rlre = response ? response->ValueAs<T_ReleaseResponse>() : nullptr;
  if (!rlre) throw Exception("Unexpected response to ReleaseRequest");
  if (!rlre->Reason() || rlre->Reason()->Value != 0) throw Exception("Unexpected reason in ReleaseResponse");
  if (ciphering) {
    auto* user = rlre->UserInformation();
    if (!user || !(user->Tag == 40 || user->Tag == 72 || user->Tag == 219 || user->Tag == 221)) {
      throw Exception("User-information not ciphered");
    }
    std::string octets;
    user->EncodeToPduStrNoLen(octets);
    TProtectionLayers stack;
    auto plain = RemoveProtection(Context, octets, stack);
    if (!plain) throw Exception("User-information not ciphered");
    if (!plain->ValueAs<T_InitiateResponse>()) throw Exception("User-information is not InitiateResponse");
    user->Tag = plain->Tag;
    user->Value = std::move(plain->Value);
    state.Log().LogProtocolItem(*user, "DECIPHERED USER INFORMATION", 20);
  }
  free();
}

}  // namespace brannick::engine

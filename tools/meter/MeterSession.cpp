#include "tools/meter/MeterSession.h"

#include <openssl/rand.h>
#include <algorithm>

#include "Protection/Crypto.h"
#include "xmlpdu/Acse.h"
#include "xmlpdu/Initiate.h"

namespace brannick::meter {

using namespace xmlpdu;
using namespace protection;

namespace {

// ACSE diagnostics of the service user.
enum : uint8_t {
  dgNull = 0,
  dgNoReason = 1,
  dgContextNotSupported = 2,
  dgCallingAPTitleNotRecognized = 3,
  dgMechanismNotRecognised = 11,
  dgMechanismRequired = 12,
  dgAuthenticationFailure = 13,
  dgAuthenticationRequired = 14,
};

// Conformance bit numbers the services depend on.
enum : int {
  cbGeneralBlockTransfer = 2,
  cbRead = 3,
  cbWrite = 4,
  cbUnconfirmedWrite = 5,
  cbBlockTransferGet = 11,
  cbBlockTransferSet = 12,
  cbMultipleReferences = 14,
  cbAccess = 17,
  cbParametrizedAccess = 18,
  cbGet = 19,
  cbSet = 20,
  cbSelectiveAccess = 21,
  cbAction = 23,
};

std::string Encode(const TCOSEMPduBase& p) {
  std::string s;
  p.EncodeToPduStr(s);
  return s;
}

std::string Random(size_t n) {
  std::string s(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(s.data()), static_cast<int>(n)) != 1)
    throw Exception("No random octets available");
  return s;
}

std::unique_ptr<T_DataAccessResult> AccessResult(TXMLId id, int code) {
  auto r = T_DataAccessResult::Create(id);
  r->Value = code;
  return r;
}

std::unique_ptr<T_GetDataResult> DataResult(int code, DataPtr value) {
  if (code == arSuccess && value) return CreateVariant<T_GetDataResult>(xmlData, std::move(value));
  return CreateVariant<T_GetDataResult>(xmlDataAccessError, AccessResult(xmlDataAccessError, code));
}

std::unique_ptr<T_COSEMpdu> ExceptionApdu(int state, int service) {
  auto e = T_ExceptionResponse::Create(xmlExceptionResponse);
  e->StateError()->Value = state;
  e->ServiceError()->Value = service;
  return CreateVariant<T_COSEMpdu>(xmlExceptionResponse, std::move(e));
}

// Copies the alternative of an APDU into a user-information field.
std::unique_ptr<T_BERCOSEMpdu> UserInformation(std::unique_ptr<T_COSEMpdu> apdu) {
  auto ui = std::make_unique<T_BERCOSEMpdu>(xmlUserInformation);
  ui->Tag = apdu->Tag;
  ui->Value = std::move(apdu->Value);
  return ui;
}

std::unique_ptr<T_COSEMpdu> ApduOf(const T_BERCOSEMpdu& ui) {
  auto apdu = std::make_unique<T_COSEMpdu>(T_COSEMpdu::Decl().TypeId());
  apdu->Tag = ui.Tag;
  apdu->Value = ui.Value ? ui.Value->Clone() : nullptr;
  return apdu;
}

// Room the protections of a response take at most: glo/ded ciphering adds a tag, a length,
// the security header and the authentication tag; general ciphering and signing add their fields,
// key information and signature.
size_t ProtectionOverhead(const TProtectionLayers& stack) {
  size_t n = 0;
  for (size_t i = 0; i < stack.Count(); ++i)
    n += dynamic_cast<const TProtectionLayerGloDed*>(&stack[i]) ? 40 : 320;
  return n;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

struct TMeterSession::TImpl {
  TMeterModel& Model;
  const int Address;
  TMeterLog Log;
  const TClientConfig* Client = nullptr;
  TAssociationState State = TAssociationState::Idle;

  TSecurityMaterialClient Store;
  TLoggingContext Silent;
  std::string ClientTitle;
  std::string CtoS, StoC;
  uint32_t ServerIC = 0;
  std::optional<uint32_t> LastClientIC;
  std::string Conformance = std::string(24, '0');
  size_t MaxSend = 0xFFFF;
  // The protections of the request being answered, mirrored on its answer.
  TProtectionLayers RequestStack;
  // Layer kinds the initiate request came with: requests before HLS completes carry the same.
  bool Ciphered = false;

  // Long get or read in progress: the octets still to send and the last block number sent.
  struct TPendingGet {
    std::string Raw;
    size_t Pos = 0;
    uint32_t Block = 0;
    bool Read = false;
  };
  std::optional<TPendingGet> PendingGet;
  // Set or write with data blocks in progress.
  struct TPendingSet {
    std::unique_ptr<T_AttributeDescriptor> Descriptor;
    std::string Raw;
    uint32_t Block = 0;
  };
  std::optional<TPendingSet> PendingSet;
  // General block transfer: received blocks being collected, and blocks still to send.
  std::string GbtIn;
  uint16_t GbtInNext = 1;
  std::vector<std::string> GbtOut;
  size_t GbtOutPos = 0;
  uint16_t GbtOwn = 0;

  TImpl(TMeterModel& model, int address, TMeterLog log)
      : Model(model), Address(address), Log(std::move(log)) {
    Client = model.Config.Client(address);
  }

  void Trace(const std::string& s) const {
    if (Log) Log(Format("client %d: %s", Address, s.c_str()));
  }

  bool Has(int bit) const { return Conformance[static_cast<size_t>(bit)] == '1'; }

  void Reset() {
    State = TAssociationState::Idle;
    Store = TSecurityMaterialClient();
    ClientTitle.clear();
    CtoS.clear();
    StoC.clear();
    LastClientIC.reset();
    Conformance.assign(24, '0');
    MaxSend = 0xFFFF;
    Ciphered = false;
    PendingGet.reset();
    PendingSet.reset();
    GbtIn.clear();
    GbtInNext = 1;
    GbtOut.clear();
    GbtOutPos = 0;
    GbtOwn = 0;
  }

  void FillStore() {
    const TClientConfig& c = *Client;
    Store.SetSecuritySuite(c.SecuritySuite);
    if (!c.GUEK.empty()) Store.AddSymmetricKey(kiGUEK, c.GUEK);
    if (!c.GAK.empty()) Store.AddSymmetricKey(kiGAK, c.GAK);
    if (!c.KEK.empty()) Store.AddSymmetricKey(kiKEK, c.KEK);
    const std::string& me = Model.Config.SystemTitle;
    if (!c.ServerSigningPrivate.empty())
      Store.AddKeyPair(me, kpSigning, MakeKeyPair(c.ServerSigningPrivate, c.ServerSigningPublic));
    if (!c.ServerAgreementPrivate.empty()) {
      Store.AddKeyPair(me, kpAgreement, MakeKeyPair(c.ServerAgreementPrivate, c.ServerAgreementPublic));
      // Answers with agreed keys need an ephemeral pair of the meter.
      Store.AddKeyPair(me, kpEphemeral, MakeKeyPair(c.ServerAgreementPrivate, c.ServerAgreementPublic));
    }
    if (!ClientTitle.empty()) {
      if (!c.ClientSigningPublic.empty())
        Store.AddKeyPair(ClientTitle, kpSigning, MakeKeyPair("", c.ClientSigningPublic));
      if (!c.ClientAgreementPublic.empty())
        Store.AddKeyPair(ClientTitle, kpAgreement, MakeKeyPair("", c.ClientAgreementPublic));
    }
  }

  uint32_t NextIC() { return ++ServerIC; }

  // ---- protection

  // The same protections as the request's, with the meter as sender.
  std::unique_ptr<T_COSEMpdu> Protect(const T_COSEMpdu& plain, const TProtectionLayers& found) {
    if (found.Count() == 0) return nullptr;
    TProtectionLayers out;
    const std::string& me = Model.Config.SystemTitle;
    for (size_t i = 0; i < found.Count(); ++i) {
      const TProtectionLayer& f = found[i];
      std::unique_ptr<TProtectionLayer> layer;
      if (auto* g = dynamic_cast<const TProtectionLayerGloDed*>(&f)) {
        std::unique_ptr<TProtectionLayerGloDed> l;
        if (dynamic_cast<const TProtectionLayerGloDedService*>(&f))
          l = std::make_unique<TProtectionLayerGloDedService>();
        else
          l = std::make_unique<TProtectionLayerGloDedGeneral>();
        l->Dedicated = g->Dedicated;
        l->SystemTitle = me;
        l->FrameCounterFunc = [this] { return NextIC(); };
        layer = std::move(l);
      } else if (auto* gc = dynamic_cast<const TProtectionLayerGeneralCiphering*>(&f)) {
        auto l = std::make_unique<TProtectionLayerGeneralCiphering>();
        l->TransactionId = gc->TransactionId;
        l->OriginatorSystemTitle = me;
        l->RecipientSystemTitle = gc->OriginatorSystemTitle;
        l->KeyInfo = gc->KeyInfo;
        l->FrameCounterFunc = [this] { return NextIC(); };
        layer = std::move(l);
      } else if (auto* gs = dynamic_cast<const TProtectionLayerGeneralSigning*>(&f)) {
        auto l = std::make_unique<TProtectionLayerGeneralSigning>();
        l->TransactionId = gs->TransactionId;
        l->OriginatorSystemTitle = me;
        l->RecipientSystemTitle = gs->OriginatorSystemTitle;
        layer = std::move(l);
      } else {
        throw Exception("Unknown protection in request");
      }
      layer->COSEMProtectionServices = f.COSEMProtectionServices;
      layer->MinCOSEMProtectionServices = f.COSEMProtectionServices;
      layer->MaxCOSEMProtectionServices = f.COSEMProtectionServices;
      out.Add(std::move(layer));
    }
    return out.Apply(plain, Store, Silent);
  }

  // Takes the protections off a received APDU into stack; the plain APDU, or null when the APDU
  // carries none. Refuses replayed counters.
  std::unique_ptr<T_COSEMpdu> Unprotect(const std::string& octets, TProtectionLayers& stack) {
    auto inner = stack.Remove(octets, Store, Silent, ClientTitle);
    if (!inner) return nullptr;
    stack.CheckFrameCounter(LastClientIC);
    return inner;
  }

  std::string Answer(const T_COSEMpdu& plain) {
    if (RequestStack.Count() > 0) return Encode(*Protect(plain, RequestStack));
    return Encode(plain);
  }

  // ---- association

  std::string HandleAarq(const std::string& octets) {
    Reset();
    auto apdu = TProtectionHelper::MakeCOSEMPduFromPdu(octets);
    auto* aarq = apdu->ValueAs<T_AssociationRequest>();
    auto aare = T_AssociationResponse::Create(xmlAssociationResponse);
    for (auto& f : aare->Fields)
      f.reset();
    auto context = T_ApplicationContextName::Create(xmlApplicationContextName);
    context->Value =
        aarq->ApplicationContextName() ? aarq->ApplicationContextName()->Value : TObjectIdentifier::UNKNOWN;
    aare->SetApplicationContextName(std::move(context));

    std::unique_ptr<T_COSEMpdu> userInformation;
    auto reject = [&](int source, uint8_t diagnostic, const std::string& why) {
      auto result = T_AssociationResult::Create(xmlAssociationResult);
      result->Value = 1;  // rejected-permanent
      aare->SetAssociationResult(std::move(result));
      auto rsd = T_ResultSourceDiagnostic::Create(xmlResultSourceDiagnostic);
      rsd->Tag1 = source;
      if (source == 0xA2) {
        auto v = T_ACSEServiceProvider::Create(xmlACSEServiceProvider);
        v->Value = diagnostic;
        rsd->Value = std::move(v);
      } else {
        static_cast<T_ACSEServiceUser*>(rsd->Value.get())->Value = diagnostic;
      }
      aare->SetResultSourceDiagnostic(std::move(rsd));
      if (userInformation) aare->SetUserInformation(UserInformation(std::move(userInformation)));
      Trace("association refused: " + why);
      return Encode(*CreateVariant<T_COSEMpdu>(xmlAssociationResponse, std::move(aare)));
    };
    auto initiateError = [&](int which, const std::string& why) {
      auto cse = T_ConfirmedServiceError::Create(xmlConfirmedServiceError);
      cse->Service()->Value = 1;  // initiate
      auto e = T_Initiate::Create(xmlInitiate);
      e->Value = which;
      cse->ServiceError()->SetVariant(xmlInitiate, std::move(e));
      userInformation = CreateVariant<T_COSEMpdu>(xmlConfirmedServiceError, std::move(cse));
      return reject(0xA1, dgNoReason, why);
    };

    if (!Client) return reject(0xA1, dgNoReason, "no association is configured for this client address");
    const TClientConfig& c = *Client;
    if (aarq->ProtocolVersion() &&
        (aarq->ProtocolVersion()->Value.empty() || aarq->ProtocolVersion()->Value[0] != '1'))
      return reject(0xA2, 2, "protocol version");
    TObjectIdentifier expected =
        c.ShortNames ? (c.Ciphering ? TObjectIdentifier::SN_WITH_CIPHERING : TObjectIdentifier::SN)
                     : (c.Ciphering ? TObjectIdentifier::LN_WITH_CIPHERING : TObjectIdentifier::LN);
    if (aare->ApplicationContextName()->Value != expected)
      return reject(0xA1, dgContextNotSupported, "application context name not supported");

    TObjectIdentifier mechanism =
        aarq->MechanismName() ? aarq->MechanismName()->Value : TObjectIdentifier::NO_SECURITY;
    static constexpr TObjectIdentifier kMechanismOids[] = {
        TObjectIdentifier::NO_SECURITY,          TObjectIdentifier::LOW_SECURITY,
        TObjectIdentifier::HIGH_SECURITY,        TObjectIdentifier::HIGH_SECURITY_MD5,
        TObjectIdentifier::HIGH_SECURITY_SHA1,   TObjectIdentifier::HIGH_SECURITY_GMAC,
        TObjectIdentifier::HIGH_SECURITY_SHA256, TObjectIdentifier::HIGH_SECURITY_ECDSA};
    TObjectIdentifier wanted = kMechanismOids[MechanismId(c.Mechanism)];
    if (mechanism != wanted) {
      if (c.Mechanism != TMechanism::None && !aarq->MechanismName())
        return reject(0xA1, dgMechanismRequired, "authentication mechanism name required");
      return reject(0xA1, dgMechanismNotRecognised, "authentication mechanism not accepted");
    }
    if (c.Mechanism != TMechanism::None) {
      auto* req = aarq->SenderACSERequirements();
      if (!req || req->Value.empty() || req->Value[0] != '1')
        return reject(0xA1, dgMechanismRequired, "ACSE requirements without authentication");
    }
    const bool needTitle = c.Ciphering || c.Mechanism == TMechanism::HlsGmac ||
                           c.Mechanism == TMechanism::HlsSha256 || c.Mechanism == TMechanism::HlsEcdsa;
    if (aarq->CallingAPTitle()) ClientTitle = aarq->CallingAPTitle()->Value;
    if (needTitle && ClientTitle.size() != 8)
      return reject(0xA1, dgCallingAPTitleNotRecognized, "calling AP title missing");
    if (!c.ClientSystemTitle.empty() && !ClientTitle.empty() && ClientTitle != c.ClientSystemTitle)
      return reject(0xA1, dgCallingAPTitleNotRecognized, "calling AP title not recognised");
    FillStore();

    std::string authentication =
        aarq->CallingAuthenticationValue() ? aarq->CallingAuthenticationValue()->Value : std::string();
    if (c.Mechanism == TMechanism::Low) {
      if (authentication != c.Secret) return reject(0xA1, dgAuthenticationFailure, "wrong password");
    } else if (IsHls(c.Mechanism)) {
      if (authentication.size() < 8 || authentication.size() > 64)
        return reject(0xA1, dgAuthenticationFailure, "client challenge of illegal length");
      CtoS = authentication;
    }

    // The initiate request, deciphered in the ciphering context.
    if (!aarq->UserInformation() || !aarq->UserInformation()->Value)
      return reject(0xA1, dgNoReason, "no initiate request");
    auto initiateApdu = ApduOf(*aarq->UserInformation());
    TProtectionLayers initiateStack;
    if (c.Ciphering) {
      std::unique_ptr<T_COSEMpdu> plain;
      try {
        plain = Unprotect(Encode(*initiateApdu), initiateStack);
      } catch (const Exception& e) {
        auto cse = T_ConfirmedServiceError::Create(xmlConfirmedServiceError);
        cse->Service()->Value = 1;
        auto ar = T_ApplicationReference::Create(xmlApplicationReference);
        ar->Value = 6;  // deciphering error
        cse->ServiceError()->SetVariant(xmlApplicationReference, std::move(ar));
        userInformation = CreateVariant<T_COSEMpdu>(xmlConfirmedServiceError, std::move(cse));
        return reject(0xA1, dgNoReason, std::string("initiate request not deciphered: ") + e.what());
      }
      if (!plain) return reject(0xA1, dgNoReason, "initiate request not ciphered");
      initiateApdu = std::move(plain);
      Ciphered = true;
    }
    auto* initiate = initiateApdu->ValueAs<T_InitiateRequest>();
    if (!initiate) return reject(0xA1, dgNoReason, "user information is no initiate request");
    if (initiate->DedicatedKey()) {
      if (!c.Ciphering) return initiateError(0, "dedicated key outside the ciphering context");
      Store.AddSymmetricKey(kiDEK, initiate->DedicatedKey()->Value);
    }
    if (initiate->ProposedDlmsVersionNumber()->Value < 6) return initiateError(1, "DLMS version too low");
    if (initiate->ProposedMaxPduSize()->Value < 12 && initiate->ProposedMaxPduSize()->Value != 0)
      return initiateError(3, "PDU size too short");
    std::string proposed = initiate->ProposedConformance()->Value;
    proposed.resize(24, '0');
    for (size_t i = 0; i < 24; ++i)
      Conformance[i] = proposed[i] == '1' && c.Conformance[i] == '1' ? '1' : '0';
    if (Conformance.find('1') == std::string::npos) return initiateError(2, "no common conformance");
    // A proposed size 0 means the client takes any size.
    size_t clientMax =
        initiate->ProposedMaxPduSize()->Value == 0 ? 0xFFFF : initiate->ProposedMaxPduSize()->Value;
    MaxSend = std::min<size_t>(clientMax, static_cast<size_t>(c.MaxPduSize));

    // Accepted.
    auto result = T_AssociationResult::Create(xmlAssociationResult);
    result->Value = 0;
    aare->SetAssociationResult(std::move(result));
    auto rsd = T_ResultSourceDiagnostic::Create(xmlResultSourceDiagnostic);
    static_cast<T_ACSEServiceUser*>(rsd->Value.get())->Value =
        IsHls(c.Mechanism) ? dgAuthenticationRequired : dgNull;
    aare->SetResultSourceDiagnostic(std::move(rsd));
    if (needTitle || c.Ciphering) {
      auto title = T_APTitle::Create(xmlRespondingAPTitle);
      title->Value = Model.Config.SystemTitle;
      aare->SetRespondingAPTitle(std::move(title));
    }
    if (c.Mechanism != TMechanism::None) {
      auto req = T_ACSERequirement::Create(xmlResponderACSERequirement);
      req->Value = "1";
      aare->SetResponderACSERequirement(std::move(req));
      auto name = T_MechanismName::Create(xmlMechanismName);
      name->Value = wanted;
      aare->SetMechanismName(std::move(name));
    }
    if (IsHls(c.Mechanism)) {
      do {
        StoC = Random(16);
      } while (StoC == CtoS);
      auto value = T_AuthenticationValue::Create(xmlRespondingAuthenticationValue);
      value->Value = StoC;
      aare->SetRespondingAuthenticationValue(std::move(value));
    }
    auto response = T_InitiateResponse::Create(xmlInitiateResponse);
    response->NegotiatedDlmsVersionNumber()->Value = 6;
    response->NegotiatedConformance()->Value = Conformance;
    response->NegotiatedMaxPduSize()->Value = static_cast<uint16_t>(c.MaxPduSize);
    response->VaaName()->Value = static_cast<int16_t>(c.ShortNames ? 0xFA00 : 0x0007);
    auto responseApdu = CreateVariant<T_COSEMpdu>(xmlInitiateResponse, std::move(response));
    if (Ciphered) responseApdu = Protect(*responseApdu, initiateStack);
    aare->SetUserInformation(UserInformation(std::move(responseApdu)));

    State = IsHls(c.Mechanism) ? TAssociationState::AwaitingHls : TAssociationState::Associated;
    Trace(Format("association %s, mechanism %s, max PDU %d",
                 IsHls(c.Mechanism) ? "pending authentication" : "accepted", MechanismName(c.Mechanism),
                 static_cast<int>(MaxSend)));
    return Encode(*CreateVariant<T_COSEMpdu>(xmlAssociationResponse, std::move(aare)));
  }

  // The meter's side of pass 3 and 4.
  bool HlsReply(const std::string& clientReply, std::string& meterReply) {
    if (State != TAssociationState::AwaitingHls) return false;
    const TClientConfig& c = *Client;
    const std::string& me = Model.Config.SystemTitle;
    const std::string& secret = c.Secret;
    bool ok = false;
    switch (c.Mechanism) {
      case TMechanism::HlsMd5:
        ok = clientReply == THASH::MD5(StoC + secret);
        meterReply = THASH::MD5(CtoS + secret);
        break;
      case TMechanism::HlsSha1:
        ok = clientReply == THASH::SHA1(StoC + secret);
        meterReply = THASH::SHA1(CtoS + secret);
        break;
      case TMechanism::HlsSha256:
        ok = clientReply == THASH::SHA256(secret + ClientTitle + me + StoC + CtoS);
        meterReply = THASH::SHA256(secret + me + ClientTitle + CtoS + StoC);
        break;
      case TMechanism::HlsGmac:
        ok = TGCMCipher::CheckOtherResponseToChallenge(ClientTitle, clientReply, StoC,
                                                       Store.GetSymmetricKey(kiGUEK),
                                                       Store.GetSymmetricKey(kiGAK), c.SecuritySuite);
        if (ok)
          meterReply =
              TGCMCipher::ResponseToChallenge(me, CtoS, Store.GetSymmetricKey(kiGUEK),
                                              Store.GetSymmetricKey(kiGAK), NextIC(), c.SecuritySuite);
        break;
      case TMechanism::HlsEcdsa:
        ok = TEllipticCurve::ECDSAVerify(c.SecuritySuite, ClientTitle + me + StoC + CtoS, clientReply,
                                         c.ClientSigningPublic);
        if (ok)
          meterReply = TEllipticCurve::ECDSASign(c.SecuritySuite, me + ClientTitle + CtoS + StoC,
                                                 Store.GetPrivateKey(me, kpSigning), &Silent);
        break;
      default:
        break;
    }
    if (ok) {
      State = TAssociationState::Associated;
      Trace("authentication passed");
    } else {
      // A wrong reply ends the association: the client must start again.
      State = TAssociationState::Idle;
      meterReply.clear();
      Trace("authentication failed");
    }
    return ok;
  }

  std::string HandleRlrq(const std::string& octets) {
    auto apdu = TProtectionHelper::MakeCOSEMPduFromPdu(octets);
    auto* rlrq = apdu->ValueAs<T_ReleaseRequest>();
    auto rlre = T_ReleaseResponse::Create(xmlReleaseResponse);
    rlre->Reason()->Value = 0;
    rlre->SetUserInformation(nullptr);
    if (Client && Client->Ciphering && rlrq->UserInformation() && rlrq->UserInformation()->Value &&
        State != TAssociationState::Idle) {
      TProtectionLayers stack;
      auto plain = Unprotect(Encode(*ApduOf(*rlrq->UserInformation())), stack);
      if (!plain || !plain->ValueAs<T_InitiateRequest>()) throw Exception("release request not ciphered");
      auto response = T_InitiateResponse::Create(xmlInitiateResponse);
      response->NegotiatedDlmsVersionNumber()->Value = 6;
      response->NegotiatedConformance()->Value = Conformance;
      response->NegotiatedMaxPduSize()->Value = static_cast<uint16_t>(Client->MaxPduSize);
      response->VaaName()->Value = static_cast<int16_t>(Client->ShortNames ? 0xFA00 : 0x0007);
      auto protectedApdu =
          Protect(*CreateVariant<T_COSEMpdu>(xmlInitiateResponse, std::move(response)), stack);
      auto ui = UserInformation(std::move(protectedApdu));
      rlre->SetUserInformation(std::move(ui));
    }
    Trace("released");
    Reset();
    return Encode(*CreateVariant<T_COSEMpdu>(xmlReleaseResponse, std::move(rlre)));
  }

  // ---- access to objects

  TAccessContext Context() {
    TAccessContext ctx;
    ctx.Client = Client;
    ctx.Model = &Model;
    ctx.HlsReply = [this](const std::string& in, std::string& out) { return HlsReply(in, out); };
    return ctx;
  }

  TCosemObject* Resolve(int classId, const std::string& ln, int& result) {
    TCosemObject* o = Model.FindLN(ln);
    if (!o) {
      result = arObjectUndefined;
      return nullptr;
    }
    if (o->ClassId != classId) {
      result = arObjectClassInconsistent;
      return nullptr;
    }
    result = arSuccess;
    return o;
  }

  bool Pending() const { return State == TAssociationState::AwaitingHls; }

  int GetValue(TCosemObject* o, int attribute, const TSelection* sel, DataPtr& value) {
    if (Pending()) return arReadWriteDenied;
    if (attribute < 1 || attribute > o->AttributeCount) return arObjectUnavailable;
    if (sel && !Has(Client->ShortNames ? cbParametrizedAccess : cbSelectiveAccess)) return arOtherReason;
    auto ctx = Context();
    return o->Get(attribute, sel, ctx, value);
  }

  int SetValue(TCosemObject* o, int attribute, const T_Data& value) {
    if (Pending()) return arReadWriteDenied;
    if (attribute < 1 || attribute > o->AttributeCount) return arObjectUnavailable;
    if (Client->Access != TAccessLevel::ReadWrite || !o->Writable(attribute)) return arReadWriteDenied;
    auto ctx = Context();
    return o->Set(attribute, value, ctx);
  }

  int Invoke(TCosemObject* o, int method, const T_Data* parameters, DataPtr& returned) {
    if (method < 1 || method > o->MethodCount) return arObjectUnavailable;
    bool allowed =
        o->MethodAlwaysAllowed(method) || (!Pending() && Client->Access == TAccessLevel::ReadWrite);
    if (!allowed) return arReadWriteDenied;
    auto ctx = Context();
    return o->Action(method, parameters, ctx, returned);
  }

  int Get(const T_AttributeDescriptor& d, const T_SelectiveAccessDescriptor* s, DataPtr& value) {
    int result;
    TCosemObject* o = Resolve(d.ClassId()->Value, d.InstanceId()->Value, result);
    if (!o) return result;
    TSelection sel;
    if (s) {
      sel.Selector = s->AccessSelector()->Value;
      sel.Parameters = s->AccessParameters();
    }
    return GetValue(o, d.AttributeId()->Value, s ? &sel : nullptr, value);
  }

  int Set(const T_AttributeDescriptor& d, const T_Data& value) {
    int result;
    TCosemObject* o = Resolve(d.ClassId()->Value, d.InstanceId()->Value, result);
    if (!o) return result;
    return SetValue(o, d.AttributeId()->Value, value);
  }

  int Action(const T_MethodDescriptor& d, const T_Data* parameters, DataPtr& returned) {
    int result;
    TCosemObject* o = Resolve(d.ClassId()->Value, d.InstanceId()->Value, result);
    if (!o) return result;
    return Invoke(o, d.MethodId()->Value, parameters, returned);
  }

  static std::string Describe(const T_AttributeDescriptor& d) {
    const std::string& ln = d.InstanceId()->Value;
    return Format("%d/%d.%d.%d.%d.%d.%d/%d", d.ClassId()->Value, static_cast<uint8_t>(ln[0]),
                  static_cast<uint8_t>(ln[1]), static_cast<uint8_t>(ln[2]), static_cast<uint8_t>(ln[3]),
                  static_cast<uint8_t>(ln[4]), static_cast<uint8_t>(ln[5]), d.AttributeId()->Value);
  }

  // ---- LN services

  // How much raw data fits in one block of a long get once the block's own fields and the
  // protections are counted.
  size_t BlockRoom() const {
    size_t overhead = 16 + ProtectionOverhead(RequestStack);
    return MaxSend > overhead + 16 ? MaxSend - overhead : 16;
  }

  std::unique_ptr<T_COSEMpdu> NextGetBlock(const T_InvokeIdAndPriority& invoke) {
    auto& p = *PendingGet;
    size_t n = std::min(BlockRoom(), p.Raw.size() - p.Pos);
    auto block = T_GetResponseWithDataBlock::Create(xmlGetResponseWithDataBlock);
    block->SetInvokeIdAndPriority(invoke.CloneAs());
    ++p.Block;
    block->Result()->BlockNumber()->Value = p.Block;
    bool last = p.Pos + n >= p.Raw.size();
    block->Result()->LastBlock()->Value = last ? 1 : 0;
    auto raw = T_OctetString::Create(xmlRawData);
    raw->Value = p.Raw.substr(p.Pos, n);
    block->Result()->Result()->SetVariant(xmlRawData, std::move(raw));
    p.Pos += n;
    if (last) PendingGet.reset();
    return CreateVariant<T_COSEMpdu>(
        xmlGetResponse, CreateVariant<T_GetResponse>(xmlGetResponseWithDataBlock, std::move(block)));
  }

  // A response too long for the client: blocks with get when granted, else the whole APDU, which
  // general block transfer splits when granted.
  std::unique_ptr<T_COSEMpdu> FitGet(std::unique_ptr<T_COSEMpdu> response,
                                     const T_InvokeIdAndPriority& invoke, const TCOSEMPduBase& result) {
    size_t size = Encode(*response).size() + ProtectionOverhead(RequestStack);
    if (size <= MaxSend) return response;
    if (Has(cbBlockTransferGet)) {
      PendingGet = TPendingGet{Encode(result), 0, 0, false};
      return NextGetBlock(invoke);
    }
    if (Has(cbGeneralBlockTransfer)) return response;
    auto error = T_GetResponseNormal::Create(xmlGetResponseNormal);
    error->SetInvokeIdAndPriority(invoke.CloneAs());
    error->SetResult(DataResult(arOtherReason, nullptr));
    return CreateVariant<T_COSEMpdu>(xmlGetResponse,
                                     CreateVariant<T_GetResponse>(xmlGetResponseNormal, std::move(error)));
  }

  std::unique_ptr<T_COSEMpdu> HandleGet(const T_GetRequest& request) {
    if (!Has(cbGet)) return ExceptionApdu(1, 2);
    if (auto* normal = request.ValueAs<T_GetRequestNormal>()) {
      PendingGet.reset();
      DataPtr value;
      int result = Get(*normal->AttributeDescriptor(), normal->AccessSelection(), value);
      Trace(Format("get %s: %s", Describe(*normal->AttributeDescriptor()).c_str(),
                   T_DataAccessResult::GetString(result).c_str()));
      auto response = T_GetResponseNormal::Create(xmlGetResponseNormal);
      response->SetInvokeIdAndPriority(normal->InvokeIdAndPriority()->CloneAs());
      auto dataResult = DataResult(result, std::move(value));
      std::string raw = dataResult->Tag == 0 ? Encode(*dataResult->Value) : std::string();
      response->SetResult(std::move(dataResult));
      auto apdu = CreateVariant<T_COSEMpdu>(
          xmlGetResponse, CreateVariant<T_GetResponse>(xmlGetResponseNormal, std::move(response)));
      auto* body = apdu->ValueAs<T_GetResponse>()->ValueAs<T_GetResponseNormal>();
      if (body->Result()->Tag != 0) return apdu;
      return FitGet(std::move(apdu), *normal->InvokeIdAndPriority(), *body->Result()->Value);
    }
    if (auto* next = request.ValueAs<T_GetRequestForNextDatablock>()) {
      Trace(Format("get next block %u", next->BlockNumber()->Value));
      if (!PendingGet || PendingGet->Read || next->BlockNumber()->Value != PendingGet->Block) {
        int code =
            !PendingGet || PendingGet->Read ? 16 : 19;  // no long get in progress, block number invalid
        PendingGet.reset();
        auto block = T_GetResponseWithDataBlock::Create(xmlGetResponseWithDataBlock);
        block->SetInvokeIdAndPriority(next->InvokeIdAndPriority()->CloneAs());
        block->Result()->LastBlock()->Value = 1;
        block->Result()->BlockNumber()->Value = next->BlockNumber()->Value;
        block->Result()->Result()->SetVariant(xmlDataAccessResult, AccessResult(xmlDataAccessResult, code));
        return CreateVariant<T_COSEMpdu>(
            xmlGetResponse, CreateVariant<T_GetResponse>(xmlGetResponseWithDataBlock, std::move(block)));
      }
      return NextGetBlock(*next->InvokeIdAndPriority());
    }
    if (auto* list = request.ValueAs<T_GetRequestWithList>()) {
      if (!Has(cbMultipleReferences)) return ExceptionApdu(1, 2);
      PendingGet.reset();
      auto response = T_GetResponseWithList::Create(xmlGetResponseWithList);
      response->SetInvokeIdAndPriority(list->InvokeIdAndPriority()->CloneAs());
      auto* items = list->AttributeDescriptorList();
      for (int i = 0; i < items->ElementCount(); ++i) {
        auto* item = items->Item(i);
        DataPtr value;
        int result = Get(*item->AttributeDescriptor(), item->AccessSelection(), value);
        response->Result()->Add(DataResult(result, std::move(value)));
      }
      Trace(Format("get with list of %d", items->ElementCount()));
      auto invoke = list->InvokeIdAndPriority()->CloneAs();
      auto results = response->Result()->CloneAs();
      auto apdu = CreateVariant<T_COSEMpdu>(
          xmlGetResponse, CreateVariant<T_GetResponse>(xmlGetResponseWithList, std::move(response)));
      return FitGet(std::move(apdu), *invoke, *results);
    }
    return ExceptionApdu(2, 2);
  }

  std::unique_ptr<T_COSEMpdu> SetAnswer(TXMLId id, PduPtr body) {
    return CreateVariant<T_COSEMpdu>(xmlSetResponse, CreateVariant<T_SetResponse>(id, std::move(body)));
  }

  int SetFromRaw(const T_AttributeDescriptor& d, const std::string& raw) {
    std::unique_ptr<T_Data> value;
    try {
      value = TCOSEMPduBase::MakeAnyFromPdu<T_Data>(xmlData, raw);
    } catch (const Exception&) {
      return arTypeUnmatched;
    }
    return Set(d, *value);
  }

  std::unique_ptr<T_COSEMpdu> HandleSet(const T_SetRequest& request) {
    if (!Has(cbSet)) return ExceptionApdu(1, 2);
    if (auto* normal = request.ValueAs<T_SetRequestNormal>()) {
      int result =
          normal->AccessSelection() ? arOtherReason : Set(*normal->AttributeDescriptor(), *normal->Value());
      Trace(Format("set %s: %s", Describe(*normal->AttributeDescriptor()).c_str(),
                   T_DataAccessResult::GetString(result).c_str()));
      auto response = T_SetResponseNormal::Create(xmlSetResponseNormal);
      response->SetInvokeIdAndPriority(normal->InvokeIdAndPriority()->CloneAs());
      response->Result()->Value = result;
      return SetAnswer(xmlSetResponseNormal, std::move(response));
    }
    auto lastBlock = [&](const T_InvokeIdAndPriority& invoke, int result, uint32_t block) {
      auto response = T_SetResponseForLastDataBlock::Create(xmlSetResponseForLastDataBlock);
      response->SetInvokeIdAndPriority(invoke.CloneAs());
      response->Result()->Value = result;
      response->BlockNumber()->Value = block;
      return SetAnswer(xmlSetResponseForLastDataBlock, std::move(response));
    };
    auto blockAck = [&](const T_InvokeIdAndPriority& invoke, uint32_t block) {
      auto response = T_SetResponseForDataBlock::Create(xmlSetResponseForDataBlock);
      response->SetInvokeIdAndPriority(invoke.CloneAs());
      response->BlockNumber()->Value = block;
      return SetAnswer(xmlSetResponseForDataBlock, std::move(response));
    };
    if (auto* first = request.ValueAs<T_SetRequestWithFirstDataBlock>()) {
      PendingSet.reset();
      auto* block = first->DataBlock();
      uint32_t n = block->BlockNumber()->Value;
      Trace(Format("set %s, block %u", Describe(*first->AttributeDescriptor()).c_str(), n));
      if (!Has(cbBlockTransferSet)) return ExceptionApdu(1, 2);
      if (n != 1) return lastBlock(*first->InvokeIdAndPriority(), 19, n);
      if (block->LastBlock()->Value)
        return lastBlock(*first->InvokeIdAndPriority(),
                         SetFromRaw(*first->AttributeDescriptor(), block->RawData()->Value), n);
      PendingSet = TPendingSet{first->AttributeDescriptor()->CloneAs(), block->RawData()->Value, n};
      return blockAck(*first->InvokeIdAndPriority(), n);
    }
    if (auto* next = request.ValueAs<T_SetRequestWithDataBlock>()) {
      auto* block = next->DataBlock();
      uint32_t n = block->BlockNumber()->Value;
      Trace(Format("set block %u", n));
      if (!PendingSet) return lastBlock(*next->InvokeIdAndPriority(), 18, n);  // no long set in progress
      if (n != PendingSet->Block + 1) {
        PendingSet.reset();
        return lastBlock(*next->InvokeIdAndPriority(), 19, n);
      }
      PendingSet->Raw += block->RawData()->Value;
      PendingSet->Block = n;
      if (!block->LastBlock()->Value) return blockAck(*next->InvokeIdAndPriority(), n);
      int result = SetFromRaw(*PendingSet->Descriptor, PendingSet->Raw);
      PendingSet.reset();
      return lastBlock(*next->InvokeIdAndPriority(), result, n);
    }
    if (auto* list = request.ValueAs<T_SetRequestWithList>()) {
      if (!Has(cbMultipleReferences)) return ExceptionApdu(1, 2);
      auto response = T_SetResponseWithList::Create(xmlSetResponseWithList);
      response->SetInvokeIdAndPriority(list->InvokeIdAndPriority()->CloneAs());
      auto* items = list->AttributeDescriptorList();
      auto* values = list->ValueList();
      for (int i = 0; i < items->ElementCount(); ++i) {
        int result = arOtherReason;
        if (i < values->ElementCount() && !items->Item(i)->AccessSelection())
          result = Set(*items->Item(i)->AttributeDescriptor(), *values->Item(i));
        response->Result()->Add(AccessResult(xml_DataAccessResult, result));
      }
      Trace(Format("set with list of %d", items->ElementCount()));
      return SetAnswer(xmlSetResponseWithList, std::move(response));
    }
    return ExceptionApdu(1, 2);
  }

  std::unique_ptr<T_COSEMpdu> HandleAction(const T_ActionRequest& request) {
    if (auto* normal = request.ValueAs<T_ActionRequestNormal>()) {
      auto* d = normal->MethodDescriptor();
      bool hls = d->ClassId()->Value == 15 && d->MethodId()->Value == 1;
      if (!Has(cbAction) && !hls) return ExceptionApdu(1, 2);
      DataPtr returned;
      int result = Action(*d, normal->MethodInvocationParameters(), returned);
      Trace(Format("action %d/method %d: %s", d->ClassId()->Value, d->MethodId()->Value,
                   T_ActionResult::GetString(result).c_str()));
      auto response = T_ActionResponseNormal::Create(xmlActionResponseNormal);
      response->SetInvokeIdAndPriority(normal->InvokeIdAndPriority()->CloneAs());
      response->Result()->Value = result;
      if (returned) response->SetReturnParameters(DataResult(arSuccess, std::move(returned)));
      return CreateVariant<T_COSEMpdu>(
          xmlActionResponse, CreateVariant<T_ActionResponse>(xmlActionResponseNormal, std::move(response)));
    }
    if (auto* list = request.ValueAs<T_ActionRequestWithList>()) {
      if (!Has(cbAction) || !Has(cbMultipleReferences)) return ExceptionApdu(1, 2);
      auto response = T_ActionResponseWithList::Create(xmlActionResponseWithList);
      response->SetInvokeIdAndPriority(list->InvokeIdAndPriority()->CloneAs());
      auto* methods = list->MethodDescriptorList();
      auto* parameters = list->MethodInvocationParameters();
      for (int i = 0; i < methods->ElementCount(); ++i) {
        DataPtr returned;
        int result = Action(*methods->Item(i), i < parameters->ElementCount() ? parameters->Item(i) : nullptr,
                            returned);
        auto single = T_SingleActionResponse::Create(xml_SingleActionResponse);
        single->Result()->Value = result;
        if (returned) single->SetReturnParameters(DataResult(arSuccess, std::move(returned)));
        response->ListOfSingleActionResponse()->Add(std::move(single));
      }
      return CreateVariant<T_COSEMpdu>(
          xmlActionResponse, CreateVariant<T_ActionResponse>(xmlActionResponseWithList, std::move(response)));
    }
    return ExceptionApdu(1, 2);
  }

  std::unique_ptr<T_COSEMpdu> HandleAccess(const T_AccessRequest& request) {
    if (!Has(cbAccess)) return ExceptionApdu(1, 2);
    auto response = T_AccessResponse::Create(xmlAccessResponse);
    response->LongInvokeIdAndPriority()->Value = request.LongInvokeIdAndPriority()->Value;
    auto* body = request.AccessRequestBody();
    auto* specs = body->AccessRequestSpecification();
    auto* values = body->AccessRequestListOfData();
    auto* out = response->AccessResponseBody();
    for (int i = 0; i < specs->ElementCount(); ++i) {
      auto* spec = specs->Item(i);
      const T_Data* value = i < values->ElementCount() ? values->Item(i) : nullptr;
      DataPtr data;
      int result = arOtherReason;
      TXMLId kind = xmlAccessResponseGet;
      if (auto* get = spec->ValueAs<T_AccessRequestGet>()) {
        result = Get(*get->AttributeDescriptor(), nullptr, data);
      } else if (auto* getSel = spec->ValueAs<T_AccessRequestGetWithSelection>()) {
        result = Get(*getSel->AttributeDescriptor(), getSel->AccessSelection(), data);
      } else if (auto* set = spec->ValueAs<T_AccessRequestSet>()) {
        kind = xmlAccessResponseSet;
        result = value ? Set(*set->AttributeDescriptor(), *value) : arOtherReason;
      } else if (spec->ValueAs<T_AccessRequestSetWithSelection>()) {
        kind = xmlAccessResponseSet;
      } else if (auto* action = spec->ValueAs<T_AccessRequestAction>()) {
        kind = xmlAccessResponseAction;
        result = Action(*action->MethodDescriptor(), value, data);
      }
      if (result != arSuccess || !data) data = data::Null();
      out->AccessResponseListOfData()->Add(std::move(data));
      PduPtr item;
      if (kind == xmlAccessResponseGet) {
        auto r = T_AccessResponseGet::Create(xml_AccessResponseGet);
        r->Result()->Value = result;
        item = std::move(r);
      } else if (kind == xmlAccessResponseSet) {
        auto r = T_AccessResponseSet::Create(xml_AccessResponseSet);
        r->Result()->Value = result;
        item = std::move(r);
      } else {
        auto r = T_AccessResponseAction::Create(xml_AccessResponseAction);
        r->Result()->Value = result;
        item = std::move(r);
      }
      out->AccessResponseSpecification()->Add(
          CreateVariant<T_AccessResponseSpecification>(kind, std::move(item)));
    }
    Trace(Format("access with %d items", specs->ElementCount()));
    return CreateVariant<T_COSEMpdu>(xmlAccessResponse, std::move(response));
  }

  // ---- SN services

  std::unique_ptr<T_SingleReadResponse> ReadResult(int result, DataPtr value) {
    auto r = std::make_unique<T_SingleReadResponse>(xml_SingleReadResponse);
    if (result == arSuccess && value)
      r->SetVariant(xmlData, std::move(value));
    else
      r->SetVariant(xmlDataAccessError, AccessResult(xmlDataAccessError, result));
    return r;
  }

  std::unique_ptr<T_COSEMpdu> ReadBlock() {
    auto& p = *PendingGet;
    size_t n = std::min(BlockRoom(), p.Raw.size() - p.Pos);
    auto block = T_DataBlockResult::Create(xmlDataBlockResult);
    ++p.Block;
    block->BlockNumber()->Value = static_cast<uint16_t>(p.Block);
    bool last = p.Pos + n >= p.Raw.size();
    block->LastBlock()->Value = last ? 1 : 0;
    block->RawData()->Value = p.Raw.substr(p.Pos, n);
    p.Pos += n;
    if (last) PendingGet.reset();
    auto single = std::make_unique<T_SingleReadResponse>(xml_SingleReadResponse);
    single->SetVariant(xmlDataBlockResult, std::move(block));
    auto response = T_ReadResponse::Create(xmlReadResponse);
    response->Add(std::move(single));
    return CreateVariant<T_COSEMpdu>(xmlReadResponse, std::move(response));
  }

  std::unique_ptr<T_COSEMpdu> HandleRead(const T_ReadRequest& request) {
    if (!Has(cbRead)) return ServiceError(5);
    auto response = T_ReadResponse::Create(xmlReadResponse);
    for (int i = 0; i < request.ElementCount(); ++i) {
      auto* spec = request.Item(i);
      if (auto* blockAccess = spec->ValueAs<T_BlockNumberAccess>()) {
        uint16_t n = blockAccess->BlockNumber()->Value;
        Trace(Format("read next block %u", n));
        if (request.ElementCount() == 1 && PendingGet && PendingGet->Read && n == PendingGet->Block)
          return ReadBlock();
        PendingGet.reset();
        response->Add(ReadResult(n == 0 ? 16 : 19, nullptr));
        continue;
      }
      int shortName = 0;
      const T_ParametrisedAccess* parametrised = spec->ValueAs<T_ParametrisedAccess>();
      if (auto* name = spec->ValueAs<T_ObjectName>())
        shortName = static_cast<uint16_t>(name->Value);
      else if (parametrised)
        shortName = static_cast<uint16_t>(parametrised->VariableName()->Value);
      else {
        response->Add(ReadResult(arOtherReason, nullptr));
        continue;
      }
      int member = 0;
      TCosemObject* o = Model.FindShortName(shortName, member);
      DataPtr value;
      int result = arObjectUndefined;
      if (o && member > 0) {
        TSelection sel;
        if (parametrised) {
          sel.Selector = parametrised->Selector()->Value;
          sel.Parameters = parametrised->Parameter();
        }
        result = GetValue(o, member, parametrised ? &sel : nullptr, value);
      } else if (o && member < 0) {
        // A method read with parameters: the method's return value is the read result.
        if (!parametrised && !Has(cbParametrizedAccess))
          result = arReadWriteDenied;
        else
          result = Invoke(o, -member, parametrised ? parametrised->Parameter() : nullptr, value);
        if (result == arSuccess && !value) value = data::Null();
      }
      Trace(Format("read %04X: %s", shortName, T_DataAccessResult::GetString(result).c_str()));
      response->Add(ReadResult(result, std::move(value)));
    }
    PendingGet.reset();
    auto apdu = CreateVariant<T_COSEMpdu>(xmlReadResponse, response->CloneAs());
    size_t size = Encode(*apdu).size() + ProtectionOverhead(RequestStack);
    if (size <= MaxSend || (!Has(cbBlockTransferGet) && Has(cbGeneralBlockTransfer))) return apdu;
    if (!Has(cbBlockTransferGet)) return ServiceError(5);
    PendingGet = TPendingGet{Encode(*response), 0, 0, true};
    return ReadBlock();
  }

  std::unique_ptr<T_COSEMpdu> HandleWrite(const T_ListOfVariableAccessSpecifications& specs,
                                          const T_ListOfData& values, bool confirmed) {
    auto response = T_WriteResponse::Create(xmlWriteResponse);
    for (int i = 0; i < specs.ElementCount(); ++i) {
      auto* spec = specs.Item(i);
      int result = arOtherReason;
      if (auto* name = spec->ValueAs<T_ObjectName>(); name && i < values.ElementCount()) {
        int shortName = static_cast<uint16_t>(name->Value);
        int member = 0;
        TCosemObject* o = Model.FindShortName(shortName, member);
        DataPtr returned;
        if (!o)
          result = arObjectUndefined;
        else if (member > 0)
          result = SetValue(o, member, *values.Item(i));
        else
          result = Invoke(o, -member, values.Item(i), returned);
        Trace(Format("write %04X: %s", shortName, T_DataAccessResult::GetString(result).c_str()));
      }
      auto single = std::make_unique<T_SingleWriteResponse>(xml_SingleWriteResponse);
      if (result == arSuccess)
        single->SetVariant(xmlSuccess, nullptr);
      else
        single->SetVariant(xmlDataAccessError, AccessResult(xmlDataAccessError, result));
      response->Add(std::move(single));
    }
    if (!confirmed) return nullptr;
    return CreateVariant<T_COSEMpdu>(xmlWriteResponse, std::move(response));
  }

  static std::unique_ptr<T_COSEMpdu> ServiceError(int service) {
    auto cse = T_ConfirmedServiceError::Create(xmlConfirmedServiceError);
    cse->Service()->Value = static_cast<uint8_t>(service);
    auto s = T_Service::Create(xmlService);
    s->Value = 2;  // service unsupported
    cse->ServiceError()->SetVariant(xmlService, std::move(s));
    return CreateVariant<T_COSEMpdu>(xmlConfirmedServiceError, std::move(cse));
  }

  // ---- dispatch

  // Answers one whole (reassembled) APDU; empty when nothing is to be sent.
  std::string Process(const std::string& octets) {
    RequestStack.Clear();
    if (octets.empty()) return Encode(*ExceptionApdu(2, 3));
    const uint8_t tag = static_cast<uint8_t>(octets[0]);
    if (tag == 0x60) return HandleAarq(octets);
    if (tag == 0x62) return HandleRlrq(octets);
    if (State == TAssociationState::Idle || !Client) {
      Trace("request outside an association");
      return Encode(*ExceptionApdu(1, 1));
    }
    std::unique_ptr<T_COSEMpdu> apdu;
    try {
      apdu = Unprotect(octets, RequestStack);
    } catch (const Exception& e) {
      RequestStack.Clear();
      Trace(std::string("protected request refused: ") + e.what());
      return Encode(*ExceptionApdu(1, 3));
    }
    const bool wasProtected = apdu != nullptr;
    if (wasProtected && !Client->Ciphering) {
      RequestStack.Clear();
      Trace("protected request outside the ciphering context");
      return Encode(*ExceptionApdu(1, 1));
    }
    if (!apdu) apdu = TProtectionHelper::MakeCOSEMPduFromPdu(octets);
    // What the request carries must cover the policy of the association.
    uint8_t carried = 0;
    for (size_t i = 0; i < RequestStack.Count(); ++i)
      carried |= RequestStack[i].COSEMProtectionServices.Bits();
    if ((Client->Policy & ~carried & 0x07) != 0) {
      RequestStack.Clear();
      Trace("request without the protection the policy asks for");
      return Encode(*ExceptionApdu(1, 1));
    }
    std::unique_ptr<T_COSEMpdu> response;
    const bool sn = Client->ShortNames;
    if (!sn && apdu->ValueAs<T_GetRequest>())
      response = HandleGet(*apdu->ValueAs<T_GetRequest>());
    else if (!sn && apdu->ValueAs<T_SetRequest>())
      response = HandleSet(*apdu->ValueAs<T_SetRequest>());
    else if (!sn && apdu->ValueAs<T_ActionRequest>())
      response = HandleAction(*apdu->ValueAs<T_ActionRequest>());
    else if (!sn && apdu->ValueAs<T_AccessRequest>())
      response = HandleAccess(*apdu->ValueAs<T_AccessRequest>());
    else if (sn && apdu->ValueAs<T_ReadRequest>())
      response = HandleRead(*apdu->ValueAs<T_ReadRequest>());
    else if (sn && apdu->ValueAs<T_WriteRequest>()) {
      auto* w = apdu->ValueAs<T_WriteRequest>();
      response = Has(cbWrite) ? HandleWrite(*w->ListOfVariableAccessSpecification(), *w->ListOfData(), true)
                              : ServiceError(6);
    } else if (sn && apdu->ValueAs<T_UnconfirmedWriteRequest>()) {
      auto* w = apdu->ValueAs<T_UnconfirmedWriteRequest>();
      if (Has(cbUnconfirmedWrite))
        HandleWrite(*w->ListOfVariableAccessSpecification(), *w->ListOfData(), false);
      return std::string();
    } else {
      Trace("service not supported");
      response = sn ? ServiceError(5) : ExceptionApdu(2, 2);
    }
    // Exceptions and service errors go back plain: they may answer what could not be deciphered.
    if (response->ValueAs<T_ExceptionResponse>() || response->ValueAs<T_ConfirmedServiceError>())
      RequestStack.Clear();
    return Answer(*response);
  }

  // ---- general block transfer

  static std::string Gbt(uint8_t control, uint16_t number, uint16_t ack, const std::string& data) {
    auto g = T_GeneralBlockTransfer::Create(xmlGeneralBlockTransfer);
    g->BlockControl()->Value = control;
    g->BlockNumber()->Value = number;
    g->BlockNumberAck()->Value = ack;
    g->BlockData()->Value = data;
    return Encode(*CreateVariant<T_COSEMpdu>(xmlGeneralBlockTransfer, std::move(g)));
  }

  // Splits a response for the client when general block transfer is granted and it is too long.
  std::string Segment(std::string response, uint16_t ack) {
    if (response.size() <= MaxSend || !Has(cbGeneralBlockTransfer)) return response;
    const size_t room = MaxSend > 32 ? MaxSend - 13 : 19;
    GbtOut.clear();
    // Every transfer numbers its blocks from 1: a client checks the first block it receives
    // against 1, whatever transfers the association saw before.
    GbtOwn = 0;
    for (size_t pos = 0; pos < response.size(); pos += room)
      GbtOut.push_back(response.substr(pos, room));
    GbtOutPos = 0;
    return NextGbtOut(ack);
  }

  std::string NextGbtOut(uint16_t ack) {
    const bool last = GbtOutPos + 1 == GbtOut.size();
    std::string block = Gbt(static_cast<uint8_t>((last ? 0x80 : 0) | 1), ++GbtOwn, ack, GbtOut[GbtOutPos]);
    ++GbtOutPos;
    if (last) {
      GbtOut.clear();
      GbtOutPos = 0;
    }
    return block;
  }

  std::string HandleGbt(const std::string& octets) {
    auto apdu = TProtectionHelper::MakeCOSEMPduFromPdu(octets);
    auto* g = apdu->ValueAs<T_GeneralBlockTransfer>();
    const uint8_t control = g->BlockControl()->Value;
    const uint16_t number = g->BlockNumber()->Value;
    if (!Has(cbGeneralBlockTransfer)) return Encode(*ExceptionApdu(1, 2));
    // An acknowledgement of a block the meter sent: the next block follows.
    if (!GbtOut.empty() && g->BlockData()->Value.empty()) return NextGbtOut(number);
    GbtOut.clear();
    if (number == 1) {
      GbtIn.clear();
      GbtInNext = 1;
      GbtOwn = 0;
    }
    if (number != GbtInNext) {
      GbtIn.clear();
      GbtInNext = 1;
      Trace(Format("general block %u out of sequence", number));
      return Encode(*ExceptionApdu(1, 3));
    }
    ++GbtInNext;
    GbtIn += g->BlockData()->Value;
    if (!(control & 0x80)) return Gbt(1, ++GbtOwn, number, std::string());
    std::string whole = std::move(GbtIn);
    GbtIn.clear();
    GbtInNext = 1;
    Trace(Format("general block transfer of %d octets received", static_cast<int>(whole.size())));
    std::string response = Process(whole);
    if (response.empty()) return response;
    // The answer to a segmented request travels in one block.
    return Gbt(0x81, ++GbtOwn, number, response);
  }

  std::string Handle(const std::string& octets) {
    try {
      if (!octets.empty() && static_cast<uint8_t>(octets[0]) == 0xE0 && State != TAssociationState::Idle)
        return HandleGbt(octets);
      std::string response = Process(octets);
      if (response.empty()) return response;
      return Segment(std::move(response), 0);
    } catch (const Exception& e) {
      // Undecodable or inconsistent requests: the client learns that its request was not understood.
      RequestStack.Clear();
      Trace(std::string("request refused: ") + e.what());
      return Encode(*ExceptionApdu(2, 3));
    }
  }
};

TMeterSession::TMeterSession(TMeterModel& model, int clientAddress, TMeterLog log)
    : FImpl(std::make_unique<TImpl>(model, clientAddress, std::move(log))) {}

TMeterSession::~TMeterSession() = default;

std::string TMeterSession::Handle(const std::string& apdu) {
  return FImpl->Handle(apdu);
}

TAssociationState TMeterSession::State() const {
  return FImpl->State;
}

// ---------------------------------------------------------------------------------------------

TMeterConnection::TMeterConnection(TMeterModel& model, TMeterLog log, TFaultSwitches faults)
    : FModel(model), FLog(std::move(log)), FFaults(faults) {}

TMeterReply TMeterConnection::Handle(int clientAddress, const std::string& apdu) {
  TMeterReply reply;
  ++FRequests;
  if (FFaults.CloseAfter > 0 && FRequests >= FFaults.CloseAfter) {
    if (FLog) FLog(Format("fault: closing the connection at request %d", FRequests));
    reply.Close = true;
    return reply;
  }
  if (FFaults.SilentAfter > 0 && FRequests > FFaults.SilentAfter) {
    if (FLog) FLog(Format("fault: silent at request %d", FRequests));
    return reply;
  }
  auto& session = FSessions[clientAddress];
  if (!session) session = std::make_unique<TMeterSession>(FModel, clientAddress, FLog);
  std::string answer;
  {
    std::lock_guard<std::mutex> lock(FModel.Lock);
    answer = session->Handle(apdu);
  }
  if (FFaults.MalformedAfter > 0 && FRequests >= FFaults.MalformedAfter && !answer.empty()) {
    if (FLog) FLog(Format("fault: malformed answer at request %d", FRequests));
    // The answer cut short in the middle of its encoding.
    answer = answer.substr(0, std::max<size_t>(1, answer.size() / 2));
  }
  if (!answer.empty()) reply.Apdus.push_back(std::move(answer));
  reply.DelayMs = FFaults.DelayMs;
  return reply;
}

}  // namespace brannick::meter

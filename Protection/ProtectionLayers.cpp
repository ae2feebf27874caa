#include "Protection/ProtectionLayers.h"

#include "Protection/CryptoComponents.h"
#include "xmlpdu/Acse.h"
#include "xmlpdu/Initiate.h"

namespace brannick::protection {

using namespace xmlpdu;

namespace {

std::string Hex(std::string_view s) {
  return TProtectionHelper::ByteStrToHexStr(s);
}
std::string Formatted(std::string_view s) {
  return TProtectionHelper::ByteStrToFormatedString(s);
}

const std::string& OctetsOf(const TCOSEMPduBase* p) {
  static const std::string empty;
  auto* s = dynamic_cast<const TOctetString*>(p);
  return s != nullptr ? s->Value : empty;
}

std::string CounterLine(uint32_t FrameCounter) {
  return Format("Invocation counter: %08X", FrameCounter);
}

// Octets that a general glo/ded or general ciphering deciphered must be an APDU; whatever the
// decoder says about them, the peer sees one message.
std::unique_ptr<T_COSEMpdu> DecipheredApdu(const std::string& Plain) {
  try {
    return TProtectionHelper::MakeCOSEMPduFromPdu(Plain);
  } catch (const Exception&) {
    throw EProtection("GCMDecrypted data is not a valid APDU");
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The layer base

std::string TProtectionLayer::EncodeToPdu(const TChoice& COSEMPdu) {
  std::string out;
  COSEMPdu.EncodeToPduStrNoLen(out);
  return out;
}

const std::string& TProtectionLayer::CheckSystemTitleLength(const std::string& SystemTitle) {
  if (SystemTitle.size() != 8) throw EProtection("System-title of illegal length");
  return SystemTitle;
}

bool TProtectionLayer::GetCipheredPduInfo(std::string_view FromPDU, TProtectionLayerClass& LayerClass,
                                          bool& Dedicated) {
  LayerClass = nullptr;
  Dedicated = false;
  if (FromPDU.empty()) return false;
  switch (static_cast<uint8_t>(FromPDU[0])) {
    case 33:
    case 37:
    case 38:
    case 40:
    case 44:
    case 45:
    case 46:
    case 54:
    case 56:
    case 200:
    case 201:
    case 203:
    case 204:
    case 205:
    case 207:
      LayerClass = &TProtectionLayerGloDedService::Create;
      return true;
    case 65:
    case 69:
    case 70:
    case 72:
    case 76:
    case 77:
    case 78:
    case 86:
    case 88:
    case 208:
    case 209:
    case 210:
    case 211:
    case 212:
    case 213:
    case 215:
      LayerClass = &TProtectionLayerGloDedService::Create;
      Dedicated = true;
      return true;
    case 219:
    case 220:
      LayerClass = &TProtectionLayerGloDedGeneral::Create;
      return true;
    case 221:
      LayerClass = &TProtectionLayerGeneralCiphering::Create;
      return true;
    case 223:
      LayerClass = &TProtectionLayerGeneralSigning::Create;
      return true;
    default:
      return false;
  }
}

bool TProtectionLayer::PDURemove(std::string_view FromPDU, TSecurityMaterial& SecurityMaterial,
                                 const TLoggingContext& LoggingContext, const std::string& SystemTitle,
                                 std::unique_ptr<TProtectionLayer>& Protection,
                                 std::unique_ptr<T_COSEMpdu>& COSEMPdu) {
  Protection.reset();
  COSEMPdu.reset();
  TProtectionLayerClass layerClass = nullptr;
  bool dedicated = false;
  if (!GetCipheredPduInfo(FromPDU, layerClass, dedicated)) return false;
  auto received = TProtectionHelper::MakeCOSEMPduFromPdu(FromPDU);
  auto layer = layerClass();
  layer->SecurityMaterial = &SecurityMaterial;
  layer->LoggingContext = &LoggingContext;
  if (auto* service = dynamic_cast<TProtectionLayerGloDedService*>(layer.get())) {
    service->Dedicated = dedicated;
    service->SystemTitle = SystemTitle;
  }
  COSEMPdu = layer->RemoveFromCOSEMPdu(*received);
  Protection = std::move(layer);
  return true;
}

void TProtectionLayer::CheckReceivedSecuritySuite(int ReceivedSecuritySuite) {
  if (ReceivedSecuritySuite != Material().GetSecuritySuite())
    throw EProtection("Unexpected SecuritySuite in received ciphered PDU");
}

void TProtectionLayer::LogCOSEMService(const std::string& Title, const TCOSEMPduBase& COSEMPdu) const {
  if (LoggingContext != nullptr) LoggingContext->LogProtocolItem(COSEMPdu, ">>>" + Title, 20);
}

TSecurityMaterial& TProtectionLayer::Material() const {
  if (SecurityMaterial == nullptr) throw EAssertionFailed("Protection layer without security material");
  return *SecurityMaterial;
}

void TProtectionLayer::LogString(const std::string& s) const {
  if (LoggingContext != nullptr) LoggingContext->LogString(s);
}

std::unique_ptr<T_COSEMpdu> TProtectionLayer::CopyOf(const TChoice& COSEMPdu) {
  auto copy = std::make_unique<T_COSEMpdu>(xmlIgnore);
  copy->Tag = COSEMPdu.Tag;
  if (COSEMPdu.Value) copy->Value = COSEMPdu.Value->Clone();
  return copy;
}

// ---------------------------------------------------------------------------------------------
// Glo and ded ciphering

std::string TProtectionLayerGloDed::Cipher(const TChoice& COSEMPdu, const std::string& EK) {
  const std::string plain = EncodeToPdu(COSEMPdu);
  if (!FrameCounterFunc) throw EAssertionFailed("Ciphering layer without an invocation counter source");
  FrameCounter = FrameCounterFunc();
  LogString(CounterLine(FrameCounter));
  const std::string ak = AuthenticationKey();
  const auto sc = TSecurityControl::Construct(COSEMProtectionServices, false, Material().GetSecuritySuite());
  return TGCMCipher::GCMEncrypt(SystemTitle, plain, EK, ak, sc, FrameCounter, std::string());
}

std::string TProtectionLayerGloDed::Decipher(const std::string& CipheredInformation, const std::string& EK,
                                             const std::string& AK) {
  auto r = TGCMCipher::GCMDecrypt(SystemTitle, CipheredInformation, std::string(), EK, AK);
  FrameCounter = r.FrameCounter;
  COSEMProtectionServices = r.SecurityControl.COSEMProtectionServices;
  CheckReceivedSecuritySuite(r.SecurityControl.SecuritySuite);
  return std::move(r.Information);
}

namespace {

struct TCipheredServiceRow {
  int PlainTag;
  TXMLId Glo;
  TXMLId Ded;
};

constexpr TCipheredServiceRow kCipheredServices[] = {
    {1, xmlglo_InitiateRequest, xmlded_InitiateRequest},
    {5, xmlglo_ReadRequest, xmlded_ReadRequest},
    {6, xmlglo_WriteRequest, xmlded_WriteRequest},
    {8, xmlglo_InitiateResponse, xmlded_InitiateResponse},
    {12, xmlglo_ReadResponse, xmlded_ReadResponse},
    {13, xmlglo_WriteResponse, xmlded_WriteResponse},
    {14, xmlglo_ConfirmedServiceError, xmlded_ConfirmedServiceError},
    {192, xmlglo_GetRequest, xmlded_GetRequest},
    {193, xmlglo_SetRequest, xmlded_SetRequest},
    {195, xmlglo_ActionRequest, xmlded_ActionRequest},
    {196, xmlglo_GetResponse, xmlded_GetResponse},
    {197, xmlglo_SetResponse, xmlded_SetResponse},
    {199, xmlglo_ActionResponse, xmlded_ActionResponse},
};

}  // namespace

TXMLId TProtectionLayerGloDedService::CipheredServiceOf(int PlainTag, bool Dedicated) {
  for (const auto& row : kCipheredServices)
    if (row.PlainTag == PlainTag) return Dedicated ? row.Ded : row.Glo;
  return xmlDummy;
}

std::unique_ptr<T_COSEMpdu> TProtectionLayerGloDedService::ApplyToCOSEMPdu(const TChoice& COSEMPdu) {
  if (COSEMProtectionServices.Empty()) return CopyOf(COSEMPdu);
  LogCOSEMService(Format("Applying service glo/ded %s to:", COSEMProtectionServices.ToString().c_str()),
                  COSEMPdu);
  const std::string ek = EncryptionKey();
  const TXMLId element = CipheredServiceOf(COSEMPdu.Tag, Dedicated);
  if (element == xmlDummy) {
    throw Exception(Format(
        Dedicated ? "No ded_xxx service for service of tag %d" : "No glo_xxx service for service of tag %d",
        COSEMPdu.Tag));
  }
  const std::string ciphered = Cipher(COSEMPdu, ek);
  const std::string name(XMLName(element));
  return TProtectionHelper::MakeCOSEMPduFromXml(
      Format("<%s Value = \"%s\" />", name.c_str(), Hex(ciphered).c_str()));
}

std::unique_ptr<T_COSEMpdu> TProtectionLayerGloDedService::RemoveFromCOSEMPdu(const TChoice& COSEMPdu) {
  LogCOSEMService("Remove service glo/ded from:", COSEMPdu);
  const std::string& ciphered = OctetsOf(COSEMPdu.Value.get());
  const std::string ek = EncryptionKey();
  LogString("System title: " + Hex(SystemTitle));
  const std::string ak = AuthenticationKey();
  CheckSystemTitleLength(SystemTitle);
  return TProtectionHelper::MakeCOSEMPduFromPdu(Decipher(ciphered, ek, ak));
}

std::unique_ptr<T_COSEMpdu> TProtectionLayerGloDedGeneral::ApplyToCOSEMPdu(const TChoice& COSEMPdu) {
  if (COSEMProtectionServices.Empty()) return CopyOf(COSEMPdu);
  LogCOSEMService(Format("Applying general glo/ded %s to:", COSEMProtectionServices.ToString().c_str()),
                  COSEMPdu);
  const std::string ek = EncryptionKey();
  const std::string ciphered = Cipher(COSEMPdu, ek);
  const char* element = Dedicated ? "GeneralDedCiphering" : "GeneralGloCiphering";
  return TProtectionHelper::MakeCOSEMPduFromXml(
      Format("<%s>  <SystemTitle Value = \"%s\" />  <CipheredService Value = \"%s\" /></%s>", element,
             Formatted(SystemTitle).c_str(), Hex(ciphered).c_str(), element));
}

std::unique_ptr<T_COSEMpdu> TProtectionLayerGloDedGeneral::RemoveFromCOSEMPdu(const TChoice& COSEMPdu) {
  LogCOSEMService("Remove general glo/ded from:", COSEMPdu);
  const T_OctetString* title = nullptr;
  const T_OctetString* service = nullptr;
  if (auto* ded = COSEMPdu.ValueAs<T_GeneralDedCiphering>()) {
    Dedicated = true;
    title = ded->SystemTitle();
    service = ded->CipheredService();
  } else if (auto* glo = COSEMPdu.ValueAs<T_GeneralGloCiphering>()) {
    Dedicated = false;
    title = glo->SystemTitle();
    service = glo->CipheredService();
  } else {
    throw EAssertionFailed("General glo/ded layer given another APDU");
  }
  SystemTitle = CheckSystemTitleLength(OctetsOf(title));
  const std::string& ciphered = OctetsOf(service);
  const std::string ek = EncryptionKey();
  const std::string ak = AuthenticationKey();
  return DecipheredApdu(Decipher(ciphered, ek, ak));
}

// ---------------------------------------------------------------------------------------------
// General ciphering and general signing

std::string TProtectionLayerGeneral::GetAdditionalFieldsForSignatureOrAuthentication() const {
  std::string out;
  for (const std::string* field :
       {&TransactionId, &OriginatorSystemTitle, &RecipientSystemTitle, &DateTime, &OtherInformation}) {
    TCOSEMPduBase::EncodeVarLengthUnsignedInteger(out, static_cast<int64_t>(field->size()));
    out += *field;
  }
  return out;
}

void TProtectionLayerGeneral::TakeFields(const T_OctetString* TransactionId_, const T_OctetString* Originator,
                                         const T_OctetString* Recipient, const T_OctetString* DateTime_,
                                         const T_OctetString* OtherInformation_) {
  TransactionId = OctetsOf(TransactionId_);
  OriginatorSystemTitle = CheckSystemTitleLength(OctetsOf(Originator));
  RecipientSystemTitle = CheckSystemTitleLength(OctetsOf(Recipient));
  DateTime = OctetsOf(DateTime_);
  OtherInformation = OctetsOf(OtherInformation_);
}

std::string TProtectionLayerGeneral::FieldsXml() const {
  return Format(
      "  <TransactionId Value = \"%s\" />  <OriginatorSystemTitle Value = \"%s\" />  <RecipientSystemTitle "
      "Value = \"%s\" />  <DateTime Value = \"%s\" />  <OtherInformation Value = \"%s\" />",
      Hex(TransactionId).c_str(), Formatted(OriginatorSystemTitle).c_str(),
      Formatted(RecipientSystemTitle).c_str(), Hex(DateTime).c_str(), Hex(OtherInformation).c_str());
}

std::string TProtectionLayerGeneralCiphering::GetSharedSecret(const std::string& PublicKey,
                                                              const std::string& PrivateKey) const {
  LogString("Key agreement with public key " + Hex(PublicKey));
  return TEllipticCurve::GetSharedSecret(Material().GetSecuritySuite(), PrivateKey, PublicKey);
}

std::string TProtectionLayerGeneralCiphering::GetDerivedKey(const std::string& SharedSecret,
                                                            const std::string& PartUInfo,
                                                            const std::string& PartVInfo) const {
  const int suite = Material().GetSecuritySuite();
  TAlgorithmId algorithm;
  switch (suite) {
    case 1:
      algorithm = aiAES_GCM_128;
      break;
    case 2:
      algorithm = aiAES_GCM_256;
      break;
    default:
      throw EAssertionFailed(Format("GetDerivedKey: security suite %d", suite));
  }
  const std::string otherInfo = TProtectionHelper::GetAlgorithmOID(algorithm) + PartUInfo + PartVInfo;
  LogString("Key derivation with other information " + Hex(otherInfo));
  return TEllipticCurve::GetDerivedKey(suite, SharedSecret, otherInfo);
}

std::string TProtectionLayerGeneralCiphering::SumPartUInfo() const {
  return OriginatorSystemTitle + static_cast<char>(TransactionId.size()) + TransactionId;
}

std::unique_ptr<T_COSEMpdu> TProtectionLayerGeneralCiphering::ApplyToCOSEMPdu(const TChoice& COSEMPdu) {
  LogCOSEMService(Format("Applying general ciphering %s to:", COSEMProtectionServices.ToString().c_str()),
                  COSEMPdu);
  TSecurityMaterial& material = Material();
  std::string key, keyInfoXml;
  switch (KeyInfo.KeyInfoKind) {
    case kiIdentified: {
      if (KeyInfo.KeyId != kiGUEK)
        throw EAssertionFailed("General ciphering: identified key other than GUEK");
      key = material.GetSymmetricKey(kiGUEK);
      keyInfoXml = Format(
          "  <KeyInfo>    <IdentifiedKey>      <KeyId Value = \"%s\" />    </IdentifiedKey>  </KeyInfo>",
          T_KeyId::GetString(0).c_str());
      break;
    }
    case kiWrapped: {
      if (KeyInfo.KekId != kiKEK)
        throw EAssertionFailed("General ciphering: key wrapped with other than KEK");
      key = material.GetRandomSymetricKey();
      const std::string wrapped =
          TKeyWrap::Wrap(material.GetSecuritySuite(), key, material.GetSymmetricKey(kiKEK));
      keyInfoXml = Format(
          "  <KeyInfo>    <WrappedKey>      <KekId Value = \"%s\" />      <KeyCipheredData Value = \"%s\" /> "
          "   "
          "</WrappedKey>  </KeyInfo>",
          T_KekId::GetString(0).c_str(), Hex(wrapped).c_str());
      break;
    }
    case kiAgreed: {
      if (material.GetSecuritySuite() < 1) throw Exception("Key agreement requires security suite 1 or 2");
      std::string parameters, cipheredData;
      switch (KeyInfo.KeyAgreementKind) {
        case kaOPDH: {
          const std::string ephemeralPublic = material.GetPublicKey(OriginatorSystemTitle, kpEphemeral);
          const std::string ephemeralPrivate = material.GetPrivateKey(OriginatorSystemTitle, kpEphemeral);
          const std::string recipientPublic = material.GetPublicKey(RecipientSystemTitle, kpAgreement);
          const std::string z = GetSharedSecret(recipientPublic, ephemeralPrivate);
          key = GetDerivedKey(z, OriginatorSystemTitle, RecipientSystemTitle);
          parameters = "\x01";
          LogString(Format("EPHEMERAL PUBLIC KEY: %s", Hex(ephemeralPublic).c_str()));
          const std::string signature = TEllipticCurve::ECDSASign(
              material.GetSecuritySuite(), ephemeralPublic,
              material.GetPrivateKey(OriginatorSystemTitle, kpSigning), LoggingContext);
          cipheredData = ephemeralPublic + signature;
          break;
        }
        case kaSUM: {
          const std::string ownPrivate = material.GetPrivateKey(OriginatorSystemTitle, kpAgreement);
          const std::string recipientPublic = material.GetPublicKey(RecipientSystemTitle, kpAgreement);
          const std::string z = GetSharedSecret(recipientPublic, ownPrivate);
          key = GetDerivedKey(z, SumPartUInfo(), RecipientSystemTitle);
          parameters = "\x02";
          break;
        }
        default:
          throw EAssertionFailed("General ciphering: key agreement scheme not supported");
      }
      keyInfoXml = Format(
          "  <KeyInfo>    <AgreedKey>      <KeyParameters Value = \"%s\" />      <KeyCipheredData Value = "
          "\"%s\" "
          "/>    </AgreedKey>  </KeyInfo>",
          Hex(parameters).c_str(), Hex(cipheredData).c_str());
      break;
    }
  }
  const std::string plain = EncodeToPdu(COSEMPdu);
  if (!FrameCounterFunc) throw EAssertionFailed("Ciphering layer without an invocation counter source");
  FrameCounter = FrameCounterFunc();
  LogString(CounterLine(FrameCounter));
  const std::string ak = material.GetSymmetricKey(kiGAK);
  const auto sc = TSecurityControl::Construct(COSEMProtectionServices, false, material.GetSecuritySuite());
  const std::string ciphered = TGCMCipher::GCMEncrypt(OriginatorSystemTitle, plain, key, ak, sc, FrameCounter,
                                                      GetAdditionalFieldsForSignatureOrAuthentication());
  return TProtectionHelper::MakeCOSEMPduFromXml(
      "<GeneralCiphering>" + FieldsXml() + keyInfoXml +
      Format("  <CipheredContent Value = \"%s\" /></GeneralCiphering>", Hex(ciphered).c_str()));
}

std::unique_ptr<T_COSEMpdu> TProtectionLayerGeneralCiphering::RemoveFromCOSEMPdu(const TChoice& COSEMPdu) {
  LogCOSEMService("Remove general ciphering from:", COSEMPdu);
  auto* pdu = COSEMPdu.ValueAs<T_GeneralCiphering>();
  if (pdu == nullptr) throw EAssertionFailed("General ciphering layer given another APDU");
  TakeFields(pdu->TransactionId(), pdu->OriginatorSystemTitle(), pdu->RecipientSystemTitle(), pdu->DateTime(),
             pdu->OtherInformation());
  TSecurityMaterial& material = Material();
  const T_KeyInfo* keyInfo = pdu->KeyInfo();
  if (keyInfo == nullptr || !keyInfo->Value) throw EProtection("No key information in GeneralCiphering");
  std::string key;
  if (auto* identified = keyInfo->ValueAs<T_IdentifiedKey>()) {
    KeyInfo = KeyInfoIdentified(kiGUEK);
    if (identified->KeyId()->Value != 0) throw EProtection("Identified key id not supported");
    key = material.GetSymmetricKey(kiGUEK);
  } else if (auto* wrapped = keyInfo->ValueAs<T_WrappedKey>()) {
    KeyInfo = KeyInfoWrapped(kiKEK);
    if (wrapped->KekId()->Value != 0)
      throw EAssertionFailed("General ciphering: key-encryption key id not 0");
    try {
      key = TKeyWrap::UnWrap(material.GetSecuritySuite(), OctetsOf(wrapped->KeyCipheredData()),
                             material.GetSymmetricKey(kiKEK));
    } catch (const EProtection&) {
      throw;
    } catch (const ELoadLibrary&) {
      throw;
    } catch (const EGetProcAddress&) {
      throw;
    } catch (const EAssertionFailed&) {
      throw;
    } catch (const Exception& e) {
      throw EProtection(e.what());
    }
  } else if (auto* agreed = keyInfo->ValueAs<T_AgreedKey>()) {
    const int suite = material.GetSecuritySuite();
    if (suite < 1) throw Exception("Key agreement requires security suite 1 or 2");
    const std::string& parameters = OctetsOf(agreed->KeyParameters());
    const std::string& cipheredData = OctetsOf(agreed->KeyCipheredData());
    if (parameters == "\x01") {
      KeyInfo = KeyInfoAgreed(kaOPDH);
      const auto size = static_cast<size_t>(material.PublicKeySize());
      const std::string ephemeralPublic = cipheredData.substr(0, size);
      const std::string signature = cipheredData.size() > size ? cipheredData.substr(size) : std::string();
      const std::string signingPublic = material.GetPublicKey(OriginatorSystemTitle, kpSigning);
      LogString(Format("VERIFY: %s", Hex(ephemeralPublic).c_str()));
      LogString(Format("PUB.KEY: %s", Hex(signingPublic).c_str()));
      if (!TEllipticCurve::ECDSAVerify(suite, ephemeralPublic, signature, signingPublic))
        throw ESignatureCheck("Signature check failed in GeneralCiphering");
      const std::string z =
          GetSharedSecret(ephemeralPublic, material.GetPrivateKey(RecipientSystemTitle, kpAgreement));
      key = GetDerivedKey(z, OriginatorSystemTitle, RecipientSystemTitle);
    } else if (parameters == std::string("\x02", 1)) {
      KeyInfo = KeyInfoAgreed(kaSUM);
      if (!cipheredData.empty()) throw EProtection("Unexpected Key-ciphered-data");
      const std::string z = GetSharedSecret(material.GetPublicKey(OriginatorSystemTitle, kpAgreement),
                                            material.GetPrivateKey(RecipientSystemTitle, kpAgreement));
      key = GetDerivedKey(z, SumPartUInfo(), RecipientSystemTitle);
    } else {
      throw EAssertionFailed("General ciphering: key parameters not supported");
    }
  } else {
    throw EAssertionFailed("General ciphering: unknown key information");
  }
  auto r = TGCMCipher::GCMDecrypt(OriginatorSystemTitle, OctetsOf(pdu->CipheredContent()),
                                  GetAdditionalFieldsForSignatureOrAuthentication(), key,
                                  material.GetSymmetricKey(kiGAK));
  FrameCounter = r.FrameCounter;
  COSEMProtectionServices = r.SecurityControl.COSEMProtectionServices;
  CheckReceivedSecuritySuite(r.SecurityControl.SecuritySuite);
  return DecipheredApdu(r.Information);
}

std::unique_ptr<T_COSEMpdu> TProtectionLayerGeneralSigning::ApplyToCOSEMPdu(const TChoice& COSEMPdu) {
  TSecurityMaterial& material = Material();
  const int suite = material.GetSecuritySuite();
  if (suite < 1) throw Exception("Digital signature requires security suite 1 or 2");
  if (COSEMProtectionServices.Empty()) return CopyOf(COSEMPdu);
  LogCOSEMService("Applying SIGNATURE on:", COSEMPdu);
  const std::string content = EncodeToPdu(COSEMPdu);
  const std::string signedData = GetAdditionalFieldsForSignatureOrAuthentication() + content;
  LogString(Format("SIGN: %s", Hex(signedData).c_str()));
  const std::string signature = TEllipticCurve::ECDSASign(
      suite, signedData, material.GetPrivateKey(OriginatorSystemTitle, kpSigning), LoggingContext);
  return TProtectionHelper::MakeCOSEMPduFromXml(
      "<GeneralSigning>" + FieldsXml() +
      Format("  <Content Value = \"%s\" />  <Signature Value = \"%s\" /></GeneralSigning>",
             Hex(content).c_str(), Hex(signature).c_str()));
}

std::unique_ptr<T_COSEMpdu> TProtectionLayerGeneralSigning::RemoveFromCOSEMPdu(const TChoice& COSEMPdu) {
  TSecurityMaterial& material = Material();
  const int suite = material.GetSecuritySuite();
  if (suite < 1) throw Exception("Digital signature requires security suite 1 or 2");
  LogCOSEMService("Remove general signing from:", COSEMPdu);
  auto* pdu = COSEMPdu.ValueAs<T_GeneralSigning>();
  if (pdu == nullptr) throw EAssertionFailed("General signing layer given another APDU");
  TakeFields(pdu->TransactionId(), pdu->OriginatorSystemTitle(), pdu->RecipientSystemTitle(), pdu->DateTime(),
             pdu->OtherInformation());
  const std::string& content = OctetsOf(pdu->Content());
  const std::string& signature = OctetsOf(pdu->Signature());
  const std::string signedData = GetAdditionalFieldsForSignatureOrAuthentication() + content;
  const std::string publicKey = material.GetPublicKey(OriginatorSystemTitle, kpSigning);
  LogString(Format("VERIFY: %s", Hex(signedData).c_str()));
  LogString(Format("PUB.KEY: %s", Hex(publicKey).c_str()));
  if (!TEllipticCurve::ECDSAVerify(suite, signedData, signature, publicKey))
    throw ESignatureCheck("Signature check failed in GeneralSigning");
  COSEMProtectionServices = {psSignature};
  return TProtectionHelper::MakeCOSEMPduFromPdu(content);
}

// ---------------------------------------------------------------------------------------------
// The stack

void TProtectionLayers::Insert(size_t Index, std::unique_ptr<TProtectionLayer> Layer) {
  FLayers.insert(FLayers.begin() + static_cast<std::ptrdiff_t>(std::min(Index, FLayers.size())),
                 std::move(Layer));
}

std::unique_ptr<T_COSEMpdu> TProtectionLayers::Apply(const TChoice& COSEMPdu,
                                                     TSecurityMaterial& SecurityMaterial,
                                                     const TLoggingContext& LoggingContext) {
  std::unique_ptr<T_COSEMpdu> current;
  for (auto& layer : FLayers) {
    layer->SecurityMaterial = &SecurityMaterial;
    layer->LoggingContext = &LoggingContext;
    const TChoice& input = current ? static_cast<const TChoice&>(*current) : COSEMPdu;
    current = layer->ApplyToCOSEMPdu(input);
  }
  return current;
}

std::unique_ptr<T_COSEMpdu> TProtectionLayers::Remove(std::string_view FromPdu,
                                                      TSecurityMaterial& SecurityMaterial,
                                                      const TLoggingContext& LoggingContext,
                                                      const std::string& SystemTitle) {
  std::unique_ptr<T_COSEMpdu> pdu;
  std::string octets(FromPdu);
  for (;;) {
    std::unique_ptr<TProtectionLayer> layer;
    if (!TProtectionLayer::PDURemove(octets, SecurityMaterial, LoggingContext, SystemTitle, layer, pdu))
      break;
    Insert(0, std::move(layer));
    octets = TProtectionLayer::EncodeToPdu(*pdu);
    TProtectionLayerClass layerClass;
    bool dedicated;
    if (!TProtectionLayer::GetCipheredPduInfo(octets, layerClass, dedicated)) break;
    pdu.reset();
  }
  return pdu;
}

void TProtectionLayers::SetMinimumProtection() {
  for (auto& layer : FLayers)
    layer->COSEMProtectionServices = layer->MinCOSEMProtectionServices;
}

void TProtectionLayers::CheckFrameCounter(std::optional<uint32_t>& LastFC) const {
  std::optional<uint32_t> last = LastFC;
  for (const auto& layer : FLayers) {
    std::optional<uint32_t> received;
    if (auto* gloDed = dynamic_cast<const TProtectionLayerGloDed*>(layer.get())) {
      received = gloDed->FrameCounter;
    } else if (auto* general = dynamic_cast<const TProtectionLayerGeneralCiphering*>(layer.get())) {
      received = general->FrameCounter;
    }
    if (!received) continue;
    if (last && *last >= *received) throw EProtection("IC reused");
    last = received;
  }
  LastFC = last;
}

bool TProtectionLayers::CheckRecipientSystemTitle(const std::string& SystemTitle) const {
  for (const auto& layer : FLayers) {
    auto* general = dynamic_cast<const TProtectionLayerGeneral*>(layer.get());
    if (general != nullptr && general->RecipientSystemTitle != SystemTitle) return false;
  }
  return true;
}

TProtectionServices TProtectionLayers::GetProtectionServices(TProtectionServicesSelector Selector) const {
  TCOSEMProtectionServices all;
  for (const auto& layer : FLayers) {
    switch (Selector) {
      case psCurrent:
        all = all | layer->COSEMProtectionServices;
        break;
      case psPMax:
        all = all | layer->MaxCOSEMProtectionServices;
        break;
      case psPMin:
        all = all | layer->MinCOSEMProtectionServices;
        break;
    }
  }
  return COSEMProtectionServicesToCTI(all);
}

TProtectionServices TProtectionLayers::COSEMProtectionServicesToCTI(TCOSEMProtectionServices s) {
  return static_cast<TProtectionServices>(s.Bits()) << 1;
}

TCOSEMProtectionServices TProtectionLayers::CTIToCOSEMProtectionServices(TProtectionServices s) {
  return TCOSEMProtectionServices::FromBits(static_cast<uint8_t>((s >> 1) & 0x0F));
}

}  // namespace brannick::protection

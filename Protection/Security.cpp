#include "Protection/Security.h"

#include <openssl/rand.h>

#include <cctype>

#include "xmlpdu/Acse.h"
#include "xmlpdu/Initiate.h"

namespace brannick::protection {

using namespace xmlpdu;

namespace {

constexpr const char* kKeyIdNames[] = {"GUEK", "GBEK", "KEK", "GAK", "DEK"};
constexpr const char* kKeyPairTypeNames[] = {"Signing", "Agreement", "Ephemeral"};
constexpr const char* kKeyInfoKindNames[] = {"Identified", "Wrapped", "Agreed"};
constexpr const char* kKeyAgreementKindNames[] = {"OPDH", "SUM", "EUM"};
constexpr const char* kServiceNames[] = {"Authentication", "Encryption", "Signature", "Compression"};

template <size_t N>
const char* NameOf(const char* const (&names)[N], unsigned v) {
  return v < N ? names[v] : "?";
}

}  // namespace

const char* DisplayName(TKeyId v) {
  return NameOf(kKeyIdNames, v);
}
const char* DisplayName(TKeyPairType v) {
  return NameOf(kKeyPairTypeNames, v);
}
const char* DisplayName(TKeyInfoKind v) {
  return NameOf(kKeyInfoKindNames, v);
}
const char* DisplayName(TKeyAgreementKind v) {
  return NameOf(kKeyAgreementKindNames, v);
}
const char* DisplayName(TCOSEMProtectionService v) {
  return NameOf(kServiceNames, v);
}

TKeyPair MakeKeyPair(std::string Priv, std::string Pub) {
  return TKeyPair{std::move(Priv), std::move(Pub)};
}

TKeyInfo KeyInfoIdentified(TKeyId KeyId) {
  TKeyInfo k;
  k.KeyInfoKind = kiIdentified;
  k.KeyId = KeyId;
  return k;
}

TKeyInfo KeyInfoWrapped(TKeyId KekId) {
  TKeyInfo k;
  k.KeyInfoKind = kiWrapped;
  k.KekId = KekId;
  return k;
}

TKeyInfo KeyInfoAgreed(TKeyAgreementKind KeyAgreementKind) {
  TKeyInfo k;
  k.KeyInfoKind = kiAgreed;
  k.KeyAgreementKind = KeyAgreementKind;
  return k;
}

std::string TCOSEMProtectionServices::ToString() const {
  std::string out = "[";
  for (auto s : {psAuthentication, psEncryption, psSignature, psCompression}) {
    if (!Contains(s)) continue;
    if (out.size() > 1) out += ',';
    for (const char* p = DisplayName(s); *p != '\0'; ++p)
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  }
  return out + "]";
}

// ---- key store

int TSecurityMaterial::SymetricKeySize() {
  switch (GetSecuritySuite()) {
    case 0:
    case 1:
      return 16;
    case 2:
      return 32;
    default:
      throw EAssertionFailed(Format("SymetricKeySize: security suite %d", GetSecuritySuite()));
  }
}

int TSecurityMaterial::PublicKeySize() {
  switch (GetSecuritySuite()) {
    case 1:
      return 64;
    case 2:
      return 96;
    default:
      throw EAssertionFailed(Format("PublicKeySize: security suite %d", GetSecuritySuite()));
  }
}

std::string TSecurityMaterial::GetRandomSymetricKey() {
  const auto size = static_cast<size_t>(SymetricKeySize());
  std::string key;
  key.reserve(size);
  unsigned char pool[64];
  while (key.size() < size) {
    if (RAND_bytes(pool, sizeof pool) != 1) throw EProtection("No random octets available");
    // Dropping the zeros keeps the others uniform over 1 to 255.
    for (unsigned char b : pool)
      if (b != 0 && key.size() < size) key += static_cast<char>(b);
  }
  return key;
}

void TSecurityMaterialClient::AddSymmetricKey(TKeyId KeyId, const std::string& Value) {
  SymetricKeys[KeyId] = Value;
}

void TSecurityMaterialClient::AddKeyPair(const std::string& SystemTitle, TKeyPairType KeyPairType,
                                         const TKeyPair& KeyPair) {
  AssymetricKeys.at(KeyPairType)[SystemTitle] = KeyPair;
}

std::string TSecurityMaterialClient::GetSymmetricKey(TKeyId KeyId) {
  auto it = SymetricKeys.find(KeyId);
  if (it == SymetricKeys.end()) throw EProtection(Format("Key %s not defined", DisplayName(KeyId)));
  if (it->second.empty()) throw EProtection(Format("Key %s empty", DisplayName(KeyId)));
  return it->second;
}

std::string TSecurityMaterialClient::ReplaceSymmetricKey(TKeyId KeyId, const std::string& Value) {
  std::string previous = GetSymmetricKey(KeyId);
  AddSymmetricKey(KeyId, Value);
  return previous;
}

TKeyPair TSecurityMaterialClient::GetKeyPair(const std::string& SystemTitle, TKeyPairType KeyPairType) {
  const auto& pairs = AssymetricKeys.at(KeyPairType);
  auto it = pairs.find(SystemTitle);
  return it == pairs.end() ? TKeyPair{} : it->second;
}

std::string TSecurityMaterialClient::GetPrivateKey(const std::string& SystemTitle, TKeyPairType KeyPairType) {
  TKeyPair pair = GetKeyPair(SystemTitle, KeyPairType);
  if (pair.PrivateKey.empty()) {
    throw EProtection(Format("No private key %s defined for %s ", DisplayName(KeyPairType),
                             TProtectionHelper::ByteStrToFormatedString(SystemTitle).c_str()));
  }
  return pair.PrivateKey;
}

std::string TSecurityMaterialClient::GetPublicKey(const std::string& SystemTitle, TKeyPairType KeyPairType) {
  TKeyPair pair = GetKeyPair(SystemTitle, KeyPairType);
  if (pair.PublicKey.empty()) {
    throw EProtection(Format("No public key %s defined for %s ", DisplayName(KeyPairType),
                             TProtectionHelper::ByteStrToFormatedString(SystemTitle).c_str()));
  }
  return pair.PublicKey;
}

TKeyPair TSecurityMaterialClient::ReplaceKeyPair(const std::string& SystemTitle, TKeyPairType KeyPairType,
                                                 const TKeyPair& Value) {
  TKeyPair previous = GetKeyPair(SystemTitle, KeyPairType);
  AddKeyPair(SystemTitle, KeyPairType, Value);
  return previous;
}

// ---- helpers

std::string TProtectionHelper::ByteStrToHexStr(std::string_view s) {
  return TMisc::ByteStrToHexStr(s);
}

std::string TProtectionHelper::ByteStrToFormatedString(std::string_view s) {
  bool printable = !s.empty();
  for (char ch : s) {
    auto b = static_cast<uint8_t>(ch);
    if (b < 32 || b > 126 || b == '"') printable = false;
  }
  if (!printable) return ByteStrToHexStr(s);
  std::string out = "\\";
  out.append(s);
  return out;
}

std::string TProtectionHelper::HexStrToByteStr(std::string_view s) {
  std::string out;
  int high = -1;
  for (char c : s) {
    if (c == ' ') continue;
    int v = TMisc::H1(c);
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>(high * 16 + v);
      high = -1;
    }
  }
  if (high >= 0) throw Exception("HexStrToByteStr: Hex-character missing");
  return out;
}

std::string TProtectionHelper::GetAlgorithmOID(TAlgorithmId AlgorithmId) {
  static constexpr const char* kOids[] = {"60857405080300", "60857405080301", "60857405080302",
                                          "60857405080303"};
  if (AlgorithmId > aiAES_WRAP_256) throw EAssertionFailed("GetAlgorithmOID: unknown algorithm");
  return HexStrToByteStr(kOids[AlgorithmId]);
}

std::unique_ptr<T_COSEMpdu> TProtectionHelper::MakeCOSEMPduFromPdu(std::string_view Pdu) {
  TStringWrapper wrapper(Pdu);
  auto pdu = T_COSEMpdu::CreateFromPduStr(xmlIgnore, wrapper);
  if (wrapper.RemainingBytes() > 0) throw EProtection("Unexpected pdu trailing data");
  return pdu;
}

std::unique_ptr<T_COSEMpdu> TProtectionHelper::MakeCOSEMPduFromXml(std::string_view Xml) {
  return TCOSEMPduBase::MakeAnyFromXml<T_COSEMpdu>(xmlIgnore, Xml);
}

}  // namespace brannick::protection

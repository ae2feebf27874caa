// The security types every protection step shares: key and key-pair identifiers, key information,
// protection-service sets, the key store of one association, the byte-string helpers, the two APDU
// makers and the logging context through which the layers write their trace.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/Common.h"
#include "xmlpdu/Apdu.h"

namespace brannick::protection {

// The failures of the security code.
class EProtection : public Exception {
 public:
  using Exception::Exception;
};

// A signature that does not verify; nothing else raises it.
class ESignatureCheck : public EProtection {
 public:
  using EProtection::EProtection;
};

enum TKeyId : uint8_t { kiGUEK, kiGBEK, kiKEK, kiGAK, kiDEK };
enum TKeyPairType : uint8_t { kpSigning, kpAgreement, kpEphemeral };
enum TKeyInfoKind : uint8_t { kiIdentified, kiWrapped, kiAgreed };
enum TKeyAgreementKind : uint8_t { kaOPDH, kaSUM, kaEUM };
enum TCOSEMProtectionService : uint8_t { psAuthentication, psEncryption, psSignature, psCompression };
enum TAlgorithmId : uint8_t { aiAES_GCM_128, aiAES_GCM_256, aiAES_WRAP_128, aiAES_WRAP_256 };

// Display names: the identifier without its two-letter prefix. Messages use them.
const char* DisplayName(TKeyId v);
const char* DisplayName(TKeyPairType v);
const char* DisplayName(TKeyInfoKind v);
const char* DisplayName(TKeyAgreementKind v);
const char* DisplayName(TCOSEMProtectionService v);

struct TKeyPair {
  std::string PrivateKey;
  std::string PublicKey;
};
TKeyPair MakeKeyPair(std::string Priv, std::string Pub);

// How a content key is obtained; only the field that the kind selects is meaningful.
struct TKeyInfo {
  TKeyInfoKind KeyInfoKind = kiIdentified;
  TKeyId KeyId = kiGUEK;
  TKeyId KekId = kiGUEK;
  TKeyAgreementKind KeyAgreementKind = kaOPDH;

  bool operator==(const TKeyInfo&) const = default;
};
TKeyInfo KeyInfoIdentified(TKeyId KeyId);
TKeyInfo KeyInfoWrapped(TKeyId KekId);
TKeyInfo KeyInfoAgreed(TKeyAgreementKind KeyAgreementKind);

// A set of protection services in one octet, service s in bit s.
class TCOSEMProtectionServices {
 public:
  constexpr TCOSEMProtectionServices() = default;
  constexpr TCOSEMProtectionServices(std::initializer_list<TCOSEMProtectionService> services) {
    for (auto s : services)
      FBits = static_cast<uint8_t>(FBits | (1u << s));
  }
  static constexpr TCOSEMProtectionServices FromBits(uint8_t bits) {
    TCOSEMProtectionServices r;
    r.FBits = static_cast<uint8_t>(bits & 0x0F);
    return r;
  }

  constexpr uint8_t Bits() const { return FBits; }
  constexpr bool Contains(TCOSEMProtectionService s) const { return (FBits >> s) & 1u; }
  constexpr bool Empty() const { return FBits == 0; }
  void Include(TCOSEMProtectionService s) { FBits = static_cast<uint8_t>(FBits | (1u << s)); }
  void Exclude(TCOSEMProtectionService s) { FBits = static_cast<uint8_t>(FBits & ~(1u << s)); }
  TCOSEMProtectionServices operator|(TCOSEMProtectionServices o) const { return FromBits(FBits | o.FBits); }
  bool operator==(const TCOSEMProtectionServices&) const = default;

  // "[AUTHENTICATION,ENCRYPTION]", "[]": the log titles' form.
  std::string ToString() const;

 private:
  uint8_t FBits = 0;
};

// The abstract key store.
class TSecurityMaterial {
 public:
  virtual ~TSecurityMaterial() = default;

  virtual std::string GetSymmetricKey(TKeyId KeyId) = 0;
  virtual std::string ReplaceSymmetricKey(TKeyId KeyId, const std::string& Value) = 0;
  virtual int GetSecuritySuite() = 0;
  virtual std::string GetPublicKey(const std::string& SystemTitle, TKeyPairType KeyPairType) = 0;
  virtual std::string GetPrivateKey(const std::string& SystemTitle, TKeyPairType KeyPairType) = 0;
  virtual TKeyPair GetKeyPair(const std::string& SystemTitle, TKeyPairType KeyPairType) = 0;
  virtual TKeyPair ReplaceKeyPair(const std::string& SystemTitle, TKeyPairType KeyPairType,
                                  const TKeyPair& Value) = 0;

  int SymetricKeySize();
  int PublicKeySize();
  // Octets drawn uniformly from 1 to 255 by a cryptographically secure generator.
  std::string GetRandomSymetricKey();
};

// The client's key store: one per association.
class TSecurityMaterialClient : public TSecurityMaterial {
 public:
  void SetSecuritySuite(int Suite) { FSecuritySuite = Suite; }

  void AddSymmetricKey(TKeyId KeyId, const std::string& Value);
  void AddKeyPair(const std::string& SystemTitle, TKeyPairType KeyPairType, const TKeyPair& KeyPair);

  std::string GetSymmetricKey(TKeyId KeyId) override;
  std::string ReplaceSymmetricKey(TKeyId KeyId, const std::string& Value) override;
  int GetSecuritySuite() override { return FSecuritySuite; }
  std::string GetPublicKey(const std::string& SystemTitle, TKeyPairType KeyPairType) override;
  std::string GetPrivateKey(const std::string& SystemTitle, TKeyPairType KeyPairType) override;
  TKeyPair GetKeyPair(const std::string& SystemTitle, TKeyPairType KeyPairType) override;
  TKeyPair ReplaceKeyPair(const std::string& SystemTitle, TKeyPairType KeyPairType,
                          const TKeyPair& Value) override;

 private:
  int FSecuritySuite = 0;
  std::map<TKeyId, std::string> SymetricKeys;
  std::array<std::map<std::string, TKeyPair>, 3> AssymetricKeys;
};

// Byte-string helpers and the two APDU makers every layer uses.
class TProtectionHelper {
 public:
  static std::string ByteStrToHexStr(std::string_view s);
  // A backslash and the text when every octet is printable ASCII other than the double quote,
  // otherwise hexadecimal: the octet-string notation of our XML.
  static std::string ByteStrToFormatedString(std::string_view s);
  static std::string HexStrToByteStr(std::string_view s);
  static std::string GetAlgorithmOID(TAlgorithmId AlgorithmId);
  // One APDU from the whole string; octets left over are refused.
  static std::unique_ptr<xmlpdu::T_COSEMpdu> MakeCOSEMPduFromPdu(std::string_view Pdu);
  static std::unique_ptr<xmlpdu::T_COSEMpdu> MakeCOSEMPduFromXml(std::string_view Xml);
};

using TLogStringProc = std::function<void(const std::string&)>;
using TLogProtocolItemProc =
    std::function<void(const xmlpdu::TCOSEMPduBase& ProtocolItem, const std::string& Title, int Indent)>;

// The log sinks of one association; unset sinks swallow what they are given.
class TLoggingContext {
 public:
  void SetLogStringProc(TLogStringProc Proc) { FLogStringProc = std::move(Proc); }
  void SetLogProtocolItemProc(TLogProtocolItemProc Proc) { FLogProtocolItemProc = std::move(Proc); }

  void LogString(const std::string& s) const {
    if (FLogStringProc) FLogStringProc(s);
  }
  void LogProtocolItem(const xmlpdu::TCOSEMPduBase& ProtocolItem, const std::string& Title,
                       int Indent) const {
    if (FLogProtocolItemProc) FLogProtocolItemProc(ProtocolItem, Title, Indent);
  }

 private:
  TLogStringProc FLogStringProc;
  TLogProtocolItemProc FLogProtocolItemProc;
};

}  // namespace brannick::protection

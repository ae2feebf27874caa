#include "Protection/Crypto.h"

#include "Protection/CryptoComponents.h"

namespace brannick::protection {

namespace {

constexpr size_t kHeaderSize = 5;
constexpr size_t kTagSize = 12;

const uint8_t* In(const std::string& s) {
  return s.empty() ? nullptr : reinterpret_cast<const uint8_t*>(s.data());
}
uint8_t* Out(std::string& s) {
  return s.empty() ? nullptr : reinterpret_cast<uint8_t*>(s.data());
}
int32_t Len(const std::string& s) {
  return static_cast<int32_t>(s.size());
}

std::string CounterOctets(uint32_t FrameCounter) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i)
    out[static_cast<size_t>(i)] = static_cast<char>(FrameCounter >> (24 - 8 * i));
  return out;
}

std::string InitialisationVector(const std::string& SystemTitle, uint32_t FrameCounter) {
  return SystemTitle + CounterOctets(FrameCounter);
}

void CheckGcmResult(int32_t result) {
  if (result == DCS_AUTH_FAILED) throw EProtection("Authentication failure (Decrypt error)");
  if (result != 0) throw EProtection(Format("Crypto error %d", result));
}

// Wipes a buffer that held key material once it is no longer needed.
class TWipe {
 public:
  explicit TWipe(std::string& s) : FS(s) {}
  ~TWipe() { std::fill(FS.begin(), FS.end(), '\0'); }
  TWipe(const TWipe&) = delete;
  TWipe& operator=(const TWipe&) = delete;

 private:
  std::string& FS;
};

}  // namespace

TSecurityControl TSecurityControl::Construct(TCOSEMProtectionServices Services, bool BroadCast, int Suite) {
  TSecurityControl sc;
  sc.COSEMProtectionServices = Services;
  sc.BroadCast = BroadCast;
  sc.SecuritySuite = Suite;
  return sc;
}

uint8_t TSecurityControl::ToOctet() const {
  unsigned o = static_cast<unsigned>(SecuritySuite) & 0x0F;
  if (COSEMProtectionServices.Contains(psAuthentication)) o |= 0x10;
  if (COSEMProtectionServices.Contains(psEncryption)) o |= 0x20;
  if (BroadCast) o |= 0x40;
  if (COSEMProtectionServices.Contains(psCompression)) o |= 0x80;
  return static_cast<uint8_t>(o);
}

TSecurityControl TSecurityControl::FromOctet(uint8_t Octet) {
  TSecurityControl sc;
  sc.SecuritySuite = Octet & 0x0F;
  sc.BroadCast = (Octet & 0x40) != 0;
  if (Octet & 0x10) sc.COSEMProtectionServices.Include(psAuthentication);
  if (Octet & 0x20) sc.COSEMProtectionServices.Include(psEncryption);
  if (Octet & 0x80) sc.COSEMProtectionServices.Include(psCompression);
  return sc;
}

// ---- GCM

std::string TGCMCipher::GCMEncrypt(const std::string& SystemTitle, const std::string& Information,
                                   const std::string& EK, const std::string& AK,
                                   const TSecurityControl& SecurityControl, uint32_t FrameCounter,
                                   const std::string& ExtraAAD) {
  const auto& services = SecurityControl.COSEMProtectionServices;
  if (services.Contains(psSignature)) throw EAssertionFailed("GCMEncrypt: signature is no ciphering service");
  const bool auth = services.Contains(psAuthentication);
  const bool enc = services.Contains(psEncryption);
  const auto sc = static_cast<char>(SecurityControl.ToOctet());
  std::string result = sc + CounterOctets(FrameCounter);
  if (!auth && !enc) return result + Information;

  const std::string iv = InitialisationVector(SystemTitle, FrameCounter);
  std::string aad;
  if (auth) {
    aad = sc + AK + ExtraAAD;
    if (!enc) aad += Information;
  }
  TWipe wipeAad(aad);
  const std::string& input = enc ? Information : std::string();
  std::string output(input.size(), '\0');
  std::string tag(kTagSize, '\0');
  CheckGcmResult(TCryptoSys::GCM_Encrypt(Out(output), Len(output), Out(tag), Len(tag), In(input), Len(input),
                                         In(EK), Len(EK), In(iv), Len(iv), In(aad), Len(aad), 0));
  result += enc ? output : Information;
  if (auth) result += tag;
  return result;
}

TGCMDecrypted TGCMCipher::GCMDecrypt(const std::string& SystemTitle, const std::string& CipheredInformation,
                                     const std::string& ExtraAAD, const std::string& EK,
                                     const std::string& AK) {
  if (CipheredInformation.size() < kHeaderSize) throw EProtection("Ciphered information too short");
  TGCMDecrypted r;
  const auto scOctet = static_cast<uint8_t>(CipheredInformation[0]);
  r.SecurityControl.SecuritySuite = scOctet & 0x0F;
  r.SecurityControl.BroadCast = (scOctet & 0x40) != 0;
  for (size_t i = 1; i < kHeaderSize; ++i)
    r.FrameCounter = (r.FrameCounter << 8) | static_cast<uint8_t>(CipheredInformation[i]);
  const bool auth = (scOctet & 0x10) != 0;
  const bool enc = (scOctet & 0x20) != 0;

  if (!auth && !enc) {
    r.Information = CipheredInformation.substr(kHeaderSize);
  } else {
    if (auth && CipheredInformation.size() < kHeaderSize + kTagSize)
      throw EProtection("Ciphered information too short");
    const size_t bodyEnd = auth ? CipheredInformation.size() - kTagSize : CipheredInformation.size();
    const std::string body = CipheredInformation.substr(kHeaderSize, bodyEnd - kHeaderSize);
    const std::string tag = auth ? CipheredInformation.substr(bodyEnd) : std::string();
    const std::string iv = InitialisationVector(SystemTitle, r.FrameCounter);
    std::string aad;
    if (auth) {
      aad = static_cast<char>(scOctet) + AK + ExtraAAD;
      if (!enc) aad += body;
    }
    TWipe wipeAad(aad);
    const std::string& input = enc ? body : std::string();
    // Sized as the information also when only the tag is checked.
    std::string output(body.size(), '\0');
    CheckGcmResult(TCryptoSys::GCM_Decrypt(Out(output), Len(output), In(input), Len(input), In(EK), Len(EK),
                                           In(iv), Len(iv), In(aad), Len(aad), In(tag), Len(tag), 0));
    r.Information = enc ? output : body;
    if (auth) r.SecurityControl.COSEMProtectionServices.Include(psAuthentication);
    if (enc) r.SecurityControl.COSEMProtectionServices.Include(psEncryption);
  }
  if (scOctet & 0x80) throw EAssertionFailed("GCMDecrypt: compressed information is not supported");
  return r;
}

std::string TGCMCipher::ResponseToChallenge(const std::string& SystemTitle, const std::string& Challenge,
                                            const std::string& EK, const std::string& AK,
                                            uint32_t FrameCounter, int SecuritySuite) {
  const auto sc = TSecurityControl::Construct({psAuthentication}, false, SecuritySuite);
  std::string ciphered = GCMEncrypt(SystemTitle, Challenge, EK, AK, sc, FrameCounter, std::string());
  return ciphered.substr(0, kHeaderSize) + ciphered.substr(kHeaderSize + Challenge.size());
}

bool TGCMCipher::CheckOtherResponseToChallenge(const std::string& OtherSystemTitle,
                                               const std::string& OtherResponse,
                                               const std::string& MyChallenge, const std::string& EK,
                                               const std::string& AK, int SecuritySuite) {
  if (OtherResponse.size() < kHeaderSize) return false;
  uint32_t counter = 0;
  for (size_t i = 1; i < kHeaderSize; ++i)
    counter = (counter << 8) | static_cast<uint8_t>(OtherResponse[i]);
  return ResponseToChallenge(OtherSystemTitle, MyChallenge, EK, AK, counter, SecuritySuite) == OtherResponse;
}

// ---- key wrap and digests

namespace {

int32_t WrapOption(int SecuritySuite) {
  switch (SecuritySuite) {
    case 0:
    case 1:
      return DCS_AES128;
    case 2:
      return DCS_AES256;
    default:
      throw EAssertionFailed(Format("TKeyWrap: security suite %d", SecuritySuite));
  }
}

}  // namespace

std::string TKeyWrap::Wrap(int SecuritySuite, const std::string& Key, const std::string& MasterKey) {
  const int32_t option = WrapOption(SecuritySuite);
  std::string out(Key.size() + 8, '\0');
  int32_t r = TCryptoSys::CIPHER_KeyWrap(Out(out), Len(out), In(Key), Len(Key), In(MasterKey), Len(MasterKey),
                                         option);
  if (r < 0) throw Exception(Format("TKeyWrap.Wrap: Error: %d", r));
  return out;
}

std::string TKeyWrap::UnWrap(int SecuritySuite, const std::string& WrappedKey, const std::string& MasterKey) {
  const int32_t option = WrapOption(SecuritySuite);
  std::string out(WrappedKey.size() > 8 ? WrappedKey.size() - 8 : 0, '\0');
  int32_t r = TCryptoSys::CIPHER_KeyUnwrap(Out(out), Len(out), In(WrappedKey), Len(WrappedKey), In(MasterKey),
                                           Len(MasterKey), option);
  if (r < 0) throw Exception(Format("TKeyWrap.UnWrap: Error: %d", r));
  return out;
}

namespace {

std::string Digest(const std::string& s, size_t size, int32_t algorithm, const char* name) {
  std::string out(size, '\0');
  int32_t r = TCryptoSys::HASH_Bytes(Out(out), Len(out), In(s), Len(s), algorithm);
  if (r < 0) throw Exception(Format("THASH.%s: Error: %d", name, r));
  return out;
}

}  // namespace

std::string THASH::MD5(const std::string& s) {
  return Digest(s, 16, DCS_MD5, "MD5");
}
std::string THASH::SHA1(const std::string& s) {
  return Digest(s, 20, DCS_SHA1, "SHA1");
}
std::string THASH::SHA256(const std::string& s) {
  return Digest(s, 32, DCS_SHA256, "SHA256");
}

// ---- elliptic curves

std::string TEllipticCurve::ECDSASign(int SecuritySuite, const std::string& Data,
                                      const std::string& PrivateKey, const TLoggingContext* LoggingContext) {
  // The sink belongs to this one signing; it goes also when signing fails. Once installed, the
  // entry point is known, so removing it cannot fail, but a destructor must not throw regardless.
  struct TCallbackGuard {
    ~TCallbackGuard() {
      try {
        TEllipticStuff::SetLoggingCallback(nullptr);
      } catch (const std::exception&) {
      }
    }
  };
  std::string signature;
  bool ok;
  {
    TEllipticStuff::SetLoggingCallback([LoggingContext](const std::string& line) {
      if (LoggingContext != nullptr) LoggingContext->LogString(line);
    });
    TCallbackGuard guard;
    ok = TEllipticStuff::ECDSASign(SecuritySuite, Data, PrivateKey, signature);
  }
  if (!ok) throw Exception(TEllipticStuff::GetLastErrorString());
  return signature;
}

bool TEllipticCurve::ECDSAVerify(int SecuritySuite, const std::string& Data, const std::string& Signature,
                                 const std::string& PublicKey) {
  bool valid = false;
  if (!TEllipticStuff::ECDSAVerify(SecuritySuite, Data, Signature, PublicKey, valid))
    throw Exception(TEllipticStuff::GetLastErrorString());
  return valid;
}

std::string TEllipticCurve::GetSharedSecret(int SecuritySuite, const std::string& PrivateKey,
                                            const std::string& PublicKey) {
  std::string z;
  if (!TEllipticStuff::GetSharedSecret(SecuritySuite, PrivateKey, PublicKey, z))
    throw Exception(TEllipticStuff::GetLastErrorString());
  return z;
}

std::string TEllipticCurve::GetDerivedKey(int SecuritySuite, const std::string& SharedSecret,
                                          const std::string& OtherInfo) {
  std::string key;
  if (!TEllipticStuff::GetDerivedKey(SecuritySuite, SharedSecret, OtherInfo, key))
    throw Exception(TEllipticStuff::GetLastErrorString());
  return key;
}

}  // namespace brannick::protection

// The DLMS/COSEM formats around the crypto components: the security control octet, the
// initialisation vector, the additional authenticated data and the layout of ciphered information;
// key wrapping, digests and the elliptic-curve operations. The components only compute.
#pragma once

#include <cstdint>
#include <string>

#include "Protection/Security.h"

namespace brannick::protection {

struct TSecurityControl {
  TCOSEMProtectionServices COSEMProtectionServices;
  bool BroadCast = false;
  int SecuritySuite = 0;

  static TSecurityControl Construct(TCOSEMProtectionServices Services, bool BroadCast, int Suite);
  // Bits 0-3 suite, 4 authentication, 5 encryption, 6 broadcast key set, 7 compression.
  uint8_t ToOctet() const;
  static TSecurityControl FromOctet(uint8_t Octet);
};

// What GCMDecrypt found in a ciphered information.
struct TGCMDecrypted {
  TSecurityControl SecurityControl;
  uint32_t FrameCounter = 0;
  std::string Information;
};

class TGCMCipher {
 public:
  // Security header, information (plain or encrypted) and, with authentication, the 12-octet tag.
  static std::string GCMEncrypt(const std::string& SystemTitle, const std::string& Information,
                                const std::string& EK, const std::string& AK,
                                const TSecurityControl& SecurityControl, uint32_t FrameCounter,
                                const std::string& ExtraAAD);
  static TGCMDecrypted GCMDecrypt(const std::string& SystemTitle, const std::string& CipheredInformation,
                                  const std::string& ExtraAAD, const std::string& EK, const std::string& AK);
  // The 17-octet GMAC answer of high-level authentication: control octet, counter, tag.
  static std::string ResponseToChallenge(const std::string& SystemTitle, const std::string& Challenge,
                                         const std::string& EK, const std::string& AK, uint32_t FrameCounter,
                                         int SecuritySuite);
  static bool CheckOtherResponseToChallenge(const std::string& OtherSystemTitle,
                                            const std::string& OtherResponse, const std::string& MyChallenge,
                                            const std::string& EK, const std::string& AK, int SecuritySuite);
};

class TKeyWrap {
 public:
  static std::string Wrap(int SecuritySuite, const std::string& Key, const std::string& MasterKey);
  static std::string UnWrap(int SecuritySuite, const std::string& WrappedKey, const std::string& MasterKey);
};

class THASH {
 public:
  static std::string MD5(const std::string& s);
  static std::string SHA1(const std::string& s);
  static std::string SHA256(const std::string& s);
};

// The elliptic-curve operations; a failed operation raises the general exception with the
// component's own description of the failure.
class TEllipticCurve {
 public:
  // Signs with the logging context's LogString installed as the component's log sink for the
  // duration of the call (and removed again, also when signing fails).
  static std::string ECDSASign(int SecuritySuite, const std::string& Data, const std::string& PrivateKey,
                               const TLoggingContext* LoggingContext);
  // Whether Signature is a valid signature of Data under PublicKey.
  static bool ECDSAVerify(int SecuritySuite, const std::string& Data, const std::string& Signature,
                          const std::string& PublicKey);
  static std::string GetSharedSecret(int SecuritySuite, const std::string& PrivateKey,
                                     const std::string& PublicKey);
  static std::string GetDerivedKey(int SecuritySuite, const std::string& SharedSecret,
                                   const std::string& OtherInfo);
};

}  // namespace brannick::protection

// The meter's settings: who may associate (per client address) and with what, the meter's own
// identity, and the sizes of the simulated object model. Read from an ini text; the built-in
// default is such a text too, so that every password and key is a setting and none lives in code.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "common/Common.h"

namespace brannick::meter {

class EConfig : public Exception {
 public:
  using Exception::Exception;
};

enum class TMechanism { None, Low, HlsMd5, HlsSha1, HlsGmac, HlsSha256, HlsEcdsa };

// The mechanism's number on the line (the last arc of its object identifier).
int MechanismId(TMechanism m);
const char* MechanismName(TMechanism m);
inline bool IsHls(TMechanism m) {
  return m != TMechanism::None && m != TMechanism::Low;
}

// What the access rights of the association objects grant a client.
enum class TAccessLevel { Read, ReadWrite };

// One client address's association settings. Keys and system titles are octets.
struct TClientConfig {
  int Address = 0;
  bool ShortNames = false;
  // The ciphering application context; requests and responses may then be protected.
  bool Ciphering = false;
  TMechanism Mechanism = TMechanism::None;
  std::string Secret;
  int SecuritySuite = 0;
  // The client's system title expected in the calling AP title; empty accepts any.
  std::string ClientSystemTitle;
  std::string GUEK, GAK, KEK;
  // P-256/P-384 keys for suites 1 and 2: the client's public keys, the meter's pairs.
  std::string ClientSigningPublic, ClientAgreementPublic;
  std::string ServerSigningPrivate, ServerSigningPublic;
  std::string ServerAgreementPrivate, ServerAgreementPublic;
  // Protection every request must carry once associated: bit 0 authentication, bit 1 encryption,
  // bit 2 signature.
  uint8_t Policy = 0;
  TAccessLevel Access = TAccessLevel::Read;
  // The largest APDU the meter receives and sends for this client.
  int MaxPduSize = 1024;
  // Conformance bits (0..23) the meter offers this client, as a 24-character bit text.
  std::string Conformance;
};

struct TMeterConfig {
  std::string SystemTitle;
  std::string SerialNumber;
  std::string LogicalDeviceName;
  int ExtraObjects = 0;
  int ProfileEntries = 96;
  std::map<int, TClientConfig> Clients;

  const TClientConfig* Client(int address) const {
    auto it = Clients.find(address);
    return it == Clients.end() ? nullptr : &it->second;
  }
};

// The built-in configuration as ini text.
const std::string& DefaultConfigText();
// Reads an ini text; fails with the line number and the reason.
TMeterConfig ParseConfig(const std::string& text);
TMeterConfig DefaultConfig();
// The configuration as ini text; with hideSecrets every password and private or symmetric key is
// replaced by a marker, so that the text can be shown without disclosing them.
std::string ConfigToText(const TMeterConfig& config, bool hideSecrets);

// The conformance bits the meter supports for a referencing kind.
std::string SupportedConformance(bool shortNames);

}  // namespace brannick::meter

#include "tools/meter/MeterConfig.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "xmlpdu/infra/Misc.h"

namespace brannick::meter {

namespace {

// The defaults of the demo and of the tests. The keys are the published DLMS/COSEM example keys
// and the P-256/P-384 example pairs, so that recorded exchanges of other tools can be compared.
const char kDefaultConfig[] = R"ini(# brannick-meter configuration
[meter]
system_title = 4D4D4D0000000001
serial_number = BRN-00000001
logical_device_name = BRN0000000000001
objects = 0
profile_entries = 96

# Public client: logical names, no authentication, read only.
[client 16]
referencing = LN
mechanism = none
access = read

# Management client: logical names, low-level password.
[client 1]
referencing = LN
mechanism = low
secret = 12345678
access = readwrite

# HLS MD5, SHA-1 and SHA-256 without ciphering.
[client 2]
referencing = LN
mechanism = md5
secret = Brannick-HLS-2
access = readwrite

[client 3]
referencing = LN
mechanism = sha1
secret = Brannick-HLS-3
access = readwrite

[client 4]
referencing = LN
mechanism = sha256
secret = Brannick-HLS-4
client_system_title = 4D4D4D0000BC614E
access = readwrite

# HLS GMAC with suite 0 ciphering: every request authenticated and encrypted.
[client 17]
referencing = LN
ciphering = yes
mechanism = gmac
security_suite = 0
client_system_title = 4D4D4D0000BC614E
guek = 000102030405060708090A0B0C0D0E0F
gak = D0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF
kek = 101112131415161718191A1B1C1D1E1F
policy = authenticated,encrypted
access = readwrite

# HLS ECDSA with suite 1: signing and agreement on P-256.
[client 18]
referencing = LN
ciphering = yes
mechanism = ecdsa
security_suite = 1
client_system_title = 4D4D4D0000BC614E
guek = 000102030405060708090A0B0C0D0E0F
gak = D0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF
kek = 101112131415161718191A1B1C1D1E1F
client_signing_public = 60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB67903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299
client_agreement_public = 07C56DE2DCAF0FD793EF29F019C89B4A0CC1E001CE94F4FFBE10BC05E7E66F7671A13FBCF9E662B9826FFF6A6938546D524ED6D3405F020296BDE16B04F7A7C2
server_signing_private = C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721
server_signing_public = 60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB67903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299
server_agreement_private = AAD3FD0732E991CF52A74C66C1F2827DDC53522A2E0A169D7C4FFCC0FB5D6A4D
server_agreement_public = A653565B0E06070BAE9FBE140A5D2156812AEE2DD525053E3EFC850BF13BFDFFCB240BC7B77BFF5883344E7275908D2287BEFA3725017295A096989D2338290B
policy = authenticated,encrypted
access = readwrite

# HLS GMAC with suite 2: 256-bit keys, signing on P-384.
[client 19]
referencing = LN
ciphering = yes
mechanism = gmac
security_suite = 2
client_system_title = 4D4D4D0000BC614E
guek = 000102030405060708090A0B0C0D0E0F000102030405060708090A0B0C0D0E0F
gak = D0D1D2D3D4D5D6D7D8D9DADBDCDDDEDFD0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF
kek = 101112131415161718191A1B1C1D1E1F101112131415161718191A1B1C1D1E1F
client_signing_public = EC3A4E415B4E19A4568618029F427FA5DA9A8BC4AE92E02E06AAE5286B300C64DEF8F0EA9055866064A254515480BC138015D9B72D7D57244EA8EF9AC0C621896708A59367F9DFB9F54CA84B3F1C9DB1288B231C3AE0D4FE7344FD2533264720
server_signing_private = 6B9D3DAD2E1B8C1C05B19875B6659F4DE23C3B667BF297BA9AA47740787137D896D5724E4C70A825F872C9EA60D2EDF5
server_signing_public = EC3A4E415B4E19A4568618029F427FA5DA9A8BC4AE92E02E06AAE5286B300C64DEF8F0EA9055866064A254515480BC138015D9B72D7D57244EA8EF9AC0C621896708A59367F9DFB9F54CA84B3F1C9DB1288B231C3AE0D4FE7344FD2533264720
policy = authenticated,encrypted
access = readwrite

# Short names: public, low-level password, HLS GMAC with suite 0 ciphering.
[client 32]
referencing = SN
mechanism = none
access = read

[client 33]
referencing = SN
mechanism = low
secret = 12345678
access = readwrite

[client 34]
referencing = SN
ciphering = yes
mechanism = gmac
security_suite = 0
client_system_title = 4D4D4D0000BC614E
guek = 000102030405060708090A0B0C0D0E0F
gak = D0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF
kek = 101112131415161718191A1B1C1D1E1F
policy = authenticated,encrypted
access = readwrite
)ini";

struct TMechanismRow {
  TMechanism Mechanism;
  const char* Name;
  int Id;
};
constexpr TMechanismRow kMechanisms[] = {
    {TMechanism::None, "none", 0},      {TMechanism::Low, "low", 1},
    {TMechanism::HlsMd5, "md5", 3},     {TMechanism::HlsSha1, "sha1", 4},
    {TMechanism::HlsGmac, "gmac", 5},   {TMechanism::HlsSha256, "sha256", 6},
    {TMechanism::HlsEcdsa, "ecdsa", 7},
};

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
    ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
    --e;
  return std::string(s.substr(b, e - b));
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

[[noreturn]] void Fail(int line, const std::string& why) {
  throw EConfig(Format("Configuration line %d: %s", line, why.c_str()));
}

std::string Hex(int line, const std::string& key, const std::string& value) {
  try {
    return xmlpdu::TMisc::HexStrToByteStr(value);
  } catch (const Exception&) {
    Fail(line, key + " is not hexadecimal");
  }
}

int Int(int line, const std::string& key, const std::string& value, int low, int high) {
  int64_t v = 0;
  try {
    v = xmlpdu::TMisc::StrToInt(value);
  } catch (const Exception&) {
    Fail(line, key + " is not a number");
  }
  if (v < low || v > high) Fail(line, Format("%s out of range %d..%d", key.c_str(), low, high));
  return static_cast<int>(v);
}

bool Bool(int line, const std::string& key, const std::string& value) {
  std::string v = Lower(value);
  if (v == "yes" || v == "true" || v == "1") return true;
  if (v == "no" || v == "false" || v == "0") return false;
  Fail(line, key + " must be yes or no");
}

void SetClientKey(TClientConfig& c, int line, const std::string& key, const std::string& value) {
  if (key == "referencing") {
    std::string v = Lower(value);
    if (v != "ln" && v != "sn") Fail(line, "referencing must be LN or SN");
    c.ShortNames = v == "sn";
  } else if (key == "ciphering") {
    c.Ciphering = Bool(line, key, value);
  } else if (key == "mechanism") {
    std::string v = Lower(value);
    auto it = std::find_if(std::begin(kMechanisms), std::end(kMechanisms),
                           [&](const TMechanismRow& r) { return v == r.Name; });
    if (it == std::end(kMechanisms)) Fail(line, "unknown mechanism " + value);
    c.Mechanism = it->Mechanism;
  } else if (key == "secret") {
    c.Secret = value;
  } else if (key == "secret_hex") {
    c.Secret = Hex(line, key, value);
  } else if (key == "security_suite") {
    c.SecuritySuite = Int(line, key, value, 0, 2);
  } else if (key == "client_system_title") {
    c.ClientSystemTitle = Hex(line, key, value);
    if (c.ClientSystemTitle.size() != 8) Fail(line, "a system title has 8 octets");
  } else if (key == "guek") {
    c.GUEK = Hex(line, key, value);
  } else if (key == "gak") {
    c.GAK = Hex(line, key, value);
  } else if (key == "kek") {
    c.KEK = Hex(line, key, value);
  } else if (key == "client_signing_public") {
    c.ClientSigningPublic = Hex(line, key, value);
  } else if (key == "client_agreement_public") {
    c.ClientAgreementPublic = Hex(line, key, value);
  } else if (key == "server_signing_private") {
    c.ServerSigningPrivate = Hex(line, key, value);
  } else if (key == "server_signing_public") {
    c.ServerSigningPublic = Hex(line, key, value);
  } else if (key == "server_agreement_private") {
    c.ServerAgreementPrivate = Hex(line, key, value);
  } else if (key == "server_agreement_public") {
    c.ServerAgreementPublic = Hex(line, key, value);
  } else if (key == "policy") {
    c.Policy = 0;
    std::stringstream ss(Lower(value));
    std::string item;
    while (std::getline(ss, item, ',')) {
      item = Trim(item);
      if (item == "authenticated")
        c.Policy |= 1;
      else if (item == "encrypted")
        c.Policy |= 2;
      else if (item == "signed")
        c.Policy |= 4;
      else if (item != "none" && !item.empty())
        Fail(line, "unknown policy " + item);
    }
  } else if (key == "access") {
    std::string v = Lower(value);
    if (v != "read" && v != "readwrite") Fail(line, "access must be read or readwrite");
    c.Access = v == "read" ? TAccessLevel::Read : TAccessLevel::ReadWrite;
  } else if (key == "max_pdu_size") {
    c.MaxPduSize = Int(line, key, value, 64, 65535);
  } else if (key == "conformance") {
    if (value.size() != 24 || value.find_first_not_of("01") != std::string::npos)
      Fail(line, "conformance must be 24 bits written as 0 and 1");
    c.Conformance = value;
  } else {
    Fail(line, "unknown setting " + key);
  }
}

void CheckClient(const TClientConfig& c) {
  auto fail = [&](const char* why) { throw EConfig(Format("Client %d: %s", c.Address, why)); };
  size_t keySize = c.SecuritySuite == 2 ? 32 : 16;
  if (c.Mechanism != TMechanism::None && c.Mechanism != TMechanism::HlsGmac &&
      c.Mechanism != TMechanism::HlsEcdsa && c.Secret.empty())
    fail("the mechanism needs a secret");
  if (c.Ciphering || c.Mechanism == TMechanism::HlsGmac) {
    if (c.GUEK.size() != keySize || c.GAK.size() != keySize)
      fail("guek and gak must be keys of the security suite's size");
  }
  if (c.Mechanism == TMechanism::HlsEcdsa &&
      (c.SecuritySuite == 0 || c.ClientSigningPublic.empty() || c.ServerSigningPrivate.empty()))
    fail("ECDSA needs suite 1 or 2 and signing keys");
  if (c.Policy != 0 && !c.Ciphering) fail("a policy needs the ciphering context");
}

const char* PolicyText(uint8_t p) {
  static const char* names[] = {
      "none",   "authenticated",        "encrypted",        "authenticated,encrypted",
      "signed", "authenticated,signed", "encrypted,signed", "authenticated,encrypted,signed"};
  return names[p & 7];
}

}  // namespace

int MechanismId(TMechanism m) {
  for (const auto& r : kMechanisms)
    if (r.Mechanism == m) return r.Id;
  return 0;
}

const char* MechanismName(TMechanism m) {
  for (const auto& r : kMechanisms)
    if (r.Mechanism == m) return r.Name;
  return "?";
}

const std::string& DefaultConfigText() {
  static const std::string text = kDefaultConfig;
  return text;
}

std::string SupportedConformance(bool shortNames) {
  // LN: general protection, general block transfer, priority management, block transfer with get
  // and with set, multiple references, access, get, set, selective access, action.
  // SN: general protection, general block transfer, read, write, unconfirmed write, block
  // transfer with read and write, multiple references, parameterised access.
  const int ln[] = {1, 2, 9, 11, 12, 14, 17, 19, 20, 21, 23};
  const int sn[] = {1, 2, 3, 4, 5, 11, 12, 14, 18};
  std::string bits(24, '0');
  if (shortNames)
    for (int b : sn)
      bits[static_cast<size_t>(b)] = '1';
  else
    for (int b : ln)
      bits[static_cast<size_t>(b)] = '1';
  return bits;
}

TMeterConfig ParseConfig(const std::string& text) {
  TMeterConfig config;
  std::istringstream in(text);
  std::string raw;
  int line = 0;
  enum { None, Meter, Client } section = None;
  TClientConfig* client = nullptr;
  while (std::getline(in, raw)) {
    ++line;
    std::string s = Trim(raw);
    if (s.empty() || s[0] == '#' || s[0] == ';') continue;
    if (s.front() == '[') {
      if (s.back() != ']') Fail(line, "unterminated section header");
      std::string name = Lower(Trim(s.substr(1, s.size() - 2)));
      if (name == "meter") {
        section = Meter;
      } else if (name.rfind("client", 0) == 0) {
        int address = Int(line, "client address", Trim(name.substr(6)), 1, 0x7F);
        if (config.Clients.count(address)) Fail(line, "client defined twice");
        client = &config.Clients[address];
        client->Address = address;
        section = Client;
      } else {
        Fail(line, "unknown section " + name);
      }
      continue;
    }
    size_t eq = s.find('=');
    if (eq == std::string::npos) Fail(line, "expected key = value");
    std::string key = Lower(Trim(s.substr(0, eq)));
    std::string value = Trim(s.substr(eq + 1));
    if (section == Meter) {
      if (key == "system_title") {
        config.SystemTitle = Hex(line, key, value);
        if (config.SystemTitle.size() != 8) Fail(line, "a system title has 8 octets");
      } else if (key == "serial_number") {
        config.SerialNumber = value;
      } else if (key == "logical_device_name") {
        config.LogicalDeviceName = value;
      } else if (key == "objects") {
        config.ExtraObjects = Int(line, key, value, 0, 100000);
      } else if (key == "profile_entries") {
        config.ProfileEntries = Int(line, key, value, 0, 100000);
      } else {
        Fail(line, "unknown setting " + key);
      }
    } else if (section == Client) {
      SetClientKey(*client, line, key, value);
    } else {
      Fail(line, "setting outside a section");
    }
  }
  if (config.SystemTitle.size() != 8) throw EConfig("The meter's system_title is missing");
  for (auto& [address, c] : config.Clients) {
    if (c.Conformance.empty()) c.Conformance = SupportedConformance(c.ShortNames);
    CheckClient(c);
  }
  return config;
}

TMeterConfig DefaultConfig() {
  return ParseConfig(DefaultConfigText());
}

std::string ConfigToText(const TMeterConfig& config, bool hideSecrets) {
  std::ostringstream out;
  auto hex = [](const std::string& s) { return xmlpdu::TMisc::ByteStrToHexStr(s); };
  auto secret = [&](const std::string& s) { return hideSecrets ? std::string("(hidden)") : hex(s); };
  out << "[meter]\n"
      << "system_title = " << hex(config.SystemTitle) << "\n"
      << "serial_number = " << config.SerialNumber << "\n"
      << "logical_device_name = " << config.LogicalDeviceName << "\n"
      << "objects = " << config.ExtraObjects << "\n"
      << "profile_entries = " << config.ProfileEntries << "\n";
  for (const auto& [address, c] : config.Clients) {
    out << "\n[client " << address << "]\n"
        << "referencing = " << (c.ShortNames ? "SN" : "LN") << "\n"
        << "ciphering = " << (c.Ciphering ? "yes" : "no") << "\n"
        << "mechanism = " << MechanismName(c.Mechanism) << "\n";
    if (!c.Secret.empty()) out << "secret_hex = " << secret(c.Secret) << "\n";
    out << "security_suite = " << c.SecuritySuite << "\n";
    if (!c.ClientSystemTitle.empty()) out << "client_system_title = " << hex(c.ClientSystemTitle) << "\n";
    const std::pair<const char*, const std::string*> secrets[] = {
        {"guek", &c.GUEK},
        {"gak", &c.GAK},
        {"kek", &c.KEK},
        {"server_signing_private", &c.ServerSigningPrivate},
        {"server_agreement_private", &c.ServerAgreementPrivate}};
    for (const auto& [name, value] : secrets)
      if (!value->empty()) out << name << " = " << secret(*value) << "\n";
    const std::pair<const char*, const std::string*> publics[] = {
        {"client_signing_public", &c.ClientSigningPublic},
        {"client_agreement_public", &c.ClientAgreementPublic},
        {"server_signing_public", &c.ServerSigningPublic},
        {"server_agreement_public", &c.ServerAgreementPublic}};
    for (const auto& [name, value] : publics)
      if (!value->empty()) out << name << " = " << hex(*value) << "\n";
    out << "policy = " << PolicyText(c.Policy) << "\n"
        << "access = " << (c.Access == TAccessLevel::Read ? "read" : "readwrite") << "\n"
        << "max_pdu_size = " << c.MaxPduSize << "\n"
        << "conformance = " << c.Conformance << "\n";
  }
  return out.str();
}

}  // namespace brannick::meter

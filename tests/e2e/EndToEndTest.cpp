// The engine, through its C interface and the TCP/WRAPPER layers, against the simulated meter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "tests/e2e/E2eHarness.h"

namespace {

using namespace brannick::e2e;

// The published DLMS/COSEM example keys and system titles.
const std::string kGuek128 = "000102030405060708090A0B0C0D0E0F";
const std::string kGak128 = "D0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF";
const std::string kKek128 = "101112131415161718191A1B1C1D1E1F";
const std::string kClientTitle = "4D4D4D0000BC614E";
const std::string kMeterTitle = "4D4D4D0000000001";

// The key pairs of the deterministic-signature examples of RFC 6979 (A.2.5 for P-256, A.2.6 for
// P-384): the meter's built-in client 18 trusts the P-256 public key, so its private half is the
// client's signing key.
const std::string kP256Private = "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721";
const std::string kP256Public =
    "60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"
    "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299";
const std::string kP384Private =
    "6B9D3DAD2E1B8C1C05B19875B6659F4DE23C3B667BF297BA9AA47740787137D896D5724E4C70A825F872C9EA60D2EDF5";
const std::string kP384Public =
    "EC3A4E415B4E19A4568618029F427FA5DA9A8BC4AE92E02E06AAE5286B300C64DEF8F0EA9055866064A254515480BC13"
    "8015D9B72D7D57244EA8EF9AC0C621896708A59367F9DFB9F54CA84B3F1C9DB1288B231C3AE0D4FE7344FD2533264720";
// The meter's built-in P-256 agreement key (public half only: the client never needs the private).
const std::string kMeterAgreementP256 =
    "A653565B0E06070BAE9FBE140A5D2156812AEE2DD525053E3EFC850BF13BFDFF"
    "CB240BC7B77BFF5883344E7275908D2287BEFA3725017295A096989D2338290B";

const std::string kClock = "0000010000FF";
const std::string kEnergy = "0100010800FF";
const std::string kAssociation = "0000280000FF";

// Clients added to the built-in configuration: every protection of suites 1 and 2 with key
// agreement pairs whose private halves are known, and a small PDU size for the block transfers.
std::string ExtraClients() {
  const std::string guek256 = kGuek128 + kGuek128, gak256 = kGak128 + kGak128, kek256 = kKek128 + kKek128;
  return "\n[client 40]\nreferencing = LN\nciphering = yes\nmechanism = gmac\nsecurity_suite = 1\n"
         "client_system_title = " +
         kClientTitle + "\nguek = " + kGuek128 + "\ngak = " + kGak128 + "\nkek = " + kKek128 +
         "\nclient_signing_public = " + kP256Public + "\nclient_agreement_public = " + kP256Public +
         "\nserver_signing_private = " + kP256Private + "\nserver_signing_public = " + kP256Public +
         "\nserver_agreement_private = " + kP256Private + "\nserver_agreement_public = " + kP256Public +
         "\naccess = readwrite\n"
         "\n[client 41]\nreferencing = LN\nciphering = yes\nmechanism = gmac\nsecurity_suite = 2\n"
         "client_system_title = " +
         kClientTitle + "\nguek = " + guek256 + "\ngak = " + gak256 + "\nkek = " + kek256 +
         "\nclient_signing_public = " + kP384Public + "\nclient_agreement_public = " + kP384Public +
         "\nserver_signing_private = " + kP384Private + "\nserver_signing_public = " + kP384Public +
         "\nserver_agreement_private = " + kP384Private + "\nserver_agreement_public = " + kP384Public +
         "\naccess = readwrite\n"
         "\n[client 43]\nreferencing = LN\nmechanism = low\nsecret = 43434343\naccess = readwrite\n"
         "max_pdu_size = 64\n";
}

TKeyMaterial Suite0Keys() {
  TKeyMaterial k;
  k.EncryptionKey = Octets(kGuek128);
  k.AuthenticationKey = Octets(kGak128);
  k.MasterKey = Octets(kKek128);
  k.ClientSystemTitle = Octets(kClientTitle);
  k.ServerSystemTitle = Octets(kMeterTitle);
  return k;
}

TKeyMaterial Suite1Keys(const std::string& ServerAgreementPublic) {
  TKeyMaterial k = Suite0Keys();
  k.ClientSigningPrivate = k.ClientAgreementPrivate = k.ClientEphemeralPrivate = Octets(kP256Private);
  k.ClientSigningPublic = k.ClientAgreementPublic = k.ClientEphemeralPublic = k.ServerSigningPublic =
      Octets(kP256Public);
  k.ServerAgreementPublic = Octets(ServerAgreementPublic);
  return k;
}

TKeyMaterial Suite2Keys() {
  TKeyMaterial k;
  k.EncryptionKey = Octets(kGuek128 + kGuek128);
  k.AuthenticationKey = Octets(kGak128 + kGak128);
  k.MasterKey = Octets(kKek128 + kKek128);
  k.ClientSystemTitle = Octets(kClientTitle);
  k.ServerSystemTitle = Octets(kMeterTitle);
  k.ClientSigningPrivate = k.ClientAgreementPrivate = k.ClientEphemeralPrivate = Octets(kP384Private);
  k.ClientSigningPublic = k.ClientAgreementPublic = k.ClientEphemeralPublic = k.ServerSigningPublic =
      k.ServerAgreementPublic = Octets(kP384Public);
  return k;
}

// One meter for the suite: the built-in configuration plus the clients above.
class EngineAgainstMeter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string config = RunAndCapture({kMeterExe, "--print-config", "--show-secrets"}) + ExtraClients();
    ConfigFile = ::testing::TempDir() + "e2e-meter.ini";
    std::ofstream(ConfigFile) << config;
    Meter = new TMeterProcess({"--config", ConfigFile});
  }
  static void TearDownTestSuite() {
    delete Meter;
    Meter = nullptr;
    std::remove(ConfigFile.c_str());
  }
  void SetUp() override { ASSERT_TRUE(Meter && Meter->Running()) << "the meter did not start"; }

  static TMeterProcess* Meter;
  static std::string ConfigFile;
};
TMeterProcess* EngineAgainstMeter::Meter = nullptr;
std::string EngineAgainstMeter::ConfigFile;

// Reads the clock through whatever referencing the association has; short names need the object
// list first.
void ReadClock(TEngineClient& c) {
  if (c.Context.ApplicationContext <= 2) {
    ASSERT_EQ(c.Read(GetXml(12, kAssociation, 2)), 0) << c.Message();
    std::string answer = c.Message();
    auto start = answer.find("<Array");
    auto end = answer.rfind("</Array>");
    ASSERT_NE(start, std::string::npos) << answer;
    c.LearnShortNames("<Data>" + answer.substr(start, end + 8 - start) + "</Data>");
    ASSERT_FALSE(c.ShortNames.empty());
  }
  ASSERT_EQ(c.Read(GetXml(8, kClock, 2)), 0) << c.Message();
  EXPECT_NE(c.Message().find("<OctetString Value=\"07"), std::string::npos) << c.Message();
}

struct TMechanismCase {
  const char* Name;
  int Client;
  int Mechanism;  // the engine's numbering
  bool ShortNames;
  int Suite;  // the engine's numbering: 0 none, 1..3 suites 0..2
  const char* Secret;
  const char* WrongSecret;  // null: nothing to get wrong
  const char* Refusal;      // the engine's message for the wrong secret
};

TEST_F(EngineAgainstMeter, EveryMechanismWithItsSecretAndAWrongOne) {
  const TMechanismCase cases[] = {
      {"public", 16, 1, false, 0, "", nullptr, ""},
      {"low", 1, 2, false, 0, "12345678", "12345679", "Association is not \"accepted\""},
      {"md5", 2, 4, false, 0, "Brannick-HLS-2", "Brannick-HLS-x",
       "Unexpected response ReadWriteDenied to method invocation"},
      {"sha1", 3, 5, false, 0, "Brannick-HLS-3", "Brannick-HLS-x",
       "Unexpected response ReadWriteDenied to method invocation"},
      {"sha256", 4, 7, false, 0, "Brannick-HLS-4", "Brannick-HLS-x",
       "Unexpected response ReadWriteDenied to method invocation"},
      {"gmac suite 0", 17, 6, false, 1, "", "", "Association is not \"accepted\""},
      {"ecdsa suite 1", 18, 8, false, 2, "", "", "Unexpected response ReadWriteDenied to method invocation"},
      {"gmac suite 2", 19, 6, false, 3, "", "", "Association is not \"accepted\""},
      {"SN public", 32, 1, true, 0, "", nullptr, ""},
      {"SN low", 33, 2, true, 0, "12345678", "1234", "Association is not \"accepted\""},
      {"SN gmac suite 0", 34, 6, true, 1, "", "", "Association is not \"accepted\""},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.Name);
    for (bool wrong : {false, true}) {
      if (wrong && !t.WrongSecret) continue;
      // For the key-based mechanisms the wrong secret is a wrong key of the client: another
      // authentication key, or a signing key one bit off the one the meter trusts.
      std::string wrongKey(t.Suite == 3 ? 32 : 16, '\x5A');
      if (t.Mechanism == 8) {
        wrongKey = Octets(kP256Private);
        wrongKey[31] = static_cast<char>(wrongKey[31] ^ 1);
      }
      TEngineClient c(*Meter, t.Client);
      c.UseSecret(t.Mechanism, wrong ? t.WrongSecret : t.Secret);
      if (t.Suite == 1) c.UseKeys(Suite0Keys(), 1);
      if (t.Suite == 2) c.UseKeys(Suite1Keys(kMeterAgreementP256), 2);
      if (t.Suite == 3) c.UseKeys(Suite2Keys(), 3);
      if (t.Suite == 0 && t.Mechanism == 7) c.UseTitles(Octets(kClientTitle), Octets(kMeterTitle));
      if (t.Suite != 0) {
        // Every request authenticated and encrypted, as the meter's policy asks.
        c.Context.ProtectionLayers[0] = {1, 1, 0, 1, 0, {}, {}, 3};
        if (wrong && t.Mechanism == 8)
          c.Context.ClientPrivateSigningKey = reinterpret_cast<const uint8_t*>(wrongKey.data());
        else if (wrong)
          c.Context.AuthenticationKey = reinterpret_cast<const uint8_t*>(wrongKey.data());
      }
      if (t.ShortNames) c.UseShortNames();
      if (wrong) {
        EXPECT_EQ(c.Establish(), 1);
        EXPECT_EQ(c.Message(), t.Refusal);
        continue;
      }
      ASSERT_EQ(c.Establish(), 0) << c.Message();
      ReadClock(c);
      EXPECT_EQ(c.Release(), 0) << c.Message();
    }
  }
}

TProtectionLayer Ciphering(int Style, int KeyInfo = 0) {
  TProtectionLayer l{};
  l.Kind = 1;
  l.Style = Style;
  l.KeyInfo = KeyInfo;
  l.Originator = 1;
  l.DateTime = Style == 5 ? 1 : 0;
  l.ProtectionServices = 3;  // authenticated and encrypted
  return l;
}

TProtectionLayer Signing() {
  TProtectionLayer l{};
  l.Kind = 2;
  l.Originator = 1;
  l.ProtectionServices = 4;
  return l;
}

struct TProtectionCase {
  const char* Name;
  int Client;
  int Suite;  // the engine's numbering
  std::vector<TProtectionLayer> Layers;
  bool Dedicated;
};

TEST_F(EngineAgainstMeter, EveryProtectionOfEverySuite) {
  std::vector<TProtectionCase> cases;
  const std::pair<int, int> suites[] = {{17, 1}, {40, 2}, {41, 3}};
  for (auto [client, suite] : suites) {
    auto row = [&](const char* name, std::vector<TProtectionLayer> layers, bool dedicated = false) {
      cases.push_back({name, client, suite, std::move(layers), dedicated});
    };
    row("glo", {Ciphering(1)});
    row("ded", {Ciphering(2)}, true);
    row("general-glo", {Ciphering(3)});
    row("general-ded", {Ciphering(4)}, true);
    row("general ciphering, identified key", {Ciphering(5, 1)});
    row("general ciphering, wrapped key", {Ciphering(5, 2)});
    if (suite == 1) continue;
    row("general ciphering, agreed key (one-pass)", {Ciphering(5, 3)});
    row("general ciphering, agreed key (static unified)", {Ciphering(5, 4)});
    row("general signing", {Signing()});
    row("general signing over general ciphering", {Ciphering(5, 1), Signing()});
  }
  for (const auto& t : cases) {
    SCOPED_TRACE(::testing::Message() << "client " << t.Client << ": " << t.Name);
    TEngineClient c(*Meter, t.Client);
    c.UseSecret(6, "");
    if (t.Suite == 1) c.UseKeys(Suite0Keys(), 1);
    if (t.Suite == 2) c.UseKeys(Suite1Keys(kP256Public), 2);
    if (t.Suite == 3) c.UseKeys(Suite2Keys(), 3);
    for (size_t i = 0; i < t.Layers.size(); ++i)
      c.Context.ProtectionLayers[i] = t.Layers[i];
    c.Context.UseDedicatedKey = t.Dedicated ? 1 : 0;
    ASSERT_EQ(c.Establish(), 0) << c.Message();
    ReadClock(c);
    ASSERT_EQ(c.Read(GetXml(3, kEnergy, 2)), 0) << c.Message();
    EXPECT_NE(c.Message().find("<GetResponseNormal>"), std::string::npos) << c.Message();
    // The release request and response are ciphered like the association's initiate request.
    EXPECT_EQ(c.Release(), 0) << c.Message();
  }
}

// Counts up until told to repeat its last value.
uint32_t gLastCounter = 0;
bool gRepeatCounter = false;
uint32_t RepeatingCounter() {
  if (!gRepeatCounter) ++gLastCounter;
  return gLastCounter;
}

TEST_F(EngineAgainstMeter, AReplayedInvocationCounterIsRefused) {
  TEngineClient c(*Meter, 17);
  c.UseSecret(6, "");
  c.UseKeys(Suite0Keys(), 1);
  c.Context.ProtectionLayers[0] = Ciphering(1);
  gLastCounter = 4711;
  gRepeatCounter = false;
  c.Context.GetNextInvocationCounterFunc = RepeatingCounter;
  ASSERT_EQ(c.Establish(), 0) << c.Message();
  ASSERT_EQ(c.Read(GetXml(8, kClock, 2)), 0) << c.Message();
  gRepeatCounter = true;
  EXPECT_EQ(c.Read(GetXml(8, kClock, 2)), 1);
  EXPECT_EQ(c.Message(), "Unexpected response ExceptionResponse to GetRequest");
  // The refusal leaves the association usable for a fresh counter.
  gRepeatCounter = false;
  EXPECT_EQ(c.Read(GetXml(8, kClock, 2)), 0) << c.Message();
}

// The engine's log carries no context: one association's trace at a time.
std::string gTrace;
void KeepTrace(const char* s) {
  gTrace += s;
  gTrace += '\n';
}

TEST_F(EngineAgainstMeter, ActionSetAndGetWithAndWithoutTheAccessService) {
  const std::string success = "<Result Value=\"Success\" />";
  for (bool access : {true, false}) {
    SCOPED_TRACE(access ? "access service" : "get, set and action");
    TEngineClient c(*Meter, 1);
    c.UseSecret(2, "12345678");
    c.Context.Options = access ? 0 : 1;
    gTrace.clear();
    c.Context.LogStringFunc = KeepTrace;
    ASSERT_EQ(c.Establish(), 0) << c.Message();
    ASSERT_EQ(c.Read(GetXml(8, kClock, 2)), 0) << c.Message();
    EXPECT_NE(c.Message().find("<OctetString Value=\"07"), std::string::npos) << c.Message();
    ASSERT_EQ(c.Write(SetXml(3, "0100200700FF", 2, "<LongUnsigned Value=\"0063\" />")), 0) << c.Message();
    EXPECT_NE(c.Message().find(success), std::string::npos) << c.Message();
    ASSERT_EQ(c.Read(GetXml(3, "0100200700FF", 2)), 0) << c.Message();
    EXPECT_NE(c.Message().find("<LongUnsigned Value=\"0063\" />"), std::string::npos) << c.Message();
    // The clock's adjust_to_quarter.
    ASSERT_EQ(c.Invoke(ActionXml(8, kClock, 1, "<Integer Value=\"00\" />")), 0) << c.Message();
    EXPECT_NE(c.Message().find(success), std::string::npos) << c.Message();
    // A method the object does not have.
    ASSERT_EQ(c.Invoke(ActionXml(8, kClock, 9, "<Integer Value=\"00\" />")), 0) << c.Message();
    EXPECT_EQ(c.Message().find(success), std::string::npos) << c.Message();
    EXPECT_EQ(c.Release(), 0) << c.Message();
    EXPECT_EQ(gTrace.find("<AccessRequest>") != std::string::npos, access);
    EXPECT_EQ(gTrace.find("<ActionRequestNormal>") != std::string::npos, !access);
  }
}

TEST_F(EngineAgainstMeter, LongValuesInBlocksBothWaysWithASmallPduSize) {
  // 150 octets cannot travel in one APDU of 64 octets.
  std::string longValue;
  for (int i = 0; i < 150; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", i);
    longValue += hex;
  }
  const std::string valueXml = "<OctetString Value=\"" + longValue + "\" />";
  struct TCase {
    const char* Name;
    uint32_t DoNotAdvertise;
  } cases[] = {
      {"data blocks of get and set", 0},
      {"general block transfer", (1u << 11) | (1u << 12)},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.Name);
    TEngineClient c(*Meter, 43);
    c.UseSecret(2, "43434343");
    c.Context.DoNotAdvertizeCBBits = t.DoNotAdvertise;
    ASSERT_EQ(c.Establish(), 0) << c.Message();
    c.RoundTrips = 0;
    ASSERT_EQ(c.Write(SetXml(8, kClock, 5, valueXml)), 0) << c.Message();
    EXPECT_NE(c.Message().find("<Result Value=\"Success\" />"), std::string::npos) << c.Message();
    EXPECT_GE(c.RoundTrips, 3);
    c.RoundTrips = 0;
    ASSERT_EQ(c.Read(GetXml(8, kClock, 5)), 0) << c.Message();
    EXPECT_NE(c.Message().find(longValue), std::string::npos) << c.Message();
    EXPECT_GE(c.RoundTrips, 3);
    ASSERT_EQ(c.Read(GetXml(15, kAssociation, 2)), 0) << c.Message();
    EXPECT_GT(ArrayEntries(c.Message()), 10);
    EXPECT_EQ(c.Release(), 0) << c.Message();
  }
}

TEST(EngineAgainstALargeMeter, ObjectListOf5000EntriesInDataBlocks) {
  TMeterProcess meter({"--objects", "5000"});
  ASSERT_TRUE(meter.Running());
  TEngineClient c(meter, 16);
  ASSERT_EQ(c.Establish(), 0) << c.Message();
  c.RoundTrips = 0;
  ASSERT_EQ(c.Read(GetXml(15, kAssociation, 2)), 0) << c.Message();
  EXPECT_GT(ArrayEntries(c.Message()), 5000);
  EXPECT_GT(c.RoundTrips, 1);
  EXPECT_EQ(c.Release(), 0) << c.Message();
}

struct TFaultCase {
  const char* Name;
  std::vector<std::string> Switch;
  int ResponseTimeoutMs;
  const char* Message;
  // A closed connection is seen either while sending or while waiting, as the two sides race.
  const char* OtherMessage = nullptr;
};

// Each fault ends the exchange in the engine's message; the next connection starts afresh (the
// switches count the requests of each connection).
TEST(EngineAgainstAFaultyMeter, EachFaultEndsInAClearMessage) {
  const TFaultCase cases[] = {
      {"slow answers", {"--delay-ms", "2000"}, 300, "No response"},
      {"silence after two requests", {"--silent-after", "2"}, 1000, "No response"},
      {"malformed third answer", {"--malformed-at", "3"}, 10000, "Wrong encoding in pdu"},
      {"connection closed at the third request",
       {"--close-at", "3"},
       10000,
       "Connection closed by the peer",
       "\"TCPClient\" is not connected"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.Name);
    TMeterProcess meter(t.Switch);
    ASSERT_TRUE(meter.Running());
    {
      TEngineClient c(meter, 16, t.ResponseTimeoutMs);
      int32_t rc = c.Establish();
      for (int i = 0; rc == 0 && i < 2; ++i)
        rc = c.Read(GetXml(8, kClock, 2));
      EXPECT_EQ(rc, 1);
      if (!t.OtherMessage || c.Message() != t.OtherMessage) {
        EXPECT_EQ(c.Message(), t.Message);
      }
    }
    // A patient client on a new connection gets its association and its first answer.
    TEngineClient next(meter, 16, 20000);
    ASSERT_EQ(next.Establish(), 0) << next.Message();
    ASSERT_EQ(next.Read(GetXml(8, kClock, 2)), 0) << next.Message();
  }
}

}  // namespace

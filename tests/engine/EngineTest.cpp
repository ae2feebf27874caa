// The engine driven through its C interface alone, against a scripted meter.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "DLMSProtocol.h"
#include "ScriptedMeter.h"

using namespace brannick::enginetest;

namespace {

// The APDUs of a recorded exchange, request and response in turn.
std::vector<std::pair<std::string, std::string>> Capture(const std::string& name) {
  std::ifstream in(std::string(BRANNICK_SOURCE_DIR) + "/tests/fixtures/captures/" + name);
  std::vector<std::pair<std::string, std::string>> out;
  std::string line;
  while (std::getline(in, line)) {
    bool tx = line.starts_with("TX:");
    if (!tx && !line.starts_with("RX:")) continue;
    std::string octets = OctetsOf(line.substr(3));
    std::string apdus;
    for (size_t pos = 0; pos + 8 <= octets.size();) {
      size_t len = static_cast<uint8_t>(octets[pos + 6]) * 256u + static_cast<uint8_t>(octets[pos + 7]);
      apdus += octets.substr(pos + 8, len);
      pos += 8 + len;
    }
    if (tx)
      out.emplace_back(HexOf(apdus), "");
    else
      out.back().second = HexOf(apdus);
  }
  return out;
}

class Engine : public TEngineFixture {
 protected:
  // Steps from a recorded exchange; the first request (the association request) is ours and may
  // differ from the recorded client's.
  void Script(const std::string& capture, bool exactAssociationRequest = false) {
    auto apdus = Capture(capture);
    for (size_t i = 0; i < apdus.size(); ++i) {
      meter.Steps.push_back({i == 0 && !exactAssociationRequest ? "" : apdus[i].first, apdus[i].second});
    }
  }
  void Associate(int applicationContext = 3, int mechanism = 1) {
    ctx.ApplicationContext = applicationContext;
    ctx.MechanismName = mechanism;
    ASSERT_EQ(EstablishAA(&ctx), 0) << Result();
  }
};

const char* kGetClockTime =
    "<GetRequestNormal><InvokeIdAndPriority Value=\"C1\" /><AttributeDescriptor><ClassId Value=\"0008\" />"
    "<InstanceId Value=\"0000010000FF\" /><AttributeId Value=\"02\" "
    "/></AttributeDescriptor></GetRequestNormal>";

}  // namespace

TEST(EngineInterface, ClearedAndMissingContexts) {
  TDLMSProtocolContext ctx;
  std::memset(&ctx, 0xAB, sizeof ctx);
  EXPECT_EQ(ClearContext(&ctx), 0);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&ctx);
  for (size_t i = 0; i < sizeof ctx; ++i)
    ASSERT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(ReadAttributes(&ctx, kGetClockTime), 1);
  EXPECT_STREQ(ctx.Result, "Context not properly initialized (DoEstablishAA not called)");
  EXPECT_EQ(ReadAttributes(nullptr, kGetClockTime), 1);
  EXPECT_EQ(WriteAttributes(nullptr, ""), 1);
  EXPECT_EQ(InvokeMethod(nullptr, "", 1), 1);
  EXPECT_EQ(ReleaseAA(nullptr), 1);
  // An address the engine never made is not taken for a state.
  int foreign = 0;
  ctx.ReservedRef = &foreign;
  EXPECT_EQ(ReleaseAA(&ctx), 1);
  EXPECT_STREQ(ctx.Result, "Context not properly initialized (DoEstablishAA not called)");
  EXPECT_STREQ(DLMSProtocolVersion(), "DLMSProtocol version 107");
}

TEST_F(Engine, EstablishChecksTheContextInOrder) {
  static const uint8_t key16[16] = {};
  static const uint8_t title[8] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
  struct Case {
    const char* message;
    std::function<void(TDLMSProtocolContext&)> fill;
  };
  const Case cases[] = {
      {"Illegal Application Context Name", [](auto& c) { c.ApplicationContext = 0; }},
      {"Illegal Mechanism Name", [](auto& c) { c.MechanismName = 9; }},
      {"Call-back \"SendReceiveDataFunc\" is not specified",
       [](auto& c) { c.SendReceiveDataFunc = nullptr; }},
      {"A ciphering context requires a security suite", [](auto& c) { c.ApplicationContext = 4; }},
      {"Illegal Security Suite", [](auto& c) { c.SecuritySuite = 4; }},
      {"Usage of dedicated keys require security suite 0 to 2", [](auto& c) { c.UseDedicatedKey = 1; }},
      {"Encryption Key required", [](auto& c) { c.SecuritySuite = 1; }},
      {"Master Key required",
       [](auto& c) {
         c.SecuritySuite = 1;
         c.EncryptionKey = key16;
       }},
      {"Client System Title required",
       [](auto& c) {
         c.SecuritySuite = 1;
         c.EncryptionKey = c.MasterKey = key16;
       }},
      {"Server System Title required",
       [](auto& c) {
         c.SecuritySuite = 1;
         c.EncryptionKey = c.MasterKey = key16;
         c.ClientSystemTitle = title;
       }},
      {"Client Public Signing Key required",
       [](auto& c) {
         c.SecuritySuite = 2;
         c.EncryptionKey = c.MasterKey = key16;
         c.ClientSystemTitle = c.ServerSystemTitle = title;
       }},
      {"Illegal protection layer kind", [](auto& c) { c.ProtectionLayers[0].Kind = 3; }},
      {"Protection layer style needed", [](auto& c) { c.ProtectionLayers[0].Kind = 1; }},
      {"Protection layer key info needed",
       [](auto& c) {
         c.ProtectionLayers[0].Kind = 1;
         c.ProtectionLayers[0].Style = 5;
       }},
      {"Protection layer Originator needed", [](auto& c) { c.ProtectionLayers[0].Kind = 2; }},
      {"SignInitiateRequest requires security suite 1 of 2", [](auto& c) { c.SignInitiateRequest = 1; }},
  };
  for (const auto& c : cases) {
    if (ctx.ReservedRef) {
      ctx.RLRQSupported = 0;
      ReleaseAA(&ctx);
    }
    ClearContext(&ctx);
    meter.Attach(ctx);
    ctx.ApplicationContext = 3;
    ctx.MechanismName = 1;
    c.fill(ctx);
    EXPECT_EQ(EstablishAA(&ctx), 1) << c.message;
    EXPECT_EQ(Result(), c.message);
    EXPECT_TRUE(meter.Sent.empty()) << c.message;
  }
  // A layer list ends at the first empty slot: a bad slot after it is never looked at.
  ReleaseAA(&ctx);
  ClearContext(&ctx);
  meter.Attach(ctx);
  ctx.ProtectionLayers[1].Kind = 7;
  ctx.ApplicationContext = 0;
  EXPECT_EQ(EstablishAA(&ctx), 1);
  EXPECT_EQ(Result(), "Illegal Application Context Name");
  // The failed call still left a state: the next call passes the initialisation check.
  EXPECT_EQ(ReadAttributes(&ctx, kGetClockTime), 1);
  EXPECT_NE(Result(), "Context not properly initialized (DoEstablishAA not called)");
}

TEST_F(Engine, ReplaysARecordedSessionWithoutSecurity) {
  Script("ln_wrapper_noauth_get.txt");
  ctx.Options = 1;  // the recorded client used Get, not the Access service the meter granted
  ctx.RLRQSupported = 1;
  Associate();
  // The association request proposes the logical-name conformance without security fields.
  const std::string aarq = meter.Sent[0];
  EXPECT_TRUE(aarq.starts_with("60")) << aarq;
  EXPECT_EQ(aarq.find("8A"), std::string::npos) << aarq;

  // The object list arrives in two data blocks.
  ASSERT_EQ(
      ReadAttributes(&ctx,
                     "<GetRequestNormal><InvokeIdAndPriority Value=\"C1\" /><AttributeDescriptor><ClassId "
                     "Value=\"000F\" /><InstanceId Value=\"0000280000FF\" /><AttributeId Value=\"02\" "
                     "/></AttributeDescriptor></GetRequestNormal>"),
      0)
      << Result();
  EXPECT_TRUE(
      Result().starts_with("<GetResponseNormal>\r\n  <InvokeIdAndPriority Value=\"C1\" />\r\n  <Result>\r\n"
                           "    <Data>\r\n      <Array Qty=\"0018\" >\r\n"))
      << Result().substr(0, 300);
  ASSERT_EQ(ReadAttributes(&ctx, kGetClockTime), 0) << Result();
  EXPECT_NE(Result().find("<OctetString Value=\"07EA0C0F02070C3000000000\" />"), std::string::npos)
      << Result();
  for (const char* attribute : {"02", "03"}) {
    std::string request =
        std::string(
            "<GetRequestNormal><InvokeIdAndPriority Value=\"C1\" /><AttributeDescriptor><ClassId "
            "Value=\"0003\" /><InstanceId Value=\"0101151900FF\" /><AttributeId Value=\"") +
        attribute + "\" /></AttributeDescriptor></GetRequestNormal>";
    ASSERT_EQ(ReadAttributes(&ctx, request.c_str()), 0) << Result();
  }
  EXPECT_NE(Result().find("<Structure Qty=\"0002\" >"), std::string::npos) << Result();
  ASSERT_EQ(ReleaseAA(&ctx), 0) << Result();
  EXPECT_EQ(ctx.ReservedRef, nullptr);
  EXPECT_TRUE(meter.Done());
  EXPECT_EQ(meter.Mismatch, "");
  // Every exchange was logged with its title and the XML indented by 20 spaces.
  bool sawRequest = false;
  for (const auto& l : meter.Log)
    sawRequest |= l == "REQUEST:";
  EXPECT_TRUE(sawRequest);
  EXPECT_NE(std::find(meter.Log.begin(), meter.Log.end(), std::string(20, ' ') + "<GetRequest>"),
            meter.Log.end());
}

TEST_F(Engine, ReplaysALowLevelSecuritySession) {
  Script("ln_wrapper_lls.txt", true);
  static const char password[] = "Gurux";
  ctx.Secret = {5, reinterpret_cast<const uint8_t*>(password)};
  ctx.Options = 1;
  ctx.RLRQSupported = 1;
  // The recorded client proposed a different conformance: leave out what it did not propose.
  ctx.DoNotAdvertizeCBBits = 0;
  ctx.ApplicationContext = 3;
  ctx.MechanismName = 2;
  meter.Steps[0].Request.clear();
  ASSERT_EQ(EstablishAA(&ctx), 0) << Result();
  EXPECT_NE(meter.Sent[0].find("8A0207808B0760857405080201AC0780054775727578"), std::string::npos)
      << meter.Sent[0];
  // The password is not in any log line.
  for (const auto& l : meter.Log)
    EXPECT_EQ(l.find("4775727578"), std::string::npos) << l;
}

TEST_F(Engine, TransportFailuresAreReportedNotCrashed) {
  meter.Steps.push_back({"", "", 1, "Link down"});
  ctx.ApplicationContext = 3;
  ctx.MechanismName = 1;
  EXPECT_EQ(EstablishAA(&ctx), 1);
  EXPECT_EQ(Result(), "Link down");
  ASSERT_EQ(ReleaseAA(&ctx), 0);  // RLRQSupported is clear: only frees the state

  ClearContext(&ctx);
  meter = TScriptedMeter{};
  meter.Attach(ctx);
  Script("ln_wrapper_noauth_get.txt");
  meter.ReportedLength = 262145;
  ctx.ApplicationContext = 3;
  ctx.MechanismName = 1;
  EXPECT_EQ(EstablishAA(&ctx), 1);
  EXPECT_EQ(Result(),
            "The transport call-back reported 262145 octets received into a buffer of 262144 octets");
}

TEST_F(Engine, SendReceiveApduAndItsBuffer) {
  Script("ln_wrapper_noauth_get.txt");
  ctx.Options = 1;
  Associate();
  auto apdus = Capture("ln_wrapper_noauth_get.txt");
  meter.Steps.erase(meter.Steps.begin() + 1, meter.Steps.begin() + 3);
  std::string request = OctetsOf(apdus[3].first);
  uint8_t in[64];
  int32_t length = 0;
  const int32_t needed = static_cast<int32_t>(OctetsOf(apdus[3].second).size());
  EXPECT_EQ(SendReceiveAPDU(&ctx, reinterpret_cast<const uint8_t*>(request.data()),
                            static_cast<int32_t>(request.size()), in, needed - 1, &length),
            1);
  EXPECT_EQ(length, needed);
  EXPECT_EQ(Result(), "InAPDU buffer too small (" + std::to_string(needed - 1) + "), needs " +
                          std::to_string(needed) + " ");
  const uint8_t bad[] = {0xCA, 0x00};
  EXPECT_EQ(SendReceiveAPDU(&ctx, bad, 2, in, sizeof in, &length), 1);
  EXPECT_EQ(Result(), "OutAPDU is not legal (T_COSEMpdu : illegal Tag 202)");
}

namespace {
std::vector<uint32_t> gCounters;
size_t gCounterIndex = 0;
uint32_t ScriptedCounter() {
  return gCounterIndex < gCounters.size() ? gCounters[gCounterIndex++] : 0xFFFFFFFF;
}
}  // namespace

// A ciphered association with high-level GMAC authentication against the recorded meter. That
// meter answered with the very challenge the client sent, which a careful client refuses; with a
// challenge of our own, every ciphered request up to the GMAC answer must equal the recorded
// client's octet for octet (same keys, same counters), and the meter's answer, made for the
// recorded challenge, must then be refused.
class CipheredGmac : public Engine {
 protected:
  std::string title = "ABCDEFGH";
  std::string ek = OctetsOf("000102030405060708090A0B0C0D0E0F");
  std::string ak = OctetsOf("D0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF");
  std::string challenge;

  void Prepare(const std::string& challengeHex) {
    Script("ln_wrapper_hls_gmac_AE.txt");
    challenge = OctetsOf(challengeHex);
    ctx.SecuritySuite = 1;
    ctx.EncryptionKey = reinterpret_cast<const uint8_t*>(ek.data());
    ctx.AuthenticationKey = reinterpret_cast<const uint8_t*>(ak.data());
    ctx.MasterKey = reinterpret_cast<const uint8_t*>(ek.data());
    ctx.ClientSystemTitle = ctx.ServerSystemTitle = reinterpret_cast<const uint8_t*>(title.data());
    ctx.HLSChallenge = {static_cast<int32_t>(challenge.size()),
                        reinterpret_cast<const uint8_t*>(challenge.data())};
    ctx.ProtectionLayers[0].Kind = 1;
    ctx.ProtectionLayers[0].Style = 1;
    ctx.ProtectionLayers[0].ProtectionServices = 3;  // authenticated and encrypted
    ctx.Options = 1;
    // Initiate request, the GMAC answer, then the ciphered action that carries it.
    gCounters = {0, 1, 2};
    gCounterIndex = 0;
    ctx.GetNextInvocationCounterFunc = ScriptedCounter;
    ctx.ApplicationContext = 4;
    ctx.MechanismName = 6;
  }
};

TEST_F(CipheredGmac, TheRecordedEchoedChallengeIsRefused) {
  Prepare("366AE0CBEFF61717EBCDC55DDBAC729A");
  EXPECT_EQ(EstablishAA(&ctx), 1);
  EXPECT_EQ(Result(), "Responding auth. value = calling auth. value");
}

TEST_F(CipheredGmac, RequestsMatchTheRecordedClientAndAForeignAnswerIsRefused) {
  Prepare("00112233445566778899AABBCCDDEEFF");
  EXPECT_EQ(EstablishAA(&ctx), 1);
  EXPECT_EQ(Result(), "Illegal response to challenge");
  ASSERT_EQ(meter.Sent.size(), 2u);
  // The ciphered action carrying f(StoC) is the recorded one, octet for octet.
  EXPECT_EQ(meter.Mismatch, "");
  EXPECT_TRUE(meter.Sent[1].starts_with("CB3130000000")) << meter.Sent[1];
  // The association request carried our challenge and a ciphered initiate request with counter 0.
  EXPECT_NE(meter.Sent[0].find("AC12801000112233445566778899AABBCCDDEEFF"), std::string::npos)
      << meter.Sent[0];
  EXPECT_NE(meter.Sent[0].find("211F3000000000"), std::string::npos) << meter.Sent[0];
  // The deciphered initiate response was logged; no key value was.
  EXPECT_NE(std::find(meter.Log.begin(), meter.Log.end(), "DECIPHERED USER INFORMATION"), meter.Log.end());
  for (const auto& l : meter.Log) {
    EXPECT_EQ(l.find("000102030405060708090A0B0C0D0E0F"), std::string::npos) << l;
    EXPECT_EQ(l.find("D0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF"), std::string::npos) << l;
  }
}

namespace {
// The recorded meter's short names: the association at FA00, the clock at 0140, serial number at 00D0.
int32_t RecordedShortNames(PDLMSProtocolContext, const uint8_t* InstanceId, int32_t ClassId,
                           int32_t Attribute, uint16_t* ShortName) {
  uint16_t base = ClassId == 12 ? 0xFA00 : ClassId == 8 ? 0x0140 : 0x00D0;
  *ShortName = static_cast<uint16_t>(base + (Attribute - 1) * 8);
  return 0;
}
}  // namespace

TEST_F(Engine, ReplaysAShortNameSession) {
  Script("sn_wrapper_noauth.txt");
  ctx.RLRQSupported = 1;
  ctx.GetShortNameOfAttributeFunc = RecordedShortNames;
  Associate(1);
  auto get = [&](const char* classId, const char* instance) {
    std::string request = std::string(
                              "<GetRequestNormal><InvokeIdAndPriority Value=\"C1\" /><AttributeDescriptor>"
                              "<ClassId Value=\"") +
                          classId + "\" /><InstanceId Value=\"" + instance +
                          "\" /><AttributeId Value=\"02\" /></AttributeDescriptor></GetRequestNormal>";
    EXPECT_EQ(ReadAttributes(&ctx, request.c_str()), 0) << Result();
    return Result();
  };
  EXPECT_NE(get("000C", "0000280000FF").find("<Array Qty=\"0018\" >"), std::string::npos) << Result();
  // Short-name answers come back in get-response form.
  EXPECT_NE(get("0008", "0000010000FF").find("<OctetString Value=\"07EA0C0F02070D2200000000\" />"),
            std::string::npos)
      << Result();
  EXPECT_NE(get("0001", "0000600100FF").find("<OctetString Value=\"\\GRX0000000123456\" />"),
            std::string::npos)
      << Result();
  ASSERT_EQ(ReleaseAA(&ctx), 0) << Result();
  EXPECT_TRUE(meter.Done());
  EXPECT_EQ(meter.Mismatch, "");
}

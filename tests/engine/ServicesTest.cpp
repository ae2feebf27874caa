// The engine's checks and segmentation paths, each against a meter scripted for the case.
#include <gtest/gtest.h>

#include <cstring>

#include "DLMSProtocol.h"
#include "ScriptedMeter.h"
#include "xmlpdu/Acse.h"

using namespace brannick::enginetest;
using namespace brannick::xmlpdu;

namespace {

// The octets of an APDU written as XML.
std::string Apdu(const std::string& xml) {
  std::string octets;
  TCOSEMPduBase::MakeAnyFromXml<T_COSEMpdu>(xmlIgnore, xml)->EncodeToPduStr(octets);
  return HexOf(octets);
}

// An initiate response granting the conformance bits named, with a maximum PDU size.
std::string InitiateResponse(const std::string& bits, const std::string& maxPdu = "0400",
                             const std::string& vaa = "0007", const std::string& version = "06") {
  return "<InitiateResponse><NegotiatedQualityOfService Value=\"00\" /><NegotiatedDlmsVersionNumber "
         "Value=\"" +
         version + "\" /><NegotiatedConformance>" + bits +
         "</NegotiatedConformance><NegotiatedMaxPduSize Value=\"" + maxPdu + "\" /><VaaName Value=\"" + vaa +
         "\" /></InitiateResponse>";
}

std::string Bit(const char* name) {
  return std::string("<ConformanceBit Name=\"") + name + "\" />";
}

const std::string kGetBits = Bit("BlockTransferWithGetOrRead") + Bit("BlockTransferWithSetOrWrite") +
                             Bit("Get") + Bit("Set") + Bit("Action") + Bit("SelectiveAccess");

// An association response with the given middle fields and user information.
std::string Aare(const std::string& fields, const std::string& user, const std::string& context = "LN",
                 const std::string& prefix = "") {
  return Apdu("<AssociationResponse>" + prefix + "<ApplicationContextName Value=\"" + context + "\" />" +
              fields + user + "</AssociationResponse>");
}

const std::string kAccepted =
    "<AssociationResult Value=\"00\" /><ResultSourceDiagnostic><ACSEServiceUser Value=\"00\" "
    "/></ResultSourceDiagnostic>";

class EngineServices : public TEngineFixture {
 protected:
  void SetUp() override {
    TEngineFixture::SetUp();
    ctx.ApplicationContext = 3;
    ctx.MechanismName = 1;
    ctx.Options = 1;
  }
  void Associate(const std::string& bits = kGetBits, const std::string& maxPdu = "0400") {
    meter.Steps.push_back({"", Aare(kAccepted, InitiateResponse(bits, maxPdu))});
    ASSERT_EQ(EstablishAA(&ctx), 0) << Result();
  }
};

const char* kGetClock =
    "<GetRequestNormal><InvokeIdAndPriority Value=\"C1\" /><AttributeDescriptor><ClassId Value=\"0008\" />"
    "<InstanceId Value=\"0000010000FF\" /><AttributeId Value=\"02\" "
    "/></AttributeDescriptor></GetRequestNormal>";

}  // namespace

TEST_F(EngineServices, AssociationResponseChecksInOrder) {
  static const std::string password = "secret";
  struct Case {
    int mechanism;
    std::string aare;
    const char* message;
  };
  const std::string ok = InitiateResponse(kGetBits);
  const Case cases[] = {
      {1, Apdu("<ReleaseResponse></ReleaseResponse>"), "Unexpected response to AssociationRequest"},
      {1, Aare(kAccepted, ok, "LN", "<ProtocolVersion Value=\"0\" />"),
       "AARE Protocol-version field present, but a wrong value"},
      {1, Aare(kAccepted, ok, "SN"), "Unexpected application context name"},
      {1,
       Aare("<AssociationResult Value=\"01\" /><ResultSourceDiagnostic><ACSEServiceUser Value=\"01\" />"
            "</ResultSourceDiagnostic>",
            ok),
       "Association is not \"accepted\""},
      {1,
       Aare("<AssociationResult Value=\"00\" /><ResultSourceDiagnostic><ACSEServiceProvider Value=\"00\" />"
            "</ResultSourceDiagnostic>",
            ok),
       "Result-source-disgnostic is not ACSE-service-user"},
      {4, Aare(kAccepted, ok), "\"Authentication required\" expected"},
      {1, Aare(kAccepted + "<ResponderACSERequirement Value=\"1\" />", ok),
       "Unexpected responded acse-requirement"},
      {2, Aare(kAccepted + "<RespondingAuthenticationValue Value=\"0102030405060708\" />", ok),
       "Unexpected responding authentication value"},
      {2,
       Aare(kAccepted +
                "<ResponderACSERequirement Value=\"1\" /><MechanismName Value=\"HIGH_SECURITY_MD5\" />",
            ok),
       "Mechanism name absent or wrong"},
      {4,
       Aare("<AssociationResult Value=\"00\" /><ResultSourceDiagnostic><ACSEServiceUser Value=\"0E\" />"
            "</ResultSourceDiagnostic><ResponderACSERequirement Value=\"1\" /><MechanismName "
            "Value=\"HIGH_SECURITY_MD5\" /><RespondingAuthenticationValue Value=\"01020304050607\" />",
            ok),
       "Illegal responding-authentication-value"},
      {1,
       Aare(kAccepted,
            "<ConfirmedServiceError><Service Value=\"01\" /><ServiceError><Initiate Value=\"Other\" />"
            "</ServiceError></ConfirmedServiceError>"),
       "User-information is not InitiateResponse"},
      {1, Aare(kAccepted, InitiateResponse(kGetBits, "0400", "0007", "05")),
       "Illegal negotiated DLMS version number"},
      {1, Aare(kAccepted, InitiateResponse(kGetBits, "000B")), "Server-max-receive-pdu-size is to small"},
      {1, Aare(kAccepted, InitiateResponse(kGetBits, "0400", "FA00")), "Illegal VAA-name"},
      {7,
       Aare("<AssociationResult Value=\"00\" /><ResultSourceDiagnostic><ACSEServiceUser Value=\"0E\" />"
            "</ResultSourceDiagnostic>",
            ok),
       "No system title received"},
  };
  for (const auto& c : cases) {
    if (ctx.ReservedRef) ReleaseAA(&ctx);
    meter = TScriptedMeter{};
    meter.Attach(ctx);
    meter.Steps.push_back({"", c.aare});
    ctx.MechanismName = c.mechanism;
    ctx.Secret = {static_cast<int32_t>(password.size()), reinterpret_cast<const uint8_t*>(password.data())};
    EXPECT_EQ(EstablishAA(&ctx), 1) << c.message;
    EXPECT_EQ(Result(), c.message);
  }
}

TEST_F(EngineServices, ProposedConformanceLeavesOutWhatTheCallerAsks) {
  ctx.DoNotAdvertizeCBBits = (1u << 17) | 0xFF000000u;
  Associate();
  auto aarq = TCOSEMPduBase::MakeAnyFromPdu<T_COSEMpdu>(xmlIgnore, OctetsOf(meter.Sent[0]));
  const std::string xml = aarq->ToXMLString();
  EXPECT_EQ(xml.find("\"Access\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("\"Get\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("<ProposedMaxPduSize Value=\"FFFF\" />"), std::string::npos) << xml;
}

TEST_F(EngineServices, GetWithDataBlocks) {
  Associate();
  // Blocks numbered from 5: the next must be 6.
  meter.Steps.push_back({"C001C100080000010000FF0200", "C402C1 00 00000005 00 03 090241"});
  meter.Steps.push_back({"C002C100000005", "C402C1 01 00000006 00 01 42"});
  ASSERT_EQ(ReadAttributes(&ctx, kGetClock), 0) << Result();
  EXPECT_NE(Result().find("<OctetString Value=\"\\AB\" />"), std::string::npos) << Result();
  EXPECT_EQ(meter.Mismatch, "");

  meter.Steps.push_back({"", "C402C1 00 00000005 00 02 0901"});
  meter.Steps.push_back({"", "C402C1 01 00000007 00 01 33"});
  EXPECT_EQ(ReadAttributes(&ctx, kGetClock), 1);
  EXPECT_EQ(Result(), "Block number out of sequence rec.7, exp.6");

  // A data-access result in the middle ends the transfer with that result.
  meter.Steps.push_back({"", "C402C1 00 00000001 00 02 0901"});
  meter.Steps.push_back({"", "C402C1 01 00000002 01 0B"});
  ASSERT_EQ(ReadAttributes(&ctx, kGetClock), 0) << Result();
  EXPECT_NE(Result().find("<DataAccessError Value=\"ObjectUnavailable\" />"), std::string::npos) << Result();
}

TEST_F(EngineServices, GetBlocksNeedTheConformanceBit) {
  Associate(Bit("Get"));
  meter.Steps.push_back({"", "C402C1 00 00000001 00 02 0901"});
  EXPECT_EQ(ReadAttributes(&ctx, kGetClock), 1);
  EXPECT_EQ(Result(), "Block-transfer-with-get received when not allowed by the conformance block");
  EXPECT_TRUE(meter.Done());
  meter.Steps.push_back({"", "D8 01 01"});
  EXPECT_EQ(ReadAttributes(&ctx, kGetClock), 1);
  EXPECT_EQ(Result(), "Unexpected response ExceptionResponse to GetRequest");
}

TEST_F(EngineServices, GeneralBlockTransferBothWays) {
  // A server that takes 40 octets: block size 27.
  Associate(kGetBits + Bit("GeneralBlockTransfer"), "0028");
  const std::string value(60, 'x');
  const std::string set =
      "<SetRequestNormal><InvokeIdAndPriority Value=\"C1\" /><AttributeDescriptor><ClassId "
      "Value=\"0001\" /><InstanceId Value=\"0000600100FF\" /><AttributeId Value=\"02\" />"
      "</AttributeDescriptor><Value><VisibleString Value=\"\\" +
      value + "\" /></Value></SetRequestNormal>";
  // Without block transfer with set the request goes whole and GBT splits it: 3 blocks.
  ctx.DoNotAdvertizeCBBits = 0;
  if (ctx.ReservedRef) ReleaseAA(&ctx);
  meter = TScriptedMeter{};
  meter.Attach(ctx);
  Associate(Bit("Set") + Bit("GeneralBlockTransfer"), "0028");
  meter.Steps.push_back({"", "E0 00 0001 0001 00"});
  meter.Steps.push_back({"", "E0 00 0002 0002 00"});
  meter.Steps.push_back({"", "E0 81 0001 0003 04 C5 01 C1 00"});
  ASSERT_EQ(WriteAttributes(&ctx, set.c_str()), 0) << Result();
  ASSERT_EQ(meter.Sent.size(), 4u);
  EXPECT_TRUE(meter.Sent[1].starts_with("E001000100001B")) << meter.Sent[1];
  EXPECT_TRUE(meter.Sent[2].starts_with("E001000200011B")) << meter.Sent[2];
  EXPECT_TRUE(meter.Sent[3].starts_with("E08100030002")) << meter.Sent[3];
  EXPECT_NE(Result().find("<Result Value=\"Success\" />"), std::string::npos) << Result();

  // A response in three blocks is acknowledged block by block.
  const std::string response = "C401C1000903414243";
  meter.Steps.push_back({"", "E0 01 0001 0000 03 " + response.substr(0, 6)});
  meter.Steps.push_back({"E0810001000100", "E0 01 0002 0000 03 " + response.substr(6, 6)});
  meter.Steps.push_back({"E0810002000200", "E0 81 0003 0000 03 " + response.substr(12)});
  ASSERT_EQ(ReadAttributes(&ctx, kGetClock), 0) << Result();
  EXPECT_NE(Result().find("<OctetString Value=\"\\ABC\" />"), std::string::npos) << Result();
  EXPECT_EQ(meter.Mismatch, "");

  meter.Steps.push_back({"", "E0 01 0002 0000 00"});
  EXPECT_EQ(ReadAttributes(&ctx, kGetClock), 1);
  EXPECT_EQ(Result(), "Unexpected block number 2");
  meter.Steps.push_back({"", "E0 81 0001 0000 00"});
  EXPECT_EQ(ReadAttributes(&ctx, kGetClock), 1);
  EXPECT_EQ(Result(), "GBT transfered no data");
}

TEST_F(EngineServices, SetWithDataBlocks) {
  Associate(kGetBits, "0040");  // 64 octets
  const std::string set =
      "<SetRequestNormal><InvokeIdAndPriority Value=\"C1\" /><AttributeDescriptor><ClassId "
      "Value=\"0001\" /><InstanceId Value=\"0000600100FF\" /><AttributeId Value=\"02\" />"
      "</AttributeDescriptor><Value><VisibleString Value=\"\\" +
      std::string(50, 'y') + "\" /></Value></SetRequestNormal>";
  meter.Steps.push_back({"", "C5 02 C1 00000001"});
  meter.Steps.push_back({"", "C5 02 C1 00000002"});
  meter.Steps.push_back({"", "C5 03 C1 00 00000003"});
  ASSERT_EQ(WriteAttributes(&ctx, set.c_str()), 0) << Result();
  ASSERT_EQ(meter.Sent.size(), 4u);
  EXPECT_TRUE(meter.Sent[1].starts_with("C102C1")) << meter.Sent[1];
  EXPECT_TRUE(meter.Sent[2].starts_with("C103C10000000002")) << meter.Sent[2];
  EXPECT_TRUE(meter.Sent[3].starts_with("C103C10100000003")) << meter.Sent[3];
  EXPECT_EQ(Result(),
            "<SetResponseNormal><InvokeIdAndPriority Value=\"C1\" /><Result Value=\"Success\" />"
            "</SetResponseNormal>");

  meter.Steps.push_back({"", "C5 02 C1 00000002"});
  EXPECT_EQ(WriteAttributes(&ctx, set.c_str()), 1);
  EXPECT_EQ(Result(), "Unexpected BlockNumber 2 in SetResponseForDataBlock");
}

TEST_F(EngineServices, OverlongSetWithoutAnyBlockTransferFailsBeforeSending) {
  Associate(Bit("Set"), "0040");
  const std::string set =
      "<SetRequestNormal><InvokeIdAndPriority Value=\"C1\" /><AttributeDescriptor><ClassId "
      "Value=\"0001\" /><InstanceId Value=\"0000600100FF\" /><AttributeId Value=\"02\" />"
      "</AttributeDescriptor><Value><VisibleString Value=\"\\" +
      std::string(40, 'y') + "\" /></Value></SetRequestNormal>";
  size_t sent = meter.Sent.size();
  EXPECT_EQ(WriteAttributes(&ctx, set.c_str()), 1);
  EXPECT_EQ(Result(), "Block transfer needed but not supported");
  EXPECT_EQ(meter.Sent.size(), sent);
}

TEST_F(EngineServices, AccessServiceCarriesGetsWhenGranted) {
  ctx.Options = 0;
  Associate(kGetBits + Bit("Access"));
  meter.Steps.push_back({"", "DA 60000001 00 00 01 11 05 01 01 00"});
  ASSERT_EQ(ReadAttributes(&ctx, kGetClock), 0) << Result();
  EXPECT_TRUE(meter.Sent[1].starts_with("D960000001")) << meter.Sent[1];
  EXPECT_NE(Result().find("<Unsigned Value=\"05\" />"), std::string::npos) << Result();

  meter.Steps.push_back({"", "DA 60000001 03 010203 00 01 11 05 01 01 00"});
  EXPECT_EQ(ReadAttributes(&ctx, kGetClock), 1);
  EXPECT_EQ(Result(), "Unexpected \"date-time\"");
  meter.Steps.push_back({"", "DA 60000002 00 00 01 11 05 01 01 00"});
  EXPECT_EQ(ReadAttributes(&ctx, kGetClock), 1);
  EXPECT_EQ(Result(), "Wrong value of long-invoke-id-and-priority");
  // With bit 0 of the options the same request goes out as a get request.
  ctx.Options = 1;
  meter.Steps.push_back({"C001C100080000010000FF0200", "C401C1001105"});
  ASSERT_EQ(ReadAttributes(&ctx, kGetClock), 0) << Result();
  EXPECT_EQ(meter.Mismatch, "");
}

namespace {
int32_t ShortNames(PDLMSProtocolContext Context, const uint8_t* InstanceId, int32_t ClassId,
                   int32_t Attribute, uint16_t* ShortName) {
  if (ClassId == 99) {
    std::strcpy(Context->CallBackResult, "No short name for that object");
    return 1;
  }
  *ShortName = static_cast<uint16_t>(0x2000 + (Attribute - 1) * 8);
  return 0;
}
}  // namespace

TEST_F(EngineServices, ShortNameReadsAndWrites) {
  ctx.ApplicationContext = 1;
  ctx.GetShortNameOfAttributeFunc = ShortNames;
  meter.Steps.push_back(
      {"",
       Aare(kAccepted,
            InitiateResponse(Bit("Read") + Bit("Write") + Bit("BlockTransferWithGetOrRead"), "0400", "FA00"),
            "SN")});
  ASSERT_EQ(EstablishAA(&ctx), 0) << Result();
  meter.Steps.push_back({"0501022008", "0C 01 00 11 07"});
  ASSERT_EQ(ReadAttributes(&ctx, kGetClock), 0) << Result();
  EXPECT_NE(Result().find("<Unsigned Value=\"07\" />"), std::string::npos) << Result();
  meter.Steps.push_back({"", "0C 02 00 11 07 01 03"});
  EXPECT_EQ(ReadAttributes(&ctx, kGetClock), 1);
  EXPECT_EQ(Result(), "Wrong element count (2) in ReadResponse");
  // Read block transfer: the reassembled response holds the value.
  meter.Steps.push_back({"", "0C 01 02 00 0001 04 01001105"});
  meter.Steps.push_back({"05010500 01", "0C 01 02 01 0002 00"});
  ASSERT_EQ(ReadAttributes(&ctx, kGetClock), 0) << Result() << meter.Mismatch;
  EXPECT_NE(Result().find("<Unsigned Value=\"05\" />"), std::string::npos) << Result();
  // A write is answered in action-response form.
  meter.Steps.push_back({"06 01 02 2008 01 11 03", "0D 01 00"});
  ASSERT_EQ(
      WriteAttributes(&ctx,
                      "<SetRequestNormal><InvokeIdAndPriority Value=\"C1\" /><AttributeDescriptor><ClassId "
                      "Value=\"0008\" /><InstanceId Value=\"0000010000FF\" /><AttributeId Value=\"02\" />"
                      "</AttributeDescriptor><Value><Unsigned Value=\"03\" /></Value></SetRequestNormal>"),
      0)
      << Result();
  EXPECT_NE(Result().find("<Result Value=\"Success\" />"), std::string::npos) << Result();
  EXPECT_EQ(meter.Mismatch, "");
  // A failing callback's text is the answer.
  EXPECT_EQ(
      ReadAttributes(&ctx,
                     "<GetRequestNormal><InvokeIdAndPriority Value=\"C1\" /><AttributeDescriptor><ClassId "
                     "Value=\"0063\" /><InstanceId Value=\"0000010000FF\" /><AttributeId Value=\"02\" />"
                     "</AttributeDescriptor></GetRequestNormal>"),
      1);
  EXPECT_EQ(Result(), "No short name for that object");
}

TEST_F(EngineServices, ReleaseChecksTheReason) {
  ctx.RLRQSupported = 1;
  Associate();
  meter.Steps.push_back({"6203800100", "63 03 80 01 01"});
  EXPECT_EQ(ReleaseAA(&ctx), 1);
  EXPECT_EQ(Result(), "Unexpected reason in ReleaseResponse");
  EXPECT_NE(ctx.ReservedRef, nullptr);
  meter.Steps.push_back({"6203800100", "63 03 80 01 00"});
  EXPECT_EQ(ReleaseAA(&ctx), 0) << Result();
  EXPECT_EQ(ctx.ReservedRef, nullptr);
  EXPECT_EQ(meter.Mismatch, "");
}

TEST_F(EngineServices, ManyReadsHoldNoGrowingState) {
  Associate();
  for (int i = 0; i < 10000; ++i)
    meter.Steps.push_back({"C001C100080000010000FF0200", "C401C1001105"});
  for (int i = 0; i < 10000; ++i)
    ASSERT_EQ(ReadAttributes(&ctx, kGetClock), 0) << Result();
  EXPECT_EQ(meter.Mismatch, "");
}

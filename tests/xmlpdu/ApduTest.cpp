// Whole APDUs: the APDU choice, the security and block-transfer PDUs, the ACSE APDUs, and every APDU
// of the recorded exchanges with an independent meter.
#include <gtest/gtest.h>

#include <fstream>

#include "support/CodecTestUtil.h"
#include "xmlpdu/Acse.h"

using namespace brannick::xmlpdu;
using namespace brannick::xmlpdu::testing;

namespace {

std::unique_ptr<T_COSEMpdu> Decode(const std::string& hex) {
  return TCOSEMPduBase::MakeAnyFromPdu<T_COSEMpdu>(xmlIgnore, Octets(hex));
}
std::unique_ptr<T_COSEMpdu> Read(const std::string& xml) {
  return TCOSEMPduBase::MakeAnyFromXml<T_COSEMpdu>(xmlIgnore, xml);
}
std::string EncodedHex(const TCOSEMPduBase& p) {
  std::string s;
  p.EncodeToPduStr(s);
  return Hex(s);
}
// Octets -> object -> XML -> object -> octets must give back the input.
void ExpectRoundTrip(const std::string& hex) {
  TwoWays(T_COSEMpdu::Class, xmlIgnore, hex);
}

}  // namespace

TEST(Apdu, GetRequestWorkedExample) {
  const std::string xml =
      "<GetRequest><GetRequestNormal><InvokeIdAndPriority Value=\"C1\" /><AttributeDescriptor><ClassId "
      "Value=\"0008\" /><InstanceId Value=\"0000010000FF\" /><AttributeId Value=\"02\" "
      "/></AttributeDescriptor></GetRequestNormal></GetRequest>";
  auto pdu = Read(xml);
  EXPECT_EQ(pdu->Tag, 192);
  auto* get = pdu->ValueAs<T_GetRequest>();
  ASSERT_NE(get, nullptr);
  EXPECT_EQ(get->Tag, 1);
  auto* normal = get->ValueAs<T_GetRequestNormal>();
  ASSERT_NE(normal, nullptr);
  EXPECT_EQ(normal->AccessSelection(), nullptr);
  EXPECT_EQ(EncodedHex(*pdu), "C001C100080000010000FF0200");
  EXPECT_EQ(Decode("C0 01 C1 00 08 00 00 01 00 00 FF 02 00")->ToXMLString(),
            Lines({"<GetRequest>", "  <GetRequestNormal>", "    <InvokeIdAndPriority Value=\"C1\" />",
                   "    <AttributeDescriptor>", "      <ClassId Value=\"0008\" />",
                   "      <InstanceId Value=\"0000010000FF\" />", "      <AttributeId Value=\"02\" />",
                   "    </AttributeDescriptor>", "  </GetRequestNormal>", "</GetRequest>"}));
}

TEST(Apdu, TenLineLayoutOfAGetResponse) {
  EXPECT_EQ(Decode("C4 01 C1 00 11 05")->ToXMLString(),
            Lines({"<GetResponse>", "  <GetResponseNormal>", "    <InvokeIdAndPriority Value=\"C1\" />",
                   "    <Result>", "      <Data>", "        <Unsigned Value=\"05\" />", "      </Data>",
                   "    </Result>", "  </GetResponseNormal>", "</GetResponse>"}));
}

TEST(Apdu, EveryTagOfTheChoice) {
  // A minimal valid body for every alternative that has one of its own.
  const char* cases[] = {
      "C8 03 AABBCC",  // a ciphered service
      "21 00",
      "25 00",
      "26 00",
      "28 00",
      "2C 00",
      "2D 00",
      "2E 00",
      "36 00",
      "38 00",
      "41 00",
      "45 00",
      "46 00",
      "48 00",
      "4C 00",
      "4D 00",
      "4E 00",
      "56 00",
      "58 00",
      "C9 00",
      "CB 00",
      "CC 00",
      "CD 00",
      "CF 00",
      "D0 00",
      "D1 00",
      "D2 00",
      "D3 00",
      "D4 00",
      "D5 00",
      "D7 00",
      "DB 02 4142 03 303132",                      // general glo ciphering
      "DC 00 00",                                  // general ded ciphering
      "DD 01AA 00 00 00 00 00 02 0102",            // general ciphering without key information
      "DD 01AA 00 00 00 00 01 00 00 02 0102",      // with an identified key
      "DD 00 00 00 00 00 01 01 00 02 AABB 01 CC",  // with a wrapped key
      "DD 00 00 00 00 00 01 02 01 AA 01 BB 00",    // with an agreed key
      "DF 00 00 00 00 00 01 AA 02 BBCC",           // general signing
      "E0 81 0001 0000 03 010203",                 // general block transfer
      "FF 11 05",                                  // a bare data value
      "60 0B A1 09 06 07 60 85 74 05 08 01 01",
      "62 03 80 01 00",
      "63 00",
      "C4 01 C1 01 04",  // get response with a data-access error
  };
  for (const char* hex : cases) {
    SCOPED_TRACE(hex);
    ExpectRoundTrip(hex);
  }
  for (int tag : {0, 2, 198, 202, 206, 214, 222, 225, 254}) {
    EXPECT_EQ(MessageOf([&] { Decode(Hex(std::string(1, static_cast<char>(tag))) + "00"); }),
              "T_COSEMpdu : illegal Tag " + std::to_string(tag));
  }
  EXPECT_STREQ(XmlErrorOf([] { Read("<Structure Qty=\"0\"></Structure>"); }).what(),
               "T_COSEMpdu.CreateFromXml : illegal choice");
  EXPECT_EQ(MessageOf([] { CreateVariant<T_COSEMpdu>(xmlUnsigned); }),
            "T_COSEMpdu.CreateVariant : illegal choice");
  EXPECT_EQ(MessageOf([] { Decode("DD 00 00 00 00 00 01 03"); }), "T_KeyInfo : illegal Tag 3");
}

TEST(Apdu, SecurityPdusInXml) {
  EXPECT_EQ(EncodedHex(*Read("<glo_GetRequest Value=\"\" />")), "C800");
  auto gbt = Decode("E0 81 00 01 00 00 03 01 02 03");
  EXPECT_EQ(gbt->ToXMLString(),
            Lines({"<GeneralBlockTransfer>", "  <BlockControl Value=\"81\" />",
                   "  <BlockNumber Value=\"0001\" />", "  <BlockNumberAck Value=\"0000\" />",
                   "  <BlockData Value=\"010203\" />", "</GeneralBlockTransfer>"}));
  auto gc = Decode("DD 01AA 00 00 00 00 01 00 00 02 0102");
  EXPECT_EQ(gc->ToXMLString(),
            Lines({"<GeneralCiphering>", "  <TransactionId Value=\"AA\" />",
                   "  <OriginatorSystemTitle Value=\"\" />", "  <RecipientSystemTitle Value=\"\" />",
                   "  <DateTime Value=\"\" />", "  <OtherInformation Value=\"\" />", "  <KeyInfo>",
                   "    <IdentifiedKey>", "      <KeyId Value=\"GlobalUnicastEncryptionKey\" />",
                   "    </IdentifiedKey>", "  </KeyInfo>", "  <CipheredContent Value=\"0102\" />",
                   "</GeneralCiphering>"}));
  EXPECT_STREQ(XmlErrorOf([] {
                 Read(
                     "<GeneralCiphering><TransactionId Value=\"\"/><OriginatorSystemTitle Value=\"\"/>"
                     "<RecipientSystemTitle Value=\"\"/><DateTime Value=\"\"/><OtherInformation Value=\"\"/>"
                     "<KeyInfo><IdentifiedKey><KeyId Value=\"MasterKey\"/></IdentifiedKey></KeyInfo>"
                     "<CipheredContent Value=\"\"/></GeneralCiphering>");
               }).what(),
               "T_KeyId: illegal element MasterKey");
  EXPECT_EQ(MessageOf([] { Decode("DD 00 00 00 00 00 01 00 05 00")->ToXMLString(); }), "T_KeyId: case range");
  EXPECT_EQ(T_KekId::GetString(0), "MasterKey");
  EXPECT_EQ(MessageOf([] { T_KekId::GetString(1); }), "T_KekId: illegal enum value");
}

TEST(Apdu, VariantsCarryTheirTypeIdUntilTold) {
  auto apdu = CreateVariant<T_COSEMpdu>(xmlGetRequest);
  EXPECT_EQ(apdu->XMLId, xmlIgnore);
  auto get = CreateVariant<T_GetRequest>(xmlGetRequestNormal);
  EXPECT_EQ(get->XMLId, xml_GetRequest);
  EXPECT_TRUE(get->ToXMLString().starts_with("<_GetRequest>\r\n"));
  get->XMLId = xmlGetRequest;
  EXPECT_TRUE(get->ToXMLString().starts_with("<GetRequest>\r\n"));
  auto gbt = CreateVariant<T_COSEMpdu>(xmlGeneralBlockTransfer);
  EXPECT_EQ(EncodedHex(*gbt), "E0000000000000");
  EXPECT_EQ(EncodedHex(*CreateVariant<T_COSEMpdu>(xmlglo_GetRequest)), "C800");
}

// ---------------------------------------------------------------------------------------------
// Association and release

TEST(Acse, Encodings) {
  const struct {
    const char* xml;
    const char* hex;
  } cases[] = {
      {"<AssociationRequest><ApplicationContextName Value=\"LN\"/></AssociationRequest>",
       "600BA109060760857405080101"},
      {"<AssociationRequest><ProtocolVersion Value=\"1\"/><ApplicationContextName Value=\"SN\"/>"
       "</AssociationRequest>",
       "600F80020780A109060760857405080102"},
      {"<AssociationRequest><ProtocolVersion Value=\"100000001\"/><ApplicationContextName Value=\"LN\"/>"
       "</AssociationRequest>",
       "6010800307 8080A109060760857405080101"},
      {"<AssociationRequest><ProtocolVersion Value=\"\"/><ApplicationContextName Value=\"LN\"/>"
       "</AssociationRequest>",
       "600E 800100 A109060760857405080101"},
      {"<ReleaseRequest><Reason Value=\"Normal\"/></ReleaseRequest>", "6203800100"},
      {"<ReleaseResponse><Reason Value=\"NotFinished\"/></ReleaseResponse>", "6303800101"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodedHex(*Read(c.xml)), Hex(Octets(c.hex))) << c.xml;
    ExpectRoundTrip(c.hex);
  }
}

TEST(Acse, LowLevelSecurityRequestLayout) {
  // The request an engineer's tool sends for the logical-name context with a password.
  auto aarq = Decode(
      "60 33 A1 09 06 07 60 85 74 05 08 01 01 8A 02 07 80 8B 07 60 85 74 05 08 02 01 AC 07 80 05 47 75 72 75 "
      "78 "
      "BE 10 04 0E 01 00 00 00 06 5F 1F 04 00 00 1E 5D FF FF");
  auto* r = aarq->ValueAs<T_AssociationRequest>();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->MechanismName()->Value, TObjectIdentifier::LOW_SECURITY);
  EXPECT_EQ(r->MechanismName()->GetValueStr(), "LOW_SECURITY");
  EXPECT_EQ(r->SenderACSERequirements()->Value, "1");
  EXPECT_EQ(r->CallingAuthenticationValue()->Value, "Gurux");
  ASSERT_NE(r->UserInformation(), nullptr);
  EXPECT_EQ(r->UserInformation()->Tag, 1);
  EXPECT_EQ(r->UserInformation()->XMLId, xmlIgnore);
  std::string noLen;
  r->UserInformation()->EncodeToPduStrNoLen(noLen);
  EXPECT_EQ(Hex(noLen), "01000000065F1F0400001E5DFFFF");
  const std::string xml = aarq->ToXMLString();
  EXPECT_NE(xml.find("\r\n  <InitiateRequest>\r\n"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<CallingAuthenticationValue Value=\"\\Gurux\" />"), std::string::npos) << xml;
}

TEST(Acse, ResponseDiagnosticsAndIdentifiers) {
  const std::string aare =
      "61 1F A1 09 06 07 60 85 74 05 08 01 09 A2 03 02 01 00 A3 05 A1 03 02 01 00 "
      "BE 06 04 04 0E 01 06 00";
  auto pdu = Decode(aare);
  auto* r = pdu->ValueAs<T_AssociationResponse>();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->ApplicationContextName()->Value, TObjectIdentifier::UNKNOWN);
  EXPECT_EQ(r->ResultSourceDiagnostic()->Tag1, 0xA1);
  const std::string xml = pdu->ToXMLString();
  EXPECT_NE(xml.find("<ApplicationContextName Value=\"UNKNOWN\" />"), std::string::npos);
  EXPECT_NE(xml.find("  <ResultSourceDiagnostic>\r\n    <ACSEServiceUser Value=\"00\" />\r\n"
                     "  </ResultSourceDiagnostic>\r\n"),
            std::string::npos)
      << xml;
  // A foreign identifier is written back as the one foreign identifier the codec knows.
  EXPECT_EQ(EncodedHex(*pdu), "611FA10906075F857504070203A203020100A305A103020100BE0604040E010600");
  EXPECT_EQ(EncodedHex(*Read(xml)), EncodedHex(*pdu));
}

TEST(Acse, Failures) {
  const struct {
    const char* hex;
    const char* message;
  } octets[] = {
      {"61 0D A1 09 06 07 60 85 74 05 08 01 01 00", "Unexpected tag1 0"},
      {"60 07 A1 05 06 05 60 85 74 05 08", "Object identifier illegal length 5"},
      {"60 04 A1 02 04 00", "Unexpected tag2 4"},
      {"61 07 A3 05 A4 03 02 01 00", "T_ResultSourceDiagnostic : illegal Tag 164"},
      {"61 07 A3 05 A1 03 03 01 00", "Byte[7]:, expected 0x02 found 0x03"},
      {"61 05 A2 03 02 02 00", "T_AssociationResult: Illegal data size"},
      {"62 03 80 02 00", "Byte[4]:, expected 0x01 found 0x02"},
      {"60 03 A1 09 06", "Wrong encoding in pdu"},
  };
  for (const auto& c : octets)
    EXPECT_EQ(MessageOf([&] { Decode(c.hex); }), c.message) << c.hex;

  EXPECT_EQ(MessageOf([] { EncodedHex(*Read("<AssociationRequest></AssociationRequest>")); }),
            "Start tag \"ApplicationContextName\" expected");
  auto aare = T_AssociationResponse::Create(xmlAssociationResponse);
  aare->SetApplicationContextName(nullptr);
  EXPECT_EQ(MessageOf([&] { EncodedHex(*aare); }), "Field ApplicationContextName missing");
  aare = T_AssociationResponse::Create(xmlAssociationResponse);
  aare->SetAssociationResult(nullptr);
  EXPECT_EQ(MessageOf([&] { EncodedHex(*aare); }), "Field AssociationResult missing");
  aare = T_AssociationResponse::Create(xmlAssociationResponse);
  aare->SetResultSourceDiagnostic(nullptr);
  EXPECT_EQ(MessageOf([&] { EncodedHex(*aare); }), "Field ResultSourceDiagnostic missing");

  EXPECT_STREQ(XmlErrorOf([] {
                 Read("<AssociationRequest><ApplicationContextName Value=\"LN2\"/></AssociationRequest>");
               }).what(),
               "Illegal value LN2");
  EXPECT_STREQ(XmlErrorOf([] {
                 Read(
                     "<AssociationResponse><ApplicationContextName Value=\"LN\"/><AssociationResult "
                     "Value=\"00\"/><ResultSourceDiagnostic><Data/></ResultSourceDiagnostic>"
                     "</AssociationResponse>");
               }).what(),
               "T_ResultSourceDiagnostic : illegal choice");
  EXPECT_STREQ(XmlErrorOf([] { Read("<ReleaseRequest><Reason Value=\"normal\"/></ReleaseRequest>"); }).what(),
               "T_ReleaseRequestReason: illegal element normal");
  auto bits = T_ProtocolVersion::Create(xmlProtocolVersion);
  bits->Value = "10a";
  std::string out;
  EXPECT_EQ(MessageOf([&] { bits->EncodeToPduStr(out); }), "BERBitString: illegal character");
  out.clear();
  TBERObjectIdentifier::EncodeObjectIdentifierText(out, "{2, 16, 756, 5, 8, 1, 1}");
  EXPECT_EQ(Hex(out), "0760857405080101");
  EXPECT_EQ(MessageOf([&] { TBERObjectIdentifier::EncodeObjectIdentifierText(out, "{2}"); }),
            "Some values missing");
}

TEST(Acse, UserInformationIsRecognisedOnlyByItsExpectedElements) {
  // A dedicated-ciphered initiate request decodes from octets...
  const std::string hex = "60 11 A1 09 06 07 60 85 74 05 08 01 03 BE 04 04 02 41 00";
  auto pdu = Decode(hex);
  const std::string xml = pdu->ToXMLString();
  EXPECT_NE(xml.find("<ded_InitiateRequest Value=\"\" />"), std::string::npos) << xml;
  // ...but the XML reader of a request does not take it as user information.
  EXPECT_STREQ(XmlErrorOf([&] { Read(xml); }).what(), "Stop tag \"AssociationRequest\" expected");
  // Release APDUs wrap their user information in an element of its own.
  auto rlre = Decode("63 15 80 01 00 BE 10 04 0E 08 00 06 5F 1F 04 00 00 1E 5D 04 00 00 07");
  const std::string rxml = rlre->ToXMLString();
  EXPECT_NE(rxml.find("  <UserInformation>\r\n    <InitiateResponse>\r\n"), std::string::npos) << rxml;
  EXPECT_EQ(EncodedHex(*Read(rxml)), "6315800100BE10040E0800065F1F0400001E5D04000007");
}

// Every APDU that an independent client and meter exchanged converts both ways unchanged.
TEST(Captures, EveryWrapperApduRoundTrips) {
  int apdus = 0;
  for (const char* name : {"ln_wrapper_noauth_get.txt", "ln_wrapper_lls.txt", "ln_wrapper_hls_gmac_AE.txt",
                           "sn_wrapper_noauth.txt"}) {
    std::ifstream in(std::string(BRANNICK_SOURCE_DIR) + "/tests/fixtures/captures/" + name);
    ASSERT_TRUE(in) << name;
    std::string line;
    while (std::getline(in, line)) {
      if (!line.starts_with("TX:") && !line.starts_with("RX:")) continue;
      std::string octets = Octets(line.substr(3));
      // One or more WRAPPER PDUs: 8 header octets, the last two the APDU length.
      size_t pos = 0;
      while (pos + 8 <= octets.size()) {
        size_t len = static_cast<uint8_t>(octets[pos + 6]) * 256u + static_cast<uint8_t>(octets[pos + 7]);
        ASSERT_LE(pos + 8 + len, octets.size()) << name;
        SCOPED_TRACE(std::string(name) + ": " + line.substr(0, 80));
        ExpectRoundTrip(Hex(octets.substr(pos + 8, len)));
        ++apdus;
        pos += 8 + len;
      }
    }
  }
  EXPECT_GT(apdus, 20);
}

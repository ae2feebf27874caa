#include <gtest/gtest.h>

#include "ServicesTestUtil.h"
#include "xmlpdu/Initiate.h"

using namespace brannick;
using namespace brannick::xmlpdu;
using namespace brannick::xmlpdu::services_test;

namespace {

struct TFixture {
  const char* What;
  const TPduClass* Class;
  TXMLId Id;
  const char* Hex;
};

std::unique_ptr<T_Conformance> ConformanceFromXml(const std::string& bits) {
  return TCOSEMPduBase::MakeAnyFromXml<T_Conformance>(
      xmlProposedConformance, "<ProposedConformance>" + bits + "</ProposedConformance>");
}

}  // namespace

// The xDLMS initiate request and response published as encoding examples for DLMS/COSEM
// (logical-name referencing, no ciphering), each without its APDU tag 01 or 08.
TEST(Initiate, PublishedRequestBothWays) {
  const char* octets = "00 00 00 06 5F 1F 04 00 00 7E 1F 04 B0";
  auto req = TCOSEMPduBase::MakeAnyFromPdu<T_InitiateRequest>(xmlInitiateRequest, Octets(octets));
  EXPECT_EQ(req->DedicatedKey(), nullptr);
  EXPECT_EQ(req->ResponseAllowed(), nullptr);
  EXPECT_EQ(req->ProposedQualityOfService(), nullptr);
  EXPECT_EQ(req->ProposedDlmsVersionNumber()->Value, 6);
  EXPECT_EQ(req->ProposedConformance()->Value, "000000000111111000011111");
  EXPECT_EQ(req->ProposedMaxPduSize()->Value, 1200);
  EXPECT_EQ(TwoWays(T_InitiateRequest::Class, xmlInitiateRequest, octets),
            Lines({
                "<InitiateRequest>",
                "  <ProposedDlmsVersionNumber Value=\"06\" />",
                "  <ProposedConformance>",
                "    <ConformanceBit Name=\"Action\" />",
                "    <ConformanceBit Name=\"EventNotification\" />",
                "    <ConformanceBit Name=\"SelectiveAccess\" />",
                "    <ConformanceBit Name=\"Set\" />",
                "    <ConformanceBit Name=\"Get\" />",
                "    <ConformanceBit Name=\"MultipleReferences\" />",
                "    <ConformanceBit Name=\"BlockTransferWithAction\" />",
                "    <ConformanceBit Name=\"BlockTransferWithSetOrWrite\" />",
                "    <ConformanceBit Name=\"BlockTransferWithGetOrRead\" />",
                "    <ConformanceBit Name=\"Attribute0SupportedWithGet\" />",
                "    <ConformanceBit Name=\"PriorityMgmtSupported\" />",
                "  </ProposedConformance>",
                "  <ProposedMaxPduSize Value=\"04B0\" />",
                "</InitiateRequest>",
            }));
}

TEST(Initiate, PublishedResponseBothWays) {
  EXPECT_EQ(TwoWays(T_InitiateResponse::Class, xmlInitiateResponse, "00 06 5F 1F 04 00 00 50 1F 01 F4 00 07"),
            Lines({
                "<InitiateResponse>",
                "  <NegotiatedDlmsVersionNumber Value=\"06\" />",
                "  <NegotiatedConformance>",
                "    <ConformanceBit Name=\"Action\" />",
                "    <ConformanceBit Name=\"EventNotification\" />",
                "    <ConformanceBit Name=\"SelectiveAccess\" />",
                "    <ConformanceBit Name=\"Set\" />",
                "    <ConformanceBit Name=\"Get\" />",
                "    <ConformanceBit Name=\"BlockTransferWithGetOrRead\" />",
                "    <ConformanceBit Name=\"PriorityMgmtSupported\" />",
                "  </NegotiatedConformance>",
                "  <NegotiatedMaxPduSize Value=\"01F4\" />",
                "  <VaaName Value=\"0007\" />",
                "</InitiateResponse>",
            }));
}

TEST(Initiate, OptionalMembersAreAbsentOrPresentByTheirOctet) {
  // Without response-allowed and quality of service: three zero presence octets after the tag.
  auto bare = T_InitiateRequest::Create(xmlInitiateRequest);
  bare->ProposedDlmsVersionNumber()->Value = 6;
  bare->ProposedMaxPduSize()->Value = 0xFFFF;
  EXPECT_EQ(Hex(Encode(*bare)), "000000065F1F0400000000FFFF");
  auto back = TCOSEMPduBase::MakeAnyFromXml<T_InitiateRequest>(xmlInitiateRequest, bare->ToXMLString());
  EXPECT_EQ(back->ResponseAllowed(), nullptr);

  // Response-allowed present and false, a quality of service.
  auto full = TCOSEMPduBase::MakeAnyFromPdu<T_InitiateRequest>(
      xmlInitiateRequest, Octets("00 01 00 01 7F 06 5F 1F 04 00 00 10 00 00 80"));
  ASSERT_NE(full->ResponseAllowed(), nullptr);
  EXPECT_EQ(full->ResponseAllowed()->Value, 0);
  EXPECT_EQ(full->ProposedQualityOfService()->Value, 0x7F);
  TwoWays(T_InitiateRequest::Class, xmlInitiateRequest, "00 01 00 01 7F 06 5F 1F 04 00 00 10 00 00 80");
}

TEST(Initiate, DedicatedKeyTravelsInTheRequest) {
  // The published request that carries the example dedicated key. Compared without printing it.
  const std::string octets =
      Octets("01 10 00112233445566778899AABBCCDDEEFF 00 00 06 5F 1F 04 00 00 7E 1F 04 B0");
  auto req = TCOSEMPduBase::MakeAnyFromPdu<T_InitiateRequest>(xmlInitiateRequest, octets);
  ASSERT_NE(req->DedicatedKey(), nullptr);
  EXPECT_TRUE(req->DedicatedKey()->Value == Octets("00112233445566778899AABBCCDDEEFF"));
  auto back = TCOSEMPduBase::MakeAnyFromXml<T_InitiateRequest>(xmlInitiateRequest, req->ToXMLString());
  EXPECT_TRUE(Encode(*back) == octets);
}

// The initiate PDUs of recorded association requests and responses (user information of the AARQ
// and AARE), without their tags.
TEST(Captures, InitiateOfLogicalAndShortNameAssociations) {
  const TFixture fixtures[] = {
      {"LN request", &T_InitiateRequest::Class, xmlInitiateRequest, "00 00 00 06 5F 1F 04 00 00 1E 5D FF FF"},
      {"LN response", &T_InitiateResponse::Class, xmlInitiateResponse,
       "00 06 5F 1F 04 00 00 1E 5D 04 00 00 07"},
      {"SN request", &T_InitiateRequest::Class, xmlInitiateRequest, "00 00 00 06 5F 1F 04 00 1C 03 20 FF FF"},
      {"SN response", &T_InitiateResponse::Class, xmlInitiateResponse,
       "00 06 5F 1F 04 00 1C 03 20 04 00 FA 00"},
  };
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.What);
    TwoWays(*f.Class, f.Id, f.Hex);
  }
  // The short-name response names its VAA by the short name FA00, which is negative as a signed
  // 16-bit number and must still be carried as received.
  auto sn = TCOSEMPduBase::MakeAnyFromPdu<T_InitiateResponse>(
      xmlInitiateResponse, Octets("00 06 5F 1F 04 00 1C 03 20 04 00 FA 00"));
  EXPECT_EQ(static_cast<uint16_t>(sn->VaaName()->Value), 0xFA00);
  EXPECT_TRUE(sn->NegotiatedConformance()->IsSet(3));    // Read
  EXPECT_FALSE(sn->NegotiatedConformance()->IsSet(19));  // Get
}

TEST(Captures, ShortNameReadExchanges) {
  const TFixture fixtures[] = {
      {"read object list", &T_ReadRequest::Class, xmlReadRequest, "01 02 FA 08"},
      {"read clock time", &T_ReadRequest::Class, xmlReadRequest, "01 02 01 48"},
      {"read device name", &T_ReadRequest::Class, xmlReadRequest, "01 02 00 D8"},
      {"clock time", &T_ReadResponse::Class, xmlReadResponse,
       "01 00 09 0C 07 EA 0C 0F 02 07 0D 22 00 00 00 00"},
      {"device name", &T_ReadResponse::Class, xmlReadResponse,
       "01 00 09 10 47 52 58 30 30 30 30 30 30 30 31 32 33 34 35 36"},
      {"object list", &T_ReadResponse::Class, xmlReadResponse,
       "01 00 01 18 02 04 10 FA 00 12 00 0C 11 02 09 06 00 00 28 00 00 FF 02 04 10 00 A0 12 00 29 11 "
       "00 09 06 00 00 19 00 00 FF 02 04 10 00 D0 12 00 01 11 00 09 06 00 00 2A 00 00 FF 02 04 10 00 E0 "
       "12 00 01 11 00 09 06 01 00 00 02 00 FF 02 04 10 00 F0 12 00 01 11 00 09 06 01 01 00 00 00 FF 02 "
       "04 10 01 00 12 00 01 11 00 09 06 01 01 00 00 01 FF 02 04 10 01 10 12 00 03 11 00 09 06 01 01 15 "
       "19 00 FF 02 04 10 01 40 12 00 08 11 00 09 06 00 00 01 00 00 FF 02 04 10 01 D0 12 00 07 11 00 09 "
       "06 01 00 63 01 00 FF 02 04 10 02 48 12 00 1D 11 02 09 06 00 00 02 01 00 FF 02 04 10 02 78 12 00 "
       "14 11 00 09 06 00 00 0D 00 00 FF 02 04 10 02 D0 12 00 13 11 01 09 06 00 00 14 00 00 FF 02 04 10 "
       "03 18 12 00 05 11 00 09 06 01 00 1F 04 00 FF 02 04 10 03 70 12 00 15 11 00 09 06 00 00 10 01 00 "
       "FF 02 04 10 03 90 12 00 16 11 00 09 06 00 00 0F 00 00 FF 02 04 10 03 B0 12 00 11 11 00 09 06 00 "
       "00 29 00 00 FF 02 04 10 03 D8 12 00 1C 11 00 09 06 00 00 02 02 00 FF 02 04 10 04 08 12 00 1B 11 "
       "00 09 06 00 00 02 00 00 FF 02 04 10 04 28 12 00 2B 11 00 09 06 00 00 19 02 00 FF 02 04 10 04 38 "
       "12 00 2A 11 00 09 06 00 00 19 01 00 FF 02 04 10 04 B0 12 00 28 11 00 09 06 00 07 19 09 00 FF 02 "
       "04 10 04 F0 12 00 12 11 00 09 06 00 00 2C 00 00 FF 02 04 10 05 50 12 00 09 11 00 09 06 00 00 0A "
       "00 64 FF 02 04 10 05 78 12 00 0A 11 00 09 06 00 00 0C 00 00 FF"},
  };
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.What);
    TwoWays(*f.Class, f.Id, f.Hex);
  }
  EXPECT_EQ(TwoWays(T_ReadRequest::Class, xmlReadRequest, "01 02 FA 08"),
            Lines({
                "<ReadRequest Qty=\"0001\" >",
                "  <VariableName Value=\"FA08\" />",
                "</ReadRequest>",
            }));
}

TEST(Conformance, AReceivedBlockWithoutItsSecondTagOctetReadsTheSame) {
  auto shortTag =
      TCOSEMPduBase::MakeAnyFromPdu<T_Conformance>(xmlNegotiatedConformance, Octets("5F 04 00 00 50 1F"));
  auto fullTag =
      TCOSEMPduBase::MakeAnyFromPdu<T_Conformance>(xmlNegotiatedConformance, Octets("5F 1F 04 00 00 50 1F"));
  EXPECT_EQ(shortTag->Value, fullTag->Value);
  EXPECT_EQ(Hex(Encode(*shortTag)), "5F1F040000501F");
  // The whole response, as such a server sends it.
  auto r = TCOSEMPduBase::MakeAnyFromPdu<T_InitiateResponse>(xmlInitiateResponse,
                                                             Octets("00 06 5F 04 00 00 50 1F 01 F4 00 07"));
  EXPECT_EQ(Hex(Encode(*r)), "00065F1F040000501F01F40007");
}

TEST(Conformance, BitsAreWrittenFromTheHighestDown) {
  auto c = T_Conformance::Create(xmlProposedConformance);
  EXPECT_EQ(c->Value, std::string(24, '0'));
  EXPECT_EQ(c->ToXMLString(), Lines({"<ProposedConformance>", "</ProposedConformance>"}));
  EXPECT_EQ(Hex(Encode(*c)), "5F1F0400000000");
  c->Value[19] = '1';
  c->Value[23] = '1';
  EXPECT_EQ(c->ToXMLString(), Lines({
                                  "<ProposedConformance>",
                                  "  <ConformanceBit Name=\"Action\" />",
                                  "  <ConformanceBit Name=\"Get\" />",
                                  "</ProposedConformance>",
                              }));
  EXPECT_EQ(Hex(Encode(*c)), "5F1F0400000011");
}

TEST(Conformance, EveryNameAndTheOlderSpellings) {
  const char* names[] = {"Reserved0",
                         "GeneralProtection",
                         "GeneralBlockTransfer",
                         "Read",
                         "Write",
                         "UnconfirmedWrite",
                         "Reserved6",
                         "Reserved7",
                         "Attribute0SupportedWithSet",
                         "PriorityMgmtSupported",
                         "Attribute0SupportedWithGet",
                         "BlockTransferWithGetOrRead",
                         "BlockTransferWithSetOrWrite",
                         "BlockTransferWithAction",
                         "MultipleReferences",
                         "InformationReport",
                         "DataNotification",
                         "Access",
                         "ParametrizedAccess",
                         "Get",
                         "Set",
                         "SelectiveAccess",
                         "EventNotification",
                         "Action"};
  for (int bit = 0; bit < 24; ++bit) {
    EXPECT_EQ(T_Conformance::ValueToName(bit), names[bit]);
    EXPECT_EQ(T_Conformance::NameToValue(names[bit]), bit);
    // Bit 0 is the most significant bit of the first content octet.
    auto c = ConformanceFromXml(std::string("<ConformanceBit Name=\"") + names[bit] + "\" />");
    std::string octets = Encode(*c);
    EXPECT_EQ(static_cast<uint8_t>(octets[4 + bit / 8]), 0x80 >> (bit % 8)) << names[bit];
  }
  // Read under three older names, always written under the current ones.
  struct TOlder {
    const char* Name;
    int Bit;
    const char* Written;
  } const older[] = {
      {"Attribute0Supported", 10, "Attribute0SupportedWithGet"},
      {"BlockTransferWithGet", 11, "BlockTransferWithGetOrRead"},
      {"BlockTransferWithSet", 12, "BlockTransferWithSetOrWrite"},
  };
  for (const auto& o : older) {
    auto c = ConformanceFromXml(std::string("<ConformanceBit Name=\"") + o.Name + "\" />");
    EXPECT_TRUE(c->IsSet(o.Bit)) << o.Name;
    EXPECT_EQ(c->ToXMLString(),
              Lines({"<ProposedConformance>",
                     (std::string("  <ConformanceBit Name=\"") + o.Written + "\" />").c_str(),
                     "</ProposedConformance>"}));
  }
  EXPECT_EQ(MessageOf([] { T_Conformance::ValueToName(24); }), "T_Conformance.ValueToName, illegal value 24");
  EXPECT_EQ(MessageOf([] { T_Conformance::ValueToName(-1); }), "T_Conformance.ValueToName, illegal value -1");
}

TEST(Conformance, BitsInAnyOrderAndRepeated) {
  auto c = ConformanceFromXml(
      "<ConformanceBit Name=\"Get\" /><ConformanceBit Name=\"Read\" /><ConformanceBit Name=\"Get\" />");
  EXPECT_EQ(c->Value, "000100000000000000010000");
  // Any element name serves as the block.
  auto other = TCOSEMPduBase::MakeAnyFromXml<T_Conformance>(
      xmlProposedConformance,
      "<NegotiatedConformance><ConformanceBit Name=\"Set\" /></NegotiatedConformance>");
  EXPECT_TRUE(other->IsSet(20));
}

TEST(Conformance, Failures) {
  struct TCase {
    const char* What;
    std::function<void()> Run;
    const char* Message;
  };
  const TCase cases[] = {
      {"lower-case name", [] { ConformanceFromXml("<ConformanceBit Name=\"get\" />"); },
       "T_Conformance.NameToValue, no such name get"},
      {"other element inside", [] { ConformanceFromXml("<Data />"); }, "Unexpected keyword \"Data\""},
      {"bit without a name", [] { ConformanceFromXml("<ConformanceBit Value=\"Get\" />"); },
       "\"Name\" expected"},
      {"bit 24 set",
       [] {
         TCOSEMPduBase::MakeAnyFromPdu<T_Conformance>(xmlProposedConformance,
                                                      Octets("5F 1F 05 00 00 00 00 80"))
             ->ToXMLString();
       },
       "T_Conformance.ValueToName, illegal value 24"},
      {"wrong tag",
       [] {
         TCOSEMPduBase::MakeAnyFromPdu<T_Conformance>(xmlProposedConformance, Octets("60 1F 04 00 00 00 00"));
       },
       "Byte[1]:, expected 0x5F found 0x60"},
      {"content cut short",
       [] {
         TCOSEMPduBase::MakeAnyFromPdu<T_Conformance>(xmlProposedConformance, Octets("5F 1F 04 00 00 00"));
       },
       "Wrong encoding in pdu"},
      {"illegal bit text",
       [] {
         auto c = T_Conformance::Create(xmlProposedConformance);
         c->Value[3] = '2';
         Encode(*c);
       },
       "BERBitString: illegal character"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MessageOf(c.Run), c.Message) << c.What;
  }
}

// A length octet of zero, or more unused bits than the last octet holds, would make the bit count
// negative; such blocks are refused instead of being read as garbage.
TEST(Conformance, MalformedBitStringLengthsAreRefused) {
  for (const char* hex : {"5F 1F 00 00", "5F 1F 01 03", "5F 1F 02 08 FF", "5F 1F 04 FF 00 00 00"}) {
    EXPECT_EQ(
        MessageOf([&] { TCOSEMPduBase::MakeAnyFromPdu<T_Conformance>(xmlProposedConformance, Octets(hex)); }),
        "Wrong encoding in pdu")
        << hex;
  }
  // Unused bits that do fit are dropped and written back unchanged.
  auto c = TCOSEMPduBase::MakeAnyFromPdu<T_Conformance>(xmlProposedConformance, Octets("5F 1F 03 04 FF F0"));
  EXPECT_EQ(c->Value, "111111111111");
  EXPECT_EQ(Hex(Encode(*c)), "5F1F0304FFF0");
  auto empty = TCOSEMPduBase::MakeAnyFromPdu<T_Conformance>(xmlProposedConformance, Octets("5F 1F 01 00"));
  EXPECT_EQ(empty->Value, "");
  EXPECT_EQ(Hex(Encode(*empty)), "5F1F0100");
}

TEST(ConfirmedServiceError, PublishedExampleBothWays) {
  EXPECT_EQ(TwoWays(T_ConfirmedServiceError::Class, xmlConfirmedServiceError, "01 06 02"),
            Lines({
                "<ConfirmedServiceError>",
                "  <Service Value=\"01\" />",
                "  <ServiceError>",
                "    <Initiate Value=\"IncompatibleConformance\" />",
                "  </ServiceError>",
                "</ConfirmedServiceError>",
            }));
}

TEST(ConfirmedServiceError, EveryAlternative) {
  struct TCase {
    const char* Hex;
    const char* Line;
  };
  const TCase cases[] = {
      {"05 00 06", "    <ApplicationReference Value=\"DecipheringError\" />"},
      {"05 01 04", "    <HardwareResource Value=\"OtherResourceUnavailable\" />"},
      {"05 02 03", "    <VdeStateError Value=\"StatusNochange\" />"},
      {"05 03 02", "    <Service Value=\"ServiceUnsupported\" />"},
      {"05 04 03", "    <Definition Value=\"ObjectAttributeInconsistent\" />"},
      {"05 05 01", "    <Access Value=\"ScopeOfAccessViolated\" />"},
      {"05 06 04", "    <Initiate Value=\"RefusedByTheVDEHandler\" />"},
      {"05 07 07", "    <LoadDataSet Value=\"DataSetNotReady\" />"},
      {"05 09 02", "    <Task Value=\"TiStopped\" />"},
      {"05 0A 2A", "    <OtherError Value=\"2A\" />"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TwoWays(T_ConfirmedServiceError::Class, xmlConfirmedServiceError, c.Hex),
              Lines({"<ConfirmedServiceError>", "  <Service Value=\"05\" />", "  <ServiceError>", c.Line,
                     "  </ServiceError>", "</ConfirmedServiceError>"}));
  }
}

TEST(Enumerations, ExactNamesOfServiceErrors) {
  CheckEnumeration<T_ApplicationReference>({{0, "Other"},
                                            {1, "TimeElapsed"},
                                            {2, "ApplicationUnreachable"},
                                            {3, "ApplicationReferenceInvalid"},
                                            {4, "ApplicationContextUnsupported"},
                                            {5, "ProviderCommunicationError"},
                                            {6, "DecipheringError"}});
  CheckEnumeration<T_HardwareResource>({{0, "Other"},
                                        {1, "MemoryUnavailable"},
                                        {2, "ProcessorResourceUnavailable"},
                                        {3, "MassStorageUnavailable"},
                                        {4, "OtherResourceUnavailable"}});
  CheckEnumeration<T_VdeStateError>({{0, "Other"},
                                     {1, "NoDlmsContext"},
                                     {2, "LoadingDataSet"},
                                     {3, "StatusNochange"},
                                     {4, "StatusInoperable"}});
  CheckEnumeration<T_Service>({{0, "Other"}, {1, "PduSize"}, {2, "ServiceUnsupported"}});
  CheckEnumeration<T_Definition>({{0, "Other"},
                                  {1, "ObjectUndefined"},
                                  {2, "ObjectClassInconsistent"},
                                  {3, "ObjectAttributeInconsistent"}});
  CheckEnumeration<T_Access>({{0, "Other"},
                              {1, "ScopeOfAccessViolated"},
                              {2, "ObjectAccessInvalid"},
                              {3, "HardwareFault"},
                              {4, "ObjectUnavailable"}});
  CheckEnumeration<T_Initiate>({{0, "Other"},
                                {1, "DlmsVersionTooLow"},
                                {2, "IncompatibleConformance"},
                                {3, "PduSizeTooShort"},
                                {4, "RefusedByTheVDEHandler"}});
  CheckEnumeration<T_LoadDataSet>({{0, "Other"},
                                   {1, "PrimitiveOutOfSequence"},
                                   {2, "NotLoadable"},
                                   {3, "DatasetSizeTooLarge"},
                                   {4, "NotAwaitedSegment"},
                                   {5, "InterpretationFailure"},
                                   {6, "StorageFailure"},
                                   {7, "DataSetNotReady"}});
  CheckEnumeration<T_Task>(
      {{0, "Other"}, {1, "NoRemoteControl"}, {2, "TiStopped"}, {3, "TiRunning"}, {4, "TiUnusable"}});
  // Inside the service error, under the element of its alternative.
  EXPECT_EQ(MessageOf([] {
              TCOSEMPduBase::MakeAnyFromXml<T_ServiceError>(
                  xmlServiceError, "<ServiceError><Service Value=\"Pdusize\" /></ServiceError>");
            }),
            "T_Service: illegal element Pdusize");
}

TEST(ShortName, WriteResponseOfTwoSuccesses) {
  EXPECT_EQ(TwoWays(T_WriteResponse::Class, xmlWriteResponse, "02 00 00"),
            Lines({
                "<WriteResponse Qty=\"0002\" >",
                "  <Success />",
                "  <Success />",
                "</WriteResponse>",
            }));
}

TEST(ShortName, EngineReadTemplates) {
  auto blocks =
      TCOSEMPduBase::MakeAnyFromXml<T_ReadRequest>(xmlReadRequest,
                                                   "<ReadRequest Qty=\"01\"><BlockNumberAccess><BlockNumber "
                                                   "Value=\"0002\" /></BlockNumberAccess></ReadRequest>");
  EXPECT_EQ(Hex(Encode(*blocks)), "01050002");
  auto param = TCOSEMPduBase::MakeAnyFromXml<T_ReadRequest>(
      xmlReadRequest,
      "<ReadRequest Qty=\"01\"><ParameterisedAccess><VariableName Value=\"FA00\" /><Selector Value=\"02\" />"
      "<Parameter><Structure Qty=\"0002\"><DoubleLongUnsigned Value=\"00000001\" />"
      "<DoubleLongUnsigned Value=\"00000000\" "
      "/></Structure></Parameter></ParameterisedAccess></ReadRequest>");
  EXPECT_EQ(Hex(Encode(*param)), "0104FA0002020206000000010600000000");
}

TEST(ShortName, AccessesBuiltInCode) {
  auto req = T_ReadRequest::Create(xmlReadRequest);
  auto blocks = CreateVariant<T_VariableAccessSpecification>(xmlBlockNumberAccess);
  blocks->ValueAs<T_BlockNumberAccess>()->BlockNumber()->Value = 1;
  req->Add(std::move(blocks));
  auto param = CreateVariant<T_VariableAccessSpecification>(xmlParameterisedAccess);
  auto* access = param->ValueAs<T_ParametrisedAccess>();
  access->VariableName()->Value = static_cast<int16_t>(0xFA00);
  access->Selector()->Value = 1;
  // A value made in code carries its type id until it is given the member's element.
  auto parameter = CreateVariant<T_Data>(xmlNullData);
  parameter->XMLId = xmlParameter;
  access->SetParameter(std::move(parameter));
  req->Add(std::move(param));
  EXPECT_EQ(Hex(Encode(*req)), "0205000104FA000100");
  EXPECT_EQ(req->ToXMLString(), Lines({
                                    "<ReadRequest Qty=\"0002\" >",
                                    "  <BlockNumberAccess>",
                                    "    <BlockNumber Value=\"0001\" />",
                                    "  </BlockNumberAccess>",
                                    "  <ParameterisedAccess>",
                                    "    <VariableName Value=\"FA00\" />",
                                    "    <Selector Value=\"01\" />",
                                    "    <Parameter>",
                                    "      <NullData />",
                                    "    </Parameter>",
                                    "  </ParameterisedAccess>",
                                    "</ReadRequest>",
                                }));
}

TEST(ShortName, EveryAlternativeConvertsBothWays) {
  const TFixture fixtures[] = {
      {"read by name", &T_ReadRequest::Class, xmlReadRequest, "01 02 FA08"},
      {"read with parameters", &T_ReadRequest::Class, xmlReadRequest,
       "01 04 FA00 02 02 02 06 00000001 06 00000000"},
      {"read block", &T_ReadRequest::Class, xmlReadRequest, "01 05 0002"},
      {"read data block access", &T_ReadRequest::Class, xmlReadRequest, "01 06 01 0002 03 010203"},
      {"write data block access", &T_ReadRequest::Class, xmlReadRequest, "01 07 00 0003"},
      {"read response data", &T_ReadResponse::Class, xmlReadResponse, "01 00 11 05"},
      {"read response error", &T_ReadResponse::Class, xmlReadResponse, "01 01 03"},
      {"read response block", &T_ReadResponse::Class, xmlReadResponse, "01 02 00 0001 03 010203"},
      {"read response block number", &T_ReadResponse::Class, xmlReadResponse, "01 03 0002"},
      {"read response of several", &T_ReadResponse::Class, xmlReadResponse, "03 00 11 05 01 0B 03 0001"},
      {"write", &T_WriteRequest::Class, xmlWriteRequest, "01 02 0148 01 09 0C 07EA0C0F02070D2200000000"},
      {"write response", &T_WriteResponse::Class, xmlWriteResponse, "03 00 01 03 02 0004"},
      {"unconfirmed write", &T_UnconfirmedWriteRequest::Class, xmlUnconfirmedWriteRequest,
       "02 02 0148 02 0150 02 11 05 12 0001"},
      {"information report", &T_InformationReportRequest::Class, xmlInformationReportRequest,
       "01 0C 07EA0C0F02070D2200000000 01 02 0148 01 11 05"},
      {"information report without time", &T_InformationReportRequest::Class, xmlInformationReportRequest,
       "00 01 02 0148 01 11 05"},
  };
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.What);
    TwoWays(*f.Class, f.Id, f.Hex);
  }
}

TEST(ShortName, InformationReportLayout) {
  EXPECT_EQ(TwoWays(T_InformationReportRequest::Class, xmlInformationReportRequest, "00 01 02 0148 01 11 05"),
            Lines({
                "<InformationReportRequest>",
                "  <ListOfVariableAccessSpecification Qty=\"0001\" >",
                "    <VariableName Value=\"0148\" />",
                "  </ListOfVariableAccessSpecification>",
                "  <ListOfData Qty=\"0001\" >",
                "    <Unsigned Value=\"05\" />",
                "  </ListOfData>",
                "</InformationReportRequest>",
            }));
}

TEST(Choices, IllegalTagsAndElementsOfServiceErrorsAndShortNames) {
  struct TCase {
    const TPduClass* Class;
    const char* Octets;
    const char* Message;
  };
  const TCase cases[] = {
      {&T_ServiceError::Class, "08", "T_ServiceError : illegal Tag 8"},
      {&T_ServiceError::Class, "0B", "T_ServiceError : illegal Tag 11"},
      {&T_VariableAccessSpecification::Class, "03", "T_VariableAccessSpecification : illegal Tag 3"},
      {&T_VariableAccessSpecification::Class, "00", "T_VariableAccessSpecification : illegal Tag 0"},
      {&T_SingleReadResponse::Class, "04", "T_SingleReadResponse : illegal Tag 4"},
      {&T_SingleWriteResponse::Class, "03", "T_SingleWriteResponse : illegal Tag 3"},
  };
  for (const auto& c : cases) {
    std::string octets = Octets(c.Octets);
    EXPECT_EQ(MessageOf([&] { TCOSEMPduBase::MakeAnyFromPdu(xmlIgnore, *c.Class, octets); }), c.Message);
    EXPECT_EQ(MessageOf([&] { TCOSEMPduBase::MakeAnyFromXml(xmlIgnore, *c.Class, "<NullData />"); }),
              std::string(c.Class->Name) + ".CreateFromXml : illegal choice");
  }
  // Inside a list, as a server would send it.
  EXPECT_EQ(
      MessageOf([] { TCOSEMPduBase::MakeAnyFromPdu<T_ReadResponse>(xmlReadResponse, Octets("01 04 00")); }),
      "T_SingleReadResponse : illegal Tag 4");
  EXPECT_EQ(MessageOf([] { CreateVariant<T_SingleWriteResponse>(xmlData); }),
            "T_SingleWriteResponse.CreateVariant : illegal choice");
}

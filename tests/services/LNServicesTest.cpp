#include <gtest/gtest.h>

#include <vector>

#include "ServicesTestUtil.h"
#include "xmlpdu/LNServices.h"

using namespace brannick;
using namespace brannick::xmlpdu;
using namespace brannick::xmlpdu::services_test;

namespace {

// The get request of the worked example, without the APDU tag C0 in front of it.
const char* const kGetRequestXml =
    "<GetRequest><GetRequestNormal><InvokeIdAndPriority Value=\"C1\" /><AttributeDescriptor>"
    "<ClassId Value=\"0008\" /><InstanceId Value=\"0000010000FF\" /><AttributeId Value=\"02\" />"
    "</AttributeDescriptor></GetRequestNormal></GetRequest>";
const char* const kGetRequestOctets = "01 C1 00 08 00 00 01 00 00 FF 02 00";

struct TFixture {
  const char* What;
  const TPduClass* Class;
  TXMLId Id;
  const char* Hex;
};

}  // namespace

TEST(GetRequest, WorkedExampleBothWays) {
  auto fromXml = TCOSEMPduBase::MakeAnyFromXml<T_GetRequest>(xmlGetRequest, kGetRequestXml);
  ASSERT_EQ(fromXml->Tag, 1);
  auto* normal = fromXml->ValueAs<T_GetRequestNormal>();
  ASSERT_NE(normal, nullptr);
  EXPECT_EQ(normal->InvokeIdAndPriority()->Value, 0xC1);
  EXPECT_EQ(normal->AttributeDescriptor()->ClassId()->Value, 8);
  EXPECT_EQ(Hex(normal->AttributeDescriptor()->InstanceId()->Value), "0000010000FF");
  EXPECT_EQ(normal->AttributeDescriptor()->AttributeId()->Value, 2);
  EXPECT_EQ(normal->AccessSelection(), nullptr);
  EXPECT_EQ(Hex(Encode(*fromXml)), "01C100080000010000FF0200");

  auto fromPdu = TCOSEMPduBase::MakeAnyFromPdu<T_GetRequest>(xmlGetRequest, Octets(kGetRequestOctets));
  EXPECT_EQ(fromPdu->ToXMLString(), Lines({
                                        "<GetRequest>",
                                        "  <GetRequestNormal>",
                                        "    <InvokeIdAndPriority Value=\"C1\" />",
                                        "    <AttributeDescriptor>",
                                        "      <ClassId Value=\"0008\" />",
                                        "      <InstanceId Value=\"0000010000FF\" />",
                                        "      <AttributeId Value=\"02\" />",
                                        "    </AttributeDescriptor>",
                                        "  </GetRequestNormal>",
                                        "</GetRequest>",
                                    }));
}

TEST(GetRequest, SelectiveAccessIsAPresentOptionalMember) {
  // Profile generic 1.0.99.1.0.255, buffer, entries 1 to the last, all columns.
  std::string xml = TwoWays(T_GetRequest::Class, xmlGetRequest,
                            "01 C1 0007 0100630100FF 02 01 02 02 04 06 00000001 06 00000000 12 0001 12 0000");
  EXPECT_EQ(xml, Lines({
                     "<GetRequest>",
                     "  <GetRequestNormal>",
                     "    <InvokeIdAndPriority Value=\"C1\" />",
                     "    <AttributeDescriptor>",
                     "      <ClassId Value=\"0007\" />",
                     "      <InstanceId Value=\"0100630100FF\" />",
                     "      <AttributeId Value=\"02\" />",
                     "    </AttributeDescriptor>",
                     "    <AccessSelection>",
                     "      <AccessSelector Value=\"02\" />",
                     "      <AccessParameters>",
                     "        <Structure Qty=\"0004\" >",
                     "          <DoubleLongUnsigned Value=\"00000001\" />",
                     "          <DoubleLongUnsigned Value=\"00000000\" />",
                     "          <LongUnsigned Value=\"0001\" />",
                     "          <LongUnsigned Value=\"0000\" />",
                     "        </Structure>",
                     "      </AccessParameters>",
                     "    </AccessSelection>",
                     "  </GetRequestNormal>",
                     "</GetRequest>",
                 }));
}

TEST(GetRequest, PresenceOctetWithoutItsMemberIsTruncated) {
  EXPECT_EQ(MessageOf([] {
              TCOSEMPduBase::MakeAnyFromPdu<T_GetRequest>(xmlGetRequest,
                                                          Octets("01 C1 0008 0000010000FF 02 01"));
            }),
            "Wrong encoding in pdu");
  // Every shorter prefix of a complete request fails the same way instead of reading past the end.
  std::string full = Octets(kGetRequestOctets);
  for (size_t n = 0; n < full.size(); ++n) {
    EXPECT_EQ(
        MessageOf([&] { TCOSEMPduBase::MakeAnyFromPdu<T_GetRequest>(xmlGetRequest, full.substr(0, n)); }),
        "Wrong encoding in pdu")
        << n << " octets";
  }
}

TEST(GetRequest, ListOfTwoAttributes) {
  std::string xml =
      TwoWays(T_GetRequest::Class, xmlGetRequest, "03 C1 02 0008 0000010000FF 02 00 0003 0100010800FF 02 00");
  EXPECT_EQ(xml, Lines({
                     "<GetRequest>",
                     "  <GetRequestWithList>",
                     "    <InvokeIdAndPriority Value=\"C1\" />",
                     "    <AttributeDescriptorList Qty=\"0002\" >",
                     "      <_AttributeDescriptorWithSelection>",
                     "        <AttributeDescriptor>",
                     "          <ClassId Value=\"0008\" />",
                     "          <InstanceId Value=\"0000010000FF\" />",
                     "          <AttributeId Value=\"02\" />",
                     "        </AttributeDescriptor>",
                     "      </_AttributeDescriptorWithSelection>",
                     "      <_AttributeDescriptorWithSelection>",
                     "        <AttributeDescriptor>",
                     "          <ClassId Value=\"0003\" />",
                     "          <InstanceId Value=\"0100010800FF\" />",
                     "          <AttributeId Value=\"02\" />",
                     "        </AttributeDescriptor>",
                     "      </_AttributeDescriptorWithSelection>",
                     "    </AttributeDescriptorList>",
                     "  </GetRequestWithList>",
                     "</GetRequest>",
                 }));
}

// Exchanges recorded between an independent client and meter (LN referencing, no security), each
// APDU without its tag octet.
TEST(Captures, LogicalNameGetExchangesConvertBothWays) {
  const TFixture fixtures[] = {
      {"get object list", &T_GetRequest::Class, xmlGetRequest, "01 C1 00 0F 00 00 28 00 00 FF 02 00"},
      {"get next block", &T_GetRequest::Class, xmlGetRequest, "02 C1 00 00 00 01"},
      {"get clock time", &T_GetRequest::Class, xmlGetRequest, "01 C1 00 08 00 00 01 00 00 FF 02 00"},
      {"get scaler_unit", &T_GetRequest::Class, xmlGetRequest, "01 C1 00 03 01 01 15 19 00 FF 03 00"},
      {"clock time", &T_GetResponse::Class, xmlGetResponse,
       "01 C1 00 09 0C 07 EA 0C 0F 02 07 0C 30 00 00 00 00"},
      {"null value", &T_GetResponse::Class, xmlGetResponse, "01 C1 00 00"},
      {"scaler_unit", &T_GetResponse::Class, xmlGetResponse, "01 C1 00 02 02 0F 00 16 00"},
      {"logical device name", &T_GetResponse::Class, xmlGetResponse,
       "01 C1 00 09 10 47 52 58 30 30 30 30 30 30 30 31 32 33 34 35 36"},
  };
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.What);
    TwoWays(*f.Class, f.Id, f.Hex);
  }
}

TEST(Captures, LastDataBlockOfTheObjectList) {
  const char* hex =
      "02 C1 01 00 00 00 02 00 82 02 4D 0F 01 16 01 00 02 03 0F 02 16 01 00 02 03 0F 03 16 01 00 02 "
      "03 0F 04 16 01 00 01 00 02 04 12 00 11 11 00 09 06 00 00 29 00 00 FF 02 02 01 02 02 03 0F 01 16 "
      "01 00 02 03 0F 02 16 01 00 01 01 02 02 0F 01 16 00 02 04 12 00 1C 11 00 09 06 00 00 02 02 00 FF "
      "02 02 01 06 02 03 0F 01 16 01 00 02 03 0F 02 16 01 00 02 03 0F 03 16 01 00 02 03 0F 04 16 01 00 "
      "02 03 0F 05 16 01 00 02 03 0F 06 16 01 00 01 00 02 04 12 00 1B 11 00 09 06 00 00 02 00 00 FF 02 "
      "02 01 04 02 03 0F 01 16 01 00 02 03 0F 02 16 01 00 02 03 0F 03 16 01 00 02 03 0F 04 16 01 00 01 "
      "00 02 04 12 00 2B 11 00 09 06 00 00 19 02 00 FF 02 02 01 02 02 03 0F 01 16 01 00 02 03 0F 02 16 "
      "01 00 01 00 02 04 12 00 2A 11 00 09 06 00 00 19 01 00 FF 02 02 01 0A 02 03 0F 01 16 01 00 02 03 "
      "0F 02 16 01 00 02 03 0F 03 16 01 00 02 03 0F 04 16 01 00 02 03 0F 05 16 01 00 02 03 0F 06 16 01 "
      "00 02 03 0F 07 16 01 00 02 03 0F 08 16 01 00 02 03 0F 09 16 01 00 02 03 0F 0A 16 01 00 01 03 02 "
      "02 0F 01 16 00 02 02 0F 02 16 00 02 02 0F 03 16 00 02 04 12 00 28 11 00 09 06 00 07 19 09 00 FF "
      "02 02 01 07 02 03 0F 01 16 01 00 02 03 0F 02 16 01 00 02 03 0F 03 16 01 00 02 03 0F 04 16 01 00 "
      "02 03 0F 05 16 01 00 02 03 0F 06 16 01 00 02 03 0F 07 16 01 00 01 01 02 02 0F 01 16 00 02 04 12 "
      "00 12 11 00 09 06 00 00 2C 00 00 FF 02 02 01 07 02 03 0F 01 16 01 00 02 03 0F 02 16 01 00 02 03 "
      "0F 03 16 01 00 02 03 0F 04 16 01 00 02 03 0F 05 16 01 00 02 03 0F 06 16 01 00 02 03 0F 07 16 01 "
      "00 01 04 02 02 0F 01 16 00 02 02 0F 02 16 00 02 02 0F 03 16 00 02 02 0F 04 16 00 02 04 12 00 09 "
      "11 00 09 06 00 00 0A 00 64 FF 02 02 01 02 02 03 0F 01 16 01 00 02 03 0F 02 16 01 00 01 01 02 02 "
      "0F 01 16 00 02 04 12 00 0A 11 00 09 06 00 00 0C 00 00 FF 02 02 01 02 02 03 0F 01 16 01 00 02 03 "
      "0F 02 16 01 00 01 03 02 02 0F 01 16 00 02 02 0F 02 16 00 02 02 0F 03 16 00";
  TwoWays(T_GetResponse::Class, xmlGetResponse, hex);
  auto r = TCOSEMPduBase::MakeAnyFromPdu<T_GetResponse>(xmlGetResponse, Octets(hex));
  auto* withBlock = r->ValueAs<T_GetResponseWithDataBlock>();
  ASSERT_NE(withBlock, nullptr);
  EXPECT_EQ(withBlock->Result()->LastBlock()->Value, 1);
  EXPECT_EQ(withBlock->Result()->BlockNumber()->Value, 2u);
  ASSERT_EQ(withBlock->Result()->Result()->Tag, 0);
  EXPECT_EQ(withBlock->Result()->Result()->ValueAs<T_OctetString>()->Value.size(), 0x24Du);
}

TEST(GetResponse, DataAndErrorResults) {
  EXPECT_EQ(
      TwoWays(T_GetResponse::Class, xmlGetResponse, "01 C1 00 09 0C 07 EA 0C 0F 02 07 0C 30 00 00 00 00"),
      Lines({
          "<GetResponse>",
          "  <GetResponseNormal>",
          "    <InvokeIdAndPriority Value=\"C1\" />",
          "    <Result>",
          "      <Data>",
          "        <OctetString Value=\"07EA0C0F02070C3000000000\" />",
          "      </Data>",
          "    </Result>",
          "  </GetResponseNormal>",
          "</GetResponse>",
      }));
  EXPECT_EQ(TwoWays(T_GetResponse::Class, xmlGetResponse, "01 C1 01 04"),
            Lines({
                "<GetResponse>",
                "  <GetResponseNormal>",
                "    <InvokeIdAndPriority Value=\"C1\" />",
                "    <Result>",
                "      <DataAccessError Value=\"ObjectUndefined\" />",
                "    </Result>",
                "  </GetResponseNormal>",
                "</GetResponse>",
            }));
}

TEST(GetResponse, UnnamedResultDecodesButHasNoXml) {
  auto r = TCOSEMPduBase::MakeAnyFromPdu<T_GetResponse>(xmlGetResponse, Octets("01 C1 01 05"));
  EXPECT_EQ(r->ValueAs<T_GetResponseNormal>()->Result()->ValueAs<T_DataAccessResult>()->Value, 5);
  EXPECT_EQ(Hex(Encode(*r)), "01C10105");
  EXPECT_EQ(MessageOf([&] { r->ToXMLString(); }), "T_DataAccessResult: case range");
}

// One fixture per alternative of every choice: each sequence's members, their order, their
// optional flags and their classes decide whether the octets are consumed exactly and written back.
TEST(LNServices, EveryAlternativeConvertsBothWays) {
  const TFixture fixtures[] = {
      {"get normal", &T_GetRequest::Class, xmlGetRequest, "01 C1 0008 0000010000FF 02 00"},
      {"get next block", &T_GetRequest::Class, xmlGetRequest, "02 C1 00000001"},
      {"get with list", &T_GetRequest::Class, xmlGetRequest,
       "03 C1 02 0008 0000010000FF 02 00 0003 0100010800FF 02 01 01 12 0000"},
      {"get response normal", &T_GetResponse::Class, xmlGetResponse, "01 C1 00 11 05"},
      {"get response raw block", &T_GetResponse::Class, xmlGetResponse, "02 C1 00 00000001 00 03 010203"},
      {"get response failed block", &T_GetResponse::Class, xmlGetResponse, "02 C1 01 00000001 01 0E"},
      {"get response with list", &T_GetResponse::Class, xmlGetResponse, "03 C1 02 00 11 05 01 04"},
      {"set normal", &T_SetRequest::Class, xmlSetRequest, "01 C1 0001 0000600100FF 02 00 11 05"},
      {"set first block", &T_SetRequest::Class, xmlSetRequest,
       "02 C1 0001 0000600100FF 02 00 00 00000001 02 1105"},
      {"set block", &T_SetRequest::Class, xmlSetRequest, "03 C1 01 00000002 01 05"},
      {"set with list", &T_SetRequest::Class, xmlSetRequest, "04 C1 01 0001 0000600100FF 02 00 01 11 05"},
      {"set with list and first block", &T_SetRequest::Class, xmlSetRequest,
       "05 C1 01 0001 0000600100FF 02 00 00 00000001 02 1105"},
      {"set response normal", &T_SetResponse::Class, xmlSetResponse, "01 C1 00"},
      {"set response for block", &T_SetResponse::Class, xmlSetResponse, "02 C1 00000001"},
      {"set response for last block", &T_SetResponse::Class, xmlSetResponse, "03 C1 00 00000002"},
      {"set response for last block with list", &T_SetResponse::Class, xmlSetResponse,
       "04 C1 02 00 03 00000002"},
      {"set response with list", &T_SetResponse::Class, xmlSetResponse, "05 C1 02 00 03"},
      {"action normal", &T_ActionRequest::Class, xmlActionRequest, "01 C1 0046 0000600300FF 01 01 0F 00"},
      {"action without parameters", &T_ActionRequest::Class, xmlActionRequest,
       "01 C1 0046 0000600300FF 01 00"},
      {"action next block", &T_ActionRequest::Class, xmlActionRequest, "02 C1 00000001"},
      {"action with list", &T_ActionRequest::Class, xmlActionRequest,
       "03 C1 01 0046 0000600300FF 01 01 0F 00"},
      {"action first block", &T_ActionRequest::Class, xmlActionRequest,
       "04 C1 0046 0000600300FF 01 00 00000001 02 0F00"},
      {"action with list and first block", &T_ActionRequest::Class, xmlActionRequest,
       "05 C1 01 0046 0000600300FF 01 01 00000001 02 0F00"},
      {"action block", &T_ActionRequest::Class, xmlActionRequest, "06 C1 01 00000002 00"},
      {"action response normal", &T_ActionResponse::Class, xmlActionResponse, "01 C1 00 01 00 11 05"},
      {"action response bare", &T_ActionResponse::Class, xmlActionResponse, "01 C1 03 00"},
      {"action response block", &T_ActionResponse::Class, xmlActionResponse, "02 C1 01 00000001 02 1105"},
      {"action response with list", &T_ActionResponse::Class, xmlActionResponse,
       "03 C1 02 00 00 03 01 01 0B"},
      {"action response next block", &T_ActionResponse::Class, xmlActionResponse, "04 C1 00000001"},
      {"event notification", &T_EventNotificationRequest::Class, xmlEventNotificationRequest,
       "01 0C 07EA0C0F02070C3000000000 0001 0000600100FF 02 11 05"},
      {"event notification without time", &T_EventNotificationRequest::Class, xmlEventNotificationRequest,
       "00 0001 0000600100FF 02 11 05"},
      {"data notification", &T_DataNotification::Class, xmlDataNotification,
       "00000001 0C 07EA0C0F02070C3000000000 02 02 11 05 0F FF"},
      {"exception", &T_ExceptionResponse::Class, xmlExceptionResponse, "02 01"},
      {"access request, every specification", &T_AccessRequest::Class, xmlAccessRequest,
       "00000001 00 05 01 0008 0000010000FF 02 02 0001 0000600100FF 02 03 0046 0000600300FF 01"
       " 04 0007 0100630100FF 02 01 12 0000 05 0001 0000600100FF 02 01 12 0000"
       " 05 00 11 05 0F 00 00 11 07"},
      {"access response with specification", &T_AccessResponse::Class, xmlAccessResponse,
       "00000001 00 01 01 01 0008 0000010000FF 02 01 11 05 01 01 00"},
      {"access response, every result", &T_AccessResponse::Class, xmlAccessResponse,
       "00000001 00 00 01 11 05 03 01 00 02 03 03 00"},
  };
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.What);
    TwoWays(*f.Class, f.Id, f.Hex);
  }
}

TEST(SetRequest, ValueIsWrittenUnderValue) {
  EXPECT_EQ(TwoWays(T_SetRequest::Class, xmlSetRequest, "01 C1 0001 0000600100FF 02 00 11 05"),
            Lines({
                "<SetRequest>",
                "  <SetRequestNormal>",
                "    <InvokeIdAndPriority Value=\"C1\" />",
                "    <AttributeDescriptor>",
                "      <ClassId Value=\"0001\" />",
                "      <InstanceId Value=\"0000600100FF\" />",
                "      <AttributeId Value=\"02\" />",
                "    </AttributeDescriptor>",
                "    <Value>",
                "      <Unsigned Value=\"05\" />",
                "    </Value>",
                "  </SetRequestNormal>",
                "</SetRequest>",
            }));
}

TEST(SetResponse, EngineTemplateWithList) {
  // The engine's own template spells the attribute with blanks around "=".
  const char* xml =
      "<SetResponseWithList><InvokeIdAndPriority Value = \"C1\" /><Result Qty=\"0002\">"
      "<_DataAccessResult Value = \"Success\" /><_DataAccessResult Value = \"ReadWriteDenied\" />"
      "</Result></SetResponseWithList>";
  auto r = TCOSEMPduBase::MakeAnyFromXml<T_SetResponseWithList>(xmlSetResponseWithList, xml);
  EXPECT_EQ(Hex(Encode(*r)), "C1020003");
  EXPECT_EQ(r->Result()->Item(1)->GetString(), "ReadWriteDenied");
  EXPECT_EQ(r->ToXMLString(), Lines({
                                  "<SetResponseWithList>",
                                  "  <InvokeIdAndPriority Value=\"C1\" />",
                                  "  <Result Qty=\"0002\" >",
                                  "    <_DataAccessResult Value=\"Success\" />",
                                  "    <_DataAccessResult Value=\"ReadWriteDenied\" />",
                                  "  </Result>",
                                  "</SetResponseWithList>",
                              }));
}

TEST(ActionRequest, ParametersAreOptional) {
  EXPECT_EQ(TwoWays(T_ActionRequest::Class, xmlActionRequest, "01 C1 0046 0000600300FF 01 01 0F 00"),
            Lines({
                "<ActionRequest>",
                "  <ActionRequestNormal>",
                "    <InvokeIdAndPriority Value=\"C1\" />",
                "    <MethodDescriptor>",
                "      <ClassId Value=\"0046\" />",
                "      <InstanceId Value=\"0000600300FF\" />",
                "      <MethodId Value=\"01\" />",
                "    </MethodDescriptor>",
                "    <MethodInvocationParameters>",
                "      <Integer Value=\"00\" />",
                "    </MethodInvocationParameters>",
                "  </ActionRequestNormal>",
                "</ActionRequest>",
            }));
  auto bare = TCOSEMPduBase::MakeAnyFromPdu<T_ActionRequest>(xmlActionRequest,
                                                             Octets("01 C1 0046 0000600300FF 01 00"));
  EXPECT_EQ(bare->ValueAs<T_ActionRequestNormal>()->MethodInvocationParameters(), nullptr);
}

TEST(ActionRequest, OnlyTheXmlNameOfTheListWithFirstBlockIsAccepted) {
  const char* body =
      "<InvokeIdAndPriority Value=\"C1\" /><MethodDescriptorList Qty=\"0001\"><_MethodDescriptor>"
      "<ClassId Value=\"0046\" /><InstanceId Value=\"0000600300FF\" /><MethodId Value=\"01\" />"
      "</_MethodDescriptor></MethodDescriptorList><PBlock><LastBlock Value=\"01\" />"
      "<BlockNumber Value=\"00000001\" /><RawData Value=\"0F00\" /></PBlock>";
  std::string good = std::string("<ActionRequest><ActionRequestWithListAndFirstPBlock>") + body +
                     "</ActionRequestWithListAndFirstPBlock></ActionRequest>";
  auto r = TCOSEMPduBase::MakeAnyFromXml<T_ActionRequest>(xmlActionRequest, good);
  EXPECT_EQ(r->Tag, 5);
  EXPECT_EQ(Hex(Encode(*r)), "05C10100460000600300FF010100000001020F00");

  std::string classNamed = std::string("<ActionRequest><ActionRequestWithListAndWithFirstPBlock>") + body +
                           "</ActionRequestWithListAndWithFirstPBlock></ActionRequest>";
  EXPECT_EQ(MessageOf([&] { TCOSEMPduBase::MakeAnyFromXml<T_ActionRequest>(xmlActionRequest, classNamed); }),
            "'ActionRequestWithListAndWithFirstPBlock' unknown identifier");
}

TEST(Notifications, EmptyDateTimeIsOneZeroOctet) {
  EXPECT_EQ(TwoWays(T_DataNotification::Class, xmlDataNotification, "00000001 00 11 05"),
            Lines({
                "<DataNotification>",
                "  <LongInvokeIdAndPriority Value=\"00000001\" />",
                "  <DateTime Value=\"\" />",
                "  <NotificationBody>",
                "    <DataValue>",
                "      <Unsigned Value=\"05\" />",
                "    </DataValue>",
                "  </NotificationBody>",
                "</DataNotification>",
            }));
}

TEST(ExceptionResponse, NamesBothErrors) {
  EXPECT_EQ(TwoWays(T_ExceptionResponse::Class, xmlExceptionResponse, "01 02"),
            Lines({
                "<ExceptionResponse>",
                "  <StateError Value=\"ServiceNotAllowed\" />",
                "  <ServiceError Value=\"ServiceNotSupported\" />",
                "</ExceptionResponse>",
            }));
}

TEST(AccessResponse, AbsentRequestSpecificationsAreOneZeroOctet) {
  auto r = TCOSEMPduBase::MakeAnyFromPdu<T_AccessResponse>(xmlAccessResponse,
                                                           Octets("00000001 00 00 01 11 05 01 01 00"));
  EXPECT_EQ(r->AccessResponseBody()->AccessRequestSpecification(), nullptr);
  EXPECT_EQ(r->ToXMLString(), Lines({
                                  "<AccessResponse>",
                                  "  <LongInvokeIdAndPriority Value=\"00000001\" />",
                                  "  <DateTime Value=\"\" />",
                                  "  <AccessResponseBody>",
                                  "    <AccessResponseListOfData Qty=\"0001\" >",
                                  "      <Unsigned Value=\"05\" />",
                                  "    </AccessResponseListOfData>",
                                  "    <AccessResponseSpecification Qty=\"0001\" >",
                                  "      <AccessResponseGet>",
                                  "        <Result Value=\"Success\" />",
                                  "      </AccessResponseGet>",
                                  "    </AccessResponseSpecification>",
                                  "  </AccessResponseBody>",
                                  "</AccessResponse>",
                              }));
  EXPECT_EQ(Hex(Encode(*r)), "000000010000011105010100");
}

TEST(Choices, IllegalTagsAndElementsNameTheClass) {
  struct TCase {
    const TPduClass* Class;
    const char* Octets;
    const char* Message;
  };
  const TCase cases[] = {
      {&T_GetRequest::Class, "04", "T_GetRequest : illegal Tag 4"},
      {&T_GetRequest::Class, "00", "T_GetRequest : illegal Tag 0"},
      {&T_GetResponse::Class, "04", "T_GetResponse : illegal Tag 4"},
      {&T_SetRequest::Class, "06", "T_SetRequest : illegal Tag 6"},
      {&T_SetResponse::Class, "06", "T_SetResponse : illegal Tag 6"},
      {&T_ActionRequest::Class, "07", "T_ActionRequest : illegal Tag 7"},
      {&T_ActionResponse::Class, "05", "T_ActionResponse : illegal Tag 5"},
      {&T_GetDataResult::Class, "02", "T_GetDataResult : illegal Tag 2"},
      {&T_DataBlockGResult::Class, "FF", "T_DataBlockGResult : illegal Tag 255"},
      {&T_AccessRequestSpecification::Class, "06", "T_AccessRequestSpecification : illegal Tag 6"},
      {&T_AccessResponseSpecification::Class, "00", "T_AccessResponseSpecification : illegal Tag 0"},
  };
  for (const auto& c : cases) {
    std::string octets = Octets(c.Octets);
    EXPECT_EQ(MessageOf([&] { TCOSEMPduBase::MakeAnyFromPdu(xmlIgnore, *c.Class, octets); }), c.Message);
    // An element that is none of the alternatives.
    EXPECT_EQ(MessageOf([&] { TCOSEMPduBase::MakeAnyFromXml(xmlIgnore, *c.Class, "<NullData />"); }),
              std::string(c.Class->Name) + ".CreateFromXml : illegal choice");
  }
  EXPECT_EQ(MessageOf([] { CreateVariant<T_SetResponse>(xmlGetResponseNormal); }),
            "T_SetResponse.CreateVariant : illegal choice");
}

TEST(Choices, CreateVariantBuildsTheNextBlockRequest) {
  auto req = CreateVariant<T_GetRequest>(xmlGetRequestForNextDataBlock);
  EXPECT_EQ(req->XMLId, xml_GetRequest);
  auto* next = req->ValueAs<T_GetRequestForNextDatablock>();
  ASSERT_NE(next, nullptr);
  next->InvokeIdAndPriority()->Value = 0xC1;
  next->BlockNumber()->Value = 2;
  EXPECT_EQ(Hex(Encode(*req)), "02C100000002");
  req->XMLId = xmlGetRequest;
  EXPECT_EQ(req->ToXMLString(), Lines({
                                    "<GetRequest>",
                                    "  <GetRequestForNextDataBlock>",
                                    "    <InvokeIdAndPriority Value=\"C1\" />",
                                    "    <BlockNumber Value=\"00000002\" />",
                                    "  </GetRequestForNextDataBlock>",
                                    "</GetRequest>",
                                }));
  // A copy shares nothing with its source.
  auto copy = req->CloneAs();
  copy->ValueAs<T_GetRequestForNextDatablock>()->BlockNumber()->Value = 3;
  EXPECT_EQ(next->BlockNumber()->Value, 2u);
  EXPECT_FALSE(copy->IsEqual(*req));
  EXPECT_EQ(req->FriendlyName(), "GetRequest");
}

TEST(Enumerations, ExactNamesOfResultsAndExceptions) {
  CheckEnumeration<T_DataAccessResult>({{0, "Success"},
                                        {1, "HardwareFault"},
                                        {2, "TemporaryFailure"},
                                        {3, "ReadWriteDenied"},
                                        {4, "ObjectUndefined"},
                                        {9, "ObjectClassInconsistent"},
                                        {11, "ObjectUnavailable"},
                                        {12, "TypeUnmatched"},
                                        {13, "ScopeOfAccessViolated"},
                                        {14, "DataBlockUnavailable"},
                                        {15, "LongGetOrReadAborted"},
                                        {16, "NoLongGetOrReadInProgress"},
                                        {17, "LongSetOrWriteAborted"},
                                        {18, "NoLongSetOrWriteInProgress"},
                                        {19, "DataBlockNumberInvalid"},
                                        {250, "OtherReason"}});
  CheckEnumeration<T_ActionResult>({{0, "Success"},
                                    {1, "HardwareFault"},
                                    {2, "TemporaryFailure"},
                                    {3, "ReadWriteDenied"},
                                    {4, "ObjectUndefined"},
                                    {9, "ObjectClassInconsistent"},
                                    {11, "ObjectUnavailable"},
                                    {12, "TypeUnmatched"},
                                    {13, "ScopeOfAccessViolated"},
                                    {14, "DataBlockUnavailable"},
                                    {15, "LongActionAborted"},
                                    {16, "NoLongActionInProgress"},
                                    {250, "OtherReason"}});
  CheckEnumeration<T_ExceptionStateError>({{1, "ServiceNotAllowed"}, {2, "ServiceUnknown"}});
  CheckEnumeration<T_ExceptionServiceError>(
      {{1, "OperationNotPossible"}, {2, "ServiceNotSupported"}, {3, "OtherReason"}});
}

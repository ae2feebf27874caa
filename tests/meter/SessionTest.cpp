// The meter's session driven APDU by APDU: association checks, get with data blocks and general
// block transfer, set with data blocks, access and short-name read/write.
#include "MeterTestUtil.h"
#include "tools/meter/CosemData.h"

namespace brannick::meter::test {
namespace {

const std::string kClock = "0000010000FF";
const std::string kAssociation = "0000280000FF";

TEST(MeterAssociation, RefusesWhatAStrictMeterRefuses) {
  TMeterFixture f;
  struct Case {
    const char* name;
    int client;
    std::string aarq;
    int result;
    int diagnostic;
  } cases[] = {
      {"public client", 16, Aarq("LN"), 0, 0},
      {"public client asking for SN", 16, Aarq("SN"), 1, 2},
      {"public client asking for ciphering", 16, Aarq("LN_WITH_CIPHERING"), 1, 2},
      {"password right", 1, Aarq("LN", "LOW_SECURITY", "12345678"), 0, 0},
      {"password wrong", 1, Aarq("LN", "LOW_SECURITY", "12345679"), 1, 13},
      {"password missing mechanism", 1, Aarq("LN"), 1, 12},
      {"other mechanism", 1, Aarq("LN", "HIGH_SECURITY_MD5", std::string(16, 'x')), 1, 11},
      {"HLS MD5", 2, Aarq("LN", "HIGH_SECURITY_MD5", std::string(16, 'x')), 0, 14},
      {"HLS challenge too short", 2, Aarq("LN", "HIGH_SECURITY_MD5", std::string(7, 'x')), 1, 13},
      {"HLS SHA-256 without calling title", 4, Aarq("LN", "HIGH_SECURITY_SHA256", std::string(16, 'x')), 1,
       3},
      {"unknown client address", 99, Aarq("LN"), 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = f.Session(c.client);
    auto answer = Apdu(session.Handle(c.aarq));
    const auto* aare = Aare(*answer);
    ASSERT_NE(aare, nullptr);
    EXPECT_EQ(aare->AssociationResult()->Value, c.result);
    EXPECT_EQ(aare->ResultSourceDiagnostic()->Tag1, 0xA1);
    EXPECT_EQ(Diagnostic(*aare), c.diagnostic);
    EXPECT_EQ(session.State() != TAssociationState::Idle, c.result == 0);
  }
}

TEST(MeterAssociation, NegotiatesConformanceAndSizeAndAnswersTheHlsFields) {
  TMeterFixture f;
  auto session = f.Session(2);
  std::string proposed(24, '0');
  for (int bit : {3, 11, 19, 22})  // read, block transfer with get, get, event notification
    proposed[static_cast<size_t>(bit)] = '1';
  const std::string challenge = H("0102030405060708090A0B0C0D0E0F10");
  auto answer = Apdu(session.Handle(Aarq("LN", "HIGH_SECURITY_MD5", challenge, "", proposed, 512)));
  const auto* aare = Aare(*answer);
  ASSERT_NE(aare, nullptr);
  ASSERT_EQ(aare->AssociationResult()->Value, 0);
  EXPECT_EQ(aare->ResponderACSERequirement()->Value.substr(0, 1), "1");
  EXPECT_EQ(aare->MechanismName()->Value, TObjectIdentifier::HIGH_SECURITY_MD5);
  const std::string& stoc = aare->RespondingAuthenticationValue()->Value;
  EXPECT_GE(stoc.size(), 8u);
  EXPECT_NE(stoc, challenge);
  auto* initiate = aare->UserInformation()->ValueAs<T_InitiateResponse>();
  ASSERT_NE(initiate, nullptr);
  std::string expected(24, '0');
  expected[11] = expected[19] = '1';  // the intersection
  EXPECT_EQ(initiate->NegotiatedConformance()->Value, expected);
  EXPECT_EQ(initiate->NegotiatedMaxPduSize()->Value, 1024);
  EXPECT_EQ(initiate->VaaName()->Value, 7);
  EXPECT_EQ(initiate->NegotiatedDlmsVersionNumber()->Value, 6);
  EXPECT_EQ(session.State(), TAssociationState::AwaitingHls);

  // Before pass 3 nothing but the reply to the challenge is served.
  auto denied = Apdu(session.Handle(FromXml(GetXml(8, kClock, 2))));
  EXPECT_NE(denied->ToXMLString().find("ReadWriteDenied"), std::string::npos) << denied->ToXMLString();
}

TEST(MeterAssociation, InitiateErrorsAndRequestsOutsideAnAssociation) {
  TMeterFixture f;
  auto session = f.Session(16);
  // No common conformance: rejected with an initiate error in the user information.
  auto answer = Apdu(session.Handle(Aarq("LN", "", "", "", "000111" + std::string(18, '0'))));
  const auto* aare = Aare(*answer);
  ASSERT_NE(aare, nullptr);
  EXPECT_EQ(aare->AssociationResult()->Value, 1);
  auto* error = aare->UserInformation()->ValueAs<T_ConfirmedServiceError>();
  ASSERT_NE(error, nullptr);
  EXPECT_NE(error->ToXMLString().find("IncompatibleConformance"), std::string::npos);

  // A get without an association: an exception response.
  auto get = Apdu(session.Handle(FromXml(GetXml(8, kClock, 2))));
  EXPECT_NE(get->ValueAs<T_ExceptionResponse>(), nullptr);
  // Garbage: an exception response, the session survives.
  auto garbage = Apdu(session.Handle(H("C0FF")));
  EXPECT_NE(garbage->ValueAs<T_ExceptionResponse>(), nullptr);
  EXPECT_EQ(Aare(*Apdu(session.Handle(Aarq("LN"))))->AssociationResult()->Value, 0);
}

// Reads an attribute with get, following data blocks; returns the value's octets.
std::string GetWithBlocks(TMeterSession& session, const std::string& request, int* blocks) {
  auto answer = Apdu(session.Handle(request));
  auto* get = answer->ValueAs<T_GetResponse>();
  if (auto* normal = get->ValueAs<T_GetResponseNormal>()) {
    std::string s;
    normal->Result()->Value->EncodeToPduStr(s);
    return s;
  }
  std::string raw;
  uint32_t expected = 1;
  for (;;) {
    auto* block = get->ValueAs<T_GetResponseWithDataBlock>();
    EXPECT_NE(block, nullptr);
    if (!block) return "";
    EXPECT_EQ(block->Result()->BlockNumber()->Value, expected);
    raw += block->Result()->Result()->ValueAs<T_OctetString>()->Value;
    ++*blocks;
    if (block->Result()->LastBlock()->Value) return raw;
    answer =
        Apdu(session.Handle(FromXml(Format("<GetRequest><GetRequestForNextDataBlock><InvokeIdAndPriority "
                                           "Value=\"C1\" /><BlockNumber Value=\"%08X\" />"
                                           "</GetRequestForNextDataBlock></GetRequest>",
                                           expected))));
    get = answer->ValueAs<T_GetResponse>();
    ++expected;
  }
}

TEST(MeterGet, LongObjectListComesInDataBlocksOfTheNegotiatedSize) {
  TMeterConfig config = DefaultConfig();
  config.ExtraObjects = 300;
  config.Clients[16].MaxPduSize = 200;
  TMeterFixture f(config);
  auto session = f.Session(16);
  ASSERT_EQ(Aare(*Apdu(session.Handle(Aarq("LN"))))->AssociationResult()->Value, 0);
  int blocks = 0;
  std::string raw = GetWithBlocks(session, FromXml(GetXml(15, kAssociation, 2)), &blocks);
  EXPECT_GT(blocks, 10);
  auto list = TCOSEMPduBase::MakeAnyFromPdu<T_Data>(xmlData, raw);
  auto entries = data::Elements(*list);
  EXPECT_EQ(entries.size(), f.Model.Objects().size() - 1);  // all but the SN association
  // The clock is listed with its class, version and logical name.
  bool clock = false;
  for (const auto* e : entries) {
    auto fields = data::Elements(*e);
    if (*data::OctetsOf(*fields[2]) == H(kClock)) clock = *data::Integer(*fields[0]) == 8;
  }
  EXPECT_TRUE(clock);

  // A next-block request with a stale block number ends the transfer with its result.
  blocks = 0;
  Apdu(session.Handle(FromXml(GetXml(15, kAssociation, 2))));
  auto stale =
      Apdu(session.Handle(FromXml("<GetRequest><GetRequestForNextDataBlock><InvokeIdAndPriority Value=\"C1\" "
                                  "/><BlockNumber Value=\"00000007\" />"
                                  "</GetRequestForNextDataBlock></GetRequest>")));
  EXPECT_NE(stale->ToXMLString().find("DataBlockNumberInvalid"), std::string::npos) << stale->ToXMLString();
}

TEST(MeterGet, DataAccessResultsForWhatCannotBeRead) {
  TMeterFixture f;
  auto session = f.Session(16);
  ASSERT_EQ(Aare(*Apdu(session.Handle(Aarq("LN"))))->AssociationResult()->Value, 0);
  struct Case {
    int classId;
    const char* ln;
    int attribute;
    const char* result;
  } cases[] = {
      {8, "0000010000FF", 2, "<OctetString"},     {3, "0000010000FF", 2, "ObjectClassInconsistent"},
      {3, "0102030405FF", 2, "ObjectUndefined"},  {8, "0000010000FF", 12, "ObjectUnavailable"},
      {15, "0000280000FF", 7, "ReadWriteDenied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    auto answer = Apdu(session.Handle(FromXml(GetXml(c.classId, c.ln, c.attribute))));
    EXPECT_NE(answer->ToXMLString().find(c.result), std::string::npos) << answer->ToXMLString();
  }
}

TEST(MeterGet, ProfileBufferBySelectiveAccess) {
  TMeterConfig config = DefaultConfig();
  config.ProfileEntries = 10;
  TMeterFixture f(config);
  auto session = f.Session(16);
  ASSERT_EQ(Aare(*Apdu(session.Handle(Aarq("LN"))))->AssociationResult()->Value, 0);
  auto rows = [&](const std::string& selection) {
    int blocks = 0;
    std::string raw = GetWithBlocks(session, FromXml(GetXml(7, "0100630100FF", 2, selection)), &blocks);
    return TCOSEMPduBase::MakeAnyFromPdu<T_Data>(xmlData, raw);
  };
  EXPECT_EQ(data::Elements(*rows("")).size(), 10u);
  // Entries 3 to 5, columns 2 to 3.
  auto byEntry = rows(
      "<AccessSelection><AccessSelector Value=\"02\" /><AccessParameters><Structure Qty=\"04\">"
      "<DoubleLongUnsigned Value=\"00000003\" /><DoubleLongUnsigned Value=\"00000005\" />"
      "<LongUnsigned Value=\"0002\" /><LongUnsigned Value=\"0003\" "
      "/></Structure></AccessParameters></AccessSelection>");
  auto entries = data::Elements(*byEntry);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(data::Elements(*entries[0]).size(), 2u);
  // A range over the clock column from the third entry's time on.
  auto buffer = rows("");
  auto all = data::Elements(*buffer);
  std::string third = *data::OctetsOf(*data::Elements(*all[2])[0]);
  auto byRange = rows(
      "<AccessSelection><AccessSelector Value=\"01\" /><AccessParameters><Structure Qty=\"04\"><Structure "
      "Qty=\"04\">"
      "<LongUnsigned Value=\"0008\" /><OctetString Value=\"0000010000FF\" /><Integer Value=\"02\" />"
      "<LongUnsigned Value=\"0000\" /></Structure><OctetString Value=\"" +
      Hex(third) + "\" /><OctetString Value=\"" +
      Hex(std::string("\x08\x34\x01\x01\xFF\x00\x00\x00\x00\x00\x00\x00", 12)) +
      "\" /><Array Qty=\"00\"></Array></Structure></AccessParameters></AccessSelection>");
  EXPECT_EQ(data::Elements(*byRange).size(), 8u);
}

std::string SetXml(const std::string& body) {
  return FromXml("<SetRequest>" + body + "</SetRequest>");
}

TEST(MeterSet, ClockTimeInDataBlocksAndRefusals) {
  TMeterFixture f;
  auto session = f.Session(1);
  ASSERT_EQ(Aare(*Apdu(session.Handle(Aarq("LN", "LOW_SECURITY", "12345678"))))->AssociationResult()->Value,
            0);
  // 2030-01-01 00:00:00 in three blocks.
  const std::string value = "090C07EE010102000000000000000000";
  const std::string parts[] = {value.substr(0, 10), value.substr(10, 10), value.substr(20)};
  auto first = Apdu(session.Handle(SetXml(
      "<SetRequestWithFirstDataBlock><InvokeIdAndPriority Value=\"C1\" /><AttributeDescriptor><ClassId "
      "Value=\"0008\" />"
      "<InstanceId Value=\"0000010000FF\" /><AttributeId Value=\"02\" /></AttributeDescriptor><DataBlock>"
      "<LastBlock Value=\"00\" /><BlockNumber Value=\"00000001\" /><RawData Value=\"" +
      parts[0] + "\" /></DataBlock></SetRequestWithFirstDataBlock>")));
  EXPECT_NE(first->ToXMLString().find("SetResponseForDataBlock"), std::string::npos) << first->ToXMLString();
  auto block = [&](int n, bool last, const std::string& raw) {
    return Apdu(session.Handle(
        SetXml(Format("<SetRequestWithDataBlock><InvokeIdAndPriority Value=\"C1\" /><DataBlock>"
                      "<LastBlock Value=\"%s\" /><BlockNumber Value=\"%08X\" /><RawData Value=\"%s\" />"
                      "</DataBlock></SetRequestWithDataBlock>",
                      last ? "01" : "00", n, raw.c_str()))));
  };
  EXPECT_NE(block(2, false, parts[1])->ToXMLString().find("<BlockNumber Value=\"00000002\""),
            std::string::npos);
  auto last = block(3, true, parts[2]);
  EXPECT_NE(last->ToXMLString().find("SetResponseForLastDataBlock"), std::string::npos);
  EXPECT_NE(last->ToXMLString().find("Success"), std::string::npos) << last->ToXMLString();
  std::time_t now = f.Model.Now();
  EXPECT_NEAR(static_cast<double>(now), 1893456000.0, 60.0);

  // A block out of sequence and a block with no transfer in progress.
  EXPECT_NE(block(5, true, "00")->ToXMLString().find("NoLongSetOrWriteInProgress"), std::string::npos);

  // The public client reads but never writes; a wrong type is refused.
  auto publicSession = f.Session(16);
  Apdu(publicSession.Handle(Aarq("LN")));
  const std::string setClock =
      "<SetRequestNormal><InvokeIdAndPriority Value=\"C1\" /><AttributeDescriptor><ClassId Value=\"0008\" />"
      "<InstanceId Value=\"0000010000FF\" /><AttributeId Value=\"03\" "
      "/></AttributeDescriptor><Value>%s</Value>"
      "</SetRequestNormal>";
  EXPECT_NE(Apdu(publicSession.Handle(SetXml(Format(setClock.c_str(), "<Long Value=\"003C\" />"))))
                ->ToXMLString()
                .find("ReadWriteDenied"),
            std::string::npos);
  EXPECT_NE(Apdu(session.Handle(SetXml(Format(setClock.c_str(), "<Unsigned Value=\"3C\" />"))))
                ->ToXMLString()
                .find("TypeUnmatched"),
            std::string::npos);
  EXPECT_NE(Apdu(session.Handle(SetXml(Format(setClock.c_str(), "<Long Value=\"003C\" />"))))
                ->ToXMLString()
                .find("Success"),
            std::string::npos);
}

TEST(MeterServices, ActionAndAccess) {
  TMeterFixture f;
  auto session = f.Session(1);
  ASSERT_EQ(Aare(*Apdu(session.Handle(Aarq("LN", "LOW_SECURITY", "12345678"))))->AssociationResult()->Value,
            0);
  const std::int64_t before = f.Model.ClockOffset;
  auto shift = Apdu(session.Handle(
      FromXml("<ActionRequest><ActionRequestNormal><InvokeIdAndPriority Value=\"C1\" "
              "/><MethodDescriptor><ClassId Value=\"0008\" />"
              "<InstanceId Value=\"0000010000FF\" /><MethodId Value=\"06\" "
              "/></MethodDescriptor><MethodInvocationParameters>"
              "<Long Value=\"0064\" /></MethodInvocationParameters></ActionRequestNormal></ActionRequest>")));
  EXPECT_NE(shift->ToXMLString().find("Success"), std::string::npos) << shift->ToXMLString();
  EXPECT_EQ(f.Model.ClockOffset - before, 100);

  auto access = Apdu(session.Handle(FromXml(
      "<AccessRequest><LongInvokeIdAndPriority Value=\"60000001\" /><DateTime Value=\"\" "
      "/><AccessRequestBody>"
      "<AccessRequestSpecification Qty=\"0002\"><AccessRequestGet><AttributeDescriptor><ClassId "
      "Value=\"0001\" />"
      "<InstanceId Value=\"0000600100FF\" /><AttributeId Value=\"02\" "
      "/></AttributeDescriptor></AccessRequestGet>"
      "<AccessRequestGet><AttributeDescriptor><ClassId Value=\"0001\" /><InstanceId Value=\"0909090909FF\" />"
      "<AttributeId Value=\"02\" /></AttributeDescriptor></AccessRequestGet></AccessRequestSpecification>"
      "<AccessRequestListOfData Qty=\"0002\"><NullData /><NullData "
      "/></AccessRequestListOfData></AccessRequestBody>"
      "</AccessRequest>")));
  auto* response = access->ValueAs<T_AccessResponse>();
  ASSERT_NE(response, nullptr) << access->ToXMLString();
  EXPECT_EQ(response->LongInvokeIdAndPriority()->Value, 0x60000001u);
  EXPECT_TRUE(response->DateTime()->Value.empty());
  EXPECT_EQ(response->AccessResponseBody()->AccessRequestSpecification(), nullptr);
  ASSERT_EQ(response->AccessResponseBody()->AccessResponseListOfData()->ElementCount(), 2);
  EXPECT_EQ(*data::OctetsOf(*response->AccessResponseBody()->AccessResponseListOfData()->Item(0)),
            "BRN-00000001");
  const std::string xml = response->ToXMLString();
  EXPECT_NE(xml.find("ObjectUndefined"), std::string::npos) << xml;
}

TEST(MeterShortNames, ReadWriteAndReadBlocks) {
  TMeterConfig config = DefaultConfig();
  config.Clients[33].MaxPduSize = 128;
  TMeterFixture f(config);
  auto session = f.Session(33);
  auto aare = Apdu(session.Handle(Aarq("SN", "LOW_SECURITY", "12345678")));
  ASSERT_EQ(Aare(*aare)->AssociationResult()->Value, 0);
  EXPECT_EQ(Aare(*aare)->UserInformation()->ValueAs<T_InitiateResponse>()->VaaName()->Value,
            static_cast<int16_t>(0xFA00));
  // The object list of the SN association (base name FA00, attribute 2 at FA08) in read blocks.
  auto answer =
      Apdu(session.Handle(FromXml("<ReadRequest Qty=\"01\"><VariableName Value=\"FA08\" /></ReadRequest>")));
  std::string raw;
  for (int n = 1;; ++n) {
    auto* block = answer->ValueAs<T_ReadResponse>()->Item(0)->ValueAs<T_DataBlockResult>();
    ASSERT_NE(block, nullptr) << answer->ToXMLString();
    EXPECT_EQ(block->BlockNumber()->Value, n);
    raw += block->RawData()->Value;
    if (block->LastBlock()->Value) break;
    answer =
        Apdu(session.Handle(FromXml(Format("<ReadRequest Qty=\"01\"><BlockNumberAccess><BlockNumber "
                                           "Value=\"%04X\" /></BlockNumberAccess></ReadRequest>",
                                           n))));
  }
  auto list = TCOSEMPduBase::MakeAnyFromPdu<T_ReadResponse>(xmlReadResponse, raw);
  auto entries = data::Elements(*list->Item(0)->ValueAs<T_Data>());
  ASSERT_GT(entries.size(), 10u);
  // Find the serial number's base name and read it; write the clock's time zone (attribute 3).
  int serial = -1, clock = -1;
  for (const auto* e : entries) {
    auto fields = data::Elements(*e);
    std::string ln = *data::OctetsOf(*fields[3]);
    if (ln == H("0000600100FF")) serial = static_cast<uint16_t>(*data::Integer(*fields[0]));
    if (ln == H(kClock)) clock = static_cast<uint16_t>(*data::Integer(*fields[0]));
  }
  ASSERT_GE(serial, 0);
  ASSERT_GE(clock, 0);
  auto read = Apdu(session.Handle(FromXml(Format(
      "<ReadRequest Qty=\"02\"><VariableName Value=\"%04X\" /><VariableName Value=\"0003\" /></ReadRequest>",
      serial + 8))));
  const std::string xml = read->ToXMLString();
  EXPECT_NE(xml.find("BRN-00000001"), std::string::npos) << xml;
  EXPECT_NE(xml.find("ObjectUndefined"), std::string::npos) << xml;
  auto write = Apdu(session.Handle(FromXml(
      Format("<WriteRequest><ListOfVariableAccessSpecification Qty=\"01\"><VariableName Value=\"%04X\" />"
             "</ListOfVariableAccessSpecification><ListOfData Qty=\"01\"><Long Value=\"0078\" "
             "/></ListOfData></WriteRequest>",
             clock + 16))));
  EXPECT_NE(write->ToXMLString().find("<Success"), std::string::npos) << write->ToXMLString();
  // A method through a parameterised read: shift_time of the clock (first method at offset 0x60).
  const std::int64_t before = f.Model.ClockOffset;
  auto method = Apdu(session.Handle(FromXml(Format(
      "<ReadRequest Qty=\"01\"><ParameterisedAccess><VariableName Value=\"%04X\" /><Selector Value=\"00\" />"
      "<Parameter><Long Value=\"FFF6\" /></Parameter></ParameterisedAccess></ReadRequest>",
      clock + 0x60 + 5 * 8))));
  EXPECT_EQ(method->ValueAs<T_ReadResponse>()->Item(0)->Tag, 0) << method->ToXMLString();
  EXPECT_EQ(f.Model.ClockOffset - before, -10);
}

TEST(MeterGeneralBlockTransfer, LongAnswerInBlocksEachAcknowledged) {
  TMeterConfig config = DefaultConfig();
  config.Clients[16].MaxPduSize = 100;
  TMeterFixture f(config);
  auto session = f.Session(16);
  std::string proposed(24, '1');
  proposed[11] = '0';  // no block transfer with get: general block transfer carries the answer
  ASSERT_EQ(Aare(*Apdu(session.Handle(Aarq("LN", "", "", "", proposed))))->AssociationResult()->Value, 0);
  auto answer = Apdu(session.Handle(FromXml(GetXml(15, kAssociation, 2))));
  std::string whole;
  for (int n = 1;; ++n) {
    auto* g = answer->ValueAs<T_GeneralBlockTransfer>();
    ASSERT_NE(g, nullptr) << answer->ToXMLString();
    EXPECT_EQ(g->BlockNumber()->Value, n);
    EXPECT_LE(g->BlockData()->Value.size() + 13, 100u);
    whole += g->BlockData()->Value;
    if (g->BlockControl()->Value & 0x80) break;
    answer =
        Apdu(session.Handle(FromXml(Format("<GeneralBlockTransfer><BlockControl Value=\"81\" /><BlockNumber "
                                           "Value=\"%04X\" /><BlockNumberAck Value=\"%04X\" />"
                                           "<BlockData Value=\"\" /></GeneralBlockTransfer>",
                                           n, n))));
  }
  auto response = Apdu(whole);
  EXPECT_NE(response->ValueAs<T_GetResponse>()->ValueAs<T_GetResponseNormal>(), nullptr);

  // A request sent in two blocks: the first is acknowledged, the answer comes in one last block.
  const std::string get = FromXml(GetXml(8, kClock, 2));
  auto gbt = [&](int control, int n, const std::string& octets) {
    return Apdu(
        session.Handle(FromXml(Format("<GeneralBlockTransfer><BlockControl Value=\"%02X\" /><BlockNumber "
                                      "Value=\"%04X\" /><BlockNumberAck Value=\"0000\" />"
                                      "<BlockData Value=\"%s\" /></GeneralBlockTransfer>",
                                      control, n, Hex(octets).c_str()))));
  };
  auto ack = gbt(0x01, 1, get.substr(0, 6))->ValueAs<T_GeneralBlockTransfer>()->CloneAs();
  EXPECT_EQ(ack->BlockNumberAck()->Value, 1);
  auto last = gbt(0x81, 2, get.substr(6));
  auto* g = last->ValueAs<T_GeneralBlockTransfer>();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->BlockControl()->Value, 0x81);
  EXPECT_EQ(g->BlockNumberAck()->Value, 2);
  EXPECT_NE(Apdu(g->BlockData()->Value)->ValueAs<T_GetResponse>(), nullptr);

  // The next long answer is a new transfer: its blocks count from 1 again.
  auto again = Apdu(session.Handle(FromXml(GetXml(15, kAssociation, 2))));
  ASSERT_NE(again->ValueAs<T_GeneralBlockTransfer>(), nullptr) << again->ToXMLString();
  EXPECT_EQ(again->ValueAs<T_GeneralBlockTransfer>()->BlockNumber()->Value, 1);
}

TEST(MeterConfiguration, DefaultTextParsesAndHidesSecretsWhenShown) {
  TMeterConfig config = DefaultConfig();
  for (int client : {1, 2, 3, 4, 16, 17, 18, 19, 32, 33, 34})
    EXPECT_NE(config.Client(client), nullptr) << client;
  const std::string shown = ConfigToText(config, true);
  for (const auto& [address, c] : config.Clients) {
    if (!c.Secret.empty()) {
      EXPECT_EQ(shown.find(Hex(c.Secret)), std::string::npos) << address;
    }
    if (!c.GUEK.empty()) {
      EXPECT_EQ(shown.find(Hex(c.GUEK)), std::string::npos) << address;
    }
  }
  // The full text reads back to the same settings.
  TMeterConfig again = ParseConfig(ConfigToText(config, false));
  EXPECT_EQ(again.Clients.size(), config.Clients.size());
  EXPECT_EQ(again.Clients[17].GAK, config.Clients[17].GAK);
  EXPECT_EQ(again.Clients[1].Secret, config.Clients[1].Secret);
  for (const char* bad :
       {"[meter]\nsystem_title = 0102\n", "[client 5]\nmechanism = md5\n",
        "[meter]\nsystem_title = 0102030405060708\n[client 5]\nreferencing = XY\n", "stray = 1\n"})
    EXPECT_THROW(ParseConfig(bad), EConfig) << bad;
}

}  // namespace
}  // namespace brannick::meter::test

// The framework: length rule, byte cursor, octet-string notations, the composite patterns and the
// factories.
#include <gtest/gtest.h>

#include "support/CodecTestUtil.h"
#include "xmlpdu/Data.h"

using namespace brannick::xmlpdu;
using namespace brannick::xmlpdu::testing;

TEST(LengthRule, EncodesEachRangeWithItsPrefix) {
  const struct {
    int64_t value;
    const char* hex;
  } cases[] = {{0, "00"},       {127, "7F"},       {128, "8180"},       {255, "81FF"},
               {256, "820100"}, {65535, "82FFFF"}, {65536, "83010000"}, {16777215, "83FFFFFF"}};
  for (const auto& c : cases) {
    std::string s;
    TCOSEMPduBase::EncodeVarLengthUnsignedInteger(s, c.value);
    EXPECT_EQ(Hex(s), c.hex) << c.value;
    std::string octets = Octets(c.hex);
    TStringWrapper w(octets);
    EXPECT_EQ(TCOSEMPduBase::DecodeVarLengthUnsignedInteger(w), c.value);
    EXPECT_EQ(w.RemainingBytes(), 0);
  }
  EXPECT_EQ(MessageOf([] {
              std::string s;
              TCOSEMPduBase::EncodeVarLengthUnsignedInteger(s, 16777216);
            }),
            "Coding of variable-length integer 16777216 not implemented");
}

TEST(LengthRule, RejectsUnsupportedFirstOctets) {
  for (const char* hex : {"80", "84000000", "FF"}) {
    std::string octets = Octets(hex);
    TStringWrapper w(octets);
    EXPECT_THROW(TCOSEMPduBase::DecodeVarLengthUnsignedInteger(w), brannick::EAssertionFailed) << hex;
    TStringWrapper w2(octets);
    EXPECT_EQ(MessageOf([&] { TCOSEMPduBase::DecodeVarLengthUnsignedInteger(w2); }),
              "Unsupported integer length.");
  }
}

TEST(StringWrapper, ReadsExpectsAndReportsOverrun) {
  std::string octets = Octets("60 01");
  TStringWrapper w(octets);
  EXPECT_EQ(w.Index(), 1);
  EXPECT_EQ(w.Inspect(), 0x60);
  EXPECT_EQ(MessageOf([&] { w.ExpectByte(0x5F); }), "Byte[1]:, expected 0x5F found 0x60");
  EXPECT_EQ(w.NextByte(), 0x01);
  EXPECT_EQ(w.RemainingBytes(), 0);
  EXPECT_EQ(MessageOf([&] { w.NextByte(); }), "Wrong encoding in pdu");
  EXPECT_EQ(MessageOf([&] { w.Inspect(); }), "Wrong encoding in pdu");
}

TEST(Misc, FormattedStringsReadBack) {
  const struct {
    const char* text;
    const char* hex;
    TMisc::TStringFormat format;
  } cases[] = {
      {"", "", TMisc::sfNone},
      {"\\ABC", "414243", TMisc::sfVisibleString},
      {"01 02 03", "010203", TMisc::sfHex},
      {" 0a0B ", "0A0B", TMisc::sfHex},
      {"0.0.40.0.0.255", "0000280000FF", TMisc::sfDotted},
      {"1-0:1.8.0*255", "0100010800FF", TMisc::sfDotted},
      {"1.0.1.8.0.255 and more", "0100010800FF", TMisc::sfDotted},
  };
  for (const auto& c : cases) {
    TMisc::TStringFormat f;
    EXPECT_EQ(Hex(TMisc::FormattedStrToByteStr(c.text, f)), c.hex) << c.text;
    EXPECT_EQ(f, c.format) << c.text;
  }
}

TEST(Misc, MalformedFormattedStringsFail) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"0102 0", "HexStrToByteStr: Hex-character missing"},
      {"01G2", "Illegal hex-character"},
      {"1.2.3", "'' is not a valid integer value"},
      {"1..3.4.5.6", "'' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MessageOf([&] { TMisc::FormattedStrToByteStr(c.text); }), c.message) << c.text;
  }
}

TEST(Misc, FormattedNotationOfOctets) {
  EXPECT_EQ(TMisc::ByteStrToFormatedString2(Octets("414243")), "\\ABC");
  EXPECT_EQ(TMisc::ByteStrToFormatedString2(Octets("412242")), "412242");
  EXPECT_EQ(TMisc::ByteStrToFormatedString2(Octets("412742")), "412742");
  EXPECT_EQ(TMisc::ByteStrToFormatedString2(Octets("20")), "\\ ");
  EXPECT_EQ(TMisc::ByteStrToFormatedString2(Octets("7E7F")), "7E7F");
  EXPECT_EQ(TMisc::ByteStrToFormatedString2(""), "");
  EXPECT_EQ(TMisc::ByteStrToHexStr(Octets("0000280000ff")), "0000280000FF");
}

// Lists: count checks, empty lists and the AUTO count.
TEST(ListPattern, QtyIsCheckedUnlessAuto) {
  for (const char* qty : {"AUTO", "auto", "Auto", "0002", "2"}) {
    std::string xml =
        std::string("<Array Qty=\"") + qty + "\"><Unsigned Value=\"01\"/><Unsigned Value=\"02\"/></Array>";
    auto a = TCOSEMPduBase::MakeAnyFromXml<T_Array>(xmlArray, xml);
    EXPECT_EQ(a->ElementCount(), 2) << qty;
  }
  auto e = XmlErrorOf([] {
    TCOSEMPduBase::MakeAnyFromXml<T_Array>(
        xmlArray, "<Array Qty=\"0003\"><Unsigned Value=\"01\"/><Unsigned Value=\"02\"/></Array>");
  });
  EXPECT_STREQ(e.what(), "ExpectedQty=3, ActualQty=2");
  EXPECT_STREQ(XmlErrorOf([] { TCOSEMPduBase::MakeAnyFromXml<T_Array>(xmlArray, "<Array></Array>"); }).what(),
               "\"Qty\" expected");
  EXPECT_STREQ(XmlErrorOf([] {
                 TCOSEMPduBase::MakeAnyFromXml<T_Array>(xmlArray, "<Array Qty=\"xyz\"></Array>");
               }).what(),
               "'xyz' is not a valid integer value");
}

TEST(ListPattern, EmptyListsAndSelfClosingForm) {
  auto a = TCOSEMPduBase::MakeAnyFromXml<T_Array>(xmlArray, Lines({"<Array Qty=\"0000\" >", "</Array>"}));
  EXPECT_EQ(a->ElementCount(), 0);
  EXPECT_EQ(a->ToXMLString(), Lines({"<Array Qty=\"0000\" >", "</Array>"}));
  // The self-closing form of a list is no empty list: its stop tag is missing.
  auto e = XmlErrorOf([] { TCOSEMPduBase::MakeAnyFromXml<T_Array>(xmlArray, "<Array Qty=\"0000\" />"); });
  EXPECT_STREQ(e.what(), "Stop tag \"Array\" expected");
  // Text where an element should stand.
  EXPECT_STREQ(XmlErrorOf([] {
                 TCOSEMPduBase::MakeAnyFromXml<T_Array>(xmlArray, "<Array Qty=\"AUTO\">x</Array>");
               }).what(),
               "UnexpectedKeyword");
  EXPECT_THROW(a->GetElements(0), brannick::Exception);
}

namespace {
// A sequence with an optional member, declared the way every concrete sequence is.
constexpr TMemberDecl kProbeMembers[] = {
    {"First", &T_Unsigned8::Class, xmlUnsigned, mkMandatory},
    {"Second", &T_Unsigned16::Class, xmlLongUnsigned, mkOptional},
};
struct T_Probe : TPduImpl<T_Probe, TSequence> {
  static constexpr char kClassName[] = "T_Probe";
  explicit T_Probe(TXMLId id) : TPduImpl(id, kProbeMembers) {}
};
}  // namespace

TEST(SequencePattern, AnyNonZeroPresenceOctetMeansPresent) {
  for (const char* presence : {"01", "02", "FF"}) {
    auto p =
        TCOSEMPduBase::MakeAnyFromPdu<T_Probe>(xmlStructure, Octets(std::string("07") + presence + "0102"));
    ASSERT_TRUE(p->Members[1]) << presence;
    std::string out;
    p->EncodeToPduStr(out);
    EXPECT_EQ(Hex(out), "07010102");
  }
  auto absent = TCOSEMPduBase::MakeAnyFromPdu<T_Probe>(xmlStructure, Octets("0700"));
  EXPECT_FALSE(absent->Members[1]);
  EXPECT_EQ(absent->ToXMLString(), Lines({"<Structure>", "  <Unsigned Value=\"07\" />", "</Structure>"}));
  auto created = T_Probe::Create(xmlStructure);
  EXPECT_TRUE(created->Members[0]);
  EXPECT_FALSE(created->Members[1]);
  // Members must appear in declaration order.
  EXPECT_STREQ(XmlErrorOf([] {
                 TCOSEMPduBase::MakeAnyFromXml<T_Probe>(
                     xmlStructure,
                     "<Structure><LongUnsigned Value=\"0001\"/><Unsigned Value=\"07\"/></Structure>");
               }).what(),
               "Start tag \"Unsigned\" expected");
}

TEST(ChoicePattern, ListElementsLoseTheirWrapperForGood) {
  auto s = CreateVariant<T_Data>(xmlStructure);
  EXPECT_EQ(s->XMLId, xml_Data);
  auto element = CreateVariant<T_Data>(xmlUnsigned);
  auto* raw = element.get();
  s->ValueAs<T_Structure>()->Add(std::move(element));
  s->XMLId = xmlData;
  EXPECT_EQ(s->ToXMLString(), Lines({"<Data>", "  <Structure Qty=\"0001\" >", "    <Unsigned Value=\"00\" />",
                                     "  </Structure>", "</Data>"}));
  EXPECT_EQ(raw->XMLId, xmlIgnore);
  EXPECT_EQ(raw->ToXMLString(), Lines({"<Unsigned Value=\"00\" />"}));
  EXPECT_EQ(MessageOf([] { CreateVariant<T_Data>(xmlGetRequest); }), "T_Data.CreateVariant : illegal choice");
  EXPECT_EQ(MessageOf([] { CreateVariant<T_TypeDescription>(xmlCompactArray); }),
            "T_TypeDescription.CreateVariant : illegal choice");
}

TEST(Factories, TrailingInputIsIgnoredCleanIsCanonical) {
  auto d = TCOSEMPduBase::MakeAnyFromPdu<T_Data>(xml_Data, Octets("1105 FFFF"));
  EXPECT_EQ(d->ValueAs<T_Unsigned8>()->Value, 5);
  auto x = TCOSEMPduBase::MakeAnyFromXml<T_Data>(xmlIgnore, "<Unsigned Value=\"05\"/> trailing <junk");
  EXPECT_EQ(x->ValueAs<T_Unsigned8>()->Value, 5);
  EXPECT_EQ(TCOSEMPduBase::Clean(xmlIgnore, T_Data::Class,
                                 "<structure qty='auto'>\n <longunsigned value='00 01'/><OctetString "
                                 "Value=\"0.0.40.0.0.255\"></structure>"),
            Lines({"<Structure Qty=\"0002\" >", "  <LongUnsigned Value=\"0001\" />",
                   "  <OctetString Value=\"0000280000FF\" />", "</Structure>"}));
}

TEST(Factories, CloneIsDeepAndEqualityFollowsTheOctets) {
  auto a = TCOSEMPduBase::MakeAnyFromPdu<T_Data>(xml_Data, Octets("020212000109060000280000FF"));
  auto b = a->CloneAs();
  EXPECT_TRUE(a->IsEqual(*b));
  EXPECT_TRUE(a->EqualType(*b));
  EXPECT_EQ(a->PDUSize(), 13);
  b->ValueAs<T_Structure>()->Element(0)->ValueAs<T_Unsigned16>()->Value = 2;
  EXPECT_FALSE(a->IsEqual(*b));
  EXPECT_EQ(a->ValueAs<T_Structure>()->Element(0)->ValueAs<T_Unsigned16>()->Value, 1);
  auto other = TCOSEMPduBase::MakeAnyFromPdu<T_Data>(xml_Data, Octets("0201 1200 01"));
  EXPECT_FALSE(a->EqualType(*other));
}

TEST(Factories, FriendlyNamesAndLineHelpers) {
  EXPECT_EQ(T_Data::Create(xml_Data)->FriendlyName(), "Data");
  EXPECT_EQ(T_Unsigned8::Create(xmlUnsigned)->FriendlyName(), "Unsigned8");
  auto d = TCOSEMPduBase::MakeAnyFromPdu<T_Data>(xmlData, Octets("1105"));
  auto lines = d->ToStringList(1);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "  <Data>");
  EXPECT_EQ(lines[1], "    <Unsigned Value=\"05\" />");
  std::vector<std::string> more{"first"};
  d->AddXmlToLines(20, more);
  ASSERT_EQ(more.size(), 4u);
  EXPECT_EQ(more[2], std::string(22, ' ') + "<Unsigned Value=\"05\" />");
}

TEST(BaseBehaviour, UnimplementedSlotsNameTheClass) {
  auto a = T_Array::Create(xmlArray);
  EXPECT_EQ(MessageOf([&] { a->CheckRange(0, 1); }), "T_Array.CheckRange is not implemented");
  EXPECT_EQ(MessageOf([&] { a->CompareTo(*a); }), "T_Array.CompareTo is not implemented");
  EXPECT_EQ(MessageOf([&] { a->DataTag(); }), "T_Array.DataTag not implemented");
  std::string s;
  EXPECT_EQ(MessageOf([&] { a->EncodeToDataPduStr(s); }), "T_Array.EncodeToDataPduStr not implemented");
}

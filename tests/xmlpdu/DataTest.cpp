// COSEM data values through octets and XML.
#include <gtest/gtest.h>

#include <cmath>

#include "support/CodecTestUtil.h"
#include "xmlpdu/Data.h"

using namespace brannick::xmlpdu;
using namespace brannick::xmlpdu::testing;

namespace {

std::unique_ptr<T_Data> FromOctets(const std::string& hex) {
  return TCOSEMPduBase::MakeAnyFromPdu<T_Data>(xml_Data, Octets(hex));
}
std::unique_ptr<T_Data> FromXml(const std::string& xml) {
  return TCOSEMPduBase::MakeAnyFromXml<T_Data>(xmlIgnore, xml);
}
std::string EncodedHex(const TCOSEMPduBase& p) {
  std::string s;
  p.EncodeToPduStr(s);
  return Hex(s);
}
// The XML of a data value as it stands inside its container (no wrapper element).
std::string Xml(T_Data& d) {
  d.XMLId = xmlIgnore;
  return d.ToXMLString();
}

}  // namespace

TEST(Data, EveryTagRoundTrips) {
  const struct {
    const char* hex;
    const char* xml;
  } cases[] = {
      {"00", "<NullData />"},
      {"0100", "<Array Qty=\"0000\" >\r\n</Array>"},
      {"0201 0300", "<Structure Qty=\"0001\" >\r\n  <Boolean Value=\"00\" />\r\n</Structure>"},
      {"0301", "<Boolean Value=\"01\" />"},
      {"0403A0", "<BitString Value=\"101\" />"},
      {"05FFFFFFFE", "<DoubleLong Value=\"FFFFFFFE\" />"},
      {"0600000102", "<DoubleLongUnsigned Value=\"00000102\" />"},
      {"073F800000", "<FloatingPoint Value=\"3F800000\" />"},
      {"0903414243", "<OctetString Value=\"\\ABC\" />"},
      {"0A0100", "<VisibleString Value=\"00\" />"},
      {"0C02C3A9", "<UTF8String Value=\"C3A9\" />"},
      {"0D12", "<Bcd Value=\"12\" />"},
      {"0F80", "<Integer Value=\"80\" />"},
      {"10FF38", "<Long Value=\"FF38\" />"},
      {"1105", "<Unsigned Value=\"05\" />"},
      {"120008", "<LongUnsigned Value=\"0008\" />"},
      {"13 01 0000 12 00",
       "<CompactArray>\r\n  <ContentDescription>\r\n    <Array>\r\n"
       "      <NumberOfElements Value=\"0000\" />\r\n      <TypeDescription>\r\n"
       "        <LongUnsigned />\r\n      </TypeDescription>\r\n    </Array>\r\n"
       "  </ContentDescription>\r\n  <ArrayContent Value=\"\" />\r\n</CompactArray>"},
      {"14FFFFFFFFFFFFFFFF", "<Long64 Value=\"FFFFFFFFFFFFFFFF\" />"},
      {"15FFFFFFFFFFFFFFFE", "<Long64Unsigned Value=\"FFFFFFFFFFFFFFFE\" />"},
      {"1603", "<Enum Value=\"03\" />"},
      {"173F800000", "<Float32 Value=\"3F800000\" />"},
      {"183FF0000000000000", "<Float64 Value=\"3FF0000000000000\" />"},
      {"19 07E6 0C 0F 02 0A 1E 00 FF 8000 00", "<DateTime Value=\"07E60C0F020A1E00FF800000\" />"},
      {"1A 07E6 0C 0F 02", "<Date Value=\"07E60C0F02\" />"},
      {"1B 0A1E00FF", "<Time Value=\"0A1E00FF\" />"},
      {"FF", "<DontCare />"},
  };
  for (const auto& c : cases) {
    auto d = FromOctets(c.hex);
    std::string xml = std::string(c.xml) + "\r\n";
    EXPECT_EQ(Xml(*d), xml) << c.hex;
    EXPECT_EQ(EncodedHex(*d), Hex(Octets(c.hex))) << c.hex;
    auto back = FromXml(xml);
    EXPECT_EQ(EncodedHex(*back), Hex(Octets(c.hex))) << c.hex;
  }
}

TEST(Data, UnknownTagsFail) {
  for (int tag : {8, 11, 14, 28, 254}) {
    EXPECT_EQ(MessageOf([&] { FromOctets(Hex(std::string(1, static_cast<char>(tag))) + "00"); }),
              "T_Data : illegal Tag " + std::to_string(tag));
  }
  EXPECT_EQ(MessageOf([] { TCOSEMPduBase::MakeAnyFromPdu<T_TypeDescription>(xmlIgnore, Octets("13")); }),
            "T_TypeDescription : illegal Tag 19");
  EXPECT_STREQ(XmlErrorOf([] { FromXml("<Data/>"); }).what(), "T_Data.CreateFromXml : illegal choice");
  EXPECT_STREQ(XmlErrorOf([] {
                 FromXml(
                     "<CompactArray><ContentDescription><CompactArray/></ContentDescription>"
                     "<ArrayContent Value=\"\"/></CompactArray>");
               }).what(),
               "T_TypeDescription.CreateFromXml : illegal choice");
}

TEST(Data, WorkedExamples) {
  auto u = FromOctets("1105");
  EXPECT_EQ(Xml(*u), Lines({"<Unsigned Value=\"05\" />"}));

  auto s = FromOctets("02 02 12 00 01 09 06 00 00 28 00 00 FF");
  const std::string structure = Lines({"<Structure Qty=\"0002\" >", "  <LongUnsigned Value=\"0001\" />",
                                       "  <OctetString Value=\"0000280000FF\" />", "</Structure>"});
  EXPECT_EQ(Xml(*s), structure);
  EXPECT_EQ(EncodedHex(*FromXml(structure)), "020212000109060000280000FF");

  auto c = FromOctets("13 01 00 03 12 06 00 01 00 02 00 03");
  const std::string compact = Lines(
      {"<CompactArray>", "  <ContentDescription>", "    <Array>", "      <NumberOfElements Value=\"0003\" />",
       "      <TypeDescription>", "        <LongUnsigned />", "      </TypeDescription>", "    </Array>",
       "  </ContentDescription>", "  <ArrayContent Value=\"000100020003\" />", "</CompactArray>"});
  EXPECT_EQ(Xml(*c), compact);
  EXPECT_EQ(EncodedHex(*FromXml(compact)), "130100031206000100020003");
}

TEST(Data, StructureTypeDescriptionsListTheirMemberTypes) {
  auto c = FromOctets("13 02 02 12 09 04 0001 AABB");
  EXPECT_EQ(Xml(*c),
            Lines({"<CompactArray>", "  <ContentDescription>", "    <Structure Qty=\"0002\" >",
                   "      <LongUnsigned />", "      <OctetString />", "    </Structure>",
                   "  </ContentDescription>", "  <ArrayContent Value=\"0001AABB\" />", "</CompactArray>"}));
  EXPECT_EQ(EncodedHex(*FromXml(Xml(*c))), "1302021209040001AABB");
}

TEST(Data, ValueNotations) {
  const struct {
    const char* xml;
    const char* hex;
  } accepted[] = {
      {"<LongUnsigned Value=\"00 08\"/>", "120008"},
      {"<OctetString Value=\"\\ABC\"/>", "0903414243"},
      {"<OctetString Value=\"0.0.40.0.0.255\"/>", "09060000280000FF"},
      {"<OctetString Value=\"\"/>", "0900"},
      {"<DoubleLongUnsigned Value=\"\\ABCD\"/>", "0641424344"},
      {"<Enum Value=\"03\"/>", "1603"},
      {"<Boolean Value=\"05\"/>", "0305"},
  };
  for (const auto& c : accepted)
    EXPECT_EQ(EncodedHex(*FromXml(c.xml)), c.hex) << c.xml;

  const struct {
    const char* xml;
    const char* message;
  } rejected[] = {
      {"<LongUnsigned Value=\"8\"/>", "HexStrToByteStr: Hex-character missing"},
      {"<LongUnsigned Value=\"000008\"/>", "Illegal data size, expected 2, found 3"},
      {"<LongUnsigned Value=\"00G8\"/>", "Illegal hex-character"},
      {"<DateTime Value=\"07E60C0F020A1E00FF8000\"/>",
       "T_DateTime: Illegal data size, expected 12, found 11"},
      {"<Date Value=\"1.2.3\"/>", "'' is not a valid integer value"},
      {"<LongUnsigned/>", "\"Value\" expected"},
  };
  for (const auto& c : rejected)
    EXPECT_STREQ(XmlErrorOf([&] { FromXml(c.xml); }).what(), c.message) << c.xml;
}

TEST(Data, OctetStringsPickTheirNotation) {
  EXPECT_EQ(Xml(*FromOctets("0903412742")), Lines({"<OctetString Value=\"412742\" />"}));
  EXPECT_EQ(Xml(*FromOctets("0903412242")), Lines({"<OctetString Value=\"412242\" />"}));
  // Every class of the family follows the same rule, so visible date-time octets show as text.
  EXPECT_EQ(Xml(*FromOctets("19414243444546474849505152")), Lines({"<DateTime Value=\"\\ABCDEFGHIPQR\" />"}));
  EXPECT_EQ(Xml(*FromOctets("1B20202020")), Lines({"<Time Value=\"\\    \" />"}));
}

TEST(Data, BitStrings) {
  EXPECT_EQ(EncodedHex(*FromXml("<BitString Value=\"101\"/>")), "0403A0");
  EXPECT_EQ(EncodedHex(*FromXml("<BitString Value=\"\"/>")), "0400");
  EXPECT_EQ(EncodedHex(*FromXml("<BitString Value=\"111111110\"/>")), "0409FF00");
  auto bad = FromXml("<BitString Value=\"10a\"/>");
  EXPECT_EQ(MessageOf([&] { EncodedHex(*bad); }), "BERBitString: illegal character");
  // Unused bits of the last octet are dropped.
  EXPECT_EQ(Xml(*FromOctets("0403FF")), Lines({"<BitString Value=\"111\" />"}));
}

TEST(Data, ScalarsCompareAndCheckRanges) {
  auto a = FromOctets("15FFFFFFFFFFFFFFFF")->ValueAs<T_Unsigned64>()->CloneAs();
  EXPECT_EQ(a->Value, 0xFFFFFFFFFFFFFFFFull);
  // Above 2^63 - 1 the unsigned 64-bit type is seen as negative by comparisons only.
  EXPECT_TRUE(a->CheckRange(-1, -1));
  auto zero = T_Unsigned64::Create(xmlLong64Unsigned);
  EXPECT_EQ(zero->CompareTo(*a), -1);
  EXPECT_EQ(a->CompareTo(*zero), 1);
  auto u8 = T_Unsigned8::Create(xmlUnsigned);
  u8->Value = 200;
  EXPECT_TRUE(u8->CheckRange(100, 200));
  EXPECT_FALSE(u8->CheckRange(0, 199));
  EXPECT_EQ(MessageOf([&] { u8->CompareTo(*a); }), "T_Unsigned8.CompareTo illegal type");
  auto f = T_Float32::Create(xmlFloat32);
  f->Value = 1.0f;
  EXPECT_EQ(EncodedHex(*f), "3F800000");
  EXPECT_TRUE(f->CheckRange(1, 2));
  auto s1 = FromOctets("0902AAAA")->ValueAs<T_OctetString>()->CloneAs();
  auto s2 = FromOctets("0902AAAB")->ValueAs<T_OctetString>()->CloneAs();
  EXPECT_EQ(s1->CompareTo(*s2), 1);
  EXPECT_EQ(s2->CompareTo(*s1), -1);
  EXPECT_EQ(s1->CompareTo(*s1), 0);
  EXPECT_EQ(MessageOf([&] { s1->CompareTo(*u8); }), "TOctetString.CompareTo illegal type");
}

TEST(Data, FixedSizeStringsNeverReadPastTheirOctets) {
  auto d = T_DateTime::Create(xmlDateTime);
  EXPECT_EQ(EncodedHex(*d), "000000000000000000000000");
  d->Value = std::string(20, '\x01');
  EXPECT_EQ(d->PDUSize(), 12);
}

// Input from outside must fail cleanly, never crash, hang or exhaust memory.
TEST(DataRobustness, TruncatedAndLyingInput) {
  const char* cases[] = {
      "09 05 0102",             // length claims more octets than exist
      "01 83FFFFFF 1100 1100",  // 16,777,215 elements in a 10-octet input
      "02 02 1200",             // structure cut short
      "12 00",                  // scalar cut short
      "04 81FF 00",             // bit count beyond the input
      "",                       // nothing at all
  };
  for (const char* hex : cases) {
    EXPECT_EQ(MessageOf([&] { FromOctets(hex); }), "Wrong encoding in pdu") << hex;
  }
}

TEST(DataRobustness, DeepNestingFailsWithAClearMessage) {
  const int depth = 100000;
  std::string octets;
  for (int i = 0; i < depth; ++i)
    octets += "\x02\x01";
  octets += '\0';
  EXPECT_EQ(MessageOf([&] { TCOSEMPduBase::MakeAnyFromPdu<T_Data>(xml_Data, octets); }),
            "Nesting deeper than 1000 levels is not supported");
  std::string xml;
  for (int i = 0; i < depth; ++i)
    xml += "<Structure Qty=\"1\">";
  EXPECT_EQ(MessageOf([&] { FromXml(xml); }), "Nesting deeper than 1000 levels is not supported");
  // Realistic depths still work.
  std::string ok;
  for (int i = 0; i < 100; ++i)
    ok += "\x02\x01";
  ok += '\0';
  EXPECT_EQ(TCOSEMPduBase::MakeAnyFromPdu<T_Data>(xml_Data, ok)->PDUSize(), 201);
}

// The XML dialect: tokens, names, comments, positions, and the canonical layout.
#include <gtest/gtest.h>

#include "support/CodecTestUtil.h"
#include "xmlpdu/Data.h"

using namespace brannick::xmlpdu;
using namespace brannick::xmlpdu::testing;

namespace {
TXMLParser Parse(const std::string& text) {
  TXMLParser p;
  p.SetText(text);
  return p;
}
}  // namespace

TEST(XmlParser, NamesIgnoreCaseOutputUsesCanonicalCase) {
  auto p = Parse("<getrequest>");
  EXPECT_EQ(p.Token(), xtStartTag);
  EXPECT_EQ(p.Tag(), xmlGetRequest);
  auto d = TCOSEMPduBase::MakeAnyFromXml<T_Data>(xmlData, "<DATA><unsigned VALUE=\"05\"/></data>");
  EXPECT_EQ(d->ToXMLString(), Lines({"<Data>", "  <Unsigned Value=\"05\" />", "</Data>"}));
}

TEST(XmlParser, TokenKinds) {
  const struct {
    const char* text;
    TXMLToken token;
  } cases[] = {
      {"<Data\r\n\t>", xtStartTag},
      {"</Data >", xtStopTag},
      {"< Data>", xtUnknown},
      {"<Data Value = 'x' />", xtStartTag},
      {"<Data Value=\"x\" Value=\"y\"/>", xtUnknown},
      {"<Data Value=\"unterminated", xtUnknown},
      {"<Data Value>", xtUnknown},
      {"<Data Value=x>", xtUnknown},
      {"<Data", xtUnknown},
      {"", xtEndOfBuffer},
      {"   // just a comment", xtEndOfBuffer},
      {"(* a *) (*) <?xml version=\"1.0\"?> <!-- c --> <Data>", xtStartTag},
      {"5", xtUnknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Parse(c.text).Token(), c.token) << c.text;
  }
}

TEST(XmlParser, UnknownNames) {
  // An element name is looked up only when a reader asks; an attribute name at once.
  auto p = Parse("<Bogus>");
  EXPECT_EQ(p.Token(), xtStartTag);
  EXPECT_STREQ(XmlErrorOf([&] { p.Tag(); }).what(), "'Bogus' unknown identifier");
  EXPECT_STREQ(XmlErrorOf([] { Parse("<Data Bogus=\"1\"/>"); }).what(), "'Bogus' unknown identifier");
}

TEST(XmlParser, AttributeExpectations) {
  // The previous tag's attribute must not leak into the next tag.
  auto e = XmlErrorOf([] {
    TCOSEMPduBase::MakeAnyFromXml<T_Structure>(
        xmlStructure, "<Structure Qty=\"2\"><Unsigned Value=\"01\"/><Unsigned/></Structure>");
  });
  EXPECT_STREQ(e.what(), "\"Value\" expected");
  auto p = Parse("<Data>");
  EXPECT_STREQ(XmlErrorOf([&] { p.XMLGetAttributeValue(xmlValue); }).what(), "\"Value\" expected");
  EXPECT_STREQ(XmlErrorOf([&] { p.XMLAssertStopTag(xmlData); }).what(), "Stop tag \"Data\" expected");
  EXPECT_STREQ(XmlErrorOf([&] { p.XMLAssertStartTag(xmlArray); }).what(), "Start tag \"Array\" expected");
  EXPECT_STREQ(XmlErrorOf([&] { p.UnexpectedKeyword(xmlArray); }).what(), "Unexpected keyword \"Array\"");
  EXPECT_TRUE(p.IsStartTag({xmlArray, xmlData}));
  EXPECT_FALSE(p.IsStartTag({xmlArray, xmlStructure}));
}

TEST(XmlParser, TextBetweenElementsFailsWhereItStands) {
  auto e = XmlErrorOf([] { TCOSEMPduBase::MakeAnyFromXml<T_Data>(xmlData, "<Data>5</Data>"); });
  EXPECT_STREQ(e.what(), "T_Data.CreateFromXml : illegal choice");
  EXPECT_EQ(e.PosY, 1);
  EXPECT_EQ(e.PosX, 6);
}

TEST(XmlParser, PositionsCountCommentLines) {
  // The failing value is on the third line, after a multi-line comment and a line comment.
  std::string text = "(* one\ntwo *) <Data> // note\n   <LongUnsigned Value=\"000008\"/></Data>";
  auto e = XmlErrorOf([&] { TCOSEMPduBase::MakeAnyFromXml<T_Data>(xmlData, text); });
  EXPECT_STREQ(e.what(), "Illegal data size, expected 2, found 3");
  EXPECT_EQ(e.PosY, 3);
  EXPECT_EQ(e.PosX, 24);  // the first character of the value
  auto e2 =
      XmlErrorOf([] { TCOSEMPduBase::MakeAnyFromXml<T_Data>(xmlData, "<Data>\r\n\r\n  <Bogus/></Data>"); });
  EXPECT_STREQ(e2.what(), "'Bogus' unknown identifier");
  EXPECT_EQ(e2.PosY, 3);
  EXPECT_EQ(e2.PosX, 3);
}

TEST(XmlParser, CommentsAndDeclarationsAreSkipped) {
  auto d = TCOSEMPduBase::MakeAnyFromXml<T_Data>(
      xmlData, "<?xml version=\"1.0\"?>\n<!-- c --><Data><!-- x --><Unsigned Value=\"05\"/></Data>");
  EXPECT_EQ(d->ValueAs<T_Unsigned8>()->Value, 5);
  // A ">" inside a comment ends it early; what follows is text.
  auto e = XmlErrorOf([] { TCOSEMPduBase::MakeAnyFromXml<T_Data>(xmlData, "<!-- a > b --><Data></Data>"); });
  EXPECT_STREQ(e.what(), "Start tag \"Data\" expected");
}

TEST(ScriptStream, CanonicalLayout) {
  TScriptStream s;
  s.XMLOpenTagLn("A");
  ++s.Indent;
  s.Emit("<B");
  s.EmitLn(" />");
  --s.Indent;
  s.XMLCloseTagLn("A");
  EXPECT_EQ(s.AsString(), "<A>\r\n  <B />\r\n</A>\r\n");
}

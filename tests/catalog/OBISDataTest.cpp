#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CatalogTestUtil.h"
#include "src/catalog/OBISData.h"
#include "xmlpdu/infra/LexicalAnalyser.h"

namespace brannick::catalog {
namespace {

using testing::CatalogFolder;
using testing::Code;
using testing::ErrorOf;

// ---------------------------------------------------------------------------------------------
// Lines and fields

TEST(OBISCsv, SplitsFieldsAtCommasOutsideQuotes) {
  struct Case {
    std::string line;
    std::vector<std::string> fields;
  };
  const Case cases[] = {
      {"a,b,c", {"a", "b", "c"}},
      {",1,,", {"", "1", "", ""}},
      {"a", {"a"}},
      {"\"x,y\",z", {"x,y", "z"}},
      {"\"say \"\"hi\"\"\",2", {"say \"hi\"", "2"}},
      {"\"\",\"\"", {"", ""}},
      {"\"unclosed,still", {"unclosed,still"}},
      {"\"q\"tail,2", {"qtail", "2"}},
      {" \"lead\",2", {" \"lead\"", "2"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TOBISData::SplitCSVLine(c.line), c.fields) << c.line;
}

TEST(OBISCsv, DescriptionLineDescribesItsCode) {
  CatalogFolder dir;
  dir.Write(1, ",1,0,1,8,0,255,Active,energy,import,,\n");
  TOBISData data;
  dir.Load(data);
  EXPECT_EQ(data.GetOBISText(Code(1, 0, 1, 8, 0, 255)), "Active energy import");
  EXPECT_EQ(dir.Log, std::vector<std::string>{"Processing file : " + dir.Prefix() + "1.csv"});
  EXPECT_EQ(TOBISData::OBISCodeToOBISStr(Code(1, 0, 1, 8, 0, 255)), "1.0.1.8.0.255");
}

TEST(OBISCsv, FilesAreReadFromNineDownToZero) {
  CatalogFolder dir;
  for (int m : {0, 3, 9})
    dir.Write(m, "com,nothing\n");
  TOBISData data;
  dir.Load(data);
  EXPECT_EQ(dir.Log, (std::vector<std::string>{"Processing file : " + dir.Prefix() + "9.csv",
                                               "Processing file : " + dir.Prefix() + "3.csv",
                                               "Processing file : " + dir.Prefix() + "0.csv"}));
}

TEST(OBISCsv, SkippedLinesStillCountAndQuotedTextsKeepCommas) {
  CatalogFolder dir;
  // A byte order mark, CR LF ends, an empty line, a one-character line, a line of leading commas.
  dir.Write(1,
            "\xEF\xBB\xBF"
            "com,first\r\n"
            "\r\n"
            "x\r\n"
            ",,this line is skipped whatever it holds\r\n"
            ",1,0,2,8,0,255,\"Energy, \"\"export\"\"\",,,,\r\n"
            "  ,1,0,3,8,0,255,Blank-led,,,,\r\n"
            "bad,line\r\n");
  TOBISData data;
  EXPECT_EQ(ErrorOf([&] { dir.Load(data); }), "MediaNr=1, LineNr=7, \"Illegal line\"");
  EXPECT_EQ(data.GetOBISText(Code(1, 0, 2, 8, 0, 255)), "Energy, \"export\"");
  EXPECT_EQ(data.GetOBISText(Code(1, 0, 3, 8, 0, 255)), "Blank-led");
}

TEST(OBISCsv, LinesOfAnotherMediumAreDropped) {
  CatalogFolder dir;
  dir.Write(1, ",2,0,1,8,0,255,Gas?,,,,\n,&,0,1,8,0,255,Shared?,,,,\n,x,0,1,8,0,255,What?,,,,\n");
  TOBISData data;
  dir.Load(data);
  EXPECT_TRUE(data.GetMediaData(1)->Items.empty());
  EXPECT_EQ(data.GetOBISText(Code(1, 0, 1, 8, 0, 255)), "Not found 1.0.1.8.0.255");
}

TEST(OBISCsv, SharedLinesOfFileZeroReachEveryLoadedMediumAfterItsOwnLines) {
  CatalogFolder dir;
  dir.Write(0, ",&,0-64,96,1,0,255,Serial number,,,,\n,0,0,1,0,0,255,Clock,,,,\n");
  dir.Write(1, ",1,0,96,1,0,255,Meter serial number,,,,\n");
  dir.Write(7, "com,gas\n");
  TOBISData data;
  dir.Load(data);
  EXPECT_EQ(data.GetOBISText(Code(0, 0, 96, 1, 0, 255)), "Serial number");
  EXPECT_EQ(data.GetOBISText(Code(1, 0, 96, 1, 0, 255)), "Meter serial number");  // its own line wins
  EXPECT_EQ(data.GetOBISText(Code(7, 1, 96, 1, 0, 255)), "Serial number");
  EXPECT_EQ(data.GetOBISText(Code(7, 0, 1, 0, 0, 255)), "Not found 7.0.1.0.0.255");  // not shared
  EXPECT_EQ(ErrorOf([&] { data.GetOBISText(Code(4, 0, 96, 1, 0, 255)); }),
            "Code=4.0.96.1.0.255, no data available for media 4");
}

// ---------------------------------------------------------------------------------------------
// Value lists and variables

TEST(OBISValue, ListsBuildSinglesRangesAndSets) {
  struct Case {
    const char* text;
    TValueKind kind;
    std::vector<int> members;
  };
  const Case cases[] = {
      {"5", vkSingle, {5}},
      {"1-5", vkRange, {1, 2, 3, 4, 5}},
      {"1,3,5-7", vkSet, {1, 3, 5, 6, 7}},
      {"0x10", vkSingle, {16}},
      {"0x10-0x11", vkRange, {16, 17}},
      {"4-4", vkSingle, {4}},
      {"256", vkSingle, {0}},                // each value is an octet
      {"254-257", vkSet, {0, 1, 254, 255}},  // and ranges wrap with them
      {"0-1000", vkRange, {}},               // everything; checked below
      {"7,,8", vkSet, {7, 8}},
      {"", vkNone, {}},
  };
  for (const auto& c : cases) {
    xmlpdu::TLexicalAnalyser L(c.text);
    TValue v = TValue::Create(L);
    EXPECT_EQ(v.Kind, c.kind) << c.text;
    if (std::string(c.text) == "0-1000") {
      for (int b = 0; b < 256; ++b)
        EXPECT_TRUE(v.HasElement(static_cast<uint8_t>(b)));
      continue;
    }
    std::vector<int> members;
    for (int b = 0; b < 256; ++b)
      if (v.HasElement(static_cast<uint8_t>(b))) members.push_back(b);
    EXPECT_EQ(members, c.members) << c.text;
  }
  for (const char* bad : {"5-3", "1-", "1-x", "x", "1;2", "(", "1 - -2"}) {
    xmlpdu::TLexicalAnalyser L(bad);
    EXPECT_THROW(TValue::Create(L), xmlpdu::ELexError) << bad;
  }
}

TEST(OBISValue, BadGroupFieldsAreIllegalSyntax) {
  for (const char* field : {"5-3", "", "1-", "1,x", ",1", "+", "\"1\"", "1.5"}) {
    CatalogFolder dir;
    dir.Write(1, "com\n,1,0,1," + std::string("\"") + field + "\",0,255,t,,,,\n");
    TOBISData data;
    EXPECT_EQ(ErrorOf([&] { dir.Load(data); }), "MediaNr=1, LineNr=2, \"Illegal syntax\"") << field;
  }
}

TEST(OBISValue, DefinitionsNameValueSetsForLaterLines) {
  CatalogFolder dir;
  dir.Write(1,
            "def,ALL = 0-255\n"
            "def,tariffs = 1-4\n"
            "def,Tariffs = 1-8\n"  // replaces the earlier definition, whatever the case
            ",1,0,1,8,tariffs,all,Active energy import,rate $E,,,\n"
            ",1,0,1,8,0,All,Active energy import total,,,,\n");
  TOBISData data;
  dir.Load(data);
  EXPECT_EQ(data.GetOBISText(Code(1, 0, 1, 8, 0, 17)), "Active energy import total");
  EXPECT_EQ(data.GetOBISText(Code(1, 0, 1, 8, 8, 0)), "Active energy import rate 8");
  EXPECT_EQ(data.GetOBISText(Code(1, 0, 1, 8, 9, 255)), "Not found 1.0.1.8.9.255");
  EXPECT_EQ(data.GetMediaData(1)->Variables.Count(), 2u);
}

TEST(OBISValue, VariableUsedBeforeItsDefinitionIsAnError) {
  CatalogFolder dir;
  dir.Write(1, ",1,0,1,8,0,all,Energy,,,,\ndef,ALL=0-255\n");
  TOBISData data;
  EXPECT_EQ(ErrorOf([&] { dir.Load(data); }), "MediaNr=1, LineNr=1, \"Variable ALL not found\"");
}

TEST(OBISValue, VariablesBelongToTheirOwnFile) {
  CatalogFolder dir;
  dir.Write(1, "def,ALL=0-255\n");
  dir.Write(0, ",0,0,1,0,0,ALL,Clock,,,,\n");
  TOBISData data;
  EXPECT_EQ(ErrorOf([&] { dir.Load(data); }), "MediaNr=0, LineNr=1, \"Variable ALL not found\"");
}

// ---------------------------------------------------------------------------------------------
// Errors of lines

TEST(OBISCsv, MalformedLinesNameTheirMediumAndLine) {
  struct Case {
    const char* line;
    const char* message;
  };
  const Case cases[] = {
      {"xyz,1,0,1,8,0,255,a,,,,", "Illegal line"},
      {"Com,remark", "Illegal line"},
      {"com ,remark", "Illegal line"},
      {"N0C,,,1,,,,,x", "Illegal line"},
      {"N1G,,,1,,,,,x", "Illegal line"},
      {"n1C,,,1,,,,,x", "Illegal line"},
      {",1,0", "Field C missing"},
      {",1", "Field B missing"},
      {",1,0,1,8,0", "Field F missing"},
      {",1,0,1,8,0,255,Active,energy", "Text 3 missing"},
      {",1,0,1,8,0,255", "Text 1 missing"},
      {",1,0,1,8,0,255,a,b,c,d", "Text 5 missing"},
      {"def,X 0-5", "Illegal syntax"},
      {"def,= 0-5", "Illegal syntax"},
      {"def", "Illegal syntax"},
      {"def,X = 5-1", "Illegal syntax"},
      {"def,X = Y", "Illegal syntax"},
      {"N1C,,,", "Illegal table index \"\""},
      {"N1C,,,x,,,,,t", "Illegal table index \"x\""},
      {"N1C,,,256,,,,,t", "Illegal table index \"256\""},
      {"N1C,,,-1,,,,,t", "Illegal table index \"-1\""},
      {"N1C,,", "Field C missing"},
      {"N1C,,,4,,,,", "Table text for column C missing"},
  };
  for (const auto& c : cases) {
    CatalogFolder dir;
    dir.Write(1, "com,ok\n\n" + std::string(c.line) + "\n");
    TOBISData data;
    EXPECT_EQ(ErrorOf([&] { dir.Load(data); }), Format("MediaNr=1, LineNr=3, \"%s\"", c.message)) << c.line;
  }
}

TEST(OBISCsv, FirstErrorEndsTheLoadKeepingWhatWasRead) {
  CatalogFolder dir;
  dir.Write(5, ",5,0,1,0,0,255,Heat energy,,,,\n");
  dir.Write(3,
            "N1C,,,1,,,,,first\n"
            ",3,0,1,0,0,255,Before,$1,,,\n"
            "oops\n"
            ",3,0,2,0,0,255,After,,,,\n");
  dir.Write(1, ",1,0,1,8,0,255,Energy,,,,\n");
  TOBISData data;
  EXPECT_EQ(ErrorOf([&] { dir.Load(data); }), "MediaNr=3, LineNr=3, \"Illegal line\"");
  EXPECT_EQ(data.GetOBISText(Code(5, 0, 1, 0, 0, 255)), "Heat energy");
  EXPECT_EQ(data.GetMediaData(3)->Items.size(), 1u);
  EXPECT_EQ(data.GetMediaData(3)->Items[0]->Texts[1], "$1");  // tables were not expanded
  EXPECT_EQ(data.GetMediaData(1), nullptr);                   // nor the lower files read
}

// ---------------------------------------------------------------------------------------------
// Tables

TEST(OBISTables, TableLinesExpandDescriptionsPerEntry) {
  CatalogFolder dir;
  dir.Write(1,
            "N1C,,,4,,,,,Rate 4\n"
            ",1,0,1-4,8,0,255,Energy,$1,,,\n"
            ",1,0,9,9,9,9,Unexpanded,,,,\n");
  TOBISData data;
  dir.Load(data);
  const auto& items = data.GetMediaData(1)->Items;
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0]->Texts[0], "Unexpanded");  // expanded items stand after the others
  for (int c = 1; c <= 4; ++c) {
    const auto& item = *items[static_cast<size_t>(c)];
    EXPECT_EQ(item.Values.GetValue(clC).Kind, vkSingle);
    EXPECT_EQ(item.Values.GetValue(clC).ByteValue, c);
    EXPECT_EQ(item.Texts[1], c == 4 ? "Rate 4" : "");
    EXPECT_EQ(item.LineNr, 2);
  }
  EXPECT_EQ(data.GetOBISText(Code(1, 0, 4, 8, 0, 255)), "Energy Rate 4");
  EXPECT_EQ(data.GetOBISText(Code(1, 0, 2, 8, 0, 255)), "Energy");
  EXPECT_EQ(data.GetOBISText(Code(1, 0, 5, 8, 0, 255)), "Not found 1.0.5.8.0.255");
}

TEST(OBISTables, EveryDollarTextOfAnItemIsExpandedInTurn) {
  CatalogFolder dir;
  dir.Write(1,
            "N1C,,,1,,,,,Active power+\n"
            "N1C,,,2,,,,,Active power-\n"
            "N2D,,,,7,,,,,instantaneous\n"
            "N2D,,,,8,,,,,energy\n"
            "N3E,,,,,0,,,,,total\n"
            "N3E,,,,,1,,,,,rate 1\n"
            ",1,0,1-2,7-8,0-1,255,$1,$2,$3,,\n");
  TOBISData data;
  dir.Load(data);
  EXPECT_EQ(data.GetMediaData(1)->Items.size(), 8u);
  EXPECT_EQ(data.GetOBISText(Code(1, 0, 2, 8, 1, 255)), "Active power- energy rate 1");
  EXPECT_EQ(data.GetOBISText(Code(1, 0, 1, 7, 0, 255)), "Active power+ instantaneous total");
}

TEST(OBISTables, DollarTextInsideATextIsFilledAtLookup) {
  CatalogFolder dir;
  dir.Write(1,
            "N4E,,,,,1,,,,,T1\n"
            "N4E,,,,,2,,,,,\n"
            ",1,0,1,8,1-3,255,Energy,tariff $4 ($E),,,\n");
  TOBISData data;
  dir.Load(data);
  EXPECT_EQ(data.GetOBISText(Code(1, 0, 1, 8, 1, 255)), "Energy tariff T1 (1)");
  EXPECT_EQ(ErrorOf([&] { data.GetOBISText(Code(1, 0, 1, 8, 2, 255)); }),
            "Error 2 on line 3");  // empty entry
  EXPECT_EQ(ErrorOf([&] { data.GetOBISText(Code(1, 0, 1, 8, 3, 255)); }), "Error 2 on line 3");  // beyond
}

TEST(OBISTables, UnknownTableKeepsTheItemAndLookupReportsIt) {
  CatalogFolder dir;
  dir.Write(1, "com\n,1,0,1,8,0,255,Energy,$5,,,\n");
  TOBISData data;
  dir.Load(data);
  ASSERT_EQ(data.GetMediaData(1)->Items.size(), 1u);
  EXPECT_EQ(ErrorOf([&] { data.GetOBISText(Code(1, 0, 1, 8, 0, 255)); }), "Error 1 on line 2");
}

TEST(OBISTables, TextsThatLeadBackToThemselvesStop) {
  CatalogFolder dir;
  dir.Write(1,
            "N1C,,,1,,,,,$1\n"          // expands into itself
            "N2D,,,,1,,,,,$2 and $2\n"  // grows at every lookup substitution
            ",1,0,1,0,0,255,Loop,$1,,,\n"
            ",1,0,2,1,0,255,Grow,x $2,,,\n");
  TOBISData data;
  dir.Load(data);
  EXPECT_EQ(data.GetMediaData(1)->Items.size(), 2u);
  std::string loop = data.GetOBISText(Code(1, 0, 1, 0, 0, 255));
  EXPECT_EQ(loop, "Loop $1");
  std::string grow = data.GetOBISText(Code(1, 0, 2, 1, 0, 255));
  EXPECT_EQ(grow.rfind("Grow x ", 0), 0u);
  EXPECT_LT(grow.size(), 2000u);

  // Expanding again (a second load call) leaves what was bounded as it is.
  data.ExpandTables();
  EXPECT_EQ(data.GetMediaData(1)->Items.size(), 2u);
}

TEST(OBISTables, ExpansionBeyondTheLimitFailsCleanly) {
  CatalogFolder dir;
  std::string text;
  for (int t = 1; t <= 3; ++t)
    for (int i = 0; i < 50; ++i)
      text +=
          Format("N%d%c%s%d,,,,,x\n", t, 'B' + t, std::string(static_cast<size_t>(t) + 2, ',').c_str(), i);
  text += ",1,0,0-255,0-255,0-255,0,$1,$2,$3,,\n";
  dir.Write(1, text);
  TOBISData data;
  EXPECT_EQ(ErrorOf([&] { dir.Load(data); }),
            Format("MediaNr=1, LineNr=151, \"More than %d descriptions after table expansion\"",
                   static_cast<int>(TOBISData::kMaxItemsPerMedium)));
}

// ---------------------------------------------------------------------------------------------
// Lookup and escapes

TEST(OBISLookup, EscapesTakeTheGroupsOfTheCode) {
  struct Case {
    const char* text;
    const char* result;
  };
  // Looked up for 1.2.3.4.3.6 (E = 3).
  const Case cases[] = {
      {"$E", "3"},         {"$A.$B.$C.$D.$E.$F", "1.2.3.4.3.6"},
      {"$(E+1)", "4"},     {"$(E-4)", "-1"},
      {"$(e)", "3"},       {"$( E + 10)", "13"},
      {"$(F+300)", "306"}, {"$(E+1 )", "4)"},  // the character after the number stands for the parenthesis
      {"$(E+1", "4"},      {"US$ 5", "US$ 5"},
      {"$", "$"},          {"$a", "$a"},
      {"$G", "$G"},        {"x$(E+0x10)y", "x19y"},
  };
  for (const auto& c : cases) {
    CatalogFolder dir;
    dir.Write(1, ",1,2,3,4,3,6,\"" + std::string(c.text) + "\",,,,\n");
    TOBISData data;
    dir.Load(data);
    EXPECT_EQ(data.GetOBISText(Code(1, 2, 3, 4, 3, 6)), c.result) << c.text;
  }
}

TEST(OBISLookup, BadEscapesReportTheirNumberAndLine) {
  struct Case {
    const char* text;
    int error;
  };
  const Case cases[] = {
      {"$1", 1},   {"$(5)", 3},   {"$(AB)", 3}, {"$()", 3},     {"$(", 3},    {"$(G)", 4},
      {"$(_)", 4}, {"$(E*2)", 5}, {"$(E", 5},   {"$(E+=1)", 5}, {"$(E+)", 6}, {"$(E-x)", 6},
  };
  for (const auto& c : cases) {
    CatalogFolder dir;
    dir.Write(1, "com\ncom\n,1,2,3,4,3,6,\"" + std::string(c.text) + "\",,,,\n");
    TOBISData data;
    dir.Load(data);
    EXPECT_EQ(ErrorOf([&] { data.GetOBISText(Code(1, 2, 3, 4, 3, 6)); }),
              Format("Error %d on line 3", c.error))
        << c.text;
  }
}

TEST(OBISLookup, FirstMatchWinsAndEmptyTextsAreLeftOut) {
  CatalogFolder dir;
  dir.Write(1,
            ",1,0,1,8,0,255,,Specific,,,\n"
            ",1,0-255,0-255,0-255,0-255,0-255,Anything,,,,else\n");
  TOBISData data;
  dir.Load(data);
  EXPECT_EQ(data.GetOBISText(Code(1, 0, 1, 8, 0, 255)), "Specific");
  EXPECT_EQ(data.GetOBISText(Code(1, 9, 9, 9, 9, 9)), "Anything else");
}

TEST(OBISLookup, MediaWithoutDataAndIllegalMedia) {
  CatalogFolder dir;
  dir.Write(1, ",1,0,1,8,0,255,Energy,,,,\n");
  TOBISData data;
  EXPECT_EQ(ErrorOf([&] { data.GetOBISText(Code(1, 0, 1, 8, 0, 255)); }),
            "Code=1.0.1.8.0.255, no data available for media 1");
  dir.Load(data);
  EXPECT_EQ(ErrorOf([&] { data.GetOBISText(Code(10, 0, 0, 0, 0, 0)); }),
            "Code=10.0.0.0.0.0, illegal media 10");
  EXPECT_EQ(ErrorOf([&] { data.GetOBISText(Code(7, 0, 1, 0, 0, 255)); }),
            "Code=7.0.1.0.0.255, no data available for media 7");
  EXPECT_EQ(data.GetOBISText(Code(1, 0, 99, 99, 99, 99)), "Not found 1.0.99.99.99.99");
}

TEST(OBISLookup, LoadingAgainReplacesFoundFilesAndKeepsTheRest) {
  CatalogFolder dir;
  dir.Write(1, ",1,0,1,8,0,255,Old,,,,\n");
  dir.Write(7, "N1C,,,1,,,,,volume\n,7,0,1,0,0,255,Gas,$1,,,\n");
  TOBISData data;
  dir.Load(data);
  dir.Write(1, ",1,0,1,8,0,255,New,,,,\n");
  dir.Remove(7);
  dir.Load(data);
  EXPECT_EQ(data.GetOBISText(Code(1, 0, 1, 8, 0, 255)), "New");
  EXPECT_EQ(data.GetOBISText(Code(7, 0, 1, 0, 0, 255)), "Gas volume");
  EXPECT_EQ(data.GetMediaData(7)->Items.size(), 1u);
}

}  // namespace
}  // namespace brannick::catalog

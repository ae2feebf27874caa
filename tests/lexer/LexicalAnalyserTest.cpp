#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xmlpdu/infra/LexicalAnalyser.h"

namespace brannick::xmlpdu {
namespace {

// Every token of a text up to and including the end of the buffer.
std::vector<TLexicalToken> Tokens(const std::string& text) {
  TLexicalAnalyser lex(text);
  std::vector<TLexicalToken> out;
  for (int guard = 0; guard < 1000; ++guard) {
    out.push_back(lex.Token());
    if (lex.Token() == toEndOfBuffer) break;
    lex.Next();
  }
  return out;
}

// The message of the ELexError that f raises, with its position checked against the message.
template <typename F>
std::string LexErrorOf(F f) {
  try {
    f();
  } catch (const ELexError& e) {
    EXPECT_EQ(std::string(e.what()).rfind(Format("(%d:%d) ", e.PosX(), e.PosY()), 0), 0u) << e.what();
    return e.what();
  }
  ADD_FAILURE() << "no ELexError";
  return {};
}

TEST(LexicalAnalyser, TokenOrderIsTheContract) {
  EXPECT_EQ(toUnknown, 0);
  EXPECT_EQ(toEndOfLine, 17);
  EXPECT_EQ(toSpaces, 25);
  EXPECT_EQ(toNotYetKnown, 27);
  EXPECT_EQ(toIntConst, 29);
  EXPECT_EQ(toComment, 34);
  EXPECT_EQ(toAmpersAnd, 40);
  EXPECT_EQ(LexIllChar, 2);
}

TEST(LexicalAnalyser, Spellings) {
  struct Case {
    TLexicalToken token;
    const char* spelling;
  };
  const Case cases[] = {
      {toUnknown, ""},
      {toIdentifier, "Identifier"},
      {toEndOfBuffer, "End of buffer"},
      {toAssigment, ":="},
      {toEndOfLine, "End of line"},
      {toStrConst, "String constant"},
      {toDifferent, "<>"},
      {toSpaces, " "},
      {toNotYetKnown, ""},
      {toIntConst, "Int constant"},
      {toComment, "Comment"},
      {toAlias, "::"},
      {toVerticalBar, "|"},
      {toEllipsis, "..."},
      {toAmpersAnd, "&"},
      {toRange, ".."},
      {toPerCent, "%"},
      {toArobase, "@"},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(TokenSpelling(c.token), c.spelling) << c.token;
}

TEST(LexicalAnalyser, IdentifiersAreUpperCasedAndEndOfBufferStays) {
  TLexicalAnalyser lex("abc_1 x");
  EXPECT_EQ(lex.Token(), toIdentifier);
  EXPECT_EQ(lex.Identifier(), "ABC_1");
  EXPECT_EQ(lex.TokenIdx(), 0);
  EXPECT_EQ(lex.TokenLen(), 5);
  EXPECT_TRUE(lex.FirstTokenOnLine());
  lex.Next();
  EXPECT_EQ(lex.Token(), toIdentifier);
  EXPECT_EQ(lex.Identifier(), "X");
  EXPECT_FALSE(lex.FirstTokenOnLine());
  for (int i = 0; i < 3; ++i) {
    lex.Next();
    EXPECT_EQ(lex.Token(), toEndOfBuffer);
    EXPECT_EQ(lex.TokenIdx(), 7);
    EXPECT_EQ(lex.NextIdx(), 7);
  }
  EXPECT_EQ(lex.Identifier(), "X") << "the last identifier read stays";

  // "~" starts an identifier but does not continue one.
  TLexicalAnalyser tilde("~a~");
  EXPECT_EQ(tilde.Identifier(), "~A");
  tilde.Next();
  EXPECT_EQ(tilde.Identifier(), "~");
}

TEST(LexicalAnalyser, IntegerConstants) {
  struct Case {
    const char* text;
    int32_t value;
    int len;
  };
  const Case cases[] = {
      {"0x1F", 31, 4},
      {"1F", 25, 2},
      {"010", 10, 3},
      {"0XfF", 255, 4},
      {"0x", 0, 2},
      {"0", 0, 1},
      {"2147483647", 2147483647, 10},
  };
  for (const auto& c : cases) {
    TLexicalAnalyser lex(c.text);
    ASSERT_EQ(lex.Token(), toIntConst) << c.text;
    EXPECT_EQ(lex.TokenIntValue(), c.value) << c.text;
    EXPECT_EQ(lex.IntConst(), c.value) << c.text;
    EXPECT_EQ(lex.TokenLen(), c.len) << c.text;
    lex.Next();
    EXPECT_EQ(lex.Token(), toEndOfBuffer) << c.text;
  }
}

TEST(LexicalAnalyser, IntegerBeyond32BitsStaysOutOfEveryRange) {
  for (const char* text : {"99999999999", "0xFFFFFFFFFF", "4294967297"}) {
    TLexicalAnalyser lex(text);
    EXPECT_EQ(lex.TokenIntValue(), 2147483647) << text;
    EXPECT_EQ(LexErrorOf([&] { lex.ExpectInt(0, 255); }), "(1:1) Value out of range 2147483647.");
  }
}

TEST(LexicalAnalyser, StringConstants) {
  struct Case {
    const char* text;
    const char* value;
    int len;
    TLexicalToken after;
  };
  const Case cases[] = {
      {"'It''s'", "It's", 7, toEndOfBuffer},
      {"\"a 'b'\";", "a 'b'", 7, toSemicolon},
      {"\"\"", "", 2, toEndOfBuffer},
      {"'open", "open", 5, toEndOfBuffer},      // unterminated: ends with the text
      {"'open\r\nx", "open", 5, toIdentifier},  // a carriage return ends it too
      {"'two\nlines'", "two\nlines", 11, toEndOfBuffer},
  };
  for (const auto& c : cases) {
    TLexicalAnalyser lex(c.text);
    ASSERT_EQ(lex.Token(), toStrConst) << c.text;
    EXPECT_EQ(lex.StrConst(), c.value) << c.text;
    EXPECT_EQ(lex.TokenLen(), c.len) << c.text;
    EXPECT_EQ(lex.LexError, LexNoErr) << c.text;
    lex.Next();
    EXPECT_EQ(lex.Token(), c.after) << c.text;
  }
  // A line feed inside a string is not a line of the text.
  TLexicalAnalyser lex("'two\nlines' x");
  lex.Next();
  EXPECT_EQ(lex.LineNr(), 0);
}

TEST(LexicalAnalyser, PunctuationAndOperators) {
  struct Case {
    const char* text;
    std::vector<TLexicalToken> tokens;
  };
  const Case cases[] = {
      {"a.. b ... c", {toIdentifier, toRange, toIdentifier, toEllipsis, toIdentifier, toEndOfBuffer}},
      {"x:=y", {toIdentifier, toAssigment, toIdentifier, toEndOfBuffer}},
      {"x::y", {toIdentifier, toAlias, toIdentifier, toEndOfBuffer}},
      {"{ 2 16 756 }", {toCurlOpen, toIntConst, toIntConst, toIntConst, toCurlClose, toEndOfBuffer}},
      {"; . [ ] ( ) , : + - * / = @ ^ # % | &",
       {toSemicolon, toPoint, toBraOpen, toBraClose,    toParOpen,   toParClose,   toComma,
        toColon,     toPlus,  toMinus,   toStar,        toSlash,     toEqual,      toArobase,
        toCaret,     toSharp, toPerCent, toVerticalBar, toAmpersAnd, toEndOfBuffer}},
      {"+= -= >= > <= < <> =",
       {toPlusEqual, toMinusEqual, toGreaterOrEqual, toGreater, toLesserOrEqual, toLesser, toDifferent,
        toEqual, toEndOfBuffer}},
      {"1-5,7", {toIntConst, toMinus, toIntConst, toComma, toIntConst, toEndOfBuffer}},
      {"....", {toEllipsis, toPoint, toEndOfBuffer}},
      {"!?$\\`", {toUnknown, toUnknown, toUnknown, toUnknown, toUnknown, toEndOfBuffer}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
}

TEST(LexicalAnalyser, UnknownAsciiCharactersLeaveLexErrorAlone) {
  TLexicalAnalyser lex("!");
  EXPECT_EQ(lex.Token(), toUnknown);
  EXPECT_EQ(lex.LexError, LexNoErr);
}

TEST(LexicalAnalyser, Comments) {
  TLexicalAnalyser paren("(* note *) 5");
  EXPECT_EQ(paren.Token(), toIntConst);
  EXPECT_EQ(paren.TokenIntValue(), 5);

  TLexicalAnalyser line("// note\n5");
  EXPECT_EQ(line.Token(), toIntConst);
  EXPECT_EQ(line.TokenIntValue(), 5);
  EXPECT_EQ(line.LineNr(), 1);
  EXPECT_TRUE(line.FirstTokenOnLine());

  // A comment that ends a line makes the next token the first on its line.
  TLexicalAnalyser after("a // note\nb c");
  after.Next();
  EXPECT_EQ(after.Identifier(), "B");
  EXPECT_EQ(after.LineNr(), 1);
  EXPECT_TRUE(after.FirstTokenOnLine());
  after.Next();
  EXPECT_FALSE(after.FirstTokenOnLine());

  // Line feeds inside a comment are lines of the text.
  TLexicalAnalyser multi("(* a\n\n b *) x");
  EXPECT_EQ(multi.Token(), toIdentifier);
  EXPECT_EQ(multi.LineNr(), 2);
  EXPECT_EQ(multi.GetTokenIndexInLine(), 6);

  EXPECT_EQ(Tokens("x // to the end"), (std::vector<TLexicalToken>{toIdentifier, toEndOfBuffer}));
  EXPECT_EQ(Tokens("x (* never closed"),
            (std::vector<TLexicalToken>{toIdentifier, toNotYetKnown, toEndOfBuffer}));
  EXPECT_EQ(Tokens("(*)*) 1"), (std::vector<TLexicalToken>{toIntConst, toEndOfBuffer}));
}

TEST(LexicalAnalyser, LinesAndColumns) {
  TLexicalAnalyser lex("a\r\n\tb\n  c");
  EXPECT_EQ(lex.LineNr(), 0);
  EXPECT_EQ(lex.GetTokenIndexInLine(), 0);
  lex.Next();
  EXPECT_EQ(lex.LineNr(), 1);
  EXPECT_EQ(lex.GetTokenIndexInLine(), 1);
  EXPECT_TRUE(lex.FirstTokenOnLine());
  lex.Next();
  EXPECT_EQ(lex.LineNr(), 2);
  EXPECT_EQ(lex.GetTokenIndexInLine(), 2);
  EXPECT_EQ(lex.TokenIdx(), 8);
  EXPECT_EQ(LexErrorOf([&] { lex.RaiseLexError("Illegal syntax"); }), "(3:3) Illegal syntax");
}

TEST(LexicalAnalyser, ExpectAndExpectInt) {
  TLexicalAnalyser lex("A 5");
  lex.Expect(toIdentifier);
  EXPECT_EQ(LexErrorOf([&] { lex.Expect(toEqual); }), "(3:1) '=' expected");
  EXPECT_EQ(lex.Token(), toIntConst) << "a failed Expect does not move";
  EXPECT_EQ(lex.ExpectInt(0, 5), 5);
  EXPECT_EQ(lex.Token(), toEndOfBuffer);

  TLexicalAnalyser seven("7");
  EXPECT_EQ(LexErrorOf([&] { seven.ExpectInt(0, 2); }), "(1:1) Value out of range 7.");
  TLexicalAnalyser x("x");
  EXPECT_EQ(LexErrorOf([&] { x.ExpectInt(0, 2); }), "(1:1) Integer value [0..2] expected.");

  try {
    TLexicalAnalyser y("\n\n  y");
    y.Expect(toCurlOpen);
    FAIL();
  } catch (const ELexError& e) {
    EXPECT_STREQ(e.what(), "(3:3) '{' expected");
    EXPECT_EQ(e.PosX(), 3);
    EXPECT_EQ(e.PosY(), 3);
    const Exception& general = e;  // callers that know only the general class still see the text
    EXPECT_STREQ(general.what(), "(3:3) '{' expected");
  }
}

TEST(LexicalAnalyser, ObjectIdentifierInBraces) {
  TLexicalAnalyser lex("{ 2 16 756 5 8 1 1 }");
  lex.Expect(toCurlOpen);
  std::vector<int> arcs;
  while (lex.Token() == toIntConst)
    arcs.push_back(lex.ExpectInt(0, 0x7FFFFFFF));
  lex.Expect(toCurlClose);
  lex.Expect(toEndOfBuffer);
  EXPECT_EQ(arcs, (std::vector<int>{2, 16, 756, 5, 8, 1, 1}));
}

TEST(LexicalAnalyser, CharactersAbove126) {
  const std::string del =
      "a\x7F"
      "b";
  TLexicalAnalyser lex(del);
  lex.Next();
  EXPECT_EQ(lex.Token(), toUnknown);
  EXPECT_EQ(lex.LexError, LexIllChar);
  EXPECT_EQ(lex.TokenIdx(), 1);
  lex.Next();
  EXPECT_EQ(lex.Identifier(), "B");

  // A character written in several octets is one unknown token, one column wide.
  const std::string text = "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC x";  // "été € x"
  TLexicalAnalyser utf8(text);
  EXPECT_EQ(utf8.Token(), toUnknown);
  EXPECT_EQ(utf8.NextIdx(), 2);
  utf8.Next();
  EXPECT_EQ(utf8.Identifier(), "T");
  utf8.Next();
  EXPECT_EQ(utf8.Token(), toUnknown);
  utf8.Next();
  EXPECT_EQ(utf8.Token(), toUnknown);
  EXPECT_EQ(utf8.NextIdx(), 9);
  utf8.Next();
  EXPECT_EQ(utf8.Identifier(), "X");
  EXPECT_EQ(utf8.GetTokenIndexInLine(), 6);
  EXPECT_EQ(utf8.LexError, LexIllChar);
}

TEST(LexicalAnalyser, TextEndsAtZeroAndNextIdxCanBeMoved) {
  const std::string text("a\0b", 3);
  EXPECT_EQ(Tokens(text), (std::vector<TLexicalToken>{toIdentifier, toEndOfBuffer}));

  TLexicalAnalyser lex("$(A+1)x");
  lex.SetNextIdx(2);
  lex.Next();
  EXPECT_EQ(lex.Identifier(), "A");
  lex.Next();
  EXPECT_EQ(lex.Token(), toPlus);
  lex.Next();
  EXPECT_EQ(lex.TokenIntValue(), 1);
  EXPECT_EQ(lex.NextIdx(), 5);

  // Setting a new text starts over.
  std::string second = "\n z";
  lex.SetText(second);
  EXPECT_EQ(lex.Identifier(), "Z");
  EXPECT_EQ(lex.LineNr(), 1);
  EXPECT_TRUE(lex.FirstTokenOnLine());
  lex.SetBuffer("");
  EXPECT_EQ(lex.Token(), toEndOfBuffer);
  EXPECT_EQ(lex.LineNr(), 0);
}

}  // namespace
}  // namespace brannick::xmlpdu

#include "xmlpdu/infra/LexicalAnalyser.h"

#include <array>
#include <limits>

namespace brannick::xmlpdu {

namespace {

constexpr unsigned char kLineFeed = 10;
constexpr unsigned char kCarriageReturn = 13;
constexpr unsigned char kTab = 9;

// toNotYetKnown marks the characters whose token depends on the next one.
constexpr std::array<TLexicalToken, 127> MakeClassTable() {
  std::array<TLexicalToken, 127> t{};
  for (auto& e : t)
    e = toUnknown;
  t[0] = toEndOfBuffer;
  for (int c = 'A'; c <= 'Z'; ++c)
    t[c] = toIdentifier;
  for (int c = 'a'; c <= 'z'; ++c)
    t[c] = toIdentifier;
  t['_'] = toIdentifier;
  t['~'] = toIdentifier;
  for (int c = '0'; c <= '9'; ++c)
    t[c] = toIntConst;
  t['"'] = toStrConst;
  t['\''] = toStrConst;
  t[';'] = toSemicolon;
  t[')'] = toParClose;
  t['*'] = toStar;
  t[','] = toComma;
  t['='] = toEqual;
  t['@'] = toArobase;
  t['['] = toBraOpen;
  t[']'] = toBraClose;
  t['^'] = toCaret;
  t['{'] = toCurlOpen;
  t['}'] = toCurlClose;
  t['#'] = toSharp;
  t['%'] = toPerCent;
  t['|'] = toVerticalBar;
  t['&'] = toAmpersAnd;
  for (char c : {'(', '+', '-', '.', '/', ':', '<', '>'})
    t[static_cast<unsigned char>(c)] = toNotYetKnown;
  return t;
}

constexpr std::array<TLexicalToken, 127> kClassTable = MakeClassTable();

unsigned char UpCase(unsigned char c) {
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c;
}

bool IsIdentifierChar(unsigned char c) {
  c = UpCase(c);
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The value of a digit 0-9 or A-F (already upper case), or -1.
int DigitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsUtf8Continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

}  // namespace

const char* TokenSpelling(TLexicalToken token) {
  switch (token) {
    case toUnknown:
      return "";
    case toIdentifier:
      return "Identifier";
    case toEndOfBuffer:
      return "End of buffer";
    case toSemicolon:
      return ";";
    case toPoint:
      return ".";
    case toBraOpen:
      return "[";
    case toBraClose:
      return "]";
    case toAssigment:
      return ":=";
    case toPlusEqual:
      return "+=";
    case toMinusEqual:
      return "-=";
    case toParOpen:
      return "(";
    case toParClose:
      return ")";
    case toComma:
      return ",";
    case toColon:
      return ":";
    case toPlus:
      return "+";
    case toMinus:
      return "-";
    case toRange:
      return "..";
    case toEndOfLine:
      return "End of line";
    case toStrConst:
      return "String constant";
    case toGreaterOrEqual:
      return ">=";
    case toGreater:
      return ">";
    case toLesserOrEqual:
      return "<=";
    case toLesser:
      return "<";
    case toDifferent:
      return "<>";
    case toEqual:
      return "=";
    case toSpaces:
      return " ";
    case toStar:
      return "*";
    case toNotYetKnown:
      return "";
    case toSlash:
      return "/";
    case toIntConst:
      return "Int constant";
    case toArobase:
      return "@";
    case toCaret:
      return "^";
    case toCurlOpen:
      return "{";
    case toCurlClose:
      return "}";
    case toComment:
      return "Comment";
    case toSharp:
      return "#";
    case toAlias:
      return "::";
    case toPerCent:
      return "%";
    case toVerticalBar:
      return "|";
    case toEllipsis:
      return "...";
    case toAmpersAnd:
      return "&";
  }
  return "";
}

ELexError ELexError::CreateWithPos(const std::string& Message, int aPosX, int aPosY) {
  return ELexError(Format("(%d:%d) %s", aPosX + 1, aPosY + 1, Message.c_str()), aPosX + 1, aPosY + 1);
}

void TLexicalAnalyser::SetText(std::string_view text) {
  FText = text;
  FNextIdx = 0;
  FLineNr = 0;
  Next();
  FFirstTokenOnLine = true;
}

void TLexicalAnalyser::Next() {
  FFirstTokenOnLine = false;
  do {
    FToken = ReadToken();
  } while (FToken == toComment);
}

TLexicalToken TLexicalAnalyser::ReadToken() {
  for (;;) {
    unsigned char c = At(FNextIdx);
    if (c == ' ' || c == kTab || c == kCarriageReturn) {
      ++FNextIdx;
    } else if (c == kLineFeed) {
      ++FNextIdx;
      ++FLineNr;
      FFirstTokenOnLine = true;
    } else {
      break;
    }
  }

  FTokenIdx = FNextIdx;
  FTokenLen = 0;
  unsigned char c = At(FNextIdx);
  if (c > 126) {
    // One character of the text, however many octets it takes, is one unknown token.
    LexError = LexIllChar;
    ++FNextIdx;
    while (IsUtf8Continuation(At(FNextIdx)))
      ++FNextIdx;
    return toUnknown;
  }

  unsigned char n = At(FNextIdx + 1);
  switch (kClassTable[c]) {
    case toEndOfBuffer:
      return toEndOfBuffer;
    case toIdentifier:
      ReadIdentifier();
      return toIdentifier;
    case toIntConst:
      ReadInteger();
      return toIntConst;
    case toStrConst:
      ReadString(c);
      return toStrConst;
    case toNotYetKnown:
      break;
    default:
      ++FNextIdx;
      return kClassTable[c];
  }

  // The two-character candidates.
  auto take = [this](int count, TLexicalToken token) {
    FNextIdx += count;
    return token;
  };
  switch (c) {
    case '(':
      if (n == '*') return ReadParenComment();
      return take(1, toParOpen);
    case '+':
      return n == '=' ? take(2, toPlusEqual) : take(1, toPlus);
    case '-':
      return n == '=' ? take(2, toMinusEqual) : take(1, toMinus);
    case '.':
      if (n != '.') return take(1, toPoint);
      return At(FNextIdx + 2) == '.' ? take(3, toEllipsis) : take(2, toRange);
    case '/':
      if (n == '/') return ReadLineComment();
      return take(1, toSlash);
    case ':':
      if (n == '=') return take(2, toAssigment);
      if (n == ':') return take(2, toAlias);
      return take(1, toColon);
    case '<':
      if (n == '=') return take(2, toLesserOrEqual);
      if (n == '>') return take(2, toDifferent);
      return take(1, toLesser);
    case '>':
      return n == '=' ? take(2, toGreaterOrEqual) : take(1, toGreater);
    default:
      return take(1, toUnknown);
  }
}

void TLexicalAnalyser::ReadIdentifier() {
  FIdentifier.assign(1, static_cast<char>(UpCase(At(FNextIdx))));
  ++FNextIdx;
  while (IsIdentifierChar(At(FNextIdx))) {
    FIdentifier.push_back(static_cast<char>(UpCase(At(FNextIdx))));
    ++FNextIdx;
  }
  FTokenLen = FNextIdx - FTokenIdx;
}

void TLexicalAnalyser::ReadInteger() {
  int base = 10;
  if (At(FNextIdx) == '0' && UpCase(At(FNextIdx + 1)) == 'X') {
    base = 16;
    FNextIdx += 2;
  }
  // A constant beyond 32 bits keeps the largest value instead of wrapping around, so that a range
  // check rejects it rather than accepting whatever the low bits happen to say.
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  int64_t value = 0;
  for (int d; (d = DigitValue(UpCase(At(FNextIdx)))) >= 0; ++FNextIdx) {
    value = value * base + d;
    if (value > kMax) value = kMax;
  }
  FTokenIntValue = static_cast<int32_t>(value);
  FTokenLen = FNextIdx - FTokenIdx;
}

void TLexicalAnalyser::ReadString(unsigned char quote) {
  FStrConst.clear();
  ++FNextIdx;
  for (;;) {
    unsigned char c = At(FNextIdx);
    if (c == 0 || c == kCarriageReturn) break;
    ++FNextIdx;
    if (c == quote) {
      if (At(FNextIdx) != quote) break;
      ++FNextIdx;
    }
    FStrConst.push_back(static_cast<char>(c));
  }
  FTokenLen = FNextIdx - FTokenIdx;
}

TLexicalToken TLexicalAnalyser::ReadParenComment() {
  FNextIdx += 2;
  for (;;) {
    unsigned char c = At(FNextIdx);
    if (c == 0) return toNotYetKnown;
    ++FNextIdx;
    if (c == kLineFeed) {
      ++FLineNr;
      FFirstTokenOnLine = true;
    } else if (c == '*' && At(FNextIdx) == ')') {
      ++FNextIdx;
      return toComment;
    }
  }
}

TLexicalToken TLexicalAnalyser::ReadLineComment() {
  FNextIdx += 2;
  for (;;) {
    unsigned char c = At(FNextIdx);
    if (c == 0) {
      FTokenIdx = FNextIdx;
      return toEndOfBuffer;
    }
    ++FNextIdx;
    if (c == kLineFeed) {
      ++FLineNr;
      FFirstTokenOnLine = true;
      return toComment;
    }
  }
}

int TLexicalAnalyser::GetTokenIndexInLine() const {
  int lineStart = FTokenIdx;
  while (lineStart > 0 && At(lineStart - 1) != kLineFeed)
    --lineStart;
  int column = 0;
  for (int i = lineStart; i < FTokenIdx; ++i) {
    if (!IsUtf8Continuation(At(i))) ++column;
  }
  return column;
}

void TLexicalAnalyser::RaiseLexError(const std::string& s) const {
  throw ELexError::CreateWithPos(s, GetTokenIndexInLine(), FLineNr);
}

void TLexicalAnalyser::Expect(TLexicalToken token) {
  if (FToken != token) RaiseLexError(Format("'%s' expected", TokenSpelling(token)));
  Next();
}

int TLexicalAnalyser::ExpectInt(int Low, int High) {
  if (FToken != toIntConst) RaiseLexError(Format("Integer value [%d..%d] expected.", Low, High));
  int value = FTokenIntValue;
  if (value < Low || value > High) RaiseLexError(Format("Value out of range %d.", value));
  Next();
  return value;
}

}  // namespace brannick::xmlpdu

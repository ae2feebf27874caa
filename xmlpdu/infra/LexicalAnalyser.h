// The lexical analyser: cuts short texts (object identifiers in braces, the value fields and
// definitions of the OBIS catalogue files, the escapes of their texts) into tokens.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/Common.h"

namespace brannick::xmlpdu {

// The order is part of the contract: callers compare and store tokens by position.
enum TLexicalToken {
  toUnknown,
  toIdentifier,
  toEndOfBuffer,
  toSemicolon,
  toPoint,
  toBraOpen,
  toBraClose,
  toAssigment,
  toPlusEqual,
  toMinusEqual,
  toParOpen,
  toParClose,
  toComma,
  toColon,
  toPlus,
  toMinus,
  toRange,
  toEndOfLine,
  toStrConst,
  toGreaterOrEqual,
  toGreater,
  toLesserOrEqual,
  toLesser,
  toDifferent,
  toEqual,
  toSpaces,
  toStar,
  toNotYetKnown,
  toSlash,
  toIntConst,
  toArobase,
  toCaret,
  toCurlOpen,
  toCurlClose,
  toComment,
  toSharp,
  toAlias,
  toPerCent,
  toVerticalBar,
  toEllipsis,
  toAmpersAnd,
};

enum TLexError { LexNoErr, LexQuoteExp, LexIllChar };

// How a token is named in messages ("'%s' expected").
const char* TokenSpelling(TLexicalToken token);

class ELexError : public Exception {
 public:
  // aPosX and aPosY count from 0; the message and the properties count from 1.
  static ELexError CreateWithPos(const std::string& Message, int aPosX, int aPosY);

  int PosX() const { return FPosX; }
  int PosY() const { return FPosY; }

 private:
  ELexError(const std::string& text, int posX, int posY) : Exception(text), FPosX(posX), FPosY(posY) {}
  int FPosX;
  int FPosY;
};

// Reads a UTF-8 text. Indices (TokenIdx, NextIdx) count octets so that callers can cut the text at
// them; the column of an error counts characters, which is what the reader of the text sees. The
// text ends at its first zero octet or at its end, whichever comes first. The analyser does not
// own the text: it must outlive the reading.
class TLexicalAnalyser {
 public:
  TLexicalAnalyser() = default;
  explicit TLexicalAnalyser(std::string_view text) { SetText(text); }
  explicit TLexicalAnalyser(const char* text) { SetText(text); }
  // The temporary would be gone before the second token is read.
  explicit TLexicalAnalyser(std::string&&) = delete;
  virtual ~TLexicalAnalyser() = default;
  TLexicalAnalyser(const TLexicalAnalyser&) = delete;
  TLexicalAnalyser& operator=(const TLexicalAnalyser&) = delete;

  void SetText(std::string_view text);
  void SetText(const char* text) { SetText(std::string_view(text)); }
  void SetText(std::string&&) = delete;
  void SetBuffer(std::string_view text) { SetText(text); }
  void SetBuffer(const char* text) { SetText(std::string_view(text)); }
  void SetBuffer(std::string&&) = delete;
  std::string_view GetText() const { return FText; }

  virtual void Next();

  int GetTokenIndexInLine() const;
  void Expect(TLexicalToken token);
  int ExpectInt(int Low, int High);
  [[noreturn]] void RaiseLexError(const std::string& s) const;

  TLexicalToken Token() const { return FToken; }
  const std::string& Identifier() const { return FIdentifier; }
  int32_t TokenIntValue() const { return FTokenIntValue; }
  int32_t IntConst() const { return FTokenIntValue; }
  const std::string& StrConst() const { return FStrConst; }
  int NextIdx() const { return FNextIdx; }
  void SetNextIdx(int value) { FNextIdx = value; }
  int LineNr() const { return FLineNr; }
  bool FirstTokenOnLine() const { return FFirstTokenOnLine; }
  int TokenIdx() const { return FTokenIdx; }
  int TokenLen() const { return FTokenLen; }

  TLexError LexError = LexNoErr;

 private:
  // The character at i, or 0 beyond the end: the end of the view reads like the terminating zero.
  unsigned char At(int i) const {
    return i >= 0 && static_cast<size_t>(i) < FText.size() ? static_cast<unsigned char>(FText[i]) : 0;
  }
  TLexicalToken ReadToken();
  void ReadIdentifier();
  void ReadInteger();
  void ReadString(unsigned char quote);
  TLexicalToken ReadParenComment();
  TLexicalToken ReadLineComment();

  std::string_view FText;
  TLexicalToken FToken = toEndOfBuffer;
  int FTokenLen = 0;
  int32_t FTokenIntValue = 0;
  int FTokenIdx = 0;
  int FNextIdx = 0;
  int FLineNr = 0;
  bool FFirstTokenOnLine = true;
  std::string FStrConst;
  std::string FIdentifier;
};

}  // namespace brannick::xmlpdu

// The token reader of the XML dialect: start tags, stop tags, at most one attribute per tag, and
// every name from the identifier vocabulary. There is no character data and no entity.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "common/Common.h"
#include "xmlpdu/infra/XMLId.h"

namespace brannick::xmlpdu {

enum TXMLToken { xtUnknown, xtStartTag, xtStopTag, xtEndOfBuffer, xtComment };

// A failure met while reading XML. The message is the bare text; the position travels beside it.
class EXMLError : public Exception {
 public:
  EXMLError(const std::string& message, int posX, int posY) : Exception(message), PosX(posX), PosY(posY) {}
  int PosX;  // column of the offending lexeme, from 0
  int PosY;  // line, from 1
};

class TXMLParser {
 public:
  TXMLParser() = default;

  // Starts reading a text and reads its first token. The parser keeps its own copy.
  void SetText(std::string_view text);
  void Next();

  TXMLToken Token() const { return FToken; }
  int LineNr() const { return FLineNr; }
  int NextIdx() const { return static_cast<int>(FNextIdx); }
  int IndexInLine() const;
  TXMLId AttributeId() const { return FAttributeId; }
  const std::string& TagIdentifier() const { return FTagIdentifier; }
  const std::string& AttribValue() const { return FAttribValue; }

  // The identifier of a name, whatever its letter case; an unknown name is an XML error.
  TXMLId KeyWord(std::string_view identifier) const;
  // The identifier of the current tag's name (whatever the token kind).
  TXMLId Tag() const;

  bool IsStartTag(TXMLId k) const { return FToken == xtStartTag && Tag() == k; }
  bool IsStartTag(std::initializer_list<TXMLId> ks) const;

  void XMLAssertStartTag(TXMLId k) const;
  void XMLAssertStartTagAndNext(TXMLId k) {
    XMLAssertStartTag(k);
    Next();
  }
  void XMLAssertStopTag(TXMLId k) const;
  void XMLAssertStopTagAndNext(TXMLId k) {
    XMLAssertStopTag(k);
    Next();
  }
  const std::string& XMLGetAttributeValue(TXMLId attribute) const;
  // The "Value" attribute read in any formatted octet-string notation; conversion failures come
  // back as XML errors at the parser's position.
  std::string HexStrToByteStrOfValue() const;

  [[noreturn]] void UnexpectedKeyword(TXMLId k) const;
  [[noreturn]] void RaiseXMLError(const std::string& s) const;

 private:
  char Ch(size_t i) const { return i < FText.size() ? FText[i] : '\0'; }
  void SkipBlanks();
  void SkipWhite();
  void ScanTag();
  size_t ScanName();

  std::string FText;
  TXMLToken FToken = xtEndOfBuffer;
  size_t FNextIdx = 0;
  int FLineNr = 0;
  size_t FTokenIdx = 0;
  std::string FTagIdentifier;
  std::string FAttribIdentifier;
  TXMLId FAttributeId = xmlDummy;
  std::string FAttribValue;
  // The tag name is looked up only when a reader first asks for it, then remembered.
  mutable TXMLId FTagId = xmlDummy;
  mutable bool FTagIdKnown = false;
};

}  // namespace brannick::xmlpdu

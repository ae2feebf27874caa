#include "xmlpdu/infra/XMLParser.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "xmlpdu/infra/Misc.h"

namespace brannick::xmlpdu {

namespace {

char Fold(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

int CompareNoCase(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char x = Fold(a[i]), y = Fold(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The keyword table: the names hashed without regard to letter case into an open-addressing table.
// It is derived from the constant name table, so one copy serves every parser and is never written
// after it is built.
class TKeyWordTable {
 public:
  TKeyWordTable() {
    FSlots.fill(-1);
    for (int i = 0; i < XMLIdCount; ++i) {
      size_t slot = Hash(XMLName(static_cast<TXMLId>(i))) & kMask;
      while (FSlots[slot] >= 0)
        slot = (slot + 1) & kMask;
      FSlots[slot] = static_cast<short>(i);
    }
  }
  // The identifier of a name, or -1.
  int Find(std::string_view name) const {
    size_t slot = Hash(name) & kMask;
    while (FSlots[slot] >= 0) {
      if (CompareNoCase(XMLName(static_cast<TXMLId>(FSlots[slot])), name) == 0) return FSlots[slot];
      slot = (slot + 1) & kMask;
    }
    return -1;
  }

 private:
  static constexpr size_t kSize = 2048;  // well over twice the vocabulary: short probe runs
  static constexpr size_t kMask = kSize - 1;
  static size_t Hash(std::string_view s) {
    uint32_t h = 2166136261u;
    for (char c : s)
      h = (h ^ static_cast<uint8_t>(Fold(c))) * 16777619u;
    return h;
  }
  std::array<short, kSize> FSlots;
};

const TKeyWordTable& KeyWordTable() {
  static const TKeyWordTable table;
  return table;
}

bool IsNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsNameChar(char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9');
}

std::string Quoted(std::string_view s) {
  std::string r;
  r.reserve(s.size() + 2);
  r += '"';
  r.append(s);
  r += '"';
  return r;
}

}  // namespace

void TXMLParser::SetText(std::string_view text) {
  FText.assign(text);
  FNextIdx = 0;
  FLineNr = 0;
  FTokenIdx = 0;
  Next();
}

void TXMLParser::SkipWhite() {
  while (true) {
    char c = Ch(FNextIdx);
    if (c == ' ' || c == '\t' || c == '\r') {
      ++FNextIdx;
    } else if (c == '\n') {
      ++FLineNr;
      ++FNextIdx;
    } else {
      return;
    }
  }
}

void TXMLParser::SkipBlanks() {
  while (true) {
    SkipWhite();
    char c = Ch(FNextIdx);
    if (c == '/' && Ch(FNextIdx + 1) == '/') {
      FNextIdx += 2;
      while (FNextIdx < FText.size() && FText[FNextIdx] != '\n' && FText[FNextIdx] != '\0')
        ++FNextIdx;
    } else if (c == '(' && Ch(FNextIdx + 1) == '*') {
      // The star that opens the comment may also close it: "(*)" is a whole comment.
      size_t i = FNextIdx + 1;
      while (true) {
        char d = Ch(i);
        if (d == '\0' && i >= FText.size()) break;
        if (d == '\n') ++FLineNr;
        if (d == '*' && Ch(i + 1) == ')') {
          i += 2;
          break;
        }
        ++i;
      }
      FNextIdx = std::min(i, FText.size());
    } else {
      return;
    }
  }
}

size_t TXMLParser::ScanName() {
  size_t start = FNextIdx;
  while (IsNameChar(Ch(FNextIdx)))
    ++FNextIdx;
  return start;
}

void TXMLParser::Next() {
  do {
    SkipBlanks();
    char c = Ch(FNextIdx);
    if (c == '<') {
      FTokenIdx = FNextIdx;
      ++FNextIdx;
      char d = Ch(FNextIdx);
      if (d == '!' || d == '?') {
        while (FNextIdx < FText.size()) {
          char e = FText[FNextIdx];
          if (e == '\0') break;
          ++FNextIdx;
          if (e == '\n') ++FLineNr;
          if (e == '>') break;
        }
        FToken = xtComment;
      } else {
        ScanTag();
      }
    } else if (c == '\0') {
      FTokenIdx = FNextIdx;
      FToken = xtEndOfBuffer;
    } else {
      FTokenIdx = FNextIdx;
      FToken = xtUnknown;
    }
  } while (FToken == xtComment);
}

void TXMLParser::ScanTag() {
  FToken = xtUnknown;
  FAttribIdentifier.clear();
  FAttributeId = xmlDummy;
  FAttribValue.clear();
  FTagIdentifier.clear();
  FTagIdKnown = false;

  bool stop = false;
  if (Ch(FNextIdx) == '/') {
    stop = true;
    ++FNextIdx;
  }
  if (!IsNameStart(Ch(FNextIdx))) return;
  FTokenIdx = FNextIdx;
  size_t start = ScanName();
  FTagIdentifier.assign(FText, start, FNextIdx - start);
  SkipWhite();
  const TXMLToken complete = stop ? xtStopTag : xtStartTag;
  if (Ch(FNextIdx) == '>') {
    ++FNextIdx;
    FToken = complete;
    return;
  }
  if (IsNameStart(Ch(FNextIdx))) {
    FTokenIdx = FNextIdx;
    start = ScanName();
    FAttribIdentifier.assign(FText, start, FNextIdx - start);
    FAttributeId = KeyWord(FAttribIdentifier);
    SkipWhite();
    if (Ch(FNextIdx) != '=') return;
    ++FNextIdx;
    SkipWhite();
    char quote = Ch(FNextIdx);
    if (quote != '"' && quote != '\'') return;
    ++FNextIdx;
    FTokenIdx = FNextIdx;
    // The value ends at its closing quote; a NUL before it ends the text, leaving the tag incomplete.
    size_t end = FText.find(quote, FNextIdx);
    size_t stop = end == std::string::npos ? FText.size() : end;
    const void* nul = std::memchr(FText.data() + FNextIdx, '\0', stop - FNextIdx);
    if (end == std::string::npos || nul) {
      FNextIdx = nul ? static_cast<size_t>(static_cast<const char*>(nul) - FText.data()) : FText.size();
      return;
    }
    FAttribValue.assign(FText, FNextIdx, end - FNextIdx);
    FNextIdx = end + 1;
    SkipWhite();
  }
  if (Ch(FNextIdx) == '/') ++FNextIdx;
  if (Ch(FNextIdx) == '>') {
    ++FNextIdx;
    FToken = complete;
  }
}

int TXMLParser::IndexInLine() const {
  size_t idx = std::min(FTokenIdx, FText.size());
  size_t lf = idx == 0 ? std::string::npos : FText.rfind('\n', idx - 1);
  return static_cast<int>(lf == std::string::npos ? idx : idx - lf - 1);
}

TXMLId TXMLParser::KeyWord(std::string_view identifier) const {
  int id = KeyWordTable().Find(identifier);
  if (id < 0) {
    RaiseXMLError(
        Format("'%.*s' unknown identifier", static_cast<int>(identifier.size()), identifier.data()));
  }
  return static_cast<TXMLId>(id);
}

TXMLId TXMLParser::Tag() const {
  if (!FTagIdKnown) {
    FTagId = KeyWord(FTagIdentifier);
    FTagIdKnown = true;
  }
  return FTagId;
}

bool TXMLParser::IsStartTag(std::initializer_list<TXMLId> ks) const {
  if (FToken != xtStartTag) return false;
  TXMLId t = Tag();
  return std::find(ks.begin(), ks.end(), t) != ks.end();
}

void TXMLParser::XMLAssertStartTag(TXMLId k) const {
  if (!IsStartTag(k)) RaiseXMLError("Start tag " + Quoted(XMLName(k)) + " expected");
}

void TXMLParser::XMLAssertStopTag(TXMLId k) const {
  if (!(FToken == xtStopTag && Tag() == k)) RaiseXMLError("Stop tag " + Quoted(XMLName(k)) + " expected");
}

const std::string& TXMLParser::XMLGetAttributeValue(TXMLId attribute) const {
  if (FToken != xtStartTag || FAttribIdentifier.empty() || FAttributeId != attribute) {
    RaiseXMLError(Quoted(XMLName(attribute)) + " expected");
  }
  return FAttribValue;
}

std::string TXMLParser::HexStrToByteStrOfValue() const {
  const std::string& v = XMLGetAttributeValue(xmlValue);
  try {
    return TMisc::FormattedStrToByteStr(v);
  } catch (const EXMLError&) {
    throw;
  } catch (const std::exception& e) {
    RaiseXMLError(e.what());
  }
}

void TXMLParser::UnexpectedKeyword(TXMLId k) const {
  RaiseXMLError("Unexpected keyword " + Quoted(XMLName(k)));
}

void TXMLParser::RaiseXMLError(const std::string& s) const {
  throw EXMLError(s, IndexInLine(), FLineNr + 1);
}

}  // namespace brannick::xmlpdu

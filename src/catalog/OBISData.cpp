#include "src/catalog/OBISData.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include "xmlpdu/infra/LexicalAnalyser.h"

namespace brannick::catalog {

using xmlpdu::TLexicalAnalyser;

namespace {

// The texts of line errors; the catalogue wraps them with the medium and the line number.
constexpr const char* kIllegalSyntax = "Illegal syntax";
constexpr const char* kVariableNotFound = "Variable %s not found";
constexpr const char* kFieldMissing = "Field %c missing";
constexpr const char* kIllegalLine = "Illegal line";
// A description line cut short before its five texts, e.g. by an editor that drops trailing commas.
constexpr const char* kTextMissing = "Text %d missing";
constexpr const char* kTableTextMissing = "Table text for column %c missing";
// An entry index is a group value, so nothing beyond 255 could ever be looked up.
constexpr const char* kIllegalTableIndex = "Illegal table index \"%s\"";
constexpr const char* kTooManyItems = "More than %d descriptions after table expansion";

[[noreturn]] void LineError(TMediaNr Media, int LineNr, const std::string& Text) {
  throw Exception(Format("MediaNr=%d, LineNr=%d, \"%s\"", Media, LineNr, Text.c_str()));
}

[[noreturn]] void EscapeError(int ErrorNr, int LineNr) {
  throw Exception(Format("Error %d on line %d", ErrorNr, LineNr));
}

std::string TrimLeft(const std::string& s) {
  size_t i = s.find_first_not_of(" \t");
  return i == std::string::npos ? std::string() : s.substr(i);
}

std::string Trim(const std::string& s) {
  size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  size_t last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

void CheckMedia(TMediaNr Media) {
  if (Media < 0 || Media > 9) throw EAssertionFailed(Format("Media %d outside 0 to 9", Media));
}

// Adds the integers n to m, each taken as an octet.
void AddIntegers(TValue& Value, int64_t n, int64_t m) {
  if (m - n >= 255) {
    Value.AddRange(0, 255);
    return;
  }
  auto lo = static_cast<uint8_t>(n & 0xFF);
  auto hi = static_cast<uint8_t>(m & 0xFF);
  if (lo <= hi) {
    Value.AddRange(lo, hi);
  } else {
    Value.AddRange(lo, 255);
    Value.AddRange(0, hi);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TValue TValue::Create(TLexicalAnalyser& L) {
  TValue value;
  while (L.Token() != xmlpdu::toEndOfBuffer) {
    if (L.Token() == xmlpdu::toComma) {
      L.Next();
      continue;
    }
    if (L.Token() != xmlpdu::toIntConst) L.RaiseLexError("Value expected");
    int64_t n = L.IntConst();
    int64_t m = n;
    L.Next();
    if (L.Token() == xmlpdu::toMinus) {
      L.Next();
      if (L.Token() != xmlpdu::toIntConst) L.RaiseLexError("Upper bound expected");
      m = L.IntConst();
      if (m < n) L.RaiseLexError(Format("Empty range %d-%d", static_cast<int>(n), static_cast<int>(m)));
      L.Next();
    }
    AddIntegers(value, n, m);
  }
  return value;
}

TValue TValue::CreateSingle(uint8_t b) {
  TValue value;
  value.AddRange(b, b);
  return value;
}

TValue TValue::CreateRange(uint8_t Lo, uint8_t Hi) {
  TValue value;
  value.AddRange(Lo, Hi);
  return value;
}

void TValue::AddRange(uint8_t Lo, uint8_t Hi) {
  if (Lo > Hi) throw EAssertionFailed(Format("Range %d-%d is empty", Lo, Hi));
  switch (Kind) {
    case vkNone:
      if (Lo == Hi) {
        Kind = vkSingle;
        ByteValue = Lo;
      } else {
        Kind = vkRange;
        LoRange = Lo;
        HiRange = Hi;
      }
      return;
    case vkSingle:
      SetValue.reset();
      SetValue.set(ByteValue);
      Kind = vkSet;
      break;
    case vkRange:
      SetValue.reset();
      for (int b = LoRange; b <= HiRange; ++b)
        SetValue.set(b);
      Kind = vkSet;
      break;
    case vkSet:
      break;
  }
  for (int b = Lo; b <= Hi; ++b)
    SetValue.set(b);
}

bool TValue::HasElement(uint8_t b) const {
  switch (Kind) {
    case vkNone:
      return false;
    case vkSingle:
      return b == ByteValue;
    case vkRange:
      return b >= LoRange && b <= HiRange;
    case vkSet:
      return SetValue.test(b);
  }
  return false;
}

bool TOBISItemData::Match(const TOBISCode& OBISCode) const {
  for (int c = clA; c <= clF; ++c) {
    if (!Values.GetValue(static_cast<TColumn>(c)).HasElement(OBISCode[c])) return false;
  }
  return true;
}

namespace {
std::string UpperCase(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}
}  // namespace

void TVariables::Define(const std::string& VariableName, const TValue& Value) {
  FValues[UpperCase(VariableName)] = Value;
}

const TValue* TVariables::Find(const std::string& VariableName) const {
  auto it = FValues.find(UpperCase(VariableName));
  return it == FValues.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------------------------

std::vector<std::string> TOBISData::SplitCSVLine(const std::string& Line) {
  std::vector<std::string> fields;
  const size_t n = Line.size();
  size_t i = 0;
  for (;;) {
    std::string field;
    if (i < n && Line[i] == '"') {
      ++i;
      while (i < n) {
        if (Line[i] == '"') {
          if (i + 1 < n && Line[i + 1] == '"') {
            field.push_back('"');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field.push_back(Line[i++]);
      }
    }
    // Unquoted text, or whatever follows a closing quote, runs to the next comma.
    while (i < n && Line[i] != ',')
      field.push_back(Line[i++]);
    fields.push_back(std::move(field));
    if (i >= n) break;
    ++i;  // the comma; a line that ends with one has an empty last field
  }
  return fields;
}

std::string TOBISData::OBISCodeToOBISStr(const TOBISCode& OBISCode) {
  return Format("%d.%d.%d.%d.%d.%d", OBISCode[0], OBISCode[1], OBISCode[2], OBISCode[3], OBISCode[4],
                OBISCode[5]);
}

void TOBISData::LoadFromCSVFiles(const TLogProc& LogProc, const std::string& Directory) {
  for (TMediaNr media = 9; media >= 0; --media) {
    std::string fileName = Directory + std::to_string(media) + ".csv";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fileName, ec)) continue;
    if (LogProc) LogProc("Processing file : " + fileName);
    LoadCSVFile(media, fileName);
  }
  ExpandTables();
}

void TOBISData::LoadCSVFile(TMediaNr Media, const std::string& FileName) {
  CheckMedia(Media);
  std::ifstream in(FileName, std::ios::binary);
  if (!in) throw Exception(Format("Cannot open file %s", FileName.c_str()));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LoadCSVText(Media, text);
}

void TOBISData::LoadCSVText(TMediaNr Media, const std::string& Text) {
  CheckMedia(Media);
  AllMediaData[Media] = std::make_unique<TOBISMediaData>();
  int lineNr = 0;
  size_t start = 0;
  while (start < Text.size()) {
    size_t end = Text.find('\n', start);
    if (end == std::string::npos) end = Text.size();
    std::string line = Text.substr(start, end - start);
    start = end + 1;
    ++lineNr;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The files are UTF-8; an editor's byte order mark is not part of the first field.
    if (lineNr == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    if (line.size() <= 1 || line.rfind(",,", 0) == 0) continue;
    ProcessLine(Media, lineNr, SplitCSVLine(line));
  }
}

void TOBISData::ProcessLine(TMediaNr Media, int LineNr, const std::vector<std::string>& Fields) {
  CheckMedia(Media);
  if (!AllMediaData[Media]) AllMediaData[Media] = std::make_unique<TOBISMediaData>();
  std::string kind = Fields.empty() ? std::string() : TrimLeft(Fields[0]);
  if (kind.empty()) {
    ProcessDescriptionLine(Media, LineNr, Fields);
  } else if (kind == "com") {
    return;
  } else if (kind == "def") {
    ProcessDefinitionLine(Media, LineNr, Fields);
  } else if (kind.size() >= 3 && kind[0] == 'N' && kind[1] >= '1' && kind[1] <= '9' && kind[2] >= 'A' &&
             kind[2] <= 'F') {
    ProcessTableLine(Media, LineNr, Fields);
  } else {
    LineError(Media, LineNr, kIllegalLine);
  }
}

void TOBISData::ProcessDescriptionLine(TMediaNr Media, int LineNr, const std::vector<std::string>& Fields) {
  TOBISMediaData& data = *AllMediaData[Media];
  auto item = std::make_unique<TOBISItemData>();
  item->LineNr = LineNr;

  for (int column = clB; column <= clF; ++column) {
    size_t field = static_cast<size_t>(column) + 1;
    if (Fields.size() <= field) LineError(Media, LineNr, Format(kFieldMissing, 'A' + column));
    TLexicalAnalyser L(Fields[field]);
    if (L.Token() == xmlpdu::toEndOfBuffer) LineError(Media, LineNr, kIllegalSyntax);
    TValue value;
    while (L.Token() != xmlpdu::toEndOfBuffer) {
      if (L.Token() == xmlpdu::toIdentifier) {
        const TValue* variable = data.Variables.Find(L.Identifier());
        if (!variable) LineError(Media, LineNr, Format(kVariableNotFound, L.Identifier().c_str()));
        value = *variable;
        L.Next();
      } else if (L.Token() == xmlpdu::toIntConst) {
        try {
          value = TValue::Create(L);
        } catch (const Exception&) {
          LineError(Media, LineNr, kIllegalSyntax);
        }
      } else {
        LineError(Media, LineNr, kIllegalSyntax);
      }
    }
    item->Values.SetValue(static_cast<TColumn>(column), value);
  }

  for (size_t t = 0; t < item->Texts.size(); ++t) {
    size_t field = 7 + t;
    if (Fields.size() <= field) LineError(Media, LineNr, Format(kTextMissing, static_cast<int>(t) + 1));
    item->Texts[t] = Fields[field];
  }

  TLexicalAnalyser L(Fields[1]);
  if (L.Token() == xmlpdu::toIntConst && L.IntConst() == Media) {
    L.Next();
    if (L.Token() != xmlpdu::toEndOfBuffer) return;
    item->Values.SetValue(clA, TValue::CreateSingle(static_cast<uint8_t>(Media)));
    data.Items.push_back(std::move(item));
  } else if (L.Token() == xmlpdu::toAmpersAnd && Media == 0) {
    L.Next();
    if (L.Token() != xmlpdu::toEndOfBuffer) return;
    // Shared by every medium; the other media's files were read first, so their own lines win.
    for (TMediaNr other = 1; other <= 9; ++other) {
      if (!AllMediaData[other]) continue;
      auto copy = item->Clone();
      copy->Values.SetValue(clA, TValue::CreateSingle(static_cast<uint8_t>(other)));
      AllMediaData[other]->Items.push_back(std::move(copy));
    }
    item->Values.SetValue(clA, TValue::CreateSingle(0));
    data.Items.push_back(std::move(item));
  }
  // Lines of another medium are left to that medium's file.
}

void TOBISData::ProcessDefinitionLine(TMediaNr Media, int LineNr, const std::vector<std::string>& Fields) {
  std::string text = Fields.size() > 1 ? Fields[1] : std::string();
  TLexicalAnalyser L(text);
  if (L.Token() != xmlpdu::toIdentifier) LineError(Media, LineNr, kIllegalSyntax);
  std::string name = L.Identifier();
  L.Next();
  if (L.Token() != xmlpdu::toEqual) LineError(Media, LineNr, kIllegalSyntax);
  L.Next();
  TValue value;
  try {
    value = TValue::Create(L);
  } catch (const Exception&) {
    LineError(Media, LineNr, kIllegalSyntax);
  }
  AllMediaData[Media]->Variables.Define(name, value);
}

void TOBISData::ProcessTableLine(TMediaNr Media, int LineNr, const std::vector<std::string>& Fields) {
  std::string kind = TrimLeft(Fields[0]);
  int tableNr = kind[1] - '0';
  auto column = static_cast<TColumn>(kind[2] - 'A');
  size_t valueField = 1 + static_cast<size_t>(column);
  size_t textField = 6 + static_cast<size_t>(column);
  char letter = static_cast<char>('A' + column);

  if (Fields.size() <= valueField) LineError(Media, LineNr, Format(kFieldMissing, letter));
  std::string indexText = Trim(Fields[valueField]);
  bool decimal = !indexText.empty() && indexText.size() <= 3 &&
                 indexText.find_first_not_of("0123456789") == std::string::npos;
  int index = decimal ? std::stoi(indexText) : -1;
  if (index < 0 || index > 255) LineError(Media, LineNr, Format(kIllegalTableIndex, indexText.c_str()));
  if (Fields.size() <= textField) LineError(Media, LineNr, Format(kTableTextMissing, letter));

  auto& table = AllMediaData[Media]->Tables[tableNr - 1];
  if (!table) table = std::make_unique<TTable>();
  table->Column = column;
  if (table->Entries.size() <= static_cast<size_t>(index))
    table->Entries.resize(static_cast<size_t>(index) + 1);
  table->Entries[static_cast<size_t>(index)].Text = Fields[textField];
}

// ---------------------------------------------------------------------------------------------

void TOBISData::ExpandTables() {
  for (TMediaNr media = 0; media <= 9; ++media) {
    if (AllMediaData[media]) ExpandMedia(media, *AllMediaData[media]);
  }
}

void TOBISData::ExpandMedia(TMediaNr Media, TOBISMediaData& Data) {
  auto& items = Data.Items;
  // Replaced items are left as holes and removed at the end: the result is the same order as
  // removing each at once, without moving the rest of the list every time.
  size_t removed = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const TOBISItemData& item = *items[i];
    int textIdx = -1;
    for (size_t t = 0; t < item.Texts.size(); ++t) {
      const std::string& text = item.Texts[t];
      if (text.size() >= 2 && text[0] == '$' && text[1] >= '1' && text[1] <= '9') {
        textIdx = static_cast<int>(t);
        break;
      }
    }
    if (textIdx < 0) continue;
    const TTable* table = Data.GetTable(item.Texts[textIdx][1] - '0');
    // An unknown table, or a table whose texts keep leading back to tables, leaves the item as it
    // is; looking it up then reports the escape error instead of the load failing or never ending.
    if (!table || item.ExpansionDepth >= kMaxExpansionDepth) continue;

    const TValue& value = item.Values.GetValue(table->Column);
    for (size_t e = 0; e < table->Entries.size(); ++e) {
      if (!value.HasElement(static_cast<uint8_t>(e))) continue;
      if (items.size() - removed >= kMaxItemsPerMedium)
        LineError(Media, item.LineNr, Format(kTooManyItems, static_cast<int>(kMaxItemsPerMedium)));
      auto copy = item.Clone();
      copy->Values.SetValue(table->Column, TValue::CreateSingle(static_cast<uint8_t>(e)));
      copy->Texts[textIdx] = table->Entries[e].Text;
      copy->ExpansionDepth = item.ExpansionDepth + 1;
      items.push_back(std::move(copy));  // may move the list, but not the item itself
    }
    items[i].reset();
    ++removed;
  }
  if (removed) std::erase(items, nullptr);
}

// ---------------------------------------------------------------------------------------------

std::string TOBISData::Substitute(const TOBISMediaData& Data, const TOBISItemData& Item,
                                  const TOBISCode& OBISCode, std::string Text) {
  size_t pos = 0;
  int substitutions = 0;
  while ((pos = Text.find('$', pos)) != std::string::npos) {
    char c = pos + 1 < Text.size() ? Text[pos + 1] : '\0';
    if (c >= 'A' && c <= 'F') {
      Text.replace(pos, 2, std::to_string(OBISCode[c - 'A']));
    } else if (c >= '1' && c <= '9') {
      const TTable* table = Data.GetTable(c - '0');
      if (!table) EscapeError(1, Item.LineNr);
      size_t index = OBISCode[table->Column];
      // An index beyond the table is an entry nobody wrote, like an empty one.
      if (index >= table->Entries.size() || table->Entries[index].Text.empty()) EscapeError(2, Item.LineNr);
      Text.replace(pos, 2, table->Entries[index].Text);
    } else if (c == '(') {
      size_t start = pos + 2;
      std::string_view rest = std::string_view(Text).substr(start);
      TLexicalAnalyser L(rest);
      if (L.Token() != xmlpdu::toIdentifier || L.Identifier().size() != 1) EscapeError(3, Item.LineNr);
      char letter = L.Identifier()[0];
      if (letter < 'A' || letter > 'F') EscapeError(4, Item.LineNr);
      int64_t value = OBISCode[letter - 'A'];
      L.Next();
      size_t end;
      if (L.Token() == xmlpdu::toParClose) {
        end = start + static_cast<size_t>(L.NextIdx());
      } else if (L.Token() == xmlpdu::toPlus || L.Token() == xmlpdu::toMinus) {
        bool minus = L.Token() == xmlpdu::toMinus;
        L.Next();
        if (L.Token() != xmlpdu::toIntConst) EscapeError(6, Item.LineNr);
        value += minus ? -static_cast<int64_t>(L.IntConst()) : L.IntConst();
        // The character after the number stands for the closing parenthesis.
        end = std::min(Text.size(), start + static_cast<size_t>(L.NextIdx()) + 1);
      } else {
        EscapeError(5, Item.LineNr);
      }
      Text.replace(pos, end - pos, std::to_string(value));
    } else {
      ++pos;
      continue;
    }
    // A table text that leads back to itself would be substituted for ever.
    if (++substitutions >= kMaxSubstitutions) break;
    pos = 0;
  }
  return Text;
}

std::string TOBISData::GetOBISText(const TOBISCode& OBISCode) const {
  std::string code = OBISCodeToOBISStr(OBISCode);
  TMediaNr media = OBISCode[clA];
  if (media > 9) throw Exception(Format("Code=%s, illegal media %d", code.c_str(), media));
  const TOBISMediaData* data = AllMediaData[media].get();
  if (!data) throw Exception(Format("Code=%s, no data available for media %d", code.c_str(), media));
  for (const auto& item : data->Items) {
    if (!item->Match(OBISCode)) continue;
    std::string result;
    for (const std::string& text : item->Texts) {
      std::string part = Substitute(*data, *item, OBISCode, text);
      if (part.empty()) continue;
      if (!result.empty()) result.push_back(' ');
      result += part;
    }
    return result;
  }
  return Format("Not found %s", code.c_str());
}

}  // namespace brannick::catalog

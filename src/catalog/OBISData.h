// The OBIS description catalogue: readable descriptions of logical names, read from one CSV file per
// medium (0.csv ... 9.csv). Value groups are written as ranges and sets, named value sets and lookup
// tables fill in parts of the texts, and the first line that matches a code describes it.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/Common.h"

namespace brannick::xmlpdu {
class TLexicalAnalyser;
}

namespace brannick::catalog {

// Groups A to F of a logical name; group A is the medium.
using TOBISCode = std::array<uint8_t, 6>;
// 0 to 9.
using TMediaNr = int;
// 1 to 9.
using TTableRange = int;

enum TColumn { clA, clB, clC, clD, clE, clF };

enum TValueKind { vkNone, vkSingle, vkRange, vkSet };

// The octets one group of a description line stands for.
class TValue {
 public:
  TValue() = default;

  // Reads a value list ("5", "1-5", "1,3,5-7", "0x10") up to the end of the analyser's text.
  // Raises ELexError on anything else; the catalogue reports that as "Illegal syntax".
  static TValue Create(xmlpdu::TLexicalAnalyser& L);
  static TValue CreateSingle(uint8_t b);
  static TValue CreateRange(uint8_t Lo, uint8_t Hi);
  TValue Another() const { return *this; }

  void AddRange(uint8_t Lo, uint8_t Hi);
  bool HasElement(uint8_t b) const;

  TValueKind Kind = vkNone;
  uint8_t ByteValue = 0;
  uint8_t LoRange = 0;
  uint8_t HiRange = 0;
  std::bitset<256> SetValue;
};

class TValues {
 public:
  const TValue& GetValue(TColumn Column) const { return FValues[Column]; }
  void SetValue(TColumn Column, const TValue& Value) { FValues[Column] = Value; }
  TValues Another() const { return *this; }

 private:
  std::array<TValue, 6> FValues;
};

// One description line.
class TOBISItemData {
 public:
  std::unique_ptr<TOBISItemData> Clone() const { return std::make_unique<TOBISItemData>(*this); }
  bool Match(const TOBISCode& OBISCode) const;

  int LineNr = 0;
  TValues Values;
  std::array<std::string, 5> Texts;
  // How many table expansions led to this item; bounds tables whose texts lead back to themselves.
  int ExpansionDepth = 0;
};

struct TTableEntry {
  std::string Text;
};

struct TTable {
  std::vector<TTableEntry> Entries;
  TColumn Column = clA;
};

// Named value sets of one medium; names are compared without regard to case.
class TVariables {
 public:
  void Define(const std::string& VariableName, const TValue& Value);
  // The value of the name, or nullptr.
  const TValue* Find(const std::string& VariableName) const;
  size_t Count() const { return FValues.size(); }

 private:
  std::map<std::string, TValue> FValues;
};

// The catalogue of one medium.
class TOBISMediaData {
 public:
  std::vector<std::unique_ptr<TOBISItemData>> Items;
  std::array<std::unique_ptr<TTable>, 9> Tables;  // table t in slot t - 1
  TVariables Variables;

  const TTable* GetTable(TTableRange t) const { return Tables[t - 1].get(); }
};

class TOBISData {
 public:
  using TLogProc = std::function<void(const std::string&)>;

  // Limits that keep a hostile or mistaken file from exhausting memory or time.
  static constexpr size_t kMaxItemsPerMedium = 100000;
  static constexpr int kMaxExpansionDepth = 16;
  static constexpr int kMaxSubstitutions = 64;

  // Reads Directory + n + ".csv" for n from 9 down to 0 (those that exist), then expands tables.
  // Directory is a prefix: it ends with a path separator.
  void LoadFromCSVFiles(const TLogProc& LogProc, const std::string& Directory);
  void LoadCSVFile(TMediaNr Media, const std::string& FileName);
  // The same from text in memory, line by line as from a file.
  void LoadCSVText(TMediaNr Media, const std::string& Text);
  void ProcessLine(TMediaNr Media, int LineNr, const std::vector<std::string>& Fields);
  void ExpandTables();

  std::string GetOBISText(const TOBISCode& OBISCode) const;

  static std::string OBISCodeToOBISStr(const TOBISCode& OBISCode);
  // Splits one line of a catalogue file into its fields.
  static std::vector<std::string> SplitCSVLine(const std::string& Line);

  const TOBISMediaData* GetMediaData(TMediaNr Media) const { return AllMediaData[Media].get(); }

  std::array<std::unique_ptr<TOBISMediaData>, 10> AllMediaData;

 private:
  void ProcessDescriptionLine(TMediaNr Media, int LineNr, const std::vector<std::string>& Fields);
  void ProcessDefinitionLine(TMediaNr Media, int LineNr, const std::vector<std::string>& Fields);
  void ProcessTableLine(TMediaNr Media, int LineNr, const std::vector<std::string>& Fields);
  static void ExpandMedia(TMediaNr Media, TOBISMediaData& Data);
  static std::string Substitute(const TOBISMediaData& Data, const TOBISItemData& Item,
                                const TOBISCode& OBISCode, std::string Text);
};

}  // namespace brannick::catalog

// Octet-string utilities: hexadecimal and formatted notations, and the read cursor over PDU strings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/Common.h"

namespace brannick::xmlpdu {

// Holder of class-level utility functions for octet strings and their text notations.
class TMisc {
 public:
  enum TStringFormat { sfNone, sfVisibleString, sfHex, sfDotted };

  // Each octet as two upper-case hexadecimal digits, no separators.
  static std::string ByteStrToHexStr(std::string_view s);
  // The reverse; spaces anywhere are ignored.
  static std::string HexStrToByteStr(std::string_view s);
  static int H1(char c);
  static uint8_t H2(char cHigh, char cLow) { return static_cast<uint8_t>(H1(cHigh) * 16 + H1(cLow)); }

  // The notation of an octet string in XML: a backslash and the text when every octet is a visible
  // character other than a quote, upper-case hexadecimal otherwise.
  static std::string ByteStrToFormatedString2(std::string_view s);
  // Reads any of the notations back: backslash text, hexadecimal, or the dotted six-number form
  // of logical names (0.0.40.0.0.255, 1-0:1.8.0*255).
  static std::string FormattedStrToByteStr(std::string_view s, TStringFormat& format);
  static std::string FormattedStrToByteStr(std::string_view s) {
    TStringFormat f;
    return FormattedStrToByteStr(s, f);
  }

  // A decimal or hexadecimal number of a text, failing with the usual conversion message.
  static int64_t StrToInt(std::string_view s, int base = 10);
};

// The read cursor over a PDU string. Positions count from 1. The cursor borrows the string: it must
// outlive the cursor.
class TStringWrapper {
 public:
  explicit TStringWrapper(std::string_view s) : FString(s) {}
  explicit TStringWrapper(const std::string& s) : FString(s) {}
  TStringWrapper(std::string&&) = delete;

  uint8_t NextByte() {
    if (FPos >= FString.size()) Overrun();
    return static_cast<uint8_t>(FString[FPos++]);
  }
  uint8_t Inspect() const {
    if (FPos >= FString.size()) Overrun();
    return static_cast<uint8_t>(FString[FPos]);
  }
  void ExpectByte(uint8_t value);
  // The next n octets; fails like NextByte when fewer remain.
  std::string_view Take(size_t n) {
    if (n > FString.size() - FPos) Overrun();
    auto r = FString.substr(FPos, n);
    FPos += n;
    return r;
  }
  int RemainingBytes() const { return static_cast<int>(FString.size() - FPos); }
  int Index() const { return static_cast<int>(FPos) + 1; }

 private:
  [[noreturn]] static void Overrun();
  std::string_view FString;
  size_t FPos = 0;  // FIndex - 1
};

}  // namespace brannick::xmlpdu

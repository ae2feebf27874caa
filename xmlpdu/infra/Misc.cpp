#include "xmlpdu/infra/Misc.h"

namespace brannick::xmlpdu {

namespace {
constexpr char kHexDigits[] = "0123456789ABCDEF";

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
}  // namespace

std::string TMisc::ByteStrToHexStr(std::string_view s) {
  std::string out(s.size() * 2, '0');
  for (size_t i = 0; i < s.size(); ++i) {
    auto b = static_cast<uint8_t>(s[i]);
    out[2 * i] = kHexDigits[b >> 4];
    out[2 * i + 1] = kHexDigits[b & 0x0F];
  }
  return out;
}

int TMisc::H1(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  throw Exception("Illegal hex-character");
}

std::string TMisc::HexStrToByteStr(std::string_view s) {
  std::string out;
  out.reserve(s.size() / 2);
  size_t i = 0;
  const size_t n = s.size();
  while (true) {
    while (i < n && s[i] == ' ')
      ++i;
    if (i >= n) break;
    char high = s[i++];
    while (i < n && s[i] == ' ')
      ++i;
    if (i >= n) throw Exception("HexStrToByteStr: Hex-character missing");
    char low = s[i++];
    out += static_cast<char>(H2(high, low));
  }
  return out;
}

std::string TMisc::ByteStrToFormatedString2(std::string_view s) {
  if (s.empty()) return {};
  for (char ch : s) {
    auto b = static_cast<uint8_t>(ch);
    if (b < 32 || b > 126 || b == '"' || b == '\'') return ByteStrToHexStr(s);
  }
  std::string out;
  out.reserve(s.size() + 1);
  out += '\\';
  out.append(s);
  return out;
}

int64_t TMisc::StrToInt(std::string_view s, int base) {
  auto fail = [&]() -> int64_t {
    throw Exception(Format("'%.*s' is not a valid integer value", static_cast<int>(s.size()), s.data()));
  };
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  if (i >= s.size()) return fail();
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    int d;
    char c = s[i];
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) {
      d = (c | 0x20) - 'a' + 10;
    } else {
      return fail();
    }
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (v > 0xFFFFFFFFull) return fail();
  }
  return negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
}

std::string TMisc::FormattedStrToByteStr(std::string_view s, TStringFormat& format) {
  if (s.empty()) {
    format = sfNone;
    return {};
  }
  if (s[0] == '\\') {
    format = sfVisibleString;
    return std::string(s.substr(1));
  }
  if (s.find('.') == std::string_view::npos) {
    format = sfHex;
    return HexStrToByteStr(s);
  }
  // Dotted logical name: six decimal numbers, each followed by one separator of any kind.
  format = sfDotted;
  std::string out;
  out.reserve(6);
  std::string_view rest = s;
  for (int k = 0; k < 6; ++k) {
    size_t digits = 0;
    while (digits < rest.size() && IsDigit(rest[digits]))
      ++digits;
    int64_t v = StrToInt(rest.substr(0, digits));
    out += static_cast<char>(static_cast<uint8_t>(v));
    rest.remove_prefix(digits < rest.size() ? digits + 1 : digits);
  }
  return out;
}

void TStringWrapper::ExpectByte(uint8_t value) {
  uint8_t found = NextByte();
  if (found != value) {
    throw Exception(Format("Byte[%d]:, expected 0x%02X found 0x%02X", Index() - 1, value, found));
  }
}

void TStringWrapper::Overrun() {
  throw Exception("Wrong encoding in pdu");
}

}  // namespace brannick::xmlpdu

#include "xmlpdu/Leaves.h"

namespace brannick::xmlpdu {

// ---------------------------------------------------------------------------------------------
// Octet strings

void TOctetString::EncodeToPduStr(std::string& pduStr) const {
  if (Size < 0) {
    EncodeVarLengthUnsignedInteger(pduStr, static_cast<int64_t>(Value.size()));
    pduStr.append(Value);
    return;
  }
  // A fixed-size string made in code may not have been filled: never write more or fewer octets
  // than the type has.
  auto n = static_cast<size_t>(Size);
  pduStr.append(Value, 0, std::min(n, Value.size()));
  if (Value.size() < n) pduStr.append(n - Value.size(), '\0');
}

void TOctetString::DecodeFromPduStr(TStringWrapper& pduStr) {
  int n = Size < 0 ? DecodeVarLengthUnsignedInteger(pduStr) : Size;
  Value.assign(pduStr.Take(static_cast<size_t>(n)));
}

void TOctetString::ToXML(TScriptStream& stream) const {
  EmitTagAttrLine(stream, XMLId, xmlValue, TMisc::ByteStrToFormatedString2(Value));
}

void TOctetString::ReadFromXml(TXMLParser& parser) {
  parser.XMLAssertStartTag(XMLId);
  Value = parser.HexStrToByteStrOfValue();
  if (Size >= 0 && static_cast<int>(Value.size()) != Size) {
    parser.RaiseXMLError(Format("%s: Illegal data size, expected %d, found %d",
                                std::string(ClassName()).c_str(), Size, static_cast<int>(Value.size())));
  }
  parser.Next();
}

int TOctetString::CompareTo(const TCOSEMPduBase& x) const {
  auto* other = dynamic_cast<const TOctetString*>(&x);
  if (!other) throw Exception("TOctetString.CompareTo illegal type");
  int c = other->Value.compare(Value);
  // Ordinal comparison of octets, unsigned.
  if (c == 0) return 0;
  const auto& a = Value;
  const auto& b = other->Value;
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    auto x1 = static_cast<uint8_t>(a[i]), y1 = static_cast<uint8_t>(b[i]);
    if (x1 != y1) return y1 > x1 ? 1 : -1;
  }
  return b.size() > a.size() ? 1 : -1;
}

// ---------------------------------------------------------------------------------------------
// Null

void TNull::ToXML(TScriptStream& stream) const {
  std::string line = "<";
  line.append(XMLName(XMLId));
  line.append(" />");
  stream.EmitLn(line);
}

// ---------------------------------------------------------------------------------------------
// Bit strings

std::string TBitStr::PackBits(std::string_view Bits) {
  std::string octets((Bits.size() + 7) / 8, '\0');
  for (size_t i = 0; i < Bits.size(); ++i) {
    const char c = Bits[i];
    if (c != '0' && c != '1') throw Exception("BERBitString: illegal character");
    if (c == '1') octets[i / 8] = static_cast<char>(octets[i / 8] | (0x80 >> (i % 8)));
  }
  return octets;
}

std::string TBitStr::UnpackBits(std::string_view Octets, size_t BitCount) {
  std::string bits(BitCount, '0');
  for (size_t i = 0; i < BitCount; ++i) {
    if ((static_cast<uint8_t>(Octets[i / 8]) >> (7 - i % 8)) & 1) bits[i] = '1';
  }
  return bits;
}

void TBitStr::EncodeToPduStr(std::string& pduStr) const {
  std::string octets = PackBits(Value);
  EncodeVarLengthUnsignedInteger(pduStr, static_cast<int64_t>(Value.size()));
  pduStr += octets;
}

void TBitStr::DecodeFromPduStr(TStringWrapper& pduStr) {
  int bits = DecodeVarLengthUnsignedInteger(pduStr);
  std::string_view octets = pduStr.Take((static_cast<size_t>(bits) + 7) / 8);
  Value = UnpackBits(octets, static_cast<size_t>(bits));
}

void TBitStr::ReadFromXml(TXMLParser& parser) {
  Value = parser.XMLGetAttributeValue(xmlValue);
  parser.Next();
}

// ---------------------------------------------------------------------------------------------
// Named enumerations

const char* TEnum::Lookup(std::span<const TEnumName> names, int value) {
  for (const auto& n : names) {
    if (n.Value == value) return n.Name;
  }
  return nullptr;
}

std::string TEnum::GetString(std::string_view className, std::span<const TEnumName> names, int value) {
  const char* n = Lookup(names, value);
  if (!n) throw Exception(std::string(className) + ": illegal enum value");
  return n;
}

std::string TEnum::GetString() const {
  return GetString(ClassName(), Names(), Value);
}

void TEnum::ToXML(TScriptStream& stream) const {
  const char* n = Lookup(Names(), Value);
  if (!n) throw Exception(std::string(ClassName()) + ": case range");
  EmitTagAttrLine(stream, XMLId, xmlValue, n);
}

void TEnum::ReadFromXml(TXMLParser& parser) {
  parser.XMLAssertStartTag(XMLId);
  const std::string& text = parser.XMLGetAttributeValue(xmlValue);
  for (const auto& n : Names()) {
    if (text == n.Name) {
      Value = n.Value;
      parser.Next();
      return;
    }
  }
  parser.RaiseXMLError(std::string(ClassName()) + ": illegal element " + text);
}

}  // namespace brannick::xmlpdu

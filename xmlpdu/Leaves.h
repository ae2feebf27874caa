// The leaf type families every PDU is built from: fixed-size scalars, octet strings, null, bit
// strings and named enumerations.
#pragma once

#include <cstring>

#include "xmlpdu/infra/PduBase.h"

namespace brannick::xmlpdu {

// ---------------------------------------------------------------------------------------------
// Fixed-size scalars: N octets, most significant first, no tag, no length; hexadecimal in XML.

template <class V, int N>
class TFixedScalar : public TCOSEMPduBase {
 public:
  V Value{};

  using TCOSEMPduBase::TCOSEMPduBase;

  void EncodeToPduStr(std::string& pduStr) const override {
    uint64_t bits = Bits();
    for (int i = N - 1; i >= 0; --i)
      pduStr += static_cast<char>(bits >> (8 * i));
  }
  void ToXML(TScriptStream& stream) const override {
    static constexpr char digits[] = "0123456789ABCDEF";
    char hex[2 * N];
    uint64_t bits = Bits();
    for (int i = 0; i < 2 * N; ++i)
      hex[i] = digits[(bits >> (4 * (2 * N - 1 - i))) & 0xF];
    EmitTagAttrLine(stream, XMLId, xmlValue, std::string_view(hex, 2 * N));
  }
  bool CheckRange(int64_t low, int64_t high) const override {
    if constexpr (std::is_floating_point_v<V>) {
      return static_cast<double>(low) <= Value && Value <= static_cast<double>(high);
    } else {
      auto v = static_cast<int64_t>(Value);
      return low <= v && v <= high;
    }
  }
  int CompareTo(const TCOSEMPduBase& x) const override {
    if (&x.ClassRef() != &ClassRef()) throw Exception(std::string(ClassName()) + ".CompareTo illegal type");
    V other = static_cast<const TFixedScalar&>(x).Value;
    if constexpr (std::is_same_v<V, uint64_t>) {
      // The unsigned 64-bit type compares as the signed number its octets spell.
      auto a = static_cast<int64_t>(Value), b = static_cast<int64_t>(other);
      return b > a ? 1 : (b < a ? -1 : 0);
    } else {
      return other > Value ? 1 : (other < Value ? -1 : 0);
    }
  }
  void DecodeFromPduStr(TStringWrapper& pduStr) override {
    std::string_view s = pduStr.Take(N);
    uint64_t bits = 0;
    for (int i = 0; i < N; ++i)
      bits = (bits << 8) | static_cast<uint8_t>(s[static_cast<size_t>(i)]);
    SetBits(bits);
  }
  void ReadFromXml(TXMLParser& parser) override {
    parser.XMLAssertStartTag(XMLId);
    std::string octets = parser.HexStrToByteStrOfValue();
    if (octets.size() != N) {
      parser.RaiseXMLError(
          Format("Illegal data size, expected %d, found %d", N, static_cast<int>(octets.size())));
    }
    uint64_t bits = 0;
    for (char c : octets)
      bits = (bits << 8) | static_cast<uint8_t>(c);
    SetBits(bits);
    parser.Next();
  }

 private:
  uint64_t Bits() const {
    if constexpr (std::is_floating_point_v<V>) {
      std::conditional_t<N == 4, uint32_t, uint64_t> b;
      std::memcpy(&b, &Value, N);
      return b;
    } else {
      return static_cast<uint64_t>(Value) & (N == 8 ? ~0ull : ((1ull << (8 * N)) - 1));
    }
  }
  void SetBits(uint64_t bits) {
    if constexpr (std::is_floating_point_v<V>) {
      std::conditional_t<N == 4, uint32_t, uint64_t> b = static_cast<decltype(b)>(bits);
      std::memcpy(&Value, &b, N);
    } else {
      Value = static_cast<V>(bits);
    }
  }
};

#define BRANNICK_SCALAR(Name, ValueType, Octets)                        \
  class Name : public TPduImpl<Name, TFixedScalar<ValueType, Octets>> { \
   public:                                                              \
    static constexpr char kClassName[] = #Name;                         \
    using TPduImpl::TPduImpl;                                           \
  };

// A boolean keeps the octet it was received with, whatever its value.
BRANNICK_SCALAR(T_Boolean, uint8_t, 1)
BRANNICK_SCALAR(T_Integer8, int8_t, 1)
BRANNICK_SCALAR(T_Unsigned8, uint8_t, 1)
BRANNICK_SCALAR(T_Integer16, int16_t, 2)
BRANNICK_SCALAR(T_Unsigned16, uint16_t, 2)
BRANNICK_SCALAR(T_Integer32, int32_t, 4)
BRANNICK_SCALAR(T_Unsigned32, uint32_t, 4)
BRANNICK_SCALAR(T_Integer64, int64_t, 8)
BRANNICK_SCALAR(T_Unsigned64, uint64_t, 8)
BRANNICK_SCALAR(T_Enum, uint8_t, 1)
BRANNICK_SCALAR(T_Bcd, int8_t, 1)
BRANNICK_SCALAR(T_Float32, float, 4)
BRANNICK_SCALAR(T_Float64, double, 8)
BRANNICK_SCALAR(T_InvokeIdAndPriority, uint8_t, 1)
BRANNICK_SCALAR(T_LongInvokeIdAndPriority, uint32_t, 4)
BRANNICK_SCALAR(T_ClassId, uint16_t, 2)
BRANNICK_SCALAR(T_ObjectAttributeId, int8_t, 1)
BRANNICK_SCALAR(T_ObjectMethodId, int8_t, 1)
BRANNICK_SCALAR(T_ObjectName, int16_t, 2)
BRANNICK_SCALAR(T_OtherError, uint8_t, 1)
BRANNICK_SCALAR(T_BlockControl, uint8_t, 1)

// ---------------------------------------------------------------------------------------------
// Octet strings: variable (length-prefixed) or of a fixed size (no length).

class TOctetString : public TCOSEMPduBase {
 public:
  std::string Value;
  int Size;

  TOctetString(TXMLId xmlId, int size) : TCOSEMPduBase(xmlId), Size(size) {}

  void EncodeToPduStr(std::string& pduStr) const override;
  void ToXML(TScriptStream& stream) const override;
  int CompareTo(const TCOSEMPduBase& x) const override;
  void DecodeFromPduStr(TStringWrapper& pduStr) override;
  void ReadFromXml(TXMLParser& parser) override;
};

#define BRANNICK_OCTETSTRING(Name, FixedSize)                   \
  class Name : public TPduImpl<Name, TOctetString> {            \
   public:                                                      \
    static constexpr char kClassName[] = #Name;                 \
    explicit Name(TXMLId xmlId) : TPduImpl(xmlId, FixedSize) {} \
  };

BRANNICK_OCTETSTRING(T_OctetString, -1)
BRANNICK_OCTETSTRING(T_VisibleString, -1)
BRANNICK_OCTETSTRING(T_UTF8String, -1)
BRANNICK_OCTETSTRING(T_FloatingPoint, 4)
BRANNICK_OCTETSTRING(T_DateTime, 12)
BRANNICK_OCTETSTRING(T_Date, 5)
BRANNICK_OCTETSTRING(T_Time, 4)
BRANNICK_OCTETSTRING(T_ObjectInstanceId, 6)

// ---------------------------------------------------------------------------------------------
// Null: no octets of its own; "<Name />" in XML.

class TNull : public TCOSEMPduBase {
 public:
  using TCOSEMPduBase::TCOSEMPduBase;
  void EncodeToPduStr(std::string&) const override {}
  void ToXML(TScriptStream& stream) const override;
  void DecodeFromPduStr(TStringWrapper&) override {}
  void ReadFromXml(TXMLParser& parser) override { parser.XMLAssertStartTagAndNext(XMLId); }
};

class T_NullData : public TPduImpl<T_NullData, TNull> {
 public:
  static constexpr char kClassName[] = "T_NullData";
  using TPduImpl::TPduImpl;
};
class T_DontCare : public TPduImpl<T_DontCare, TNull> {
 public:
  static constexpr char kClassName[] = "T_DontCare";
  using TPduImpl::TPduImpl;
};

// ---------------------------------------------------------------------------------------------
// Bit strings: the bits as a text of "0" and "1", first character the most significant bit.

class TBitStr : public TCOSEMPduBase {
 public:
  std::string Value;
  using TCOSEMPduBase::TCOSEMPduBase;

  // The bits of a "0"/"1" text, eight to an octet, first bit most significant, the last octet
  // padded with zero bits; any other character fails.
  static std::string PackBits(std::string_view Bits);
  // The first BitCount bits of the octets as a "0"/"1" text.
  static std::string UnpackBits(std::string_view Octets, size_t BitCount);
  void EncodeToPduStr(std::string& pduStr) const override;
  void ToXML(TScriptStream& stream) const override { EmitTagAttrLine(stream, XMLId, xmlValue, Value); }
  void DecodeFromPduStr(TStringWrapper& pduStr) override;
  void ReadFromXml(TXMLParser& parser) override;
};

class T_BitString : public TPduImpl<T_BitString, TBitStr> {
 public:
  static constexpr char kClassName[] = "T_BitString";
  using TPduImpl::TPduImpl;
};

// ---------------------------------------------------------------------------------------------
// Named enumerations: one octet on the line, a name in XML.

struct TEnumName {
  int Value;
  const char* Name;
};

class TEnum : public TCOSEMPduBase {
 public:
  int Value = 0;
  using TCOSEMPduBase::TCOSEMPduBase;

  void EncodeToPduStr(std::string& pduStr) const override { pduStr += static_cast<char>(Value); }
  void ToXML(TScriptStream& stream) const override;
  void DecodeFromPduStr(TStringWrapper& pduStr) override { Value = pduStr.NextByte(); }
  void ReadFromXml(TXMLParser& parser) override;
  std::string GetString() const;

 protected:
  virtual std::span<const TEnumName> Names() const = 0;
  static const char* Lookup(std::span<const TEnumName> names, int value);
  static std::string GetString(std::string_view className, std::span<const TEnumName> names, int value);
};

// D declares kClassName and a table kNames of TEnumName.
template <class D>
class TNamedEnum : public TPduImpl<D, TEnum> {
 public:
  using TPduImpl<D, TEnum>::TPduImpl;
  using TEnum::GetString;
  static std::string GetString(int value) { return TEnum::GetString(D::kClassName, D::kNames, value); }

 protected:
  std::span<const TEnumName> Names() const override { return D::kNames; }
};

}  // namespace brannick::xmlpdu

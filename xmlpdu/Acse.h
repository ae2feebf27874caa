// The association and release APDUs. Unlike the xDLMS APDUs they are BER encoded: every field has
// its own tag and the fields may arrive in any order.
#pragma once

#include "xmlpdu/Apdu.h"

namespace brannick::xmlpdu {

// ---------------------------------------------------------------------------------------------
// BER primitives. None writes its own tag: the enclosing APDU does.

// A bit string: a length octet, the count of unused bits, the octets.
class TBERBitStr : public TBitStr {
 public:
  using TBitStr::TBitStr;
  void EncodeToPduStr(std::string& pduStr) const override;
  void DecodeFromPduStr(TStringWrapper& pduStr) override;
};

class T_ProtocolVersion : public TPduImpl<T_ProtocolVersion, TBERBitStr> {
 public:
  static constexpr char kClassName[] = "T_ProtocolVersion";
  using TPduImpl::TPduImpl;
};
class T_ACSERequirement : public TPduImpl<T_ACSERequirement, TBERBitStr> {
 public:
  static constexpr char kClassName[] = "T_ACSERequirement";
  using TPduImpl::TPduImpl;
};

// The DLMS application contexts and authentication mechanisms; anything else reads as UNKNOWN.
enum class TObjectIdentifier {
  UNKNOWN,
  LN,
  SN,
  LN_WITH_CIPHERING,
  SN_WITH_CIPHERING,
  NO_SECURITY,
  LOW_SECURITY,
  HIGH_SECURITY,
  HIGH_SECURITY_MD5,
  HIGH_SECURITY_SHA1,
  HIGH_SECURITY_GMAC,
  HIGH_SECURITY_SHA256,
  HIGH_SECURITY_ECDSA,
};

class TBERObjectIdentifier : public TCOSEMPduBase {
 public:
  TObjectIdentifier Value = TObjectIdentifier::UNKNOWN;
  using TCOSEMPduBase::TCOSEMPduBase;

  std::string GetValueStr() const { return Name(Value); }
  static std::string Name(TObjectIdentifier v);
  // Encodes an identifier written as integers in braces ("{2, 16, 756, 5, 8, 1, 1}"): a length octet
  // and the identifier octets.
  static void EncodeObjectIdentifierText(std::string& pduStr, std::string_view text);

  void EncodeToPduStr(std::string& pduStr) const override;
  void ToXML(TScriptStream& stream) const override {
    EmitTagAttrLine(stream, XMLId, xmlValue, GetValueStr());
  }
  void DecodeFromPduStr(TStringWrapper& pduStr) override;
  void ReadFromXml(TXMLParser& parser) override;
};

class T_ApplicationContextName : public TPduImpl<T_ApplicationContextName, TBERObjectIdentifier> {
 public:
  static constexpr char kClassName[] = "T_ApplicationContextName";
  using TPduImpl::TPduImpl;
};
class T_MechanismName : public TPduImpl<T_MechanismName, TBERObjectIdentifier> {
 public:
  static constexpr char kClassName[] = "T_MechanismName";
  using TPduImpl::TPduImpl;
};

// BER octet strings are length-prefixed like A-XDR ones.
BRANNICK_OCTETSTRING(T_APTitle, -1)
BRANNICK_OCTETSTRING(T_AEQualifier, -1)
BRANNICK_OCTETSTRING(T_AuthenticationValue, -1)
BRANNICK_OCTETSTRING(T_ImplementationData, -1)

// A one-octet integer with its length octet 01; two hexadecimal digits in XML.
class TBERSmallInt : public TFixedScalar<uint8_t, 1> {
 public:
  using TFixedScalar::TFixedScalar;
  void EncodeToPduStr(std::string& pduStr) const override;
  void DecodeFromPduStr(TStringWrapper& pduStr) override;
};

#define BRANNICK_BERSMALLINT(Name)                   \
  class Name : public TPduImpl<Name, TBERSmallInt> { \
   public:                                           \
    static constexpr char kClassName[] = #Name;      \
    using TPduImpl::TPduImpl;                        \
  };
BRANNICK_BERSMALLINT(T_InvocationId)
BRANNICK_BERSMALLINT(T_AssociationResult)
BRANNICK_BERSMALLINT(T_ACSEServiceUser)
BRANNICK_BERSMALLINT(T_ACSEServiceProvider)

// Release reasons: 01 and the value octet; their names in XML.
template <class D>
class TReleaseReason : public TNamedEnum<D> {
 public:
  using TNamedEnum<D>::TNamedEnum;
  void EncodeToPduStr(std::string& pduStr) const override {
    pduStr += '\x01';
    pduStr += static_cast<char>(this->Value);
  }
  void DecodeFromPduStr(TStringWrapper& pduStr) override {
    pduStr.ExpectByte(0x01);
    this->Value = pduStr.NextByte();
  }
};

class T_ReleaseRequestReason : public TReleaseReason<T_ReleaseRequestReason> {
 public:
  static constexpr char kClassName[] = "T_ReleaseRequestReason";
  static constexpr TEnumName kNames[] = {{0, "Normal"}, {1, "Urgent"}, {30, "UserDefined"}};
  using TReleaseReason::TReleaseReason;
};
class T_ReleaseResponseReason : public TReleaseReason<T_ReleaseResponseReason> {
 public:
  static constexpr char kClassName[] = "T_ReleaseResponseReason";
  static constexpr TEnumName kNames[] = {{0, "Normal"}, {1, "NotFinished"}, {30, "UserDefined"}};
  using TReleaseReason::TReleaseReason;
};

// Who answered an association request: the service user (A1) or the service provider (A2).
class T_ResultSourceDiagnostic : public TPduImpl<T_ResultSourceDiagnostic, TCOSEMPduBase> {
 public:
  static constexpr char kClassName[] = "T_ResultSourceDiagnostic";
  int Tag1 = 0xA1;
  PduPtr Value;

  using TPduImpl::TPduImpl;
  T_ResultSourceDiagnostic(const T_ResultSourceDiagnostic& other);

  void EncodeToPduStr(std::string& pduStr) const override;
  void ToXML(TScriptStream& stream) const override;
  void InitDefaults() override;
  void DecodeFromPduStr(TStringWrapper& pduStr) override;
  void ReadFromXml(TXMLParser& parser) override;
};

// The xDLMS APDU of a user-information field: the APDU with a length in front. The APDU alone
// (EncodeToPduStrNoLen) is what protection ciphers.
class T_BERCOSEMpdu : public TChoiceType<T_BERCOSEMpdu> {
 public:
  static constexpr char kClassName[] = "T_BERCOSEMpdu";
  static const TChoiceDecl& Decl() { return T_COSEMpdu::Decl(); }
  using TChoiceType::TChoiceType;

  void EncodeToPduStr(std::string& pduStr) const override;
  void EncodeToPduStrNoLen(std::string& pduStr) const override { TChoice::EncodeToPduStr(pduStr); }
  void DecodeFromPduStr(TStringWrapper& pduStr) override;
};

// ---------------------------------------------------------------------------------------------
// The APDUs: a table of BER fields drives encoding, decoding, reading and writing.

struct TBERFieldDecl {
  const char* Name;
  const TPduClass* Class;
  uint8_t Tag;
  uint8_t InnerTag;  // 0: the content follows the tag directly
  TXMLId ElemId;
  bool Required;
  // When not empty, the field has no element of its own in XML and is recognised by these start tags.
  std::span<const TXMLId> RecognisedBy = {};
};

class TACSEApdu : public TCOSEMPduBase {
 public:
  // One entry per declared field in table order; absent fields are null.
  std::vector<PduPtr> Fields;

  TACSEApdu(TXMLId xmlId, std::span<const TBERFieldDecl> decl);
  TACSEApdu(const TACSEApdu& other);

  void EncodeToPduStr(std::string& pduStr) const override;
  void ToXML(TScriptStream& stream) const override;
  void InitDefaults() override;
  void DecodeFromPduStr(TStringWrapper& pduStr) override;
  void ReadFromXml(TXMLParser& parser) override;

 protected:
  template <class T>
  T* MemberAs(size_t i) const {
    return static_cast<T*>(Fields[i].get());
  }
  template <class T>
  void SetMember(size_t i, std::unique_ptr<T> v) {
    Fields[i] = std::move(v);
  }

 private:
  std::span<const TBERFieldDecl> FDecl;
};

#define ACSE_FIELD(Index, Type, Name)       \
  Type* Name() const {                      \
    return MemberAs<Type>(Index);           \
  }                                         \
  void Set##Name(std::unique_ptr<Type> v) { \
    SetMember(Index, std::move(v));         \
  }

#define BRANNICK_ACSE(Name)                            \
 public:                                               \
  static constexpr char kClassName[] = #Name;          \
  static const std::span<const TBERFieldDecl> kFields; \
  explicit Name(TXMLId xmlId) : TPduImpl(xmlId, kFields) {}

class T_AssociationRequest : public TPduImpl<T_AssociationRequest, TACSEApdu> {
  BRANNICK_ACSE(T_AssociationRequest)
  ACSE_FIELD(0, T_ProtocolVersion, ProtocolVersion)
  ACSE_FIELD(1, T_ApplicationContextName, ApplicationContextName)
  ACSE_FIELD(2, T_APTitle, CalledAPTitle)
  ACSE_FIELD(3, T_AEQualifier, CalledAEQualifier)
  ACSE_FIELD(4, T_InvocationId, CalledAPInvocationId)
  ACSE_FIELD(5, T_InvocationId, CalledAEInvocationId)
  ACSE_FIELD(6, T_APTitle, CallingAPTitle)
  ACSE_FIELD(7, T_AEQualifier, CallingAEQualifier)
  ACSE_FIELD(8, T_InvocationId, CallingAPInvocationId)
  ACSE_FIELD(9, T_InvocationId, CallingAEInvocationId)
  ACSE_FIELD(10, T_ACSERequirement, SenderACSERequirements)
  ACSE_FIELD(11, T_MechanismName, MechanismName)
  ACSE_FIELD(12, T_AuthenticationValue, CallingAuthenticationValue)
  ACSE_FIELD(13, T_ImplementationData, ImplementationInformation)
  ACSE_FIELD(14, T_BERCOSEMpdu, UserInformation)
};

class T_AssociationResponse : public TPduImpl<T_AssociationResponse, TACSEApdu> {
  BRANNICK_ACSE(T_AssociationResponse)
  ACSE_FIELD(0, T_ProtocolVersion, ProtocolVersion)
  ACSE_FIELD(1, T_ApplicationContextName, ApplicationContextName)
  ACSE_FIELD(2, T_AssociationResult, AssociationResult)
  ACSE_FIELD(3, T_ResultSourceDiagnostic, ResultSourceDiagnostic)
  ACSE_FIELD(4, T_APTitle, RespondingAPTitle)
  ACSE_FIELD(5, T_AEQualifier, RespondingAEQualifier)
  ACSE_FIELD(6, T_InvocationId, RespondingAPInvocationId)
  ACSE_FIELD(7, T_InvocationId, RespondingAEInvocationId)
  ACSE_FIELD(8, T_ACSERequirement, ResponderACSERequirement)
  ACSE_FIELD(9, T_MechanismName, MechanismName)
  ACSE_FIELD(10, T_AuthenticationValue, RespondingAuthenticationValue)
  ACSE_FIELD(11, T_BERCOSEMpdu, UserInformation)
};

class T_ReleaseRequest : public TPduImpl<T_ReleaseRequest, TACSEApdu> {
  BRANNICK_ACSE(T_ReleaseRequest)
  ACSE_FIELD(0, T_ReleaseRequestReason, Reason)
  ACSE_FIELD(1, T_BERCOSEMpdu, UserInformation)
};

class T_ReleaseResponse : public TPduImpl<T_ReleaseResponse, TACSEApdu> {
  BRANNICK_ACSE(T_ReleaseResponse)
  ACSE_FIELD(0, T_ReleaseResponseReason, Reason)
  ACSE_FIELD(1, T_BERCOSEMpdu, UserInformation)
};

}  // namespace brannick::xmlpdu

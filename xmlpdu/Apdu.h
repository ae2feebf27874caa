// The APDU choice that every APDU travels in, and the security and block-transfer PDUs it carries.
#pragma once

#include "xmlpdu/LNServices.h"

namespace brannick::xmlpdu {

class T_KeyId : public TNamedEnum<T_KeyId> {
 public:
  static constexpr char kClassName[] = "T_KeyId";
  static constexpr TEnumName kNames[] = {{0, "GlobalUnicastEncryptionKey"},
                                         {1, "GlobalBroadcastEncryptionKey"}};
  using TNamedEnum::TNamedEnum;
};

class T_KekId : public TNamedEnum<T_KekId> {
 public:
  static constexpr char kClassName[] = "T_KekId";
  static constexpr TEnumName kNames[] = {{0, "MasterKey"}};
  using TNamedEnum::TNamedEnum;
};

class T_IdentifiedKey : public TSequenceType<T_IdentifiedKey> {
  BRANNICK_SEQUENCE(T_IdentifiedKey)
  PDU_MEMBER(0, T_KeyId, KeyId)
};

class T_WrappedKey : public TSequenceType<T_WrappedKey> {
  BRANNICK_SEQUENCE(T_WrappedKey)
  PDU_MEMBER(0, T_KekId, KekId)
  PDU_MEMBER(1, T_OctetString, KeyCipheredData)
};

class T_AgreedKey : public TSequenceType<T_AgreedKey> {
  BRANNICK_SEQUENCE(T_AgreedKey)
  PDU_MEMBER(0, T_OctetString, KeyParameters)
  PDU_MEMBER(1, T_OctetString, KeyCipheredData)
};

BRANNICK_CHOICE(T_KeyInfo)

class T_GeneralGloCiphering : public TSequenceType<T_GeneralGloCiphering> {
  BRANNICK_SEQUENCE(T_GeneralGloCiphering)
  PDU_MEMBER(0, T_OctetString, SystemTitle)
  PDU_MEMBER(1, T_OctetString, CipheredService)
};

class T_GeneralDedCiphering : public TSequenceType<T_GeneralDedCiphering> {
  BRANNICK_SEQUENCE(T_GeneralDedCiphering)
  PDU_MEMBER(0, T_OctetString, SystemTitle)
  PDU_MEMBER(1, T_OctetString, CipheredService)
};

class T_GeneralCiphering : public TSequenceType<T_GeneralCiphering> {
  BRANNICK_SEQUENCE(T_GeneralCiphering)
  PDU_MEMBER(0, T_OctetString, TransactionId)
  PDU_MEMBER(1, T_OctetString, OriginatorSystemTitle)
  PDU_MEMBER(2, T_OctetString, RecipientSystemTitle)
  PDU_MEMBER(3, T_OctetString, DateTime)
  PDU_MEMBER(4, T_OctetString, OtherInformation)
  PDU_MEMBER(5, T_KeyInfo, KeyInfo)
  PDU_MEMBER(6, T_OctetString, CipheredContent)
};

class T_GeneralSigning : public TSequenceType<T_GeneralSigning> {
  BRANNICK_SEQUENCE(T_GeneralSigning)
  PDU_MEMBER(0, T_OctetString, TransactionId)
  PDU_MEMBER(1, T_OctetString, OriginatorSystemTitle)
  PDU_MEMBER(2, T_OctetString, RecipientSystemTitle)
  PDU_MEMBER(3, T_OctetString, DateTime)
  PDU_MEMBER(4, T_OctetString, OtherInformation)
  PDU_MEMBER(5, T_OctetString, Content)
  PDU_MEMBER(6, T_OctetString, Signature)
};

class T_GeneralBlockTransfer : public TSequenceType<T_GeneralBlockTransfer> {
  BRANNICK_SEQUENCE(T_GeneralBlockTransfer)
  PDU_MEMBER(0, T_BlockControl, BlockControl)
  PDU_MEMBER(1, T_Unsigned16, BlockNumber)
  PDU_MEMBER(2, T_Unsigned16, BlockNumberAck)
  PDU_MEMBER(3, T_OctetString, BlockData)
};

// The APDU: its root element is the element of its alternative, so it carries xmlIgnore, also when
// made by CreateVariant.
class T_COSEMpdu : public TChoiceType<T_COSEMpdu> {
 public:
  static constexpr char kClassName[] = "T_COSEMpdu";
  static const TChoiceDecl& Decl();
  using TChoiceType::TChoiceType;
};

}  // namespace brannick::xmlpdu

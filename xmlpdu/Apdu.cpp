#include "xmlpdu/Apdu.h"

#include "xmlpdu/Acse.h"
#include "xmlpdu/Initiate.h"

namespace brannick::xmlpdu {

namespace {

constexpr TMemberDecl kIdentifiedKeyMembers[] = {
    {"KeyId", &T_KeyId::Class, xmlKeyId, mkMandatory},
};
constexpr TMemberDecl kWrappedKeyMembers[] = {
    {"KekId", &T_KekId::Class, xmlKekId, mkMandatory},
    {"KeyCipheredData", &T_OctetString::Class, xmlKeyCipheredData, mkMandatory},
};
constexpr TMemberDecl kAgreedKeyMembers[] = {
    {"KeyParameters", &T_OctetString::Class, xmlKeyParameters, mkMandatory},
    {"KeyCipheredData", &T_OctetString::Class, xmlKeyCipheredData, mkMandatory},
};
constexpr TAlternative kKeyInfoAlternatives[] = {
    {0, xmlIdentifiedKey, &T_IdentifiedKey::Class},
    {1, xmlWrappedKey, &T_WrappedKey::Class},
    {2, xmlAgreedKey, &T_AgreedKey::Class},
};
constexpr TMemberDecl kGeneralGloDedCipheringMembers[] = {
    {"SystemTitle", &T_OctetString::Class, xmlSystemTitle, mkMandatory},
    {"CipheredService", &T_OctetString::Class, xmlCipheredService, mkMandatory},
};
constexpr TMemberDecl kGeneralCipheringMembers[] = {
    {"TransactionId", &T_OctetString::Class, xmlTransactionId, mkMandatory},
    {"OriginatorSystemTitle", &T_OctetString::Class, xmlOriginatorSystemTitle, mkMandatory},
    {"RecipientSystemTitle", &T_OctetString::Class, xmlRecipientSystemTitle, mkMandatory},
    {"DateTime", &T_OctetString::Class, xmlDateTime, mkMandatory},
    {"OtherInformation", &T_OctetString::Class, xmlOtherInformation, mkMandatory},
    {"KeyInfo", &T_KeyInfo::Class, xmlKeyInfo, mkOptional},
    {"CipheredContent", &T_OctetString::Class, xmlCipheredContent, mkMandatory},
};
constexpr TMemberDecl kGeneralSigningMembers[] = {
    {"TransactionId", &T_OctetString::Class, xmlTransactionId, mkMandatory},
    {"OriginatorSystemTitle", &T_OctetString::Class, xmlOriginatorSystemTitle, mkMandatory},
    {"RecipientSystemTitle", &T_OctetString::Class, xmlRecipientSystemTitle, mkMandatory},
    {"DateTime", &T_OctetString::Class, xmlDateTime, mkMandatory},
    {"OtherInformation", &T_OctetString::Class, xmlOtherInformation, mkMandatory},
    {"Content", &T_OctetString::Class, xmlContent, mkMandatory},
    {"Signature", &T_OctetString::Class, xmlSignature, mkMandatory},
};
constexpr TMemberDecl kGeneralBlockTransferMembers[] = {
    {"BlockControl", &T_BlockControl::Class, xmlBlockControl, mkMandatory},
    {"BlockNumber", &T_Unsigned16::Class, xmlBlockNumber, mkMandatory},
    {"BlockNumberAck", &T_Unsigned16::Class, xmlBlockNumberAck, mkMandatory},
    {"BlockData", &T_OctetString::Class, xmlBlockData, mkMandatory},
};

constexpr const TPduClass* kCiphered = &T_OctetString::Class;

constexpr TAlternative kApduAlternatives[] = {
    {1, xmlInitiateRequest, &T_InitiateRequest::Class},
    {5, xmlReadRequest, &T_ReadRequest::Class},
    {6, xmlWriteRequest, &T_WriteRequest::Class},
    {8, xmlInitiateResponse, &T_InitiateResponse::Class},
    {12, xmlReadResponse, &T_ReadResponse::Class},
    {13, xmlWriteResponse, &T_WriteResponse::Class},
    {14, xmlConfirmedServiceError, &T_ConfirmedServiceError::Class},
    {15, xmlDataNotification, &T_DataNotification::Class},
    {22, xmlUnconfirmedWriteRequest, &T_UnconfirmedWriteRequest::Class},
    {24, xmlInformationReportRequest, &T_InformationReportRequest::Class},
    {33, xmlglo_InitiateRequest, kCiphered},
    {37, xmlglo_ReadRequest, kCiphered},
    {38, xmlglo_WriteRequest, kCiphered},
    {40, xmlglo_InitiateResponse, kCiphered},
    {44, xmlglo_ReadResponse, kCiphered},
    {45, xmlglo_WriteResponse, kCiphered},
    {46, xmlglo_ConfirmedServiceError, kCiphered},
    {54, xmlglo_UnconfirmedWriteRequest, kCiphered},
    {56, xmlglo_InformationReportRequest, kCiphered},
    {65, xmlded_InitiateRequest, kCiphered},
    {69, xmlded_ReadRequest, kCiphered},
    {70, xmlded_WriteRequest, kCiphered},
    {72, xmlded_InitiateResponse, kCiphered},
    {76, xmlded_ReadResponse, kCiphered},
    {77, xmlded_WriteResponse, kCiphered},
    {78, xmlded_ConfirmedServiceError, kCiphered},
    {86, xmlded_UnconfirmedWriteRequest, kCiphered},
    {88, xmlded_InformationReportRequest, kCiphered},
    {96, xmlAssociationRequest, &T_AssociationRequest::Class},
    {97, xmlAssociationResponse, &T_AssociationResponse::Class},
    {98, xmlReleaseRequest, &T_ReleaseRequest::Class},
    {99, xmlReleaseResponse, &T_ReleaseResponse::Class},
    {192, xmlGetRequest, &T_GetRequest::Class},
    {193, xmlSetRequest, &T_SetRequest::Class},
    {194, xmlEventNotificationRequest, &T_EventNotificationRequest::Class},
    {195, xmlActionRequest, &T_ActionRequest::Class},
    {196, xmlGetResponse, &T_GetResponse::Class},
    {197, xmlSetResponse, &T_SetResponse::Class},
    {199, xmlActionResponse, &T_ActionResponse::Class},
    {200, xmlglo_GetRequest, kCiphered},
    {201, xmlglo_SetRequest, kCiphered},
    {203, xmlglo_ActionRequest, kCiphered},
    {204, xmlglo_GetResponse, kCiphered},
    {205, xmlglo_SetResponse, kCiphered},
    {207, xmlglo_ActionResponse, kCiphered},
    {208, xmlded_GetRequest, kCiphered},
    {209, xmlded_SetRequest, kCiphered},
    {210, xmlded_EventNotificationRequest, kCiphered},
    {211, xmlded_ActionRequest, kCiphered},
    {212, xmlded_GetResponse, kCiphered},
    {213, xmlded_SetResponse, kCiphered},
    {215, xmlded_ActionResponse, kCiphered},
    {216, xmlExceptionResponse, &T_ExceptionResponse::Class},
    {217, xmlAccessRequest, &T_AccessRequest::Class},
    {218, xmlAccessResponse, &T_AccessResponse::Class},
    {219, xmlGeneralGloCiphering, &T_GeneralGloCiphering::Class},
    {220, xmlGeneralDedCiphering, &T_GeneralDedCiphering::Class},
    {221, xmlGeneralCiphering, &T_GeneralCiphering::Class},
    {223, xmlGeneralSigning, &T_GeneralSigning::Class},
    {224, xmlGeneralBlockTransfer, &T_GeneralBlockTransfer::Class},
    // A bare data value, so that one value can travel through the same entry points as an APDU.
    {255, xmlData, &T_Data::Class},
};

}  // namespace

const std::span<const TMemberDecl> T_IdentifiedKey::kMembers{kIdentifiedKeyMembers};
const std::span<const TMemberDecl> T_WrappedKey::kMembers{kWrappedKeyMembers};
const std::span<const TMemberDecl> T_AgreedKey::kMembers{kAgreedKeyMembers};
const std::span<const TMemberDecl> T_GeneralGloCiphering::kMembers{kGeneralGloDedCipheringMembers};
const std::span<const TMemberDecl> T_GeneralDedCiphering::kMembers{kGeneralGloDedCipheringMembers};
const std::span<const TMemberDecl> T_GeneralCiphering::kMembers{kGeneralCipheringMembers};
const std::span<const TMemberDecl> T_GeneralSigning::kMembers{kGeneralSigningMembers};
const std::span<const TMemberDecl> T_GeneralBlockTransfer::kMembers{kGeneralBlockTransferMembers};

const TChoiceDecl& T_KeyInfo::Decl() {
  static const TChoiceDecl decl(xml_KeyInfo, kKeyInfoAlternatives);
  return decl;
}

const TChoiceDecl& T_COSEMpdu::Decl() {
  static const TChoiceDecl decl(xmlIgnore, kApduAlternatives);
  return decl;
}

}  // namespace brannick::xmlpdu

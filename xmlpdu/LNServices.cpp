#include "xmlpdu/LNServices.h"

namespace brannick::xmlpdu {

namespace {

// Member tables: name, class, element id, kind. The element of every member is its own name.

constexpr TMemberDecl kAttributeDescriptor[] = {
    {"ClassId", &T_ClassId::Class, xmlClassId, mkMandatory},
    {"InstanceId", &T_ObjectInstanceId::Class, xmlInstanceId, mkMandatory},
    {"AttributeId", &T_ObjectAttributeId::Class, xmlAttributeId, mkMandatory},
};
constexpr TMemberDecl kMethodDescriptor[] = {
    {"ClassId", &T_ClassId::Class, xmlClassId, mkMandatory},
    {"InstanceId", &T_ObjectInstanceId::Class, xmlInstanceId, mkMandatory},
    {"MethodId", &T_ObjectMethodId::Class, xmlMethodId, mkMandatory},
};
constexpr TMemberDecl kSelectiveAccessDescriptor[] = {
    {"AccessSelector", &T_Unsigned8::Class, xmlAccessSelector, mkMandatory},
    {"AccessParameters", &T_Data::Class, xmlAccessParameters, mkMandatory},
};
constexpr TMemberDecl kAttributeDescriptorWithSelection[] = {
    {"AttributeDescriptor", &T_AttributeDescriptor::Class, xmlAttributeDescriptor, mkMandatory},
    {"AccessSelection", &T_SelectiveAccessDescriptor::Class, xmlAccessSelection, mkOptional},
};

// The invoke-id that opens every get, set and action PDU.
constexpr TMemberDecl kInvokeId = {"InvokeIdAndPriority", &T_InvokeIdAndPriority::Class,
                                   xmlInvokeIdAndPriority, mkMandatory};
constexpr TMemberDecl kBlockNumber32 = {"BlockNumber", &T_Unsigned32::Class, xmlBlockNumber, mkMandatory};

constexpr TMemberDecl kDataBlock_G[] = {
    {"LastBlock", &T_Boolean::Class, xmlLastBlock, mkMandatory},
    kBlockNumber32,
    {"Result", &T_DataBlockGResult::Class, xmlResult, mkMandatory},
};
constexpr TMemberDecl kDataBlock_SA[] = {
    {"LastBlock", &T_Boolean::Class, xmlLastBlock, mkMandatory},
    kBlockNumber32,
    {"RawData", &T_OctetString::Class, xmlRawData, mkMandatory},
};

constexpr TMemberDecl kGetRequestNormal[] = {
    kInvokeId,
    {"AttributeDescriptor", &T_AttributeDescriptor::Class, xmlAttributeDescriptor, mkMandatory},
    {"AccessSelection", &T_SelectiveAccessDescriptor::Class, xmlAccessSelection, mkOptional},
};
constexpr TMemberDecl kInvokeIdAndBlockNumber[] = {kInvokeId, kBlockNumber32};
constexpr TMemberDecl kGetRequestWithList[] = {
    kInvokeId,
    {"AttributeDescriptorList", &T_ListOfAttributeDescriptorWithSelection::Class, xmlAttributeDescriptorList,
     mkMandatory},
};

constexpr TMemberDecl kGetResponseNormal[] = {
    kInvokeId,
    {"Result", &T_GetDataResult::Class, xmlResult, mkMandatory},
};
constexpr TMemberDecl kGetResponseWithDataBlock[] = {
    kInvokeId,
    {"Result", &T_DataBlock_G::Class, xmlResult, mkMandatory},
};
constexpr TMemberDecl kGetResponseWithList[] = {
    kInvokeId,
    {"Result", &T_ListOfGetDataResult::Class, xmlResult, mkMandatory},
};

constexpr TMemberDecl kSetRequestNormal[] = {
    kInvokeId,
    {"AttributeDescriptor", &T_AttributeDescriptor::Class, xmlAttributeDescriptor, mkMandatory},
    {"AccessSelection", &T_SelectiveAccessDescriptor::Class, xmlAccessSelection, mkOptional},
    {"Value", &T_Data::Class, xmlValue, mkMandatory},
};
constexpr TMemberDecl kSetRequestWithFirstDataBlock[] = {
    kInvokeId,
    {"AttributeDescriptor", &T_AttributeDescriptor::Class, xmlAttributeDescriptor, mkMandatory},
    {"AccessSelection", &T_SelectiveAccessDescriptor::Class, xmlAccessSelection, mkOptional},
    {"DataBlock", &T_DataBlock_SA::Class, xmlDataBlock, mkMandatory},
};
constexpr TMemberDecl kSetRequestWithDataBlock[] = {
    kInvokeId,
    {"DataBlock", &T_DataBlock_SA::Class, xmlDataBlock, mkMandatory},
};
constexpr TMemberDecl kSetRequestWithList[] = {
    kInvokeId,
    {"AttributeDescriptorList", &T_ListOfAttributeDescriptorWithSelection::Class, xmlAttributeDescriptorList,
     mkMandatory},
    {"ValueList", &T_ListOfData::Class, xmlValueList, mkMandatory},
};
constexpr TMemberDecl kSetRequestWithListAndWithFirstDatablock[] = {
    kInvokeId,
    {"AttributeDescriptorList", &T_ListOfAttributeDescriptorWithSelection::Class, xmlAttributeDescriptorList,
     mkMandatory},
    {"DataBlock", &T_DataBlock_SA::Class, xmlDataBlock, mkMandatory},
};

constexpr TMemberDecl kSetResponseNormal[] = {
    kInvokeId,
    {"Result", &T_DataAccessResult::Class, xmlResult, mkMandatory},
};
constexpr TMemberDecl kSetResponseForLastDataBlock[] = {
    kInvokeId,
    {"Result", &T_DataAccessResult::Class, xmlResult, mkMandatory},
    kBlockNumber32,
};
constexpr TMemberDecl kSetResponseForLastDataBlockWithList[] = {
    kInvokeId,
    {"Result", &T_ListOfDataAccessResult::Class, xmlResult, mkMandatory},
    kBlockNumber32,
};
constexpr TMemberDecl kSetResponseWithList[] = {
    kInvokeId,
    {"Result", &T_ListOfDataAccessResult::Class, xmlResult, mkMandatory},
};

constexpr TMemberDecl kActionRequestNormal[] = {
    kInvokeId,
    {"MethodDescriptor", &T_MethodDescriptor::Class, xmlMethodDescriptor, mkMandatory},
    {"MethodInvocationParameters", &T_Data::Class, xmlMethodInvocationParameters, mkOptional},
};
constexpr TMemberDecl kActionRequestWithList[] = {
    kInvokeId,
    {"MethodDescriptorList", &T_ListOfMethodDescriptor::Class, xmlMethodDescriptorList, mkMandatory},
    {"MethodInvocationParameters", &T_ListOfData::Class, xmlMethodInvocationParameters, mkMandatory},
};
constexpr TMemberDecl kActionRequestWithFirstPBlock[] = {
    kInvokeId,
    {"MethodDescriptor", &T_MethodDescriptor::Class, xmlMethodDescriptor, mkMandatory},
    {"PBlock", &T_DataBlock_SA::Class, xmlPBlock, mkMandatory},
};
constexpr TMemberDecl kActionRequestWithListAndWithFirstPBlock[] = {
    kInvokeId,
    {"MethodDescriptorList", &T_ListOfMethodDescriptor::Class, xmlMethodDescriptorList, mkMandatory},
    {"PBlock", &T_DataBlock_SA::Class, xmlPBlock, mkMandatory},
};
constexpr TMemberDecl kInvokeIdAndPBlock[] = {
    kInvokeId,
    {"PBlock", &T_DataBlock_SA::Class, xmlPBlock, mkMandatory},
};

constexpr TMemberDecl kSingleActionResponse[] = {
    {"Result", &T_ActionResult::Class, xmlResult, mkMandatory},
    {"ReturnParameters", &T_GetDataResult::Class, xmlReturnParameters, mkOptional},
};
constexpr TMemberDecl kActionResponseNormal[] = {
    kInvokeId,
    {"Result", &T_ActionResult::Class, xmlResult, mkMandatory},
    {"ReturnParameters", &T_GetDataResult::Class, xmlReturnParameters, mkOptional},
};
constexpr TMemberDecl kActionResponseWithList[] = {
    kInvokeId,
    {"ListOfSingleActionResponse", &T_ListOfSingleActionResponse::Class, xmlListOfSingleActionResponse,
     mkMandatory},
};

constexpr TMemberDecl kEventNotificationRequest[] = {
    {"Time", &T_OctetString::Class, xmlTime, mkOptional},
    {"AttributeDescriptor", &T_AttributeDescriptor::Class, xmlAttributeDescriptor, mkMandatory},
    {"AttributeValue", &T_Data::Class, xmlAttributeValue, mkMandatory},
};
constexpr TMemberDecl kNotificationBody[] = {
    {"DataValue", &T_Data::Class, xmlDataValue, mkMandatory},
};
constexpr TMemberDecl kDataNotification[] = {
    {"LongInvokeIdAndPriority", &T_LongInvokeIdAndPriority::Class, xmlLongInvokeIdAndPriority, mkMandatory},
    {"DateTime", &T_OctetString::Class, xmlDateTime, mkMandatory},
    {"NotificationBody", &T_NotificationBody::Class, xmlNotificationBody, mkMandatory},
};
constexpr TMemberDecl kExceptionResponse[] = {
    {"StateError", &T_ExceptionStateError::Class, xmlStateError, mkMandatory},
    {"ServiceError", &T_ExceptionServiceError::Class, xmlServiceError, mkMandatory},
};

constexpr TMemberDecl kAttributeDescriptorOnly[] = {
    {"AttributeDescriptor", &T_AttributeDescriptor::Class, xmlAttributeDescriptor, mkMandatory},
};
constexpr TMemberDecl kMethodDescriptorOnly[] = {
    {"MethodDescriptor", &T_MethodDescriptor::Class, xmlMethodDescriptor, mkMandatory},
};
constexpr TMemberDecl kAttributeDescriptorAndSelection[] = {
    {"AttributeDescriptor", &T_AttributeDescriptor::Class, xmlAttributeDescriptor, mkMandatory},
    {"AccessSelection", &T_SelectiveAccessDescriptor::Class, xmlAccessSelection, mkMandatory},
};
constexpr TMemberDecl kAccessRequestBody[] = {
    {"AccessRequestSpecification", &T_ListOfAccessRequestSpecification::Class, xmlAccessRequestSpecification,
     mkMandatory},
    {"AccessRequestListOfData", &T_ListOfData::Class, xmlAccessRequestListOfData, mkMandatory},
};
constexpr TMemberDecl kAccessRequest[] = {
    {"LongInvokeIdAndPriority", &T_LongInvokeIdAndPriority::Class, xmlLongInvokeIdAndPriority, mkMandatory},
    {"DateTime", &T_OctetString::Class, xmlDateTime, mkMandatory},
    {"AccessRequestBody", &T_AccessRequestBody::Class, xmlAccessRequestBody, mkMandatory},
};
constexpr TMemberDecl kDataAccessResultOnly[] = {
    {"Result", &T_DataAccessResult::Class, xmlResult, mkMandatory},
};
constexpr TMemberDecl kActionResultOnly[] = {
    {"Result", &T_ActionResult::Class, xmlResult, mkMandatory},
};
constexpr TMemberDecl kAccessResponseBody[] = {
    {"AccessRequestSpecification", &T_ListOfAccessRequestSpecification::Class, xmlAccessRequestSpecification,
     mkOptional},
    {"AccessResponseListOfData", &T_ListOfData::Class, xmlAccessResponseListOfData, mkMandatory},
    {"AccessResponseSpecification", &T_ListOfAccessResponseSpecification::Class,
     xmlAccessResponseSpecification, mkMandatory},
};
constexpr TMemberDecl kAccessResponse[] = {
    {"LongInvokeIdAndPriority", &T_LongInvokeIdAndPriority::Class, xmlLongInvokeIdAndPriority, mkMandatory},
    {"DateTime", &T_OctetString::Class, xmlDateTime, mkMandatory},
    {"AccessResponseBody", &T_AccessResponseBody::Class, xmlAccessResponseBody, mkMandatory},
};

// Alternative tables, in the order in which XML reading tries them.

constexpr TAlternative kGetRequest[] = {
    {1, xmlGetRequestNormal, &T_GetRequestNormal::Class},
    {2, xmlGetRequestForNextDataBlock, &T_GetRequestForNextDatablock::Class},
    {3, xmlGetRequestWithList, &T_GetRequestWithList::Class},
};
constexpr TAlternative kGetResponse[] = {
    {1, xmlGetResponseNormal, &T_GetResponseNormal::Class},
    {2, xmlGetResponseWithDataBlock, &T_GetResponseWithDataBlock::Class},
    {3, xmlGetResponseWithList, &T_GetResponseWithList::Class},
};
constexpr TAlternative kSetRequest[] = {
    {1, xmlSetRequestNormal, &T_SetRequestNormal::Class},
    {2, xmlSetRequestWithFirstDataBlock, &T_SetRequestWithFirstDataBlock::Class},
    {3, xmlSetRequestWithDataBlock, &T_SetRequestWithDataBlock::Class},
    {4, xmlSetRequestWithList, &T_SetRequestWithList::Class},
    {5, xmlSetRequestWithListAndWithFirstDatablock, &T_SetRequestWithListAndWithFirstDatablock::Class},
};
constexpr TAlternative kSetResponse[] = {
    {1, xmlSetResponseNormal, &T_SetResponseNormal::Class},
    {2, xmlSetResponseForDataBlock, &T_SetResponseForDataBlock::Class},
    {3, xmlSetResponseForLastDataBlock, &T_SetResponseForLastDataBlock::Class},
    {4, xmlSetResponseForLastDataBlockWithList, &T_SetResponseForLastDataBlockWithList::Class},
    {5, xmlSetResponseWithList, &T_SetResponseWithList::Class},
};
constexpr TAlternative kActionRequest[] = {
    {1, xmlActionRequestNormal, &T_ActionRequestNormal::Class},
    {2, xmlActionRequestForNextPBlock, &T_ActionRequestForNextPBlock::Class},
    {3, xmlActionRequestWithList, &T_ActionRequestWithList::Class},
    {4, xmlActionRequestWithFirstPBlock, &T_ActionRequestWithFirstPBlock::Class},
    {5, xmlActionRequestWithListAndFirstPBlock, &T_ActionRequestWithListAndWithFirstPBlock::Class},
    {6, xmlActionRequestWithPBlock, &T_ActionRequestWithPBlock::Class},
};
constexpr TAlternative kActionResponse[] = {
    {1, xmlActionResponseNormal, &T_ActionResponseNormal::Class},
    {2, xmlActionResponseWithPBlock, &T_ActionResponseWithPBlock::Class},
    {3, xmlActionResponseWithList, &T_ActionResponseWithList::Class},
    {4, xmlActionResponseForNextPBlock, &T_ActionResponseForNextPBlock::Class},
};
constexpr TAlternative kGetDataResult[] = {
    {0, xmlData, &T_Data::Class},
    {1, xmlDataAccessError, &T_DataAccessResult::Class},
};
constexpr TAlternative kDataBlockGResult[] = {
    {0, xmlRawData, &T_OctetString::Class},
    {1, xmlDataAccessResult, &T_DataAccessResult::Class},
};
constexpr TAlternative kAccessRequestSpecification[] = {
    {1, xmlAccessRequestGet, &T_AccessRequestGet::Class},
    {2, xmlAccessRequestSet, &T_AccessRequestSet::Class},
    {3, xmlAccessRequestAction, &T_AccessRequestAction::Class},
    {4, xmlAccessRequestGetWithSelection, &T_AccessRequestGetWithSelection::Class},
    {5, xmlAccessRequestSetWithSelection, &T_AccessRequestSetWithSelection::Class},
};
constexpr TAlternative kAccessResponseSpecification[] = {
    {1, xmlAccessResponseGet, &T_AccessResponseGet::Class},
    {2, xmlAccessResponseSet, &T_AccessResponseSet::Class},
    {3, xmlAccessResponseAction, &T_AccessResponseAction::Class},
};

}  // namespace

BRANNICK_MEMBERS(T_AttributeDescriptor, kAttributeDescriptor)
BRANNICK_MEMBERS(T_MethodDescriptor, kMethodDescriptor)
BRANNICK_MEMBERS(T_SelectiveAccessDescriptor, kSelectiveAccessDescriptor)
BRANNICK_MEMBERS(T_AttributeDescriptorWithSelection, kAttributeDescriptorWithSelection)
BRANNICK_MEMBERS(T_DataBlock_G, kDataBlock_G)
BRANNICK_MEMBERS(T_DataBlock_SA, kDataBlock_SA)
BRANNICK_MEMBERS(T_GetRequestNormal, kGetRequestNormal)
BRANNICK_MEMBERS(T_GetRequestForNextDatablock, kInvokeIdAndBlockNumber)
BRANNICK_MEMBERS(T_GetRequestWithList, kGetRequestWithList)
BRANNICK_MEMBERS(T_GetResponseNormal, kGetResponseNormal)
BRANNICK_MEMBERS(T_GetResponseWithDataBlock, kGetResponseWithDataBlock)
BRANNICK_MEMBERS(T_GetResponseWithList, kGetResponseWithList)
BRANNICK_MEMBERS(T_SetRequestNormal, kSetRequestNormal)
BRANNICK_MEMBERS(T_SetRequestWithFirstDataBlock, kSetRequestWithFirstDataBlock)
BRANNICK_MEMBERS(T_SetRequestWithDataBlock, kSetRequestWithDataBlock)
BRANNICK_MEMBERS(T_SetRequestWithList, kSetRequestWithList)
BRANNICK_MEMBERS(T_SetRequestWithListAndWithFirstDatablock, kSetRequestWithListAndWithFirstDatablock)
BRANNICK_MEMBERS(T_SetResponseNormal, kSetResponseNormal)
BRANNICK_MEMBERS(T_SetResponseForDataBlock, kInvokeIdAndBlockNumber)
BRANNICK_MEMBERS(T_SetResponseForLastDataBlock, kSetResponseForLastDataBlock)
BRANNICK_MEMBERS(T_SetResponseForLastDataBlockWithList, kSetResponseForLastDataBlockWithList)
BRANNICK_MEMBERS(T_SetResponseWithList, kSetResponseWithList)
BRANNICK_MEMBERS(T_ActionRequestNormal, kActionRequestNormal)
BRANNICK_MEMBERS(T_ActionRequestForNextPBlock, kInvokeIdAndBlockNumber)
BRANNICK_MEMBERS(T_ActionRequestWithList, kActionRequestWithList)
BRANNICK_MEMBERS(T_ActionRequestWithFirstPBlock, kActionRequestWithFirstPBlock)
BRANNICK_MEMBERS(T_ActionRequestWithListAndWithFirstPBlock, kActionRequestWithListAndWithFirstPBlock)
BRANNICK_MEMBERS(T_ActionRequestWithPBlock, kInvokeIdAndPBlock)
BRANNICK_MEMBERS(T_SingleActionResponse, kSingleActionResponse)
BRANNICK_MEMBERS(T_ActionResponseNormal, kActionResponseNormal)
BRANNICK_MEMBERS(T_ActionResponseWithPBlock, kInvokeIdAndPBlock)
BRANNICK_MEMBERS(T_ActionResponseWithList, kActionResponseWithList)
BRANNICK_MEMBERS(T_ActionResponseForNextPBlock, kInvokeIdAndBlockNumber)
BRANNICK_MEMBERS(T_EventNotificationRequest, kEventNotificationRequest)
BRANNICK_MEMBERS(T_NotificationBody, kNotificationBody)
BRANNICK_MEMBERS(T_DataNotification, kDataNotification)
BRANNICK_MEMBERS(T_ExceptionResponse, kExceptionResponse)
BRANNICK_MEMBERS(T_AccessRequestGet, kAttributeDescriptorOnly)
BRANNICK_MEMBERS(T_AccessRequestSet, kAttributeDescriptorOnly)
BRANNICK_MEMBERS(T_AccessRequestAction, kMethodDescriptorOnly)
BRANNICK_MEMBERS(T_AccessRequestGetWithSelection, kAttributeDescriptorAndSelection)
BRANNICK_MEMBERS(T_AccessRequestSetWithSelection, kAttributeDescriptorAndSelection)
BRANNICK_MEMBERS(T_AccessRequestBody, kAccessRequestBody)
BRANNICK_MEMBERS(T_AccessRequest, kAccessRequest)
BRANNICK_MEMBERS(T_AccessResponseGet, kDataAccessResultOnly)
BRANNICK_MEMBERS(T_AccessResponseSet, kDataAccessResultOnly)
BRANNICK_MEMBERS(T_AccessResponseAction, kActionResultOnly)
BRANNICK_MEMBERS(T_AccessResponseBody, kAccessResponseBody)
BRANNICK_MEMBERS(T_AccessResponse, kAccessResponse)

BRANNICK_ALTERNATIVES(T_GetRequest, xml_GetRequest, kGetRequest)
BRANNICK_ALTERNATIVES(T_GetResponse, xml_GetResponse, kGetResponse)
BRANNICK_ALTERNATIVES(T_SetRequest, xml_SetRequest, kSetRequest)
BRANNICK_ALTERNATIVES(T_SetResponse, xml_SetResponse, kSetResponse)
BRANNICK_ALTERNATIVES(T_ActionRequest, xml_ActionRequest, kActionRequest)
BRANNICK_ALTERNATIVES(T_ActionResponse, xml_ActionResponse, kActionResponse)
BRANNICK_ALTERNATIVES(T_GetDataResult, xml_GetDataResult, kGetDataResult)
BRANNICK_ALTERNATIVES(T_DataBlockGResult, xml_DataBlockGResult, kDataBlockGResult)
BRANNICK_ALTERNATIVES(T_AccessRequestSpecification, xml_AccessRequestSpecification,
                      kAccessRequestSpecification)
BRANNICK_ALTERNATIVES(T_AccessResponseSpecification, xml_AccessResponseSpecification,
                      kAccessResponseSpecification)

// Elements that are choices are written as their alternatives; the others under the element id.
const TListDecl T_ListOfData::kDecl{&T_Data::Class, xml_Data};
const TListDecl T_ListOfAttributeDescriptorWithSelection::kDecl{&T_AttributeDescriptorWithSelection::Class,
                                                                xml_AttributeDescriptorWithSelection};
const TListDecl T_ListOfMethodDescriptor::kDecl{&T_MethodDescriptor::Class, xml_MethodDescriptor};
const TListDecl T_ListOfGetDataResult::kDecl{&T_GetDataResult::Class, xml_GetDataResult};
const TListDecl T_ListOfDataAccessResult::kDecl{&T_DataAccessResult::Class, xml_DataAccessResult};
const TListDecl T_ListOfSingleActionResponse::kDecl{&T_SingleActionResponse::Class, xml_SingleActionResponse};
const TListDecl T_ListOfAccessRequestSpecification::kDecl{&T_AccessRequestSpecification::Class,
                                                          xml_AccessRequestSpecification};
const TListDecl T_ListOfAccessResponseSpecification::kDecl{&T_AccessResponseSpecification::Class,
                                                           xml_AccessResponseSpecification};

}  // namespace brannick::xmlpdu

// The logical-name services of xDLMS: Get, Set, Action, Access, event and data notification and the
// exception response. Every type is a declaration on the sequence, choice and list patterns; the
// tables live in LNServices.cpp.
#pragma once

#include "xmlpdu/Data.h"

namespace brannick::xmlpdu {

// ---------------------------------------------------------------------------------------------
// Named enumerations

class T_DataAccessResult : public TNamedEnum<T_DataAccessResult> {
 public:
  static constexpr char kClassName[] = "T_DataAccessResult";
  static constexpr TEnumName kNames[] = {
      {0, "Success"},
      {1, "HardwareFault"},
      {2, "TemporaryFailure"},
      {3, "ReadWriteDenied"},
      {4, "ObjectUndefined"},
      {9, "ObjectClassInconsistent"},
      {11, "ObjectUnavailable"},
      {12, "TypeUnmatched"},
      {13, "ScopeOfAccessViolated"},
      {14, "DataBlockUnavailable"},
      {15, "LongGetOrReadAborted"},
      {16, "NoLongGetOrReadInProgress"},
      {17, "LongSetOrWriteAborted"},
      {18, "NoLongSetOrWriteInProgress"},
      {19, "DataBlockNumberInvalid"},
      {250, "OtherReason"},
  };
  using TNamedEnum::TNamedEnum;
};

class T_ActionResult : public TNamedEnum<T_ActionResult> {
 public:
  static constexpr char kClassName[] = "T_ActionResult";
  static constexpr TEnumName kNames[] = {
      {0, "Success"},
      {1, "HardwareFault"},
      {2, "TemporaryFailure"},
      {3, "ReadWriteDenied"},
      {4, "ObjectUndefined"},
      {9, "ObjectClassInconsistent"},
      {11, "ObjectUnavailable"},
      {12, "TypeUnmatched"},
      {13, "ScopeOfAccessViolated"},
      {14, "DataBlockUnavailable"},
      {15, "LongActionAborted"},
      {16, "NoLongActionInProgress"},
      {250, "OtherReason"},
  };
  using TNamedEnum::TNamedEnum;
};

class T_ExceptionStateError : public TNamedEnum<T_ExceptionStateError> {
 public:
  static constexpr char kClassName[] = "T_ExceptionStateError";
  static constexpr TEnumName kNames[] = {
      {1, "ServiceNotAllowed"},
      {2, "ServiceUnknown"},
  };
  using TNamedEnum::TNamedEnum;
};

class T_ExceptionServiceError : public TNamedEnum<T_ExceptionServiceError> {
 public:
  static constexpr char kClassName[] = "T_ExceptionServiceError";
  static constexpr TEnumName kNames[] = {
      {1, "OperationNotPossible"},
      {2, "ServiceNotSupported"},
      {3, "OtherReason"},
  };
  using TNamedEnum::TNamedEnum;
};

// ---------------------------------------------------------------------------------------------
// Descriptors

class T_AttributeDescriptor : public TSequenceType<T_AttributeDescriptor> {
  BRANNICK_SEQUENCE(T_AttributeDescriptor)
  PDU_MEMBER(0, T_ClassId, ClassId)
  PDU_MEMBER(1, T_ObjectInstanceId, InstanceId)
  PDU_MEMBER(2, T_ObjectAttributeId, AttributeId)
};

class T_MethodDescriptor : public TSequenceType<T_MethodDescriptor> {
  BRANNICK_SEQUENCE(T_MethodDescriptor)
  PDU_MEMBER(0, T_ClassId, ClassId)
  PDU_MEMBER(1, T_ObjectInstanceId, InstanceId)
  PDU_MEMBER(2, T_ObjectMethodId, MethodId)
};

class T_SelectiveAccessDescriptor : public TSequenceType<T_SelectiveAccessDescriptor> {
  BRANNICK_SEQUENCE(T_SelectiveAccessDescriptor)
  PDU_MEMBER(0, T_Unsigned8, AccessSelector)
  PDU_MEMBER(1, T_Data, AccessParameters)
};

class T_AttributeDescriptorWithSelection : public TSequenceType<T_AttributeDescriptorWithSelection> {
  BRANNICK_SEQUENCE(T_AttributeDescriptorWithSelection)
  PDU_MEMBER(0, T_AttributeDescriptor, AttributeDescriptor)
  PDU_MEMBER(1, T_SelectiveAccessDescriptor, AccessSelection)
};

// ---------------------------------------------------------------------------------------------
// Results, blocks and the lists they come in

BRANNICK_CHOICE(T_GetDataResult)
BRANNICK_CHOICE(T_DataBlockGResult)

BRANNICK_LIST(T_ListOfData, T_Data)
BRANNICK_LIST(T_ListOfAttributeDescriptorWithSelection, T_AttributeDescriptorWithSelection)
BRANNICK_LIST(T_ListOfMethodDescriptor, T_MethodDescriptor)
BRANNICK_LIST(T_ListOfGetDataResult, T_GetDataResult)
BRANNICK_LIST(T_ListOfDataAccessResult, T_DataAccessResult)

class T_DataBlock_G : public TSequenceType<T_DataBlock_G> {
  BRANNICK_SEQUENCE(T_DataBlock_G)
  PDU_MEMBER(0, T_Boolean, LastBlock)
  PDU_MEMBER(1, T_Unsigned32, BlockNumber)
  PDU_MEMBER(2, T_DataBlockGResult, Result)
};

class T_DataBlock_SA : public TSequenceType<T_DataBlock_SA> {
  BRANNICK_SEQUENCE(T_DataBlock_SA)
  PDU_MEMBER(0, T_Boolean, LastBlock)
  PDU_MEMBER(1, T_Unsigned32, BlockNumber)
  PDU_MEMBER(2, T_OctetString, RawData)
};

// ---------------------------------------------------------------------------------------------
// Get

class T_GetRequestNormal : public TSequenceType<T_GetRequestNormal> {
  BRANNICK_SEQUENCE(T_GetRequestNormal)
  PDU_MEMBER(0, T_InvokeIdAndPriority, InvokeIdAndPriority)
  PDU_MEMBER(1, T_AttributeDescriptor, AttributeDescriptor)
  PDU_MEMBER(2, T_SelectiveAccessDescriptor, AccessSelection)
};

class T_GetRequestForNextDatablock : public TSequenceType<T_GetRequestForNextDatablock> {
  BRANNICK_SEQUENCE(T_GetRequestForNextDatablock)
  PDU_MEMBER(0, T_InvokeIdAndPriority, InvokeIdAndPriority)
  PDU_MEMBER(1, T_Unsigned32, BlockNumber)
};

class T_GetRequestWithList : public TSequenceType<T_GetRequestWithList> {
  BRANNICK_SEQUENCE(T_GetRequestWithList)
  PDU_MEMBER(0, T_InvokeIdAndPriority, InvokeIdAndPriority)
  PDU_MEMBER(1, T_ListOfAttributeDescriptorWithSelection, AttributeDescriptorList)
};

BRANNICK_CHOICE(T_GetRequest)

class T_GetResponseNormal : public TSequenceType<T_GetResponseNormal> {
  BRANNICK_SEQUENCE(T_GetResponseNormal)
  PDU_MEMBER(0, T_InvokeIdAndPriority, InvokeIdAndPriority)
  PDU_MEMBER(1, T_GetDataResult, Result)
};

class T_GetResponseWithDataBlock : public TSequenceType<T_GetResponseWithDataBlock> {
  BRANNICK_SEQUENCE(T_GetResponseWithDataBlock)
  PDU_MEMBER(0, T_InvokeIdAndPriority, InvokeIdAndPriority)
  PDU_MEMBER(1, T_DataBlock_G, Result)
};

class T_GetResponseWithList : public TSequenceType<T_GetResponseWithList> {
  BRANNICK_SEQUENCE(T_GetResponseWithList)
  PDU_MEMBER(0, T_InvokeIdAndPriority, InvokeIdAndPriority)
  PDU_MEMBER(1, T_ListOfGetDataResult, Result)
};

BRANNICK_CHOICE(T_GetResponse)

// ---------------------------------------------------------------------------------------------
// Set

class T_SetRequestNormal : public TSequenceType<T_SetRequestNormal> {
  BRANNICK_SEQUENCE(T_SetRequestNormal)
  PDU_MEMBER(0, T_InvokeIdAndPriority, InvokeIdAndPriority)
  PDU_MEMBER(1, T_AttributeDescriptor, AttributeDescriptor)
  PDU_MEMBER(2, T_SelectiveAccessDescriptor, AccessSelection)
  PDU_MEMBER(3, T_Data, Value)
};

class T_SetRequestWithFirstDataBlock : public TSequenceType<T_SetRequestWithFirstDataBlock> {
  BRANNICK_SEQUENCE(T_SetRequestWithFirstDataBlock)
  PDU_MEMBER(0, T_InvokeIdAndPriority, InvokeIdAndPriority)
  PDU_MEMBER(1, T_AttributeDescriptor, AttributeDescriptor)
  PDU_MEMBER(2, T_SelectiveAccessDescriptor, AccessSelection)
  PDU_MEMBER(3, T_DataBlock_SA, DataBlock)
};

class T_SetRequestWithDataBlock : public TSequenceType<T_SetRequestWithDataBlock> {
  BRANNICK_SEQUENCE(T_SetRequestWithDataBlock)
  PDU_MEMBER(0, T_InvokeIdAndPriority, InvokeIdAndPriority)
  PDU_MEMBER(1, T_DataBlock_SA, DataBlock)
};

class T_SetRequestWithList : public TSequenceType<T_SetRequestWithList> {
  BRANNICK_SEQUENCE(T_SetRequestWithList)
  PDU_MEMBER(0, T_InvokeIdAndPriority, InvokeIdAndPriority)
  PDU_MEMBER(1, T_ListOfAttributeDescriptorWithSelection, AttributeDescriptorList)
  PDU_MEMBER(2, T_ListOfData, ValueList)
};

class T_SetRequestWithListAndWithFirstDatablock
    : public TSequenceType<T_SetRequestWithListAndWithFirstDatablock> {
  BRANNICK_SEQUENCE(T_SetRequestWithListAndWithFirstDatablock)
  PDU_MEMBER(0, T_InvokeIdAndPriority, InvokeIdAndPriority)
  PDU_MEMBER(1, T_ListOfAttributeDescriptorWithSelection, AttributeDescriptorList)
  PDU_MEMBER(2, T_DataBlock_SA, DataBlock)
};

BRANNICK_CHOICE(T_SetRequest)

class T_SetResponseNormal : public TSequenceType<T_SetResponseNormal> {
  BRANNICK_SEQUENCE(T_SetResponseNormal)
  PDU_MEMBER(0, T_InvokeIdAndPriority, InvokeIdAndPriority)
  PDU_MEMBER(1, T_DataAccessResult, Result)
};

class T_SetResponseForDataBlock : public TSequenceType<T_SetResponseForDataBlock> {
  BRANNICK_SEQUENCE(T_SetResponseForDataBlock)
  PDU_MEMBER(0, T_InvokeIdAndPriority, InvokeIdAndPriority)
  PDU_MEMBER(1, T_Unsigned32, BlockNumber)
};

class T_SetResponseForLastDataBlock : public TSequenceType<T_SetResponseForLastDataBlock> {
  BRANNICK_SEQUENCE(T_SetResponseForLastDataBlock)
  PDU_MEMBER(0, T_InvokeIdAndPriority, InvokeIdAndPriority)
  PDU_MEMBER(1, T_DataAccessResult, Result)
  PDU_MEMBER(2, T_Unsigned32, BlockNumber)
};

class T_SetResponseForLastDataBlockWithList : public TSequenceType<T_SetResponseForLastDataBlockWithList> {
  BRANNICK_SEQUENCE(T_SetResponseForLastDataBlockWithList)
  PDU_MEMBER(0, T_InvokeIdAndPriority, InvokeIdAndPriority)
  PDU_MEMBER(1, T_ListOfDataAccessResult, Result)
  PDU_MEMBER(2, T_Unsigned32, BlockNumber)
};

class T_SetResponseWithList : public TSequenceType<T_SetResponseWithList> {
  BRANNICK_SEQUENCE(T_SetResponseWithList)
  PDU_MEMBER(0, T_InvokeIdAndPriority, InvokeIdAndPriority)
  PDU_MEMBER(1, T_ListOfDataAccessResult, Result)
};

BRANNICK_CHOICE(T_SetResponse)

// ---------------------------------------------------------------------------------------------
// Action

class T_ActionRequestNormal : public TSequenceType<T_ActionRequestNormal> {
  BRANNICK_SEQUENCE(T_ActionRequestNormal)
  PDU_MEMBER(0, T_InvokeIdAndPriority, InvokeIdAndPriority)
  PDU_MEMBER(1, T_MethodDescriptor, MethodDescriptor)
  PDU_MEMBER(2, T_Data, MethodInvocationParameters)
};

class T_ActionRequestForNextPBlock : public TSequenceType<T_ActionRequestForNextPBlock> {
  BRANNICK_SEQUENCE(T_ActionRequestForNextPBlock)
  PDU_MEMBER(0, T_InvokeIdAndPriority, InvokeIdAndPriority)
  PDU_MEMBER(1, T_Unsigned32, BlockNumber)
};

class T_ActionRequestWithList : public TSequenceType<T_ActionRequestWithList> {
  BRANNICK_SEQUENCE(T_ActionRequestWithList)
  PDU_MEMBER(0, T_InvokeIdAndPriority, InvokeIdAndPriority)
  PDU_MEMBER(1, T_ListOfMethodDescriptor, MethodDescriptorList)
  PDU_MEMBER(2, T_ListOfData, MethodInvocationParameters)
};

class T_ActionRequestWithFirstPBlock : public TSequenceType<T_ActionRequestWithFirstPBlock> {
  BRANNICK_SEQUENCE(T_ActionRequestWithFirstPBlock)
  PDU_MEMBER(0, T_InvokeIdAndPriority, InvokeIdAndPriority)
  PDU_MEMBER(1, T_MethodDescriptor, MethodDescriptor)
  PDU_MEMBER(2, T_DataBlock_SA, PBlock)
};

class T_ActionRequestWithListAndWithFirstPBlock
    : public TSequenceType<T_ActionRequestWithListAndWithFirstPBlock> {
  BRANNICK_SEQUENCE(T_ActionRequestWithListAndWithFirstPBlock)
  PDU_MEMBER(0, T_InvokeIdAndPriority, InvokeIdAndPriority)
  PDU_MEMBER(1, T_ListOfMethodDescriptor, MethodDescriptorList)
  PDU_MEMBER(2, T_DataBlock_SA, PBlock)
};

class T_ActionRequestWithPBlock : public TSequenceType<T_ActionRequestWithPBlock> {
  BRANNICK_SEQUENCE(T_ActionRequestWithPBlock)
  PDU_MEMBER(0, T_InvokeIdAndPriority, InvokeIdAndPriority)
  PDU_MEMBER(1, T_DataBlock_SA, PBlock)
};

BRANNICK_CHOICE(T_ActionRequest)

class T_SingleActionResponse : public TSequenceType<T_SingleActionResponse> {
  BRANNICK_SEQUENCE(T_SingleActionResponse)
  PDU_MEMBER(0, T_ActionResult, Result)
  PDU_MEMBER(1, T_GetDataResult, ReturnParameters)
};

BRANNICK_LIST(T_ListOfSingleActionResponse, T_SingleActionResponse)

class T_ActionResponseNormal : public TSequenceType<T_ActionResponseNormal> {
  BRANNICK_SEQUENCE(T_ActionResponseNormal)
  PDU_MEMBER(0, T_InvokeIdAndPriority, InvokeIdAndPriority)
  PDU_MEMBER(1, T_ActionResult, Result)
  PDU_MEMBER(2, T_GetDataResult, ReturnParameters)
};

class T_ActionResponseWithPBlock : public TSequenceType<T_ActionResponseWithPBlock> {
  BRANNICK_SEQUENCE(T_ActionResponseWithPBlock)
  PDU_MEMBER(0, T_InvokeIdAndPriority, InvokeIdAndPriority)
  PDU_MEMBER(1, T_DataBlock_SA, PBlock)
};

class T_ActionResponseWithList : public TSequenceType<T_ActionResponseWithList> {
  BRANNICK_SEQUENCE(T_ActionResponseWithList)
  PDU_MEMBER(0, T_InvokeIdAndPriority, InvokeIdAndPriority)
  PDU_MEMBER(1, T_ListOfSingleActionResponse, ListOfSingleActionResponse)
};

class T_ActionResponseForNextPBlock : public TSequenceType<T_ActionResponseForNextPBlock> {
  BRANNICK_SEQUENCE(T_ActionResponseForNextPBlock)
  PDU_MEMBER(0, T_InvokeIdAndPriority, InvokeIdAndPriority)
  PDU_MEMBER(1, T_Unsigned32, BlockNumber)
};

BRANNICK_CHOICE(T_ActionResponse)

// ---------------------------------------------------------------------------------------------
// Notifications and the exception response

class T_EventNotificationRequest : public TSequenceType<T_EventNotificationRequest> {
  BRANNICK_SEQUENCE(T_EventNotificationRequest)
  PDU_MEMBER(0, T_OctetString, Time)
  PDU_MEMBER(1, T_AttributeDescriptor, AttributeDescriptor)
  PDU_MEMBER(2, T_Data, AttributeValue)
};

class T_NotificationBody : public TSequenceType<T_NotificationBody> {
  BRANNICK_SEQUENCE(T_NotificationBody)
  PDU_MEMBER(0, T_Data, DataValue)
};

class T_DataNotification : public TSequenceType<T_DataNotification> {
  BRANNICK_SEQUENCE(T_DataNotification)
  PDU_MEMBER(0, T_LongInvokeIdAndPriority, LongInvokeIdAndPriority)
  PDU_MEMBER(1, T_OctetString, DateTime)
  PDU_MEMBER(2, T_NotificationBody, NotificationBody)
};

class T_ExceptionResponse : public TSequenceType<T_ExceptionResponse> {
  BRANNICK_SEQUENCE(T_ExceptionResponse)
  PDU_MEMBER(0, T_ExceptionStateError, StateError)
  PDU_MEMBER(1, T_ExceptionServiceError, ServiceError)
};

// ---------------------------------------------------------------------------------------------
// Access

class T_AccessRequestGet : public TSequenceType<T_AccessRequestGet> {
  BRANNICK_SEQUENCE(T_AccessRequestGet)
  PDU_MEMBER(0, T_AttributeDescriptor, AttributeDescriptor)
};

class T_AccessRequestSet : public TSequenceType<T_AccessRequestSet> {
  BRANNICK_SEQUENCE(T_AccessRequestSet)
  PDU_MEMBER(0, T_AttributeDescriptor, AttributeDescriptor)
};

class T_AccessRequestAction : public TSequenceType<T_AccessRequestAction> {
  BRANNICK_SEQUENCE(T_AccessRequestAction)
  PDU_MEMBER(0, T_MethodDescriptor, MethodDescriptor)
};

class T_AccessRequestGetWithSelection : public TSequenceType<T_AccessRequestGetWithSelection> {
  BRANNICK_SEQUENCE(T_AccessRequestGetWithSelection)
  PDU_MEMBER(0, T_AttributeDescriptor, AttributeDescriptor)
  PDU_MEMBER(1, T_SelectiveAccessDescriptor, AccessSelection)
};

class T_AccessRequestSetWithSelection : public TSequenceType<T_AccessRequestSetWithSelection> {
  BRANNICK_SEQUENCE(T_AccessRequestSetWithSelection)
  PDU_MEMBER(0, T_AttributeDescriptor, AttributeDescriptor)
  PDU_MEMBER(1, T_SelectiveAccessDescriptor, AccessSelection)
};

BRANNICK_CHOICE(T_AccessRequestSpecification)
BRANNICK_LIST(T_ListOfAccessRequestSpecification, T_AccessRequestSpecification)

class T_AccessRequestBody : public TSequenceType<T_AccessRequestBody> {
  BRANNICK_SEQUENCE(T_AccessRequestBody)
  PDU_MEMBER(0, T_ListOfAccessRequestSpecification, AccessRequestSpecification)
  PDU_MEMBER(1, T_ListOfData, AccessRequestListOfData)
};

class T_AccessRequest : public TSequenceType<T_AccessRequest> {
  BRANNICK_SEQUENCE(T_AccessRequest)
  PDU_MEMBER(0, T_LongInvokeIdAndPriority, LongInvokeIdAndPriority)
  PDU_MEMBER(1, T_OctetString, DateTime)
  PDU_MEMBER(2, T_AccessRequestBody, AccessRequestBody)
};

class T_AccessResponseGet : public TSequenceType<T_AccessResponseGet> {
  BRANNICK_SEQUENCE(T_AccessResponseGet)
  PDU_MEMBER(0, T_DataAccessResult, Result)
};

class T_AccessResponseSet : public TSequenceType<T_AccessResponseSet> {
  BRANNICK_SEQUENCE(T_AccessResponseSet)
  PDU_MEMBER(0, T_DataAccessResult, Result)
};

class T_AccessResponseAction : public TSequenceType<T_AccessResponseAction> {
  BRANNICK_SEQUENCE(T_AccessResponseAction)
  PDU_MEMBER(0, T_ActionResult, Result)
};

BRANNICK_CHOICE(T_AccessResponseSpecification)
BRANNICK_LIST(T_ListOfAccessResponseSpecification, T_AccessResponseSpecification)

class T_AccessResponseBody : public TSequenceType<T_AccessResponseBody> {
  BRANNICK_SEQUENCE(T_AccessResponseBody)
  PDU_MEMBER(0, T_ListOfAccessRequestSpecification, AccessRequestSpecification)
  PDU_MEMBER(1, T_ListOfData, AccessResponseListOfData)
  PDU_MEMBER(2, T_ListOfAccessResponseSpecification, AccessResponseSpecification)
};

class T_AccessResponse : public TSequenceType<T_AccessResponse> {
  BRANNICK_SEQUENCE(T_AccessResponse)
  PDU_MEMBER(0, T_LongInvokeIdAndPriority, LongInvokeIdAndPriority)
  PDU_MEMBER(1, T_OctetString, DateTime)
  PDU_MEMBER(2, T_AccessResponseBody, AccessResponseBody)
};

}  // namespace brannick::xmlpdu

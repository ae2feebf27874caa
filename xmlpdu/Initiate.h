// The xDLMS initiate request and response with their conformance block, the confirmed service error,
// and the short-name services Read, Write, UnconfirmedWrite and InformationReport.
#pragma once

#include <string_view>

#include "xmlpdu/LNServices.h"

namespace brannick::xmlpdu {

// ---------------------------------------------------------------------------------------------
// The conformance block: a BER bit string whose bits have names. On the line it follows the two
// octets 5F 1F; in XML it is one "ConformanceBit" leaf per set bit.

class T_Conformance : public TPduImpl<T_Conformance, TCOSEMPduBase> {
 public:
  static constexpr char kClassName[] = "T_Conformance";
  static constexpr int kBitCount = 24;

  // The bit text, bit 0 (the most significant bit of the first content octet) first.
  std::string Value;
  // The element of one bit.
  TXMLId BitXMLId = xmlConformanceBit;

  explicit T_Conformance(TXMLId xmlId) : TPduImpl(xmlId) { SetDefaultValue(); }

  void SetDefaultValue() { Value.assign(kBitCount, '0'); }
  bool IsSet(int bit) const {
    return bit >= 0 && static_cast<size_t>(bit) < Value.size() && Value[bit] == '1';
  }

  // The bit a name stands for; besides the 24 names, three older spellings are read.
  static int NameToValue(std::string_view name);
  // The name of bit 0 to 23.
  static std::string ValueToName(int value);

  void EncodeToPduStr(std::string& pduStr) const override;
  void ToXML(TScriptStream& stream) const override;
  void DecodeFromPduStr(TStringWrapper& pduStr) override;
  void ReadFromXml(TXMLParser& parser) override;
};

// ---------------------------------------------------------------------------------------------
// Initiate

class T_InitiateRequest : public TSequenceType<T_InitiateRequest> {
  BRANNICK_SEQUENCE(T_InitiateRequest)
  PDU_MEMBER(0, T_OctetString, DedicatedKey)
  PDU_MEMBER(1, T_Boolean, ResponseAllowed)
  PDU_MEMBER(2, T_Integer8, ProposedQualityOfService)
  PDU_MEMBER(3, T_Unsigned8, ProposedDlmsVersionNumber)
  PDU_MEMBER(4, T_Conformance, ProposedConformance)
  PDU_MEMBER(5, T_Unsigned16, ProposedMaxPduSize)
};

class T_InitiateResponse : public TSequenceType<T_InitiateResponse> {
  BRANNICK_SEQUENCE(T_InitiateResponse)
  PDU_MEMBER(0, T_Integer8, NegotiatedQualityOfService)
  PDU_MEMBER(1, T_Unsigned8, NegotiatedDlmsVersionNumber)
  PDU_MEMBER(2, T_Conformance, NegotiatedConformance)
  PDU_MEMBER(3, T_Unsigned16, NegotiatedMaxPduSize)
  PDU_MEMBER(4, T_ObjectName, VaaName)
};

// ---------------------------------------------------------------------------------------------
// Service errors

class T_ApplicationReference : public TNamedEnum<T_ApplicationReference> {
 public:
  static constexpr char kClassName[] = "T_ApplicationReference";
  static constexpr TEnumName kNames[] = {
      {0, "Other"},
      {1, "TimeElapsed"},
      {2, "ApplicationUnreachable"},
      {3, "ApplicationReferenceInvalid"},
      {4, "ApplicationContextUnsupported"},
      {5, "ProviderCommunicationError"},
      {6, "DecipheringError"},
  };
  using TNamedEnum::TNamedEnum;
};

class T_HardwareResource : public TNamedEnum<T_HardwareResource> {
 public:
  static constexpr char kClassName[] = "T_HardwareResource";
  static constexpr TEnumName kNames[] = {
      {0, "Other"},
      {1, "MemoryUnavailable"},
      {2, "ProcessorResourceUnavailable"},
      {3, "MassStorageUnavailable"},
      {4, "OtherResourceUnavailable"},
  };
  using TNamedEnum::TNamedEnum;
};

class T_VdeStateError : public TNamedEnum<T_VdeStateError> {
 public:
  static constexpr char kClassName[] = "T_VdeStateError";
  static constexpr TEnumName kNames[] = {
      {0, "Other"},          {1, "NoDlmsContext"},    {2, "LoadingDataSet"},
      {3, "StatusNochange"}, {4, "StatusInoperable"},
  };
  using TNamedEnum::TNamedEnum;
};

class T_Service : public TNamedEnum<T_Service> {
 public:
  static constexpr char kClassName[] = "T_Service";
  static constexpr TEnumName kNames[] = {
      {0, "Other"},
      {1, "PduSize"},
      {2, "ServiceUnsupported"},
  };
  using TNamedEnum::TNamedEnum;
};

class T_Definition : public TNamedEnum<T_Definition> {
 public:
  static constexpr char kClassName[] = "T_Definition";
  static constexpr TEnumName kNames[] = {
      {0, "Other"},
      {1, "ObjectUndefined"},
      {2, "ObjectClassInconsistent"},
      {3, "ObjectAttributeInconsistent"},
  };
  using TNamedEnum::TNamedEnum;
};

class T_Access : public TNamedEnum<T_Access> {
 public:
  static constexpr char kClassName[] = "T_Access";
  static constexpr TEnumName kNames[] = {
      {0, "Other"},         {1, "ScopeOfAccessViolated"}, {2, "ObjectAccessInvalid"},
      {3, "HardwareFault"}, {4, "ObjectUnavailable"},
  };
  using TNamedEnum::TNamedEnum;
};

class T_Initiate : public TNamedEnum<T_Initiate> {
 public:
  static constexpr char kClassName[] = "T_Initiate";
  static constexpr TEnumName kNames[] = {
      {0, "Other"},           {1, "DlmsVersionTooLow"},      {2, "IncompatibleConformance"},
      {3, "PduSizeTooShort"}, {4, "RefusedByTheVDEHandler"},
  };
  using TNamedEnum::TNamedEnum;
};

class T_LoadDataSet : public TNamedEnum<T_LoadDataSet> {
 public:
  static constexpr char kClassName[] = "T_LoadDataSet";
  static constexpr TEnumName kNames[] = {
      {0, "Other"},
      {1, "PrimitiveOutOfSequence"},
      {2, "NotLoadable"},
      {3, "DatasetSizeTooLarge"},
      {4, "NotAwaitedSegment"},
      {5, "InterpretationFailure"},
      {6, "StorageFailure"},
      {7, "DataSetNotReady"},
  };
  using TNamedEnum::TNamedEnum;
};

class T_Task : public TNamedEnum<T_Task> {
 public:
  static constexpr char kClassName[] = "T_Task";
  static constexpr TEnumName kNames[] = {
      {0, "Other"}, {1, "NoRemoteControl"}, {2, "TiStopped"}, {3, "TiRunning"}, {4, "TiUnusable"},
  };
  using TNamedEnum::TNamedEnum;
};

BRANNICK_CHOICE(T_ServiceError)

class T_ConfirmedServiceError : public TSequenceType<T_ConfirmedServiceError> {
  BRANNICK_SEQUENCE(T_ConfirmedServiceError)
  PDU_MEMBER(0, T_Unsigned8, Service)
  PDU_MEMBER(1, T_ServiceError, ServiceError)
};

// ---------------------------------------------------------------------------------------------
// Short-name services

class T_ParametrisedAccess : public TSequenceType<T_ParametrisedAccess> {
  BRANNICK_SEQUENCE(T_ParametrisedAccess)
  PDU_MEMBER(0, T_ObjectName, VariableName)
  PDU_MEMBER(1, T_Unsigned8, Selector)
  PDU_MEMBER(2, T_Data, Parameter)
};

class T_BlockNumberAccess : public TSequenceType<T_BlockNumberAccess> {
  BRANNICK_SEQUENCE(T_BlockNumberAccess)
  PDU_MEMBER(0, T_Unsigned16, BlockNumber)
};

class T_ReadDataBlockAccess : public TSequenceType<T_ReadDataBlockAccess> {
  BRANNICK_SEQUENCE(T_ReadDataBlockAccess)
  PDU_MEMBER(0, T_Boolean, LastBlock)
  PDU_MEMBER(1, T_Unsigned16, BlockNumber)
  PDU_MEMBER(2, T_OctetString, RawData)
};

class T_WriteDataBlockAccess : public TSequenceType<T_WriteDataBlockAccess> {
  BRANNICK_SEQUENCE(T_WriteDataBlockAccess)
  PDU_MEMBER(0, T_Boolean, LastBlock)
  PDU_MEMBER(1, T_Unsigned16, BlockNumber)
};

class T_DataBlockResult : public TSequenceType<T_DataBlockResult> {
  BRANNICK_SEQUENCE(T_DataBlockResult)
  PDU_MEMBER(0, T_Boolean, LastBlock)
  PDU_MEMBER(1, T_Unsigned16, BlockNumber)
  PDU_MEMBER(2, T_OctetString, RawData)
};

BRANNICK_CHOICE(T_VariableAccessSpecification)
BRANNICK_CHOICE(T_SingleReadResponse)
BRANNICK_CHOICE(T_SingleWriteResponse)

BRANNICK_LIST(T_ReadRequest, T_VariableAccessSpecification)
BRANNICK_LIST(T_ListOfVariableAccessSpecifications, T_VariableAccessSpecification)
BRANNICK_LIST(T_ReadResponse, T_SingleReadResponse)
BRANNICK_LIST(T_WriteResponse, T_SingleWriteResponse)

class T_WriteRequest : public TSequenceType<T_WriteRequest> {
  BRANNICK_SEQUENCE(T_WriteRequest)
  PDU_MEMBER(0, T_ListOfVariableAccessSpecifications, ListOfVariableAccessSpecification)
  PDU_MEMBER(1, T_ListOfData, ListOfData)
};

class T_UnconfirmedWriteRequest : public TSequenceType<T_UnconfirmedWriteRequest> {
  BRANNICK_SEQUENCE(T_UnconfirmedWriteRequest)
  PDU_MEMBER(0, T_ListOfVariableAccessSpecifications, ListOfVariableAccessSpecification)
  PDU_MEMBER(1, T_ListOfData, ListOfData)
};

class T_InformationReportRequest : public TSequenceType<T_InformationReportRequest> {
  BRANNICK_SEQUENCE(T_InformationReportRequest)
  PDU_MEMBER(0, T_OctetString, CurrentTime)
  PDU_MEMBER(1, T_ListOfVariableAccessSpecifications, ListOfVariableAccessSpecification)
  PDU_MEMBER(2, T_ListOfData, ListOfData)
};

}  // namespace brannick::xmlpdu

#include "xmlpdu/Initiate.h"

namespace brannick::xmlpdu {

namespace {

constexpr const char* kConformanceNames[T_Conformance::kBitCount] = {
    "Reserved0",
    "GeneralProtection",
    "GeneralBlockTransfer",
    "Read",
    "Write",
    "UnconfirmedWrite",
    "Reserved6",
    "Reserved7",
    "Attribute0SupportedWithSet",
    "PriorityMgmtSupported",
    "Attribute0SupportedWithGet",
    "BlockTransferWithGetOrRead",
    "BlockTransferWithSetOrWrite",
    "BlockTransferWithAction",
    "MultipleReferences",
    "InformationReport",
    "DataNotification",
    "Access",
    "ParametrizedAccess",
    "Get",
    "Set",
    "SelectiveAccess",
    "EventNotification",
    "Action",
};

// Names that older peers and templates still use; they are read but never written.
constexpr TEnumName kOlderConformanceNames[] = {
    {10, "Attribute0Supported"},
    {11, "BlockTransferWithGet"},
    {12, "BlockTransferWithSet"},
};

[[noreturn]] void MalformedPdu() {
  throw Exception("Wrong encoding in pdu");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// T_Conformance

int T_Conformance::NameToValue(std::string_view name) {
  for (int i = 0; i < kBitCount; ++i) {
    if (name == kConformanceNames[i]) return i;
  }
  for (const auto& n : kOlderConformanceNames) {
    if (name == n.Name) return n.Value;
  }
  throw Exception("T_Conformance.NameToValue, no such name " + std::string(name));
}

std::string T_Conformance::ValueToName(int value) {
  if (value < 0 || value >= kBitCount) {
    throw Exception("T_Conformance.ValueToName, illegal value " + std::to_string(value));
  }
  return kConformanceNames[value];
}

void T_Conformance::EncodeToPduStr(std::string& pduStr) const {
  const size_t octets = (Value.size() + 7) / 8;
  // The BER length is a single octet here: a longer block would wrap it and corrupt everything
  // after it.
  if (octets + 1 > 0xFF) {
    throw Exception("T_Conformance: too many bits for one length octet");
  }
  pduStr += '\x5F';
  pduStr += '\x1F';
  pduStr += static_cast<char>(octets + 1);
  pduStr += static_cast<char>(octets * 8 - Value.size());
  pduStr += TBitStr::PackBits(Value);
}

void T_Conformance::DecodeFromPduStr(TStringWrapper& pduStr) {
  pduStr.ExpectByte(0x5F);
  // Some servers leave out the second tag octet.
  if (pduStr.Inspect() == 0x1F) pduStr.NextByte();
  const int length = pduStr.NextByte();
  // The length counts the unused-bit octet; without it, or with more unused bits than the last
  // content octet has, the bit count would be negative.
  if (length == 0) MalformedPdu();
  const int unused = pduStr.NextByte();
  std::string_view content = pduStr.Take(static_cast<size_t>(length - 1));
  if (unused > 7 || (content.empty() && unused != 0)) MalformedPdu();
  Value = TBitStr::UnpackBits(content, content.size() * 8 - static_cast<size_t>(unused));
}

void T_Conformance::ToXML(TScriptStream& stream) const {
  stream.XMLOpenTagLn(XMLName(XMLId));
  ++stream.Indent;
  for (int bit = static_cast<int>(Value.size()) - 1; bit >= 0; --bit) {
    if (Value[static_cast<size_t>(bit)] == '1') EmitTagAttrLine(stream, BitXMLId, xmlName, ValueToName(bit));
  }
  --stream.Indent;
  stream.XMLCloseTagLn(XMLName(XMLId));
}

void T_Conformance::ReadFromXml(TXMLParser& parser) {
  // The block is the current element whatever its name, but it has to be an element.
  if (parser.Token() != xtStartTag) parser.XMLAssertStartTag(XMLId);
  const TXMLId block = parser.Tag();
  SetDefaultValue();
  parser.Next();
  while (parser.Token() == xtStartTag) {
    const TXMLId tag = parser.Tag();
    if (tag != BitXMLId) parser.UnexpectedKeyword(tag);
    Value[static_cast<size_t>(NameToValue(parser.XMLGetAttributeValue(xmlName)))] = '1';
    parser.Next();
  }
  parser.XMLAssertStopTagAndNext(block);
}

// ---------------------------------------------------------------------------------------------
// Declarations

namespace {

constexpr TMemberDecl kInitiateRequest[] = {
    {"DedicatedKey", &T_OctetString::Class, xmlDedicatedKey, mkOptional},
    {"ResponseAllowed", &T_Boolean::Class, xmlResponseAllowed, mkOptional},
    {"ProposedQualityOfService", &T_Integer8::Class, xmlProposedQualityOfService, mkOptional},
    {"ProposedDlmsVersionNumber", &T_Unsigned8::Class, xmlProposedDlmsVersionNumber, mkMandatory},
    {"ProposedConformance", &T_Conformance::Class, xmlProposedConformance, mkMandatory},
    {"ProposedMaxPduSize", &T_Unsigned16::Class, xmlProposedMaxPduSize, mkMandatory},
};
constexpr TMemberDecl kInitiateResponse[] = {
    {"NegotiatedQualityOfService", &T_Integer8::Class, xmlNegotiatedQualityOfService, mkOptional},
    {"NegotiatedDlmsVersionNumber", &T_Unsigned8::Class, xmlNegotiatedDlmsVersionNumber, mkMandatory},
    {"NegotiatedConformance", &T_Conformance::Class, xmlNegotiatedConformance, mkMandatory},
    {"NegotiatedMaxPduSize", &T_Unsigned16::Class, xmlNegotiatedMaxPduSize, mkMandatory},
    {"VaaName", &T_ObjectName::Class, xmlVaaName, mkMandatory},
};
constexpr TMemberDecl kConfirmedServiceError[] = {
    {"Service", &T_Unsigned8::Class, xmlService, mkMandatory},
    {"ServiceError", &T_ServiceError::Class, xmlServiceError, mkMandatory},
};
constexpr TMemberDecl kParametrisedAccess[] = {
    {"VariableName", &T_ObjectName::Class, xmlVariableName, mkMandatory},
    {"Selector", &T_Unsigned8::Class, xmlSelector, mkMandatory},
    {"Parameter", &T_Data::Class, xmlParameter, mkMandatory},
};
// Short-name block numbers are two octets, unlike those of the logical-name services.
constexpr TMemberDecl kLastBlock = {"LastBlock", &T_Boolean::Class, xmlLastBlock, mkMandatory};
constexpr TMemberDecl kBlockNumber16 = {"BlockNumber", &T_Unsigned16::Class, xmlBlockNumber, mkMandatory};
constexpr TMemberDecl kRawData = {"RawData", &T_OctetString::Class, xmlRawData, mkMandatory};
constexpr TMemberDecl kBlockNumberAccess[] = {kBlockNumber16};
constexpr TMemberDecl kDataBlockWithRawData[] = {kLastBlock, kBlockNumber16, kRawData};
constexpr TMemberDecl kWriteDataBlockAccess[] = {kLastBlock, kBlockNumber16};
constexpr TMemberDecl kWriteRequest[] = {
    {"ListOfVariableAccessSpecification", &T_ListOfVariableAccessSpecifications::Class,
     xmlListOfVariableAccessSpecification, mkMandatory},
    {"ListOfData", &T_ListOfData::Class, xmlListOfData, mkMandatory},
};
constexpr TMemberDecl kInformationReportRequest[] = {
    {"CurrentTime", &T_OctetString::Class, xmlCurrentTime, mkOptional},
    {"ListOfVariableAccessSpecification", &T_ListOfVariableAccessSpecifications::Class,
     xmlListOfVariableAccessSpecification, mkMandatory},
    {"ListOfData", &T_ListOfData::Class, xmlListOfData, mkMandatory},
};

constexpr TAlternative kServiceError[] = {
    {0, xmlApplicationReference, &T_ApplicationReference::Class},
    {1, xmlHardwareResource, &T_HardwareResource::Class},
    {2, xmlVdeStateError, &T_VdeStateError::Class},
    {3, xmlService, &T_Service::Class},
    {4, xmlDefinition, &T_Definition::Class},
    {5, xmlAccess, &T_Access::Class},
    {6, xmlInitiate, &T_Initiate::Class},
    {7, xmlLoadDataSet, &T_LoadDataSet::Class},
    {9, xmlTask, &T_Task::Class},
    {10, xmlOtherError, &T_OtherError::Class},
};
constexpr TAlternative kVariableAccessSpecification[] = {
    {2, xmlVariableName, &T_ObjectName::Class},
    {4, xmlParameterisedAccess, &T_ParametrisedAccess::Class},
    {5, xmlBlockNumberAccess, &T_BlockNumberAccess::Class},
    {6, xmlReadDataBlockAccess, &T_ReadDataBlockAccess::Class},
    {7, xmlWriteDataBlockAccess, &T_WriteDataBlockAccess::Class},
};
constexpr TAlternative kSingleReadResponse[] = {
    {0, xmlData, &T_Data::Class},
    {1, xmlDataAccessError, &T_DataAccessResult::Class},
    {2, xmlDataBlockResult, &T_DataBlockResult::Class},
    {3, xmlBlockNumber, &T_Unsigned16::Class},
};
constexpr TAlternative kSingleWriteResponse[] = {
    {0, xmlSuccess, &T_NullData::Class},
    {1, xmlDataAccessError, &T_DataAccessResult::Class},
    {2, xmlBlockNumber, &T_Unsigned16::Class},
};

}  // namespace

BRANNICK_MEMBERS(T_InitiateRequest, kInitiateRequest)
BRANNICK_MEMBERS(T_InitiateResponse, kInitiateResponse)
BRANNICK_MEMBERS(T_ConfirmedServiceError, kConfirmedServiceError)
BRANNICK_MEMBERS(T_ParametrisedAccess, kParametrisedAccess)
BRANNICK_MEMBERS(T_BlockNumberAccess, kBlockNumberAccess)
BRANNICK_MEMBERS(T_ReadDataBlockAccess, kDataBlockWithRawData)
BRANNICK_MEMBERS(T_WriteDataBlockAccess, kWriteDataBlockAccess)
BRANNICK_MEMBERS(T_DataBlockResult, kDataBlockWithRawData)
BRANNICK_MEMBERS(T_WriteRequest, kWriteRequest)
BRANNICK_MEMBERS(T_UnconfirmedWriteRequest, kWriteRequest)
BRANNICK_MEMBERS(T_InformationReportRequest, kInformationReportRequest)

BRANNICK_ALTERNATIVES(T_ServiceError, xml_ServiceError, kServiceError)
BRANNICK_ALTERNATIVES(T_VariableAccessSpecification, xml_VariableAccessSpecification,
                      kVariableAccessSpecification)
BRANNICK_ALTERNATIVES(T_SingleReadResponse, xml_SingleReadResponse, kSingleReadResponse)
BRANNICK_ALTERNATIVES(T_SingleWriteResponse, xml_SingleWriteResponse, kSingleWriteResponse)

const TListDecl T_ReadRequest::kDecl{&T_VariableAccessSpecification::Class, xml_VariableAccessSpecification};
const TListDecl T_ListOfVariableAccessSpecifications::kDecl{&T_VariableAccessSpecification::Class,
                                                            xml_VariableAccessSpecification};
const TListDecl T_ReadResponse::kDecl{&T_SingleReadResponse::Class, xml_SingleReadResponse};
const TListDecl T_WriteResponse::kDecl{&T_SingleWriteResponse::Class, xml_SingleWriteResponse};

}  // namespace brannick::xmlpdu

#include "Engine.h"

namespace brannick::engine {

std::unique_ptr<T_COSEMpdu> TMake::COSEMPduFromXml(std::string_view Xml) {
  return TCOSEMPduBase::MakeAnyFromXml<T_COSEMpdu>(xmlIgnore, Xml);
}

std::unique_ptr<T_COSEMpdu> TMake::COSEMPduFromPdu(std::string_view Pdu) {
  return TCOSEMPduBase::MakeAnyFromPdu<T_COSEMpdu>(xmlIgnore, Pdu);
}

std::unique_ptr<T_Data> TMake::DataFromXml(std::string_view Xml) {
  return TCOSEMPduBase::MakeAnyFromXml<T_Data>(xmlData, Xml);
}

std::unique_ptr<T_Data> TMake::DataFromPdu(std::string_view Pdu) {
  return TCOSEMPduBase::MakeAnyFromPdu<T_Data>(xmlData, Pdu);
}

std::unique_ptr<T_ReadResponse> TMake::ReadResponseFromPdu(std::string_view Pdu) {
  return TCOSEMPduBase::MakeAnyFromPdu<T_ReadResponse>(xmlReadResponse, Pdu);
}

PduPtr TMake::SomethingFromXml(TXMLId XMLId, const TPduClass& OfClass, std::string_view Xml) {
  return TCOSEMPduBase::MakeAnyFromXml(XMLId, OfClass, Xml);
}

std::unique_ptr<T_COSEMpdu> TMake::GetRequestNormal(
    int ClassId, std::string_view InstanceId, int AttributeId, int InvokeIdAndPriority,
    const T_SelectiveAccessDescriptor* SelectiveAccessDescriptor) {
  std::string selection;
  if (SelectiveAccessDescriptor) {
    auto copy = SelectiveAccessDescriptor->CloneAs();
    copy->XMLId = xmlAccessSelection;
    selection = copy->ToXMLString();
  }
  return COSEMPduFromXml("<GetRequest><GetRequestNormal><InvokeIdAndPriority Value=\"" +
                         Hex2(InvokeIdAndPriority) + "\" /><AttributeDescriptor><ClassId Value=\"" +
                         Hex4(ClassId) + "\" /><InstanceId Value=\"" + Hex(InstanceId) +
                         "\" /><AttributeId Value=\"" + Hex2(AttributeId) + "\" /></AttributeDescriptor>" +
                         selection + "</GetRequestNormal></GetRequest>");
}

std::unique_ptr<T_COSEMpdu> TMake::SetRequestNormal(int ClassId, std::string_view InstanceId, int AttributeId,
                                                    int InvokeIdAndPriority, const T_Data& Data) {
  return COSEMPduFromXml("<SetRequest><SetRequestNormal><InvokeIdAndPriority Value=\"" +
                         Hex2(InvokeIdAndPriority) + "\" /><AttributeDescriptor><ClassId Value=\"" +
                         Hex4(ClassId) + "\" /><InstanceId Value=\"" + Hex(InstanceId) +
                         "\" /><AttributeId Value=\"" + Hex2(AttributeId) +
                         "\" /></AttributeDescriptor><Value>" + DataAlternativeXml(Data) +
                         "</Value></SetRequestNormal></SetRequest>");
}

std::unique_ptr<T_COSEMpdu> TMake::ActionRequestNormal(int ClassId, std::string_view InstanceId, int MethodId,
                                                       int InvokeIdAndPriority, const T_Data* Data) {
  std::string parameters;
  if (Data)
    parameters = "<MethodInvocationParameters>" + DataAlternativeXml(*Data) + "</MethodInvocationParameters>";
  return COSEMPduFromXml("<ActionRequest><ActionRequestNormal><InvokeIdAndPriority Value=\"" +
                         Hex2(InvokeIdAndPriority) + "\" /><MethodDescriptor><ClassId Value=\"" +
                         Hex4(ClassId) + "\" /><InstanceId Value=\"" + Hex(InstanceId) +
                         "\" /><MethodId Value=\"" + Hex2(MethodId) + "\" /></MethodDescriptor>" +
                         parameters + "</ActionRequestNormal></ActionRequest>");
}

std::unique_ptr<T_COSEMpdu> TMake::GetRequestForNextDataBlock(int InvokeIdAndPriority, uint32_t BlockNumber) {
  auto next = T_GetRequestForNextDatablock::Create(xmlGetRequestForNextDataBlock);
  next->InvokeIdAndPriority()->Value = static_cast<uint8_t>(InvokeIdAndPriority);
  next->BlockNumber()->Value = BlockNumber;
  auto get = CreateVariant<T_GetRequest>(xmlGetRequestForNextDataBlock, std::move(next));
  get->XMLId = xmlGetRequest;
  return CreateVariant<T_COSEMpdu>(xmlGetRequest, std::move(get));
}

std::unique_ptr<T_COSEMpdu> TMake::SetRequestWithFirstDataBlock(int ClassId, std::string_view InstanceId,
                                                                int AttributeId, int InvokeIdAndPriority) {
  auto first = T_SetRequestWithFirstDataBlock::Create(xmlSetRequestWithFirstDataBlock);
  first->InvokeIdAndPriority()->Value = static_cast<uint8_t>(InvokeIdAndPriority);
  first->AttributeDescriptor()->ClassId()->Value = static_cast<uint16_t>(ClassId);
  first->AttributeDescriptor()->InstanceId()->Value = std::string(InstanceId);
  first->AttributeDescriptor()->AttributeId()->Value = static_cast<int8_t>(AttributeId);
  auto set = CreateVariant<T_SetRequest>(xmlSetRequestWithFirstDataBlock, std::move(first));
  set->XMLId = xmlSetRequest;
  return CreateVariant<T_COSEMpdu>(xmlSetRequest, std::move(set));
}

std::unique_ptr<T_COSEMpdu> TMake::SetRequestWithDataBlock() {
  auto set = CreateVariant<T_SetRequest>(xmlSetRequestWithDataBlock);
  set->XMLId = xmlSetRequest;
  return CreateVariant<T_COSEMpdu>(xmlSetRequest, std::move(set));
}

std::unique_ptr<T_COSEMpdu> TMake::WriteRequest(uint16_t ObjectName, const T_Data& Data) {
  auto write = T_WriteRequest::Create(xmlWriteRequest);
  write->ListOfVariableAccessSpecification()->Add(VariableNameSpecification(ObjectName));
  write->ListOfData()->Add(Data.Clone());
  return CreateVariant<T_COSEMpdu>(xmlWriteRequest, std::move(write));
}

std::unique_ptr<T_COSEMpdu> TMake::WriteRequestBlockTransfer(bool LastBlock, uint16_t BlockNumber,
                                                             std::string_view RawData) {
  auto access = T_WriteDataBlockAccess::Create(xmlWriteDataBlockAccess);
  access->LastBlock()->Value = LastBlock ? 1 : 0;
  access->BlockNumber()->Value = BlockNumber;
  auto write = T_WriteRequest::Create(xmlWriteRequest);
  write->ListOfVariableAccessSpecification()->Add(
      CreateVariant<T_VariableAccessSpecification>(xmlWriteDataBlockAccess, std::move(access)));
  write->ListOfData()->Add(DataOctetString(RawData));
  return CreateVariant<T_COSEMpdu>(xmlWriteRequest, std::move(write));
}

std::unique_ptr<T_Data> TMake::DataOctetString(std::string_view S) {
  auto d = CreateVariant<T_Data>(xmlOctetString);
  d->ValueAs<T_OctetString>()->Value = std::string(S);
  return d;
}

std::unique_ptr<T_Data> TMake::EmptyDataArray() {
  return CreateVariant<T_Data>(xmlArray);
}

std::unique_ptr<T_DataAccessResult> TMake::DataAccessResult(int V) {
  auto r = T_DataAccessResult::Create(xml_DataAccessResult);
  r->Value = V;
  return r;
}

std::string TMake::DataAlternativeXml(const T_Data& Data) {
  if (!Data.Value) throw EAssertionFailed("T_Data: no alternative chosen");
  std::string xml = Data.Value->ToXMLString();
  if (xml.ends_with("\r\n")) xml.resize(xml.size() - 2);
  return xml;
}

std::string TMake::StripDataElement(std::string Xml) {
  if (Xml.starts_with("<Data>")) Xml.erase(0, 6);
  auto end = Xml.find("</Data>");
  if (end != std::string::npos) Xml.erase(end, 7);
  return Xml;
}

std::string TMake::OctetStringOfData(const T_Data& Data) {
  auto* s = Data.ValueAs<T_OctetString>();
  if (!s) throw Exception("Invalid class typecast");
  return s->Value;
}

std::unique_ptr<T_VariableAccessSpecification> TMake::VariableNameSpecification(uint16_t ShortName) {
  auto name = T_ObjectName::Create(xmlVariableName);
  name->Value = static_cast<int16_t>(ShortName);
  return CreateVariant<T_VariableAccessSpecification>(xmlVariableName, std::move(name));
}

}  // namespace brannick::engine

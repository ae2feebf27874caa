// Writing attributes and invoking methods: set (with data blocks), action, the Access service, and
// the short-name write and parameterised read.
#include "Engine.h"

namespace brannick::engine {

namespace {

constexpr int kSetMargin = 28;

std::string DataAsDataElement(const T_Data& Data) {
  auto copy = Data.CloneAs();
  copy->XMLId = xmlData;
  return copy->ToXMLString();
}

std::string CleanAction(const std::string& Xml) {
  return TCOSEMPduBase::Clean(xmlActionResponseNormal, T_ActionResponseNormal::Class, Xml);
}

std::string ActionAnswer(const std::string& InvokeId, const std::string& Result,
                         const std::string& Tail = {}) {
  return CleanAction("<ActionResponseNormal><InvokeIdAndPriority Value=\"" + InvokeId +
                     "\" /><Result Value=\"" + Result + "\" />" + Tail + "</ActionResponseNormal>");
}

// A data-access result as the action result of the same name; a result without a namesake cannot
// be written as an action response and is reported as the failure it is.
std::string ActionResultNameOf(int DataAccessResult) {
  std::string name = T_DataAccessResult::GetString(DataAccessResult);
  for (const auto& n : T_ActionResult::kNames) {
    if (name == n.Name) return name;
  }
  throw EProtocol("The meter answered \"" + name + "\", which has no action-result form");
}

int32_t SendingLimit(PDLMSProtocolContext Context) {
  return State(Context).ServerMaxReceivePduSize;
}

// ---------------------------------------------------------------------------------------------
// Set

std::string WriteWithDataBlocks(PDLMSProtocolContext Context, const T_SetRequestNormal& Request) {
  std::string remaining;
  Request.Value()->EncodeToPduStr(remaining);
  const auto* d = Request.AttributeDescriptor();
  const int invokeId = Request.InvokeIdAndPriority()->Value;
  uint32_t blockNumber = 1;
  auto apdu = TMake::SetRequestWithFirstDataBlock(d->ClassId()->Value, d->InstanceId()->Value,
                                                  d->AttributeId()->Value, invokeId);
  while (true) {
    auto* set = apdu->ValueAs<T_SetRequest>();
    T_DataBlock_SA* block = nullptr;
    if (auto* first = set->ValueAs<T_SetRequestWithFirstDataBlock>())
      block = first->DataBlock();
    else
      block = set->ValueAs<T_SetRequestWithDataBlock>()->DataBlock();
    block->BlockNumber()->Value = blockNumber;
    block->RawData()->Value.clear();
    const int64_t room = static_cast<int64_t>(SendingLimit(Context)) - kSetMargin - apdu->PDUSize() - 4;
    if (room <= 0) {
      throw Exception(Format("The server's maximum receive PDU size (%d) leaves no room for data blocks",
                             SendingLimit(Context)));
    }
    if (static_cast<int64_t>(remaining.size()) > room) {
      block->RawData()->Value = remaining.substr(0, static_cast<size_t>(room));
      remaining.erase(0, static_cast<size_t>(room));
      block->LastBlock()->Value = 0;
    } else {
      block->RawData()->Value = std::move(remaining);
      remaining.clear();
      block->LastBlock()->Value = 1;
    }
    auto response = TDLMSServices::SendReceiveCOSEMPdu(Context, *apdu);
    auto* setResponse = response->ValueAs<T_SetResponse>();
    if (!setResponse)
      throw EProtocol("Unexpected response " + response->Value->FriendlyName() + " to SetRequest");
    if (auto* forBlock = setResponse->ValueAs<T_SetResponseForDataBlock>()) {
      if (forBlock->BlockNumber()->Value != blockNumber) {
        throw EProtocol(
            Format("Unexpected BlockNumber %u in SetResponseForDataBlock", forBlock->BlockNumber()->Value));
      }
      ++blockNumber;
      apdu = TMake::SetRequestWithDataBlock();
      apdu->ValueAs<T_SetRequest>()->ValueAs<T_SetRequestWithDataBlock>()->InvokeIdAndPriority()->Value =
          static_cast<uint8_t>(invokeId);
      continue;
    }
    auto* last = setResponse->ValueAs<T_SetResponseForLastDataBlock>();
    if (!last) throw EProtocol("Unexpected response during Block-transfer_with_set");
    return "<SetResponseNormal><InvokeIdAndPriority Value=\"" + Hex2(invokeId) + "\" /><Result Value=\"" +
           last->Result()->GetString() + "\" /></SetResponseNormal>";
  }
}

std::string SetPath(PDLMSProtocolContext Context, T_COSEMpdu& Request) {
  TExtendedContext& state = State(Context);
  auto* set = Request.ValueAs<T_SetRequest>();
  const int64_t room = static_cast<int64_t>(state.ServerMaxReceivePduSize) - kSetMargin;
  const bool tooLong = room < Request.PDUSize();
  const bool blocksWithSet = PPContains(state.NegotiatedConformance, rcBLOCK_TRANSFER_WITH_SET_OR_WRITE);
  const bool gbt = PPContains(state.NegotiatedConformance, rcGENERAL_BLOCK_TRANSFER);
  auto* normal = set->ValueAs<T_SetRequestNormal>();
  if (normal) {
    if (normal->AccessSelection()) throw Exception("SetRequest with access selection is not supported");
    if (tooLong) {
      if (blocksWithSet) return WriteWithDataBlocks(Context, *normal);
      if (!gbt) throw Exception("Block transfer needed but not supported");
    }
  } else if (tooLong) {
    if (blocksWithSet) throw Exception("SetRequest with list and block transfer not supported");
    if (!gbt) throw Exception("Block transfer needed but not supported");
  }
  auto response = TDLMSServices::SendReceiveCOSEMPdu(Context, Request);
  auto* setResponse = response->ValueAs<T_SetResponse>();
  TCOSEMPduBase* answer = nullptr;
  if (setResponse) {
    if (normal)
      answer = setResponse->ValueAs<T_SetResponseNormal>();
    else
      answer = setResponse->ValueAs<T_SetResponseWithList>();
  }
  if (!answer) throw EProtocol("Unexpected response " + response->Value->FriendlyName() + " to SetRequest");
  auto copy = answer->Clone();
  copy->XMLId = normal ? xmlSetResponseNormal : xmlSetResponseWithList;
  return copy->ToXMLString();
}

std::string SetAccessPath(PDLMSProtocolContext Context, T_COSEMpdu& Request) {
  auto* set = Request.ValueAs<T_SetRequest>();
  auto access = NewAccessRequest();
  if (auto* normal = set->ValueAs<T_SetRequestNormal>()) {
    // The set path refuses a selection; the Access path has no way to carry one either.
    if (normal->AccessSelection()) throw Exception("SetRequest with access selection is not supported");
    AddAccessSet(*access, *normal->AttributeDescriptor(), *normal->Value());
    auto response = AccessExchange(Context, *access);
    auto* spec = response->AccessResponseBody()->AccessResponseSpecification()->Item(0);
    auto* result = spec->ValueAs<T_AccessResponseSet>();
    if (!result)
      throw EProtocol("Unexpected response " + spec->Value->FriendlyName() + " to AccessRequestSet");
    return TCOSEMPduBase::Clean(xmlSetResponseNormal, T_SetResponseNormal::Class,
                                "<SetResponseNormal><InvokeIdAndPriority Value=\"" +
                                    Hex2(normal->InvokeIdAndPriority()->Value) + "\" /><Result Value = \"" +
                                    result->Result()->GetString() + "\" /></SetResponseNormal>");
  }
  auto* withList = set->ValueAs<T_SetRequestWithList>();
  if (!withList) throw EProtocol("Unexpected request " + set->Value->FriendlyName());
  auto* descriptors = withList->AttributeDescriptorList();
  auto* values = withList->ValueList();
  for (int i = 0; i < descriptors->ElementCount(); ++i) {
    auto* item = descriptors->Item(i);
    if (item->AccessSelection()) throw Exception("Access/WithList/SelectiveAccess not implemented");
    if (i >= values->ElementCount()) throw EProtocol("SetRequestWithList has fewer values than attributes");
    AddAccessSet(*access, *item->AttributeDescriptor(), *values->Item(i));
  }
  auto response = AccessExchange(Context, *access);
  auto* specs = response->AccessResponseBody()->AccessResponseSpecification();
  std::string xml = "<SetResponseWithList><InvokeIdAndPriority Value = \"" +
                    Hex2(withList->InvokeIdAndPriority()->Value) + "\" /><Result Qty=\"" +
                    Hex4(specs->ElementCount()) + "\">";
  for (int i = 0; i < specs->ElementCount(); ++i) {
    auto* spec = specs->Item(i);
    auto* result = spec->ValueAs<T_AccessResponseSet>();
    if (!result)
      throw EProtocol("Unexpected response " + spec->Value->FriendlyName() + " to AccessRequestSet");
    xml += "<_DataAccessResult Value = \"" + result->Result()->GetString() + "\" />";
  }
  xml += "</Result></SetResponseWithList>";
  return TCOSEMPduBase::Clean(xmlSetResponseWithList, T_SetResponseWithList::Class, xml);
}

// ---------------------------------------------------------------------------------------------
// Short-name write, shared by writing and methods without return parameters.

std::string ShortNameWrite(PDLMSProtocolContext Context, uint16_t ShortName, const std::string& DataXml) {
  auto request = TMake::COSEMPduFromXml(
      "<WriteRequest><ListOfVariableAccessSpecification Qty=\"01\"><VariableName Value=\"" + Hex4(ShortName) +
      "\" /></ListOfVariableAccessSpecification><ListOfData Qty=\"01\">" + DataXml +
      "</ListOfData></WriteRequest>");
  auto response = TDLMSServices::SendReceiveCOSEMPdu(Context, *request);
  auto* write = response->ValueAs<T_WriteResponse>();
  const std::string unexpected =
      "Unexpected response " + response->Value->FriendlyName() + " to " + request->Value->FriendlyName();
  if (!write) throw EProtocol(unexpected);
  if (write->ElementCount() != 1) {
    throw EProtocol(Format("Wrong element count (%d) in WriteResponse", write->ElementCount()));
  }
  auto* element = write->Item(0);
  if (element->Tag == 0) return ActionAnswer("00", "Success");
  if (auto* error = element->ValueAs<T_DataAccessResult>())
    return ActionAnswer("00", ActionResultNameOf(error->Value));
  throw EProtocol(unexpected);
}

std::string WritePath(PDLMSProtocolContext Context, T_COSEMpdu& Request) {
  auto* set = Request.ValueAs<T_SetRequest>();
  auto* normal = set->ValueAs<T_SetRequestNormal>();
  if (!normal) throw Exception("WriteRequest for more that one attribute not implemented");
  auto* d = normal->AttributeDescriptor();
  uint16_t name =
      ShortNameOfAttribute(Context, d->InstanceId()->Value, d->ClassId()->Value, d->AttributeId()->Value);
  return ShortNameWrite(Context, name, TMake::DataAlternativeXml(*normal->Value()));
}

// ---------------------------------------------------------------------------------------------
// Methods

// Method parameters for paths that must carry data: null data stands for "no parameters".
std::unique_ptr<T_Data> ParametersOrNull(const T_ActionRequestNormal& Request) {
  if (Request.MethodInvocationParameters()) return Request.MethodInvocationParameters()->CloneAs();
  return CreateVariant<T_Data>(xmlNullData);
}

std::string ActionPath(PDLMSProtocolContext Context, const std::string& RequestXml) {
  auto request = TMake::COSEMPduFromXml("<ActionRequest>" + RequestXml + "</ActionRequest>");
  auto response = TDLMSServices::SendReceiveCOSEMPdu(Context, *request);
  std::string requestName = request->ValueAs<T_ActionRequest>()->Value->FriendlyName();
  auto* action = response->ValueAs<T_ActionResponse>();
  if (!action)
    throw EProtocol("Unexpected response " + response->Value->FriendlyName() + " to " + requestName);
  auto* normal = action->ValueAs<T_ActionResponseNormal>();
  if (!normal) throw EProtocol("Unexpected response " + action->Value->FriendlyName() + " to " + requestName);
  auto copy = normal->CloneAs();
  copy->XMLId = xmlActionResponseNormal;
  return copy->ToXMLString();
}

std::string ActionAccessPath(PDLMSProtocolContext Context, const std::string& RequestXml) {
  auto request = TMake::SomethingFromXml<T_ActionRequestNormal>(xmlActionRequestNormal, RequestXml);
  auto access = NewAccessRequest();
  auto parameters = ParametersOrNull(*request);
  AddAccessAction(*access, *request->MethodDescriptor(), parameters.get());
  auto response = AccessExchange(Context, *access);
  auto* body = response->AccessResponseBody();
  auto* spec = body->AccessResponseSpecification()->Item(0);
  auto* result = spec->ValueAs<T_AccessResponseAction>();
  if (!result)
    throw EProtocol("Unexpected response " + spec->Value->FriendlyName() + " to AccessRequestAction");
  const std::string invokeId = Hex2(request->InvokeIdAndPriority()->Value);
  if (result->Result()->Value != 0) return ActionAnswer(invokeId, result->Result()->GetString());
  return ActionAnswer(invokeId, "Success",
                      "<ReturnParameters>" + DataAsDataElement(*body->AccessResponseListOfData()->Item(0)) +
                          "</ReturnParameters>");
}

std::string ShortNameMethod(PDLMSProtocolContext Context, const std::string& RequestXml,
                            bool ExpectReturnParameters) {
  auto request = TMake::SomethingFromXml<T_ActionRequestNormal>(xmlActionRequestNormal, RequestXml);
  auto* d = request->MethodDescriptor();
  uint16_t name =
      ShortNameOfMethod(Context, d->InstanceId()->Value, d->ClassId()->Value, d->MethodId()->Value);
  const std::string parameters = TMake::DataAlternativeXml(*ParametersOrNull(*request));
  if (!ExpectReturnParameters) return ShortNameWrite(Context, name, parameters);
  auto read =
      TMake::COSEMPduFromXml("<ReadRequest Qty=\"01\">  <ParameterisedAccess>    <VariableName Value=\"" +
                             Hex4(name) + "\" />    <Selector Value=\"00\" />    <Parameter>      " +
                             parameters + "    </Parameter>  </ParameterisedAccess></ReadRequest>");
  auto response = TDLMSServices::SendReceiveCOSEMPdu(Context, *read);
  const std::string unexpected =
      "Unexpected response " + response->Value->FriendlyName() + " to " + read->Value->FriendlyName();
  auto* readResponse = response->ValueAs<T_ReadResponse>();
  if (!readResponse) throw EProtocol(unexpected);
  if (readResponse->ElementCount() != 1) {
    throw EProtocol(Format("Wrong element count (%d) in ReadResponse", readResponse->ElementCount()));
  }
  auto* element = readResponse->Item(0);
  if (auto* data = element->ValueAs<T_Data>()) {
    return ActionAnswer("00", "Success",
                        "<ReturnParameters>" + DataAsDataElement(*data) + "</ReturnParameters>");
  }
  if (auto* error = element->ValueAs<T_DataAccessResult>())
    return ActionAnswer("00", ActionResultNameOf(error->Value));
  throw EProtocol(unexpected);
}

}  // namespace

std::string TDLMSServices::DoWriteAttributes(PDLMSProtocolContext Context, const std::string& RequestXml) {
  TExtendedContext& state = State(Context);
  auto request = TMake::COSEMPduFromXml("<SetRequest> " + RequestXml + " </SetRequest>");
  if (!IsLogicalName(*Context)) return WritePath(Context, *request);
  if ((Context->Options & 1) == 0 && PPContains(state.NegotiatedConformance, rcACCESS)) {
    return SetAccessPath(Context, *request);
  }
  return SetPath(Context, *request);
}

std::string TDLMSServices::DoInvokeMethod(PDLMSProtocolContext Context, const std::string& RequestXml,
                                          bool ExpectReturnParameters) {
  TExtendedContext& state = State(Context);
  if (!IsLogicalName(*Context)) return ShortNameMethod(Context, RequestXml, ExpectReturnParameters);
  if ((Context->Options & 1) == 0 && PPContains(state.NegotiatedConformance, rcACCESS) &&
      !state.UseProtectionAppliedToInitiateRequest) {
    return ActionAccessPath(Context, RequestXml);
  }
  return ActionPath(Context, RequestXml);
}

}  // namespace brannick::engine

// Reading attributes: the get service with block transfer, the Access service, and short-name reads
// answered in get-response form.
#include "Engine.h"

namespace brannick::engine {

namespace {

std::string ResultNameOf(int Value) {
  return T_DataAccessResult::GetString(Value);
}

std::string DataXml(const T_Data& Data) {
  auto copy = Data.CloneAs();
  copy->XMLId = xmlIgnore;
  return copy->ToXMLString();
}

std::string DataAsDataElement(const T_Data& Data) {
  auto copy = Data.CloneAs();
  copy->XMLId = xmlData;
  return copy->ToXMLString();
}

std::string NormalAnswerWithData(int InvokeId, const std::string& DataElementXml) {
  return TCOSEMPduBase::Clean(xmlGetResponseNormal, T_GetResponseNormal::Class,
                              "<GetResponseNormal><InvokeIdAndPriority Value=\"" + Hex2(InvokeId) +
                                  "\" /><Result>" + DataElementXml + "</Result></GetResponseNormal>");
}

std::string NormalAnswerWithError(int InvokeId, int Result) {
  return TCOSEMPduBase::Clean(xmlGetResponseNormal, T_GetResponseNormal::Class,
                              "<GetResponseNormal><InvokeIdAndPriority Value=\"" + Hex2(InvokeId) +
                                  "\" /><Result><DataAccessError Value=\"" + ResultNameOf(Result) +
                                  "\" /></Result></GetResponseNormal>");
}

// The outcome of a get block transfer: raw data, or a data-access result that ended it.
struct TBlockOutcome {
  std::string RawData;
  std::optional<int> AccessResult;
};

void CheckBlockTransferAllowed(PDLMSProtocolContext Context) {
  if (!PPContains(State(Context).NegotiatedConformance, rcBLOCK_TRANSFER_WITH_GET_OR_READ)) {
    throw EProtocol("Block-transfer-with-get received when not allowed by the conformance block");
  }
}

TBlockOutcome GetBlockTransfer(PDLMSProtocolContext Context, const T_DataBlock_G& FirstBlock) {
  CheckBlockTransferAllowed(Context);
  TBlockOutcome outcome;
  std::unique_ptr<T_DataBlock_G> block = FirstBlock.CloneAs();
  uint32_t current = block->BlockNumber()->Value;
  while (true) {
    auto* result = block->Result();
    if (auto* raw = result->ValueAs<T_OctetString>(); raw && result->Tag == 0) {
      outcome.RawData += raw->Value;
      if (block->LastBlock()->Value) return outcome;
    } else {
      outcome.AccessResult = result->ValueAs<T_DataAccessResult>()->Value;
      outcome.RawData.clear();
      return outcome;
    }
    auto next = TMake::GetRequestForNextDataBlock(0xC1, current);
    auto response = TDLMSServices::SendReceiveCOSEMPdu(Context, *next);
    auto* get = response->ValueAs<T_GetResponse>();
    if (!get) throw EProtocol("Unexpected response " + response->Value->FriendlyName() + " to GetRequest");
    auto* withBlock = get->ValueAs<T_GetResponseWithDataBlock>();
    if (!withBlock) {
      throw EProtocol("Unexpected response " + get->Value->FriendlyName() + " to GetRequestForNextDataBlock");
    }
    uint32_t received = withBlock->Result()->BlockNumber()->Value;
    if (received != current + 1) {
      throw EProtocol(Format("Block number out of sequence rec.%u, exp.%u", received, current + 1));
    }
    current = received;
    block = withBlock->Result()->CloneAs();
  }
}

// ---------------------------------------------------------------------------------------------
// The get path.

std::string GetPath(PDLMSProtocolContext Context, T_COSEMpdu& Request) {
  auto* getRequest = Request.ValueAs<T_GetRequest>();
  auto* normal = getRequest->ValueAs<T_GetRequestNormal>();
  auto* withList = getRequest->ValueAs<T_GetRequestWithList>();
  if (!normal && !withList) throw EAssertionFailed("Only normal and with-list get requests can be read");
  const std::string requestName = getRequest->Value->FriendlyName();
  const int invokeId = normal ? normal->InvokeIdAndPriority()->Value : withList->InvokeIdAndPriority()->Value;

  auto response = TDLMSServices::SendReceiveCOSEMPdu(Context, Request);
  auto* get = response->ValueAs<T_GetResponse>();
  if (!get) {
    throw EProtocol("Unexpected response " + response->Value->FriendlyName() + " to " +
                    std::string(XMLName(xmlGetRequest)));
  }
  if (auto* block = get->ValueAs<T_GetResponseWithDataBlock>()) {
    TBlockOutcome outcome = GetBlockTransfer(Context, *block->Result());
    if (outcome.AccessResult) return NormalAnswerWithError(invokeId, *outcome.AccessResult);
    if (normal)
      return NormalAnswerWithData(invokeId, DataAsDataElement(*TMake::DataFromPdu(outcome.RawData)));
    auto results =
        TCOSEMPduBase::MakeAnyFromPdu<T_ListOfGetDataResult>(xml_ListOfGetDataResult, outcome.RawData);
    results->XMLId = xmlResult;
    return TCOSEMPduBase::Clean(xmlGetResponseWithList, T_GetResponseWithList::Class,
                                "<GetResponseWithList><InvokeIdAndPriority Value=\"" + Hex2(invokeId) +
                                    "\" />" + results->ToXMLString() + "</GetResponseWithList>");
  }
  if (normal) {
    if (auto* answer = get->ValueAs<T_GetResponseNormal>()) {
      auto copy = answer->CloneAs();
      copy->XMLId = xmlGetResponseNormal;
      return TCOSEMPduBase::Clean(xmlGetResponseNormal, T_GetResponseNormal::Class, copy->ToXMLString());
    }
  } else if (auto* answer = get->ValueAs<T_GetResponseWithList>()) {
    auto copy = answer->CloneAs();
    copy->XMLId = xmlGetResponseWithList;
    return copy->ToXMLString();
  }
  throw EProtocol("Unexpected response " + get->Value->FriendlyName() + " to " + requestName);
}

// ---------------------------------------------------------------------------------------------
// The Access path.

std::string AccessPath(PDLMSProtocolContext Context, T_COSEMpdu& Request) {
  auto* getRequest = Request.ValueAs<T_GetRequest>();
  auto access = NewAccessRequest();
  if (auto* normal = getRequest->ValueAs<T_GetRequestNormal>()) {
    AddAccessGet(*access, *normal->AttributeDescriptor(), normal->AccessSelection());
    auto response = AccessExchange(Context, *access);
    auto* body = response->AccessResponseBody();
    auto* spec = body->AccessResponseSpecification()->Item(0);
    auto* result = spec->ValueAs<T_AccessResponseGet>();
    const int invokeId = normal->InvokeIdAndPriority()->Value;
    if (!result)
      throw EProtocol("Unexpected response " + spec->Value->FriendlyName() + " to AccessRequestGet");
    if (result->Result()->Value != 0) return NormalAnswerWithError(invokeId, result->Result()->Value);
    return NormalAnswerWithData(invokeId, DataAsDataElement(*body->AccessResponseListOfData()->Item(0)));
  }
  auto* withList = getRequest->ValueAs<T_GetRequestWithList>();
  if (!withList) throw EProtocol("Unexpected request " + getRequest->Value->FriendlyName());
  auto* list = withList->AttributeDescriptorList();
  for (int i = 0; i < list->ElementCount(); ++i) {
    auto* item = list->Item(i);
    AddAccessGet(*access, *item->AttributeDescriptor(), item->AccessSelection());
  }
  auto response = AccessExchange(Context, *access);
  auto* body = response->AccessResponseBody();
  auto* specs = body->AccessResponseSpecification();
  std::string xml = "<GetResponseWithList><InvokeIdAndPriority Value = \"" +
                    Hex2(withList->InvokeIdAndPriority()->Value) + "\" /><Result Qty=\"" +
                    Hex4(specs->ElementCount()) + "\">";
  for (int i = 0; i < specs->ElementCount(); ++i) {
    auto* spec = specs->Item(i);
    auto* get = spec->ValueAs<T_AccessResponseGet>();
    if (!get) throw EProtocol("Unexpected response " + spec->Value->FriendlyName() + " to AccessRequestGet");
    if (get->Result()->Value != 0) {
      xml += "<DataAccessError Value = \"" + ResultNameOf(get->Result()->Value) + "\" />";
    } else {
      xml += DataAsDataElement(*body->AccessResponseListOfData()->Item(i));
    }
  }
  xml += "</Result></GetResponseWithList>";
  return TCOSEMPduBase::Clean(xmlGetResponseWithList, T_GetResponseWithList::Class, xml);
}

// ---------------------------------------------------------------------------------------------
// The read path (short names).

std::string ParameterisedAccessXml(uint16_t ShortName, const T_SelectiveAccessDescriptor& Selection) {
  return "<ParameterisedAccess><VariableName Value=\"" + Hex4(ShortName) + "\" /><Selector Value=\"" +
         Hex2(Selection.AccessSelector()->Value) + "\" /><Parameter>" +
         TMake::DataAlternativeXml(*Selection.AccessParameters()) + "</Parameter></ParameterisedAccess>";
}

std::unique_ptr<T_ReadResponse> ReadBlockTransfer(PDLMSProtocolContext Context,
                                                  const T_DataBlockResult& First) {
  std::string raw = First.RawData()->Value;
  int current = First.BlockNumber()->Value;
  bool last = First.LastBlock()->Value != 0;
  while (!last) {
    auto request =
        TMake::COSEMPduFromXml("<ReadRequest Qty=\"01\">  <BlockNumberAccess>    <BlockNumber Value=\"" +
                               Hex4(current) + "\"/>  </BlockNumberAccess></ReadRequest>");
    auto response = TDLMSServices::SendReceiveCOSEMPdu(Context, *request);
    auto* read = response->ValueAs<T_ReadResponse>();
    if (!read) {
      throw EProtocol("Unexpected response " + response->Value->FriendlyName() +
                      " during ReadRequest block transfer");
    }
    if (read->ElementCount() != 1) {
      throw EProtocol(
          Format("Unexpected element count %d during ReadRequest block transfer", read->ElementCount()));
    }
    auto* element = read->Item(0);
    auto* block = element->ValueAs<T_DataBlockResult>();
    if (!block) {
      throw EProtocol("Unexpected variant " + element->Value->FriendlyName() +
                      " during ReadRequest block transfer");
    }
    if (block->BlockNumber()->Value != current + 1) {
      throw EProtocol(Format("Unexpected block number %d during ReadRequest block transfer",
                             static_cast<int>(block->BlockNumber()->Value)));
    }
    raw += block->RawData()->Value;
    current = block->BlockNumber()->Value;
    last = block->LastBlock()->Value != 0;
  }
  auto reassembled = TMake::ReadResponseFromPdu(raw);
  State(Context).Log().LogProtocolItem(*reassembled, "", 0);
  return reassembled;
}

// The answer for one read-response element: data or a data-access result.
std::string ReadElementAnswer(const T_SingleReadResponse& Element, int InvokeId) {
  if (auto* data = Element.ValueAs<T_Data>()) return NormalAnswerWithData(InvokeId, DataAsDataElement(*data));
  if (auto* error = Element.ValueAs<T_DataAccessResult>())
    return NormalAnswerWithError(InvokeId, error->Value);
  throw EProtocol("Unexpected variant " + Element.Value->FriendlyName() + " in ReadResponse");
}

std::string ConvertReadResponse(const T_ReadResponse& Response) {
  if (Response.ElementCount() == 1) return ReadElementAnswer(*Response.Item(0), 0);
  std::string xml = "<GetResponseWithList><InvokeIdAndPriority Value=\"00\" /><Result Qty=\"" +
                    Hex4(Response.ElementCount()) + "\">";
  for (int i = 0; i < Response.ElementCount(); ++i) {
    auto* element = Response.Item(i);
    if (auto* data = element->ValueAs<T_Data>()) {
      xml += DataXml(*data);
    } else if (auto* error = element->ValueAs<T_DataAccessResult>()) {
      xml += "<DataAccessError Value = \"" + ResultNameOf(error->Value) + "\"/>";
    } else {
      throw EProtocol("Unexpected variant " + element->Value->FriendlyName() + " in ReadResponse");
    }
  }
  xml += "</Result></GetResponseWithList>";
  return TCOSEMPduBase::Clean(xmlGetResponseWithList, T_GetResponseWithList::Class, xml);
}

std::unique_ptr<T_ReadResponse> SendRead(PDLMSProtocolContext Context, const std::string& Text,
                                         std::unique_ptr<T_COSEMpdu>& Holder) {
  auto request = TMake::COSEMPduFromXml(Text);
  Holder = TDLMSServices::SendReceiveCOSEMPdu(Context, *request);
  auto* read = Holder->ValueAs<T_ReadResponse>();
  if (!read) throw EProtocol("Unexpected response " + Holder->Value->FriendlyName() + " to ReadRequest");
  return read->CloneAs();
}

std::string ReadPath(PDLMSProtocolContext Context, T_COSEMpdu& Request) {
  auto* getRequest = Request.ValueAs<T_GetRequest>();
  std::unique_ptr<T_COSEMpdu> holder;
  if (auto* normal = getRequest->ValueAs<T_GetRequestNormal>()) {
    auto* d = normal->AttributeDescriptor();
    uint16_t name =
        ShortNameOfAttribute(Context, d->InstanceId()->Value, d->ClassId()->Value, d->AttributeId()->Value);
    std::string text =
        normal->AccessSelection()
            ? "<ReadRequest Qty=\"01\">" + ParameterisedAccessXml(name, *normal->AccessSelection()) +
                  "</ReadRequest>"
            : "<ReadRequest Qty = \"01\"><VariableName Value = \"" + Hex4(name) + "\" /></ReadRequest>";
    auto read = SendRead(Context, text, holder);
    if (read->ElementCount() != 1) {
      throw EProtocol(Format("Wrong element count (%d) in ReadResponse", read->ElementCount()));
    }
    const int invokeId = normal->InvokeIdAndPriority()->Value;
    if (auto* block = read->Item(0)->ValueAs<T_DataBlockResult>()) {
      CheckBlockTransferAllowed(Context);
      auto reassembled = ReadBlockTransfer(Context, *block);
      if (reassembled->ElementCount() < 1) throw EProtocol("Wrong element count (0) in ReadResponse");
      return ReadElementAnswer(*reassembled->Item(0), invokeId);
    }
    return ReadElementAnswer(*read->Item(0), invokeId);
  }
  auto* withList = getRequest->ValueAs<T_GetRequestWithList>();
  if (!withList) throw EProtocol("Unexpected request " + getRequest->Value->FriendlyName());
  auto* list = withList->AttributeDescriptorList();
  std::string text = "<ReadRequest Qty = \"" + Hex4(list->ElementCount()) + "\"/>";
  for (int i = 0; i < list->ElementCount(); ++i) {
    auto* item = list->Item(i);
    auto* d = item->AttributeDescriptor();
    uint16_t name =
        ShortNameOfAttribute(Context, d->InstanceId()->Value, d->ClassId()->Value, d->AttributeId()->Value);
    text += item->AccessSelection() ? ParameterisedAccessXml(name, *item->AccessSelection())
                                    : "<VariableName Value = \"" + Hex4(name) + "\" />";
  }
  text += "</ReadRequest>";
  auto read = SendRead(Context, text, holder);
  if (read->ElementCount() == 1) {
    if (auto* block = read->Item(0)->ValueAs<T_DataBlockResult>()) {
      CheckBlockTransferAllowed(Context);
      read = ReadBlockTransfer(Context, *block);
    }
  }
  return ConvertReadResponse(*read);
}

}  // namespace

std::string TDLMSServices::DoReadAttributes(PDLMSProtocolContext Context, const std::string& RequestXml) {
  TExtendedContext& state = State(Context);
  auto request = TMake::COSEMPduFromXml("<GetRequest> " + RequestXml + " </GetRequest>");
  if (!IsLogicalName(*Context)) return ReadPath(Context, *request);
  if ((Context->Options & 1) == 0 && PPContains(state.NegotiatedConformance, rcACCESS)) {
    return AccessPath(Context, *request);
  }
  return GetPath(Context, *request);
}

}  // namespace brannick::engine

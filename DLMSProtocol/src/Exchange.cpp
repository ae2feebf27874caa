// Every APDU the engine sends goes through here: protections on and off, general block transfer,
// and the caller's transport callback.
#include "Engine.h"

namespace brannick::engine {

using namespace brannick::protection;

namespace {

constexpr int kGBTTag = 0xE0;
constexpr int kGBTHeaderRoom = 13;

void LogPdu(PDLMSProtocolContext Context, const TCOSEMPduBase& Pdu, const char* Title) {
  State(Context).Log().LogProtocolItem(Pdu, Title, 20);
}

// ---------------------------------------------------------------------------------------------
// The caller's transport: the only place where octets leave the engine.

class TIOTransfer {
 public:
  static std::string SendReceiveData(PDLMSProtocolContext Context, const std::string& OutData) {
    TExtendedContext& state = State(Context);
    if (!Context->SendReceiveDataFunc)
      throw EAssertionFailed("Call-back \"SendReceiveDataFunc\" is not specified");
    int32_t inLength = 0;
    int32_t rc = Context->SendReceiveDataFunc(Context, reinterpret_cast<const uint8_t*>(OutData.data()),
                                              static_cast<int32_t>(OutData.size()), state.InBuffer.get(),
                                              kInBufferSize, &inLength);
    if (rc != 0) throw Exception(CallBackResultText(*Context));
    // The callback's length is outside input too: never read past the buffer it was given.
    if (inLength < 0 || inLength > kInBufferSize) {
      throw Exception(Format("The transport call-back reported %d octets received into a buffer of %d octets",
                             inLength, kInBufferSize));
    }
    return std::string(reinterpret_cast<const char*>(state.InBuffer.get()), static_cast<size_t>(inLength));
  }
  static std::string ReceiveData(PDLMSProtocolContext) {
    throw Exception("TIOTransfer.ReceiveData not implemented");
  }
};

// ---------------------------------------------------------------------------------------------
// General block transfer.

class TBlockTransfer {
 public:
  static std::string SendReceiveData(PDLMSProtocolContext Context, const std::string& RequestPdu) {
    TExtendedContext& state = State(Context);
    if (static_cast<int64_t>(RequestPdu.size()) > state.ServerMaxReceivePduSize) {
      return SendInBlocks(Context, RequestPdu);
    }
    std::string response = TIOTransfer::SendReceiveData(Context, RequestPdu);
    if (!response.empty() && static_cast<uint8_t>(response[0]) == kGBTTag) {
      state.ResponseReceivedUsingGBT = true;
      return ReceiveInBlocks(Context, response);
    }
    return response;
  }
  static std::string ReceiveData(PDLMSProtocolContext Context) { return TIOTransfer::ReceiveData(Context); }

 private:
  static std::unique_ptr<T_COSEMpdu> NewGBT(int Control, int Number, int Ack, std::string_view Data) {
    auto pdu = TMake::COSEMPduFromXml(
        "<GeneralBlockTransfer>  <BlockControl Value = \"00\" />  <BlockNumber Value = \"0000\" />  "
        "<BlockNumberAck Value = \"0000\" />  <BlockData Value = \"\" /></GeneralBlockTransfer>");
    auto* gbt = pdu->ValueAs<T_GeneralBlockTransfer>();
    gbt->BlockControl()->Value = static_cast<uint8_t>(Control);
    gbt->BlockNumber()->Value = static_cast<uint16_t>(Number);
    gbt->BlockNumberAck()->Value = static_cast<uint16_t>(Ack);
    gbt->BlockData()->Value = std::string(Data);
    return pdu;
  }

  static std::string Exchange(PDLMSProtocolContext Context, const T_COSEMpdu& Gbt) {
    LogPdu(Context, Gbt, "SENT GBT:");
    std::string octets;
    Gbt.EncodeToPduStr(octets);
    return TIOTransfer::SendReceiveData(Context, octets);
  }

  static std::string SendInBlocks(PDLMSProtocolContext Context, const std::string& Request) {
    const int32_t limit = State(Context).ServerMaxReceivePduSize;
    const int64_t blockSize = static_cast<int64_t>(limit) - kGBTHeaderRoom;
    if (blockSize <= 0) {
      throw Exception(
          Format("The server's maximum receive PDU size (%d) leaves no room for block data", limit));
    }
    int n = 1, a = 0;
    size_t position = 0;
    while (true) {
      size_t take = std::min<size_t>(static_cast<size_t>(blockSize), Request.size() - position);
      bool last = position + take >= Request.size();
      auto gbt = NewGBT(last ? 0x81 : 0x01, n, a, std::string_view(Request).substr(position, take));
      position += take;
      std::string answer = Exchange(Context, *gbt);
      if (answer.empty() || static_cast<uint8_t>(answer[0]) != kGBTTag)
        throw Exception("GeneralBlockTransfer expected");
      auto reply = TMake::COSEMPduFromPdu(answer);
      LogPdu(Context, *reply, "RECEIVED GBT:");
      auto* r = reply->ValueAs<T_GeneralBlockTransfer>();
      if (r->BlockNumberAck()->Value != n) throw Exception("Unexpected \"BlockNumberAck\"");
      if (last) {
        if (r->BlockControl()->Value != 0x81) {
          throw Exception("Last GBT received is does not indicate 'last block' (not supported)");
        }
        return r->BlockData()->Value;
      }
      ++n;
      ++a;
    }
  }

  static std::string ReceiveInBlocks(PDLMSProtocolContext Context, const std::string& First) {
    int expected = 1, own = 1;
    std::string collected;
    auto pdu = TMake::COSEMPduFromPdu(First);
    LogPdu(Context, *pdu, "RECEIVED GBT:");
    while (true) {
      auto* gbt = pdu->ValueAs<T_GeneralBlockTransfer>();
      int number = gbt->BlockNumber()->Value;
      if (number != expected) throw Exception(Format("Unexpected block number %d", number));
      ++expected;
      collected += gbt->BlockData()->Value;
      if (gbt->BlockControl()->Value & 0x80) break;
      auto ack = NewGBT(0x81, own++, number, "");
      pdu = TMake::COSEMPduFromPdu(Exchange(Context, *ack));
      if (pdu->Tag != kGBTTag) {
        throw Exception("Unexpected service \"" + pdu->Value->FriendlyName() + "\"");
      }
      LogPdu(Context, *pdu, "RECEIVED GBT:");
    }
    if (collected.empty()) throw Exception("GBT transfered no data");
    return collected;
  }
};

// ---------------------------------------------------------------------------------------------
// Protections.

class TCiphering {
 public:
  static std::unique_ptr<T_COSEMpdu> SendReceiveAPDUs(PDLMSProtocolContext Context,
                                                      const T_COSEMpdu& Request) {
    TExtendedContext& state = State(Context);
    TProtectionLayers stack =
        state.UseProtectionAppliedToInitiateRequest
            ? InitiateRequestProtectionStack(Context, state.ProtectionAppliedToInitiateRequest)
            : ProtectionStackFromContext(Context);
    const bool associationOrRelease = Request.Tag == 96 || Request.Tag == 98;
    std::string octets;
    if (Context->SecuritySuite >= 1 && Context->SecuritySuite <= 3 && stack.Count() > 0 &&
        !associationOrRelease) {
      stack.SetMinimumProtection();
      auto protectedPdu = stack.Apply(Request, state.Keys(), state.Log());
      LogPdu(Context, *protectedPdu, "REQUEST:");
      protectedPdu->EncodeToPduStr(octets);
    } else {
      LogPdu(Context, Request, "REQUEST:");
      Request.EncodeToPduStr(octets);
    }
    std::string answer = TBlockTransfer::SendReceiveData(Context, octets);
    TProtectionLayers received;
    auto response = RemoveProtection(Context, answer, received);
    if (!response) response = TMake::COSEMPduFromPdu(answer);
    LogPdu(Context, *response, "RESPONSE:");
    return response;
  }
};

TCOSEMProtectionServices ServicesOf(uint32_t bits) {
  return TCOSEMProtectionServices::FromBits(bits & 0x07);
}

void FillGeneralFields(PDLMSProtocolContext Context, const ::TProtectionLayer& Description,
                       TProtectionLayerGeneral& Layer) {
  Layer.TransactionId = ToString(Description.TransactionId);
  Layer.OriginatorSystemTitle =
      OctetsAt(Description.Originator == 2 ? Context->ThirdPartysystemTitle : Context->ClientSystemTitle, 8);
  Layer.RecipientSystemTitle = OctetsAt(Context->ServerSystemTitle, 8);
  Layer.DateTime = Description.DateTime ? DateTimeNow() : std::string();
  Layer.OtherInformation = ToString(Description.OtherInformation);
}

std::unique_ptr<protection::TProtectionLayer> LayerFromDescription(PDLMSProtocolContext Context,
                                                                   const ::TProtectionLayer& d) {
  auto counter = [Context] { return NextInvocationCounter(Context); };
  const std::string clientTitle = OctetsAt(Context->ClientSystemTitle, 8);
  std::unique_ptr<protection::TProtectionLayer> layer;
  if (d.Kind == 1) {
    if (d.Style >= 1 && d.Style <= 4) {
      std::unique_ptr<TProtectionLayerGloDed> gloDed;
      if (d.Style <= 2)
        gloDed = std::make_unique<TProtectionLayerGloDedService>();
      else
        gloDed = std::make_unique<TProtectionLayerGloDedGeneral>();
      gloDed->Dedicated = d.Style == 2 || d.Style == 4;
      gloDed->SystemTitle = clientTitle;
      gloDed->FrameCounterFunc = counter;
      layer = std::move(gloDed);
    } else if (d.Style == 5) {
      auto general = std::make_unique<TProtectionLayerGeneralCiphering>();
      FillGeneralFields(Context, d, *general);
      general->FrameCounterFunc = counter;
      switch (d.KeyInfo) {
        case 1:
          general->KeyInfo = KeyInfoIdentified(kiGUEK);
          break;
        case 2:
          general->KeyInfo = KeyInfoWrapped(kiKEK);
          break;
        case 3:
          general->KeyInfo = KeyInfoAgreed(kaOPDH);
          break;
        case 4:
          general->KeyInfo = KeyInfoAgreed(kaSUM);
          break;
        default:
          throw Exception("Protection layer key info needed");
      }
      layer = std::move(general);
    } else {
      throw Exception("Protection layer style needed");
    }
    layer->MaxCOSEMProtectionServices = {psAuthentication, psEncryption};
  } else if (d.Kind == 2) {
    auto signing = std::make_unique<TProtectionLayerGeneralSigning>();
    FillGeneralFields(Context, d, *signing);
    layer = std::move(signing);
    layer->MaxCOSEMProtectionServices = {psSignature};
  } else {
    throw Exception("Illegal protection layer kind");
  }
  layer->MinCOSEMProtectionServices = ServicesOf(d.ProtectionServices);
  return layer;
}

}  // namespace

TProtectionLayers ProtectionStackFromContext(PDLMSProtocolContext Context) {
  TProtectionLayers stack;
  for (const auto& d : Context->ProtectionLayers) {
    if (d.Kind == 0) break;
    stack.Add(LayerFromDescription(Context, d));
  }
  return stack;
}

TProtectionLayers InitiateRequestProtectionStack(PDLMSProtocolContext Context, TProtectionServices Services) {
  TProtectionLayers result;
  const std::string clientTitle = OctetsAt(Context->ClientSystemTitle, 8);
  if (PPContains(Services, rcSIGNATURE)) {
    std::unique_ptr<protection::TProtectionLayer> signing;
    for (const auto& d : Context->ProtectionLayers) {
      if (d.Kind == 0) break;
      if (d.Kind != 2) continue;
      auto candidate = LayerFromDescription(Context, d);
      if (static_cast<TProtectionLayerGeneralSigning&>(*candidate).OriginatorSystemTitle == clientTitle) {
        signing = std::move(candidate);
        break;
      }
    }
    if (!signing) throw Exception("No layer found to apply SIGNATURE");
    static_cast<TProtectionLayerGeneralSigning&>(*signing).RecipientSystemTitle =
        OctetsAt(Context->ServerSystemTitle, 8);
    signing->COSEMProtectionServices = {psSignature};
    signing->MinCOSEMProtectionServices = {psSignature};
    result.Add(std::move(signing));
  }
  if (PPContains(Services, rcAUTHENTICATION) || PPContains(Services, rcENCRYPTION)) {
    std::unique_ptr<TProtectionLayerGloDed> ciphering;
    if (PPContains(Services, rcSIGNATURE))
      ciphering = std::make_unique<TProtectionLayerGloDedGeneral>();
    else
      ciphering = std::make_unique<TProtectionLayerGloDedService>();
    ciphering->Dedicated = false;
    ciphering->SystemTitle = clientTitle;
    auto services = TProtectionLayers::CTIToCOSEMProtectionServices(Services & ~PPSet(rcSIGNATURE));
    ciphering->COSEMProtectionServices = services;
    ciphering->MinCOSEMProtectionServices = services;
    ciphering->MaxCOSEMProtectionServices = {psAuthentication, psEncryption};
    ciphering->FrameCounterFunc = [Context] { return NextInvocationCounter(Context); };
    result.Add(std::move(ciphering));
  }
  return result;
}

std::unique_ptr<T_COSEMpdu> RemoveProtection(PDLMSProtocolContext Context, std::string_view Octets,
                                             TProtectionLayers& Stack) {
  TExtendedContext& state = State(Context);
  auto pdu = Stack.Remove(Octets, state.Keys(), state.Log(), OctetsAt(Context->ServerSystemTitle, 8));
  if (!pdu) return nullptr;
  Stack.CheckFrameCounter(state.LastServerFrameCounter);
  if (!Stack.CheckRecipientSystemTitle(OctetsAt(Context->ClientSystemTitle, 8))) {
    throw EProtection("The response is addressed to another system title");
  }
  return pdu;
}

std::unique_ptr<T_COSEMpdu> TDLMSServices::SendReceiveCOSEMPdu(PDLMSProtocolContext Context,
                                                               const T_COSEMpdu& Request) {
  return TCiphering::SendReceiveAPDUs(Context, Request);
}

// ---------------------------------------------------------------------------------------------
// The Access service.

std::unique_ptr<T_AccessRequest> NewAccessRequest() {
  auto request = TMake::SomethingFromXml<T_AccessRequest>(
      xmlAccessRequest,
      "<AccessRequest>  <LongInvokeIdAndPriority Value = \"00000000\" />  <DateTime Value = \"\" />  "
      "<AccessRequestBody>    <AccessRequestSpecification Qty = \"AUTO\">    </AccessRequestSpecification>   "
      " "
      "<AccessRequestListOfData Qty = \"AUTO\">    </AccessRequestListOfData>  "
      "</AccessRequestBody></AccessRequest>");
  // Invoke id 1, confirmed, break on error, normal priority, not self-descriptive.
  request->LongInvokeIdAndPriority()->Value = 1u | (1u << 29) | (1u << 30);
  return request;
}

namespace {

std::string DescriptorXml(const char* Element, const char* Descriptor, int ClassId,
                          std::string_view InstanceId, const char* IdElement, int Id,
                          const std::string& Tail) {
  return std::string("<") + Element + "><" + Descriptor + "><ClassId Value = \"" + Hex4(ClassId) +
         "\"/><InstanceId Value = \"" + Hex(InstanceId) + "\" /><" + IdElement + " Value = \"" + Hex2(Id) +
         "\" /></" + Descriptor + ">" + Tail + "</" + Element + ">";
}

void AddItem(T_AccessRequest& Request, const std::string& Specification, PduPtr Data) {
  auto body = Request.AccessRequestBody();
  body->AccessRequestSpecification()->Add(
      TMake::SomethingFromXml(xmlIgnore, T_AccessRequestSpecification::Class, Specification));
  body->AccessRequestListOfData()->Add(std::move(Data));
}

PduPtr NullData() {
  return TMake::SomethingFromXml(xmlIgnore, T_Data::Class, "<NullData />");
}

}  // namespace

void AddAccessGet(T_AccessRequest& Request, const T_AttributeDescriptor& D,
                  const T_SelectiveAccessDescriptor* S) {
  const int classId = D.ClassId()->Value;
  const std::string& instance = D.InstanceId()->Value;
  const int attribute = D.AttributeId()->Value;
  if (!S) {
    AddItem(Request,
            DescriptorXml("AccessRequestGet", "AttributeDescriptor", classId, instance, "AttributeId",
                          attribute, ""),
            NullData());
    return;
  }
  auto selection = S->CloneAs();
  selection->XMLId = xmlAccessSelection;
  selection->AccessParameters()->XMLId = xmlAccessParameters;
  AddItem(Request,
          DescriptorXml("AccessRequestGetWithSelection", "AttributeDescriptor", classId, instance,
                        "AttributeId", attribute, selection->ToXMLString()),
          NullData());
}

void AddAccessSet(T_AccessRequest& Request, const T_AttributeDescriptor& D, const T_Data& Value) {
  AddItem(Request,
          DescriptorXml("AccessRequestSet", "AttributeDescriptor", D.ClassId()->Value, D.InstanceId()->Value,
                        "AttributeId", D.AttributeId()->Value, ""),
          Value.Clone());
}

void AddAccessAction(T_AccessRequest& Request, const T_MethodDescriptor& D, const T_Data* Parameters) {
  AddItem(Request,
          DescriptorXml("AccessRequestAction", "MethodDescriptor", D.ClassId()->Value, D.InstanceId()->Value,
                        "MethodId", D.MethodId()->Value, ""),
          Parameters ? Parameters->Clone() : NullData());
}

std::unique_ptr<T_AccessResponse> AccessExchange(PDLMSProtocolContext Context, T_AccessRequest& Request) {
  auto copy = Request.CloneAs();
  copy->XMLId = xmlAccessRequest;
  auto apdu = CreateVariant<T_COSEMpdu>(xmlAccessRequest, std::move(copy));
  auto response = TDLMSServices::SendReceiveCOSEMPdu(Context, *apdu);
  if (response->Tag == 216) throw EExceptionResponse("Unexpected response");
  auto* access = response->ValueAs<T_AccessResponse>();
  if (!access) throw EProtocol("Unexpected response");
  if (access->LongInvokeIdAndPriority()->Value != Request.LongInvokeIdAndPriority()->Value) {
    throw EProtocol("Wrong value of long-invoke-id-and-priority");
  }
  if (!access->DateTime()->Value.empty()) throw EProtocol("Unexpected \"date-time\"");
  auto* body = access->AccessResponseBody();
  if (body->AccessRequestSpecification()) {
    throw EProtocol("Unexpected \"access-request-specification\" in response");
  }
  if (body->AccessResponseListOfData()->ElementCount() !=
      Request.AccessRequestBody()->AccessRequestSpecification()->ElementCount()) {
    throw EProtocol("Unexpected number of elements in \"list-of-data\" in response");
  }
  // Hand the response on without its APDU wrapper.
  auto result = access->CloneAs();
  return result;
}

}  // namespace brannick::engine

// The engine's inside: failure classes, the association state, the request builders and the
// services behind the exported functions.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "DLMSProtocol/include/DLMSProtocol.h"
#include "Protection/PPReservedConst.h"
#include "Protection/ProtectionLayers.h"
#include "Protection/Security.h"
#include "common/Common.h"
#include "xmlpdu/Acse.h"
#include "xmlpdu/Initiate.h"

namespace brannick::engine {

using namespace brannick::xmlpdu;
using protection::TLoggingContext;
using protection::TProtectionLayers;
using protection::TSecurityMaterialClient;

// A peer that broke the protocol.
class EProtocol : public Exception {
 public:
  using Exception::Exception;
};
// The peer answered with an exception response.
class EExceptionResponse : public EProtocol {
 public:
  using EProtocol::EProtocol;
};
// The association procedure failed; the association cannot be used.
class EFatalFailure : public Exception {
 public:
  using Exception::Exception;
};
// A confirmed request got no answer.
class ENoResponse : public Exception {
 public:
  using Exception::Exception;
};

enum TAssociationState { asUnknown, asIdle, asAssociated };

inline constexpr int32_t kMagicNumber = 0x64F4C12B;
inline constexpr int32_t kInBufferSize = 262144;
inline constexpr int32_t kUnlimitedPduSize = 2147483647;

// Everything the engine knows about one association, owned by the context through ReservedRef.
class TExtendedContext {
 public:
  int32_t MagicNumber = kMagicNumber;
  TAssociationState AssociationState = asUnknown;
  std::string AAREXml;
  TPPReservedConstSet NegotiatedConformance = 0;
  int32_t ServerMaxReceivePduSize = 0;
  bool ResponseReceivedUsingGBT = false;
  std::unique_ptr<T_COSEMpdu> FAARQCOSEMPdu;
  std::unique_ptr<T_COSEMpdu> FAARECOSEMPdu;
  std::unique_ptr<TSecurityMaterialClient> FSecurityMaterial;
  std::unique_ptr<T_InitiateRequest> FInitiateRequest;
  std::unique_ptr<TLoggingContext> FLoggingContext;
  TProtectionServices ProtectionAppliedToInitiateRequest = 0;
  bool UseProtectionAppliedToInitiateRequest = false;
  std::unique_ptr<uint8_t[]> InBuffer{new uint8_t[kInBufferSize]};
  std::string Result;
  // The newest invocation counter accepted from the server in this association.
  std::optional<uint32_t> LastServerFrameCounter;

  TExtendedContext();
  ~TExtendedContext();
  TExtendedContext(const TExtendedContext&) = delete;
  TExtendedContext& operator=(const TExtendedContext&) = delete;

  // The live state a context designates, or null. Only states this engine made and has not freed
  // count: the address is looked up before it is read.
  static TExtendedContext* Of(const TDLMSProtocolContext* Context);

  // The log sinks; none exist before the association procedure starts.
  const TLoggingContext& Log() const;
  TSecurityMaterialClient& Keys() const;
};

// The default invocation counter: never repeats within a process.
class TFrameCounter {
 public:
  static uint32_t GetNext();
};

// Turns texts and octets into PDU objects and builds the requests the engine makes itself.
class TMake {
 public:
  static std::unique_ptr<T_COSEMpdu> COSEMPduFromXml(std::string_view Xml);
  static std::unique_ptr<T_COSEMpdu> COSEMPduFromPdu(std::string_view Pdu);
  static std::unique_ptr<T_Data> DataFromXml(std::string_view Xml);
  static std::unique_ptr<T_Data> DataFromPdu(std::string_view Pdu);
  static std::unique_ptr<T_ReadResponse> ReadResponseFromPdu(std::string_view Pdu);
  static PduPtr SomethingFromXml(TXMLId XMLId, const TPduClass& OfClass, std::string_view Xml);
  template <class T>
  static std::unique_ptr<T> SomethingFromXml(TXMLId XMLId, std::string_view Xml) {
    return std::unique_ptr<T>(static_cast<T*>(SomethingFromXml(XMLId, T::Class, Xml).release()));
  }

  static std::unique_ptr<T_COSEMpdu> GetRequestNormal(
      int ClassId, std::string_view InstanceId, int AttributeId, int InvokeIdAndPriority,
      const T_SelectiveAccessDescriptor* SelectiveAccessDescriptor);
  static std::unique_ptr<T_COSEMpdu> SetRequestNormal(int ClassId, std::string_view InstanceId,
                                                      int AttributeId, int InvokeIdAndPriority,
                                                      const T_Data& Data);
  static std::unique_ptr<T_COSEMpdu> ActionRequestNormal(int ClassId, std::string_view InstanceId,
                                                         int MethodId, int InvokeIdAndPriority,
                                                         const T_Data* Data);

  static std::unique_ptr<T_COSEMpdu> GetRequestForNextDataBlock(int InvokeIdAndPriority,
                                                                uint32_t BlockNumber);
  static std::unique_ptr<T_COSEMpdu> SetRequestWithFirstDataBlock(int ClassId, std::string_view InstanceId,
                                                                  int AttributeId, int InvokeIdAndPriority);
  static std::unique_ptr<T_COSEMpdu> SetRequestWithDataBlock();
  static std::unique_ptr<T_COSEMpdu> WriteRequest(uint16_t ObjectName, const T_Data& Data);
  static std::unique_ptr<T_COSEMpdu> WriteRequestBlockTransfer(bool LastBlock, uint16_t BlockNumber,
                                                               std::string_view RawData);
  static std::unique_ptr<T_Data> DataOctetString(std::string_view S);
  static std::unique_ptr<T_Data> EmptyDataArray();
  static std::unique_ptr<T_DataAccessResult> DataAccessResult(int V);

  static std::string DataAlternativeXml(const T_Data& Data);
  static std::string StripDataElement(std::string Xml);
  static std::string OctetStringOfData(const T_Data& Data);
  static std::unique_ptr<T_VariableAccessSpecification> VariableNameSpecification(uint16_t ShortName);
};

// The services behind the exported functions.
class TDLMSServices {
 public:
  static void DoEstablishAA(PDLMSProtocolContext Context);
  static std::string DoReadAttributes(PDLMSProtocolContext Context, const std::string& RequestXml);
  static std::string DoWriteAttributes(PDLMSProtocolContext Context, const std::string& RequestXml);
  static std::string DoInvokeMethod(PDLMSProtocolContext Context, const std::string& RequestXml,
                                    bool ExpectReturnParameters);
  static void ReleaseAA(PDLMSProtocolContext Context);
  static std::unique_ptr<T_COSEMpdu> SendReceiveCOSEMPdu(PDLMSProtocolContext Context,
                                                         const T_COSEMpdu& Request);
};

// ---------------------------------------------------------------------------------------------
// Helpers shared by the services.

TExtendedContext& State(PDLMSProtocolContext Context);
bool IsLogicalName(const TDLMSProtocolContext& Context);
bool IsCipheringContext(const TDLMSProtocolContext& Context);
// The octets of a byte array of the record.
std::string ToString(const TByteArray& a);
// n octets at p, or empty when p is null.
std::string OctetsAt(const uint8_t* p, size_t n);
std::string Hex2(int v);
std::string Hex4(int v);
std::string Hex(std::string_view octets);

// Calls the caller's short-name callbacks.
uint16_t ShortNameOfAttribute(PDLMSProtocolContext Context, std::string_view InstanceId, int ClassId,
                              int AttributeId);
uint16_t ShortNameOfMethod(PDLMSProtocolContext Context, std::string_view InstanceId, int ClassId,
                           int MethodId);
// The text a failing callback left in CallBackResult.
std::string CallBackResultText(const TDLMSProtocolContext& Context);
uint32_t NextInvocationCounter(PDLMSProtocolContext Context);

// The protection stacks of the exchange.
TProtectionLayers ProtectionStackFromContext(PDLMSProtocolContext Context);
TProtectionLayers InitiateRequestProtectionStack(PDLMSProtocolContext Context, TProtectionServices Services);
// Removes the protections of a received APDU and checks the stack; null when it carries none.
std::unique_ptr<T_COSEMpdu> RemoveProtection(PDLMSProtocolContext Context, std::string_view Octets,
                                             TProtectionLayers& Stack);
// The local time now as the 12-octet date-time.
std::string DateTimeNow();

// The Access service: sends the request's items and checks the response.
std::unique_ptr<T_AccessResponse> AccessExchange(PDLMSProtocolContext Context, T_AccessRequest& Request);
std::unique_ptr<T_AccessRequest> NewAccessRequest();
void AddAccessGet(T_AccessRequest& Request, const T_AttributeDescriptor& Descriptor,
                  const T_SelectiveAccessDescriptor* Selection);
void AddAccessSet(T_AccessRequest& Request, const T_AttributeDescriptor& Descriptor, const T_Data& Value);
void AddAccessAction(T_AccessRequest& Request, const T_MethodDescriptor& Descriptor,
                     const T_Data* Parameters);

}  // namespace brannick::engine

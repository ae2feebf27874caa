/*
 * The DLMS/COSEM protocol engine: its one public interface.
 *
 * A caller clears a TDLMSProtocolContext, fills in the association parameters, keys and callbacks,
 * calls EstablishAA once per association, then ReadAttributes, WriteAttributes, InvokeMethod or
 * SendReceiveAPDU as often as it likes, and finally ReleaseAA. Requests and responses are XML texts
 * (or raw APDU octets for SendReceiveAPDU); every octet goes to the meter and comes back through
 * the caller's SendReceiveDataFunc. Every function returns 0 on success and 1 on failure, with the
 * message in Context->Result.
 *
 * The record's layout is fixed: 592 octets with 4-octet addresses; with wider addresses the field
 * order stays and every field has its natural alignment.
 */
#ifndef BRANNICK_DLMSPROTOCOL_H
#define BRANNICK_DLMSPROTOCOL_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define DLMSPROTOCOL_API __declspec(dllexport)
#else
#define DLMSPROTOCOL_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An octet run owned by the caller; Size <= 0 means empty whatever Bytes holds. */
typedef struct TByteArray {
  int32_t Size;
  const uint8_t* Bytes;
} TByteArray;

/* One protection the caller wants on requests. Kind 0 ends the list. */
typedef struct TProtectionLayer {
  int32_t Kind;       /* 0 empty slot, 1 ciphering layer, 2 signing layer */
  int32_t Style;      /* ciphering: 1 glo, 2 ded, 3 general-glo, 4 general-ded, 5 general ciphering */
  int32_t KeyInfo;    /* general ciphering: 1 identified, 2 wrapped, 3 agreed (one-pass DH), 4 agreed (static unified) */
  int32_t Originator; /* general ciphering and signing: 1 the client, 2 the third party */
  int32_t DateTime;   /* general ciphering and signing: carry the current date and time */
  TByteArray TransactionId;
  TByteArray OtherInformation;
  uint32_t ProtectionServices; /* bit 0 authentication, bit 1 encryption, bit 2 digital signature */
} TProtectionLayer;

typedef struct TDLMSProtocolContext TDLMSProtocolContext;
typedef TDLMSProtocolContext* PDLMSProtocolContext;

typedef void (*TLogStringFunc)(const char* s);
/* 0 success, any other value failure (with a text in Context->CallBackResult). */
typedef int32_t (*TSendReceiveDataFunc)(PDLMSProtocolContext Context, const uint8_t* OutDataBuffer,
                                        int32_t OutDataLength, uint8_t* InDataBuffer, int32_t MaxInDataLength,
                                        int32_t* InDataLength);
/* 1 failure (with a text in Context->CallBackResult), any other value success. */
typedef int32_t (*TGetShortNameOfAttributeFunc)(PDLMSProtocolContext Context, const uint8_t* InstanceId,
                                                int32_t ClassId, int32_t AttributeId, uint16_t* ShortName);
typedef int32_t (*TGetShortNameOfMethodFunc)(PDLMSProtocolContext Context, const uint8_t* InstanceId,
                                             int32_t ClassId, int32_t MethodId, uint16_t* ShortName);
typedef uint32_t (*TGetNextInvocationCounterFunc)(void);

struct TDLMSProtocolContext {
  int32_t ClientId;           /* never read by the engine */
  int32_t ServerId;           /* never read by the engine */
  int32_t ApplicationContext; /* 1 SN, 2 SN with ciphering, 3 LN, 4 LN with ciphering */
  int32_t MechanismName;      /* 1 lowest, 2 low (password), 3 high, 4 MD5, 5 SHA-1, 6 GMAC, 7 SHA-256, 8 ECDSA */
  int32_t UseDedicatedKey;
  uint8_t SignInitiateRequest;
  uint8_t Reserved1[3];
  TByteArray Secret;       /* password (mechanism 2); shared secret (mechanisms 4, 5, 7) */
  TByteArray HLSChallenge; /* empty: the engine draws one */
  int32_t ClientUserIdSupported;
  int32_t ClientUserId;
  int32_t RLRQSupported;
  int32_t SecuritySuite; /* 0 none; 1, 2, 3 for security suites 0, 1, 2 */
  const uint8_t* EncryptionKey;
  const uint8_t* AuthenticationKey;
  const uint8_t* MasterKey;
  const uint8_t* ClientPrivateSigningKey;
  const uint8_t* ClientPublicSigningKey;
  const uint8_t* ClientPrivateKeyAgreementKey;
  const uint8_t* ClientPublicKeyAgreementKey;
  const uint8_t* ClientPrivateEphemeralKey;
  const uint8_t* ClientPublicEphemeralKey;
  const uint8_t* ThirdPartyPrivateSigningKey;
  const uint8_t* ThirdPartyPublicSigningKey;
  const uint8_t* ThirdPartyPrivateKeyAgreementKey;
  const uint8_t* ThirdPartyPublicKeyAgreementKey;
  const uint8_t* ThirdPartyPrivateEphemeralKey;
  const uint8_t* ThirdPartyPublicEphemeralKey;
  const uint8_t* ServerPublicSigningKey;
  const uint8_t* ServerPublicKeyAgreementKey;
  const uint8_t* ClientSystemTitle; /* 8 octets */
  const uint8_t* ThirdPartysystemTitle;
  const uint8_t* ServerSystemTitle;
  TProtectionLayer ProtectionLayers[4];
  uint32_t Options;              /* bit 0: never use the Access service */
  uint32_t DoNotAdvertizeCBBits; /* bit k removes conformance bit k from the proposal */
  const char* Result;            /* set by the engine: response or error text of the last call */
  char CallBackResult[256];      /* error text of a failing callback */
  TLogStringFunc LogStringFunc;
  TSendReceiveDataFunc SendReceiveDataFunc;
  TGetShortNameOfAttributeFunc GetShortNameOfAttributeFunc;
  TGetShortNameOfMethodFunc GetShortNameOfMethodFunc;
  TGetNextInvocationCounterFunc GetNextInvocationCounterFunc;
  void* ReservedRef;        /* the engine's association state */
  void* ReservedForDllUser; /* free for the caller */
};

DLMSPROTOCOL_API int32_t ClearContext(PDLMSProtocolContext Context);
DLMSPROTOCOL_API int32_t EstablishAA(PDLMSProtocolContext Context);
DLMSPROTOCOL_API int32_t ReadAttributes(PDLMSProtocolContext Context, const char* RequestXml);
DLMSPROTOCOL_API int32_t WriteAttributes(PDLMSProtocolContext Context, const char* RequestXml);
DLMSPROTOCOL_API int32_t InvokeMethod(PDLMSProtocolContext Context, const char* RequestXml,
                                      int32_t ExpectReturnParameters);
DLMSPROTOCOL_API int32_t ReleaseAA(PDLMSProtocolContext Context);
DLMSPROTOCOL_API int32_t SendReceiveAPDU(PDLMSProtocolContext Context, const uint8_t* OutAPDU, int32_t OutAPDULength,
                                         uint8_t* InAPDU, int32_t MaxInAPDULength, int32_t* InAPDULength);
DLMSPROTOCOL_API const char* DLMSProtocolVersion(void);

#ifdef __cplusplus
} /* extern "C" */
#define DLMSPROTOCOL_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define DLMSPROTOCOL_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

/* The layout is part of the interface: any change here breaks every program built against it. */
#if UINTPTR_MAX == 0xFFFFFFFFu
DLMSPROTOCOL_STATIC_ASSERT(sizeof(TByteArray) == 8, "TByteArray layout");
DLMSPROTOCOL_STATIC_ASSERT(sizeof(TProtectionLayer) == 40, "TProtectionLayer layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TProtectionLayer, TransactionId) == 20, "TProtectionLayer layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TProtectionLayer, OtherInformation) == 28, "TProtectionLayer layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TProtectionLayer, ProtectionServices) == 36, "TProtectionLayer layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TDLMSProtocolContext, UseDedicatedKey) == 16, "context layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TDLMSProtocolContext, SignInitiateRequest) == 20, "context layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TDLMSProtocolContext, Secret) == 24, "context layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TDLMSProtocolContext, HLSChallenge) == 32, "context layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TDLMSProtocolContext, ClientUserIdSupported) == 40, "context layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TDLMSProtocolContext, SecuritySuite) == 52, "context layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TDLMSProtocolContext, EncryptionKey) == 56, "context layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TDLMSProtocolContext, ServerPublicKeyAgreementKey) == 120, "context layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TDLMSProtocolContext, ClientSystemTitle) == 124, "context layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TDLMSProtocolContext, ServerSystemTitle) == 132, "context layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TDLMSProtocolContext, ProtectionLayers) == 136, "context layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TDLMSProtocolContext, Options) == 296, "context layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TDLMSProtocolContext, DoNotAdvertizeCBBits) == 300, "context layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TDLMSProtocolContext, Result) == 304, "context layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TDLMSProtocolContext, CallBackResult) == 308, "context layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TDLMSProtocolContext, LogStringFunc) == 564, "context layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TDLMSProtocolContext, SendReceiveDataFunc) == 568, "context layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TDLMSProtocolContext, GetShortNameOfAttributeFunc) == 572, "context layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TDLMSProtocolContext, GetShortNameOfMethodFunc) == 576, "context layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TDLMSProtocolContext, GetNextInvocationCounterFunc) == 580, "context layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TDLMSProtocolContext, ReservedRef) == 584, "context layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TDLMSProtocolContext, ReservedForDllUser) == 588, "context layout");
DLMSPROTOCOL_STATIC_ASSERT(sizeof(TDLMSProtocolContext) == 592, "context layout");
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
DLMSPROTOCOL_STATIC_ASSERT(sizeof(TByteArray) == 16, "TByteArray layout");
DLMSPROTOCOL_STATIC_ASSERT(sizeof(TProtectionLayer) == 64, "TProtectionLayer layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TProtectionLayer, TransactionId) == 24, "TProtectionLayer layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TProtectionLayer, OtherInformation) == 40, "TProtectionLayer layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TProtectionLayer, ProtectionServices) == 56, "TProtectionLayer layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TDLMSProtocolContext, UseDedicatedKey) == 16, "context layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TDLMSProtocolContext, SignInitiateRequest) == 20, "context layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TDLMSProtocolContext, Secret) == 24, "context layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TDLMSProtocolContext, HLSChallenge) == 40, "context layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TDLMSProtocolContext, ClientUserIdSupported) == 56, "context layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TDLMSProtocolContext, SecuritySuite) == 68, "context layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TDLMSProtocolContext, EncryptionKey) == 72, "context layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TDLMSProtocolContext, ServerPublicKeyAgreementKey) == 200, "context layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TDLMSProtocolContext, ClientSystemTitle) == 208, "context layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TDLMSProtocolContext, ServerSystemTitle) == 224, "context layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TDLMSProtocolContext, ProtectionLayers) == 232, "context layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TDLMSProtocolContext, Options) == 488, "context layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TDLMSProtocolContext, DoNotAdvertizeCBBits) == 492, "context layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TDLMSProtocolContext, Result) == 496, "context layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TDLMSProtocolContext, CallBackResult) == 504, "context layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TDLMSProtocolContext, LogStringFunc) == 760, "context layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TDLMSProtocolContext, GetNextInvocationCounterFunc) == 792, "context layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TDLMSProtocolContext, ReservedRef) == 800, "context layout");
DLMSPROTOCOL_STATIC_ASSERT(offsetof(TDLMSProtocolContext, ReservedForDllUser) == 808, "context layout");
DLMSPROTOCOL_STATIC_ASSERT(sizeof(TDLMSProtocolContext) == 816, "context layout");
#endif

#endif /* BRANNICK_DLMSPROTOCOL_H */

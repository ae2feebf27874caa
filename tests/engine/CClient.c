/* A program written in C that uses the engine through its public header only. It plays a meter
   that accepts the association, answers one get with an unsigned 5, and accepts the release. */
#include <stdio.h>
#include <string.h>

#include "DLMSProtocol.h"

static int step = 0;

static int32_t Transport(PDLMSProtocolContext Context, const uint8_t* Out, int32_t OutLength, uint8_t* In,
                         int32_t MaxIn, int32_t* InLength) {
  static const uint8_t aare[] = {0x61, 0x29, 0xA1, 0x09, 0x06, 0x07, 0x60, 0x85, 0x74, 0x05, 0x08, 0x01, 0x01,
                                 0xA2, 0x03, 0x02, 0x01, 0x00, 0xA3, 0x05, 0xA1, 0x03, 0x02, 0x01, 0x00,
                                 0xBE, 0x10, 0x04, 0x0E, 0x08, 0x00, 0x06, 0x5F, 0x1F, 0x04, 0x00, 0x00,
                                 0x1E, 0x1D, 0x04, 0x00, 0x00, 0x07};
  static const uint8_t get[] = {0xC4, 0x01, 0xC1, 0x00, 0x11, 0x05};
  static const uint8_t rlre[] = {0x63, 0x03, 0x80, 0x01, 0x00};
  const uint8_t* answer;
  int32_t length;
  (void)OutLength;
  switch (step++) {
    case 0: answer = aare; length = (int32_t)sizeof aare; break;
    case 1: answer = get; length = (int32_t)sizeof get; break;
    case 2:
      if (Out[0] != 0x62) return 1;
      answer = rlre;
      length = (int32_t)sizeof rlre;
      break;
    default:
      strcpy(Context->CallBackResult, "No response");
      return 1;
  }
  if (length > MaxIn) return 1;
  memcpy(In, answer, (size_t)length);
  *InLength = length;
  return 0;
}

int main(void) {
  TDLMSProtocolContext context;
  ClearContext(&context);
  context.ApplicationContext = 3;
  context.MechanismName = 1;
  context.RLRQSupported = 1;
  context.Options = 1;
  context.SendReceiveDataFunc = Transport;
  if (EstablishAA(&context) != 0) {
    printf("EstablishAA: %s\n", context.Result);
    return 1;
  }
  if (ReadAttributes(&context,
                     "<GetRequestNormal><InvokeIdAndPriority Value=\"C1\" /><AttributeDescriptor><ClassId "
                     "Value=\"0001\" /><InstanceId Value=\"0000600100FF\" /><AttributeId Value=\"02\" />"
                     "</AttributeDescriptor></GetRequestNormal>") != 0) {
    printf("ReadAttributes: %s\n", context.Result);
    return 1;
  }
  if (strstr(context.Result, "<Unsigned Value=\"05\" />") == NULL) {
    printf("unexpected answer: %s\n", context.Result);
    return 1;
  }
  if (ReleaseAA(&context) != 0) {
    printf("ReleaseAA: %s\n", context.Result);
    return 1;
  }
  printf("%s: associated, read, released\n", DLMSProtocolVersion());
  return 0;
}

#include "ScriptedMeter.h"

#include <cstring>

#include "xmlpdu/infra/Misc.h"

namespace brannick::enginetest {

TScriptedMeter* TScriptedMeter::Current = nullptr;

std::string HexOf(const std::string& octets) {
  return xmlpdu::TMisc::ByteStrToHexStr(octets);
}
std::string OctetsOf(const std::string& hex) {
  return xmlpdu::TMisc::HexStrToByteStr(hex);
}

namespace {

int32_t Transport(PDLMSProtocolContext Context, const uint8_t* Out, int32_t OutLength, uint8_t* In,
                  int32_t MaxIn, int32_t* InLength) {
  TScriptedMeter& m = *TScriptedMeter::Current;
  std::string request =
      HexOf(std::string(reinterpret_cast<const char*>(Out), static_cast<size_t>(OutLength)));
  m.Sent.push_back(request);
  if (m.Next >= m.Steps.size()) {
    std::strncpy(Context->CallBackResult, "No response", sizeof Context->CallBackResult);
    return 1;
  }
  const TStep& step = m.Steps[m.Next++];
  if (!step.Request.empty() && HexOf(OctetsOf(step.Request)) != request && m.Mismatch.empty()) {
    m.Mismatch =
        "step " + std::to_string(m.Next) + ": expected " + HexOf(OctetsOf(step.Request)) + " got " + request;
  }
  if (step.Fail) {
    std::strncpy(Context->CallBackResult, step.FailText.c_str(), sizeof Context->CallBackResult);
    return step.Fail;
  }
  std::string response = OctetsOf(step.Response);
  if (static_cast<int32_t>(response.size()) > MaxIn) response.resize(static_cast<size_t>(MaxIn));
  std::memcpy(In, response.data(), response.size());
  *InLength = m.ReportedLength >= 0 ? m.ReportedLength : static_cast<int32_t>(response.size());
  return 0;
}

void LogLine(const char* s) {
  if (TScriptedMeter::Current) TScriptedMeter::Current->Log.emplace_back(s);
}

}  // namespace

void TScriptedMeter::Attach(TDLMSProtocolContext& Context) {
  Current = this;
  Context.SendReceiveDataFunc = Transport;
  Context.LogStringFunc = LogLine;
}

}  // namespace brannick::enginetest

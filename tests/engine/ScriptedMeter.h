// A transport callback that plays a meter from a script: each step names the request octets it
// expects (or accepts any) and the response octets it answers with.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "DLMSProtocol.h"

namespace brannick::enginetest {

struct TStep {
  TStep(std::string request, std::string response, int fail = 0, std::string failText = {})
      : Request(std::move(request)),
        Response(std::move(response)),
        Fail(fail),
        FailText(std::move(failText)) {}
  std::string Request;   // hexadecimal; empty: any request is accepted
  std::string Response;  // hexadecimal
  int Fail = 0;          // non-zero: the callback fails with this code and FailText
  std::string FailText;
};

class TScriptedMeter {
 public:
  std::vector<TStep> Steps;
  size_t Next = 0;
  std::vector<std::string> Sent;  // every request, hexadecimal
  std::vector<std::string> Log;   // every log line the engine wrote
  std::string Mismatch;           // the first request that differed from the script
  int32_t ReportedLength = -1;    // >= 0: report this length instead of the response's

  // Installs the meter as the context's transport and log sink.
  void Attach(TDLMSProtocolContext& Context);
  bool Done() const { return Next == Steps.size(); }

  static TScriptedMeter* Current;
};

// A context attached to a scripted meter; the association state is freed after each test.
class TEngineFixture : public ::testing::Test {
 protected:
  TDLMSProtocolContext ctx{};
  TScriptedMeter meter;

  void SetUp() override {
    ClearContext(&ctx);
    meter.Attach(ctx);
  }
  void TearDown() override {
    if (ctx.ReservedRef) {
      ctx.RLRQSupported = 0;
      ReleaseAA(&ctx);
    }
  }
  std::string Result() const { return ctx.Result ? ctx.Result : ""; }
};

// The hexadecimal of the octets.
std::string HexOf(const std::string& octets);
std::string OctetsOf(const std::string& hex);

}  // namespace brannick::enginetest

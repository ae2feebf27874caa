// The trace of a command-line session: every byte on the line and every engine log line, rendered
// like the log window (name, session time and delta prefixes; received red, sent green).
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "src/STD/1/ProtocolLayer.h"

namespace brannick::cli {

class TTraceSink : public layers::TTrafficSink {
 public:
  explicit TTraceSink(std::FILE* out);
  void OnTraffic(const layers::TTrafficSender* Sender, const std::string& Bytes,
                 layers::TTrafficOptions Options) override;
  // The application's own lines (engine log lines and notes), as the main window reports them.
  void Info(const std::string& Line);

  // The rendering of one report, without colour; exposed for tests.
  std::string Render(const std::string& Name, const std::string& Bytes, layers::TTrafficOptions Options,
                     long long SessionMs, long long DeltaMs) const;

 private:
  std::FILE* FOut;
  bool FColour;
  std::mutex FLock;
  std::chrono::steady_clock::time_point FStart;
  std::chrono::steady_clock::time_point FLast{};
  bool FHasLast = false;
};

}  // namespace brannick::cli

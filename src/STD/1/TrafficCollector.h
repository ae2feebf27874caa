// A traffic sink that keeps every report in memory, for tests and the command line until the log
// window takes the reports over.
#pragma once

#include <mutex>
#include <vector>

#include "src/STD/1/ProtocolLayer.h"

namespace brannick::layers {

class TTrafficCollector : public TTrafficSink {
 public:
  struct TReport {
    const TTrafficSender* Sender = nullptr;
    std::string SenderName;
    std::string Bytes;
    TTrafficOptions Options;
  };

  void OnTraffic(const TTrafficSender* Sender, const std::string& Bytes, TTrafficOptions Options) override;
  std::vector<TReport> Reports() const;
  // The texts of the reports that carry option, in the order made.
  std::vector<std::string> Texts(TTrafficOption option) const;
  void Clear();

 private:
  mutable std::mutex FLock;
  std::vector<TReport> FReports;
};

// Installs a sink for the lifetime of this object and restores the previous one afterwards.
class TScopedTrafficSink {
 public:
  explicit TScopedTrafficSink(TTrafficSink* sink) : FPrevious(GetTrafficSink()) { SetTrafficSink(sink); }
  ~TScopedTrafficSink() { SetTrafficSink(FPrevious); }
  TScopedTrafficSink(const TScopedTrafficSink&) = delete;
  TScopedTrafficSink& operator=(const TScopedTrafficSink&) = delete;

 private:
  TTrafficSink* FPrevious;
};

}  // namespace brannick::layers

#include "src/STD/1/TrafficCollector.h"

namespace brannick::layers {

void TTrafficCollector::OnTraffic(const TTrafficSender* Sender, const std::string& Bytes,
                                  TTrafficOptions Options) {
  TReport report{Sender, Sender ? Sender->TrafficName() : std::string(), Bytes, Options};
  std::lock_guard<std::mutex> lock(FLock);
  FReports.push_back(std::move(report));
}

std::vector<TTrafficCollector::TReport> TTrafficCollector::Reports() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FReports;
}

std::vector<std::string> TTrafficCollector::Texts(TTrafficOption option) const {
  std::lock_guard<std::mutex> lock(FLock);
  std::vector<std::string> out;
  for (const auto& r : FReports)
    if (r.Options.Contains(option)) out.push_back(r.Bytes);
  return out;
}

void TTrafficCollector::Clear() {
  std::lock_guard<std::mutex> lock(FLock);
  FReports.clear();
}

}  // namespace brannick::layers

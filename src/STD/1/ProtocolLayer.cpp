#include "src/STD/1/ProtocolLayer.h"

#include <atomic>

namespace brannick::layers {

namespace {
std::atomic<TTrafficSink*> gTrafficSink{nullptr};
std::atomic<std::uint32_t> gLastTCPDisconnectTime{0};
}  // namespace

void SetTrafficSink(TTrafficSink* sink) {
  gTrafficSink = sink;
}

TTrafficSink* GetTrafficSink() {
  return gTrafficSink;
}

void TProtocolLayerAbstract::Send(const std::string&) {
  RaiseProtocolLayerException("\"Send\" not available");
}

std::string TProtocolLayerAbstract::Rec() {
  RaiseProtocolLayerException("\"Rec\" not available");
}

void TProtocolLayerAbstract::RaiseProtocolLayerException(const std::string& message) const {
  throw EProtocolLayerException(FName + ":" + message);
}

void TProtocolLayerAbstract::ReportTraffic(const std::string& bytes, TTrafficOptions added) const {
  if (TTrafficSink* sink = gTrafficSink) sink->OnTraffic(this, bytes, TrafficOptions + added);
}

std::int64_t RemainingDelayMs(std::int64_t delayMs, std::uint32_t referenceTick, std::uint32_t nowTick) {
  if (delayMs <= 0 || referenceTick == 0) return 0;
  std::uint32_t elapsed = nowTick - referenceTick;
  return elapsed < delayMs ? delayMs - elapsed : 0;
}

std::uint32_t LastTCPDisconnectTime() {
  return gLastTCPDisconnectTime;
}

void SetLastTCPDisconnectTime(std::uint32_t tick) {
  // 0 stands for "no disconnect yet"; a tick that happens to read 0 is moved by a millisecond.
  gLastTCPDisconnectTime = tick == 0 ? 1 : tick;
}

std::string ToHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0x0F];
  }
  return out;
}

}  // namespace brannick::layers

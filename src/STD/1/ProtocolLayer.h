// The contract every communication layer honours, the traffic reports that show the bytes on the line,
// and the layers' failure types.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/Common.h"

namespace brannick::layers {

// ---------------------------------------------------------------------------------------------------
// Failure types. One per layer family; none derives from another, so a caller can tell them apart.

class EProtocolLayerException : public Exception {
 public:
  using Exception::Exception;
};

// An expected answer did not come. Distinct from the protocol engine's type of the same name: the
// engine treats this one as an ordinary failure.
class ENoResponse : public Exception {
 public:
  ENoResponse() : Exception("No response") {}
  using Exception::Exception;
};

class EProtocolLayerTCPClient : public Exception {
 public:
  using Exception::Exception;
};

class EProtocolLayerTCPServer : public Exception {
 public:
  using Exception::Exception;
};

class EProtocolLayerSerial : public Exception {
 public:
  using Exception::Exception;
};

class EProtocolLayerWrapper : public Exception {
 public:
  using Exception::Exception;
};

class EFrame : public Exception {
 public:
  using Exception::Exception;
};

class EProtocolLayerHDLC : public Exception {
 public:
  using Exception::Exception;
};

// ---------------------------------------------------------------------------------------------------
// Traffic reports

enum TTrafficOption : std::uint8_t {
  toName,               // prefix the line with the sender layer's name
  toIncoming,           // bytes received
  toOutgoing,           // bytes sent
  toInfo,               // an event message
  toASCII,              // show the bytes as characters
  toTimeStampsDelta,    // prefix with the milliseconds since the previous report
  toTimeStampsSession,  // prefix with the time since program start
};

class TTrafficOptions {
 public:
  constexpr TTrafficOptions() = default;
  constexpr TTrafficOptions(std::initializer_list<TTrafficOption> options) {
    for (auto o : options)
      FBits |= Bit(o);
  }
  constexpr bool Contains(TTrafficOption o) const { return (FBits & Bit(o)) != 0; }
  constexpr TTrafficOptions operator+(TTrafficOptions other) const { return FromBits(FBits | other.FBits); }
  constexpr TTrafficOptions operator+(TTrafficOption o) const { return FromBits(FBits | Bit(o)); }
  constexpr bool operator==(const TTrafficOptions&) const = default;
  constexpr bool Empty() const { return FBits == 0; }
  // Member m in bit m.
  constexpr std::uint8_t Bits() const { return FBits; }
  static constexpr TTrafficOptions FromBits(std::uint8_t bits) {
    TTrafficOptions o;
    o.FBits = bits;
    return o;
  }

 private:
  static constexpr std::uint8_t Bit(TTrafficOption o) { return static_cast<std::uint8_t>(1u << o); }
  std::uint8_t FBits = 0;
};

// Whatever can make a traffic report: a layer, or the application for its own lines.
class TTrafficSender {
 public:
  virtual ~TTrafficSender() = default;
  // The name a report with toName shows.
  virtual std::string TrafficName() const = 0;
};

// One traffic report in transit.
struct TTrafficEvent {
  const TTrafficSender* Sender = nullptr;
  std::string Bytes;
  TTrafficOptions Options;
};

// The process-wide receiver of traffic reports (the log window's manager). Called from any thread:
// the worker, a layer's own thread, the main thread. An implementation must be safe for that.
class TTrafficSink {
 public:
  virtual ~TTrafficSink() = default;
  virtual void OnTraffic(const TTrafficSender* Sender, const std::string& Bytes, TTrafficOptions Options) = 0;
};

// Installs the process-wide sink (nullptr: reports go nowhere). The sink must outlive every report.
void SetTrafficSink(TTrafficSink* sink);
TTrafficSink* GetTrafficSink();

// ---------------------------------------------------------------------------------------------------
// Layer contract

class TProtocolLayerAbstract;

// Tells a byte-stream layer whether the bytes received so far form a complete frame.
using TCheckFrameCompleteCallBack =
    std::function<bool(TProtocolLayerAbstract& Sender, const std::string& CurrentReceivedBytes)>;

// Diagnostic hook of the data-link layers: the text lines describing one frame or one wait.
using TLogProc = std::function<void(const std::vector<std::string>& aStringList)>;

class TProtocolLayerAbstract : public TTrafficSender {
 public:
  TProtocolLayerAbstract() = default;
  ~TProtocolLayerAbstract() override = default;
  TProtocolLayerAbstract(const TProtocolLayerAbstract&) = delete;
  TProtocolLayerAbstract& operator=(const TProtocolLayerAbstract&) = delete;

  virtual void Connect() = 0;
  // Never fails because the link is already closed.
  virtual void Disconnect() = 0;
  // Sends s (when not empty), then receives as Rec does.
  virtual std::string SendRec(const std::string& s) = 0;
  // Never fails.
  virtual bool IsConnected() = 0;
  virtual void Send(const std::string& s);
  // The bytes received until the frame-complete callback answers true or the response timeout passes
  // with no new byte; empty when nothing came.
  virtual std::string Rec();
  virtual void DisconnectSupportingLayer() {}
  virtual void ClearInputBuffer() = 0;

  const std::string& Name() const { return FName; }
  void SetName(const std::string& name) { FName = name; }
  std::string TrafficName() const override { return FName; }

  TTrafficOptions TrafficOptions;
  TCheckFrameCompleteCallBack CheckFrameCompleteCallBack;
  TLogProc LogProc;

  // Fails with EProtocolLayerException: Name + ":" + message.
  [[noreturn]] void RaiseProtocolLayerException(const std::string& message) const;

 protected:
  // Sends one report to the process-wide sink with this layer's options plus added.
  void ReportTraffic(const std::string& bytes, TTrafficOptions added) const;

 private:
  std::string FName;
};

// ---------------------------------------------------------------------------------------------------
// Timed waits

// Milliseconds still to wait of delayMs since the tick referenceTick (unsigned wrap-around
// subtraction); 0 when the delay has passed or is negative. A reference of 0 means "never happened",
// so nothing is owed.
std::int64_t RemainingDelayMs(std::int64_t delayMs, std::uint32_t referenceTick, std::uint32_t nowTick);

// The process-wide time of the last TCP disconnect, shared by the TCP client and server layers.
std::uint32_t LastTCPDisconnectTime();
void SetLastTCPDisconnectTime(std::uint32_t tick);

// Hexadecimal text of a byte string: two upper-case digits per octet, no separators.
std::string ToHex(const std::string& bytes);

}  // namespace brannick::layers

// The meter's application layer, free of any link: APDU octets in, APDU octets out. A connection
// (TMeterConnection) holds one association per client address (TMeterSession); the transport
// hands it each received APDU with the addresses it came with and sends back what it returns.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Protection/ProtectionLayers.h"
#include "tools/meter/CosemObjects.h"

namespace brannick::meter {

// One line of the meter's trace; never carries a key or a password.
using TMeterLog = std::function<void(const std::string&)>;

// Behaviours for exercising a client's error paths; 0 switches one off. Requests are counted per
// connection from 1, association requests included.
struct TFaultSwitches {
  int DelayMs = 0;
  int SilentAfter = 0;
  int MalformedAfter = 0;
  int CloseAfter = 0;
};

enum class TAssociationState { Idle, AwaitingHls, Associated };

class TMeterSession {
 public:
  TMeterSession(TMeterModel& model, int clientAddress, TMeterLog log);
  ~TMeterSession();

  // The answer to one APDU; empty when nothing is to be sent.
  std::string Handle(const std::string& apdu);
  TAssociationState State() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

struct TMeterReply {
  std::vector<std::string> Apdus;
  bool Close = false;
  int DelayMs = 0;
};

class TMeterConnection {
 public:
  TMeterConnection(TMeterModel& model, TMeterLog log, TFaultSwitches faults = {});
  // Handles an APDU from clientAddress; the meter's own address is not checked because a WRAPPER
  // meter answers on whichever logical device it is asked as.
  TMeterReply Handle(int clientAddress, const std::string& apdu);

 private:
  TMeterModel& FModel;
  TMeterLog FLog;
  TFaultSwitches FFaults;
  int FRequests = 0;
  std::map<int, std::unique_ptr<TMeterSession>> FSessions;
};

}  // namespace brannick::meter

// The meter's link side: DLMS WRAPPER over TCP on a loopback address, one thread per client
// connection and one TMeterConnection (with its associations) per connection. The services know
// nothing of it; another link (HDLC) only needs another front end over TMeterConnection.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "tools/meter/MeterSession.h"

namespace brannick::meter {

class TWrapperServer {
 public:
  TWrapperServer(TMeterModel& model, TMeterLog log, TFaultSwitches faults);
  ~TWrapperServer();
  TWrapperServer(const TWrapperServer&) = delete;
  TWrapperServer& operator=(const TWrapperServer&) = delete;

  // Listens on host (a numeric loopback address) and port (0: the system picks one).
  void Start(const std::string& host, uint16_t port);
  uint16_t Port() const { return FPort; }
  // Closes the listener and every connection, and waits for their threads.
  void Stop();

 private:
  struct TConnection {
    int Fd = -1;
    std::thread Thread;
    std::atomic<bool> Done{false};
  };
  void AcceptLoop();
  void Serve(TConnection& c);
  void Reap(bool all);

  TMeterModel& FModel;
  TMeterLog FLog;
  TFaultSwitches FFaults;
  int FListenFd = -1;
  int FWake[2] = {-1, -1};
  uint16_t FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FAcceptThread;
  std::mutex FLock;
  std::list<TConnection> FConnections;
};

// Whether host names the loopback interface (127.0.0.0/8 or ::1).
bool IsLoopbackAddress(const std::string& host);

}  // namespace brannick::meter

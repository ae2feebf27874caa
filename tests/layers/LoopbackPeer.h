// A small TCP peer on the loopback interface, written directly on POSIX sockets so that the layers
// are checked against code that shares none of theirs. Each accepted connection is served by a
// script on the peer's thread; afterwards the peer keeps the connection until the client closes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace brannick::layers::test {

// Octets from hex digits; blanks are ignored.
std::string Bytes(const std::string& hex);

class TLoopbackPeer {
 public:
  using TScript = std::function<void(TLoopbackPeer& peer, int fd)>;

  // Listens on 127.0.0.1 (or ::1) on a port the system picks.
  explicit TLoopbackPeer(TScript script, bool ipv6 = false);
  ~TLoopbackPeer();
  TLoopbackPeer(const TLoopbackPeer&) = delete;
  TLoopbackPeer& operator=(const TLoopbackPeer&) = delete;

  // False when the address family is not available on this machine.
  bool Listening() const { return FListenFd >= 0; }
  int Port() const { return FPort; }
  int Accepted() const { return FAccepted; }

  // For scripts: exactly n octets from the client (shorter when it closes or 10 s pass).
  std::string Read(int fd, std::size_t n);
  void Write(int fd, const std::string& bytes);
  // Closes the connection from the peer's side.
  void Close(int fd);

 private:
  void Run();

  TScript FScript;
  int FListenFd = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<int> FAccepted{0};
  std::thread FThread;
};

}  // namespace brannick::layers::test

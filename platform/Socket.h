// TCP sockets over POSIX: a client with connect and per-byte read timeouts, and a listening server
// that serves one connection on a thread of its own. Numeric IPv4 and IPv6 addresses only; failures
// carry the system's own error text.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/Common.h"

namespace brannick::platform {

// Any failure of a socket operation; the message names the operation and gives the system's text.
class ESocketError : public Exception {
 public:
  using Exception::Exception;
};

// No octet came within the read timeout. Callers that treat silence as a normal outcome catch
// exactly this type.
class ESocketReadTimeout : public ESocketError {
 public:
  using ESocketError::ESocketError;
};

enum class TIPFamily { IPv4, IPv6 };

enum class TSocketStatus { Connecting, Connected, Disconnecting, Disconnected };

// One outbound TCP connection. Reads are buffered: whatever the socket holds is taken in one system
// call, and ReadByte hands it out one octet at a time, so a byte-by-byte consumer costs no more
// system calls than a block reader.
class TTcpClientSocket {
 public:
  TTcpClientSocket();
  ~TTcpClientSocket();
  TTcpClientSocket(const TTcpClientSocket&) = delete;
  TTcpClientSocket& operator=(const TTcpClientSocket&) = delete;

  // Called on the thread that calls into the socket.
  std::function<void(TSocketStatus)> OnStatus;

  void SetHost(const std::string& host) { FHost = host; }
  void SetPort(std::uint16_t port) { FPort = port; }
  void SetFamily(TIPFamily family) { FFamily = family; }
  // Milliseconds; zero or negative waits as long as the system allows.
  void SetConnectTimeout(int ms) { FConnectTimeout = ms; }
  // Milliseconds of silence ReadByte accepts before ESocketReadTimeout; zero or negative does not wait.
  void SetReadTimeout(int ms) { FReadTimeout = ms; }
  int ReadTimeout() const { return FReadTimeout; }

  // Fails when already open, when the address is not a numeric address of the family, on refusal and
  // after the connect timeout.
  void Connect();
  // Closes the connection and drops buffered input; does nothing when closed.
  void Disconnect();
  // Whether the connection is open: a peer that closed counts as open while its last octets remain
  // unread. Detecting the peer's close closes the socket here. Fails on a broken connection.
  bool Connected();
  bool IsOpen() const { return FFd >= 0; }

  std::uint8_t ReadByte();
  void Write(const std::string& bytes);
  // Drops buffered octets and whatever the socket holds right now.
  void DiscardInput();

 private:
  void Status(TSocketStatus status);
  // Reads what the socket has into the buffer, waiting up to timeoutMs; false on timeout.
  bool Fill(int timeoutMs);
  void CloseFd();

  std::string FHost;
  std::uint16_t FPort = 0;
  TIPFamily FFamily = TIPFamily::IPv4;
  int FConnectTimeout = 10000;
  int FReadTimeout = 3000;
  int FFd = -1;
  bool FPeerClosed = false;
  std::string FBuffer;
  std::size_t FBufferPos = 0;
};

class TTcpServerSocket;

// The one live connection of a TTcpServerSocket, used on the server's connection thread only.
class TTcpServerConnection {
 public:
  const std::string& PeerAddress() const { return FPeer; }
  // Waits up to ms for input, for the peer's close or for TTcpServerSocket::Wake; true when input or
  // the close is pending.
  bool WaitForData(int ms);
  bool InputPending();
  // Everything the socket holds now, without waiting.
  std::string TakeAll();
  void Write(const std::string& bytes);
  // Ends the connection after the current execute call.
  void Drop() { FDropped = true; }
  bool Alive() const { return !FDropped && !FPeerClosed; }

 private:
  friend class TTcpServerSocket;
  TTcpServerConnection(int fd, std::string peer, int wakeFd, TTcpServerSocket* server)
      : FFd(fd), FPeer(std::move(peer)), FWakeFd(wakeFd), FServer(server) {}
  int FFd;
  std::string FPeer;
  int FWakeFd;
  TTcpServerSocket* FServer;
  bool FDropped = false;
  bool FPeerClosed = false;
};

// A listening socket that accepts one connection at a time; further connections are closed at once.
// The callbacks run on the server's own thread: OnConnect when a peer arrives, OnExecute repeatedly
// while it stays, OnDisconnect when it has gone.
class TTcpServerSocket {
 public:
  TTcpServerSocket();
  ~TTcpServerSocket();
  TTcpServerSocket(const TTcpServerSocket&) = delete;
  TTcpServerSocket& operator=(const TTcpServerSocket&) = delete;

  std::function<void(TTcpServerConnection&)> OnConnect;
  std::function<void(TTcpServerConnection&)> OnDisconnect;
  std::function<void(TTcpServerConnection&)> OnExecute;

  // Empty address: every local interface, IPv6 and IPv4 where the system allows both.
  void SetBindAddress(const std::string& address) { FBindAddress = address; }
  void SetDefaultPort(std::uint16_t port) { FPort = port; }
  void ClearBindings() { FBindAddress.clear(); }

  void Activate();
  // Stops the thread, drops a live connection (OnDisconnect runs) and closes the listener. Must not be
  // called from a callback.
  void Deactivate();
  bool Active() const { return FActive; }
  // The port actually listened on (the system's choice when the default port is 0); 0 when inactive.
  std::uint16_t BoundPort() const { return FBoundPort; }
  // Cuts short the connection's current WaitForData, e.g. because output is waiting.
  void Wake();
  // Drops the live connection, if any.
  void DropAllConnections();

 private:
  friend class TTcpServerConnection;
  void Run();
  void ServeOne(int fd, const std::string& peer);
  void RejectExtra();

  std::string FBindAddress;
  std::uint16_t FPort = 0;
  std::uint16_t FBoundPort = 0;
  int FListenFd = -1;
  int FWakePipe[2] = {-1, -1};
  std::atomic<bool> FActive{false};
  std::atomic<bool> FStop{false};
  std::atomic<bool> FDropRequested{false};
  std::thread FThread;
  std::mutex FLock;
};

}  // namespace brannick::platform

#include "platform/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Clock.h"

namespace brannick::platform {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

std::string SystemText(int err) {
  return Format("%s (error %d)", std::strerror(err), err);
}

[[noreturn]] void Fail(const char* what, int err) {
  throw ESocketError(Format("%s: %s", what, SystemText(err).c_str()));
}

void SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) Fail("Socket setup failed", errno);
}

// Polls with EINTR retried against the same deadline.
int PollFor(pollfd* fds, nfds_t n, int timeoutMs) {
  TStopwatch watch;
  for (;;) {
    int left = timeoutMs;
    if (timeoutMs > 0) {
      auto spent = watch.ElapsedMs();
      left = spent >= timeoutMs ? 0 : static_cast<int>(timeoutMs - spent);
    }
    int rc = ::poll(fds, n, timeoutMs < 0 ? -1 : left);
    if (rc >= 0 || errno != EINTR) return rc;
  }
}

// Writes everything, waiting for room when the peer reads slowly. A peer that stops reading could
// hold the writer forever; giveUp, asked between waits, lets the server's thread be stopped anyway.
void WriteAll(int fd, const std::string& bytes, const std::function<bool()>& giveUp = nullptr) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (giveUp && giveUp()) throw ESocketError("Socket write abandoned: the connection is being closed");
      pollfd p{fd, POLLOUT, 0};
      if (PollFor(&p, 1, giveUp ? 100 : -1) < 0) Fail("Socket write failed", errno);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      Fail("Socket write failed", n < 0 ? errno : EPIPE);
    }
  }
}

std::string AddressText(const sockaddr_storage& sa) {
  char text[INET6_ADDRSTRLEN] = {};
  if (sa.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(sa).sin_addr, text, sizeof text);
  } else if (sa.ss_family == AF_INET6) {
    const auto& a6 = reinterpret_cast<const sockaddr_in6&>(sa);
    // A dual-stack listener sees IPv4 peers as mapped addresses; show them as the IPv4 address.
    if (IN6_IS_ADDR_V4MAPPED(&a6.sin6_addr)) {
      inet_ntop(AF_INET, &a6.sin6_addr.s6_addr[12], text, sizeof text);
    } else {
      inet_ntop(AF_INET6, &a6.sin6_addr, text, sizeof text);
    }
  }
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Client

TTcpClientSocket::TTcpClientSocket() = default;

TTcpClientSocket::~TTcpClientSocket() {
  CloseFd();
}

void TTcpClientSocket::Status(TSocketStatus status) {
  if (OnStatus) OnStatus(status);
}

void TTcpClientSocket::CloseFd() {
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
  FPeerClosed = false;
  FBuffer.clear();
  FBufferPos = 0;
}

void TTcpClientSocket::Connect() {
  if (FFd >= 0) throw ESocketError("Already connected");
  int family = FFamily == TIPFamily::IPv6 ? AF_INET6 : AF_INET;
  sockaddr_storage sa{};
  socklen_t saLen = 0;
  if (family == AF_INET) {
    auto& a4 = reinterpret_cast<sockaddr_in&>(sa);
    if (inet_pton(AF_INET, FHost.c_str(), &a4.sin_addr) != 1)
      throw ESocketError(Format("\"%s\" is not an IPv4 address", FHost.c_str()));
    a4.sin_family = AF_INET;
    a4.sin_port = htons(FPort);
    saLen = sizeof a4;
  } else {
    auto& a6 = reinterpret_cast<sockaddr_in6&>(sa);
    if (inet_pton(AF_INET6, FHost.c_str(), &a6.sin6_addr) != 1)
      throw ESocketError(Format("\"%s\" is not an IPv6 address", FHost.c_str()));
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(FPort);
    saLen = sizeof a6;
  }

  Status(TSocketStatus::Connecting);
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("Cannot create socket", errno);
  try {
    SetNonBlocking(fd);
    // Requests and responses are small and strictly alternating: Nagle would only add latency.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), saLen) != 0) {
      if (errno != EINPROGRESS)
        Fail(Format("Connect to %s port %u failed", FHost.c_str(), FPort).c_str(), errno);
      pollfd p{fd, POLLOUT, 0};
      int rc = PollFor(&p, 1, FConnectTimeout > 0 ? FConnectTimeout : -1);
      if (rc < 0) Fail("Connect failed", errno);
      if (rc == 0)
        throw ESocketError(
            Format("Connect to %s port %u timed out after %d ms", FHost.c_str(), FPort, FConnectTimeout));
      int err = 0;
      socklen_t len = sizeof err;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      if (err != 0) Fail(Format("Connect to %s port %u failed", FHost.c_str(), FPort).c_str(), err);
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  FFd = fd;
  FPeerClosed = false;
  FBuffer.clear();
  FBufferPos = 0;
  Status(TSocketStatus::Connected);
}

void TTcpClientSocket::Disconnect() {
  if (FFd < 0) return;
  Status(TSocketStatus::Disconnecting);
  CloseFd();
  Status(TSocketStatus::Disconnected);
}

bool TTcpClientSocket::Fill(int timeoutMs) {
  if (FBufferPos >= FBuffer.size()) {
    FBuffer.clear();
    FBufferPos = 0;
  }
  if (FPeerClosed) return false;
  pollfd p{FFd, POLLIN, 0};
  int rc = PollFor(&p, 1, timeoutMs > 0 ? timeoutMs : 0);
  if (rc < 0) Fail("Socket read failed", errno);
  if (rc == 0) return false;
  static thread_local char chunk[kReadChunk];
  ssize_t n;
  do {
    n = ::recv(FFd, chunk, sizeof chunk, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) return false;
    Fail("Socket read failed", err);
  }
  FBuffer.append(chunk, static_cast<std::size_t>(n));
  if (n == 0) FPeerClosed = true;
  return n > 0;
}

bool TTcpClientSocket::Connected() {
  if (FFd < 0) return false;
  if (FBufferPos < FBuffer.size()) return true;
  Fill(0);
  if (FBufferPos < FBuffer.size()) return true;
  if (FPeerClosed) {
    Disconnect();
    return false;
  }
  return true;
}

std::uint8_t TTcpClientSocket::ReadByte() {
  if (FFd < 0) throw ESocketError("Not connected");
  if (FBufferPos >= FBuffer.size()) {
    if (!Fill(FReadTimeout) && FBufferPos >= FBuffer.size()) {
      if (FPeerClosed) throw ESocketError("Connection closed by the peer");
      throw ESocketReadTimeout(Format("Read timed out after %d ms", FReadTimeout));
    }
  }
  return static_cast<std::uint8_t>(FBuffer[FBufferPos++]);
}

void TTcpClientSocket::Write(const std::string& bytes) {
  if (FFd < 0) throw ESocketError("Not connected");
  WriteAll(FFd, bytes);
}

void TTcpClientSocket::DiscardInput() {
  FBuffer.clear();
  FBufferPos = 0;
  if (FFd < 0) return;
  while (Fill(0)) {
    FBuffer.clear();
    FBufferPos = 0;
  }
}

// ---------------------------------------------------------------------------------------------------
// Server

bool TTcpServerConnection::WaitForData(int ms) {
  if (!Alive()) return true;
  pollfd p[2] = {{FFd, POLLIN, 0}, {FWakeFd, POLLIN, 0}};
  int rc = PollFor(p, 2, ms);
  if (rc < 0) Fail("Socket wait failed", errno);
  if (p[1].revents & POLLIN) {
    char drain[64];
    while (::read(FWakeFd, drain, sizeof drain) > 0) {
    }
  }
  return (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

bool TTcpServerConnection::InputPending() {
  if (!Alive()) return false;
  pollfd p{FFd, POLLIN, 0};
  return PollFor(&p, 1, 0) > 0;
}

std::string TTcpServerConnection::TakeAll() {
  std::string out;
  char chunk[kReadChunk];
  while (Alive()) {
    ssize_t n = ::recv(FFd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      out.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0) {
      FPeerClosed = true;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      break;
    } else {
      // A reset peer is gone as surely as one that closed; what it sent before stays delivered.
      FPeerClosed = true;
    }
  }
  return out;
}

void TTcpServerConnection::Write(const std::string& bytes) {
  if (!Alive()) return;
  try {
    WriteAll(FFd, bytes, [this] { return FServer->FStop || FServer->FDropRequested; });
  } catch (const ESocketError&) {
    FPeerClosed = true;
    throw;
  }
}

TTcpServerSocket::TTcpServerSocket() = default;

TTcpServerSocket::~TTcpServerSocket() {
  try {
    Deactivate();
  } catch (...) {
  }
}

void TTcpServerSocket::Activate() {
  if (FActive) return;
  int fd = -1;
  sockaddr_storage sa{};
  socklen_t saLen = 0;
  auto tryBind = [&](int family, bool dualStack) {
    fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (family == AF_INET6) {
      int v6only = dualStack ? 0 : 1;
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), saLen) == 0 && ::listen(fd, 4) == 0) return true;
    int err = errno;
    ::close(fd);
    fd = -1;
    errno = err;
    return false;
  };

  auto& a4 = reinterpret_cast<sockaddr_in&>(sa);
  auto& a6 = reinterpret_cast<sockaddr_in6&>(sa);
  bool ok = false;
  if (FBindAddress.empty()) {
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_any;
    a6.sin6_port = htons(FPort);
    saLen = sizeof a6;
    ok = tryBind(AF_INET6, true);
    if (!ok) {
      sa = {};
      a4.sin_family = AF_INET;
      a4.sin_addr.s_addr = htonl(INADDR_ANY);
      a4.sin_port = htons(FPort);
      saLen = sizeof a4;
      ok = tryBind(AF_INET, false);
    }
  } else if (inet_pton(AF_INET, FBindAddress.c_str(), &a4.sin_addr) == 1) {
    a4.sin_family = AF_INET;
    a4.sin_port = htons(FPort);
    saLen = sizeof a4;
    ok = tryBind(AF_INET, false);
  } else if (inet_pton(AF_INET6, FBindAddress.c_str(), &a6.sin6_addr) == 1) {
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(FPort);
    saLen = sizeof a6;
    ok = tryBind(AF_INET6, false);
  } else {
    throw ESocketError(Format("\"%s\" is not an IP address", FBindAddress.c_str()));
  }
  if (!ok) Fail(Format("Cannot listen on port %u", FPort).c_str(), errno);

  sockaddr_storage bound{};
  socklen_t boundLen = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLen);
  FBoundPort = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                                 : reinterpret_cast<sockaddr_in&>(bound).sin_port);
  try {
    SetNonBlocking(fd);
    if (::pipe2(FWakePipe, O_NONBLOCK | O_CLOEXEC) != 0) Fail("Cannot create wake-up pipe", errno);
  } catch (...) {
    ::close(fd);
    throw;
  }
  FListenFd = fd;
  FStop = false;
  FDropRequested = false;
  FActive = true;
  FThread = std::thread([this] { Run(); });
}

void TTcpServerSocket::Deactivate() {
  if (!FActive) return;
  FStop = true;
  Wake();
  if (FThread.joinable()) FThread.join();
  ::close(FListenFd);
  FListenFd = -1;
  {
    std::lock_guard<std::mutex> lock(FLock);
    for (int& fd : FWakePipe) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }
  FBoundPort = 0;
  FActive = false;
}

void TTcpServerSocket::Wake() {
  std::lock_guard<std::mutex> lock(FLock);
  if (FWakePipe[1] >= 0) {
    char one = 1;
    [[maybe_unused]] auto n = ::write(FWakePipe[1], &one, 1);
  }
}

void TTcpServerSocket::DropAllConnections() {
  FDropRequested = true;
  Wake();
}

void TTcpServerSocket::RejectExtra() {
  for (;;) {
    int extra = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (extra < 0) return;
    ::close(extra);
  }
}

void TTcpServerSocket::Run() {
  while (!FStop) {
    pollfd p[2] = {{FListenFd, POLLIN, 0}, {FWakePipe[0], POLLIN, 0}};
    if (PollFor(p, 2, 100) <= 0) continue;
    if (p[1].revents & POLLIN) {
      char drain[64];
      while (::read(FWakePipe[0], drain, sizeof drain) > 0) {
      }
    }
    FDropRequested = false;
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept4(FListenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ServeOne(fd, AddressText(peer));
  }
}

void TTcpServerSocket::ServeOne(int fd, const std::string& peer) {
  TTcpServerConnection connection(fd, peer, FWakePipe[0], this);
  // The callbacks belong to the program above; a failure in one ends this connection, not the server.
  try {
    if (OnConnect) OnConnect(connection);
    TStopwatch sinceReject;
    while (!FStop && connection.Alive()) {
      if (FDropRequested.exchange(false)) {
        connection.Drop();
        break;
      }
      // Late callers are turned away now and then rather than at every turn: this loop runs once
      // per exchange and the check costs a system call.
      if (sinceReject.ElapsedMs() >= 100) {
        RejectExtra();
        sinceReject.Restart();
      }
      if (OnExecute) {
        OnExecute(connection);
      } else {
        connection.WaitForData(10);
        connection.TakeAll();
      }
    }
  } catch (...) {
  }
  ::close(fd);
  connection.FFd = -1;
  try {
    if (OnDisconnect) OnDisconnect(connection);
  } catch (...) {
  }
}

}  // namespace brannick::platform

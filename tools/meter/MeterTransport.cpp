#include "tools/meter/MeterTransport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Clock.h"
#include "src/STD/1/ProtocolLayerWrapper.h"

namespace brannick::meter {

using layers::THeaderHelper;
using layers::TProtocolLayerWrapper;
using layers::TWrapperHeader;

namespace {

std::string SystemError(const char* what) {
  return Format("%s: %s", what, std::strerror(errno));
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool IsLoopbackAddress(const std::string& host) {
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

TWrapperServer::TWrapperServer(TMeterModel& model, TMeterLog log, TFaultSwitches faults)
    : FModel(model), FLog(std::move(log)), FFaults(faults) {}

TWrapperServer::~TWrapperServer() {
  Stop();
}

void TWrapperServer::Start(const std::string& host, uint16_t port) {
  if (!IsLoopbackAddress(host)) throw Exception("The meter listens on a loopback address only: " + host);
  const bool v6 = host.find(':') != std::string::npos;
  FListenFd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FListenFd < 0) throw Exception(SystemError("socket"));
  int one = 1;
  ::setsockopt(FListenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage address{};
  socklen_t length = 0;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&address);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
    length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&address);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &a->sin_addr);
    length = sizeof *a;
  }
  if (::bind(FListenFd, reinterpret_cast<sockaddr*>(&address), length) < 0 || ::listen(FListenFd, 16) < 0) {
    std::string message = SystemError("bind");
    ::close(FListenFd);
    FListenFd = -1;
    throw Exception(message);
  }
  ::getsockname(FListenFd, reinterpret_cast<sockaddr*>(&address), &length);
  FPort = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                   : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  if (::pipe2(FWake, O_CLOEXEC | O_NONBLOCK) < 0) throw Exception(SystemError("pipe"));
  FStop = false;
  FAcceptThread = std::thread([this] { AcceptLoop(); });
}

void TWrapperServer::Stop() {
  if (FListenFd < 0) return;
  FStop = true;
  char c = 0;
  [[maybe_unused]] auto ignored = ::write(FWake[1], &c, 1);
  if (FAcceptThread.joinable()) FAcceptThread.join();
  Reap(true);
  ::close(FListenFd);
  ::close(FWake[0]);
  ::close(FWake[1]);
  FListenFd = -1;
}

void TWrapperServer::Reap(bool all) {
  std::lock_guard<std::mutex> lock(FLock);
  for (auto it = FConnections.begin(); it != FConnections.end();) {
    if (all && !it->Done) ::shutdown(it->Fd, SHUT_RDWR);
    if (all || it->Done) {
      if (it->Thread.joinable()) it->Thread.join();
      // Closed here, after the thread, so that no shutdown above can meet a reused descriptor.
      ::close(it->Fd);
      it = FConnections.erase(it);
    } else {
      ++it;
    }
  }
}

void TWrapperServer::AcceptLoop() {
  while (!FStop) {
    pollfd fds[2] = {{FListenFd, POLLIN, 0}, {FWake[0], POLLIN, 0}};
    int n = ::poll(fds, 2, 500);
    Reap(false);
    if (n <= 0 || FStop) continue;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard<std::mutex> lock(FLock);
    auto& c = FConnections.emplace_back();
    c.Fd = fd;
    c.Thread = std::thread([this, &c] { Serve(c); });
  }
}

void TWrapperServer::Serve(TConnection& c) {
  if (FLog) FLog("connection opened");
  TMeterConnection connection(FModel, FLog, FFaults);
  std::string input;
  char buffer[4096];
  bool open = true;
  while (open && !FStop) {
    pollfd fds[2] = {{c.Fd, POLLIN, 0}, {FWake[0], POLLIN, 0}};
    int n = ::poll(fds, 2, 500);
    if (n <= 0 || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t got = ::recv(c.Fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    input.append(buffer, static_cast<size_t>(got));
    while (open && input.size() >= THeaderHelper::Size) {
      TWrapperHeader header = THeaderHelper::FromBytes(input);
      if (header.Version != 1) {
        if (FLog) FLog("WRAPPER version other than 1: connection closed");
        open = false;
        break;
      }
      if (!TProtocolLayerWrapper::IsWPdu(input)) break;
      std::string apdu = input.substr(THeaderHelper::Size, header.DataLength);
      input.erase(0, THeaderHelper::Size + header.DataLength);
      TMeterReply reply = connection.Handle(header.SrcWPort, apdu);
      if (reply.Close) {
        open = false;
        break;
      }
      if (reply.DelayMs > 0) platform::SleepMs(reply.DelayMs);
      for (const auto& out : reply.Apdus) {
        if (out.size() > 0xFFFF) {
          if (FLog) FLog("answer longer than a WPDU can carry: not sent");
          continue;
        }
        TWrapperHeader back{1, header.DstWPort, header.SrcWPort, static_cast<uint16_t>(out.size())};
        if (!WriteAll(c.Fd, THeaderHelper::ToBytes(back) + out)) open = false;
      }
    }
  }
  ::shutdown(c.Fd, SHUT_RDWR);
  if (FLog) FLog("connection closed");
  c.Done = true;
}

}  // namespace brannick::meter

#include "tests/layers/LoopbackPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace brannick::layers::test {

std::string Bytes(const std::string& hex) {
  std::string digits;
  for (char c : hex)
    if (c != ' ') digits += c;
  if (digits.size() % 2 != 0) throw std::invalid_argument("odd number of hex digits");
  std::string out;
  for (std::size_t i = 0; i < digits.size(); i += 2)
    out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  return out;
}

TLoopbackPeer::TLoopbackPeer(TScript script, bool ipv6) : FScript(std::move(script)) {
  int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_storage sa{};
  socklen_t len;
  if (ipv6) {
    auto& a6 = reinterpret_cast<sockaddr_in6&>(sa);
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_loopback;
    len = sizeof a6;
  } else {
    auto& a4 = reinterpret_cast<sockaddr_in&>(sa);
    a4.sin_family = AF_INET;
    a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof a4;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return;
  }
  len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  FPort = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6&>(sa).sin6_port
                     : reinterpret_cast<sockaddr_in&>(sa).sin_port);
  FListenFd = fd;
  FThread = std::thread([this] { Run(); });
}

TLoopbackPeer::~TLoopbackPeer() {
  FStop = true;
  if (FThread.joinable()) FThread.join();
  if (FListenFd >= 0) ::close(FListenFd);
}

void TLoopbackPeer::Run() {
  while (!FStop) {
    pollfd p{FListenFd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept(FListenFd, nullptr, nullptr);
    if (fd < 0) continue;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ++FAccepted;
    FScript(*this, fd);
    // Hold the connection until the client closes it, swallowing whatever else it sends.
    char sink[4096];
    while (!FStop) {
      pollfd c{fd, POLLIN, 0};
      if (::poll(&c, 1, 50) <= 0) continue;
      if (::recv(fd, sink, sizeof sink, 0) <= 0) break;
    }
    ::close(fd);
  }
}

std::string TLoopbackPeer::Read(int fd, std::size_t n) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (out.size() < n && std::chrono::steady_clock::now() < deadline && !FStop) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (got <= 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  return out;
}

void TLoopbackPeer::Write(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void TLoopbackPeer::Close(int fd) {
  ::shutdown(fd, SHUT_RDWR);
}

}  // namespace brannick::layers::test

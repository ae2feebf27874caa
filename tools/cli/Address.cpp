#include "tools/cli/Address.h"

#include <arpa/inet.h>

#include <cctype>

namespace brannick::cli {

namespace {

bool DecimalInteger(const std::string& s, int& value) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  value = std::stoi(s);
  return true;
}

bool CanonicalIPv6(const std::string& s, std::string& out) {
  in6_addr a{};
  if (inet_pton(AF_INET6, s.c_str(), &a) != 1) return false;
  char text[INET6_ADDRSTRLEN];
  inet_ntop(AF_INET6, &a, text, sizeof text);
  out = text;
  return true;
}

bool CanonicalIPv4(const std::string& s, std::string& out) {
  in_addr a{};
  if (inet_pton(AF_INET, s.c_str(), &a) != 1) return false;
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a, text, sizeof text);
  out = text;
  return true;
}

}  // namespace

TIPAddress ParseIPAddress(const std::string& Text) {
  TIPAddress r;
  if (Text.empty()) {
    r.Error = true;
    return r;
  }
  std::string address = Text;
  if (Text[0] == '[') {
    auto k = Text.find(']');
    if (k == std::string::npos) {
      r.Error = true;
      return r;
    }
    std::string port = k + 2 <= Text.size() ? Text.substr(k + 2) : std::string();
    if (!port.empty() && !DecimalInteger(port, r.Port)) {
      r.Error = true;
      return r;
    }
    address = Text.substr(1, k - 1);
  }
  if (CanonicalIPv6(address, r.Address)) {
    r.IPv6 = true;
    return r;
  }
  auto colon = Text.find(':');
  if (colon != std::string::npos) {
    if (!DecimalInteger(Text.substr(colon + 1), r.Port)) {
      r.Error = true;
      return r;
    }
    address = Text.substr(0, colon);
  } else {
    address = Text;
  }
  if (!CanonicalIPv4(address, r.Address)) r.Error = true;
  return r;
}

}  // namespace brannick::cli

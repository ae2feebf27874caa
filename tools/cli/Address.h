// The server address grammar of the main window: IPv4 a.b.c.d:port, IPv6 [addr]:port.
#pragma once

#include <string>

namespace brannick::cli {

struct TIPAddress {
  std::string Address;
  int Port = -1;  // -1: no port given
  bool IPv6 = false;
  bool Error = false;
};

TIPAddress ParseIPAddress(const std::string& Text);

}  // namespace brannick::cli

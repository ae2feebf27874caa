// The simulated meter serves whatever a client sends: a sequence of APDUs from one connection must
// be answered or refused, never crash it. The input is split into APDUs at each 0x00 0x00 0x00
// separator; the first octet of the input picks the client address.
#include <cstdint>
#include <memory>
#include <string>

#include "tools/meter/CosemObjects.h"
#include "tools/meter/MeterConfig.h"
#include "tools/meter/MeterSession.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brannick::meter;
  static const TMeterConfig config = DefaultConfig();
  static TMeterModel model(config);
  if (size < 1) return 0;
  const int clients[] = {16, 1, 2, 17, 32, 33, 34, 5};
  const int client = clients[data[0] % 8];
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  TMeterConnection connection(model, [](const std::string&) {});
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find(std::string("\0\0\0", 3), start);
    if (end == std::string::npos) end = input.size();
    try {
      connection.Handle(client, input.substr(start, end - start));
    } catch (const std::exception&) {
      // A refusal the connection reports as an exception is still a refusal.
    }
    start = end + 3;
  }
  return 0;
}

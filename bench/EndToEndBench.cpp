// Reading an object list of 10,000 entries end to end: the engine through its C interface and the
// TCP/WRAPPER layers against the simulated meter on loopback, with the default PDU size.
#include <benchmark/benchmark.h>

#include "tests/e2e/E2eHarness.h"

namespace {

using namespace brannick::e2e;

void BM_ObjectListOf10000(benchmark::State& state) {
  TMeterProcess meter({"--objects", "10000"});
  if (!meter.Running()) {
    state.SkipWithError("the meter did not start");
    return;
  }
  const std::string request = GetXml(15, "0000280000FF", 2);
  int roundTrips = 0;
  int entries = 0;
  for (auto _ : state) {
    TEngineClient c(meter, 16);
    if (c.Establish() != 0 || c.Read(request) != 0) {
      state.SkipWithError(c.Message().c_str());
      return;
    }
    roundTrips = c.RoundTrips;
    entries = ArrayEntries(c.Message());
    c.Release();
  }
  // The association's exchanges and every block of the list: each one a round trip on the wire.
  state.counters["round_trips"] = roundTrips;
  state.counters["entries"] = entries;
}
BENCHMARK(BM_ObjectListOf10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

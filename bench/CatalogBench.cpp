// Load time of the shipped description files and lookup time of the catalogue.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "src/catalog/COSEMClassesInfo.h"
#include "src/catalog/OBISData.h"

namespace {

using brannick::catalog::TCOSEMClassesInfo;
using brannick::catalog::TOBISCode;
using brannick::catalog::TOBISData;

const char* const kDirectory = BRANNICK_SOURCE_DIR "/data/obis/";

void BM_LoadAllFiles(benchmark::State& state) {
  for (auto _ : state) {
    TOBISData data;
    data.LoadFromCSVFiles(nullptr, kDirectory);
    benchmark::DoNotOptimize(data);
  }
}
BENCHMARK(BM_LoadAllFiles)->Unit(benchmark::kMillisecond);

// 10,000 codes as an object list would hold them: mostly abstract and electricity objects, some
// of other media, a share that nothing describes.
std::vector<TOBISCode> SampleCodes() {
  std::mt19937 rng(8);
  std::vector<TOBISCode> codes;
  const int media[] = {0, 0, 0, 1, 1, 1, 1, 4, 6, 7, 8, 9};
  for (int i = 0; i < 10000; ++i) {
    TOBISCode c{};
    c[0] = static_cast<uint8_t>(media[rng() % std::size(media)]);
    c[1] = static_cast<uint8_t>(rng() % 3 == 0 ? rng() % 4 : 0);
    c[2] = static_cast<uint8_t>(rng() % 100);
    c[3] = static_cast<uint8_t>(rng() % 10);
    c[4] = static_cast<uint8_t>(rng() % 5);
    c[5] = static_cast<uint8_t>(rng() % 4 == 0 ? rng() % 102 : 255);
    codes.push_back(c);
  }
  return codes;
}

void BM_Lookup10000Codes(benchmark::State& state) {
  TOBISData data;
  data.LoadFromCSVFiles(nullptr, kDirectory);
  const std::vector<TOBISCode> codes = SampleCodes();
  for (auto _ : state) {
    for (const auto& code : codes)
      benchmark::DoNotOptimize(data.GetOBISText(code));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(codes.size()));
}
BENCHMARK(BM_Lookup10000Codes)->Unit(benchmark::kMillisecond);

void BM_ClassSearch(benchmark::State& state) {
  TCOSEMClassesInfo info;
  for (auto _ : state) {
    benchmark::DoNotOptimize(info.Search(115, 0));
    benchmark::DoNotOptimize(info.Search(7, 1));
  }
}
BENCHMARK(BM_ClassSearch);

}  // namespace

// A catalogue file from outside: it loads or fails with one of the line errors, tables expand or
// fail within their limit, and every lookup gives a text or an escape error. Never a crash, never
// an endless loop. The first octet picks the medium; the rest is the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "src/catalog/OBISData.h"

namespace {

void Expect(bool condition, const char* what, const std::string& message) {
  if (condition) return;
  std::fprintf(stderr, "%s: %s\n", what, message.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brannick::catalog;
  if (size == 0) return 0;
  const int media = data[0] % 10;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  TOBISData catalog;
  // Another medium's catalogue, so that shared lines of file 0 have somewhere to go.
  catalog.LoadCSVText(media == 0 ? 1 : 0, ",0,0,1,0,0,255,Clock,,,,\n");
  try {
    catalog.LoadCSVText(media, text);
    catalog.ExpandTables();
  } catch (const brannick::Exception& e) {
    Expect(std::string(e.what()).rfind("MediaNr=", 0) == 0, "unexpected load error", e.what());
  }

  // Every description's first code, and a few codes made of the input's octets.
  const TOBISMediaData* loaded = catalog.GetMediaData(media);
  Expect(loaded != nullptr, "medium missing after load", std::to_string(media));
  auto lookup = [&](const TOBISCode& code) {
    try {
      std::string description = catalog.GetOBISText(code);
      Expect(description.size() < (1u << 24), "description out of bounds",
             TOBISData::OBISCodeToOBISStr(code));
    } catch (const brannick::Exception& e) {
      Expect(std::string(e.what()).rfind("Error ", 0) == 0, "unexpected lookup error", e.what());
    }
  };
  size_t checked = 0;
  for (const auto& item : loaded->Items) {
    if (++checked > 64) break;
    TOBISCode code{};
    bool matchable = true;
    for (int c = clA; c <= clF && matchable; ++c) {
      const TValue& v = item->Values.GetValue(static_cast<TColumn>(c));
      int b = 0;
      while (b < 256 && !v.HasElement(static_cast<uint8_t>(b)))
        ++b;
      matchable = b < 256;
      code[c] = static_cast<uint8_t>(b);
    }
    if (matchable) lookup(code);
  }
  for (size_t i = 1; i + 5 < size && i < 64; i += 6) {
    TOBISCode code{
        static_cast<uint8_t>(media), data[i + 1], data[i + 2], data[i + 3], data[i + 4], data[i + 5]};
    lookup(code);
  }
  return 0;
}

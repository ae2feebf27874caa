// Exports HASH_Bytes only, and answers every call with the same marker.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) int32_t HASH_Bytes(uint8_t*, int32_t, const uint8_t*,
                                                                     int32_t, int32_t) {
  return 4242;
}

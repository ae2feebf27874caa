// The few pieces every subsystem shares: the general exception class and printf-style formatting
// of message templates. Standard library only, so that any folder may include it.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace brannick {

// The general exception class: every failure the user or a caller sees carries its message text.
// Each subsystem derives its own failure classes from it.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

// A state that well-formed data can never reach was reached anyway. Outside input can still get
// here, so it is an exception rather than an abort.
class EAssertionFailed : public Exception {
 public:
  using Exception::Exception;
};

// Fills a message template the way printf does (%s, %d, %c, %x ...).
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
inline std::string
Format(const char* templ, ...) {
  va_list args;
  va_start(args, templ);
  va_list copy;
  va_copy(copy, args);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, templ, args);
  va_end(args);
  std::string out;
  if (n < 0) {
    va_end(copy);
    return templ;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    out.assign(small, static_cast<size_t>(n));
  } else {
    out.resize(static_cast<size_t>(n));
    std::vsnprintf(out.data(), out.size() + 1, templ, copy);
  }
  va_end(copy);
  return out;
}

}  // namespace brannick

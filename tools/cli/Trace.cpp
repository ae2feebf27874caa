#include "tools/cli/Trace.h"

#include <unistd.h>

#include "common/Common.h"

namespace brannick::cli {

using layers::TTrafficOptions;

namespace {

std::string Pad(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

std::string HexOf(const std::string& bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string Characters(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    switch (c) {
      case 1:
        out += "<SOH>";
        break;
      case 2:
        out += "<STX>";
        break;
      case 3:
        out += "<ETX>";
        break;
      case 6:
        out += "<ACK>";
        break;
      case 10:
        out += "<LF>";
        break;
      case 13:
        out += "<CR>";
        break;
      case 21:
        out += "<NAK>";
        break;
      default:
        if (c >= 32)
          out += static_cast<char>(c);
        else
          out += "<" + std::to_string(c) + ">";
    }
  }
  return out;
}

}  // namespace

TTraceSink::TTraceSink(std::FILE* out)
    : FOut(out), FColour(isatty(fileno(out)) != 0), FStart(std::chrono::steady_clock::now()) {}

std::string TTraceSink::Render(const std::string& Name, const std::string& Bytes, TTrafficOptions Options,
                               long long SessionMs, long long DeltaMs) const {
  std::string prefix;
  if (Options.Contains(layers::toName)) prefix += Pad(Name, 10);
  if (Options.Contains(layers::toTimeStampsSession)) {
    prefix +=
        Pad(Format("%lld'%.2lld.%.3lld", SessionMs / 60000, (SessionMs / 1000) % 60, SessionMs % 1000), 10);
  }
  if (Options.Contains(layers::toTimeStampsDelta)) prefix += Pad("+" + std::to_string(DeltaMs), 10);
  if (prefix.starts_with("TCPClient ")) prefix.erase(0, 10);
  if (prefix.starts_with("Serial[1] ")) prefix.erase(0, 10);
  const bool binary = !Options.Contains(layers::toASCII);
  if (Options.Contains(layers::toIncoming) || Options.Contains(layers::toOutgoing)) {
    return prefix + (binary ? HexOf(Bytes) : Characters(Bytes));
  }
  return prefix + Bytes;
}

void TTraceSink::OnTraffic(const layers::TTrafficSender* Sender, const std::string& Bytes,
                           TTrafficOptions Options) {
  std::lock_guard lock(FLock);
  auto now = std::chrono::steady_clock::now();
  long long delta = FHasLast ? std::chrono::duration_cast<std::chrono::milliseconds>(now - FLast).count() : 0;
  FLast = now;
  FHasLast = true;
  if (!Options.Contains(layers::toIncoming) && !Options.Contains(layers::toOutgoing) &&
      !Options.Contains(layers::toInfo)) {
    return;
  }
  long long session = std::chrono::duration_cast<std::chrono::milliseconds>(now - FStart).count();
  std::string line = Render(Sender ? Sender->TrafficName() : std::string(), Bytes, Options, session, delta);
  const char* colour = Options.Contains(layers::toIncoming)   ? "\033[31m"
                       : Options.Contains(layers::toOutgoing) ? "\033[92m"
                                                              : "";
  if (FColour && *colour)
    std::fprintf(FOut, "%s%s\033[0m\n", colour, line.c_str());
  else
    std::fprintf(FOut, "%s\n", line.c_str());
  std::fflush(FOut);
}

void TTraceSink::Info(const std::string& Line) {
  OnTraffic(nullptr, Line, {layers::toInfo, layers::toASCII});
}

}  // namespace brannick::cli

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unordered_set>

#include "Engine.h"

namespace brannick::engine {

namespace {

// The states this engine made and has not freed. A context's ReservedRef is outside input: it is
// looked up here before it is ever read, so a stale or foreign address never gets dereferenced.
std::mutex gStatesLock;
std::unordered_set<const TExtendedContext*>& LiveStates() {
  static std::unordered_set<const TExtendedContext*> states;
  return states;
}

std::atomic<uint32_t> gFrameCounter{0};

}  // namespace

TExtendedContext::TExtendedContext() {
  std::lock_guard lock(gStatesLock);
  LiveStates().insert(this);
}

TExtendedContext::~TExtendedContext() {
  {
    std::lock_guard lock(gStatesLock);
    LiveStates().erase(this);
  }
  MagicNumber = 0;
}

TExtendedContext* TExtendedContext::Of(const TDLMSProtocolContext* Context) {
  if (!Context || !Context->ReservedRef) return nullptr;
  auto* state = static_cast<TExtendedContext*>(Context->ReservedRef);
  std::lock_guard lock(gStatesLock);
  if (!LiveStates().contains(state)) return nullptr;
  return state->MagicNumber == kMagicNumber ? state : nullptr;
}

const TLoggingContext& TExtendedContext::Log() const {
  static const TLoggingContext silent;
  return FLoggingContext ? *FLoggingContext : silent;
}

TSecurityMaterialClient& TExtendedContext::Keys() const {
  if (!FSecurityMaterial) throw EAssertionFailed("The association has no key store");
  return *FSecurityMaterial;
}

uint32_t TFrameCounter::GetNext() {
  // Five per whole second since 7 April 2011, 00:00 local time, so that a restarted program does
  // not fall back below the counters it used before.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::tm epoch{};
  epoch.tm_year = 2011 - 1900;
  epoch.tm_mon = 3;
  epoch.tm_mday = 7;
  epoch.tm_isdst = -1;
  // Seconds between the two local wall-clock readings, as a day count of the local calendar does.
  auto localSeconds = [](const std::tm& t) {
    int64_t days = 0;
    int y = t.tm_year + 1900, m = t.tm_mon + 1;
    // Days from civil (proleptic Gregorian).
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + t.tm_mday - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    days = era * 146097 + doe;
    return days * 86400 + t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
  };
  int64_t elapsed = localSeconds(local) - localSeconds(epoch);
  auto candidate = static_cast<uint32_t>(static_cast<uint64_t>(elapsed < 0 ? 0 : elapsed) * 5u);
  uint32_t current = gFrameCounter.load();
  while (true) {
    uint32_t next = candidate > current ? candidate : current + 1;
    if (gFrameCounter.compare_exchange_weak(current, next)) return next;
  }
}

// ---------------------------------------------------------------------------------------------
// Helpers

TExtendedContext& State(PDLMSProtocolContext Context) {
  TExtendedContext* state = TExtendedContext::Of(Context);
  if (!state) throw Exception("Context not properly initialized (DoEstablishAA not called)");
  return *state;
}

bool IsLogicalName(const TDLMSProtocolContext& Context) {
  return Context.ApplicationContext == 3 || Context.ApplicationContext == 4;
}

bool IsCipheringContext(const TDLMSProtocolContext& Context) {
  return Context.ApplicationContext == 2 || Context.ApplicationContext == 4;
}

std::string ToString(const TByteArray& a) {
  if (a.Size <= 0 || !a.Bytes) return {};
  return std::string(reinterpret_cast<const char*>(a.Bytes), static_cast<size_t>(a.Size));
}

std::string OctetsAt(const uint8_t* p, size_t n) {
  return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
}

std::string Hex2(int v) {
  return Format("%02X", v & 0xFF);
}
std::string Hex4(int v) {
  return Format("%04X", v & 0xFFFF);
}
std::string Hex(std::string_view octets) {
  return TMisc::ByteStrToHexStr(octets);
}

std::string CallBackResultText(const TDLMSProtocolContext& Context) {
  const char* text = Context.CallBackResult;
  size_t n = 0;
  while (n < sizeof Context.CallBackResult && text[n] != '\0')
    ++n;
  return std::string(text, n);
}

uint16_t ShortNameOfAttribute(PDLMSProtocolContext Context, std::string_view InstanceId, int ClassId,
                              int AttributeId) {
  if (!Context->GetShortNameOfAttributeFunc) throw Exception("GetShortNameOfAttribute call-back not set");
  uint8_t name[7] = {};
  std::memcpy(name, InstanceId.data(), std::min<size_t>(6, InstanceId.size()));
  uint16_t shortName = 0;
  if (Context->GetShortNameOfAttributeFunc(Context, name, ClassId, AttributeId, &shortName) == 1) {
    throw Exception(CallBackResultText(*Context));
  }
  return shortName;
}

uint16_t ShortNameOfMethod(PDLMSProtocolContext Context, std::string_view InstanceId, int ClassId,
                           int MethodId) {
  if (!Context->GetShortNameOfMethodFunc) throw Exception("GetShortNameOfMethod call-back not set");
  uint8_t name[7] = {};
  std::memcpy(name, InstanceId.data(), std::min<size_t>(6, InstanceId.size()));
  uint16_t shortName = 0;
  if (Context->GetShortNameOfMethodFunc(Context, name, ClassId, MethodId, &shortName) == 1) {
    throw Exception(CallBackResultText(*Context));
  }
  return shortName;
}

uint32_t NextInvocationCounter(PDLMSProtocolContext Context) {
  if (!Context->GetNextInvocationCounterFunc) throw EAssertionFailed("No invocation counter source");
  return Context->GetNextInvocationCounterFunc();
}

std::string DateTimeNow() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  std::string s;
  int year = t.tm_year + 1900;
  s += static_cast<char>(year >> 8);
  s += static_cast<char>(year & 0xFF);
  s += static_cast<char>(t.tm_mon + 1);
  s += static_cast<char>(t.tm_mday);
  s += static_cast<char>(t.tm_wday == 0 ? 7 : t.tm_wday);
  s += static_cast<char>(t.tm_hour);
  s += static_cast<char>(t.tm_min);
  s += static_cast<char>(t.tm_sec);
  s += '\x00';
  s += '\x80';
  s += '\x00';
  s += '\xFF';
  return s;
}

}  // namespace brannick::engine

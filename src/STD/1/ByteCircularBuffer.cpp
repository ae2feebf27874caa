#include "src/STD/1/ByteCircularBuffer.h"

#include <chrono>

#include "common/Common.h"

namespace brannick::layers {

void TByteCircularBuffer::CompactLocked() {
  if (FHead == FData.size()) {
    FData.clear();
    FHead = 0;
  } else if (FHead > 4096 && FHead > FData.size() / 2) {
    FData.erase(0, FHead);
    FHead = 0;
  }
}

void TByteCircularBuffer::Write(const char* aSource, std::size_t Count) {
  {
    std::lock_guard<std::mutex> lock(CriticalSection);
    FData.append(aSource, Count);
  }
  if (Count > 0) FArrived.notify_all();
}

void TByteCircularBuffer::Read(std::string& aBuffer, std::size_t Count) {
  std::lock_guard<std::mutex> lock(CriticalSection);
  std::size_t qty = QtyLocked();
  if (Count == 0 || Count > qty) Count = qty;
  aBuffer.assign(FData, FHead, Count);
  FHead += Count;
  CompactLocked();
}

std::uint8_t TByteCircularBuffer::ReadByte() {
  std::lock_guard<std::mutex> lock(CriticalSection);
  if (QtyLocked() == 0) throw EAssertionFailed("ReadByte on an empty byte queue");
  auto b = static_cast<std::uint8_t>(FData[FHead++]);
  CompactLocked();
  return b;
}

bool TByteCircularBuffer::TryReadByte(std::uint8_t& b) {
  std::lock_guard<std::mutex> lock(CriticalSection);
  if (QtyLocked() == 0) return false;
  b = static_cast<std::uint8_t>(FData[FHead++]);
  CompactLocked();
  return true;
}

void TByteCircularBuffer::Unread(const std::string& aSource) {
  if (aSource.empty()) return;
  {
    std::lock_guard<std::mutex> lock(CriticalSection);
    if (FHead >= aSource.size()) {
      FHead -= aSource.size();
      FData.replace(FHead, aSource.size(), aSource);
    } else {
      FData.replace(0, FHead, aSource);
      FHead = 0;
    }
  }
  FArrived.notify_all();
}

std::size_t TByteCircularBuffer::ByteQty() const {
  std::lock_guard<std::mutex> lock(CriticalSection);
  return QtyLocked();
}

void TByteCircularBuffer::Clear() {
  std::lock_guard<std::mutex> lock(CriticalSection);
  FData.clear();
  FHead = 0;
}

bool TByteCircularBuffer::WaitForData(std::int64_t timeoutMs) {
  std::unique_lock<std::mutex> lock(CriticalSection);
  if (timeoutMs <= 0) return QtyLocked() > 0;
  return FArrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return QtyLocked() > 0; });
}

}  // namespace brannick::layers

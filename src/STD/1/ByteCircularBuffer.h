// A thread-safe byte queue: the hand-over point between a connection thread that receives or writes
// and the thread that calls Send and Rec.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace brannick::layers {

class TByteCircularBuffer {
 public:
  // Appends Count bytes from aSource.
  void Write(const char* aSource, std::size_t Count);
  void Write(const std::string& aSource) { Write(aSource.data(), aSource.size()); }
  // Takes Count bytes from the front (0: all queued bytes; never more than are queued).
  void Read(std::string& aBuffer, std::size_t Count);
  // Removes and returns the front byte; an empty queue is a programming error and fails.
  std::uint8_t ReadByte();
  // Removes the front byte into b when there is one: one lock instead of ByteQty plus ReadByte for a
  // reader that takes a byte stream one octet at a time.
  bool TryReadByte(std::uint8_t& b);
  // Puts bytes back at the front, ahead of everything queued: a reader that took more than it used
  // returns the rest, so the next reader still sees the stream in order.
  void Unread(const std::string& aSource);
  std::size_t ByteQty() const;
  void Clear();
  // Blocks until the queue holds bytes or timeoutMs passed; true when bytes are queued. Lets a reader
  // react to arriving bytes at once instead of sleeping in fixed steps.
  bool WaitForData(std::int64_t timeoutMs);

 private:
  std::size_t QtyLocked() const { return FData.size() - FHead; }
  void CompactLocked();

  // Queued bytes are FData[FHead..]; taking from the front only moves FHead, so byte-wise reading
  // stays cheap. The consumed front is dropped when it outgrows the rest.
  std::string FData;
  std::size_t FHead = 0;
  mutable std::mutex CriticalSection;
  std::condition_variable FArrived;
};

}  // namespace brannick::layers

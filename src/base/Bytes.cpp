// SPDX-License-Identifier: Apache-2.0
#include "base/Bytes.h"

#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "base/Exception.h"

namespace {

// Names handed to the exceptions below, so that a report tells which method refused its arguments
// or ran out of memory.
const char kConstruct[] = "Bytes::Bytes(const byte*, long)";
const char kDefine[] = "Bytes::define(const byte*, long)";
const char kInsert[] = "Bytes::insert(const byte*, long)";
const char kSkip[] = "Bytes::skip(long)";

// Room insert wants to see left over after an append; when less would remain it grows the block
// early. Growth itself guarantees only that the new bytes fit.
constexpr int32_t kHeadroom = 32;
// Held in 64 bits so that sums compared with it are formed without 32-bit overflow.
constexpr int64_t kMaxInt32 = std::numeric_limits<int32_t>::max();

// Counts run from 0 to 2^28 - 1: none of the top four bits may be set.
bool isValidCount(int32_t count) { return (static_cast<uint32_t>(count) & 0xF0000000u) == 0; }

// A request for count more bytes grows the block by count without its low eight bits, plus 256.
int32_t blockStep(int32_t count) { return (count & 0x0FFFFF00) + 256; }

// Exception arguments are 32-bit; a position past the range is reported as the largest value.
int32_t saturated(int64_t value) {
  // With position 10 and a count of 2^31 - 1 the sum no longer fits, and 2147483647 is reported.
  return value > kMaxInt32 ? static_cast<int32_t>(kMaxInt32) : static_cast<int32_t>(value);
}

}  // namespace

// Stricter than define, which takes null data as a request to empty the buffer. A count that is
// positive but too large is refused by define, under define's name.
Bytes::Bytes(const byte* data, int32_t count) {
  if (data == nullptr) throw IllegalArgumentException(kConstruct, 1);
  if (count < 0) throw IllegalArgumentException(kConstruct, 2, count);
  define(data, count);
}

Bytes::Bytes(const Bytes& other) : DataContainer() { define(other.data(), other.length()); }

// Takes over the block without copying. The source is left as a default-constructed buffer: empty,
// without a block, and still usable.
Bytes::Bytes(Bytes&& other) noexcept
    : length_(std::exchange(other.length_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      position_(std::exchange(other.position_, 0)),
      buffer_(std::exchange(other.buffer_, nullptr)) {}

Bytes& Bytes::operator=(const Bytes& other) {
  // Self-assignment has to be caught, because define clears the buffer before it copies and would
  // wipe its own source.
  if (this != &other) define(other.data(), other.length());
  return *this;
}

Bytes& Bytes::operator=(Bytes&& other) noexcept {
  if (this != &other) {
    // The old block must go before buffer_ is overwritten. The self test above keeps this from
    // freeing the block about to be taken over.
    delete[] buffer_;
    length_ = std::exchange(other.length_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    position_ = std::exchange(other.position_, 0);
    buffer_ = std::exchange(other.buffer_, nullptr);
  }
  return *this;
}

Bytes::~Bytes() { delete[] buffer_; }

void Bytes::define(const byte* data, int32_t count) {
  // Done before the arguments are tested, so null data simply empties the buffer, and a refused
  // count or failed allocation also leaves it empty, with its old block still owned.
  clear();
  if (data == nullptr) return;
  if (!isValidCount(count)) throw IllegalArgumentException(kDefine, 2, count);
  // The step always exceeds count: 0 gives 256, 256 gives 512 and 300 gives 512. A block that is
  // already large enough is reused.
  int32_t step = blockStep(count);
  if (step > capacity_) {
    byte* block;
    try {
      // The extra byte keeps a zero behind the data even when the block is full; the parentheses
      // zero the whole block.
      block = new byte[step + 1]();
    } catch (const std::bad_alloc&) {
      throw OutOfMemoryException(kDefine, step);
    }
    delete[] buffer_;
    buffer_ = block;
    capacity_ = step;
  }
  // The block reads zero throughout: clear() zeroed the bytes held, and nothing lies past them.
  std::memcpy(buffer_, data, count);
  length_ = count;
  position_ = 0;
}

int32_t Bytes::insert(const byte* data, int32_t count) {
  if (count != 0 && data == nullptr) throw IllegalArgumentException(kInsert, 1);
  if (!isValidCount(count)) throw IllegalArgumentException(kInsert, 2, count);
  // Summed in 64 bits, since two valid 32-bit counts could overflow. For example, 250 bytes held
  // in a block of 256 plus 10 new ones and the headroom make 292, so the block grows to 512. A
  // failed grow leaves contents and length as they were.
  if (int64_t{length_} + count + kHeadroom > capacity_ && !grow(count)) {
    throw OutOfMemoryException(kInsert, count);
  }
  if (count != 0) {
    std::memcpy(buffer_ + length_, data, count);
    length_ += count;
  }
  return length_;
}

Bytes& Bytes::add(const byte* data, int32_t count) {
  insert(data, count);
  return *this;
}

bool Bytes::grow(int32_t count) {
  // Appending nothing counts as success and allocates nothing, so insert with null data and count
  // 0 works on a buffer without a block.
  if (count <= 0) return true;
  int32_t step = blockStep(count);
  // The block size must stay a 32-bit count.
  if (int64_t{capacity_} + step + 1 > kMaxInt32) return false;
  // Growth is added to the present capacity rather than to the length. As length_ never exceeds
  // capacity_ and the step exceeds count, the new bytes always fit.
  int32_t newCapacity = capacity_ + step;
  byte* block;
  try {
    block = new byte[newCapacity + 1];
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (length_ != 0) std::memcpy(block, buffer_, length_);
  // This block was not zeroed by new, so everything behind the copied bytes is cleared here,
  // including the extra last byte. define and clear depend on that.
  std::memset(block + length_, 0, newCapacity + 1 - length_);
  delete[] buffer_;
  buffer_ = block;
  capacity_ = newCapacity;
  return true;
}

void Bytes::clear() {
  // Zeroing just the bytes held is enough, because everything behind them is zero already.
  if (buffer_ != nullptr) std::memset(buffer_, 0, length_);
  length_ = 0;
  position_ = 0;
}

int32_t Bytes::skip(int32_t count) {
  // Callers step forward only; a negative count (a huge BER-TLV length among them) would move
  // the position backwards.
  if (count < 0) throw IllegalArgumentException(kSkip, 1, count);
  // Tested before the position moves, so a refused skip leaves it where it was. Skipping exactly
  // to the end is allowed and returns 0.
  if (count > remaining()) {
    throw ArrayIndexOutOfBoundsException(saturated(int64_t{position_} + count), length_);
  }
  position_ += count;
  return remaining();
}

int32_t Bytes::extract(Bytes& target, int32_t count) {
  // The source pointer is taken before skip moves the position. target must be a different object,
  // since clearing it would zero the bytes about to be copied.
  const byte* source = current();
  skip(count);
  target.clear();
  return target.insert(source, count);
}

Bytes Bytes::extract(int32_t count) {
  Bytes target;
  extract(target, count);
  return target;
}

void Bytes::requireRemaining(int32_t needed) const {
  if (remaining() < needed) {
    // Reports the position the read would have reached: at position 3 of 5 bytes, a four-byte read
    // reports 7 against length 5.
    throw ArrayIndexOutOfBoundsException(saturated(int64_t{position_} + needed), length_);
  }
}

byte Bytes::readByte() {
  requireRemaining(1);
  return buffer_[position_++];
}

uint16_t Bytes::readShort() {
  requireRemaining(2);
  const byte* at = buffer_ + position_;
  position_ += 2;
  return static_cast<uint16_t>(at[0] << 8 | at[1]);
}

uint32_t Bytes::readInt() {
  requireRemaining(4);
  const byte* at = buffer_ + position_;
  position_ += 4;
  return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}

int Bytes::readTag() {
  // 9F has its low five bits set, so the bytes 9F 33 give 0x9F33, while 5A alone gives 0x5A. If
  // the second byte is missing, readByte throws with the first one already consumed.
  int first = readByte();
  // Low five bits all set: the tag number continues in one more byte.
  if ((first & 0x1F) != 0x1F) return first;
  return first << 8 | readByte();
}

uint32_t Bytes::readLength() {
  byte first = readByte();
  // Below 80 the byte is the length itself. Otherwise it announces how many bytes follow: 82 01 2C
  // gives 300.
  if (first < 0x80) return first;
  switch (first) {
    case 0x81:
      return readByte();
    case 0x82:
      return readShort();
    case 0x83: {
      // Read in a statement of its own, because the operands of | have no fixed order of
      // evaluation and the high byte must be consumed first.
      uint32_t high = readByte();
      return high << 16 | readShort();
    }
    case 0x84:
      return readInt();
    default:
      // Reached by 80, the indefinite form, and by 85 and above, whose lengths would not fit in 32
      // bits.
      throw ArithmeticException("Invalid or unsupported ASN length");
  }
}

void Bytes::appendTag(int tag) {
  // The counterpart of readTag: 0x9F33 is written as two bytes and 0x5A as one. Bits above the low
  // 16 are dropped.
  if ((tag & 0xFF00) != 0) {
    appendShort(*this, static_cast<uint16_t>(tag & 0xFFFF));
  } else {
    appendByte(*this, static_cast<byte>(tag & 0xFF));
  }
}

Bytes& Bytes::appendLength(uint32_t n) {
  if (n < 0x80) return appendByte(*this, static_cast<byte>(n));
  // Long form: 81 to 84 announce the number of length bytes that follow, most significant first.
  int32_t size = 1;
  while (size < 4 && (n >> (8 * size)) != 0) ++size;
  // One announcing byte plus at most four length bytes. The bound of 4 in the loop above also
  // keeps the shift below 32, where it would be undefined.
  byte field[5] = {static_cast<byte>(0x80 + size)};
  // For 300 size is 2, and the shifts by 8 and 0 store 01 and 2C, giving 82 01 2C.
  for (int32_t i = 0; i < size; ++i) field[1 + i] = static_cast<byte>(n >> (8 * (size - 1 - i)));
  return add(field, 1 + size);
}

Bytes& appendByte(Bytes& target, byte v) { return target.add(&v, 1); }

Bytes& appendShort(Bytes& target, uint16_t v) {
  const byte field[2] = {static_cast<byte>(v >> 8), static_cast<byte>(v)};
  return target.add(field, 2);
}

Bytes& appendInt(Bytes& target, uint32_t v) {
  const byte field[4] = {static_cast<byte>(v >> 24), static_cast<byte>(v >> 16),
                         static_cast<byte>(v >> 8), static_cast<byte>(v)};
  return target.add(field, 4);
}

// Has to stay in step with appendLength, so that sizes computed in advance match what is written:
// 127 takes 1 byte, 128 takes 2 and 300 takes 3.
int32_t lengthSize(int32_t n) {
  if (n < 0x80) return 1;
  if (n < 0x100) return 2;
  if (n < 0x10000) return 3;
  if (n < 0x1000000) return 4;
  return 5;
}

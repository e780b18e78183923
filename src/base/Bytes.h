// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

#include "base/DataContainer.h"
#include "base/Types.h"

// Growable byte buffer with a read position. The bytes held are always followed by at least one
// zero byte. Multi-byte integers are read and written most significant byte first.
class Bytes : public DataContainer {
 public:
  Bytes() noexcept = default;
  Bytes(const byte* data, int32_t count);
  // The copy holds its own bytes and starts reading at position 0.
  Bytes(const Bytes& other);
  Bytes(Bytes&& other) noexcept;
  Bytes& operator=(const Bytes& other);
  Bytes& operator=(Bytes&& other) noexcept;
  ~Bytes() override;

  // data must not point into this object's own block.
  void define(const byte* data, int32_t count) override;
  int32_t length() const override { return length_; }
  byte* data() const override { return buffer_; }

  // Appends count bytes at the end; returns the new length. data must not point into this block.
  int32_t insert(const byte* data, int32_t count);
  Bytes& add(const byte* data, int32_t count);
  // Zeroes the bytes held and rewinds; the block is kept for reuse.
  void clear();

  int32_t capacity() const { return capacity_; }
  int32_t position() const { return position_; }
  int32_t remaining() const { return length_ - position_; }
  byte* current() const { return buffer_ ? buffer_ + position_ : nullptr; }
  // Moves the read position forward; returns remaining() afterwards.
  int32_t skip(int32_t count);
  // Copies the next count bytes into target (replacing its contents); returns target's length.
  int32_t extract(Bytes& target, int32_t count);
  Bytes extract(int32_t count);

  // BER-TLV and integer reads at the read position.
  byte readByte();
  uint16_t readShort();
  uint32_t readInt();
  int readTag();
  uint32_t readLength();

  // BER-TLV writes at the end; the read position does not move.
  void appendTag(int tag);
  Bytes& appendLength(uint32_t n);

 private:
  bool grow(int32_t count);
  void requireRemaining(int32_t needed) const;

  int32_t length_ = 0;
  int32_t capacity_ = 0;  // the block holds capacity_ + 1 bytes
  int32_t position_ = 0;
  byte* buffer_ = nullptr;
};

Bytes& appendByte(Bytes& target, byte v);
Bytes& appendShort(Bytes& target, uint16_t v);
Bytes& appendInt(Bytes& target, uint32_t v);
// Number of bytes appendLength writes for a length n in 0 ... 2^31 - 1.
int32_t lengthSize(int32_t n);

// SPDX-License-Identifier: Apache-2.0
#pragma once

// An input of a choice byte, then fields, each a two-byte length (high byte first) and that many
// bytes; a field the input does not hold is empty. Each field carries its own length, so that a
// mutation of one leaves the others intact: mutateOne changes one field (or the choice
// byte) with libFuzzer's own mutations and writes the lengths anew.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>

#include "FuzzInput.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace fuzz {

constexpr size_t kMaxFieldSize = 0xFFFF;

template <size_t FieldCount>
struct FieldInput {
  static constexpr size_t kFieldCount = FieldCount;

  uint8_t choice = 0;
  std::array<ByteVector, FieldCount> fields;

  static FieldInput parse(const uint8_t* data, size_t size) {
    FuzzInput reader(data, size);
    FieldInput input;
    input.choice = reader.byte();
    for (ByteVector& field : input.fields) field = reader.bytes(reader.u16());
    return input;
  }

  // Fields after the last non-empty one are left out.
  ByteVector bytes() const {
    ByteVector out(encodedSize());
    writeFields(out.data(), countedFields());
    return out;
  }

  // The input written back over data; size when it does not fit in maxSize.
  size_t writeTo(uint8_t* data, size_t size, size_t maxSize) const {
    const size_t total = encodedSize();
    if (total > maxSize) return size;
    writeFields(data, countedFields());
    return total;
  }

  // A harness's LLVMFuzzerCustomMutator: one field or the choice byte changed, chosen by seed.
  static size_t mutateOne(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    FieldInput input = parse(data, size);
    std::minstd_rand random(seed);
    if (!input.mutate(random() % (FieldCount + 1), maxSize)) return size;
    return input.writeTo(data, size, maxSize);
  }

  // which < FieldCount: that field changed by libFuzzer, in the room the others leave; else the
  // choice byte. False when the field has no room to change in.
  bool mutate(size_t which, size_t maxSize) {
    if (which >= FieldCount) {
      LLVMFuzzerMutate(&choice, 1, 1);
      return true;
    }
    ByteVector& field = fields[which];
    // Everything but the field's own bytes, its length counted even when it is empty and last.
    const size_t others = encodedSize(which + 1) - stored(field);
    if (others >= maxSize) return false;
    const size_t room = maxSize - others < kMaxFieldSize ? maxSize - others : kMaxFieldSize;
    if (room == 0 || field.size() > room) return false;
    const size_t used = field.size();
    field.resize(room);
    field.resize(LLVMFuzzerMutate(field.data(), used, room));
    return true;
  }

 private:
  static size_t stored(const ByteVector& field) {
    return field.size() < kMaxFieldSize ? field.size() : kMaxFieldSize;
  }

  // The fields written: up to the last non-empty one.
  size_t countedFields() const {
    size_t count = FieldCount;
    while (count > 0 && fields[count - 1].empty()) --count;
    return count;
  }

  // The size of the choice byte and the first count fields (at least the counted ones).
  size_t encodedSize(size_t count = 0) const {
    if (count < countedFields()) count = countedFields();
    size_t size = 1;
    for (size_t i = 0; i < count; ++i) size += 2 + stored(fields[i]);
    return size;
  }

  void writeFields(uint8_t* out, size_t count) const {
    *out++ = choice;
    for (size_t i = 0; i < count; ++i) {
      const size_t size = stored(fields[i]);
      *out++ = static_cast<uint8_t>(size >> 8);
      *out++ = static_cast<uint8_t>(size);
      if (size > 0) std::memcpy(out, fields[i].data(), size);
      out += size;
    }
  }
};

}  // namespace fuzz

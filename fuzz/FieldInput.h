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
    size_t count = FieldCount;
    while (count > 0 && fields[count - 1].empty()) --count;
    ByteVector out{choice};
    for (size_t i = 0; i < count; ++i) {
      const size_t size = fields[i].size() < kMaxFieldSize ? fields[i].size() : kMaxFieldSize;
      out.push_back(static_cast<uint8_t>(size >> 8));
      out.push_back(static_cast<uint8_t>(size));
      out.insert(out.end(), fields[i].begin(), fields[i].begin() + static_cast<ptrdiff_t>(size));
    }
    return out;
  }

  // The input written back over data; size when it does not fit in maxSize.
  size_t writeTo(uint8_t* data, size_t size, size_t maxSize) const {
    const ByteVector out = bytes();
    if (out.size() > maxSize) return size;
    std::memcpy(data, out.data(), out.size());
    return out.size();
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
    const size_t others = bytes().size() - field.size();
    if (others + 2 >= maxSize) return false;
    size_t room = maxSize - others - 2;
    if (room > kMaxFieldSize) room = kMaxFieldSize;
    if (room == 0 || field.size() > room) return false;
    const size_t used = field.size();
    field.resize(room);
    field.resize(LLVMFuzzerMutate(field.data(), used, room));
    return true;
  }
};

}  // namespace fuzz

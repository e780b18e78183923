// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

#include "base/Types.h"

// Any holder of a run of bytes that can be redefined from a pointer and a count.
class DataContainer {
 public:
  virtual ~DataContainer() = default;

  // Replaces the contents with a copy of count bytes at data.
  virtual void define(const byte* data, int32_t count) = 0;
  virtual int32_t length() const = 0;
  // First byte held; null when no storage exists.
  virtual byte* data() const = 0;
};

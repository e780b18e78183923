// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "base/String.h"

// Root of the reader classes: a device known by the name the platform lists it under.
class Device {
 public:
  Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  virtual ~Device() = default;

  const String& name() const { return name_; }

 protected:
  String name_;
};

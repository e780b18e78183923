// SPDX-License-Identifier: Apache-2.0
#pragma once

// Names and plain-language explanations of the status codes the library and PC/SC return
// (interface used by other faces).

#include <cstdint>
#include <string>
#include <vector>

namespace ekcore {

struct StatusInfo {
  int32_t code;
  const char* name;
  const char* explanation;
};

// Every code the table knows, in table order.
std::vector<StatusInfo> knownStatuses();

// The entry for code; for a code not in the table, name and explanation say so.
StatusInfo statusInfo(int32_t code);

// "NAME (0x8010000C): explanation"
std::string describeStatus(int32_t code);

}  // namespace ekcore

// SPDX-License-Identifier: Apache-2.0
#include "Memory.h"

#include <cstdlib>
#include <cstring>

namespace ekcore {

// Copies size() + 1 bytes, so the terminating zero comes along with the text.
char* handOut(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace ekcore

// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

#include "base/Exception.h"

// What a call throws, as text: the message of an E, or a marker for anything else.
template <typename E, typename Call>
std::string thrownMessage(Call&& call) {
  try {
    call();
  } catch (const Exception& e) {
    std::string message = e.what() != nullptr ? e.what() : "<no message>";
    if (dynamic_cast<const E*>(&e) == nullptr) return "<other Exception: " + message + ">";
    return message;
  } catch (...) {
    return "<foreign exception>";
  }
  return "<nothing thrown>";
}

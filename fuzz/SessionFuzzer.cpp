// SPDX-License-Identifier: Apache-2.0
// A whole session over the fake PC/SC; the script (see SessionScript.h) comes from the input.

#include "SessionScript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzInput input(data, size);
  const fuzz::session::Script script = fuzz::session::Script::parse(input);
  fuzz::session::run(script, std::make_shared<fuzz::session::ScriptedAnswers>(script));
  return 0;
}

// SPDX-License-Identifier: Apache-2.0
#pragma once

// The programs write UTF-8. A Windows console shows bytes in its own code page, so there each
// console stream gets a buffer that hands the text to the console as UTF-16 (WriteConsoleW).
// Output redirected to a file or pipe, and every stream on other systems, stay UTF-8 bytes.

namespace ekconsole {

// Call once at the start of main, before anything is written.
void useUnicodeConsole();

}  // namespace ekconsole

// SPDX-License-Identifier: Apache-2.0
#include "base/Exception.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Null when the copy cannot be made: the exception is thrown all the same, without a message.
char* copyText(const char* text) noexcept {
  if (text == nullptr) return nullptr;
  size_t size = std::strlen(text) + 1;
  try {
    char* copy = new char[size];
    std::memcpy(copy, text, size);
    return copy;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// The word before "argument" in the messages of IllegalArgumentException: none for an index of
// 0 or below, "1st ", "2nd ", "3rd ", then "4th ", "5th " and so on.
struct Ordinal {
  explicit Ordinal(int32_t index) {
    static const char* const kFirstThree[] = {"", "1st ", "2nd ", "3rd "};
    if (index < 4) {
      std::snprintf(text, sizeof text, "%s", kFirstThree[index < 0 ? 0 : index]);
    } else {
      std::snprintf(text, sizeof text, "%" PRId32 "th ", index);
    }
  }
  char text[16];
};

}  // namespace

Exception::Exception() noexcept : message(nullptr) {}

Exception::Exception(const char* text) noexcept : message(copyText(text)) {}

Exception::Exception(const Exception& other) noexcept : message(copyText(other.message)) {}

Exception& Exception::operator=(const Exception& other) noexcept {
  if (this != &other) {
    delete[] message;
    message = copyText(other.message);
  }
  return *this;
}

Exception::~Exception() { delete[] message; }

void Exception::formatMessage(const char* format, ...) noexcept {
  // Shared by all exceptions: constructing them is not reentrant, which one caller thread allows.
  static char buffer[512];
  buffer[0] = '\0';
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  // Some C runtimes leave a cut text unterminated.
  buffer[sizeof buffer - 1] = '\0';
  if (buffer[0] == '\0') return;
  delete[] message;
  message = copyText(buffer);
}

OutOfMemoryException::OutOfMemoryException(const char* method, int32_t requestedBytes) noexcept {
  formatMessage("out of memory in %s (%" PRId32 " bytes were requested)", orEmpty(method),
                requestedBytes);
}

IllegalArgumentException::IllegalArgumentException(const char* method,
                                                   int32_t argumentIndex) noexcept {
  formatMessage("illegal %sargument in call to %s", Ordinal(argumentIndex).text, orEmpty(method));
}

IllegalArgumentException::IllegalArgumentException(const char* method, int32_t argumentIndex,
                                                   int32_t value) noexcept {
  formatMessage("illegal %sargument (%" PRId32 ") in call to %s", Ordinal(argumentIndex).text,
                value, orEmpty(method));
}

ArrayIndexOutOfBoundsException::ArrayIndexOutOfBoundsException(int32_t item,
                                                               int32_t count) noexcept {
  formatMessage("try to access item %" PRId32 " out of %" PRId32, item, count);
}

ArithmeticException::ArithmeticException(const char* text) noexcept : Exception(text) {}

NullPointerException::NullPointerException() noexcept = default;

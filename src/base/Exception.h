// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

// Root of the exceptions that the foundation classes throw by value. The message names the
// failing operation and the offending value; it is built for diagnosis only and may be null.
class Exception {
 public:
  Exception() noexcept;
  explicit Exception(const char* text) noexcept;
  Exception(const Exception& other) noexcept;
  Exception& operator=(const Exception& other) noexcept;
  virtual ~Exception();

  // The message text, or null when the exception carries none.
  const char* what() const noexcept { return message; }

 protected:
  // Formats printf-style into one shared 512-byte buffer; a non-empty result replaces the message.
  void formatMessage(const char* format, ...) noexcept;

 private:
  char* message;
};

class OutOfMemoryException : public Exception {
 public:
  OutOfMemoryException(const char* method, int32_t requestedBytes) noexcept;
};

class IllegalArgumentException : public Exception {
 public:
  IllegalArgumentException(const char* method, int32_t argumentIndex) noexcept;
  IllegalArgumentException(const char* method, int32_t argumentIndex, int32_t value) noexcept;
};

class ArrayIndexOutOfBoundsException : public Exception {
 public:
  ArrayIndexOutOfBoundsException(int32_t item, int32_t count) noexcept;
};

class ArithmeticException : public Exception {
 public:
  explicit ArithmeticException(const char* text) noexcept;
};

class NullPointerException : public Exception {
 public:
  NullPointerException() noexcept;
};

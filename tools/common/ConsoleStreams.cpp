// SPDX-License-Identifier: Apache-2.0
#include "ConsoleStreams.h"

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <iostream>
#include <optional>
#include <streambuf>
#include <string>

namespace ekconsole {
namespace {

bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

// Where the last UTF-8 sequence of the text starts, when it is incomplete; the text's size
// otherwise. Such a tail waits for the rest of its bytes.
size_t completeLength(const std::string& text) {
  const size_t size = text.size();
  for (size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto byte = static_cast<unsigned char>(text[size - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return needed > back ? size - back : size;
  }
  return size;
}

// Collects the UTF-8 bytes of one stream and writes them to its console as UTF-16 at the end of
// every line and on every flush; ill-formed bytes become U+FFFD. Puts the stream's own buffer
// back when destroyed.
class ConsoleBuffer : public std::streambuf {
 public:
  ConsoleBuffer(std::ostream& stream, HANDLE console)
      : stream_(stream), console_(console), original_(stream.rdbuf(this)) {}
  ~ConsoleBuffer() override {
    sync();
    stream_.rdbuf(original_);
  }
  ConsoleBuffer(const ConsoleBuffer&) = delete;
  ConsoleBuffer& operator=(const ConsoleBuffer&) = delete;

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    pending_.append(text, static_cast<size_t>(count));
    const bool lineEnded = pending_.find('\n', pending_.size() - static_cast<size_t>(count)) !=
                           std::string::npos;
    if ((lineEnded || pending_.size() >= kFlushAt) && sync() != 0) return 0;
    return count;
  }
  int sync() override {
    const size_t complete = completeLength(pending_);
    const bool written = write(pending_.data(), complete);
    pending_.erase(0, complete);
    return written ? 0 : -1;
  }

 private:
  static constexpr size_t kFlushAt = 4096;

  bool write(const char* utf8, size_t size) {
    if (size == 0) return true;
    const int length = static_cast<int>(size);
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8, length, nullptr, 0);
    if (units <= 0) return false;
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, length, &wide[0], units);
    for (size_t done = 0; done < wide.size();) {
      DWORD written = 0;
      const auto chunk = static_cast<DWORD>(wide.size() - done);
      if (!WriteConsoleW(console_, wide.data() + done, chunk, &written, nullptr) || written == 0) {
        return false;
      }
      done += written;
    }
    return true;
  }

  std::ostream& stream_;
  HANDLE console_;
  std::streambuf* original_;
  std::string pending_;
};

// Defined after <iostream>'s own start-up object, so destroyed before the streams' last flush.
std::optional<ConsoleBuffer> outputBuffer;
std::optional<ConsoleBuffer> errorBuffer;

void attachWhereConsole(std::optional<ConsoleBuffer>& buffer, std::ostream& stream, DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  if (isConsole(handle) && !buffer) buffer.emplace(stream, handle);
}

}  // namespace

void useUnicodeConsole() {
  attachWhereConsole(outputBuffer, std::cout, STD_OUTPUT_HANDLE);
  attachWhereConsole(errorBuffer, std::cerr, STD_ERROR_HANDLE);
}

}  // namespace ekconsole

#else

namespace ekconsole {

void useUnicodeConsole() {}

}  // namespace ekconsole

#endif

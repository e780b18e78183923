// SPDX-License-Identifier: Apache-2.0
#include "CommandLine.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>
#endif

namespace ekconsole {
namespace {

// With argc 0 both iterators are argv, so the list is empty instead of running backwards from argv
// + 1.
std::vector<std::string> argumentsAsGiven(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

#ifdef _WIN32
std::string utf8Of(const wchar_t* text) {
  // The length -1 makes the count include the terminating zero: "ab" gives 3. Empty text gives 1
  // and a failure 0, and both return an empty string.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return "";
  std::string result(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &result[0], size, nullptr, nullptr);
  result.pop_back();  // the terminating zero
  return result;
}
#endif

}  // namespace

std::vector<std::string> utf8Arguments(int argc, char** argv) {
#ifdef _WIN32
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return argumentsAsGiven(argc, argv);
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(utf8Of(wide[i]));
  // The array and its texts are one block, so this single call, made after the copying, releases
  // them all.
  LocalFree(wide);
  return arguments;
#else
  return argumentsAsGiven(argc, argv);
#endif
}

}  // namespace ekconsole

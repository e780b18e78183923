// SPDX-License-Identifier: Apache-2.0
#pragma once

// The shipped library driven through the real pcsc-lite client library, against a private pcscd
// whose vpcd readers are served by ekestrel-vcard. Each test loads the library afresh once its
// readers are up, since the library lists the readers once per loading.

#include <memory>
#include <string>
#include <vector>

#include "ApiExports.h"
#include "cardsim/CardImage.h"
#include "pcscstack/StackTest.h"

namespace integration {

// A sample card image with a few changes, for writing out as a file the card program serves.
struct ImageVariant {
  std::string sample = "full.json";
  std::string atr;                        // empty: the sample's
  std::string protocol;                   // "T=0", "T=1"; empty: the sample's
  std::vector<std::string> withoutFiles;  // identifiers such as "D031"
  int32_t pulledAfter = -1;               // >= 0: the card leaves after that many answers
};

class LibraryOnStack : public pcscstack::StackTest {
 protected:
  void TearDown() override;

  // Loads the library afresh; its sdStartup lists the readers pcscd shows then.
  void loadLibrary();
  void unloadLibrary();

  // Writes the variant into the stack's folder and returns the path.
  std::string writeImage(const std::string& fileName, const ImageVariant& variant) const;
  // sdStartup and SelectReader(prefix), both expected to succeed.
  void startAndSelect(const std::string& prefix);
  // The names GetReaderName hands out, from index 0 until it refuses.
  std::vector<std::string> readerNames() const;

  // Lines of the reader's card log after its first `from` bytes: "> ..." for the command units
  // the card received, "< ..." for its answers, "# ..." for events such as a reset.
  std::vector<std::string> cardLogLines(const std::string& reader, size_t from = 0) const;
  size_t cardLogSize(const std::string& reader) const { return stack_.cardLog(reader).size(); }

  Exports api;

 private:
  std::unique_ptr<LoadedLibrary> library_;
};

// Hex text of the command units among log lines, in order.
std::vector<std::string> commandsIn(const std::vector<std::string>& logLines);

// A result code as the PC/SC headers write it, for messages: 0x80100016.
std::string codeText(int32_t code);

}  // namespace integration

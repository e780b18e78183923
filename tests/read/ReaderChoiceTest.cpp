// SPDX-License-Identifier: Apache-2.0
#include "ReaderChoice.h"

#include <gtest/gtest.h>

namespace ekcore {
namespace {

const std::vector<ReaderEntry> kReaders = {
    {0, "Kestrel Reader 00 00 (slot B)"},
    {1, "Kestrel Reader 00 00"},  // begins the name above: selecting it reaches that one
    {3, "Other 00 00"},
};

TEST(ReaderChoice, FirstReaderWhoseNameBeginsWithThePrefix) {
  struct Case {
    std::string prefix;
    const ReaderEntry* expected;
  };
  const Case cases[] = {
      {"", &kReaders[0]},
      {"Kestrel", &kReaders[0]},
      {"Kestrel Reader 00 00", &kReaders[0]},
      {"Other", &kReaders[2]},
      {"Other 00 00", &kReaders[2]},
      {"Other 00 00 ", nullptr},  // longer than the name
      {"other", nullptr},         // case counts
      {"Reader", nullptr},        // inside a name is not the start
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readerForPrefix(kReaders, c.prefix), c.expected) << '"' << c.prefix << '"';
  }
}

TEST(ReaderChoice, ReadersThatTheirOwnNameSelects) {
  EXPECT_EQ(selectableReaders(kReaders),
            (std::vector<const ReaderEntry*>{&kReaders[0], &kReaders[2]}));
  EXPECT_TRUE(selectableReaders({}).empty());
}

}  // namespace
}  // namespace ekcore

// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "reader/PcscReader.h"
#include "reader/ReaderList.h"

namespace {

// A reader made without a context touches no PC/SC function, neither made nor destroyed.
struct ModelCase {
  const char* name;
  // A bit set: the Duali rows expect 0x1 for "Contact", 0x2 for "Contactless" and 0x3 when the
  // name says neither.
  uint32_t interfaces;
  // The command limit; the response limit is expected to be one higher, so 240 goes with 241.
  int32_t maxLength;
};

TEST(ReaderModelTest, NamesDecideInterfacesAndLengthLimit) {
  const std::vector<ModelCase> cases = {
      {"QAV USB Reader 0", 0x9, 65536},
      {"ACG RFID Reader", 0x2, 240},
      {"IE Smart Reader", 0x1, 127},
      {"OMNIKEY CardMan 5x21-CL 0", 0x2, 65536},
      {"OMNIKEY CardMan 5x21 0", 0x1, 65536},
      {"OMNIKEY 3121", 0x1, 65536},
      {"id3 Semiconductors Contactless Reader", 0x2, 65536},
      {"SCM Microsystems Inc. SCR331-DI USB", 0x3, 65536},
      {"Duali DE-620 Contact Reader", 0x1, 65536},
      {"Duali DE-620 Contactless Reader", 0x2, 65536},
      {"Duali DE-620", 0x3, 65536},
      {"Generic USB Reader", 0x1, 65536},
      {"Reader ACG RFID", 0x1, 65536},           // a prefix later in the name does not count
      {"My OMNIKEY 5x21-CL", 0x1, 65536},
      {"acg rfid reader", 0x1, 65536},           // case-sensitive
      {"ACG RFI", 0x1, 65536},                   // shorter than the prefix
      {"IE Smart-CL", 0x1, 127},                 // "-CL" only matters for OMNIKEY
  };
  for (const ModelCase& c : cases) {
    PcscReader reader(0, c.name, 1);
    EXPECT_EQ(reader.interfaces(), c.interfaces) << c.name;
    EXPECT_EQ(reader.maxCommandLength(), c.maxLength) << c.name;
    EXPECT_EQ(reader.maxResponseLength(), c.maxLength + 1) << c.name;
  }
}

// The watch record holds two addresses, that of the reader's own name text and that of the reader
// itself, so it is only good while the reader stays where it was built. The pointer comparison on
// szReader matters: an equal text in another buffer would not do.
TEST(ReaderModelTest, ConstructionSetsUpTheWatchRecord) {
  PcscReader reader(0, "Some Reader 00 00", 7);
  EXPECT_STREQ(reader.name().text(), "Some Reader 00 00");
  EXPECT_EQ(reader.watchRecord().szReader, reader.name().text());
  EXPECT_EQ(reader.watchRecord().pvUserData, &reader);
  // Zero is the unaware state of PC/SC, so the first wait has no earlier state to match.
  EXPECT_EQ(reader.watchRecord().dwCurrentState, 0u);
  EXPECT_EQ(reader.index(), 7);
  EXPECT_EQ(reader.protocol(), 0u);
  EXPECT_EQ(reader.shareMode(), 0u);
  EXPECT_EQ(reader.cardHandle(), 0);
  EXPECT_EQ(reader.sendPci(), nullptr);
  EXPECT_FALSE(reader.isConnected());
  // The value expected before an exchange has set a status word.
  EXPECT_EQ(reader.statusWord(), 0xFFFF);
}

struct FilterCase {
  const char* name;
  bool mask1;     // contact
  bool mask2;     // contactless
  bool mask4;     // BIOTHENTIC only
  bool maskAll;   // 0xF0FF
};

// One name is put to six masks. A specific rule wins over a general word in the name: with
// "BIOTHENTIC" present, mask 2 refuses even a name that starts with "Contactless".
TEST(ReaderNameFilterTest, MaskSelectsReaderKinds) {
  const std::vector<FilterCase> cases = {
      {"id3 Semiconductors Contactless Reader", false, true, false, true},
      {"id3 Semiconductors BIOTHENTIC", true, false, true, true},
      {"Smartware ePassChecker 0", false, true, false, true},
      {"Smartware Reader 0", false, false, false, true},
      {"HID OMNIKEY 5121 0", true, true, false, true},
      {"HID OMNIKEY 5x21 0", true, false, false, true},
      {"HID OMNIKEY 5x21-CL 0", false, true, false, true},
      {"HID OMNIKEY 3x21 0", true, false, false, true},
      {"HID OMNIKEY 6121 0", false, false, false, true},
      {"SCM Microsystems Inc. SDI010 Contactless Reader 0", false, true, false, true},
      {"SCM Microsystems Inc. SDI010 Smart Card Reader 0", true, false, false, true},
      {"Generic Reader 00 00", true, false, false, true},
      {"Contactless id3 Semiconductors BIOTHENTIC", true, false, true, true},  // anywhere in it
      {"smartware epasschecker", true, false, false, true},                   // case-sensitive
      {"HID OMNIKEY 5x21", false, false, false, true},  // "5x21 " needs its blank
  };
  for (const FilterCase& c : cases) {
    EXPECT_EQ(passesNameFilter(c.name, 1), c.mask1) << c.name << " / mask 1";
    EXPECT_EQ(passesNameFilter(c.name, 2), c.mask2) << c.name << " / mask 2";
    EXPECT_EQ(passesNameFilter(c.name, 4), c.mask4) << c.name << " / mask 4";
    EXPECT_EQ(passesNameFilter(c.name, kAllReaderKinds), c.maskAll) << c.name << " / mask F0FF";
    // Mask 3 is more than mask 1 or mask 2: "Smartware Reader 0" and "HID OMNIKEY 6121 0" fail
    // both single masks and must still pass here. Building 3 from the two single answers would
    // lose those readers.
    EXPECT_TRUE(passesNameFilter(c.name, 3)) << c.name << " / mask 3";
    EXPECT_FALSE(passesNameFilter(c.name, 0)) << c.name << " / mask 0";
  }
}

}  // namespace

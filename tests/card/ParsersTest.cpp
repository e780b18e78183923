// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ParserExpectations.h"

using namespace cardtest;

namespace {

// Builds tag-length-value contents by hand, runs them through the four record parsers and checks
// both the verdict and the fields left behind. The tests for single files hand ParseCase rows to
// runCases, which parses each row into a fresh record and compares the fields even after a
// rejection, so what a failed parse has already written is fixed as well. The other tests call
// parseInto or a lower function such as parsePersonGroup or parseCardDate directly, because they
// need one content in several parsers, or a pointer or date of their own. No test relies on state
// left by another.
ByteVector h(const std::string& text) { return hex(text); }
ByteVector a(const std::string& text) { return ascii(text); }
ByteVector t(int tag, const ByteVector& value) { return tlv(tag, value); }
ByteVector d001(const ByteVector& elements) { return fileContent(0x71, elements); }
ByteVector d011(const ByteVector& elements) { return fileContent(0x72, elements); }
ByteVector d021(const ByteVector& elements) { return fileContent(0x73, elements); }

// A whole A2 element holding surname, other names and address, one letter each. Its value is nine
// bytes, three for each inner element, and it still has to be put inside an A1 element before D001
// takes it.
const ByteVector kHolderNames = t(0xA2, t(0x83, a("S")) + t(0x84, a("O")) + t(0x85, a("A")));
// The fields that kHolderNames must produce, in hex: S is 53, O is 4F and A is 41. Keep the two in
// step, since the D001 rows use them as a pair.
const Expected kHolderNameFields = {
    {"holderSurname", "53"}, {"holderOtherNames", "4F"}, {"holderAddress", "41"}};

// Works on its own copy of base, so a shared constant such as kHolderNameFields stays unchanged.
// Map insertion does not overwrite: if both maps name a field, the value from base wins.
Expected with(Expected base, const Expected& more) {
  base.insert(more.begin(), more.end());
  return base;
}

TEST(Parsers, D031ExampleFillsItsFieldsAndSkipsOthers) {
  FileD031Record record;
  // The template length 0C is 12: four bytes for element 80, three for C8 and five for C9. C8 has
  // no field in the D031 record, so it must be stepped over by its length for C9 to be found.
  ASSERT_TRUE(parseInto(record, h("78 06 4F 04 01 02 03 04 70 0C 80 02 30 31 C8 01 00 C9 03 41 "
                                  "42 43")));
  // C8 is not listed here because a name without a field would fail in expectAllNamed. That it was
  // skipped shows in C9 having the right value.
  expectFields(record, {{"element80", "30 31"}, {"elementC9", "41 42 43"}}, "D031 example");
}

// D001 accepts just 71 and D011 just 72 among these tags, while D021 and D031 share one looser
// rule and therefore one column.
TEST(Parsers, DataTemplateTagDecidesPerFile) {
  struct Case {
    int tag;
    bool d001, d011, d021AndD031;
  };
  // In the rows that D021 and D031 accept, the last tag byte has all the bits of 70 set: F4 and
  // 7F71 do, whereas 61, 30, 6F and 7F21 each lack at least one. The row 7F71 also shows that a
  // two-byte tag ending in 71 does not pass for 71 in D001.
  const Case cases[] = {
      {0x71, true, false, true},   {0x72, false, true, true},   {0x73, false, false, true},
      {0x70, false, false, true},  {0x7E, false, false, true},  {0xF4, false, false, true},
      {0x7F71, false, false, true}, {0x61, false, false, false}, {0x30, false, false, false},
      {0x6F, false, false, false}, {0x7F21, false, false, false},
  };
  for (const auto& c : cases) {
    // Element 80 is known to all four records, so the element itself gives no parser a reason to
    // refuse and the verdict depends on the template tag alone.
    const ByteVector content = fileContent(c.tag, t(0x80, a("E")));
    const std::string name = "data template " + toHex(t(c.tag, {}));
    FileD001Record r1;
    FileD011Record r2;
    FileD021Record r3;
    FileD031Record r4;
    EXPECT_EQ(parseInto(r1, content), c.d001) << name << " for D001";
    EXPECT_EQ(parseInto(r2, content), c.d011) << name << " for D011";
    EXPECT_EQ(parseInto(r3, content), c.d021AndD031) << name << " for D021";
    EXPECT_EQ(parseInto(r4, content), c.d021AndD031) << name << " for D031";
  }
}

// Failures of the frame are the same for every file; each is run through all four parsers.
TEST(Parsers, FrameFailuresRejectEveryFile) {
  // The template tag is left out of the strings because it differs per file; the loop puts it
  // between before and after.
  struct Case {
    const char* name;
    std::string before, after;  // around the data template tag; no tag when after is empty
  };
  // Each row breaks one step of the walk. With template length 04 and only 80 01 45 behind it, one
  // byte is lacking. A trailing 9F announces a second tag byte that never comes, and 82 announces
  // two length bytes where only 01 is left. In the last row the text claims five bytes and has
  // two. Length byte 80 is the indefinite form, and 85 would need five length bytes.
  const Case cases[] = {
      {"empty content", "", ""},
      {"first tag not 78", "77 06 4F 04 01 02 03 04", "03 80 01 45"},
      {"second tag not 4F", "78 06 4E 04 01 02 03 04", "03 80 01 45"},
      {"4F value past the end", "78 06 4F 09 01 02 03 04", "03 80 01 45"},
      {"no data template", "78 06 4F 04 01 02 03 04", ""},
      {"data template length past the end", "78 06 4F 04 01 02 03 04", "04 80 01 45"},
      {"unsupported length form of 78", "78 80 4F 04 01 02 03 04", "03 80 01 45"},
      {"unsupported length form of the template", "78 06 4F 04 01 02 03 04", "85 80 01 45"},
      {"tag cut short at the end", "78 06 4F 04 01 02 03 04", "04 80 01 45 9F"},
      {"length cut short at the end", "78 06 4F 04 01 02 03 04", "05 80 01 45 80 82 01"},
      {"text value past the end", "78 06 4F 04 01 02 03 04", "04 80 05 45 46"},
  };
  // Indexed by file in the order D001, D011, D021, D031. Each tag is one that its parser accepts,
  // so a rejection cannot be put down to the template tag.
  const int templates[] = {0x71, 0x72, 0x70, 0x70};
  for (const auto& c : cases) {
    for (int file = 0; file < 4; ++file) {
      ByteVector content = h(c.before);
      // The cast keeps one byte, which is enough because the tags in templates are all below 100
      // hex. An empty after leaves the content ending with the header, as the rows for empty
      // content and for no data template need.
      if (!c.after.empty()) content = content + ByteVector{static_cast<uint8_t>(templates[file])} + h(c.after);
      FileD001Record r1;
      FileD011Record r2;
      FileD021Record r3;
      FileD031Record r4;
      // Only the chosen branch of the conditional runs, so one parser sees the content per round
      // and the other three records stay untouched. parseInto also checks that a rejected content
      // was left unmodified.
      const bool accepted = file == 0   ? parseInto(r1, content)
                            : file == 1 ? parseInto(r2, content)
                            : file == 2 ? parseInto(r3, content)
                                        : parseInto(r4, content);
      EXPECT_FALSE(accepted) << c.name << " for file " << file << ": " << toHex(content);
    }
  }
}

TEST(Parsers, FrameLengthsBeyondTheCheckedOnesAreNotUsed) {
  // The header length is ignored and the element walk runs to the end of the buffer, past L.
  FileD031Record record;
  // The header says 00 although the 4F element behind it takes six bytes. The template says 03,
  // which covers 80 01 45 and stops before C9 01 46, yet C9 is still read and parseInto finds
  // nothing remaining.
  ASSERT_TRUE(parseInto(record, h("78 00 4F 04 01 02 03 04 70 03 80 01 45 C9 01 46")));
  expectFields(record, {{"element80", "45"}, {"elementC9", "46"}}, "walk past L");
}

// The fields of a rejected row are those stored before the failure, so the order of elements
// within a content matters. An empty field list means that nothing may have been written. An empty
// text looks the same as an absent one, which is why the row with an empty 81 is accepted and
// lists no field.
TEST(Parsers, D001) {
  // Group lengths are compared with a count that takes each inner length in its shortest form.
  // Thus 87 81 01 41 occupies four bytes but counts as three. In a group of length 4 one byte
  // stays open, so the following 8A is taken for a group element and refused. With two such
  // elements in a group of length 8 the count is 6, and 89 00 supplies the last two. An overrun is
  // refused only after the value is stored: A3 02 87 01 41 still leaves make as 41. A4 is
  // different, as its length is ignored and only 8B may come first.
  runCases<FileD001Record>({
      {"text", d001(t(0x81, a("AB"))), true, {{"registrationNumber", "41 42"}}},
      {"trailing zeros dropped", d001(t(0x81, h("41 42 43 00 00"))), true,
       {{"registrationNumber", "41 42 43"}}},
      {"zero inside kept", d001(t(0x8A, h("41 00 42"))), true,
       {{"vehicleIdentificationNumber", "41 00 42"}}},
      {"empty value", d001(t(0x81, {})), true, {}},
      {"repeated element keeps the later value", d001(t(0x81, a("A")) + t(0x81, a("B"))), true,
       {{"registrationNumber", "42"}}},
      {"every top-level text",
       d001(t(0x80, a("0")) + t(0x8C, a("C")) + t(0x8F, a("F")) + t(0x93, a("3")) +
            t(0x9F33, a("a")) + t(0x9F34, a("b")) + t(0x9F35, a("c")) + t(0x9F36, a("d")) +
            t(0x9F38, a("e"))),
       true,
       {{"element80", "30"}, {"massInService", "43"}, {"typeApprovalNumber", "46"},
        {"powerWeightRatio", "33"}, {"element9F33", "61"}, {"element9F34", "62"},
        {"element9F35", "63"}, {"element9F36", "64"}, {"element9F38", "65"}}},
      {"9F37 single byte", d001(t(0x9F37, h("05"))), true, {{"element9F37", "05"}}},
      {"9F37 of two bytes", d001(t(0x9F37, h("05 06"))), false, {}},
      {"9F37 empty", d001(t(0x9F37, {})), false, {}},
      {"dates in their forms",
       d001(t(0x82, a("20090131")) + t(0x8D, a("2012-01-31")) + t(0x8E, a("1201311020Z"))),
       true,
       {{"firstRegistrationDate", "31.01.2009"}, {"validUntilDate", "31.01.2012"},
        {"registrationDate", "31-01-12"}}},
      {"date followed by zero bytes", d001(t(0x82, a("20090131") + h("00 00"))), true,
       {{"firstRegistrationDate", "31.01.2009"}}},
      {"empty date", d001(t(0x82, {})), false, {}},
      {"date of seven characters", d001(t(0x82, a("2009013"))), false, {}},
      {"date with a letter", d001(t(0x8E, a("2009O131"))), false, {}},
      {"date cut by a zero byte", d001(t(0x82, a("2009") + h("00") + a("0131"))), false, {}},
      {"date text longer than any form", d001(t(0x82, a(std::string(40, '2')))), false, {}},
      {"holder names and ownership", d001(t(0xA1, kHolderNames + t(0x86, h("01")))), true,
       with(kHolderNameFields, {{"ownershipStatement", "01"}})},
      {"holder elements in any order, repeated",
       d001(t(0xA1, t(0x86, h("02")) +
                        t(0xA2, t(0x85, a("X")) + t(0x83, a("Y")) + t(0x83, a("Z"))))),
       true, {{"ownershipStatement", "02"}, {"holderAddress", "58"}, {"holderSurname", "5A"}}},
      {"ownership of two bytes", d001(t(0xA1, kHolderNames + t(0x86, h("01 01")))), false,
       kHolderNameFields},
      {"holder with an unlisted element", d001(t(0xA1, t(0x87, a("M")))), false, {}},
      {"holder names with an unlisted element", d001(t(0xA1, t(0xA2, t(0x86, h("01"))))), false,
       {}},
      {"holder length short of its elements", d001(h("A1 02 86 01 01")), false,
       {{"ownershipStatement", "01"}}},
      {"holder names length short of their elements", d001(h("A1 05 A2 03 83 02 41 42")), false,
       {{"holderSurname", "41 42"}}},
      {"vehicle group", d001(t(0xA3, t(0x87, a("M")) + t(0x88, a("T")) + t(0x89, a("D")))), true,
       {{"make", "4D"}, {"vehicleType", "54"}, {"commercialDescription", "44"}}},
      {"vehicle group with 8A inside",
       d001(t(0xA3, t(0x87, a("M")) + t(0x88, a("T")) + t(0x89, a("D")) + t(0x8A, a("V")))),
       false, {{"make", "4D"}, {"vehicleType", "54"}, {"commercialDescription", "44"}}},
      {"vehicle group length short of its elements", d001(h("A3 02 87 01 41")), false,
       {{"make", "41"}}},
      {"engine and seat groups",
       d001(t(0xA5, t(0x92, a("F")) + t(0x90, a("C")) + t(0x91, a("P"))) +
            t(0xA6, t(0x95, a("5")) + t(0x94, a("4")))),
       true,
       {{"engineCapacity", "43"}, {"maximumNetPower", "50"}, {"fuelType", "46"},
        {"numberOfSeats", "34"}, {"numberOfStandingPlaces", "35"}}},
      {"group element with a long value", d001(t(0xA3, t(0x87, a(std::string(200, 'M'))))), true,
       {{"make", toHex(a(std::string(200, 'M')))}}},
      {"engine group with a seat element", d001(t(0xA5, t(0x94, a("4")))), false, {}},
      {"laden mass then a top-level element", d001(h("A4 04 8B 02 33 35 8C 02 31 32")), true,
       {{"maximumLadenMass", "33 35"}, {"massInService", "31 32"}}},
      {"laden mass length is not used", d001(h("A4 00 8B 02 33 35")), true,
       {{"maximumLadenMass", "33 35"}}},
      {"laden mass holding more than 8B", d001(h("A4 08 8B 02 33 35 8C 02 31 32")), true,
       {{"maximumLadenMass", "33 35"}, {"massInService", "31 32"}}},
      {"laden mass starting with another element", d001(h("A4 03 8C 01 41")), false, {}},
      {"unlisted top-level element", d001(t(0x81, a("A")) + t(0x9F39, a("X"))), false,
       {{"registrationNumber", "41"}}},
      {"inner tag at top level", d001(t(0x83, a("S"))), false, {}},
      {"inner length in a long form",
       d001(h("A3 04 87 81 01 41") + t(0x8A, a("V"))), false, {{"make", "41"}}},
      {"two long inner lengths even out on a two-byte element",
       d001(h("A3 08 87 81 01 41 88 81 01 42") + h("89 00")), true,
       {{"make", "41"}, {"vehicleType", "42"}}},
      {"group length of 2^31", d001(h("A3 84 80 00 00 00 87 01 41")), false, {{"make", "41"}}},
  });
}

// D011 follows two regimes: counted groups such as A4 or B0, whose length only decides when to
// stop, and the persons template A1, whose nested lengths are strict bounds.
TEST(Parsers, D011) {
  // Nine elements of four bytes each, with a different digit in every one, so two fields swapped
  // in the parser would show up as wrong values.
  const ByteVector emissions =
      t(0x9F29, a("1")) + t(0x9F2A, a("2")) + t(0x9F2B, a("3")) + t(0x9F2C, a("4")) +
      t(0x9F2D, a("5")) + t(0x9F2E, a("6")) + t(0x9F2F, a("7")) + t(0x9F30, a("8")) +
      t(0x9F31, a("9"));
  // A counted group ends once the count reaches its length, and an overrun is accepted: A4 02 96
  // 01 41 counts three against two and parsing goes on at 98. With A4 04 96 81 01 41 the count is
  // three of four, so the next element still belongs to the group: 97 is taken, 98 is refused.
  // Inside A1 no such slack exists; a person or text reaching past its enclosing element is
  // rejected. A length of 2^31 must not act as a negative number, or the group would end at once
  // and 98 would be stored.
  runCases<FileD011Record>({
      {"top-level texts",
       d011(t(0x80, a("0")) + t(0x98, a("M1")) + t(0x99, a("2")) + t(0x9A, a("W")) +
            t(0x9F24, a("R")) + t(0x9F25, a("T")) + t(0x9F32, a("K"))),
       true,
       {{"element80", "30"}, {"vehicleCategory", "4D 31"}, {"numberOfAxles", "32"},
        {"wheelbase", "57"}, {"colour", "52"}, {"maximumSpeed", "54"},
        {"fuelTankCapacity", "4B"}}},
      {"all nine emission elements", d011(t(0xB0, emissions)), true,
       {{"emissionCO", "31"}, {"emissionHC", "32"}, {"emissionNOx", "33"},
        {"emissionHCNOx", "34"}, {"emissionParticulates", "35"},
        {"absorptionCoefficient", "36"}, {"emissionCO2", "37"}, {"fuelConsumption", "38"},
        {"environmentalCategory", "39"}}},
      {"axle masses 1 and 4 only", d011(t(0xAD, t(0x9F1F, a("1")) + t(0x9F22, a("4")))), true,
       {{"axleMass1", "31"}, {"axleMass4", "34"}}},
      {"axle masses 2, 3, 5", d011(t(0xAD, t(0x9F23, a("5")) + t(0x9F20, a("2")) +
                                             t(0x9F21, a("3")))),
       true, {{"axleMass2", "32"}, {"axleMass3", "33"}, {"axleMass5", "35"}}},
      {"one-byte tag groups",
       d011(t(0xA4, t(0x97, a("W")) + t(0x96, a("P"))) +
            t(0xA5, t(0x9D, a("S")) + t(0x9E, a("E"))) +
            t(0xAE, t(0x9B, a("B")) + t(0x9C, a("U")))),
       true,
       {{"permissibleLadenMass", "50"}, {"wholeVehicleLadenMass", "57"}, {"ratedSpeed", "53"},
        {"engineIdNumber", "45"}, {"brakedTrailerMass", "42"},
        {"unbrakedTrailerMass", "55"}}},
      {"two-byte group element with a long value",
       d011(t(0xB0, t(0x9F31, a(std::string(130, 'E'))) + t(0x9F29, a("1")))), true,
       {{"environmentalCategory", toHex(a(std::string(130, 'E')))}, {"emissionCO", "31"}}},
      {"sound levels", d011(t(0xAF, t(0x9F26, a("1")) + t(0x9F27, a("2")) + t(0x9F28, a("3")))),
       true,
       {{"stationarySoundLevel", "31"}, {"soundLevelEngineSpeed", "32"},
        {"driveBySoundLevel", "33"}}},
      {"repeated inner element keeps the later value",
       d011(t(0xA4, t(0x96, a("1")) + t(0x96, a("2")))), true, {{"permissibleLadenMass", "32"}}},
      {"group with an element of another group", d011(t(0xA4, t(0x9D, a("S")))), false, {}},
      {"two-byte group with a top-level element", d011(t(0xAD, t(0x9F24, a("R")))), false, {}},
      {"counted length short of its elements is not checked",
       d011(h("A4 02 96 01 41") + t(0x98, a("M"))), true,
       {{"permissibleLadenMass", "41"}, {"vehicleCategory", "4D"}}},
      {"long inner length, then the group's own tag",
       d011(h("A4 04 96 81 01 41") + t(0x97, a("B"))), true,
       {{"permissibleLadenMass", "41"}, {"wholeVehicleLadenMass", "42"}}},
      {"long inner length, then another tag", d011(h("A4 04 96 81 01 41") + t(0x98, a("M"))),
       false, {{"permissibleLadenMass", "41"}}},
      {"group length of 2^31", d011(h("A4 84 80 00 00 00") + t(0x98, a("M"))), false, {}},
      {"person A9 surname and address",
       d011(t(0xA1, t(0xA9, t(0x83, a("S")) + t(0x85, a("A"))))), true,
       {{"personA9Surname", "53"}, {"personA9Address", "41"}}},
      {"three persons in any order",
       d011(t(0xA1, t(0xA9, t(0x84, a("o9"))) + t(0xA7, t(0x85, a("a7")) + t(0x83, a("s7"))) +
                        t(0xA8, t(0x83, a("s8")) + t(0x84, a("o8")) + t(0x85, a("a8"))))),
       true,
       {{"personA9OtherNames", "6F 39"}, {"personA7Address", "61 37"},
        {"personA7Surname", "73 37"}, {"personA8Surname", "73 38"},
        {"personA8OtherNames", "6F 38"}, {"personA8Address", "61 38"}}},
      {"person repeated keeps earlier fields it does not repeat",
       d011(t(0xA1, t(0xA7, t(0x83, a("X")) + t(0x84, a("Y"))) + t(0xA7, t(0x83, a("Z"))))),
       true, {{"personA7Surname", "5A"}, {"personA7OtherNames", "59"}}},
      {"person text with trailing zeros", d011(t(0xA1, t(0xA8, t(0x83, h("41 42 43 00 00"))))),
       true, {{"personA8Surname", "41 42 43"}}},
      {"empty persons template", d011(t(0xA1, {})), true, {}},
      {"persons template past the end", d011(h("A1 06 A7 03 83 01 41")), false, {}},
      {"person past the persons template", d011(h("A1 03 A7 05 83") + t(0x80, a("x"))), false,
       {}},
      {"person text past the person", d011(t(0xA1, h("A7 03 83 05 41"))), false, {}},
      {"unlisted person template", d011(t(0xA1, t(0xA6, t(0x83, a("S"))))), false, {}},
      {"text directly in the persons template", d011(t(0xA1, t(0x83, a("S")))), false, {}},
      {"unlisted element in a person", d011(t(0xA1, t(0xA7, t(0x86, a("S"))))), false, {}},
      {"unlisted top-level element", d011(t(0x98, a("M")) + t(0x9F39, a("X"))), false,
       {{"vehicleCategory", "4D"}}},
      {"D001 element", d011(t(0x81, a("A"))), false, {}},
  });
}

// Unlike D001 and D011, these two parsers step over elements they do not know, but the skipped
// length must still fit in the content.
TEST(Parsers, D021AndD031SkipUnlistedElements) {
  // Skipping A1 as a whole matters because an 80 sits inside it: were the walk to enter A1,
  // element80 would receive the text "in". For C8 05 41 the skip needs five bytes and finds one,
  // so the row fails while C1, read earlier, stays. The 2^31 row guards against a length that
  // turns negative and moves the walk backwards.
  runCases<FileD021Record>({
      {"all six", d021(t(0x80, a("0")) + t(0xC1, a("1")) + t(0xC2, a("2")) + t(0xC3, a("3")) +
                       t(0xC4, a("4")) + t(0xC5, a("5"))),
       true,
       {{"element80", "30"}, {"elementC1", "31"}, {"elementC2", "32"}, {"elementC3", "33"},
        {"elementC4", "34"}, {"elementC5", "35"}}},
      {"unlisted elements skipped whole",
       d021(t(0x9F39, a("X")) + t(0xA1, t(0x80, a("in"))) + t(0xC1, a("1")) + t(0xC9, a("9"))),
       true, {{"elementC1", "31"}}},
      {"repeated element keeps the later value", d021(t(0xC2, a("a")) + t(0xC2, a("b"))), true,
       {{"elementC2", "62"}}},
      {"text with trailing zeros", d021(t(0xC5, h("41 00 00"))), true, {{"elementC5", "41"}}},
      {"skipped element past the end", d021(t(0xC1, a("1")) + h("C8 05 41")), false,
       {{"elementC1", "31"}}},
      {"skipped element of 2^31 bytes", d021(h("C8 84 80 00 00 00 41")), false, {}},
  });
  // The first row puts C9 before 80, so order is free, and uses template tag 7A, which is accepted
  // like 70. The second row is accepted with no field at all, since C1 and C5 mean nothing to
  // D031.
  runCases<FileD031Record>({
      {"both", fileContent(0x7A, t(0xC9, a("9")) + t(0x80, a("0"))), true,
       {{"element80", "30"}, {"elementC9", "39"}}},
      {"D021 elements skipped", fileContent(0x70, t(0xC1, a("1")) + t(0xC5, a("5"))), true, {}},
      {"text past the end", fileContent(0x70, h("C9 03 41")), false, {}},
  });
}

TEST(Parsers, PersonGroupAndPersonFailByThrowing) {
  FileD011Record record;
  // The group takes the content of A1 without its own tag and length, here the five bytes A8 03 85
  // 01 41.
  const ByteVector good = t(0xA8, t(0x85, a("A")));
  record.parsePersonGroup(good.data(), static_cast<int32_t>(good.size()));
  expectFields(record, {{"personA8Address", "41"}}, "direct person group");

  const ByteVector unlisted = t(0xAA, t(0x83, a("S")));
  // AA has the shape of a person but is not one of A7, A8 and A9. Called directly, the function
  // reports this by an exception, whereas parse returns false for the same kind of failure.
  EXPECT_ANY_THROW(record.parsePersonGroup(unlisted.data(), static_cast<int32_t>(unlisted.size())));

  Bytes person = toBytes(t(0x84, a("O")));
  // The surname pointer selects which person is filled. The content holds only element 84, so the
  // value lands in the neighbouring other names field and not in the one pointed to.
  record.parsePerson(person, &record.personA9Surname);
  EXPECT_EQ(toHex(toVector(record.personA9OtherNames)), "4F");

  Bytes badPerson = toBytes(t(0x87, a("O")));
  // The pointer is valid here, so the exception is due to tag 87, which is none of 83, 84 and 85.
  EXPECT_ANY_THROW(record.parsePerson(badPerson, &record.personA7Surname));
  // Only the surname of one of the three persons names a triple of fields.
  Bytes other = toBytes(t(0x83, a("O")));
  // The content is good this time and the pointer is at fault. The check below makes sure that
  // nothing was written through it before the exception.
  EXPECT_ANY_THROW(record.parsePerson(other, &record.personA7OtherNames));
  EXPECT_EQ(record.personA7OtherNames.length(), 0);
}

TEST(Parsers, CardDateRule) {
  struct Case {
    const char* name;
    ByteVector value;
    bool accepted;
    // Dots separate the parts when the year has four digits and dashes when it has two, so the
    // expected text also shows which form was recognised.
    const char* formatted;  // for an accepted value
  };
  // Zero bytes at the end are padding and do not count towards the length, even a hundred of them,
  // while a zero between digits spoils the date. A time of day is accepted but does not appear in
  // the formatted date.
  const Case cases[] = {
      {"eight digits", a("20090131"), true, "31.01.2009"},
      {"followed by zeros", a("20090131") + h("00 00"), true, "31.01.2009"},
      {"followed by many zeros", a("20090131") + ByteVector(100, 0), true, "31.01.2009"},
      {"ISO date", a("2009-01-31"), true, "31.01.2009"},
      {"ISO date and time", a("2009-01-31 10:20:30"), true, "31.01.2009"},
      {"UTCTime", a("0901311020Z"), true, "31-01-09"},
      {"GeneralizedTime", a("20090131102030Z"), true, "31.01.2009"},
      {"empty", {}, false, nullptr},
      {"only zeros", h("00 00 00"), false, nullptr},
      {"seven characters", a("2009013"), false, nullptr},
      {"zero inside", a("2009") + h("00") + a("0131"), false, nullptr},
      {"far too long", a(std::string(300, '1')), false, nullptr},
  };
  for (const auto& c : cases) {
    Time date(false);
    // Fills the date beforehand, so that a rejected value has something to clear. Without this, a
    // parser that left the date untouched could pass the reset check.
    ASSERT_TRUE(date.parse("19990101", 99));
    const bool accepted =
        parseCardDate(c.value.data(), static_cast<int32_t>(c.value.size()), date);
    // Stops the whole test on a wrong verdict, because the branch below relies on formatted being
    // set for an accepted value.
    ASSERT_EQ(accepted, c.accepted) << c.name;
    if (accepted) {
      const String text = date.formatDate();
      EXPECT_STREQ(text.text(), c.formatted) << c.name;
    } else {
      EXPECT_TRUE(isReset(date)) << c.name << ": a rejected text leaves the date reset";
    }
  }
}

}  // namespace

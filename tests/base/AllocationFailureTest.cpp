// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <string>

#include "FailingAllocator.h"
#include "Thrown.h"
#include "base/Bytes.h"
#include "base/Exception.h"
#include "base/String.h"
#include "base/Time.h"


namespace {

// These tests make memory requests fail and check what a buffer, string, exception or date is left
// with. Each test prepares its objects first, opens a block holding a FailingAllocation, runs the
// operation there and copies the outcome into outer variables. The checks come after that block,
// because a failing check needs memory for its own report.
const byte kSource[300] = {1, 2, 3};

TEST(AllocationFailureTest, DefineKeepsTheOldBlockAndReportsTheStep) {
  Bytes b(kSource, 3);
  const byte* block = b.data();
  std::string message;
  {
    // Denying only request 0 hits the new block and still leaves memory for the exception's
    // message.
    FailingAllocation failing(0);
    message = thrownMessage<OutOfMemoryException>([&] { b.define(kSource, 300); });
  }
  // The message gives the rounded block size: 300 bytes need two steps of 256, hence 512.
  EXPECT_EQ(message, "out of memory in Bytes::define(const byte*, long) (512 bytes were requested)");
  EXPECT_EQ(b.data(), block);
  // The old content is gone although the old block stays, so a caller can't fall back on it after
  // a failed define.
  EXPECT_EQ(b.length(), 0);
  EXPECT_EQ(b.capacity(), 256);
  EXPECT_EQ(b.data()[0], 0);
}

TEST(AllocationFailureTest, InsertLeavesTheBufferAsItWas) {
  Bytes b(kSource, 10);
  // A position other than zero shows that the failed insert doesn't rewind the buffer.
  b.skip(4);
  std::string message;
  {
    FailingAllocation failing(0);
    message = thrownMessage<OutOfMemoryException>([&] { b.insert(kSource, 300); });
  }
  // Unlike define, insert reports the plain count of 300, not a rounded size.
  EXPECT_EQ(message, "out of memory in Bytes::insert(const byte*, long) (300 bytes were requested)");
  EXPECT_EQ(b.length(), 10);
  EXPECT_EQ(b.position(), 4);
  EXPECT_EQ(b.capacity(), 256);
  EXPECT_EQ(b.data()[0], 1);
}

TEST(AllocationFailureTest, ConstructionAndCopyReportOutOfMemory) {
  Bytes original(kSource, 3);
  bool constructed = true, copied = true;
  {
    FailingAllocation failing(0);
    try {
      Bytes b(kSource, 3);
    } catch (const OutOfMemoryException&) {
      constructed = false;
    }
  }
  {
    // The copy gets its own FailingAllocation, so that its first request is denied as well.
    FailingAllocation failing(0);
    try {
      Bytes copy(original);
    } catch (const OutOfMemoryException&) {
      copied = false;
    }
  }
  EXPECT_FALSE(constructed);
  EXPECT_FALSE(copied);
}

TEST(AllocationFailureTest, ExceptionWithoutMemoryForItsMessageIsStillThrown) {
  Bytes b(kSource, 3);
  bool caught = false;
  // The marker isn't null, so a null found later must have come from what().
  const char* message = "<unset>";
  {
    FailingAllocation failing(FailingAllocation::kEvery);
    try {
      b.insert(kSource, 300);
    } catch (const OutOfMemoryException& e) {
      caught = true;
      message = e.what();
    }
  }
  EXPECT_TRUE(caught);
  EXPECT_EQ(message, nullptr);

  // Built while memory is available, so the original has a text that the copy then fails to
  // duplicate.
  ArrayIndexOutOfBoundsException original(1, 2);
  const char* copiedMessage = "<unset>";
  {
    FailingAllocation failing(FailingAllocation::kEvery);
    ArrayIndexOutOfBoundsException copy(original);
    copiedMessage = copy.what();
  }
  EXPECT_EQ(copiedMessage, nullptr);
  EXPECT_STREQ(original.what(), "try to access item 1 out of 2");
}

TEST(AllocationFailureTest, StringAppendThrowsNullPointerAndKeepsItsText) {
  String s("abc", -1);
  bool threw = false;
  const char* message = "<unset>";
  {
    FailingAllocation failing(0);
    try {
      s.append("def", -1, true);
    } catch (const NullPointerException& e) {
      threw = true;
      message = e.what();
    }
  }
  EXPECT_TRUE(threw);
  // The exception is gone by now, so its pointer is only compared with null and not read.
  EXPECT_EQ(message, nullptr);
  EXPECT_STREQ(s.text(), "abc");
  EXPECT_EQ(s.length(), 3);

  {
    FailingAllocation failing(0);
    try {
      // Whether assign throws is left open. What counts is that it gives up the old text, where
      // append kept it.
      s.assign("xyz");
    } catch (const NullPointerException&) {
    }
  }
  EXPECT_EQ(s.text(), nullptr);
  EXPECT_EQ(s.length(), 0);
}

TEST(AllocationFailureTest, StringConstructorAndFormatDateSwallowIt) {
  int32_t constructedLength = -1, formattedLength = -1;
  const char* constructedText = "<unset>";
  Time date(false);
  {
    FailingAllocation failing(FailingAllocation::kEvery);
    String s("abc", -1);
    // Length and text are taken inside the block because s ends with it.
    constructedLength = s.length();
    constructedText = s.text();
    String text = date.formatDate();
    formattedLength = text.length();
  }
  EXPECT_EQ(constructedLength, 0);
  EXPECT_EQ(constructedText, nullptr);
  EXPECT_EQ(formattedLength, 0);
}

// The read-outs format their dates this way, so that no date comes out empty.
TEST(AllocationFailureTest, FormatDateIntoItsOwnRoomNeedsNoMemory) {
  Time date(false);
  date.parse("20090131", 99);
  // The caller's array takes the text, so nothing is requested: "31.01.2009" is ten characters
  // plus the terminator.
  char text[Time::kDateTextRoom] = {};
  int32_t length = -1;
  {
    FailingAllocation failing(FailingAllocation::kEvery);
    length = date.formatDate(text);
  }
  EXPECT_EQ(length, 10);
  EXPECT_STREQ(text, "31.01.2009");
}

}  // namespace

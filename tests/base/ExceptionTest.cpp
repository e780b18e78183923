// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/Exception.h"

namespace {

// The tests here check the texts that the exception classes build, and who owns them through
// copying, assigning and throwing. An exception may have no text at all, in which case what() is
// null. This helper turns that into "<null>", because a std::string can't be built from a null
// pointer. At the end, a small subclass opens up the protected formatting step, so that its
// handling of empty text can be tested directly.
std::string messageOf(const Exception& e) { return e.what() != nullptr ? e.what() : "<null>"; }

TEST(ExceptionTest, ConstructorsBuildTheirMessages) {
  const char* x = "X";
  struct Case {
    const char* name;
    // A shared pointer to the root class lets one table hold the different classes without cutting
    // them down to the root, and still destroys each as what it was created.
    std::shared_ptr<Exception> exception;
    const char* expected;
  };
  // A given text is taken literally, so "100% %s" isn't used as a format. Argument numbers 1, 2
  // and 3 get st, nd and rd, while 4, 5 and 11 get th; zero or a negative number drops the
  // ordinal. A value is shown whenever it is passed, even if it is 0.
  const std::vector<Case> cases = {
      {"plain", std::make_shared<Exception>(), "<null>"},
      {"plain text", std::make_shared<Exception>("some text"), "some text"},
      {"plain null text", std::make_shared<Exception>(nullptr), "<null>"},
      {"null pointer", std::make_shared<NullPointerException>(), "<null>"},
      {"arithmetic", std::make_shared<ArithmeticException>("Invalid or unsupported ASN length"),
       "Invalid or unsupported ASN length"},
      {"arithmetic %", std::make_shared<ArithmeticException>("100% %s"), "100% %s"},
      {"arithmetic null", std::make_shared<ArithmeticException>(nullptr), "<null>"},
      {"out of memory", std::make_shared<OutOfMemoryException>("Bytes::insert(const byte*, long)", 300),
       "out of memory in Bytes::insert(const byte*, long) (300 bytes were requested)"},
      {"out of memory negative", std::make_shared<OutOfMemoryException>("m", -2147483647 - 1),
       "out of memory in m (-2147483648 bytes were requested)"},
      {"index", std::make_shared<ArrayIndexOutOfBoundsException>(12, 10),
       "try to access item 12 out of 10"},
      {"index extremes", std::make_shared<ArrayIndexOutOfBoundsException>(2147483647, -1),
       "try to access item 2147483647 out of -1"},
      {"argument 0", std::make_shared<IllegalArgumentException>(x, 0), "illegal argument in call to X"},
      {"argument -7", std::make_shared<IllegalArgumentException>(x, -7), "illegal argument in call to X"},
      {"argument 1", std::make_shared<IllegalArgumentException>(x, 1), "illegal 1st argument in call to X"},
      {"argument 2", std::make_shared<IllegalArgumentException>(x, 2), "illegal 2nd argument in call to X"},
      {"argument 3", std::make_shared<IllegalArgumentException>(x, 3), "illegal 3rd argument in call to X"},
      {"argument 4", std::make_shared<IllegalArgumentException>(x, 4), "illegal 4th argument in call to X"},
      {"argument 11", std::make_shared<IllegalArgumentException>(x, 11), "illegal 11th argument in call to X"},
      {"argument 0 value", std::make_shared<IllegalArgumentException>(x, 0, 9),
       "illegal argument (9) in call to X"},
      {"argument 1 value", std::make_shared<IllegalArgumentException>(x, 1, 0),
       "illegal 1st argument (0) in call to X"},
      {"argument 2 value", std::make_shared<IllegalArgumentException>("Bytes::Bytes(const byte*, long)", 2, -5),
       "illegal 2nd argument (-5) in call to Bytes::Bytes(const byte*, long)"},
      {"argument 3 value", std::make_shared<IllegalArgumentException>(x, 3, 7),
       "illegal 3rd argument (7) in call to X"},
      {"argument 5 value", std::make_shared<IllegalArgumentException>(x, 5, 2147483647),
       "illegal 5th argument (2147483647) in call to X"},
  };
  for (const Case& c : cases) EXPECT_EQ(messageOf(*c.exception), c.expected) << c.name;
}

TEST(ExceptionTest, LongMessageIsCutAfter511Characters) {
  const std::string method(600, 'm');
  const std::string full = "out of memory in " + method + " (1 bytes were requested)";
  OutOfMemoryException e(method.c_str(), 1);
  ASSERT_NE(e.what(), nullptr);
  // The cut falls inside the method name: the opening words take 17 characters, so 494 of the 600
  // m's remain and the byte count is lost.
  EXPECT_EQ(std::string(e.what()), full.substr(0, 511));

  // The opening words take 28 characters, so 483 f's bring the message to exactly 511, the longest
  // that is kept whole.
  const std::string fits(511 - std::string("illegal argument in call to ").size(), 'f');
  IllegalArgumentException exact(fits.c_str(), 0);
  EXPECT_EQ(std::string(exact.what()), "illegal argument in call to " + fits);
}

TEST(ExceptionTest, CopiesOwnTheirMessages) {
  auto original = std::make_unique<IllegalArgumentException>("X", 3, 7);
  IllegalArgumentException copy(*original);
  EXPECT_NE(copy.what(), original->what());
  // The original is destroyed before the copy is read, so a text shared between them would no
  // longer be valid.
  original.reset();
  EXPECT_STREQ(copy.what(), "illegal 3rd argument (7) in call to X");

  ArrayIndexOutOfBoundsException assigned(1, 2);
  // The right-hand side is a temporary that ends with the statement, so the target needs its own
  // copy of the text.
  assigned = ArrayIndexOutOfBoundsException(3, 4);
  EXPECT_STREQ(assigned.what(), "try to access item 3 out of 4");
  const Exception& self = assigned;
  // Assigning an exception to itself must not release the text before it has been copied.
  assigned = static_cast<const ArrayIndexOutOfBoundsException&>(self);
  EXPECT_STREQ(assigned.what(), "try to access item 3 out of 4");
}

TEST(ExceptionTest, ThrownByValueIsCaughtAsOwnClassOrAsRoot) {
  try {
    throw ArrayIndexOutOfBoundsException(5, 4);
  } catch (const ArrayIndexOutOfBoundsException& e) {
    EXPECT_STREQ(e.what(), "try to access item 5 out of 4");
  }
  try {
    throw OutOfMemoryException("f", 8);
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "out of memory in f (8 bytes were requested)");
  }
}

// formatMessage keeps the old message when the formatted text is empty.
class Reformatted : public Exception {
 public:
  explicit Reformatted(const char* initial) : Exception(initial) {}
  // The text goes in as an argument of "%s", so percent signs in it wouldn't be taken as format
  // codes.
  void format(const char* text) { formatMessage("%s", text); }
};

TEST(ExceptionTest, EmptyFormattedTextKeepsTheMessage) {
  Reformatted e("first");
  // Formatting gives no characters here, so the earlier message stays instead of becoming empty or
  // null.
  e.format("");
  EXPECT_STREQ(e.what(), "first");
  // The earlier empty attempt must not block a later change.
  e.format("second");
  EXPECT_STREQ(e.what(), "second");
}

}  // namespace

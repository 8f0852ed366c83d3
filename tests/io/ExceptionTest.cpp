#include "base/Exception.h"

#include <gtest/gtest.h>

namespace twk {
namespace {

TEST(ExceptionTest, KindDefaultsToGeneralAndIsKept) {
  EXPECT_EQ(Exception("x").Kind(), ErrorKind::General);
  // Pins the numeric value, so renumbering the enum fails here.
  EXPECT_EQ(static_cast<int>(Exception("x", ErrorKind::CorruptInstallation).Kind()), 12);
  Exception copy = Exception("Corrupt installation.", ErrorKind::CorruptInstallation);
  EXPECT_EQ(copy.Message(), "Corrupt installation.");
  EXPECT_EQ(copy.Kind(), ErrorKind::CorruptInstallation);
}

TEST(ExceptionTest, WideMessageIsTheSameText) {
  struct Case {
    std::string narrow;
    std::u16string wide;
  };
  // The literal "a\xFF" "b" is split because b is a hex digit and would otherwise join the escape.
  const Case cases[] = {
      {"Failed to open file: C:\\x.bin", u"Failed to open file: C:\\x.bin"},
      {"", u""},
      {"Tarnwick\xE2\x84\xA2 \xE6\xAD\xA3", u"Tarnwick\u2122 \u6B63"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      // Bytes that are not UTF-8 each become U+FFFD; the text around them stays.
      {"a\xFF" "b", u"a\uFFFDb"},
      {"\xC3", u"\uFFFD"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong form of "/"
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Exception(c.narrow).WideMessage(), c.wide) << c.narrow;
    // Message returns the original bytes even where the wide form had to replace some.
    EXPECT_EQ(Exception(c.narrow).Message(), c.narrow);
  }
}

}  // namespace
}  // namespace twk

namespace twk {
namespace {

// The system's reason rides with the message as it is copied and rethrown.
TEST(ExceptionTest, ACauseIsKeptAndDescribed) {
  const SystemError noSpace{SystemErrorKind::DiskFull, 28, "No space left on device"};
  const Exception full("Failed to write data to file. /x", ErrorKind::General, noSpace);
  EXPECT_EQ(full.Message(), "Failed to write data to file. /x");
  EXPECT_EQ(full.Describe(), "Failed to write data to file. /x (No space left on device (28))");
  const Exception copied = full;
  EXPECT_EQ(copied.Cause().kind, SystemErrorKind::DiskFull);
  EXPECT_EQ(Exception("plain").Describe(), "plain");
  EXPECT_FALSE(Exception("plain").Cause().Failed());
}

}  // namespace
}  // namespace twk

/*
 * Checks the string helpers StrPrintf and StrCat, and how HalvoException reports its two messages.
 */
#include <gtest/gtest.h>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"

namespace {

TEST(Strings, PrintfAndConcatenation) {
  // Precision on %u sets a minimum digit count: 999 is padded to 0999, while 123 stays whole.
  EXPECT_EQ(Halvo::Misc::StrPrintf("%.4u-%.2u", 999u, 123u), "0999-123");
  EXPECT_EQ(Halvo::Misc::StrCat("Unable: ", "cause"), "Unable: cause");
  EXPECT_EQ(Halvo::Misc::StrCat("a", "", "c"), "ac");
}

TEST(HalvoException, DetailedMessageFallsBackToTheMessage) {
  const Halvo::Lib::HalvoException plain("short");
  EXPECT_STREQ(plain.what(), "short");
  EXPECT_EQ(plain.GetDetailedMessage(), "short");
  const Halvo::Lib::HalvoException detailed("short", "the long story");
  EXPECT_STREQ(detailed.what(), "short");
  EXPECT_EQ(detailed.GetDetailedMessage(), "the long story");
}

}  // namespace

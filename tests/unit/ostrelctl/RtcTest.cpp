/*
 * Checks the limits ValidateRtcDateTime puts on each field of an RtcDateTime, and the message
 * naming the field out of range. Then it drives SystemInfoImpl against a temporary host root.
 * There, /dev/rtc0 as a regular file holds the time as text, year first, which GetRtcDateTime
 * parses and SetRtcDateTime rewrites; a refused date leaves that file alone. A character device at
 * that path is driven through the kernel's ioctl interface instead.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <string>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/SystemInfo.h"
#include "ostrelctl/clock/SystemInfoImpl.h"
#include "support/HalvoMessage.h"
#include "support/TempTree.h"

namespace {

using Halvo::System::RtcDateTime;
using OstrelCtl::System::SystemInfoImpl;

TEST(ValidateRtcDateTime, RefusesWhatTheClockCannotHoldNamingTheField) {
  struct Case {
    RtcDateTime time;  // day, month, year, hour, minute, second
    std::string refusal;
  };
  // Leap years follow the Gregorian rule: 2024 gives February 29 days, while 2100, divisible by
  // 100 but not by 400, gives 28. Values at the unsigned 32-bit maximum are reported as given, not
  // wrapped.
  const Case cases[] = {
      {{4, 12, 2026, 19, 30, 5}, "(no error)"},
      {{29, 2, 2024, 0, 0, 0}, "(no error)"},
      {{31, 12, 1970, 23, 59, 59}, "(no error)"},
      {{1, 13, 2026, 0, 0, 0}, "Invalid month 13 (must be 1 to 12)"},
      {{1, 0, 2026, 0, 0, 0}, "Invalid month 0 (must be 1 to 12)"},
      {{31, 4, 2026, 0, 0, 0}, "Invalid day 31 (month 4 of 2026 has 30 days)"},
      {{29, 2, 2100, 0, 0, 0}, "Invalid day 29 (month 2 of 2100 has 28 days)"},
      {{0, 1, 2026, 0, 0, 0}, "Invalid day 0 (month 1 of 2026 has 31 days)"},
      {{1, 1, 2026, 24, 0, 0}, "Invalid hour 24 (must be 0 to 23)"},
      {{1, 1, 2026, 0, 60, 0}, "Invalid minute 60 (must be 0 to 59)"},
      {{1, 1, 2026, 0, 0, 4294967295u}, "Invalid second 4294967295 (must be 0 to 59)"},
      {{31, 12, 9999, 23, 59, 59}, "(no error)"},
      {{1, 1, 1969, 0, 0, 0}, "Invalid year 1969 (must be 1970 to 9999)"},
      {{1, 1, 10000, 0, 0, 0}, "Invalid year 10000 (must be 1970 to 9999)"},
      {{1, 1, 4294967295u, 0, 0, 0}, "Invalid year 4294967295 (must be 1970 to 9999)"},
  };
  for (const Case &each : cases) {
    const RtcDateTime &t = each.time;
    // The trace prints year first, unlike the initializer order.
    SCOPED_TRACE(::testing::Message() << t.year << "-" << t.month << "-" << t.day << " " << t.hour << ":" << t.minute
                                      << ":" << t.second);
    EXPECT_EQ(TestSupport::HalvoMessageOf([&] { OstrelCtl::System::ValidateRtcDateTime(t); }), each.refusal);
  }
}

// host_ is declared before setting_, so the temporary tree exists before the host root points at
// it and outlives that setting.
class FixtureClockTest : public ::testing::Test {
 protected:
  TestSupport::TempTree host_;
  TestSupport::ScopedHost setting_{host_.Path()};
};

TEST_F(FixtureClockTest, ReadsAndWritesTheClockFile) {
  // The file's fields run year, month, day, hour, minute, second.
  host_.Write("dev/rtc0", "2026 12 4 19 30 5\n");
  SystemInfoImpl system;
  const RtcDateTime now = system.GetRtcDateTime();
  EXPECT_EQ(now.year, 2026u);
  EXPECT_EQ(now.month, 12u);
  EXPECT_EQ(now.day, 4u);
  EXPECT_EQ(now.second, 5u);

  // The initializer is day first; the file text comes out year first.
  system.SetRtcDateTime({1, 3, 2027, 8, 9, 10});
  EXPECT_EQ(host_.Read("dev/rtc0"), "2027 3 1 8 9 10\n");
}

TEST_F(FixtureClockTest, ARefusedDateLeavesTheClockAsItWas) {
  host_.Write("dev/rtc0", "2026 12 4 19 30 5\n");
  // April has 30 days, so the set is refused before anything reaches the file.
  EXPECT_THROW(SystemInfoImpl().SetRtcDateTime({31, 4, 2026, 0, 0, 0}), Halvo::Lib::HalvoException);
  EXPECT_EQ(host_.Read("dev/rtc0"), "2026 12 4 19 30 5\n");
}

TEST_F(FixtureClockTest, AHostWithoutAClockSaysSo) {
  EXPECT_EQ(TestSupport::HalvoMessageOf([] { SystemInfoImpl().GetRtcDateTime(); }),
            "Cannot open /dev/rtc0: No such file or directory");
}

}  // namespace

namespace {

// A character device that is not a clock takes the kernel path and fails there.
TEST_F(FixtureClockTest, ACharacterDeviceIsDrivenThroughTheKernelInterface) {
  std::filesystem::create_directories(host_.Path() / "dev");
  // Making device nodes usually needs privilege; without it the test is skipped rather than
  // failed.
  if (mknod((host_.Path() / "dev/rtc0").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
    GTEST_SKIP() << "cannot make device nodes here";
  // ENOTTY's text shows that the read ioctl was tried on a device that does not answer it.
  EXPECT_EQ(TestSupport::HalvoMessageOf([] { SystemInfoImpl().GetRtcDateTime(); }),
            "Cannot read /dev/rtc0: Inappropriate ioctl for device");
}

}  // namespace

// The folder of the host's locks: a lock in a folder that another user may
// write can be moved aside while it is held, so such a folder is refused.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ostrelctl/HostLock.h"
#include "support/HalvoMessage.h"
#include "support/TempTree.h"

namespace {

using TestSupport::HalvoMessageOf;
using TestSupport::ScopedHost;
using TestSupport::TempTree;

// The mode is shown as four octal digits, so 01777 reads 1777. The sticky bit does not lift the
// refusal when others may write.
std::string RefusalOfMode(const std::string &mode) {
  return "Cannot open /run/rivivodoz/power.lock: its folder /run/rivivodoz may be written by other users (mode " +
         mode + "); let its owner alone write it";
}

class HostLockTest : public ::testing::Test {
 protected:
  std::filesystem::path Folder() const { return host_.Path() / "run/rivivodoz"; }
  static std::string TakeLock() {
    // The lock is released when the lambda returns, so each call takes it afresh. The text is "(no
    // error)" when nothing is thrown.
    return HalvoMessageOf([] { OstrelCtl::Util::HostLock lock(OstrelCtl::Util::kPowerPolicyLock, "Another"); });
  }

  TempTree host_;
  ScopedHost root_{host_.Path()};
};

TEST_F(HostLockTest, AFolderThatOthersMayWriteIsRefused) {
  struct Case {
    mode_t mode;
    std::string taken;
  };
  // Only owner write passes; write by group or others is refused.
  const Case cases[] = {
      {0755, "(no error)"},          {0700, "(no error)"},          {0777, RefusalOfMode("0777")},
      {0775, RefusalOfMode("0775")}, {0757, RefusalOfMode("0757")}, {01777, RefusalOfMode("1777")},
  };
  std::filesystem::create_directories(Folder());
  for (const Case &each : cases) {
    SCOPED_TRACE(each.mode);
    ASSERT_EQ(chmod(Folder().c_str(), each.mode), 0);
    EXPECT_EQ(TakeLock(), each.taken);
  }
}

// What the lock makes itself it takes, whatever the umask.
TEST_F(HostLockTest, TheFolderItMakesIsWrittenByItsOwnerAlone) {
  // With umask 0 a folder made with open bits would be writable by all, so the 0755 shows the lock
  // sets the mode itself. A second take then accepts the folder it made.
  const mode_t before = umask(0);
  EXPECT_EQ(TakeLock(), "(no error)");
  umask(before);
  struct stat status {};
  ASSERT_EQ(stat(Folder().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0755u);
  EXPECT_EQ(TakeLock(), "(no error)");
}

TEST_F(HostLockTest, AFolderOfAnotherUserIsRefused) {
  // Handing the folder to another user needs root, so without root the test is skipped.
  if (geteuid() != 0) GTEST_SKIP() << "giving the folder to another user needs root";
  std::filesystem::create_directories(Folder());
  ASSERT_EQ(chown(Folder().c_str(), 65534, 65534), 0);
  EXPECT_EQ(TakeLock(),
            "Cannot open /run/rivivodoz/power.lock: its folder /run/rivivodoz belongs to user 65534, not to root or "
            "this user");
}

}  // namespace

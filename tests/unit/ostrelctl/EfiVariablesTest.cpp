// Replacing and removing efivarfs variables: one write, the immutable flag
// lifted and put back, a full variable store.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <filesystem>
#include <string>
#include <utility>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/HostRoot.h"
#include "ostrelctl/bootdevice/EfiVariables.h"
#include "support/HalvoMessage.h"
#include "support/TempTree.h"

// The errno value the next write() answers with instead of writing, when
// set: the firmware's refusals (a full store) cannot be had from a plain
// file. This definition stands in for the C library's in the whole test
// program, as HostRootTest's syscall() does.
int nextWriteError = 0;

extern "C" ssize_t write(int fd, const void *data, size_t size) {
  if (nextWriteError) {
    errno = std::exchange(nextWriteError, 0);
    return -1;
  }
  static const auto next = reinterpret_cast<ssize_t (*)(int, const void *, size_t)>(dlsym(RTLD_NEXT, "write"));
  return next(fd, data, size);
}

// When set, inode flag requests answer ENOTTY, as on a file system that keeps
// no flags.
bool flagsUnsupported = false;

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list list;
  va_start(list, request);
  // The kernel takes the argument as one unsigned long, pointer or number.
  const unsigned long argument = va_arg(list, unsigned long);
  va_end(list);
  if (flagsUnsupported && (request == FS_IOC_GETFLAGS || request == FS_IOC_SETFLAGS)) {
    errno = ENOTTY;
    return -1;
  }
  static const auto next = reinterpret_cast<int (*)(int, unsigned long, ...)>(dlsym(RTLD_NEXT, "ioctl"));
  return next(fd, request, argument);
}

namespace {

using Halvo::Lib::HalvoException;
using OstrelCtl::Util::HostRoot;
using TestSupport::ScopedHost;
using TestSupport::TempTree;
namespace Efi = OstrelCtl::Hardware::Efi;

class EfiVariablesTest : public ::testing::Test {
 protected:
  TempTree host_ = TempTree::FromFixtureHost("efi");
  ScopedHost setting_{host_.Path()};
  const std::string order_ = Efi::GlobalVariablePath("BootOrder");
  const std::string next_ = Efi::GlobalVariablePath("BootNext");
  const std::string oldOrder_ = host_.Read(order_);
  const std::string newOrder_ = Efi::EncodeNumbers({2, 1, 0});

  // The file's inode flags, or -1 where the ioctl is refused.
  int Flags(const std::string &path) const {
    const int fd = open((host_.Path() / path).c_str(), O_RDONLY);
    int flags = -1;
    if (fd < 0 || ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = -1;
    if (fd >= 0) close(fd);
    return flags;
  }

  // Sets the immutable flag; false where this file system or user cannot.
  bool MakeImmutable(const std::string &path) const {
    const int fd = open((host_.Path() / path).c_str(), O_RDONLY);
    int flags = Flags(path) | FS_IMMUTABLE_FL;
    const bool made = fd >= 0 && Flags(path) >= 0 && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0) close(fd);
    return made;
  }

  void TearDown() override {
    // TempTree cannot remove an immutable file.
    for (const std::string &path : {order_, next_})
      if (const int flags = Flags(path); flags >= 0 && (flags & FS_IMMUTABLE_FL)) {
        const int fd = open((host_.Path() / path).c_str(), O_RDONLY);
        int lifted = flags & ~FS_IMMUTABLE_FL;
        ioctl(fd, FS_IOC_SETFLAGS, &lifted);
        close(fd);
      }
  }
};

TEST_F(EfiVariablesTest, AFullStoreLeavesTheOldVariable) {
  const HostRoot host = HostRoot::Current();
  nextWriteError = ENOSPC;
  EXPECT_EQ(TestSupport::HalvoMessageOf([&] { Efi::WriteVariable(host, order_, newOrder_); }),
            "Cannot write /" + order_ + ": the firmware's variable store is full; the variable is unchanged");
  EXPECT_EQ(host_.Read(order_), oldOrder_);

  // A variable the write was to create is not left behind empty.
  std::filesystem::remove(host_.Path() / next_);
  nextWriteError = ENOSPC;
  EXPECT_THROW(Efi::WriteVariable(host, next_, Efi::EncodeNumbers({1})), HalvoException);
  EXPECT_FALSE(std::filesystem::exists(host_.Path() / next_));
}

TEST_F(EfiVariablesTest, TheImmutableFlagIsPutBackAfterTheWriteAndAfterAFailure) {
  if (!MakeImmutable(order_)) GTEST_SKIP() << "this file system or user cannot set the immutable flag";
  const HostRoot host = HostRoot::Current();
  Efi::WriteVariable(host, order_, newOrder_);
  EXPECT_EQ(host_.Read(order_), newOrder_);
  EXPECT_TRUE(Flags(order_) & FS_IMMUTABLE_FL);

  nextWriteError = EIO;
  EXPECT_THROW(Efi::WriteVariable(host, order_, oldOrder_), HalvoException);
  EXPECT_EQ(host_.Read(order_), newOrder_);
  EXPECT_TRUE(Flags(order_) & FS_IMMUTABLE_FL);

  // An immutable variable can be removed too.
  EXPECT_TRUE(Efi::RemoveVariable(host, order_));
  EXPECT_FALSE(std::filesystem::exists(host_.Path() / order_));
}

TEST_F(EfiVariablesTest, FilesWithoutFlagsAreWrittenAsTheyAre) {
  flagsUnsupported = true;
  const HostRoot host = HostRoot::Current();
  Efi::WriteVariable(host, order_, newOrder_);
  EXPECT_TRUE(Efi::RemoveVariable(host, next_));
  EXPECT_FALSE(Efi::RemoveVariable(host, next_));
  flagsUnsupported = false;
  EXPECT_EQ(host_.Read(order_), newOrder_);
}

}  // namespace

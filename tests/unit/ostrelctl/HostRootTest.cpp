#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/HostRoot.h"
#include "support/HalvoMessage.h"
#include "support/TempTree.h"
#include "support/Unprivileged.h"
#include "support/Watchdog.h"

// openat2 calls still to answer EAGAIN, as the kernel does when a rename
// races with resolving "..": this definition of syscall() stands in for the
// C library's in the whole test program, and hands every other call on.
int openat2Busy = 0;

// Whether a call passed a sixth argument, which lies on the caller's stack
// rather than in a register and so must not be read when absent. Beside
// openat2, the calls made through syscall() here are futex operations (by
// libstdc++'s static guards and waits); those that take val3 pass six.
static bool PassesSixArguments(long number, long futexOperation) {
  if (number != SYS_futex) return false;
  switch (futexOperation & FUTEX_CMD_MASK) {
    case FUTEX_WAKE_OP:
    case FUTEX_CMP_REQUEUE:
    case FUTEX_CMP_REQUEUE_PI:
    case FUTEX_WAIT_BITSET:
    case FUTEX_WAKE_BITSET: return true;
    default: return false;
  }
}

extern "C" long syscall(long number, ...) noexcept {
  va_list list;
  va_start(list, number);
  // The first five arguments come from registers, read whether passed or not.
  long arguments[6] = {};
  for (int i = 0; i < 5; ++i) arguments[i] = va_arg(list, long);
  if (PassesSixArguments(number, arguments[1])) arguments[5] = va_arg(list, long);
  va_end(list);
  if (number == SYS_openat2 && openat2Busy > 0) {
    --openat2Busy;
    errno = EAGAIN;
    return -1;
  }
  static const auto next = reinterpret_cast<long (*)(long, ...)>(dlsym(RTLD_NEXT, "syscall"));
  return next(number, arguments[0], arguments[1], arguments[2], arguments[3], arguments[4], arguments[5]);
}

// What fsync was asked to write out, by path, recorded when set: this
// definition stands in for the C library's as syscall() does above.
std::vector<std::string> *syncedPaths = nullptr;

extern "C" int fsync(int fd) {
  if (syncedPaths) syncedPaths->push_back(std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd)));
  static const auto next = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  return next(fd);
}

namespace {

using Halvo::Lib::HalvoException;
using OstrelCtl::Util::HostRoot;
using TestSupport::ScopedHost;
using TestSupport::TempTree;

class HostRootTest : public ::testing::Test {
 protected:
  TempTree outside_;  // a file here must never be reachable from the root
  TempTree root_;
  ScopedHost setting_{root_.Path()};
};

TEST_F(HostRootTest, ReadsAndWritesBelowTheRoot) {
  root_.Write("sys/devices/system/cpu/online", "0-3\n");
  const HostRoot host = HostRoot::Current();
  EXPECT_EQ(host.ReadFile("sys/devices/system/cpu/online"), "0-3\n");
  EXPECT_EQ(host.ReadFile("/sys/devices/system/cpu/online"), "0-3\n");
  EXPECT_EQ(host.ReadOptionalFile("sys/absent"), std::nullopt);

  host.WriteFile("sys/devices/system/cpu/online", "0\n");
  EXPECT_EQ(root_.Read("sys/devices/system/cpu/online"), "0\n");
}

TEST_F(HostRootTest, MissingAndUnwritableFilesNameTheHostPath) {
  const HostRoot host = HostRoot::Current();
  EXPECT_EQ(TestSupport::HalvoMessageOf([&] { host.ReadFile("proc/cpuinfo"); }),
            "Cannot open /proc/cpuinfo: No such file or directory");
  EXPECT_THROW(host.WriteFile("sys/kernel/absent", "1"), HalvoException);
  EXPECT_FALSE(std::filesystem::exists(root_.Path() / "sys/kernel/absent"));
}

TEST_F(HostRootTest, NeitherLinksNorDotDotLeaveTheRoot) {
  outside_.Write("secret", "outside\n");
  root_.Write("secret", "inside\n");
  root_.Write("dir/keep", "");
  std::filesystem::create_symlink(outside_.Path() / "secret", root_.Path() / "absolute-link");
  std::filesystem::create_symlink("../../../../../../../../secret", root_.Path() / "dir/relative-link");

  const HostRoot host = HostRoot::Current();
  // An absolute link resolves inside the root, where that path does not exist.
  EXPECT_EQ(host.ReadOptionalFile("absolute-link"), std::nullopt);
  // Climbing above the root stops at the root.
  EXPECT_EQ(host.ReadFile("dir/relative-link"), "inside\n");
  EXPECT_EQ(host.ReadFile("../../../../secret"), "inside\n");
}

TEST_F(HostRootTest, FollowsTheSettingWhenItChanges) {
  root_.Write("etc/name", "first\n");
  EXPECT_EQ(HostRoot::Current().ReadFile("etc/name"), "first\n");
  TempTree other;
  other.Write("etc/name", "second\n");
  ScopedHost changed(other.Path());
  EXPECT_EQ(HostRoot::Current().ReadFile("etc/name"), "second\n");
}

TEST_F(HostRootTest, ListsFoldersInNameOrder) {
  root_.Write("sys/devices/system/memory/memory10/state", "online\n");
  root_.Write("sys/devices/system/memory/memory9/state", "online\n");
  root_.Write("sys/devices/system/memory/block_size_bytes", "8000000\n");
  const HostRoot host = HostRoot::Current();
  EXPECT_EQ(host.ListOptionalDirectory("sys/devices/system/memory"),
            (std::vector<std::string>{"block_size_bytes", "memory10", "memory9"}));
  EXPECT_EQ(host.ListOptionalDirectory("sys/devices/system/node"), std::nullopt);
  EXPECT_EQ(TestSupport::HalvoMessageOf([&] { host.ListOptionalDirectory("sys/devices/system/memory/memory9/state"); }),
            "Cannot open /sys/devices/system/memory/memory9/state: Not a directory");
}

// Root-only files read as absent for other users with ReadFileIfPermitted only.
TEST_F(HostRootTest, AFileOnlyRootMayReadIsAbsentWhenPermissionIsAsked) {
  root_.Write("sys/class/dmi/id/product_serial", "0123456789\n");
  std::filesystem::permissions(root_.Path() / "sys/class/dmi/id/product_serial", std::filesystem::perms::owner_read);
  TestSupport::OpenToEveryone(root_.Path());
  EXPECT_EXIT(
      {
        TestSupport::BecomeUnprivileged();
        const HostRoot host = HostRoot::Current();
        const bool absent = host.ReadFileIfPermitted("sys/class/dmi/id/product_serial") == std::nullopt &&
                            host.ReadFileIfPermitted("sys/class/dmi/id/missing") == std::nullopt;
        const std::string refusal =
            TestSupport::HalvoMessageOf([&] { host.ReadOptionalFile("sys/class/dmi/id/product_serial"); });
        std::fprintf(stderr, "absent=%d refusal=%s\n", absent, refusal.c_str());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "absent=1 refusal=Cannot open /sys/class/dmi/id/product_serial: Permission denied");
}

TEST_F(HostRootTest, ReplacesAndRemovesWholeFilesInsideTheRoot) {
  std::filesystem::create_directories(outside_.Path() / "etc");
  std::filesystem::create_symlink(outside_.Path() / "etc", root_.Path() / "etc");  // leads outside, as seen from here
  const HostRoot host = HostRoot::Current();
  EXPECT_EQ(TestSupport::HalvoMessageOf([&] { host.ReplaceFile("etc/rivivodoz/pci", "x"); }),
            "Cannot open /etc: No such file or directory");  // inside the root the link leads nowhere
  EXPECT_TRUE(std::filesystem::is_empty(outside_.Path() / "etc"));

  std::filesystem::remove(root_.Path() / "etc");
  host.ReplaceFile("etc/rivivodoz/passthrough/pci-0000:03:00.0", "ixgbe\n");
  host.ReplaceFile("etc/rivivodoz/passthrough/pci-0000:03:00.0", "vfio-pci\n");
  EXPECT_EQ(host.ReadFile("etc/rivivodoz/passthrough/pci-0000:03:00.0"), "vfio-pci\n");
  EXPECT_EQ(host.ListOptionalDirectory("etc/rivivodoz/passthrough"),
            std::vector<std::string>{"pci-0000:03:00.0"});  // no temporary file left
  EXPECT_TRUE(host.RemoveFile("etc/rivivodoz/passthrough/pci-0000:03:00.0"));
  EXPECT_FALSE(host.RemoveFile("etc/rivivodoz/passthrough/pci-0000:03:00.0"));
  EXPECT_FALSE(host.RemoveFile("etc/absent/file"));
}

// A change that is reported done must outlast a power loss: the file's data,
// then every folder entry made, renamed or removed is synced.
TEST_F(HostRootTest, ReplacedAndRemovedFilesAreSyncedWithTheirFolders) {
  root_.Write("etc/hostname", "x\n");
  const HostRoot host = HostRoot::Current();
  const std::string etc = std::filesystem::canonical(root_.Path() / "etc");
  std::vector<std::string> synced;
  syncedPaths = &synced;
  host.ReplaceFile("etc/rivivodoz/passthrough/pci-0000:03:00.0", "vfio-pci\n");
  const std::vector<std::string> replaced = synced;
  synced.clear();
  host.RemoveFile("etc/rivivodoz/passthrough/pci-0000:03:00.0");
  syncedPaths = nullptr;

  ASSERT_EQ(replaced.size(), 4u);
  EXPECT_EQ(replaced[0], etc);                 // made rivivodoz/
  EXPECT_EQ(replaced[1], etc + "/rivivodoz");  // made passthrough/
  EXPECT_TRUE(std::regex_match(replaced[2], std::regex(".*/passthrough/\\.pci-0000:03:00\\.0\\.[A-Za-z0-9]{6}\\.new")))
      << replaced[2];
  EXPECT_EQ(replaced[3], etc + "/rivivodoz/passthrough");  // renamed into place
  EXPECT_EQ(synced, std::vector<std::string>{etc + "/rivivodoz/passthrough"});
}

// Whatever stands beside the file under a temporary's name, left by a killed
// write or planted, is never written, followed or waited on; leftovers go,
// and a temporary that a write still holds stays.
TEST_F(HostRootTest, WholeFileWritesTrustNothingPlantedBesideTheFile) {
  const TestSupport::Watchdog watchdog(20);
  const std::filesystem::path folder = root_.Path() / "etc/rivivodoz/passthrough";
  std::filesystem::create_directories(folder);
  outside_.Write("victim", "outside\n");
  std::filesystem::create_hard_link(outside_.Path() / "victim", folder / ".pci-0000:03:00.0.new");
  std::filesystem::create_symlink(outside_.Path() / "absent", folder / ".pci-0000:03:00.0.AbC123.new");
  ASSERT_EQ(mkfifo((folder / ".pci-0000:03:00.0.fifo00.new").c_str(), 0600), 0);
  root_.Write("etc/rivivodoz/passthrough/.pci-0000:03:00.0.busy00.new", "");
  const OstrelCtl::Util::UniqueFd underWay(
      open((folder / ".pci-0000:03:00.0.busy00.new").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(flock(underWay.Get(), LOCK_EX), 0);
  root_.Write("etc/rivivodoz/passthrough/.pci-0000:03:00.0x.AbC123.new", "");  // another file's

  const HostRoot host = HostRoot::Current();
  host.ReplaceFile("etc/rivivodoz/passthrough/pci-0000:03:00.0", "vfio-pci\n");
  EXPECT_EQ(host.ReadFile("etc/rivivodoz/passthrough/pci-0000:03:00.0"), "vfio-pci\n");
  EXPECT_EQ(outside_.Read("victim"), "outside\n");
  EXPECT_EQ(
      host.ListOptionalDirectory("etc/rivivodoz/passthrough"),
      (std::vector<std::string>{".pci-0000:03:00.0.busy00.new", ".pci-0000:03:00.0x.AbC123.new", "pci-0000:03:00.0"}));
}

// Each write has a temporary of its own: writers of one file at once all
// succeed, and the file ends as one of them wrote it.
TEST_F(HostRootTest, ConcurrentWholeFileWritesOfOneFileAllSucceed) {
  const HostRoot host = HostRoot::Current();
  std::atomic<int> failures{0};
  const auto write = [&](const std::string &content) {
    for (int i = 0; i < 200; ++i) {
      try {
        host.ReplaceFile("etc/rivivodoz/passthrough/pci-0000:03:00.0", content);
      } catch (const HalvoException &) {
        ++failures;
      }
    }
  };
  std::thread first(write, "vfio-pci\n"), second(write, "ixgbe\n");
  first.join();
  second.join();
  EXPECT_EQ(failures, 0);
  const std::string ended = host.ReadFile("etc/rivivodoz/passthrough/pci-0000:03:00.0");
  EXPECT_TRUE(ended == "vfio-pci\n" || ended == "ixgbe\n") << ended;
  EXPECT_EQ(host.ListOptionalDirectory("etc/rivivodoz/passthrough"), std::vector<std::string>{"pci-0000:03:00.0"});
}

TEST_F(HostRootTest, FoldersReadTheirOwnEntriesOnly) {
  root_.Write("sys/devices/pci0000:00/0000:00:03.0/irq", "11\n");
  root_.Write("secret", "inside\n");
  std::filesystem::create_directories(root_.Path() / "sys/bus/pci/devices");
  std::filesystem::create_symlink("../../../devices/pci0000:00/0000:00:03.0",
                                  root_.Path() / "sys/bus/pci/devices/0000:00:03.0");
  std::filesystem::create_symlink("../../../../secret", root_.Path() / "sys/devices/pci0000:00/0000:00:03.0/driver");
  const HostRoot host = HostRoot::Current();
  EXPECT_EQ(host.ReadOptionalLink("sys/bus/pci/devices/0000:00:03.0"), "../../../devices/pci0000:00/0000:00:03.0");
  EXPECT_EQ(host.ReadOptionalLink("secret"), std::nullopt);  // not a link

  const auto folder = host.OpenFolder("sys/bus/pci/devices/0000:00:03.0");
  EXPECT_EQ(folder.ReadOptionalFile("irq"), "11\n");
  EXPECT_EQ(folder.ReadOptionalFile("label"), std::nullopt);
  EXPECT_EQ(folder.ReadOptionalLink("driver"), "../../../../secret");
  EXPECT_THROW(folder.ReadOptionalFile("driver"), HalvoException);  // a link is not followed
  EXPECT_EQ(TestSupport::HalvoMessageOf([&] { folder.ReadOptionalFile("../../../../secret"); }),
            "\"../../../../secret\" is not an entry of /sys/bus/pci/devices/0000:00:03.0");
  EXPECT_EQ(host.OpenFolderIfPermitted("sys/kernel/debug"), std::nullopt);
}

TEST_F(HostRootTest, AnOpenThatARenameRacedWithIsTriedAgainABoundedNumberOfTimes) {
  root_.Write("sys/devices/pci0000:00/0000:00:03.0/irq", "11\n");
  std::filesystem::create_directories(root_.Path() / "sys/bus/pci/devices");
  std::filesystem::create_symlink("../../../devices/pci0000:00/0000:00:03.0",
                                  root_.Path() / "sys/bus/pci/devices/0000:00:03.0");
  const HostRoot host = HostRoot::Current();
  openat2Busy = 3;
  EXPECT_EQ(host.ReadFile("sys/bus/pci/devices/0000:00:03.0/irq"), "11\n");
  openat2Busy = 1000;
  EXPECT_EQ(TestSupport::HalvoMessageOf([&] { host.ReadFile("sys/bus/pci/devices/0000:00:03.0/irq"); }),
            "Cannot open /sys/bus/pci/devices/0000:00:03.0/irq: Resource temporarily unavailable");
  EXPECT_GT(openat2Busy, 0);
  openat2Busy = 0;
}

// Each way of reading or writing a text, and the message it gives when
// something else stands at path.
std::vector<std::pair<std::function<void()>, std::string>> TextAccesses(const HostRoot &host, const std::string &path,
                                                                        const std::string &why) {
  const std::string folder = path.substr(0, path.rfind('/')), name = path.substr(path.rfind('/') + 1);
  return {
      {[&host, path] { host.ReadFile(path); }, "Cannot read /" + path + ": " + why},
      {[&host, path] { host.ReadOptionalFile(path); }, "Cannot read /" + path + ": " + why},
      {[&host, path] { host.ReadFileIfPermitted(path); }, "Cannot read /" + path + ": " + why},
      {[&host, folder, name] { host.OpenFolder(folder).ReadOptionalFile(name); }, "Cannot read /" + path + ": " + why},
      {[&host, folder, name] { host.OpenFolder(folder).OpenFile(name, O_RDONLY); },
       "Cannot open /" + path + ": " + why},
      {[&host, path] { host.WriteFile(path, "performance"); }, "Cannot write /" + path + ": " + why},
      {[&host, path] { host.TryWriteFile(path, "performance"); }, "Cannot write /" + path + ": " + why},
  };
}

TEST_F(HostRootTest, AFifoInPlaceOfAFileIsRefusedWithoutWaiting) {
  const TestSupport::Watchdog watchdog(20);
  const std::string path = "sys/devices/system/cpu/cpufreq/policy0/scaling_governor";
  std::filesystem::create_directories(root_.Path() / "sys/devices/system/cpu/cpufreq/policy0");
  ASSERT_EQ(mkfifo((root_.Path() / path).c_str(), 0644), 0);
  const HostRoot host = HostRoot::Current();
  for (const auto &[access, message] : TextAccesses(host, path, "not a regular file"))
    EXPECT_EQ(TestSupport::HalvoMessageOf(access), message);
  EXPECT_EQ(TestSupport::HalvoMessageOf([&] { host.OpenDevice(path, O_RDWR); }),
            "Cannot open /" + path + ": not a character device");
  EXPECT_EQ(TestSupport::HalvoMessageOf([&] { host.OpenOptionalDevice(path, O_RDONLY); }),
            "Cannot open /" + path + ": not a character device");
}

// A device that never ends its output would make a read of it grow without
// bound; one that acts when written to must not be written as a text.
TEST_F(HostRootTest, ACharacterDeviceServesAsADeviceOnly) {
  const TestSupport::Watchdog watchdog(20);
  std::filesystem::create_directories(root_.Path() / "proc");
  if (mknod((root_.Path() / "proc/cpuinfo").c_str(), S_IFCHR | 0644, makedev(1, 5)) != 0)
    GTEST_SKIP() << "making a device node needs root";  // 1,5: the kernel's /dev/zero
  const HostRoot host = HostRoot::Current();
  for (const auto &[access, message] : TextAccesses(host, "proc/cpuinfo", "not a regular file"))
    EXPECT_EQ(TestSupport::HalvoMessageOf(access), message);
  EXPECT_GE(host.OpenDevice("proc/cpuinfo", O_RDONLY).Get(), 0);
}

TEST_F(HostRootTest, ATextLargerThanTheBoundIsRefused) {
  root_.Write("proc/cpuinfo", "");
  std::filesystem::resize_file(root_.Path() / "proc/cpuinfo", OstrelCtl::Util::kMaxTextSize + 1);
  const HostRoot host = HostRoot::Current();
  EXPECT_EQ(TestSupport::HalvoMessageOf([&] { host.ReadFile("proc/cpuinfo"); }),
            "Cannot read /proc/cpuinfo: larger than 32 MiB");
  std::filesystem::resize_file(root_.Path() / "proc/cpuinfo", OstrelCtl::Util::kMaxTextSize);
  EXPECT_EQ(host.ReadFile("proc/cpuinfo").size(), OstrelCtl::Util::kMaxTextSize);
}

TEST_F(HostRootTest, AMissingRootIsAnError) {
  ScopedHost missing((root_.Path() / "nowhere"));
  EXPECT_THROW(HostRoot::Current(), HalvoException);
}

}  // namespace

/*
 * Reads and sets the hardware clock behind /dev/rtc0. Open checks what the path is: a character
 * device gets KernelRtc, which uses the kernel's RTC ioctls, and a regular file gets FixtureRtc,
 * which keeps the date in the file as six decimal numbers. Each object owns the descriptor Open
 * made, so the clock stays open exactly as long as that object lives. Both report failures through
 * Fail, which builds the message from the action and the path.
 */
#include "ostrelctl/clock/RtcDevice.h"

#include <fcntl.h>
#include <linux/rtc.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"

namespace OstrelCtl::System {
namespace {

using Halvo::System::RtcDateTime;

const char kClockPath[] = "/dev/rtc0";

[[noreturn]] void Fail(const char *action, const char *reason, Tarsel::ErrorKind kind) {
  throw Halvo::Lib::HalvoException(Halvo::Misc::StrPrintf("Cannot %s %s: %s", action, kClockPath, reason), kind);
}

[[noreturn]] void FailErrno(const char *action) {
  // errno is copied first so that nothing called while building the message can overwrite it.
  const int error = errno;
  Fail(action, std::strerror(error), Util::ErrorKindOf(error));
}

class KernelRtc final : public RtcDevice {
 public:
  explicit KernelRtc(Util::UniqueFd fd) : fd_(std::move(fd)) {}

  RtcDateTime Read() override {
    rtc_time time{};
    if (ioctl(fd_.Get(), RTC_RD_TIME, &time) < 0) FailErrno("read");
    // The kernel counts months from 0 and years from 1900, so tm_mon 0 and tm_year 70 become month
    // 1 of year 1970.
    return RtcDateTime{static_cast<std::uint32_t>(time.tm_mday),        static_cast<std::uint32_t>(time.tm_mon + 1),
                       static_cast<std::uint32_t>(time.tm_year + 1900), static_cast<std::uint32_t>(time.tm_hour),
                       static_cast<std::uint32_t>(time.tm_min),         static_cast<std::uint32_t>(time.tm_sec)};
  }

  // Callers validate first, so every field fits the kernel's int fields.
  void Write(const RtcDateTime &dateTime) override {
    rtc_time time{};
    time.tm_mday = static_cast<int>(dateTime.day);
    time.tm_mon = static_cast<int>(dateTime.month) - 1;
    time.tm_year = static_cast<int>(dateTime.year - 1900);
    time.tm_hour = static_cast<int>(dateTime.hour);
    time.tm_min = static_cast<int>(dateTime.minute);
    time.tm_sec = static_cast<int>(dateTime.second);
    if (ioctl(fd_.Get(), RTC_SET_TIME, &time) < 0) FailErrno("set");
  }

 private:
  Util::UniqueFd fd_;
};

class FixtureRtc final : public RtcDevice {
 public:
  explicit FixtureRtc(Util::UniqueFd fd) : fd_(std::move(fd)) {}

  RtcDateTime Read() override {
    char text[128] = {};
    // One byte is held back and the buffer is zeroed, so the text stays terminated for sscanf;
    // reading at offset 0 makes each Read independent of the file position.
    const ssize_t count = pread(fd_.Get(), text, sizeof text - 1, 0);
    if (count < 0) FailErrno("read");
    RtcDateTime time{};
    if (std::sscanf(text, "%u %u %u %u %u %u", &time.year, &time.month, &time.day, &time.hour, &time.minute,
                    &time.second) != 6)
      Fail("read", "not a fixture clock (\"year month day hour minute second\")", Tarsel::ErrorKind::Invalid);
    return time;
  }

  void Write(const RtcDateTime &time) override {
    const std::string text = Halvo::Misc::StrPrintf("%u %u %u %u %u %u\n", time.year, time.month, time.day, time.hour,
                                                    time.minute, time.second);
    // Truncating first keeps a shorter new text from leaving digits of the old one behind it.
    if (ftruncate(fd_.Get(), 0) < 0 || pwrite(fd_.Get(), text.data(), text.size(), 0) != ssize_t(text.size()))
      FailErrno("set");
  }

 private:
  Util::UniqueFd fd_;
};

}  // namespace

std::unique_ptr<RtcDevice> RtcDevice::Open(bool forWriting) {
  Util::UniqueFd fd = Util::HostRoot::Current().OpenDevice(kClockPath, forWriting ? O_RDWR : O_RDONLY);
  struct stat status {};
  if (fstat(fd.Get(), &status) < 0) FailErrno("open");
  // Anything other than a regular file is taken to be the kernel device.
  if (S_ISREG(status.st_mode)) return std::make_unique<FixtureRtc>(std::move(fd));
  return std::make_unique<KernelRtc>(std::move(fd));
}

}  // namespace OstrelCtl::System

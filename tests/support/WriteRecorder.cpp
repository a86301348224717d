// Preloaded into a program run on a fixture host (LD_PRELOAD): appends each
// write to a file beneath the host root's sys/ to the file that
// RIVIVODOZ_WRITE_LOG names, one line each ("sys/bus/usb/drivers/usb/bind
// 2-1.1"), in the order they were made. A fixture file keeps only the last
// text written to it, whereas the kernel acts on each write in turn: the order
// is what a test of a sequence of writes must see.

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace {

using WriteFunction = ssize_t (*)(int, const void *, size_t);

WriteFunction RealWrite() {
  static const auto real = reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, "write"));
  return real;
}

// The path of the file open as fd from the host root on ("sys/..."), or ""
// for a file outside the host root's sys/.
std::string HostSysPath(int fd) {
  const char *root = getenv("RIVIVODOZ_SYSROOT");
  char resolvedRoot[PATH_MAX];
  if (!root || !realpath(root, resolvedRoot)) return "";
  char target[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = readlink(link.c_str(), target, sizeof target);
  if (length <= 0 || static_cast<size_t>(length) == sizeof target) return "";
  const std::string path(target, static_cast<size_t>(length));
  const std::string sys = std::string(resolvedRoot) + "/sys/";
  return path.starts_with(sys) ? path.substr(sys.size() - 4) : "";
}

void Record(const std::string &path, const void *data, size_t size) {
  const char *log = getenv("RIVIVODOZ_WRITE_LOG");
  if (!log) return;
  const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string line = path + " " + std::string(static_cast<const char *>(data), size) + "\n";
  [[maybe_unused]] const ssize_t written = RealWrite()(fd, line.data(), line.size());
  close(fd);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) ssize_t write(int fd, const void *data, size_t size) {
  if (const std::string path = HostSysPath(fd); !path.empty()) Record(path, data, size);
  return RealWrite()(fd, data, size);
}

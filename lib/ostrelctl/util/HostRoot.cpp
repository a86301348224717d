#include "ostrelctl/HostRoot.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"
#include "tarselbase/Settings.h"

namespace OstrelCtl::Util {
namespace {

std::string RelativePath(const std::string &path) {
  const std::size_t start = path.find_first_not_of('/');
  return start == std::string::npos ? "." : path.substr(start);
}

// Added to every open: a FIFO or a device where a file is expected must not
// stall the open (a FIFO waits for its other end, a serial line for its
// carrier), nor may a terminal become the process's own. An O_PATH open
// opens nothing, and openat2 refuses these flags beside it.
int OpenFlags(int flags) { return flags | O_CLOEXEC | ((flags & O_PATH) ? 0 : O_NONBLOCK | O_NOCTTY); }

// openat2 gives EAGAIN when a rename or mount anywhere on the system raced
// with its resolving a ".." (it cannot then vouch that the path stayed in the
// root). Hosts rename files all the time, so such an open is tried again; the
// bound keeps a process that renames without pause from holding the tool.
constexpr int kOpenAttempts = 128;

// Writes the folder's entries out, so that a file made, renamed or removed in
// it stays so after a power loss (until then the old entry may come back).
// An O_PATH descriptor cannot be synced; the folder is opened again to read.
int SyncFolder(int folder) {
  const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const UniqueFd readable(fd);
  return fsync(readable.Get()) == 0 ? 0 : errno;
}

// Kernels before 5.6 lack openat2; there, ".." is refused outright so that a
// path still cannot climb out of the root.
int OpenBeneath(int directory, const std::string &relative, int flags, mode_t mode) {
  static bool haveOpenat2 = true;
  if (haveOpenat2) {
    open_how how{};
    how.flags = static_cast<unsigned long long>(OpenFlags(flags));
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    long fd = -1;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
      fd = syscall(SYS_openat2, directory, relative.c_str(), &how, sizeof how);
      if (fd >= 0 || errno != EAGAIN) break;
    }
    if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
    haveOpenat2 = false;
  }
  if (relative == ".." || relative.rfind("../", 0) == 0 || relative.find("/../") != std::string::npos ||
      (relative.size() >= 3 && relative.compare(relative.size() - 3, 3, "/..") == 0)) {
    errno = EXDEV;
    return -1;
  }
  return openat(directory, relative.c_str(), OpenFlags(flags), mode);
}

// What a file opened for its content must be.
enum class FileKind { kText, kDevice };

[[noreturn]] void ThrowTooLarge(const std::string &name) {
  throw Halvo::Lib::HalvoException(
      Halvo::Misc::StrPrintf("Cannot read %s: larger than %zu MiB", name.c_str(), kMaxTextSize >> 20),
      Tarsel::ErrorKind::Invalid);
}

// Throws "ACTION NAME: not a regular file" (or "not a character device")
// unless file is of kind; name is the file as messages show it. A regular
// file also stands in for a device in fixture trees.
struct stat RequireKind(int file, const std::string &name, FileKind kind, const char *action) {
  struct stat status {};
  if (fstat(file, &status) != 0) {
    const int error = errno;
    throw Halvo::Lib::HalvoException(Halvo::Misc::StrPrintf("%s %s: %s", action, name.c_str(), std::strerror(error)),
                                     ErrorKindOf(error));
  }
  if (S_ISREG(status.st_mode) || (kind == FileKind::kDevice && S_ISCHR(status.st_mode))) return status;
  throw Halvo::Lib::HalvoException(
      Halvo::Misc::StrPrintf("%s %s: %s", action, name.c_str(),
                             kind == FileKind::kText ? "not a regular file" : "not a character device"),
      Tarsel::ErrorKind::Invalid);
}

// The whole text of a regular file, read to its end but never beyond
// kMaxTextSize: sysfs and procfs files tell no true size beforehand.
std::string ReadText(const UniqueFd &file, const std::string &path) {
  const std::string name = HostPath(path);
  RequireKind(file.Get(), name, FileKind::kText, "Cannot read");
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t count = read(file.Get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) ThrowErrno("Cannot read", path, errno);
    if (count == 0) return content;
    if (content.size() + static_cast<std::size_t>(count) > kMaxTextSize) ThrowTooLarge(name);
    content.append(buffer, static_cast<std::size_t>(count));
  }
}

// The folder part and the last name of a relative path ("." for a bare name).
std::pair<std::string, std::string> SplitLastName(const std::string &relative) {
  const std::size_t slash = relative.rfind('/');
  if (slash == std::string::npos) return {".", relative};
  return {relative.substr(0, slash), relative.substr(slash + 1)};
}

// 0, or the errno value of the failure.
int WriteAll(int fd, const std::string &content) {
  for (std::size_t done = 0; done < content.size();) {
    const ssize_t count = write(fd, content.data() + done, content.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return errno;
    done += static_cast<std::size_t>(count);
  }
  return 0;
}

// Entries of a HostFolder are single names: none can climb or descend.
void CheckEntryName(const std::string &name, const std::string &folder) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    throw Halvo::Lib::HalvoException(
        Halvo::Misc::StrPrintf("\"%s\" is not an entry of %s", name.c_str(), HostPath(folder).c_str()),
        Tarsel::ErrorKind::Invalid);
}

std::vector<std::string> ListFolder(UniqueFd folder, const std::string &path) {
  const std::unique_ptr<DIR, int (*)(DIR *)> stream(fdopendir(folder.Get()), closedir);
  if (!stream) ThrowErrno("Cannot read", path, errno);
  folder.Release();  // closedir closes it
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent *entry = readdir(stream.get());
    if (!entry) break;
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  if (errno != 0) ThrowErrno("Cannot read", path, errno);
  std::sort(names.begin(), names.end());
  return names;
}

// ReplaceFile writes each new content to a temporary of its own beside the
// file, ".NAME.XXXXXX.new", made exclusively, and holds a lock (flock) on it
// until it is renamed over the file: the lock tells a write still under way
// from the leftover of one that was killed. Earlier versions wrote to
// ".NAME.new", which counts as a leftover too.
constexpr std::size_t kTemporaryTagLength = 6;
constexpr std::string_view kTemporarySuffix = ".new";
// Names taken by others (or by chance) are passed over; this many in a row
// means something is wrong with the folder.
constexpr int kTemporaryAttempts = 64;

std::string RandomTag() {
  static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[kTemporaryTagLength];
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    // Only before the kernel's pool is ready; the exclusive create still
    // keeps a guessed name from being used.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto seed = static_cast<unsigned long long>(now.tv_nsec) ^ (static_cast<unsigned long long>(getpid()) << 20);
    for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(seed >> (8 * i));
  }
  std::string tag;
  for (const unsigned char byte : bytes) tag += kLetters[byte % kLetters.size()];
  return tag;
}

bool IsTemporaryOf(const std::string &entry, const std::string &name) {
  const std::string prefix = "." + name + ".";
  if (entry == prefix + std::string(kTemporarySuffix.substr(1))) return true;  // ".NAME.new"
  if (entry.size() != prefix.size() + kTemporaryTagLength + kTemporarySuffix.size() || entry.rfind(prefix, 0) != 0 ||
      entry.compare(entry.size() - kTemporarySuffix.size(), kTemporarySuffix.size(), kTemporarySuffix) != 0)
    return false;
  const auto tag = entry.begin() + static_cast<std::ptrdiff_t>(prefix.size());
  return std::all_of(tag, tag + kTemporaryTagLength, [](unsigned char c) { return std::isalnum(c); });
}

// Removes the temporaries of name in folder that no write holds, whatever
// they are. None is followed if it is a link, nor waited on if a FIFO, nor
// written: removing a name never touches what else links to the same file.
void RemoveLeftoverTemporaries(int folder, const std::string &name, const std::string &path) {
  const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) ThrowErrno("Cannot write", path, errno);
  for (const std::string &entry : ListFolder(UniqueFd(listing), path)) {
    if (!IsTemporaryOf(entry, name)) continue;
    struct stat status {};
    if (fstatat(folder, entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // A regular leftover is removed while its lock is held here: released
    // before, a writer that just made it could lock it, find it still
    // linked, and lose it to the removal.
    UniqueFd held;
    if (S_ISREG(status.st_mode)) {
      held = UniqueFd(openat(folder, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
      if (held.Get() < 0 || flock(held.Get(), LOCK_EX | LOCK_NB) != 0) continue;  // a write under way
    }
    unlinkat(folder, entry.c_str(), 0);
  }
}

// A new temporary for name in folder, locked, and still there: a cleaner
// that locked it between its making and the lock has removed it.
std::pair<UniqueFd, std::string> CreateTemporary(int folder, const std::string &name, const std::string &path) {
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    std::string temporary = "." + name + "." + RandomTag() + std::string(kTemporarySuffix);
    UniqueFd file(openat(folder, temporary.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
    if (file.Get() < 0 && errno == EEXIST) continue;
    if (file.Get() < 0) ThrowErrno("Cannot write", path, errno);
    struct stat status {};
    if (flock(file.Get(), LOCK_EX | LOCK_NB) != 0 || fstat(file.Get(), &status) != 0 || status.st_nlink == 0) continue;
    return {std::move(file), std::move(temporary)};
  }
  ThrowErrno("Cannot write", path, EEXIST);
}

}  // namespace

UniqueFd &UniqueFd::operator=(UniqueFd &&other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) close(fd_);
}

std::string HostPath(const std::string &path) { return "/" + RelativePath(path); }

std::size_t TextFileSize(int file, const std::string &name) {
  const struct stat status = RequireKind(file, name, FileKind::kText, "Cannot read");
  if (status.st_size > off_t{kMaxTextSize}) ThrowTooLarge(name);
  return static_cast<std::size_t>(status.st_size);
}

Tarsel::ErrorKind ErrorKindOf(int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO: return Tarsel::ErrorKind::Absent;
    case EACCES:
    case EPERM:
    case EROFS: return Tarsel::ErrorKind::Permission;
    case EBUSY: return Tarsel::ErrorKind::Busy;
    case EINVAL: return Tarsel::ErrorKind::Invalid;
    default: return Tarsel::ErrorKind::Error;
  }
}

void ThrowErrno(const char *action, const std::string &path, int error) {
  throw Halvo::Lib::HalvoException(
      Halvo::Misc::StrPrintf("%s %s: %s", action, HostPath(path).c_str(), std::strerror(error)), ErrorKindOf(error));
}

void ThrowBadContent(const std::string &path, const std::string &reason) {
  throw Halvo::Lib::HalvoException(Halvo::Misc::StrPrintf("Cannot read %s: %s", HostPath(path).c_str(), reason.c_str()),
                                   Tarsel::ErrorKind::Invalid);
}

HostRoot HostRoot::Current() {
  static std::string openedPath;
  static std::shared_ptr<const UniqueFd> opened;
  const char *setting = std::getenv(Tarsel::Settings::kHostRoot);
  const std::string path = setting && *setting ? setting : "/";
  if (!opened || path != openedPath) {
    const int fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
      // A root that cannot be opened is a wrong setting, not a host that lacks something.
      throw Halvo::Lib::HalvoException(Halvo::Misc::StrPrintf("Cannot open host root %s (%s): %s", path.c_str(),
                                                              Tarsel::Settings::kHostRoot, std::strerror(errno)),
                                       Tarsel::ErrorKind::Invalid);
    opened = std::make_shared<const UniqueFd>(fd);
    openedPath = path;
  }
  return HostRoot(opened, openedPath);
}

int HostRoot::OpenRaw(const std::string &path, int flags, mode_t mode) const {
  return OpenBeneath(directory_->Get(), RelativePath(path), flags, mode);
}

UniqueFd HostRoot::Open(const std::string &path, int flags, mode_t mode) const {
  const int fd = OpenRaw(path, flags, mode);
  if (fd < 0) ThrowErrno("Cannot open", path, errno);
  return UniqueFd(fd);
}

std::optional<UniqueFd> HostRoot::OpenUnlessAbsent(const std::string &path, int flags, bool deniedIsAbsent) const {
  const int fd = OpenRaw(path, flags, 0);
  if (fd < 0 && (errno == ENOENT || (deniedIsAbsent && errno == EACCES))) return std::nullopt;
  if (fd < 0) ThrowErrno("Cannot open", path, errno);
  return UniqueFd(fd);
}

std::optional<UniqueFd> HostRoot::OpenOptional(const std::string &path, int flags) const {
  return OpenUnlessAbsent(path, flags, false);
}

UniqueFd HostRoot::OpenDevice(const std::string &path, int flags) const {
  UniqueFd device = Open(path, flags);
  RequireKind(device.Get(), HostPath(path), FileKind::kDevice, "Cannot open");
  return device;
}

std::optional<UniqueFd> HostRoot::OpenOptionalDevice(const std::string &path, int flags) const {
  std::optional<UniqueFd> device = OpenOptional(path, flags);
  if (device) RequireKind(device->Get(), HostPath(path), FileKind::kDevice, "Cannot open");
  return device;
}

std::string HostRoot::ReadFile(const std::string &path) const {
  std::optional<std::string> content = ReadOptionalFile(path);
  if (!content) ThrowErrno("Cannot open", path, ENOENT);
  return *content;
}

std::optional<std::string> HostRoot::ReadOptionalFile(const std::string &path) const {
  std::optional<UniqueFd> file = OpenOptional(path, O_RDONLY);
  if (!file) return std::nullopt;
  return ReadText(*file, path);
}

std::optional<std::string> HostRoot::ReadFileIfPermitted(const std::string &path) const {
  std::optional<UniqueFd> file = OpenUnlessAbsent(path, O_RDONLY, true);
  if (!file) return std::nullopt;
  return ReadText(*file, path);
}

std::optional<std::vector<std::string>> HostRoot::ListOptionalDirectory(const std::string &path) const {
  std::optional<UniqueFd> folder = OpenOptional(path, O_RDONLY | O_DIRECTORY);
  if (!folder) return std::nullopt;
  return ListFolder(std::move(*folder), path);
}

HostFolder HostRoot::OpenFolder(const std::string &path) const {
  return HostFolder(Open(path, O_PATH | O_DIRECTORY), RelativePath(path));
}

std::optional<HostFolder> HostRoot::OpenFolderIfPermitted(const std::string &path) const {
  std::optional<UniqueFd> folder = OpenUnlessAbsent(path, O_PATH | O_DIRECTORY, true);
  if (!folder) return std::nullopt;
  return HostFolder(std::move(*folder), RelativePath(path));
}

std::string HostFolder::EntryPath(const std::string &name) const { return path_ + "/" + name; }

int HostFolder::OpenEntry(const std::string &name, int flags) const {
  CheckEntryName(name, path_);
  return openat(folder_.Get(), name.c_str(), OpenFlags(flags | O_NOFOLLOW));
}

UniqueFd HostFolder::OpenFile(const std::string &name, int flags) const {
  const int fd = OpenEntry(name, flags);
  if (fd < 0) ThrowErrno("Cannot open", EntryPath(name), errno);
  UniqueFd file(fd);
  RequireKind(file.Get(), HostPath(EntryPath(name)), FileKind::kText, "Cannot open");
  return file;
}

std::optional<std::string> HostFolder::ReadOptionalFile(const std::string &name) const {
  const int fd = OpenEntry(name, O_RDONLY);
  if (fd < 0 && errno == ENOENT) return std::nullopt;
  if (fd < 0) ThrowErrno("Cannot open", EntryPath(name), errno);
  return ReadText(UniqueFd(fd), EntryPath(name));
}

std::optional<std::string> HostFolder::ReadOptionalLink(const std::string &name) const {
  CheckEntryName(name, path_);
  char target[PATH_MAX];
  const ssize_t length = readlinkat(folder_.Get(), name.c_str(), target, sizeof target);
  if (length < 0 && (errno == ENOENT || errno == EINVAL)) return std::nullopt;
  if (length < 0) ThrowErrno("Cannot read link", EntryPath(name), errno);
  return std::string(target, static_cast<std::size_t>(length));
}

std::optional<std::vector<std::string>> HostFolder::ListOptionalDirectory(const std::string &name) const {
  const int fd = OpenEntry(name, O_RDONLY | O_DIRECTORY);
  if (fd < 0 && errno == ENOENT) return std::nullopt;
  if (fd < 0) ThrowErrno("Cannot open", EntryPath(name), errno);
  return ListFolder(UniqueFd(fd), EntryPath(name));
}

bool HostRoot::Exists(const std::string &path) const { return OpenOptional(path, O_PATH).has_value(); }

std::optional<std::string> HostRoot::ReadOptionalLink(const std::string &path) const {
  const std::optional<UniqueFd> link = OpenOptional(path, O_PATH | O_NOFOLLOW);
  if (!link) return std::nullopt;
  char target[PATH_MAX];
  const ssize_t length = readlinkat(link->Get(), "", target, sizeof target);
  if (length < 0 && (errno == EINVAL || errno == ENOENT)) return std::nullopt;  // not a link
  if (length < 0) ThrowErrno("Cannot read link", path, errno);
  return std::string(target, static_cast<std::size_t>(length));
}

// Each folder is made inside the one opened before it, and reopened through
// the root, so that no link on the way can lead outside it.
UniqueFd HostRoot::OpenFolderMakingIt(const std::string &path) const {
  UniqueFd folder = Open(".", O_PATH | O_DIRECTORY);
  const std::string relative = RelativePath(path);
  std::size_t start = 0;
  while (relative != "." && start < relative.size()) {
    const std::size_t end = std::min(relative.find('/', start), relative.size());
    const std::string name = relative.substr(start, end - start);
    const std::string prefix = relative.substr(0, end);
    if (!name.empty() && mkdirat(folder.Get(), name.c_str(), 0755) == 0) {
      if (const int error = SyncFolder(folder.Get())) ThrowErrno("Cannot create", prefix, error);
    } else if (!name.empty() && errno != EEXIST) {
      ThrowErrno("Cannot create", prefix, errno);
    }
    folder = Open(prefix, O_PATH | O_DIRECTORY);
    start = end + 1;
  }
  return folder;
}

void HostRoot::ReplaceFile(const std::string &path, const std::string &content) const {
  const auto [parent, name] = SplitLastName(RelativePath(path));
  const UniqueFd folder = OpenFolderMakingIt(parent);
  RemoveLeftoverTemporaries(folder.Get(), name, path);
  const auto [file, temporary] = CreateTemporary(folder.Get(), name, path);
  int error = WriteAll(file.Get(), content);
  if (!error && fsync(file.Get()) != 0) error = errno;
  if (!error && renameat(folder.Get(), temporary.c_str(), folder.Get(), name.c_str()) != 0) error = errno;
  if (!error) error = SyncFolder(folder.Get());
  if (error) {
    unlinkat(folder.Get(), temporary.c_str(), 0);
    ThrowErrno("Cannot write", path, error);
  }
}

bool HostRoot::RemoveFile(const std::string &path) const { return RemoveEntry(path, 0); }

bool HostRoot::RemoveEmptyFolder(const std::string &path) const { return RemoveEntry(path, AT_REMOVEDIR); }

bool HostRoot::RemoveEntry(const std::string &path, int flags) const {
  const auto [parent, name] = SplitLastName(RelativePath(path));
  const std::optional<UniqueFd> folder = OpenOptional(parent, O_PATH | O_DIRECTORY);
  if (!folder) return false;
  int error = unlinkat(folder->Get(), name.c_str(), flags) == 0 ? 0 : errno;
  if (error == ENOENT || (flags == AT_REMOVEDIR && (error == ENOTEMPTY || error == EEXIST))) return false;
  if (!error) error = SyncFolder(folder->Get());
  if (error) ThrowErrno("Cannot remove", path, error);
  return true;
}

int HostRoot::TryWriteFile(const std::string &path, const std::string &content) const {
  const int fd = OpenRaw(path, O_WRONLY | O_TRUNC, 0);
  if (fd < 0) {
    const int error = errno;
    // A FIFO without a reader refuses to be opened for writing without waiting.
    if (const std::optional<UniqueFd> there = error == ENXIO ? OpenOptional(path, O_PATH) : std::nullopt)
      RequireKind(there->Get(), HostPath(path), FileKind::kText, "Cannot write");
    return error;
  }
  const UniqueFd file(fd);
  RequireKind(file.Get(), HostPath(path), FileKind::kText, "Cannot write");
  // sysfs takes an attribute in one write; a short write is a refusal.
  const ssize_t count = write(file.Get(), content.data(), content.size());
  if (count < 0) return errno;
  return static_cast<std::size_t>(count) == content.size() ? 0 : EIO;
}

void HostRoot::WriteFile(const std::string &path, const std::string &content) const {
  if (const int error = TryWriteFile(path, content)) ThrowErrno("Cannot write", path, error);
}

}  // namespace OstrelCtl::Util

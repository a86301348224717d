#pragma once
// Root-aware access to the host's files. Every host file the library reads or
// writes is named relative to the host root: "/" unless RIVIVODOZ_SYSROOT
// names another directory (a fixture tree in tests). Resolution, symbolic
// links and ".." included, never leaves that root.
//
// No open waits: a FIFO or a device in place of a file cannot stall the tool.
// Texts are read and written only in regular files (as sysfs, procfs and
// efivarfs files are), whole but never beyond kMaxTextSize; devices are
// character devices, or regular files standing in for them in fixture trees.

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarselbase/ErrorKind.h"

namespace OstrelCtl::Util {

// The most one text file may hold: far beyond any real one (/proc/cpuinfo of
// a host with 8192 CPUs holds about 14 MiB, pci.ids about 1.3 MiB), yet a
// bound on what a wrong file can make the tool read or keep.
inline constexpr std::size_t kMaxTextSize = std::size_t{32} << 20;

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd &&other) noexcept : fd_(other.Release()) {}
  UniqueFd &operator=(UniqueFd &&other) noexcept;
  UniqueFd(const UniqueFd &) = delete;
  UniqueFd &operator=(const UniqueFd &) = delete;
  ~UniqueFd();

  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A folder of the host, opened once so that its entries are read without
// resolving the folder's path again. Entries are single names; links among
// them are read, never followed, so nothing leads out of the folder.
// Failures throw HalvoException naming the entry's host path.
class HostFolder {
 public:
  const std::string &Path() const { return path_; }
  // An entry that must be a regular file.
  UniqueFd OpenFile(const std::string &name, int flags) const;
  // nullopt when the entry does not exist.
  std::optional<std::string> ReadOptionalFile(const std::string &name) const;
  // nullopt when nothing or no link is there.
  std::optional<std::string> ReadOptionalLink(const std::string &name) const;
  // The names in a folder entry in byte order, or nullopt when it does not exist.
  std::optional<std::vector<std::string>> ListOptionalDirectory(const std::string &name) const;

 private:
  friend class HostRoot;
  HostFolder(UniqueFd folder, std::string path) : folder_(std::move(folder)), path_(std::move(path)) {}
  int OpenEntry(const std::string &name, int flags) const;
  std::string EntryPath(const std::string &name) const;

  UniqueFd folder_;
  std::string path_;
};

class HostRoot {
 public:
  // The root in force now; opened once and again only when the setting changes.
  // Throws HalvoException when the root directory cannot be opened.
  static HostRoot Current();

  // True when the root is the running system's own "/": only then may the
  // library ask the processor itself for what the tree does not hold.
  bool IsRunningSystem() const { return location_ == "/"; }
  // The root folder as the setting names it, for messages.
  const std::string &Location() const { return location_; }

  // Opens path (relative to the root, or absolute as seen on the host).
  // Failures throw HalvoException "Cannot open /path: <reason>".
  UniqueFd Open(const std::string &path, int flags, mode_t mode = 0) const;
  // Like Open, but a path that does not exist gives nullopt.
  std::optional<UniqueFd> OpenOptional(const std::string &path, int flags) const;
  // Like Open and OpenOptional for a device: anything but a character device
  // or a regular file (a fixture's stand-in) throws HalvoException
  // "Cannot open /path: not a character device".
  UniqueFd OpenDevice(const std::string &path, int flags) const;
  std::optional<UniqueFd> OpenOptionalDevice(const std::string &path, int flags) const;

  // The whole file; failures throw HalvoException naming the path, among
  // them "Cannot read /path: not a regular file" and "...: larger than 32 MiB".
  std::string ReadFile(const std::string &path) const;
  // The whole file, or nullopt when it does not exist.
  std::optional<std::string> ReadOptionalFile(const std::string &path) const;
  // The whole file, or nullopt when it does not exist or only a more
  // privileged user may read it (EACCES): for files that are root-only on
  // Linux and that an ordinary user is to do without.
  std::optional<std::string> ReadFileIfPermitted(const std::string &path) const;
  // The names in a folder ("." and ".." aside) in byte order, or nullopt when
  // the folder does not exist.
  std::optional<std::vector<std::string>> ListOptionalDirectory(const std::string &path) const;
  bool Exists(const std::string &path) const;
  // Throws HalvoException "Cannot open /path: <reason>".
  HostFolder OpenFolder(const std::string &path) const;
  // nullopt when the folder does not exist or only a more privileged user
  // may enter it.
  std::optional<HostFolder> OpenFolderIfPermitted(const std::string &path) const;
  // The target of a symbolic link as written, or nullopt when nothing or no
  // link is there; links on the way to it resolve inside the root.
  std::optional<std::string> ReadOptionalLink(const std::string &path) const;
  // Replaces the content of an existing file (sysfs attributes, state files).
  void WriteFile(const std::string &path, const std::string &content) const;
  // The same, returning 0 or the errno value of the failure, for callers that
  // explain particular refusals themselves; a path that is not a regular file
  // still throws ("Cannot write /path: not a regular file").
  int TryWriteFile(const std::string &path, const std::string &content) const;
  // Creates or replaces a whole file, making its folders: the new content
  // is written beside it and renamed over it, so that readers see the old
  // file or the new one, never a part. File and folders are synced to disk
  // before it returns, so the change outlasts a power loss.
  void ReplaceFile(const std::string &path, const std::string &content) const;
  // The folder (an O_PATH descriptor), made with its parents where missing.
  UniqueFd OpenFolderMakingIt(const std::string &path) const;
  // Removes a file, synced to disk like ReplaceFile; false when there was none.
  bool RemoveFile(const std::string &path) const;
  // The same for a folder, which must be empty: false when it is not there or
  // holds anything.
  bool RemoveEmptyFolder(const std::string &path) const;

 private:
  HostRoot(std::shared_ptr<const UniqueFd> directory, std::string location)
      : directory_(std::move(directory)), location_(std::move(location)) {}
  int OpenRaw(const std::string &path, int flags, mode_t mode) const;
  bool RemoveEntry(const std::string &path, int flags) const;
  std::optional<UniqueFd> OpenUnlessAbsent(const std::string &path, int flags, bool deniedIsAbsent) const;

  std::shared_ptr<const UniqueFd> directory_;
  std::string location_;
};

// "/a/b" for "a/b" or "/a/b": how a host path appears in messages.
std::string HostPath(const std::string &path);

// The size of file as fstat tells it, for files mapped whole (sysfs and
// procfs files tell no true size). Throws HalvoException "Cannot read NAME:
// not a regular file", or "...: larger than 32 MiB" beyond kMaxTextSize;
// name is the file as messages show it.
std::size_t TextFileSize(int file, const std::string &name);

// The kind of a failed call's errno value: ENOENT, ENODEV and ENXIO (what
// must be there is not) absent; EACCES, EPERM and EROFS permission; EBUSY
// busy; EINVAL (the host refused a value) invalid; anything else error.
Tarsel::ErrorKind ErrorKindOf(int error);

// Throws HalvoException "<action> /path: <strerror(error)>" of the kind of
// error, as every failed call on a host file is reported.
[[noreturn]] void ThrowErrno(const char *action, const std::string &path, int error);

// Throws HalvoException "Cannot read /path: <reason>" (invalid) for a file
// whose content is not what it should be.
[[noreturn]] void ThrowBadContent(const std::string &path, const std::string &reason);

}  // namespace OstrelCtl::Util

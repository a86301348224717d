#include "ostrelctl/bootdevice/EfiVariables.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/SysfsText.h"
#include "ostrelctl/bootdevice/EfiLoadOption.h"

namespace OstrelCtl::Hardware::Efi {
namespace {

using Util::HostRoot;
using Util::UniqueFd;

const char kEfiFolder[] = "sys/firmware/efi";
const char kEfivars[] = "sys/firmware/efi/efivars";
// efivarfs names a variable "<name>-<vendor GUID>"; the boot manager's
// variables belong to the firmware's global variable GUID.
constexpr std::string_view kGlobalVariableSuffix = "-8be4df61-93ca-11d2-aa0d-00e098032b8c";

bool IsUpperCaseHexDigit(char digit) { return (digit >= '0' && digit <= '9') || (digit >= 'A' && digit <= 'F'); }

// A file system without inode flags (a fixture's plain files on tmpfs, say)
// answers the flag requests with one of these: it has no immutable flag to
// lift.
bool KeepsNoFlags(int error) { return error == ENOTTY || error == EINVAL || error == EOPNOTSUPP; }

// efivarfs marks the variables it does not know to be safe to change
// immutable (chattr +i): lifted while one is written, and put back after,
// whether the write was made or not.
class ImmutableLift {
 public:
  ImmutableLift(const HostRoot &host, const std::string &path) {
    std::optional<UniqueFd> file = host.OpenOptional(path, O_RDONLY);
    if (!file) return;
    int flags = 0;
    if (ioctl(file->Get(), FS_IOC_GETFLAGS, &flags) != 0) {
      if (KeepsNoFlags(errno)) return;
      Util::ThrowErrno("Cannot read the flags of", path, errno);
    }
    if (!(flags & FS_IMMUTABLE_FL)) return;
    int lifted = flags & ~FS_IMMUTABLE_FL;
    if (ioctl(file->Get(), FS_IOC_SETFLAGS, &lifted) != 0) Util::ThrowErrno("Cannot make writable", path, errno);
    file_ = std::move(*file);
    flags_ = flags;
  }
  ImmutableLift(const ImmutableLift &) = delete;
  ImmutableLift &operator=(const ImmutableLift &) = delete;
  // A removed variable's file is gone with its flags; the descriptor still
  // reaches the old inode, where setting them again does no harm.
  ~ImmutableLift() {
    if (file_.Get() >= 0) ioctl(file_.Get(), FS_IOC_SETFLAGS, &flags_);
  }

 private:
  UniqueFd file_;
  int flags_ = 0;
};

[[noreturn]] void ThrowWriteRefused(const std::string &path, int error) {
  if (error == ENOSPC)
    throw Halvo::Lib::HalvoException(
        "Cannot write " + Util::HostPath(path) + ": the firmware's variable store is full; the variable is unchanged",
        Tarsel::ErrorKind::Error);
  Util::ThrowErrno("Cannot write", path, error);
}

// A FIFO or a device in place of a variable is never written.
void RequireRegularFile(int file, const std::string &path) {
  struct stat status {};
  if (fstat(file, &status) != 0) Util::ThrowErrno("Cannot write", path, errno);
  if (!S_ISREG(status.st_mode))
    throw Halvo::Lib::HalvoException("Cannot write " + Util::HostPath(path) + ": not a regular file",
                                     Tarsel::ErrorKind::Invalid);
}

// efivarfs takes a variable in one write of attributes and data, replacing
// it whole or not at all (it cannot rename, so there is no file to write
// beside it). 0 or the errno value of the refusal.
int WriteOnce(int file, const std::string &content) {
  const ssize_t count = write(file, content.data(), content.size());
  if (count < 0) return errno;
  if (static_cast<std::size_t>(count) != content.size()) return EIO;
  // A plain file (a fixture's) keeps the tail of a longer old content, which
  // efivarfs never has: its size is what was written.
  struct stat status {};
  if (fstat(file, &status) != 0) return errno;
  if (static_cast<std::size_t>(status.st_size) > content.size() &&
      ftruncate(file, static_cast<off_t>(content.size())) != 0)
    return errno;
  return 0;
}

}  // namespace

std::string VariablePath(std::string_view fileName) { return Halvo::Misc::StrCat(kEfivars, "/", fileName); }

std::string GlobalVariablePath(std::string_view name) {
  return VariablePath(Halvo::Misc::StrCat(name, kGlobalVariableSuffix));
}

std::vector<std::string> VariableNames(const HostRoot &host) {
  if (!host.Exists(kEfiFolder))
    throw Halvo::Lib::HalvoException("This host did not start from EFI firmware (no /sys/firmware/efi)",
                                     Tarsel::ErrorKind::Absent);
  std::optional<std::vector<std::string>> names = host.ListOptionalDirectory(kEfivars);
  if (!names)
    throw Halvo::Lib::HalvoException(
        "The EFI variables are not available (efivarfs is not mounted on /sys/firmware/efi/efivars)",
        Tarsel::ErrorKind::Absent);
  return std::move(*names);
}

// The firmware names options in upper-case hexadecimal only: "Boot001a" is
// another variable, not option 0x1a.
std::optional<std::uint16_t> LoadOptionNumber(std::string_view fileName) {
  if (!fileName.ends_with(kGlobalVariableSuffix)) return std::nullopt;
  const std::string_view name = fileName.substr(0, fileName.size() - kGlobalVariableSuffix.size());
  if (name.size() != 8 || !name.starts_with("Boot")) return std::nullopt;
  const std::string_view digits = name.substr(4);
  if (!std::all_of(digits.begin(), digits.end(), IsUpperCaseHexDigit)) return std::nullopt;
  return static_cast<std::uint16_t>(*Util::ParseUnsigned(digits, 16));
}

std::vector<std::uint16_t> LoadOptionNumbers(const HostRoot &host) {
  std::vector<std::uint16_t> numbers;
  for (const std::string &name : VariableNames(host))
    if (const std::optional<std::uint16_t> number = LoadOptionNumber(name)) numbers.push_back(*number);
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

std::vector<std::uint16_t> ReadBootOrder(const HostRoot &host) {
  const std::string path = GlobalVariablePath("BootOrder");
  const std::optional<std::string> file = host.ReadOptionalFile(path);
  return file ? DecodeBootOrder(*file, path) : std::vector<std::uint16_t>();
}

std::optional<std::uint16_t> ReadBootNext(const HostRoot &host) {
  const std::string path = GlobalVariablePath("BootNext");
  const std::optional<std::string> file = host.ReadOptionalFile(path);
  if (!file || file->size() != EncodeNumbers({0}).size()) return std::nullopt;
  return DecodeBootOrder(*file, path).front();
}

std::string EncodeNumbers(const std::vector<std::uint16_t> &numbers) {
  std::string file;
  for (int shift = 0; shift < 32; shift += 8) file.push_back(static_cast<char>(kBootVariableAttributes >> shift));
  for (const std::uint16_t number : numbers) {
    file.push_back(static_cast<char>(number & 0xff));
    file.push_back(static_cast<char>(number >> 8));
  }
  return file;
}

void WriteVariable(const HostRoot &host, const std::string &path, const std::string &file) {
  const bool existed = host.Exists(path);
  {
    const ImmutableLift lift(host, path);
    const UniqueFd variable = host.Open(path, O_WRONLY | O_CREAT, 0644);
    RequireRegularFile(variable.Get(), path);
    if (const int error = WriteOnce(variable.Get(), file)) {
      if (!existed) host.RemoveFile(path);
      ThrowWriteRefused(path, error);
    }
  }
  if (host.ReadOptionalFile(path) != file)
    throw Halvo::Lib::HalvoException(
        "Cannot write " + Util::HostPath(path) + ": the variable read back is not what was written",
        Tarsel::ErrorKind::Error);
}

bool RemoveVariable(const HostRoot &host, const std::string &path) {
  const ImmutableLift lift(host, path);
  return host.RemoveFile(path);
}

}  // namespace OstrelCtl::Hardware::Efi

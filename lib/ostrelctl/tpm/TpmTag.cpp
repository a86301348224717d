#include "ostrelctl/tpm/TpmTag.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/HostRoot.h"
#include "ostrelctl/Misc.h"
#include "tarselbase/Settings.h"

namespace OstrelCtl::Hardware {
namespace {

using Halvo::Lib::HalvoException;
using Halvo::Misc::StrPrintf;

const char kDefaultOwnerPassword[] = "dirir";
// The capacity of a password session's HMAC field.
constexpr std::size_t kMaxPasswordLength = 64;
// NV_ReadPublic's answer for an index that is not defined: a bad handle 1.
constexpr TSS2_RC kIndexNotDefined = TPM2_RC_HANDLE | TPM2_RC_1;

// A file the setting names that is missing or unfit is a wrong setting
// (invalid), one this user may not read a matter of rights (permission), and
// neither is ever absent: a caller takes absent to mean no TPM or no tag.
// Other refusals of the system are errors.
Tarsel::ErrorKind PasswordFileErrorKind(int error) {
  const Tarsel::ErrorKind kind = error ? OstrelCtl::Util::ErrorKindOf(error) : Tarsel::ErrorKind::Invalid;
  return kind == Tarsel::ErrorKind::Absent ? Tarsel::ErrorKind::Invalid : kind;
}

[[noreturn]] void ThrowPasswordFileError(const char *path, const std::string &problem, int error = 0) {
  throw HalvoException(StrPrintf("Cannot use the TPM owner password file %s (%s): %s", path,
                                 Tarsel::Settings::kTpmOwnerAuthFile, problem.c_str()),
                       PasswordFileErrorKind(error));
}

[[noreturn]] void ThrowPasswordFileErrno(const char *path) {
  const int error = errno;
  ThrowPasswordFileError(path, std::strerror(error), error);
}

// The file's content, from a regular file that only its owner may use.
std::string ReadPasswordFile(const char *path) {
  const OstrelCtl::Util::UniqueFd file(open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat status {};
  if (file.Get() < 0 || fstat(file.Get(), &status) < 0) ThrowPasswordFileErrno(path);
  if (!S_ISREG(status.st_mode)) ThrowPasswordFileError(path, "not a regular file");
  if (status.st_mode & (S_IRWXG | S_IRWXO))
    ThrowPasswordFileError(path, "other users may read or change it; let only its owner use it (chmod 600)");
  // One byte beyond the longest password and its line feed tells a password that is too long.
  std::optional<std::string> content = ReadAtMost(file.Get(), kMaxPasswordLength + 2);
  if (!content) ThrowPasswordFileErrno(path);
  std::string &text = *content;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (text.size() > kMaxPasswordLength)
    ThrowPasswordFileError(path, StrPrintf("the password is longer than %zu bytes", kMaxPasswordLength));
  return text;
}

std::uint8_t HexDigit(char digit) {
  if (digit >= '0' && digit <= '9') return static_cast<std::uint8_t>(digit - '0');
  if (digit >= 'a' && digit <= 'f') return static_cast<std::uint8_t>(digit - 'a' + 10);
  if (digit >= 'A' && digit <= 'F') return static_cast<std::uint8_t>(digit - 'A' + 10);
  throw HalvoException(StrPrintf("Got invalid byte: 0x%x", static_cast<unsigned char>(digit)),
                       Tarsel::ErrorKind::Invalid);
}

// The TPM's answer to a wrong password: BAD_AUTH, or AUTH_FAIL where
// dictionary-attack protection counts the failure; whatever session or
// handle number the code carries, passed on by a resource manager or not.
bool IsPasswordRefused(TSS2_RC rc) {
  const TSS2_RC layer = rc & TSS2_RC_LAYER_MASK;
  if (layer != TSS2_TPM_RC_LAYER && layer != TSS2_RESMGR_TPM_RC_LAYER) return false;
  const TSS2_RC code = rc & (TPM2_RC_FMT1 | 0x3f);
  return code == TPM2_RC_BAD_AUTH || code == TPM2_RC_AUTH_FAIL;
}

// Where the refused password came from, and so where the right one goes.
std::string PasswordRefusedHint() {
  const char *path = std::getenv(Tarsel::Settings::kTpmOwnerAuthFile);
  if (path && *path)
    return StrPrintf("; the TPM refused the owner password in %s (%s)", path, Tarsel::Settings::kTpmOwnerAuthFile);
  return StrPrintf(
      "; the TPM refused the built-in owner password: put the owner password in a file that only you "
      "may read and name it in %s (an empty file for an empty password, as a new TPM has)",
      Tarsel::Settings::kTpmOwnerAuthFile);
}

}  // namespace

std::optional<std::string> ReadAtMost(int fd, std::size_t limit) {
  std::string content(limit, '\0');
  std::size_t length = 0;
  while (length < limit) {
    const ssize_t count = read(fd, content.data() + length, limit - length);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::nullopt;
    if (count == 0) break;
    length += static_cast<std::size_t>(count);
  }
  content.resize(length);
  return content;
}

OwnerPassword::OwnerPassword() {
  const char *path = std::getenv(Tarsel::Settings::kTpmOwnerAuthFile);
  text_ = path && *path ? ReadPasswordFile(path) : kDefaultOwnerPassword;
}

std::string TagFailure(const char *action, TSS2_RC rc) {
  const std::string failure = StrPrintf("%s 0x%x: %s", action, kTagIndex, Tpm2Connection::ErrString(rc).c_str());
  return IsPasswordRefused(rc) ? failure + PasswordRefusedHint() : failure;
}

std::optional<TPM2B_NV_PUBLIC> FindTagData(Tpm2Connection *connection) {
  TPM2B_NV_PUBLIC publicArea{};
  const TSS2_RC rc = connection->Tpm2NvReadPublic(kTagIndex, &publicArea);
  if (rc == TSS2_RC_SUCCESS) return publicArea;
  if (rc == kIndexNotDefined) return std::nullopt;
  throw HalvoException(TagFailure("Unable to retrieve information for NV index", rc));
}

TPM2B_NV_PUBLIC GetTagData(Tpm2Connection *connection) {
  const std::optional<TPM2B_NV_PUBLIC> publicArea = FindTagData(connection);
  if (!publicArea) throw HalvoException("TPM tag does not exist", Tarsel::ErrorKind::Absent);
  return *publicArea;
}

TagBytes ReadTag(Tpm2Connection *connection, const OwnerPassword &password, unsigned size) {
  TPM2B_MAX_NV_BUFFER data{};
  const TSS2_RC rc = connection->Tpm2NvReadValue(password.Data(), password.Length(), kTagIndex, 0,
                                                 static_cast<std::uint16_t>(size), &data);
  if (rc != TSS2_RC_SUCCESS) throw HalvoException(TagFailure("Unable to read NV index", rc));
  return TagBytes(data.buffer, data.buffer + data.size);
}

std::string EncodeTag(const TagBytes &bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes.size());
  for (const std::uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xf]);
  }
  return text;
}

TagBytes DecodeTag(std::string_view text) {
  TagBytes bytes;
  bytes.reserve((text.size() + 1) / 2);
  std::size_t next = 0;
  if (text.size() % 2) bytes.push_back(HexDigit(text[next++]));
  while (next < text.size()) {
    const std::uint8_t high = HexDigit(text[next++]);
    const std::uint8_t low = HexDigit(text[next++]);
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

}  // namespace OstrelCtl::Hardware

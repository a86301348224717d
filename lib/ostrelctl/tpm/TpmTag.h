#pragma once
// The host's TPM tag: a short byte string in one NV index of its TPM 2.0,
// shown and given as hexadecimal text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrelctl/tpm/TpmTagTpm2.h"

namespace OstrelCtl::Hardware {

using TagBytes = std::vector<std::uint8_t>;

// The NV index that holds the tag.
constexpr std::uint32_t kTagIndex = 0x01C10110;

// The owner-hierarchy password that authorizes every NV command on the tag:
// the content of the file that RIVIVODOZ_TPM_OWNER_AUTH_FILE names (one
// trailing line feed dropped), or the built-in default without the setting.
// Throws HalvoException when the file cannot be read, is open to other users,
// or holds more than 64 bytes. No message ever shows the password itself.
class OwnerPassword {
 public:
  OwnerPassword();

  const char *Data() const { return text_.data(); }
  std::size_t Length() const { return text_.size(); }

 private:
  std::string text_;
};

// Up to limit bytes of an open file, in as many reads as it takes; nullopt,
// with errno set, when a read fails.
std::optional<std::string> ReadAtMost(int fd, std::size_t limit);

// "<action> 0x1c10110: <code text>", the message of a failed NV command on
// the tag index.
std::string TagFailure(const char *action, TSS2_RC rc);

// The tag index's public area, or nullopt when the index is not defined.
// Throws HalvoException naming any other failure.
std::optional<TPM2B_NV_PUBLIC> FindTagData(Tpm2Connection *connection);

// The same, throwing HalvoException "TPM tag does not exist" for an index
// that is not defined.
TPM2B_NV_PUBLIC GetTagData(Tpm2Connection *connection);

// The first size bytes of the tag, in one read. Throws HalvoException naming
// the failure.
TagBytes ReadTag(Tpm2Connection *connection, const OwnerPassword &password, unsigned size);

// Two lower-case digits per byte, high nibble first.
std::string EncodeTag(const TagBytes &bytes);

// One byte per pair of digits (0-9, a-f, A-F); an odd count makes the first
// digit alone the first byte. Throws HalvoException "Got invalid byte: 0x%x"
// for any other character.
TagBytes DecodeTag(std::string_view text);

}  // namespace OstrelCtl::Hardware

/*
 * Keeps the end state of a tag change under way as a small text file beneath the host root.
 * RecordTagChange turns a TagTarget into a header line plus "key value" lines and replaces the
 * file. PendingTagChange opens the file, bounds its length, and parses it back. EndTagChange
 * removes it. Every parse failure goes through ThrowBadRecord. The index number itself is never
 * stored: Parse always rebuilds the public area with kTagIndex.
 */
#include "ostrelctl/tpm/TpmTagJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/HostRoot.h"
#include "ostrelctl/Misc.h"

namespace OstrelCtl::Hardware {
namespace {

using Halvo::Lib::HalvoException;
using Halvo::Misc::StrPrintf;
using OstrelCtl::Util::HostRoot;
using OstrelCtl::Util::ThrowBadContent;
using OstrelCtl::Util::UniqueFd;

// Fields demands that the first line equal this text exactly.
const char kHeader[] = "rivivodoz TPM tag journal 1";
// index, attributes, name-algorithm, size, policy and data
constexpr std::size_t kDefinitionFields = 6;
// Far above the longest record: a header, three numbers, a 64-byte policy and a 2048-byte value in hexadecimal.
constexpr std::size_t kMaxRecordSize = 8192;

// Every reason, from any parsing step, is reported under the journal's path.
[[noreturn]] void ThrowBadRecord(const std::string &reason) { ThrowBadContent(kTagJournalPath, reason); }

// An absent index writes just the header and "index absent". Otherwise five more lines follow,
// with attributes as eight hex digits (for example 0x00061002) and name-algorithm as four. An
// empty policy or empty data is written as "policy " or "data " with nothing after the blank.
std::string Format(const TagTarget &target) {
  std::string text = Halvo::Misc::StrCat(kHeader, "\n");
  if (!target.publicArea) return text + "index absent\n";
  const TPMS_NV_PUBLIC &area = target.publicArea->nvPublic;
  const TPM2B_DIGEST &policy = area.authPolicy;
  text += StrPrintf("index defined\nattributes 0x%08x\nname-algorithm 0x%04x\nsize %u\n", area.attributes, area.nameAlg,
                    area.dataSize);
  text += "policy " + EncodeTag(TagBytes(policy.buffer, policy.buffer + policy.size)) + "\n";
  return text + "data " + EncodeTag(target.bytes) + "\n";
}

// "key value" lines after the header, by key.
std::map<std::string, std::string> Fields(const std::string &text) {
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != kHeader) ThrowBadRecord("not a TPM tag journal");
  std::map<std::string, std::string> fields;
  while (std::getline(lines, line)) {
    // The value is everything after the first blank, so a value may be empty. A line with no
    // blank, including an empty line, is malformed, and so is a key seen twice.
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos || !fields.emplace(line.substr(0, blank), line.substr(blank + 1)).second)
      ThrowBadRecord("malformed line");
  }
  return fields;
}

const std::string &Field(const std::map<std::string, std::string> &fields, const char *key) {
  const auto found = fields.find(key);
  if (found == fields.end()) ThrowBadRecord(StrPrintf("no %s", key));
  return found->second;
}

// A "0x" prefix selects base 16, so "0x00061002" gives 0x61002. A bare "0x", trailing characters,
// overflow of 32 bits or a value above max all give "bad <key>".
std::uint32_t Number(const std::map<std::string, std::string> &fields, const char *key, std::uint32_t max) {
  const std::string &text = Field(fields, key);
  const bool hexadecimal = text.rfind("0x", 0) == 0;
  const char *first = text.data() + (hexadecimal ? 2 : 0), *last = text.data() + text.size();
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value, hexadecimal ? 16 : 10);
  if (first == last || end != last || error != std::errc() || value > max) ThrowBadRecord(StrPrintf("bad %s", key));
  return value;
}

TagBytes Bytes(const std::map<std::string, std::string> &fields, const char *key, std::size_t max) {
  const std::string &text = Field(fields, key);
  // Odd lengths are refused here because DecodeTag would accept them by making a lone first digit
  // a byte. The 2 * max bound caps the decoded size before any decoding.
  if (text.size() % 2 || text.size() > 2 * max) ThrowBadRecord(StrPrintf("bad %s", key));
  try {
    return DecodeTag(text);
  } catch (const HalvoException &) {
    // DecodeTag's own message is replaced, so every failure still reads as a bad record.
    ThrowBadRecord(StrPrintf("bad %s", key));
  }
}

TagTarget Parse(const std::string &text) {
  const std::map<std::string, std::string> fields = Fields(text);
  const std::string &index = Field(fields, "index");
  // "absent" is valid only as the sole field. "defined" needs exactly six, and the five Field
  // lookups below then prove the set is exactly the expected keys.
  if (index == "absent" && fields.size() == 1) return {};
  if (index != "defined" || fields.size() != kDefinitionFields) ThrowBadRecord("bad index");
  TPM2B_NV_PUBLIC publicArea{};
  TPMS_NV_PUBLIC &area = publicArea.nvPublic;
  area.nvIndex = kTagIndex;
  area.attributes = Number(fields, "attributes", UINT32_MAX);
  area.nameAlg = static_cast<TPMI_ALG_HASH>(Number(fields, "name-algorithm", UINT16_MAX));
  // The bound keeps the cast to UINT16 lossless.
  area.dataSize = static_cast<UINT16>(Number(fields, "size", TPM2_MAX_NV_BUFFER_SIZE));
  const TagBytes policy = Bytes(fields, "policy", sizeof area.authPolicy.buffer);
  area.authPolicy.size = static_cast<UINT16>(policy.size());
  std::copy(policy.begin(), policy.end(), area.authPolicy.buffer);
  TagBytes bytes = Bytes(fields, "data", area.dataSize);
  // Empty data stands for an index defined but never written. Any other value must fill the whole
  // index; Bytes has already capped it at dataSize.
  if (!bytes.empty() && bytes.size() != area.dataSize) ThrowBadRecord("bad data");
  return {publicArea, std::move(bytes)};
}

}  // namespace

std::optional<TagTarget> PendingTagChange() {
  const HostRoot host = HostRoot::Current();
  // Never waits on whatever might have been put in the record's place.
  const std::optional<UniqueFd> file = host.OpenOptional(kTagJournalPath, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
  // No file means no change is pending.
  if (!file) return std::nullopt;
  struct stat status {};
  if (fstat(file->Get(), &status) != 0) ThrowBadRecord(std::strerror(errno));
  if (!S_ISREG(status.st_mode)) ThrowBadRecord("not a regular file");
  // Asking for one byte past the limit is what lets an over-long file be told apart from one of
  // exactly kMaxRecordSize bytes.
  const std::optional<std::string> text = ReadAtMost(file->Get(), kMaxRecordSize + 1);
  if (!text) ThrowBadRecord(std::strerror(errno));
  if (text->size() > kMaxRecordSize) ThrowBadRecord(StrPrintf("longer than %zu bytes", kMaxRecordSize));
  return Parse(*text);
}

void RecordTagChange(const TagTarget &target) {
  const HostRoot host = HostRoot::Current();
  host.ReplaceFile(kTagJournalPath, Format(target));
}

void EndTagChange() {
  const HostRoot host = HostRoot::Current();
  host.RemoveFile(kTagJournalPath);
}

}  // namespace OstrelCtl::Hardware

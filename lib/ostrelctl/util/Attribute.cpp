/*
 * Reads one-value sysfs and procfs files through a HostRoot, cuts each down with AttributeValue,
 * and parses the result. The optional readers go through ReadOptionalValue, so a missing file and
 * an empty value both give nullopt. Text that is present but does not parse throws through
 * ThrowMalformed, which names the file and quotes its content.
 */
#include "ostrelctl/util/Attribute.h"

#include "ostrelctl/Misc.h"
#include "ostrelctl/SysfsText.h"

namespace OstrelCtl::Util {
namespace {

std::uint64_t ParseNumber(const std::string &path, const std::string &text) {
  // ThrowMalformed never returns, so the dereference below only runs when parsing gave a value.
  const std::optional<std::uint64_t> value = ParseUnsignedOrHex(text);
  if (!value) ThrowMalformed(path, text);
  return *value;
}

}  // namespace

void ThrowMalformed(const std::string &path, std::string_view text) {
  ThrowBadContent(path,
                  Halvo::Misc::StrPrintf("unexpected content \"%.*s\"", static_cast<int>(text.size()), text.data()));
}

std::string ReadAttribute(const HostRoot &root, const std::string &path) {
  return std::string(AttributeValue(root.ReadFile(path)));
}

std::optional<std::string> ReadOptionalAttribute(const HostRoot &root, const std::string &path) {
  std::optional<std::string> text = root.ReadOptionalFile(path);
  // The cut value replaces the read text in place; a missing file passes through as nullopt.
  if (text) *text = AttributeValue(*text);
  return text;
}

std::optional<std::string> ReadOptionalValue(const HostRoot &root, const std::string &path) {
  std::optional<std::string> value = ReadOptionalAttribute(root, path);
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::uint64_t ReadUnsignedAttribute(const HostRoot &root, const std::string &path) {
  return ParseNumber(path, ReadAttribute(root, path));
}

std::optional<std::uint64_t> ReadOptionalUnsignedAttribute(const HostRoot &root, const std::string &path) {
  const std::optional<std::string> text = ReadOptionalValue(root, path);
  if (!text) return std::nullopt;
  // Present text that does not parse throws rather than giving nullopt.
  return ParseNumber(path, *text);
}

std::optional<IdList> ReadOptionalIdList(const HostRoot &root, const std::string &path) {
  const std::optional<std::string> text = ReadOptionalValue(root, path);
  if (!text) return std::nullopt;
  return IdList::Parse(*text, path);
}

std::optional<IdList> ReadOptionalIdMask(const HostRoot &root, const std::string &path) {
  const std::optional<std::string> text = ReadOptionalValue(root, path);
  if (!text) return std::nullopt;
  return IdList::ParseMask(*text, path);
}

}  // namespace OstrelCtl::Util

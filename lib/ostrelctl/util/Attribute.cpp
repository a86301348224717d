#include "util/Attribute.h"

#include <charconv>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"
#include "util/IdList.h"

namespace OstrelCtl::Util {
namespace {

std::string TrimmedLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::uint64_t ParseUnsigned(const std::string &path, const std::string &text) {
  int base = 10;
  std::size_t start = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    start = 2;
  }
  std::uint64_t value = 0;
  const char *end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data() + start, end, value, base);
  if (error != std::errc() || stop != end || start == text.size()) ThrowMalformed(path, text);
  return value;
}

}  // namespace

void ThrowMalformed(const std::string &path, const std::string &text) {
  throw Halvo::Lib::HalvoException(
      Halvo::Misc::StrPrintf("Unexpected content in %s: \"%s\"", HostPath(path).c_str(), text.c_str()));
}

std::string ReadAttribute(const HostRoot &root, const std::string &path) {
  return TrimmedLine(root.ReadFile(path));
}

std::optional<std::string> ReadOptionalAttribute(const HostRoot &root, const std::string &path) {
  std::optional<std::string> text = root.ReadOptionalFile(path);
  if (text) *text = TrimmedLine(std::move(*text));
  return text;
}

std::uint64_t ReadUnsignedAttribute(const HostRoot &root, const std::string &path) {
  return ParseUnsigned(path, ReadAttribute(root, path));
}

std::optional<std::uint64_t> ReadOptionalUnsignedAttribute(const HostRoot &root, const std::string &path) {
  const std::optional<std::string> text = ReadOptionalAttribute(root, path);
  if (!text) return std::nullopt;
  return ParseUnsigned(path, *text);
}

std::optional<std::vector<std::uint32_t>> ReadOptionalIdList(const HostRoot &root, const std::string &path) {
  const std::optional<std::string> text = ReadOptionalAttribute(root, path);
  if (!text) return std::nullopt;
  std::optional<std::vector<std::uint32_t>> ids = ParseIdList(*text);
  if (!ids) ThrowMalformed(path, *text);
  return ids;
}

}  // namespace OstrelCtl::Util

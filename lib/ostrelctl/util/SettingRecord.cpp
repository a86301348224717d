#include "ostrelctl/util/SettingRecord.h"

#include <algorithm>

#include "ostrelctl/util/Attribute.h"
#include "tarselbase/Format.h"
#include "tarselbase/Text.h"

namespace OstrelCtl::Util {

std::optional<std::string> ReadRecord(const HostRoot &root, const std::string &path,
                                      std::initializer_list<std::string_view> allowed) {
  std::optional<std::string> word = ReadOptionalAttribute(root, path);
  if (word && std::find(allowed.begin(), allowed.end(), *word) == allowed.end())
    ThrowBadContent(path, "holds " + Tarsel::Text::Quoted(*word) + ", none of " + Tarsel::Join(allowed, ", "));
  return word;
}

void WriteRecord(const HostRoot &root, const std::string &path, const std::string &word) {
  if (ReadOptionalAttribute(root, path) != word) root.ReplaceFile(path, word + "\n");
}

}  // namespace OstrelCtl::Util

/*
 * Reads and writes the one-word setting records under a host root, and lists the PCI functions
 * that a record folder covers.
 */
#include "ostrelctl/util/SettingRecord.h"

#include <algorithm>

#include "ostrelctl/util/Attribute.h"
#include "tarselbase/Format.h"
#include "tarselbase/Text.h"

namespace OstrelCtl::Util {

std::optional<std::string> ReadRecord(const HostRoot &root, const std::string &path,
                                      std::initializer_list<std::string_view> allowed) {
  std::optional<std::string> word = ReadOptionalAttribute(root, path);
  // A present record holding a word outside allowed is refused; an absent one passes through as
  // nullopt.
  if (word && std::find(allowed.begin(), allowed.end(), *word) == allowed.end())
    ThrowBadContent(path, "holds " + Tarsel::Text::Quoted(*word) + ", none of " + Tarsel::Join(allowed, ", "));
  return word;
}

namespace {
const char kPciRecordPrefix[] = "pci-";
}  // namespace

std::string PciRecordPath(const char *folder, const std::string &address) {
  return std::string(folder) + "/" + kPciRecordPrefix + address;
}

std::vector<std::string> KeptPciAddresses(const HostRoot &root, const char *folder) {
  std::vector<std::string> addresses;
  // A missing folder counts as empty. sizeof kPciRecordPrefix - 1 is 4, the prefix without its
  // NUL, so "pci-0000:04:00.0" gives "0000:04:00.0", and a bare "pci-" is skipped.
  for (const std::string &name : root.ListOptionalDirectory(folder).value_or(std::vector<std::string>()))
    if (name.starts_with(kPciRecordPrefix) && name.size() > sizeof kPciRecordPrefix - 1)
      addresses.push_back(name.substr(sizeof kPciRecordPrefix - 1));
  // Sorted in plain string order.
  std::sort(addresses.begin(), addresses.end());
  return addresses;
}

void WriteRecord(const HostRoot &root, const std::string &path, const std::string &word) {
  // An absent record compares unequal and is written. A record that already holds word is left
  // untouched.
  if (ReadOptionalAttribute(root, path) != word) root.ReplaceFile(path, word + "\n");
}

}  // namespace OstrelCtl::Util

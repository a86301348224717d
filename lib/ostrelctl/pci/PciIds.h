#pragma once
// Names of PCI vendors, devices and classes from the PCI ID database
// (pci.ids). The file is mapped, not parsed: one pass over it notes where
// each vendor and class starts, and a lookup reads only the lines of its
// vendor or class.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ostrelctl/util/MappedFile.h"

namespace OstrelCtl::Hardware {

class PciIds {
 public:
  // The database that RIVIVODOZ_PCI_IDS names, else the first that exists of
  // the places distributions install it; without one every name is empty.
  static const PciIds &Installed();

  explicit PciIds(std::unique_ptr<Util::MappedFile> database);
  PciIds(const PciIds &) = delete;
  PciIds &operator=(const PciIds &) = delete;

  // Empty when the database does not know the id.
  std::string VendorName(std::uint16_t vendor) const;
  std::string DeviceName(std::uint16_t vendor, std::uint16_t device) const;
  // The subclass's name, else its base class's.
  std::string ClassName(std::uint16_t classCode) const;

 private:
  void Index();
  // The name on the line below offset, indented by one tab, whose id has
  // digits hexadecimal digits and equals id; scanning stops at the next
  // line that is not indented.
  std::string_view ChildName(std::size_t offset, unsigned id, int digits) const;

  std::unique_ptr<Util::MappedFile> database_;
  std::string_view text_;                                   // the database's text, empty without one
  std::unordered_map<std::uint16_t, std::size_t> vendors_;  // offset of each vendor's line
  std::unordered_map<std::uint8_t, std::size_t> classes_;   // offset of each "C xx" line
  // Names found so far, by vendor << 16 | device: a host has many functions
  // of few kinds, and a large vendor's lines are many.
  mutable std::unordered_map<std::uint32_t, std::string> deviceNames_;
};

}  // namespace OstrelCtl::Hardware

#pragma once
// Hand-made PCI functions and auxiliary devices in a host tree, laid out as
// the kernel shows them: a folder under sys/devices, a link to it in
// sys/bus/pci/devices, and links for the driver, IOMMU group (both ways) and
// SR-IOV.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "support/TempTree.h"

namespace TestSupport {

struct PciFunction {
  std::string address{};  // "0000:03:00.0"
  std::string parent{};   // the upstream bridge's address; empty on a root bus
  std::uint16_t vendor = 0x8086;
  std::uint16_t device = 0x10fb;
  std::uint16_t deviceClass = 0x0200;
  // A virtual function's header: its ids read 0xffff, the kernel's attributes have them.
  bool virtualHeader = false;
  std::uint8_t progIf = 0;
  std::uint8_t revision = 1;
  std::uint8_t headerType = 0;  // 1 for a bridge, with 0x80 for a multifunction device
  std::uint8_t secondaryBus = 0;
  // In an ordinary header and, as the kernel shows every function's, in the
  // attributes (a bridge's come from its subsystem capability).
  std::uint16_t subVendor = 0;
  std::uint16_t subDevice = 0;
  std::uint8_t interruptLine = 0;
  std::uint8_t interruptPin = 0;
  std::optional<std::uint32_t> irq{};
  std::string driver{};  // empty: none bound
  std::string module{};  // of the driver; empty: built into the kernel
  std::optional<std::uint32_t> iommuGroup{};
  std::optional<std::string> resetMethod{};
  std::optional<std::int32_t> numaNode{};
  std::string label{};
  std::string interface {};  // a network interface name
};

// Writes the function; its parent must be written first.
void AddPciFunction(const TempTree &host, const PciFunction &function);

// Makes vf virtual function number index of pf (both written already), and
// gives pf the SR-IOV counts.
void AddVirtualFunction(const TempTree &host, const std::string &pf, const std::string &vf, unsigned index,
                        unsigned enabled, unsigned total);

// An auxiliary device of the PCI function parent, with these attribute files.
void AddAuxiliaryDevice(const TempTree &host, const std::string &parent, const std::string &name,
                        const std::map<std::string, std::string> &attributes, const std::string &driver = {});

// A root port 0000:00:01.0 on pcieport and behind it a display function
// 0000:01:00.0 on amdgpu and its audio function 0000:01:00.1 on
// snd_hda_intel, the three in IOMMU group 1, as a graphics card shows; with
// vfio-pci loaded and every function's driver_override empty ("(null)").
void AddDisplayCardGroup(const TempTree &host);

// The folder of the function below the host root ("sys/devices/...").
std::string PciFunctionFolder(const TempTree &host, const std::string &address);

}  // namespace TestSupport

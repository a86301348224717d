#pragma once
// Whether a Linux host can hand PCI functions to virtual machines through
// VFIO: an active IOMMU (sys/class/iommu), its groups, interrupt remapping,
// the IOMMU words of the kernel command line and the vfio-pci driver; and,
// when it cannot, why, in words a person can act on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OstrelCtl::Hardware {

enum class IommuKind { None, Intel, Amd, Other };
enum class InterruptRemapping { Yes, No, Unknown };
enum class VfioPciPresence { Loaded, Module, Missing };

struct IommuFacts {
  // The kernel's IOMMU units (dmar0, ivhd0, ...), in byte order.
  std::vector<std::string> units{};
  IommuKind kind = IommuKind::None;
  std::uint32_t groups = 0;
  InterruptRemapping remapping = InterruptRemapping::Unknown;
  // Why remapping is No, in words ("dmar1 cannot remap interrupts"); empty otherwise.
  std::string remappingCause{};
  // vfio_iommu_type1 assigns devices even without interrupt remapping.
  bool unsafeInterruptsAllowed = false;
  // The IOMMU words of the kernel command line, in its order.
  std::vector<std::string> commandLine{};
  VfioPciPresence vfioPci = VfioPciPresence::Missing;
};

// Reads the facts under the current host root. Files the kernel may lack
// count as absent; a file that is there but unreadable throws HalvoException.
IommuFacts ReadIommuFacts();

// Why the host cannot pass functions through, each with its remedy, in the
// order they must be mended; empty when it can.
std::vector<std::string> IommuReadinessReasons(const IommuFacts &facts);

// Decoders of the kernel's texts.

// The words of /proc/cmdline that set up the IOMMU or interrupt remapping
// (intel_iommu=, amd_iommu=, iommu=, iommu.passthrough=, iommu.strict=,
// intremap=, nointremap), in order; a quoted value keeps its blanks, and the
// words after "--" (the init's) do not count.
std::vector<std::string> IommuCommandLineWords(std::string_view commandLine);
// The word of those that turns the IOMMU off ("intel_iommu=off",
// "amd_iommu=off", "iommu=off"), or interrupt remapping ("intremap=off",
// "nointremap"); nullopt when none does.
std::optional<std::string> IommuOffWord(const std::vector<std::string> &words);
std::optional<std::string> RemappingOffWord(const std::vector<std::string> &words);
// Bit 3 (IR) of an Intel unit's extended capabilities, as the kernel prints
// them (intel-iommu/ecap, hexadecimal without 0x); nullopt for other text.
std::optional<bool> EcapRemapsInterrupts(std::string_view ecap);
// Whether a module list of the kernel's (modules.dep) has the module: a line whose file is NAME.ko, compressed or not,
// with '-' and
// '_' alike.
bool ListsModule(std::string_view list, std::string_view module);

}  // namespace OstrelCtl::Hardware

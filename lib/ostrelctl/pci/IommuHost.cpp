/*
 * Gathers what decides whether a Linux host can pass PCI functions to virtual machines, and turns
 * it into remedies. ReadIommuFacts first reads the IOMMU units, their kind, the numbered group
 * folders and the command line's IOMMU words. It reads these first because ReadRemapping then
 * judges interrupt remapping from facts.commandLine, facts.kind and facts.units. It ends with the
 * unsafe-interrupt parameter and where vfio-pci can be found. IommuReadinessReasons only reads the
 * facts, never the host, and the decoders work on text alone.
 */
#include "ostrelctl/pci/IommuHost.h"

#include <algorithm>
#include <array>

#include "ostrelctl/HostRoot.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/SysfsText.h"
#include "ostrelctl/pci/PciHost.h"
#include "ostrelctl/util/Attribute.h"
#include "ostrelctl/util/KernelCommandLine.h"

namespace OstrelCtl::Hardware {

namespace {

using Halvo::Misc::StrCat;

const char kUnitsFolder[] = "sys/class/iommu";
const char kGroupsFolder[] = "sys/kernel/iommu_groups";
const char kCommandLine[] = "proc/cmdline";
const char kUnsafeInterrupts[] = "sys/module/vfio_iommu_type1/parameters/allow_unsafe_interrupts";
const char kKernelRelease[] = "proc/sys/kernel/osrelease";
const char kDriversFolder[] = "sys/bus/pci/drivers/";

const char kNoRemapping[] = "nointremap";
// Every entry but kNoRemapping ends in "=", since nointremap is a bare flag.
const std::array<std::string_view, 7> kIommuParameters = {
    "intel_iommu=", "amd_iommu=", "iommu=", "iommu.passthrough=", "iommu.strict=", "intremap=", kNoRemapping};
const std::size_t kEcapInterruptRemapping = 3;

// The options of a parameter's value ("on,sm_on" of "intel_iommu=on,sm_on").
bool HasOption(std::string_view word, std::string_view parameter, std::string_view option) {
  // Example: for the word "intel_iommu=on,sm_on" and the option "sm_on", options start as
  // "on,sm_on". "on" fails, the prefix through the comma is dropped, and "sm_on" matches. An empty
  // option between commas compares as "" and the loop still advances.
  if (!word.starts_with(parameter)) return false;
  std::string_view options = word.substr(parameter.size());
  while (!options.empty()) {
    const std::size_t comma = std::min(options.find(','), options.size());
    if (options.substr(0, comma) == option) return true;
    options.remove_prefix(std::min(comma + 1, options.size()));
  }
  return false;
}

std::string ModuleName(std::string_view file) {
  // Example: "kernel/drivers/vfio/pci/vfio-pci.ko.zst" gives "vfio-pci.ko.zst"; the suffix ".zst"
  // is accepted and the result is "vfio_pci". Any suffix other than none, .xz, .zst or .gz gives
  // "".
  std::string name(file.substr(file.find_last_of('/') == std::string_view::npos ? 0 : file.find_last_of('/') + 1));
  const std::size_t ko = name.find(".ko");
  if (ko == std::string::npos) return {};
  const std::string_view suffix = std::string_view(name).substr(ko + 3);
  if (!suffix.empty() && suffix != ".xz" && suffix != ".zst" && suffix != ".gz") return {};
  name.resize(ko);
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

// A release as the kernel names itself ("6.1.0-18-amd64"), which names a
// folder: nothing that could climb out of lib/modules.
bool IsKernelRelease(std::string_view release) {
  // No '/' can pass the character check and a leading '.' is refused, so "../x" and ".." never
  // become part of the lib/modules path.
  return !release.empty() && release.front() != '.' && release.size() <= 64 &&
         std::all_of(release.begin(), release.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
                  c == '_' || c == '+' || c == '~';
         });
}

IommuKind KindOf(const std::vector<std::string> &units) {
  if (units.empty()) return IommuKind::None;
  // Any dmar unit makes the kind Intel even when ivhd units are also listed; units named neither
  // way give Other.
  if (std::any_of(units.begin(), units.end(), [](const std::string &unit) { return unit.starts_with("dmar"); }))
    return IommuKind::Intel;
  if (std::any_of(units.begin(), units.end(), [](const std::string &unit) { return unit.starts_with("ivhd"); }))
    return IommuKind::Amd;
  return IommuKind::Other;
}

std::uint32_t CountGroups(const Util::HostRoot &root) {
  // Only numbered names count, so other entries in the folder do not add groups.
  const auto names = root.ListOptionalDirectory(kGroupsFolder).value_or(std::vector<std::string>());
  return static_cast<std::uint32_t>(
      std::count_if(names.begin(), names.end(), [](const std::string &name) { return Util::NumberedName(name, ""); }));
}

// The kernel turns remapping on only when every Intel unit can do it. An
// AMD-Vi unit always can (no feature bit gates it): the driver's features
// attribute shows the unit is set up.
void ReadRemapping(const Util::HostRoot &root, IommuFacts &facts) {
  // The command line wins over what the units can do, and the cause names the word that switched
  // remapping off. For None and Other kinds remapping then stays Unknown.
  if (const std::optional<std::string> off = RemappingOffWord(facts.commandLine)) {
    facts.remapping = InterruptRemapping::No;
    facts.remappingCause = "the kernel command line turns it off with " + *off;
    return;
  }
  if (facts.kind != IommuKind::Intel && facts.kind != IommuKind::Amd) return;
  facts.remapping = InterruptRemapping::Yes;
  for (const std::string &unit : facts.units) {
    const bool intel = unit.starts_with("dmar");
    const std::optional<std::string> text = Util::ReadOptionalValue(
        root, StrCat(kUnitsFolder, "/", unit + (intel ? "/intel-iommu/ecap" : "/amd-iommu/features")));
    // A missing or non-hexadecimal ecap leaves nullopt; an AMD unit's features file only has to
    // exist.
    const std::optional<bool> remaps = !text ? std::nullopt : intel ? EcapRemapsInterrupts(*text) : std::optional(true);
    // One unit that cannot remap settles No at once. For example, dmar0 without an ecap file
    // followed by dmar1 with bit 3 clear ends as No with "dmar1 cannot remap interrupts". Unknown,
    // once set, stays unless a later unit settles No.
    if (remaps == false) {
      facts.remapping = InterruptRemapping::No;
      facts.remappingCause = unit + " cannot remap interrupts";
      return;
    }
    if (!remaps) facts.remapping = InterruptRemapping::Unknown;
  }
}

VfioPciPresence FindVfioPci(const Util::HostRoot &root) {
  // A bound driver folder means the driver is in the kernel now, and modules.dep is not read then.
  if (root.Exists(StrCat(kDriversFolder, kPassthroughDriver))) return VfioPciPresence::Loaded;
  const std::optional<std::string> release = Util::ReadOptionalAttribute(root, kKernelRelease);
  // The release becomes part of a path, so text that IsKernelRelease refuses counts as Missing
  // rather than being used.
  if (!release || !IsKernelRelease(*release)) return VfioPciPresence::Missing;
  const std::optional<std::string> modules = root.ReadOptionalFile(StrCat("lib/modules/", *release, "/modules.dep"));
  return modules && ListsModule(*modules, kPassthroughDriver) ? VfioPciPresence::Module : VfioPciPresence::Missing;
}

}  // namespace

std::vector<std::string> IommuCommandLineWords(std::string_view commandLine) {
  return Util::KernelParameters(commandLine, kIommuParameters);
}

std::optional<std::string> IommuOffWord(const std::vector<std::string> &words) {
  for (const std::string &word : words)
    if (HasOption(word, "intel_iommu=", "off") || HasOption(word, "amd_iommu=", "off") ||
        HasOption(word, "iommu=", "off"))
      return word;
  return std::nullopt;
}

std::optional<std::string> RemappingOffWord(const std::vector<std::string> &words) {
  for (const std::string &word : words)
    if (word == kNoRemapping || HasOption(word, "intremap=", "off")) return word;
  return std::nullopt;
}

std::optional<bool> EcapRemapsInterrupts(std::string_view ecap) {
  // Example: "d" is 1101 in binary, with bit 3 set, so the result is true. "7" gives false, and
  // text that is not hexadecimal gives nullopt.
  const std::optional<std::uint64_t> bits = Util::ParseUnsigned(Util::AttributeValue(ecap), 16);
  if (!bits) return std::nullopt;
  return (*bits >> kEcapInterruptRemapping & 1) != 0;
}

bool ListsModule(std::string_view list, std::string_view module) {
  std::string wanted(module);
  // '-' becomes '_' here and in ModuleName, so "vfio-pci" finds a file named vfio_pci.ko and the
  // other way round.
  std::replace(wanted.begin(), wanted.end(), '-', '_');
  while (!list.empty()) {
    const std::size_t end = std::min(list.find('\n'), list.size());
    const std::string_view line = list.substr(0, end);
    // In a line such as "kernel/drivers/vfio/pci/vfio-pci.ko: kernel/drivers/vfio/vfio.ko" only
    // the file before the colon is checked, not its dependencies.
    if (ModuleName(line.substr(0, line.find(':'))) == wanted) return true;
    list.remove_prefix(std::min(end + 1, list.size()));
  }
  return false;
}

IommuFacts ReadIommuFacts() {
  const Util::HostRoot root = Util::HostRoot::Current();
  IommuFacts facts;
  facts.units = root.ListOptionalDirectory(kUnitsFolder).value_or(std::vector<std::string>());
  facts.kind = KindOf(facts.units);
  facts.groups = CountGroups(root);
  // A missing /proc/cmdline counts as empty text, giving no words.
  facts.commandLine = IommuCommandLineWords(root.ReadOptionalFile(kCommandLine).value_or(""));
  ReadRemapping(root, facts);
  const std::optional<std::string> unsafe = Util::ReadOptionalAttribute(root, kUnsafeInterrupts);
  // An absent parameter file leaves the optional empty, which equals neither text.
  facts.unsafeInterruptsAllowed = unsafe == "Y" || unsafe == "1";
  facts.vfioPci = FindVfioPci(root);
  return facts;
}

std::vector<std::string> IommuReadinessReasons(const IommuFacts &facts) {
  std::vector<std::string> reasons;
  const std::optional<std::string> off = IommuOffWord(facts.commandLine);
  // No units is reported together with the off word when there is one. Units without groups is a
  // separate case, so at most one IOMMU reason is given.
  if (facts.units.empty())
    reasons.push_back(off ? "the kernel command line turns the IOMMU off with " + *off + ": remove it and reboot"
                          : "no IOMMU is active: enable VT-d (Intel) or AMD-Vi (AMD) in the firmware, and on Intel "
                            "boot with intel_iommu=on");
  else if (facts.groups == 0)
    reasons.push_back("the IOMMU makes no groups, so it isolates no device: boot with intel_iommu=on (Intel)" +
                      (off ? " and without " + *off : std::string()));
  // Only a settled No gives a reason. Unknown remapping does not, nor does No once unsafe
  // interrupts are allowed.
  if (facts.remapping == InterruptRemapping::No && !facts.unsafeInterruptsAllowed)
    reasons.push_back("interrupts are not remapped (" + facts.remappingCause +
                      "), so vfio refuses to assign devices: enable interrupt remapping, or accept the risk with "
                      "vfio_iommu_type1.allow_unsafe_interrupts=1");
  // Module counts as ready, since the kernel can load it.
  if (facts.vfioPci == VfioPciPresence::Missing)
    reasons.push_back(StrCat("the ", kPassthroughDriver,
                             " driver is neither loaded nor a module of the running kernel: "
                             "install the kernel's vfio modules"));
  return reasons;
}

}  // namespace OstrelCtl::Hardware

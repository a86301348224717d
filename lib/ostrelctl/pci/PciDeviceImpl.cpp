// A PCI function on Linux, read from its sysfs folder: identity from the
// first 64 bytes of its configuration space (what any user may read), the
// rest from the kernel's attributes and links.

#include "ostrelctl/pci/PciDeviceImpl.h"

#include <fcntl.h>
#include <pci/header.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/PciInfo.h"
#include "ostrelctl/SysfsText.h"
#include "ostrelctl/pci/PciAddress.h"
#include "ostrelctl/pci/PciHost.h"
#include "ostrelctl/pci/PciIds.h"
#include "ostrelctl/util/Attribute.h"

namespace OstrelCtl::Hardware {

using Halvo::Hardware::PciDevice;
using Halvo::Lib::HalvoException;
using Halvo::Misc::StrPrintf;

namespace {

// ReadConfig requires exactly this many bytes from the config file; fewer throw.
const std::size_t kHeaderSize = 64;
// When the header's vendor reads this, ReadConfig takes vendor and device from the kernel's
// attributes instead.
const std::uint16_t kNoVendor = 0xffff;
// A group name is appended directly: group "12" gives "/dev/vfio/12".
const char kVfioFolder[] = "/dev/vfio/";

std::uint16_t Word(const std::uint8_t *bytes, int offset) {
  // Little-endian: bytes 0x34 then 0x12 give 0x1234.
  return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

// A 16-bit id attribute ("0x1028"); 0 when the kernel does not show it.
std::uint16_t ReadOptionalId(const Util::HostRoot &root, const std::string &path) {
  const std::optional<std::string> text = Util::ReadOptionalAttribute(root, path);
  if (!text) return 0;
  // Text that ParseUnsignedOrHex refuses, or a value above 0xffff, throws with the path and the
  // text rather than being cut to 16 bits.
  const std::optional<std::uint64_t> id = Util::ParseUnsignedOrHex(*text);
  if (!id || *id > 0xffff) Util::ThrowMalformed(path, *text);
  return static_cast<std::uint16_t>(*id);
}

// The parts of a function's address as the kernel names it; throws (kind
// invalid) for any other text.
PciAddress ParsedAddress(const std::string &address) {
  // Needs a 4-to-8-digit segment, as the kernel writes it, so "01:00.1" alone is refused.
  const std::optional<PciAddress> parts = PciAddress::Parse(address, 4, PciAddress::kMaxSegmentDigits);
  if (!parts)
    throw HalvoException(StrPrintf("\"%s\" is not a PCI function address", address.c_str()),
                         Tarsel::ErrorKind::Invalid);
  return *parts;
}

// The CPU vector of an interrupt, from the x86 vector domain's debugfs
// report ("Vector:   35"), which only root may read.
std::optional<std::uint8_t> VectorIn(std::string_view report) {
  const std::size_t label = report.find("Vector:");
  if (label == std::string_view::npos) return std::nullopt;
  // 7 is the length of "Vector:". Example: "Vector:   35" leaves "   35", the spaces are dropped
  // and 35 is returned. A value above 255, or no digits after the label, gives nullopt.
  std::string_view rest = report.substr(label + 7);
  rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  unsigned vector = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), vector);
  if (error != std::errc() || vector > 0xff) return std::nullopt;
  return static_cast<std::uint8_t>(vector);
}

}  // namespace

// The header fields this class uses, parsed once by ReadConfig and kept in config_.
struct PciDeviceImpl::Config {
  std::uint16_t vendor;
  std::uint16_t device;
  std::uint16_t subVendor;
  std::uint16_t subDevice;
  std::uint16_t deviceClass;
  std::uint8_t progIf;
  std::uint8_t revision;
  std::uint8_t headerType;  // with the multifunction bit
  std::uint8_t interruptLine;
  std::uint8_t interruptPin;
  std::uint8_t secondaryBus;

  // Bit 7 marks a multifunction device: header type 0x81 has layout 0x01.
  std::uint8_t Layout() const { return headerType & 0x7f; }
  bool IsBridge() const { return Layout() == PCI_HEADER_TYPE_BRIDGE || Layout() == PCI_HEADER_TYPE_CARDBUS; }
};

// Builds its own PciHost and throws Absent when the function folder does not exist. The address
// text comes from PciAddress::Text.
PciDeviceImpl::PciDeviceImpl(std::uint16_t segment, std::uint8_t bus, std::uint8_t slot, std::uint8_t function)
    : PciDeviceImpl(std::make_shared<PciHost>(), PciAddress{segment, bus, slot, function}, {}) {
  if (!host_->Root().Exists(PciHost::FunctionPath(address_)))
    throw HalvoException(StrPrintf("No PCI function %s on this host", address_.c_str()), Tarsel::ErrorKind::Absent);
}

// Unlike the numeric constructor, this one does not check that the function exists. It keeps the
// caller's address text as given, after ParsedAddress has checked its form.
PciDeviceImpl::PciDeviceImpl(std::shared_ptr<PciHost> host, const std::string &address)
    : PciDeviceImpl(std::move(host), ParsedAddress(address), address) {}

// An empty address asks for the text from parts; the other constructors pass either the caller's
// text or empty.
PciDeviceImpl::PciDeviceImpl(std::shared_ptr<PciHost> host, const PciAddress &parts, std::string address)
    : host_(std::move(host)),
      address_(address.empty() ? parts.Text() : std::move(address)),
      segment_(parts.segment),
      bus_(parts.bus),
      slot_(parts.slot),
      function_(parts.function) {}

PciDeviceImpl::~PciDeviceImpl() = default;

// Path("") is the function's folder itself.
std::string PciDeviceImpl::Path(const char *attribute) const { return PciHost::FunctionPath(address_, attribute); }

// The folder is opened once; its attributes are then read by name.
const Util::HostFolder &PciDeviceImpl::Folder() const {
  // Opened on first use, so constructing touches nothing; later calls reuse it.
  if (!folder_) folder_ = std::make_unique<Util::HostFolder>(host_->Root().OpenFolder(Path("")));
  return *folder_;
}

std::optional<std::string> PciDeviceImpl::OptionalAttribute(const char *attribute) const {
  // Each attribute is read at most once. The result, absent included, is kept in attributes_ with
  // its value already passed through AttributeValue.
  const auto [known, added] = attributes_.try_emplace(attribute);
  if (added) {
    known->second = Folder().ReadOptionalFile(attribute);
    if (known->second) *known->second = Util::AttributeValue(*known->second);
  }
  return known->second;
}

// "" is the kernel's entry for the function itself.
std::optional<std::string> PciDeviceImpl::LinkTarget(const char *attribute) const {
  const auto [known, added] = links_.try_emplace(attribute);
  // Named links are read in the folder, while "" asks PciHost for the function's own link.
  // Results, absent included, are kept per name.
  if (added) known->second = *attribute ? Folder().ReadOptionalLink(attribute) : host_->FunctionLink(address_);
  return known->second;
}

std::unique_ptr<PciDevice> PciDeviceImpl::Function(const std::string &address) const {
  // The new function shares host_ with this one.
  return std::make_unique<PciDeviceImpl>(host_, address);
}

// A virtual function's header reads 0xffff as its ids; the kernel's
// attributes then give the ids the physical function assigned.
const PciDeviceImpl::Config &PciDeviceImpl::ReadConfig() const {
  // Read at most once. Every id and header getter goes through here, so the first of them to be
  // called may throw.
  if (config_) return *config_;
  const std::string path = Path("config");
  const Util::UniqueFd file = Folder().OpenFile("config", O_RDONLY);
  std::uint8_t bytes[kHeaderSize];
  const ssize_t count = pread(file.Get(), bytes, sizeof bytes, 0);
  // A failed read reports errno's text; a short one reports the count, e.g. "48 bytes, where a PCI
  // header has 64".
  if (count != static_cast<ssize_t>(sizeof bytes))
    Util::ThrowBadContent(path, count < 0 ? std::strerror(errno)
                                          : StrPrintf("%zd bytes, where a PCI header has %zu", count, kHeaderSize));
  auto config = std::make_unique<Config>();
  config->vendor = Word(bytes, PCI_VENDOR_ID);
  config->device = Word(bytes, PCI_DEVICE_ID);
  config->revision = bytes[PCI_REVISION_ID];
  config->progIf = bytes[PCI_CLASS_PROG];
  config->deviceClass = Word(bytes, PCI_CLASS_DEVICE);
  config->headerType = bytes[PCI_HEADER_TYPE];
  config->interruptLine = bytes[PCI_INTERRUPT_LINE];
  config->interruptPin = bytes[PCI_INTERRUPT_PIN];
  const bool normal = config->Layout() == PCI_HEADER_TYPE_NORMAL;
  // Only bridge layouts have a secondary bus; other functions report 0.
  config->secondaryBus = config->IsBridge() ? bytes[PCI_SECONDARY_BUS] : 0;
  // Bridges keep their subsystem ids elsewhere (a capability, or the CardBus
  // header); the kernel finds them and shows them as attributes.
  config->subVendor =
      normal ? Word(bytes, PCI_SUBSYSTEM_VENDOR_ID) : ReadOptionalId(host_->Root(), Path("subsystem_vendor"));
  config->subDevice = normal ? Word(bytes, PCI_SUBSYSTEM_ID) : ReadOptionalId(host_->Root(), Path("subsystem_device"));
  // Only vendor and device are replaced; class, revision and the rest stay as the header gave
  // them.
  if (config->vendor == kNoVendor) {
    config->vendor = static_cast<std::uint16_t>(Util::ReadUnsignedAttribute(host_->Root(), Path("vendor")));
    config->device = static_cast<std::uint16_t>(Util::ReadUnsignedAttribute(host_->Root(), Path("device")));
  }
  config_ = std::move(config);
  return *config_;
}

std::string PciDeviceImpl::GetName() const { return host_->FunctionName(address_); }

std::uint32_t PciDeviceImpl::GetSegment() const { return segment_; }
std::uint8_t PciDeviceImpl::GetBus() const { return bus_; }
std::uint8_t PciDeviceImpl::GetSlot() const { return slot_; }
std::uint8_t PciDeviceImpl::GetFunction() const { return function_; }
std::string PciDeviceImpl::GetAddress() const { return address_; }

std::optional<std::string> PciDeviceImpl::SlotName() const {
  // The slot key has no function number, so every function of a device gets the same slot.
  return host_->SlotName(StrPrintf("%04x:%02x:%02x", segment_, bus_, slot_));
}

std::int32_t PciDeviceImpl::GetPhysicalSlot() const {
  const std::optional<std::string> name = SlotName();
  std::int32_t number = -1;
  // from_chars reads leading digits and leaves -1 when there are none: "12" gives 12, "3-1" gives
  // 3, and "slot-a" stays -1.
  if (name) std::from_chars(name->data(), name->data() + name->size(), number);
  return number;
}

std::string PciDeviceImpl::GetSlotDescription() const { return SlotName().value_or(""); }

std::uint8_t PciDeviceImpl::GetChassis() const { return 0; }

std::int32_t PciDeviceImpl::GetNumaNode() const {
  const std::optional<std::string> text = OptionalAttribute("numa_node");
  // An absent attribute gives -1.
  if (!text) return -1;
  std::int32_t node = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), node);
  // The whole text must be a number; a negative value such as "-1" passes through as is.
  if (error != std::errc() || end != text->data() + text->size()) Util::ThrowMalformed(Path("numa_node"), *text);
  return node;
}

std::uint16_t PciDeviceImpl::GetVendorId() const { return ReadConfig().vendor; }
std::uint16_t PciDeviceImpl::GetDeviceId() const { return ReadConfig().device; }
std::uint16_t PciDeviceImpl::GetSubVendorId() const { return ReadConfig().subVendor; }
std::uint16_t PciDeviceImpl::GetSubDeviceId() const { return ReadConfig().subDevice; }
std::uint16_t PciDeviceImpl::GetDeviceClass() const { return ReadConfig().deviceClass; }
std::uint8_t PciDeviceImpl::GetProgIf() const { return ReadConfig().progIf; }
std::uint8_t PciDeviceImpl::GetRevision() const { return ReadConfig().revision; }
std::uint8_t PciDeviceImpl::GetSpawnedBus() const { return ReadConfig().secondaryBus; }
std::uint8_t PciDeviceImpl::GetInterruptLine() const { return ReadConfig().interruptLine; }
std::uint8_t PciDeviceImpl::GetInterruptPin() const { return ReadConfig().interruptPin; }

std::string PciDeviceImpl::GetVendor() const { return host_->Ids().VendorName(GetVendorId()); }

std::string PciDeviceImpl::GetDeviceName() const {
  const Config &config = ReadConfig();
  return host_->Ids().DeviceName(config.vendor, config.device);
}

std::string PciDeviceImpl::GetDeviceClassName() const { return host_->Ids().ClassName(GetDeviceClass()); }

std::string PciDeviceImpl::GetDeviceLayerBusAddress() const {
  const std::optional<std::string> target = LinkTarget("");
  // Without the link, the function's own folder under the host root is returned instead.
  return target ? "/sys/" + WithoutClimbs(*target) : Util::HostPath(Path(""));
}

std::optional<std::string> PciDeviceImpl::CurrentDriver() const {
  const std::optional<std::string> target = LinkTarget("driver");
  if (!target) return std::nullopt;
  return LastComponent(*target);
}

bool PciDeviceImpl::HasBridgeHeader() const { return ReadConfig().Layout() != PCI_HEADER_TYPE_NORMAL; }

std::optional<std::string> PciDeviceImpl::IommuGroup() const {
  const std::optional<std::string> target = LinkTarget("iommu_group");
  if (!target) return std::nullopt;
  return LastComponent(*target);
}

// A virtual machine holds a function through its IOMMU group's VFIO file.
bool PciDeviceImpl::IsPassthruActive() const {
  // Any other driver, or none, never counts as active passthrough, whatever files are open.
  if (CurrentDriver() != kPassthroughDriver) return false;
  const std::optional<std::string> group = IommuGroup();
  if (!group) return false;
  // Both the IOMMU and the no-IOMMU form of the group file count: group "12" checks "/dev/vfio/12"
  // and "/dev/vfio/noiommu-12".
  return host_->IsOpenByAnyProcess({kVfioFolder + *group, kVfioFolder + ("noiommu-" + *group)});
}

std::uint32_t PciDeviceImpl::GetCurrentOwner() const {
  // Only the current driver decides; any other driver, or none, counts as Ostrel.
  return CurrentDriver() == kPassthroughDriver ? Halvo::Hardware::kPciOwnerPassthru : Halvo::Hardware::kPciOwnerOstrel;
}

// A configuration kept for another card than the one in the slot now is not
// this function's: the boot rule passes it over.
std::uint32_t PciDeviceImpl::GetConfiguredOwner() const {
  const std::optional<PassthroughRecord> record = host_->ConfiguredPassthrough(address_);
  // A record without ids applies to whatever card is in the slot.
  const bool applies =
      record && (record->deviceIds.empty() || record->deviceIds == DeviceIdsText(GetVendorId(), GetDeviceId()));
  return applies ? Halvo::Hardware::kPciOwnerPassthru : Halvo::Hardware::kPciOwnerOstrel;
}

std::string PciDeviceImpl::GetStoredDeviceIds() const {
  const std::optional<PassthroughRecord> record = host_->ConfiguredPassthrough(address_);
  return record ? record->deviceIds : std::string();
}

// Configuring passthrough for a function that vfio-pci cannot take would
// unbind a host device at the next boot and leave it to no driver.
void PciDeviceImpl::SetConfiguredOwner(std::uint32_t owner) {
  // Only the two known owner codes are accepted; others throw Invalid before anything is changed.
  if (owner != Halvo::Hardware::kPciOwnerOstrel && owner != Halvo::Hardware::kPciOwnerPassthru)
    throw HalvoException(StrPrintf("Unknown owner code %u for PCI function %s", owner, address_.c_str()),
                         Tarsel::ErrorKind::Invalid);
  // Checked before writing, so a function that cannot be passed through never gets a passthrough
  // record.
  if (owner == Halvo::Hardware::kPciOwnerPassthru) RequirePassthruCapable();
  // Passthrough stores the driver with the ids of the card now present, which GetConfiguredOwner
  // later compares. Ostrel clears the record.
  host_->SetConfiguredPassthrough(address_, owner == Halvo::Hardware::kPciOwnerPassthru
                                                ? std::optional<PassthroughRecord>(PassthroughRecord{
                                                      kPassthroughDriver, DeviceIdsText(GetVendorId(), GetDeviceId())})
                                                : std::nullopt);
}

// The upstream bridge is the folder the kernel put the function in, when that
// folder is itself a PCI function (not a host bridge such as "pci0000:00").
std::unique_ptr<PciDevice> PciDeviceImpl::GetParentDevice() const {
  const std::optional<std::string> target = LinkTarget("");
  const std::string parent = target ? ParentComponent(*target) : std::string();
  // A host bridge folder such as "pci0000:00" fails to parse, because its tail "0000:00" lacks the
  // ':' and '.'. A missing link gives empty text and fails too, so both return nullptr.
  if (!PciAddress::Parse(parent, 4, PciAddress::kMaxSegmentDigits)) return nullptr;
  return Function(parent);
}

std::unique_ptr<PciDevice> PciDeviceImpl::GetDependentDevice() const {
  // Only a virtual function has a physfn link; the returned function is its physical function.
  const std::optional<std::string> target = LinkTarget("physfn");
  if (!target) return nullptr;
  return Function(LastComponent(*target));
}

// The passthrough driver takes ordinary functions (not bridges) that the
// IOMMU isolates and that the kernel can reset between virtual machines.
std::optional<std::string> PciDeviceImpl::PassthruObstacle() const {
  // Obstacles are checked in this order and only the first is reported.
  if (HasBridgeHeader()) return "it is a bridge";
  if (!IommuGroup()) return "no IOMMU isolates it (it has no IOMMU group)";
  const std::optional<std::string> methods = OptionalAttribute("reset_method");
  // A reset_method attribute that is present but empty means no method. Only when the attribute is
  // absent does the reset file decide.
  if (methods ? methods->empty() : !host_->Root().Exists(Path("reset")))
    return "the kernel cannot reset it (it has no reset method)";
  return std::nullopt;
}

bool PciDeviceImpl::IsPassthruCapable() const { return !PassthruObstacle(); }

void PciDeviceImpl::RequirePassthruCapable() const {
  if (const std::optional<std::string> obstacle = PassthruObstacle())
    throw HalvoException(StrPrintf("PCI function %s cannot be passed through: %s", address_.c_str(), obstacle->c_str()),
                         Tarsel::ErrorKind::Invalid);
}

// An empty string means the function can be passed through.
std::string PciDeviceImpl::GetPassthruObstacle() const { return PassthruObstacle().value_or(""); }

std::uint32_t PciDeviceImpl::GetIrq() const {
  const std::optional<std::string> text = OptionalAttribute("irq");
  if (!text) return 0;
  // An absent irq reads as 0, as does a literal 0. Text that is not decimal, or a value above 32
  // bits, throws.
  const std::optional<std::uint64_t> irq = Util::ParseUnsigned(*text, 10);
  if (!irq || *irq > UINT32_MAX) Util::ThrowMalformed(Path("irq"), *text);
  return static_cast<std::uint32_t>(*irq);
}

std::uint8_t PciDeviceImpl::GetInterruptVector() const {
  const std::uint32_t irq = GetIrq();
  // 0 covers no irq, no readable report and a report without a vector line alike.
  if (irq == 0) return 0;
  const std::optional<std::string> report = host_->InterruptReport(irq);
  return report ? VectorIn(*report).value_or(0) : 0;
}

std::uint16_t PciDeviceImpl::GetFlags() const {
  const Config &config = ReadConfig();
  std::uint16_t flags = 0;
  if (config.IsBridge()) flags |= Halvo::Hardware::kPciFlagBridge;
  if (config.headerType & 0x80) flags |= Halvo::Hardware::kPciFlagMultifunction;
  // A physical function shows sriov_totalvfs and a virtual function has a physfn link. Each flag
  // is set independently of the others.
  if (OptionalAttribute("sriov_totalvfs")) flags |= Halvo::Hardware::kPciFlagPhysicalFunction;
  if (LinkTarget("physfn")) flags |= Halvo::Hardware::kPciFlagVirtualFunction;
  return flags;
}

std::optional<std::string> PciDeviceImpl::ModuleName() const {
  const std::optional<std::string> driver = CurrentDriver();
  return driver ? host_->DriverModule(*driver) : std::nullopt;
}

std::uint32_t PciDeviceImpl::GetModuleId() const {
  // kNoModule means no driver, while 0 means a driver for which DriverModule gives no module.
  if (!CurrentDriver()) return Halvo::Hardware::kNoModule;
  const std::optional<std::string> module = ModuleName();
  return module ? host_->ModuleId(*module) : 0;
}

// A driver built into the kernel has no module: its own name stands for it.
std::string PciDeviceImpl::GetModuleName() const {
  const std::optional<std::string> driver = CurrentDriver();
  if (!driver) return {};
  return ModuleName().value_or(*driver);
}

std::string PciDeviceImpl::GetResetMethod() const { return OptionalAttribute("reset_method").value_or(""); }

std::string PciDeviceImpl::GetHardwareLabel() const { return OptionalAttribute("label").value_or(""); }

std::string PciDeviceImpl::GetVirtualFunction() const {
  if (const std::optional<std::string> physfn = LinkTarget("physfn")) {
    const std::string pf = LastComponent(*physfn);
    const std::optional<std::uint32_t> index = host_->VirtualFunctionIndex(pf, address_);
    // Example: a VF at index 3 under "0000:01:00.0" reads "VF 3 of 0000:01:00.0"; without an index
    // it reads "VF of 0000:01:00.0".
    return index ? StrPrintf("VF %u of %s", *index, pf.c_str()) : StrPrintf("VF of %s", pf.c_str());
  }
  const std::optional<std::string> total = OptionalAttribute("sriov_totalvfs");
  if (!total) return {};
  // A physical function reads, for example, "PF with 2 of 8 VFs enabled", and a missing
  // sriov_numvfs counts as "0". Functions that are neither give an empty string.
  return StrPrintf("PF with %s of %s VFs enabled", OptionalAttribute("sriov_numvfs").value_or("0").c_str(),
                   total->c_str());
}

std::vector<HostUse> PciDeviceImpl::HostUses() const { return host_->HostUses(address_); }

std::string PciDeviceImpl::GetHostUse() const { return DescribeHostUses(HostUses()); }

}  // namespace OstrelCtl::Hardware

namespace Halvo::Hardware {

bool PciDevice::ParsePciString(const std::string &text, bool segmentOptional, std::uint16_t *segment, std::uint8_t *bus,
                               std::uint8_t *slot, std::uint8_t *function) {
  // A 4-digit segment is tried first. The bare "BB:DD.F" form, with segment 0, is tried only if
  // that fails and segmentOptional is set. Limiting the segment to 4 digits keeps it within the 16
  // bits of *segment.
  std::optional<OstrelCtl::Hardware::PciAddress> address = OstrelCtl::Hardware::PciAddress::Parse(text, 4, 4);
  if (!address && segmentOptional) address = OstrelCtl::Hardware::PciAddress::Parse(text, 0, 0);
  // On failure the outputs are left untouched.
  if (!address) return false;
  *segment = static_cast<std::uint16_t>(address->segment);
  *bus = address->bus;
  *slot = address->slot;
  *function = address->function;
  return true;
}

}  // namespace Halvo::Hardware

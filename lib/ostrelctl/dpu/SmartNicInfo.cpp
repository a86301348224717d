// Data-processing units on Linux: the PCI functions that the model table
// knows, one unit per card (its lowest function). Serial numbers come from
// the card's vital product data, firmware versions from its RDMA device or,
// on the running system, from the network driver (ethtool).

#include "ostrelctl/SmartNicInfo.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string_view>

#include "ostrelctl/HostRoot.h"
#include "ostrelctl/PciInfo.h"
#include "ostrelctl/SysfsText.h"
#include "ostrelctl/dpu/DpuModels.h"
#include "ostrelctl/dpu/SmartNicListOverride.h"
#include "ostrelctl/pci/PciHost.h"
#include "ostrelctl/pci/PciInfoImpl.h"
#include "ostrelctl/util/Attribute.h"

namespace OstrelCtl::SmartNic {
namespace {

using Halvo::SmartNic::SmartNicList;

// This is matched against a small-resource tag shifted right by three, since its type sits above
// the three length bits.
const std::uint8_t kVpdEndTag = 0x0f;
// This is matched against a large-resource tag after its top bit is cleared.
const std::uint8_t kVpdReadOnlyTag = 0x10;

// Holds values gathered once by HostSmartNics. Its getters never query the host again.
class Unit final : public Halvo::SmartNic::SmartNic {
 public:
  Unit(std::string alias, std::string address, std::string serial, std::string firmware)
      : alias_(std::move(alias)),
        address_(std::move(address)),
        serial_(std::move(serial)),
        firmware_(std::move(firmware)) {}
  std::string GetAlias() const override { return alias_; }
  std::string GetBasePciAddress() const override { return address_; }
  std::string GetSerialNumber() const override { return serial_; }
  std::string GetFirmwareVersion() const override { return firmware_; }

 private:
  std::string alias_;
  std::string address_;
  std::string serial_;
  std::string firmware_;
};

std::uint8_t Byte(std::string_view bytes, std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); }

// A keyword of the read-only section of PCI vital product data (large
// resources: tag, 16-bit length, data; keywords: two letters, length, data).
std::string VpdKeyword(std::string_view vpd, std::string_view keyword) {
  // Walks the resources from offset 0 and returns the first matching keyword found in a read-only
  // section. Any tag or length that would run past the buffer ends the walk with an empty result.
  for (std::size_t at = 0; at < vpd.size();) {
    const std::uint8_t tag = Byte(vpd, at);
    if (!(tag & 0x80)) {
      if ((tag >> 3) == kVpdEndTag) break;
      // A small resource keeps its data length in the low three bits, so this skips the tag byte
      // plus that many bytes.
      at += 1 + (tag & 0x07u);
      continue;
    }
    if (at + 3 > vpd.size()) break;
    const std::size_t start = at + 3;
    // The length is little-endian in the two bytes after the tag. For example, bytes 0x34 0x00
    // give 52 data bytes.
    const std::size_t end = start + (Byte(vpd, at + 1) | Byte(vpd, at + 2) << 8);
    if (end > vpd.size()) break;
    for (std::size_t entry = start; (tag & 0x7f) == kVpdReadOnlyTag && entry + 3 <= end;) {
      // Each entry is two keyword bytes, one length byte and then that many value bytes.
      const std::size_t valueEnd = entry + 3 + Byte(vpd, entry + 2);
      if (valueEnd > end) break;
      if (vpd.substr(entry, 2) == keyword)
        return std::string(Util::AttributeValue(vpd.substr(entry + 3, valueEnd - entry - 3)));
      entry = valueEnd;
    }
    // Large resources other than the read-only one are skipped whole.
    at = end;
  }
  return {};
}

// Only root may read the vital product data.
std::string SerialNumber(const Util::HostRoot &root, const std::string &address) {
  // A read that is not permitted yields nothing, so a caller who is not root gets an empty serial
  // number instead of an error.
  const std::optional<std::string> vpd = root.ReadFileIfPermitted(Hardware::PciHost::FunctionPath(address, "vpd"));
  return vpd ? VpdKeyword(*vpd, "SN") : std::string();
}

std::string EthtoolFirmwareVersion(const std::string &interface) {
  ethtool_drvinfo info{};
  info.cmd = ETHTOOL_GDRVINFO;
  ifreq request{};
  // The request is zeroed and at most IFNAMSIZ-1 bytes are copied, so the name stays terminated.
  std::strncpy(request.ifr_name, interface.c_str(), IFNAMSIZ - 1);
  request.ifr_data = reinterpret_cast<char *>(&info);
  // The socket only serves as a handle for the ethtool ioctl. If either the socket or the ioctl
  // fails, the result is an empty version rather than an error.
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  const int result = ioctl(fd, SIOCETHTOOL, &request);
  close(fd);
  if (result != 0) return {};
  // The driver may fill the whole field, so strnlen bounds the length.
  return std::string(info.fw_version, strnlen(info.fw_version, sizeof info.fw_version));
}

std::string FirmwareVersion(const Util::HostRoot &root, const Halvo::Hardware::PciDevice &function) {
  const std::string address = function.GetAddress();
  const auto rdma = root.ListOptionalDirectory(Hardware::PciHost::FunctionPath(address, "infiniband"));
  // The fw_ver of the first listed RDMA device is tried first. If it is missing or unreadable, the
  // code falls through to ethtool.
  if (rdma && !rdma->empty()) {
    const std::optional<std::string> version = Util::ReadOptionalAttribute(
        root, Hardware::PciHost::FunctionPath(address, "infiniband/" + rdma->front() + "/fw_ver"));
    if (version) return *version;
  }
  const std::string name = function.GetName();
  // ethtool asks the live kernel, so it is used only on the running system. It is also used only
  // when the function has an interface name that differs from its address.
  return root.IsRunningSystem() && name != address ? EthtoolFirmwareVersion(name) : std::string();
}

SmartNicList HostSmartNics() {
  const Util::HostRoot root = Util::HostRoot::Current();
  Hardware::PciInfoImpl pciInfo;
  std::set<std::string> cards;  // "SSSS:BB:DD" of the units listed
  SmartNicList units;
  for (const std::unique_ptr<Halvo::Hardware::PciDevice> &function : pciInfo.GetAllPciDevices()) {
    if (!IsDpuFunction(function->GetVendorId(), function->GetDeviceId())) continue;
    const std::string address = function->GetAddress();
    // The card key is the address without its function number, so 0000:03:00.1 becomes 0000:03:00.
    // Later functions of the same card are skipped, which means the first one GetAllPciDevices
    // returns represents the card.
    if (!cards.insert(address.substr(0, address.rfind('.'))).second) continue;
    units.push_back(std::make_unique<Unit>(function->GetName(), address, SerialNumber(root, address),
                                           FirmwareVersion(root, *function)));
  }
  return units;
}

// Empty: the host's own list.
SmartNicSource &StandIn() {
  static SmartNicSource own;
  // Taking the address of the weak symbol tests whether the process defines it. If it does, every
  // caller shares that object; if not, this copy uses its own static, which starts empty.
  return &rivivodoz_smartnic_stand_in ? rivivodoz_smartnic_stand_in : own;
}

SmartNicList ListSmartNics() {
  const SmartNicSource &standIn = StandIn();
  // An empty function object means no override is set, so the host is scanned.
  return standIn ? standIn() : HostSmartNics();
}

}  // namespace

ScopedSmartNicListOverride::ScopedSmartNicListOverride(SmartNicSource source)
    : replaced_(std::exchange(StandIn(), std::move(source))) {}

// Puts back whatever source was in place when this object was constructed.
ScopedSmartNicListOverride::~ScopedSmartNicListOverride() { StandIn() = std::move(replaced_); }

}  // namespace OstrelCtl::SmartNic

namespace Halvo::SmartNic {

// Each call lists again; nothing is cached between calls.
SmartNicList SmartNicInfo::GetSmartNics() { return OstrelCtl::SmartNic::ListSmartNics(); }

}  // namespace Halvo::SmartNic

#pragma once
// The device-component kernel information nodes: devices that the kernel
// splits into components, their components and the components' attributes.
// On Linux a device is a PCI function with devices on the auxiliary bus;
// those are its components, and their sysfs attributes are theirs.

#include <cstdint>

// hardware.dcfDevice: List at the top gives the device names (PCI addresses).
extern const std::uint16_t QUELM_NODE_hardware_dcfDevice;
// hardware.dcfDevice.info, instance device: a DcfDeviceRecord.
extern const std::uint16_t QUELM_NODE_hardware_dcfDevice_info;
// hardware.dcfDevice.devComp, instance device: List gives the component handles.
extern const std::uint16_t QUELM_NODE_hardware_dcfDevice_devComp;
// hardware.dcfDevice.devComp.info, instance device/handle: a DevCompRecord.
extern const std::uint16_t QUELM_NODE_hardware_dcfDevice_devComp_info;
// hardware.dcfDevice.devComp.devCompAttrs, instance device/handle: List gives
// the attribute names; instance device/handle/name: a DevCompAttrRecord.
extern const std::uint16_t QUELM_NODE_hardware_dcfDevice_devComp_devCompAttrs;

namespace OstrelCtl::DeviceComponents {

enum Mode : std::int32_t { kModeInvalid = 0, kModeDedicated = 1, kModeShared = 2 };
enum Owner : std::int32_t { kOwnerNone = 0, kOwnerOstrel = 1, kOwnerVm = 2 };
enum AttributeType : std::uint8_t { kTypeInvalid = 0, kTypeBool = 1, kTypeInt64 = 2, kTypeString = 3 };

// Packed, in the host's (little-endian) order.
#pragma pack(push, 1)
struct DcfDeviceRecord {
  std::uint64_t ostrelDevice;  // segment << 16 | bus << 8 | device << 3 | function
  char sbdf[13];               // the PCI address (segment up to ffff), NUL-terminated
  std::uint16_t componentCount;
  std::uint8_t reserved1[4];
  std::uint32_t moduleId;  // of the function's driver, as the PCI list gives it
  std::uint8_t reserved2;
};
struct DevCompRecord {
  std::uint32_t index;  // the number the kernel gave the component
  std::int32_t mode;    // a Mode: Linux components are dedicated to their device
  std::int32_t owner;   // an Owner: Ostrel when a driver holds the component, else none
  std::uint64_t id;     // the device's ostrelDevice << 32 | index
};
struct DevCompAttrRecord {
  char value[64];     // the attribute's text without its line end, NUL-terminated (cut to 63 characters)
  std::uint8_t type;  // an AttributeType: sysfs attributes are text
};
#pragma pack(pop)
static_assert(sizeof(DcfDeviceRecord) == 32);
static_assert(sizeof(DevCompRecord) == 20);
static_assert(sizeof(DevCompAttrRecord) == 65);

}  // namespace OstrelCtl::DeviceComponents

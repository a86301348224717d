#pragma once
// One PCI function of the host: identity, ownership, interrupts, driver, slot
// and topology, and its configuration for passthrough to virtual machines.

#include <cstdint>
#include <memory>
#include <string>

namespace Halvo::Hardware {

// Who holds a PCI function, as configured and as it is now.
enum PciOwner : std::uint32_t {
  kPciOwnerOstrel = 1,    // the host's own driver (or none)
  kPciOwnerPassthru = 2,  // the passthrough driver, for virtual machines
};

// Anything the host names.
class Device {
 public:
  virtual ~Device() = default;
  virtual std::string GetName() const = 0;
};

// The module id of a function that no driver holds.
inline constexpr std::uint32_t kNoModule = 0xFFFFFFFF;

// One PCI function. An object reads each of the host's attributes when an
// operation first needs it and keeps it for its life (one command); an
// operation throws HalvoException naming the function's address when the
// function or one of its mandatory attributes is gone.
class PciDevice : public virtual Device {
 public:
  // Splits "SSSS:BB:DD.F" (and, when segmentOptional, "BB:DD.F" in segment
  // 0) in hexadecimal, each part with exactly its digits and within its
  // range (device 0-1f, function 0-7). False, touching nothing, otherwise.
  static bool ParsePciString(const std::string &text, bool segmentOptional, std::uint16_t *segment, std::uint8_t *bus,
                             std::uint8_t *slot, std::uint8_t *function);

  // Domains beyond 16 bits exist (volume-management domains): kept whole.
  virtual std::uint32_t GetSegment() const = 0;
  virtual std::uint8_t GetBus() const = 0;
  virtual std::uint8_t GetSlot() const = 0;
  virtual std::uint8_t GetFunction() const = 0;
  // The number of the slot the function sits in, -1 when none is known.
  virtual std::int32_t GetPhysicalSlot() const = 0;
  // -1 when the host does not tell.
  virtual std::int32_t GetNumaNode() const = 0;
  virtual std::uint16_t GetVendorId() const = 0;
  // Names from the PCI ID database; empty when it does not know the id.
  virtual std::string GetVendor() const = 0;
  virtual std::uint16_t GetDeviceId() const = 0;
  virtual std::uint16_t GetSubVendorId() const = 0;
  virtual std::uint16_t GetSubDeviceId() const = 0;
  virtual std::string GetDeviceName() const = 0;
  virtual std::uint8_t GetProgIf() const = 0;
  virtual std::uint8_t GetRevision() const = 0;
  // The secondary bus of a bridge; 0 for other functions.
  virtual std::uint8_t GetSpawnedBus() const = 0;
  // "SSSS:BB:DD.F".
  virtual std::string GetAddress() const = 0;
  virtual std::string GetSlotDescription() const = 0;
  virtual std::string GetDeviceLayerBusAddress() const = 0;
  // A virtual machine holds the function now.
  virtual bool IsPassthruActive() const = 0;
  virtual std::uint32_t GetCurrentOwner() const = 0;
  virtual std::uint32_t GetConfiguredOwner() const = 0;
  // The upstream bridge; null for a function on a root bus.
  virtual std::unique_ptr<PciDevice> GetParentDevice() const = 0;
  // The physical function of a virtual function; null for others.
  virtual std::unique_ptr<PciDevice> GetDependentDevice() const = 0;
  virtual bool IsPassthruCapable() const = 0;
  // Why the function cannot be passed through, in the words
  // SetConfiguredOwner refuses passthrough with; empty when it can.
  virtual std::string GetPassthruObstacle() const = 0;
  // Base class in the high byte, subclass in the low byte.
  virtual std::uint16_t GetDeviceClass() const = 0;
  virtual std::string GetDeviceClassName() const = 0;
  virtual std::uint8_t GetInterruptLine() const = 0;
  // The kernel's interrupt number, which can exceed 255.
  virtual std::uint32_t GetIrq() const = 0;
  virtual std::uint8_t GetInterruptVector() const = 0;
  virtual std::uint8_t GetInterruptPin() const = 0;
  virtual std::uint16_t GetFlags() const = 0;
  // kNoModule when no driver holds the function.
  virtual std::uint32_t GetModuleId() const = 0;
  virtual std::string GetModuleName() const = 0;
  virtual std::uint8_t GetChassis() const = 0;
  virtual std::string GetResetMethod() const = 0;
  // Persists across reboots; throws for a code other than the two owners,
  // and refuses passthrough for a function that is not passthrough capable
  // (naming why), writing nothing.
  virtual void SetConfiguredOwner(std::uint32_t owner) = 0;
  virtual std::string GetHardwareLabel() const = 0;
  virtual std::string GetVirtualFunction() const = 0;
  // What the running host itself uses the function for, in words (a mounted
  // filesystem, active swap, a network interface in use, the boot display);
  // empty when nothing. Passing such a function through takes it away.
  virtual std::string GetHostUse() const = 0;
  // The vendor and device ids ("8086:10fb") of the function the passthrough
  // configuration was kept for; empty when none is kept, or when it was kept
  // before ids were. Kept ids that differ from the function's own (a card
  // swapped into the slot) make the configuration stand aside: the
  // configured owner is then the host.
  virtual std::string GetStoredDeviceIds() const = 0;
};

// Flags of GetFlags.
enum PciDeviceFlag : std::uint16_t {
  kPciFlagBridge = 0x1,            // a PCI bridge: it spawns a bus
  kPciFlagMultifunction = 0x2,     // its device has more than one function
  kPciFlagPhysicalFunction = 0x4,  // it can create virtual functions (SR-IOV)
  kPciFlagVirtualFunction = 0x8,   // a virtual function of another function
};

}  // namespace Halvo::Hardware

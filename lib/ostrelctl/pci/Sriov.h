#pragma once
// The virtual functions of SR-IOV physical functions: what the kernel shows
// of them, how many there are, and the count the host keeps for the next boot.
// The kernel makes virtual functions only through the physical function's
// driver, and changes a count only by way of none.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OstrelCtl::Hardware {

class PciHost;

struct VirtualFunction {
  std::uint32_t index;
  std::string address;
  std::optional<std::string> driver;
};

struct PhysicalFunction {
  std::string address;
  std::optional<std::string> driver;
  std::uint32_t totalVfs;
  std::uint32_t currentVfs;
  // Whether drivers take new virtual functions as they appear; nullopt when
  // the kernel shows no such file.
  std::optional<bool> autoprobe;
  // "1520": the device id the virtual functions carry.
  std::string vfDeviceId;
  // "8086:1521": the physical function's own ids.
  std::string deviceIds;
  // In the order of their numbers.
  std::vector<VirtualFunction> vfs;
};

// What is kept for a physical function: "2 8086:1521 autoprobe=on".
struct SriovRecord {
  std::uint32_t vfCount;
  std::string deviceIds;
  bool autoprobe;
};

// nullopt for any text the tool does not write.
std::optional<SriovRecord> ParseSriovRecord(std::string_view text);
std::string SriovRecordText(const SriovRecord &record);

// A virtual function that is not free to go, and whether a guest has it
// (its vfio group open), which nothing overrides.
struct VfInUse {
  std::string address;
  bool byGuest;
  std::string description;
};

class Sriov {
 public:
  Sriov();
  ~Sriov();

  // The functions with SR-IOV, in the order of the kernel's listing.
  std::vector<PhysicalFunction> List();
  // Throws (absent) when the host has no function at address, (invalid)
  // when it has no SR-IOV.
  PhysicalFunction Function(const std::string &address);
  // What holds the function's virtual functions now.
  std::vector<VfInUse> InUse(const PhysicalFunction &pf);

  // Makes count virtual functions (by way of none when some exist) and sets
  // autoprobe first when given; reads the count back and keeps it for the
  // next boot (no record for none). Refused (invalid) without a driver or
  // beyond the total. A write the kernel refuses throws its reason in plain
  // words. The count and its record are one change: when either fails, the
  // old count and autoprobe are put back where the kernel allows.
  void Set(const PhysicalFunction &pf, std::uint32_t count, std::optional<bool> autoprobe);

  // "etc/rivivodoz/sriov/pci-<address>".
  static std::string RecordPath(const std::string &address);
  std::optional<SriovRecord> Kept(const std::string &address);

  enum class Restored { NothingKept, Already, Now };
  // Puts the kept count back, at boot or when the driver binds. Throws
  // (invalid) when the record was kept for other ids than the function's,
  // or when other virtual functions are in place.
  Restored Restore(const std::string &address);

 private:
  std::optional<PhysicalFunction> Read(const std::string &address);
  // Set without the record: autoprobe and the old count are put back when
  // the new count fails.
  void SetCount(const PhysicalFunction &pf, std::uint32_t count, std::optional<bool> autoprobe);
  void Keep(const std::string &address, std::uint32_t count, const std::string &deviceIds, bool autoprobe);
  void WriteAttribute(const PhysicalFunction &pf, const char *attribute, const std::string &value);
  void WriteCount(const PhysicalFunction &pf, std::uint32_t count);
  // The count alone, by way of none; the old count put back on a failure.
  void ChangeCount(const PhysicalFunction &pf, std::uint32_t count);

  std::shared_ptr<PciHost> host_;
};

// Plain words for the kernel's refusal of a count (an errno value).
std::string SriovWriteFailure(int error);

}  // namespace OstrelCtl::Hardware

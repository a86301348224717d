#pragma once
// Reading the kernel information nodes. A node is a tree of instances, each
// addressed by a path of components (names or numbers) and holding one
// record. Each node is served by a provider in its own source file, which
// registers it under the node's identifier (a QUELM_NODE_... constant
// declared beside the node's record layout).

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace OstrelCtl::Util {

using InstanceComponent = std::variant<std::string, std::int64_t>;
using InstancePath = std::vector<InstanceComponent>;

// What stands behind one node. Failures throw HalvoException with the cause.
class SysinfoNode {
 public:
  // The node's path for messages: "reliability.SMI.PCPUList".
  virtual const char *GetPath() const = 0;
  // The names of the instances one level below path.
  virtual std::vector<std::string> List(const InstancePath &path) const = 0;
  // The record of the instance at path.
  virtual std::vector<std::uint8_t> Get(const InstancePath &path) const = 0;

 protected:
  // Providers are static objects, never deleted through this class: with no
  // virtual destructor they are trivially destructible, so that the process
  // runs no destructor of theirs at exit (each one touched a page).
  ~SysinfoNode() = default;
};

// The bytes of a node's record as its readers copy them out.
template <typename Record>
std::vector<std::uint8_t> RecordBytes(const Record &record) {
  static_assert(std::is_trivially_copyable_v<Record>, "a node record is plain bytes");
  const auto *bytes = reinterpret_cast<const std::uint8_t *>(&record);
  return {bytes, bytes + sizeof record};
}

// Registers a provider under its node identifier when the library loads; one
// line at the end of the provider's source file. Two providers for one
// identifier stop the process.
class SysinfoNodeRegistration {
 public:
  SysinfoNodeRegistration(std::uint16_t id, const SysinfoNode &node);
};

// Puts another provider in place of the one registered under id while the
// object lives, so that tests can feed commands records no host produces.
// The stand-in reaches every copy of this library in the process (the
// plug-in holds one of its own) when the process defines
// rivivodoz_sysinfo_stand_ins, as the test programs do.
class ScopedSysinfoNodeOverride {
 public:
  ScopedSysinfoNodeOverride(std::uint16_t id, const SysinfoNode &node);
  ~ScopedSysinfoNodeOverride();
  ScopedSysinfoNodeOverride(const ScopedSysinfoNodeOverride &) = delete;
  ScopedSysinfoNodeOverride &operator=(const ScopedSysinfoNodeOverride &) = delete;

 private:
  std::uint16_t id_;
  const SysinfoNode *replaced_;  // the stand-in before this one, or null
};

using SysinfoStandIns = std::map<std::uint16_t, const SysinfoNode *>;

// A reader of one node, positioned at an instance path (empty at first).
class Sysinfo {
 public:
  // Throws HalvoException when no provider serves the node.
  explicit Sysinfo(std::uint16_t node);

  void AddInstancePath(const std::string &name);
  void AddInstancePath(std::int64_t number);
  // Throws HalvoException when the path is empty.
  void RemoveInstancePath();
  void ResetInstance();

  // The names of the instances at the current level.
  std::vector<std::string> List() const;
  // Copies the record of the instance at the path to the start of buffer and
  // zeroes the rest; throws HalvoException, writing nothing, when buffer is
  // smaller than the record.
  void Get(void *buffer, std::size_t size) const;

 private:
  const SysinfoNode &node_;
  InstancePath path_;
};

}  // namespace OstrelCtl::Util

// The stand-ins of a process that shares them with the plug-in it loads;
// undefined (null) in the product, whose copies each keep their own.
extern "C" [[gnu::weak, gnu::visibility("default")]] OstrelCtl::Util::SysinfoStandIns rivivodoz_sysinfo_stand_ins;

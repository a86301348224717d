#include "ostrelctl/Sysinfo.h"

#include <cstring>
#include <map>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"
#include "tarselbase/Panic.h"

namespace OstrelCtl::Util {
namespace {

using Halvo::Lib::HalvoException;
using Halvo::Misc::StrPrintf;

std::map<std::uint16_t, const SysinfoNode *> &Providers() {
  // A function-local static is built on its first call, so registrations made during the static
  // initialisation of other files find it ready.
  static std::map<std::uint16_t, const SysinfoNode *> providers;
  return providers;
}

SysinfoStandIns &StandIns() {
  static SysinfoStandIns own;
  // When rivivodoz_sysinfo_stand_ins has an address, its map is used; otherwise this function's
  // own map is.
  return &rivivodoz_sysinfo_stand_ins ? rivivodoz_sysinfo_stand_ins : own;
}

const SysinfoNode &ProviderOf(std::uint16_t id) {
  if (const auto standIn = StandIns().find(id); standIn != StandIns().end()) return *standIn->second;
  const auto found = Providers().find(id);
  if (found == Providers().end()) throw HalvoException(StrPrintf("No kernel information node 0x%04x", id));
  return *found->second;
}

}  // namespace

SysinfoNodeRegistration::SysinfoNodeRegistration(std::uint16_t id, const SysinfoNode &node) {
  // Registering the same id twice fails this check.
  TARSEL_VERIFY(Providers().emplace(id, &node).second);
}

ScopedSysinfoNodeOverride::ScopedSysinfoNodeOverride(std::uint16_t id, const SysinfoNode &node)
    : id_(id), replaced_(nullptr) {
  ProviderOf(id);  // only a node that is served can be stood in for
  if (const auto standIn = StandIns().find(id); standIn != StandIns().end()) replaced_ = standIn->second;
  StandIns()[id] = &node;
}

ScopedSysinfoNodeOverride::~ScopedSysinfoNodeOverride() {
  if (replaced_)
    StandIns()[id_] = replaced_;
  else
    StandIns().erase(id_);
}

Sysinfo::Sysinfo(std::uint16_t node) : node_(ProviderOf(node)) {}

void Sysinfo::AddInstancePath(const std::string &name) { path_.emplace_back(name); }

void Sysinfo::AddInstancePath(std::int64_t number) { path_.emplace_back(number); }

void Sysinfo::RemoveInstancePath() {
  if (path_.empty())
    throw HalvoException(StrPrintf("Cannot leave the top of %s: the instance path is empty", node_.GetPath()));
  path_.pop_back();
}

void Sysinfo::ResetInstance() { path_.clear(); }

std::vector<std::string> Sysinfo::List() const { return node_.List(path_); }

void Sysinfo::Get(void *buffer, std::size_t size) const {
  const std::vector<std::uint8_t> record = node_.Get(path_);
  if (size < record.size())
    throw HalvoException(
        StrPrintf("A %s record needs %zu bytes, the buffer holds %zu", node_.GetPath(), record.size(), size));
  std::memcpy(buffer, record.data(), record.size());
  // Bytes past the record are zeroed: a 12-byte record in a 16-byte buffer leaves the last 4 bytes
  // at 0.
  std::memset(static_cast<char *>(buffer) + record.size(), 0, size - record.size());
}

}  // namespace OstrelCtl::Util

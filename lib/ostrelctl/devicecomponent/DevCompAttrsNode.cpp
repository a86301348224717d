// hardware.dcfDevice.devComp.devCompAttrs: the attributes of a component,
// which are its readable sysfs files (uevent aside, which repeats the driver
// and alias).

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "ostrelctl/DeviceComponents.h"
#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/Sysinfo.h"
#include "ostrelctl/devicecomponent/AuxiliaryBus.h"
#include "ostrelctl/util/Attribute.h"

// Serves the readable regular files in a component's auxiliary-bus folder as string attributes.
// List takes a device-and-component path and returns the file names. Get takes a third path
// element, the attribute name, and reads the file only when a fresh listing made in the same call
// contains that name. Every call takes the host root and the auxiliary devices anew, so nothing
// carries over from List to Get.
const std::uint16_t QUELM_NODE_hardware_dcfDevice_devComp_devCompAttrs = 0x0305;

namespace OstrelCtl::DeviceComponents {
namespace {

const char kNodePath[] = "hardware.dcfDevice.devComp.devCompAttrs";

bool IsReadableFile(const Util::HostRoot &root, const std::string &path) {
  const std::optional<Util::UniqueFd> file = root.OpenOptional(path, O_PATH | O_NOFOLLOW);
  struct stat status {};
  // O_PATH with O_NOFOLLOW opens the entry itself without reading it, so a symlink is examined as
  // a link and S_ISREG rejects it. A read bit for owner, group or others is enough to count as
  // readable.
  return file && fstat(file->Get(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 0444);
}

std::vector<std::string> AttributeNames(const Util::HostRoot &root, const std::string &folder) {
  std::vector<std::string> names;
  // A missing folder gives an empty list, not an error.
  for (const std::string &name : root.ListOptionalDirectory(folder).value_or(std::vector<std::string>()))
    if (name != "uevent" && IsReadableFile(root, folder + "/" + name)) names.push_back(name);
  return names;
}

class DevCompAttrsNode final : public Util::SysinfoNode {
 public:
  const char *GetPath() const override { return kNodePath; }

  std::vector<std::string> List(const Util::InstancePath &path) const override {
    RequirePathSize(path, 2, kNodePath);
    const Util::HostRoot root = Util::HostRoot::Current();
    return AttributeNames(root, ComponentFolder(ComponentAt(AuxiliaryDevices(root), path, kNodePath).name));
  }

  // Only names the listing gives are read, so that no name leads elsewhere.
  std::vector<std::uint8_t> Get(const Util::InstancePath &path) const override {
    RequirePathSize(path, 3, kNodePath);
    const Util::HostRoot root = Util::HostRoot::Current();
    const std::string folder = ComponentFolder(ComponentAt(AuxiliaryDevices(root), path, kNodePath).name);
    // The third path element may be a number instead of a name. In that case get_if yields null
    // and the check below throws Absent.
    const std::string *name = std::get_if<std::string>(&path[2]);
    const std::vector<std::string> names = AttributeNames(root, folder);
    if (!name || std::find(names.begin(), names.end(), *name) == names.end())
      throw Halvo::Lib::HalvoException(
          Halvo::Misc::StrCat("No attribute ", name ? *name : std::string("(a number)"), " in " + folder),
          Tarsel::ErrorKind::Absent);

    const std::string value = Util::ReadAttribute(root, folder + "/" + *name);
    DevCompAttrRecord record{};
    // A value longer than the field is cut so that the zeroed record keeps a terminating null.
    std::memcpy(record.value, value.data(), std::min(value.size(), sizeof record.value - 1));
    record.type = kTypeString;
    return Util::RecordBytes(record);
  }
};

const DevCompAttrsNode kNode;
const Util::SysinfoNodeRegistration kRegistration(QUELM_NODE_hardware_dcfDevice_devComp_devCompAttrs, kNode);

}  // namespace
}  // namespace OstrelCtl::DeviceComponents

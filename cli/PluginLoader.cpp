/*
 * Finds plug-in shared libraries, opens each one and lets it add its namespaces to the one tree
 * passed in. LoadPlugins gets the folders from PluginFolders, which uses the plug-in path variable
 * or else the folder beside the program. PluginFiles lists each folder's .so files in sorted
 * order, and LoadPlugin opens each file, runs its register entry point and records its name and
 * optional version. A plug-in that fails is reported on err and skipped, so the later ones still
 * load.
 */
#include "PluginLoader.h"

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarselbase/Format.h"
#include "tarselbase/Settings.h"
#include "tarselbase/Text.h"

namespace Rivivodoz {
namespace {

using RegisterFunction = void (*)(std::shared_ptr<Kestrix::AutoCli::NamespaceNode>);
using VersionFunction = const char *(*)();

const char kEntryPoint[] = "AutoCli_RegisterNamespaces";
// Optional: a plug-in without it loads all the same, its version unknown.
const char kVersionEntryPoint[] = "AutoCli_PluginVersion";

// The plug-in folder of the installed layout, found from the program's own
// folder (bin/rivivodoz -> lib/rivivodoz/plugins, as the build placed them).
std::string DefaultPluginFolder() {
  // readlink does not add a terminating NUL, so the buffer is cut to the returned length below.
  std::string self(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", self.data(), self.size());
  // On failure this gives an empty folder, so opendir fails and the "no plug-in loaded" message
  // shows an empty list.
  if (length <= 0) return {};
  self.resize(static_cast<std::size_t>(length));
  // The link is resolved, so its folder holds no link that ".." could cross.
  const std::filesystem::path folder = std::filesystem::path(self).parent_path() / RIVIVODOZ_PLUGIN_FOLDER_FROM_PROGRAM;
  return folder.lexically_normal().string();
}

// The folders of RIVIVODOZ_PLUGIN_PATH (colon-separated) when set, else the default.
std::vector<std::string> PluginFolders() {
  const char *setting = std::getenv(Tarsel::Settings::kPluginPath);
  if (!setting || !*setting) return {DefaultPluginFolder()};
  std::vector<std::string> folders;
  std::string rest = setting;
  // Empty entries are dropped: "a::b:" yields "a", then skips the empty piece, then "b", and
  // leaves nothing for the tail.
  for (std::size_t colon; (colon = rest.find(':')) != std::string::npos; rest.erase(0, colon + 1))
    if (colon > 0) folders.push_back(rest.substr(0, colon));
  if (!rest.empty()) folders.push_back(rest);
  return folders;
}

std::vector<std::string> PluginFiles(const std::string &folder) {
  std::vector<std::string> files;
  DIR *directory = opendir(folder.c_str());
  if (!directory) return files;
  // readdir gives no fixed order, which is why the list is sorted below. The length test refuses a
  // bare ".so".
  while (const dirent *entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) files.push_back(folder + "/" + name);
  }
  closedir(directory);
  std::sort(files.begin(), files.end());
  return files;
}

// "/x/libhardware.so" -> "hardware".
std::string PluginName(const std::string &file) {
  // With no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept.
  std::string name = file.substr(file.rfind('/') + 1);
  name.resize(name.size() - 3);
  // "lib" is stripped only when something follows it, so "lib.so" stays "lib".
  return name.rfind("lib", 0) == 0 && name.size() > 3 ? name.substr(3) : name;
}

std::string PluginVersion(void *handle) {
  auto version = reinterpret_cast<VersionFunction>(dlsym(handle, kVersionEntryPoint));
  const char *text = version ? version() : nullptr;
  return text ? text : "";
}

std::optional<LoadedPlugin> LoadPlugin(const std::string &file,
                                       const std::shared_ptr<Kestrix::AutoCli::NamespaceNode> &root,
                                       std::ostream &err) {
  // Plug-ins stay loaded for the life of the process: the tree holds their objects.
  void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    err << "rivivodoz: cannot load plug-in " << file << ": " << dlerror() << '\n';
    return std::nullopt;
  }
  auto registerNamespaces = reinterpret_cast<RegisterFunction>(dlsym(handle, kEntryPoint));
  if (!registerNamespaces) {
    err << "rivivodoz: plug-in " << file << " has no entry point " << kEntryPoint << '\n';
    return std::nullopt;
  }
  try {
    // Only exceptions derived from std::exception are caught here; any other kind leaves
    // LoadPlugins.
    registerNamespaces(root);
  } catch (const std::exception &error) {
    err << "rivivodoz: plug-in " << file << " failed to register: " << error.what() << '\n';
    return std::nullopt;
  }
  return LoadedPlugin{PluginName(file), PluginVersion(handle)};
}

}  // namespace

std::vector<LoadedPlugin> LoadPlugins(const std::shared_ptr<Kestrix::AutoCli::NamespaceNode> &root, std::ostream &err) {
  std::vector<LoadedPlugin> loaded;
  const std::vector<std::string> folders = PluginFolders();
  for (const std::string &folder : folders)
    for (const std::string &file : PluginFiles(folder))
      if (std::optional<LoadedPlugin> plugin = LoadPlugin(file, root, err)) loaded.push_back(std::move(*plugin));
  if (loaded.empty())
    err << "rivivodoz: no plug-in loaded from " << Tarsel::Text::EscapeControls(Tarsel::Join(folders, ", ")) << " ("
        << Tarsel::Settings::kPluginPath << " names the folders to search, colon-separated)\n";
  return loaded;
}

}  // namespace Rivivodoz

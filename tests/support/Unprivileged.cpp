/*
 * Lets a test run as an unprivileged user: OpenToEveryone widens directory modes so others can
 * walk the tree, and BecomeUnprivileged drops root for good.
 */
#include "support/Unprivileged.h"

#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace TestSupport {

namespace fs = std::filesystem;

void OpenToEveryone(const fs::path &path) {
  const fs::perms walkable =
      fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(path, walkable, fs::perm_options::add);
  for (const fs::directory_entry &entry : fs::recursive_directory_iterator(path))
    if (entry.is_directory() && !entry.is_symlink()) fs::permissions(entry.path(), walkable, fs::perm_options::add);
}

void BecomeUnprivileged() {
  if (geteuid() != 0) return;
  const unsigned nobody = 65534;
  // Groups are dropped before the user changes, since after setuid the process may no longer
  // change them.
  if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) {
    std::perror("cannot become nobody");
    std::_Exit(2);
  }
}

}  // namespace TestSupport

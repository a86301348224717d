#include "ostrelctl/util/WriteSequence.h"

#include "ostrelctl/HalvoException.h"

namespace OstrelCtl::Util {
namespace {

// Takes back the writes before made, last first.
void Undo(const HostRoot &root, const std::vector<AttributeWrite> &writes,
          std::vector<AttributeWrite>::const_iterator made) {
  while (made != writes.begin()) {
    --made;
    for (const AttributeText &undo : made->undo) {
      try {
        root.TryWriteFile(undo.path, undo.content);
      } catch (const Halvo::Lib::HalvoException &) {
        // Not a file the kernel would take it in: the rest may still be.
      }
    }
  }
}

}  // namespace

void WriteAll(const HostRoot &root, const std::vector<AttributeWrite> &writes, const std::function<void()> &finish) {
  auto write = writes.begin();
  try {
    for (; write != writes.end(); ++write) root.WriteFile(write->path, write->content);
    if (finish) finish();
  } catch (...) {
    Undo(root, writes, write);
    throw;
  }
}

}  // namespace OstrelCtl::Util

#include "ostrelctl/util/WriteSequence.h"

namespace OstrelCtl::Util {
namespace {

// Takes back the writes before made, last first.
void Undo(const HostRoot &root, const std::vector<AttributeWrite> &writes,
          std::vector<AttributeWrite>::const_iterator made) {
  while (made != writes.begin()) {
    --made;
    if (!made->undoPath.empty()) root.TryWriteFile(made->undoPath, made->undoContent);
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

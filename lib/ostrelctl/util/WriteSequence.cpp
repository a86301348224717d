#include "ostrelctl/util/WriteSequence.h"

#include "ostrelctl/HalvoException.h"

namespace OstrelCtl::Util {

void WriteAll(const HostRoot &root, const std::vector<AttributeWrite> &writes) {
  for (auto write = writes.begin(); write != writes.end(); ++write) {
    try {
      root.WriteFile(write->path, write->content);
    } catch (const Halvo::Lib::HalvoException &) {
      for (auto made = write; made != writes.begin();) {
        --made;
        if (!made->undoPath.empty()) root.TryWriteFile(made->undoPath, made->undoContent);
      }
      throw;
    }
  }
}

}  // namespace OstrelCtl::Util

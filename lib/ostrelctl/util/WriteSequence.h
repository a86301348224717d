#pragma once
// Writes to kernel attributes that make one change together: all of them, or
// as few as the kernel lets.

#include <string>
#include <vector>

#include "ostrelctl/HostRoot.h"

namespace OstrelCtl::Util {

struct AttributeWrite {
  std::string path;
  std::string content;
  // The write that takes this one back; an empty path when none is needed.
  std::string undoPath;
  std::string undoContent;
};

// Makes the writes in order. When one is refused, those already made are
// undone, last first, and the refusal is thrown as HalvoException
// "Cannot write /path: <reason>". An undo the kernel refuses as well is passed
// over: the host's reason for the first refusal is what the caller needs.
void WriteAll(const HostRoot &root, const std::vector<AttributeWrite> &writes);

}  // namespace OstrelCtl::Util

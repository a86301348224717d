#pragma once
// Writes to kernel attributes that make one change together: all of them, or
// as few as the kernel lets.

#include <functional>
#include <string>
#include <vector>

#include "ostrelctl/HostRoot.h"

namespace OstrelCtl::Util {

// A text written to a kernel attribute.
struct AttributeText {
  std::string path;
  std::string content;
};

struct AttributeWrite {
  std::string path;
  std::string content;
  // The writes that take this one back, in the order the kernel accepts
  // them, once every later write has been taken back; none when none is
  // needed.
  std::vector<AttributeText> undo;
};

// Makes the writes in order, then calls finish (which keeps the record of
// the change, say). When a write is refused or finish throws, the writes
// already made are undone, last first, and the failure is thrown on: a
// refused write as HalvoException "Cannot write /path: <reason>". An undo the
// kernel refuses as well is passed over: the first failure is what the
// caller needs.
void WriteAll(const HostRoot &root, const std::vector<AttributeWrite> &writes,
              const std::function<void()> &finish = {});

}  // namespace OstrelCtl::Util

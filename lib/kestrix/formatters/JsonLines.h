#pragma once
// A batch (--batch) with --formatter json: JSON Lines, one object a command line.

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "kestrix/CallSpec.h"
#include "kestrix/MetaObj.h"

namespace Kestrix::Format {

// One command line of a batch as it ended.
struct BatchLine {
  std::size_t number;                     // its line in the batch, from 1
  const std::vector<std::string> &words;  // as split; empty when it could not be
  int status;                             // its exit status
  const MetaObj::MetaObject *result;      // null for none
  const std::vector<CallSpec::ErrorMessage> &errors;
};

// Writes {"line":N,"command":[WORDS],"status":S,"result":R} for a line that
// succeeded, "errors":[{"message":M,"kind":K},...] in place of "result" for
// one that did not, on one line of its own.
void WriteJsonLine(const BatchLine &line, std::ostream &out);

}  // namespace Kestrix::Format

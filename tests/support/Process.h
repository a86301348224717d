#pragma once
// The built program run as a user runs it.

#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

struct ProcessResult {
  std::string out;
  std::string err;
  int status;  // exit status, or 128 + signal number
};

// Runs the program with args; env entries ("NAME=value") are added to, or
// replace, the test's own environment.
ProcessResult RunProgram(const std::vector<std::string> &args, const std::vector<std::string> &env = {});

// The same for any command line, its program looked up in PATH.
ProcessResult RunCommand(const std::vector<std::string> &argv, const std::vector<std::string> &env = {});

}  // namespace TestSupport

#pragma once
// The built program run as a user runs it, and the tools that tests use.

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

// Runs another program, argv[0] looked up in PATH, the same way.
ProcessResult RunTool(const std::vector<std::string> &argv, const std::vector<std::string> &env = {});

}  // namespace TestSupport

#pragma once
// The kernel's command line (/proc/cmdline), split as the kernel splits it.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace OstrelCtl::Util {

// The parameters of commandLine that names asks for, in its order: a name
// ending in '=' ("isolcpus=") asks for that parameter with any value, any
// other name for the bare word ("nointremap"). A quoted value keeps its
// blanks and loses its quotes; the words after "--" are the init's and do
// not count.
std::vector<std::string> KernelParameters(std::string_view commandLine, std::span<const std::string_view> names);

}  // namespace OstrelCtl::Util

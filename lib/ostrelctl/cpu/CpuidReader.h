#pragma once
// The CPUID answers of one logical CPU.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ostrelctl/CpuInfo.h"
#include "ostrelctl/HostRoot.h"

namespace OstrelCtl::Hardware {

// "dev/cpu/N/cpuid".
std::string CpuidDevicePath(std::uint32_t cpu);

class CpuidReader {
 public:
  // The kernel's dev/cpu/N/cpuid device; in a fixture tree a regular file in
  // its place holding a dump ("mask eax ebx ecx edx => eax ebx ecx edx" in
  // hexadecimal, mask bit 2 set when ECX selects a subleaf); on the running
  // system without that device, the instruction executed on that CPU.
  // nullptr when the root offers none of these.
  static std::unique_ptr<CpuidReader> Open(const Util::HostRoot &root, std::uint32_t cpu);
  // The answers of a dump in the form above; lines of any other form are
  // passed over.
  static std::unique_ptr<CpuidReader> FromDump(const std::string &text);

  virtual ~CpuidReader() = default;
  // Asks the CPU once per leaf and subleaf; later queries of the same answer
  // are served from memory. Throws HalvoException when the CPU does not
  // answer.
  Halvo::Hardware::CpuidRegisters Query(std::uint32_t leaf, std::uint32_t subleaf) const;

 protected:
  virtual Halvo::Hardware::CpuidRegisters Read(std::uint32_t leaf, std::uint32_t subleaf) const = 0;

 private:
  struct Answer {
    std::uint32_t leaf, subleaf;
    Halvo::Hardware::CpuidRegisters registers;
  };
  // A handful per CPU, so a vector searched in turn.
  mutable std::vector<Answer> answers_;
};

}  // namespace OstrelCtl::Hardware

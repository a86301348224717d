// CPU isolation: the kernel's texts it is read from.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrelctl/cpu/CpuIsolation.h"

namespace {

using OstrelCtl::Hardware::InterruptLine;

// Only the isolcpus, nohz_full, rcu_nocbs and irqaffinity words are kept. Others such as ro and
// rcu_nocb_poll are dropped, and so is everything after "--", including the isolcpus=1 there.
TEST(CpuIsolationCommandLine, KeepsTheIsolationWordsOnly) {
  EXPECT_EQ(
      OstrelCtl::Hardware::IsolationCommandLineWords(
          "ro isolcpus=managed_irq,2-3 nohz_full=2-3 rcu_nocbs=2-3 rcu_nocb_poll irqaffinity=0-1 -- isolcpus=1"),
      (std::vector<std::string>{"isolcpus=managed_irq,2-3", "nohz_full=2-3", "rcu_nocbs=2-3", "irqaffinity=0-1"}));
}

// The text is the format of /proc/interrupts.
TEST(Interrupts, NamesTheNumberedInterruptsByTheirHandlers) {
  struct Case {
    const char *about;
    std::string text;
    std::vector<InterruptLine> lines;
  };
  // Only numbered rows that carry a handler column after the trigger word are kept, and their
  // handler text is taken as written. Named rows such as NMI and ERR, rows cut off after the
  // counts, and text without the CPU header yield nothing. Row 28 is kept with an empty handler.
  const Case cases[] = {
      {"x86, one and two handlers",
       "           CPU0       CPU1\n"
       "  0:         41          0   IO-APIC   2-edge      timer\n"
       " 27:          0         12  IR-PCI-MSI 524288-edge      i801_smbus, eth0-rx\n",
       {{0, "timer"}, {27, "i801_smbus, eth0-rx"}}},
      {"arm, with the trigger as a word of its own",
       "           CPU0\n"
       " 11:       3321     GICv3  27 Level     arch_timer\n",
       {{11, "arch_timer"}}},
      {"no handler, named rows, and lines cut short",
       "           CPU0       CPU1\n"
       " 28:          0          7  IR-PCI-MSI 1048576-edge    \n"
       "NMI:          0          0   Non-maskable interrupts\n"
       " 29:          5\n"
       " ERR:          0\n",
       {{28, ""}}},
      {"no header", " 0: 41 IO-APIC 2-edge timer\n", {}},
      {"empty", "", {}},
  };
  for (const Case &each : cases) EXPECT_EQ(OstrelCtl::Hardware::ParseInterrupts(each.text), each.lines) << each.about;
}

}  // namespace

// The kernel's tables that tell what the host uses: /proc/self/mountinfo,
// /proc/swaps, /proc/net/route, /proc/net/ipv6_route, /proc/net/if_inet6.

#include "FuzzInput.h"
#include "ostrelctl/pci/PciHostUse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text = Fuzz::Text(data, size);
  OstrelCtl::Hardware::ParseMountInfo(text);
  OstrelCtl::Hardware::ParseSwaps(text);
  OstrelCtl::Hardware::ParseIpv4Routes(text);
  OstrelCtl::Hardware::ParseIpv6Routes(text);
  OstrelCtl::Hardware::ParseIpv6Addresses(text);
  OstrelCtl::Hardware::UnescapeOctal(text);
  return 0;
}

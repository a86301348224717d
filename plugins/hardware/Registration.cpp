// The hardware tree, built in a fixed order: help texts list children in the
// order they are attached here.

#include "Registration.h"

#include "bootdevice/BootDeviceList.h"
#include "clock/ClockGet.h"
#include "clock/ClockSet.h"
#include "cpu/CpuGet.h"
#include "cpu/CpuList.h"
#include "cpu/CpuSet.h"
#include "cpuid/CpuCpuIdGet.h"
#include "cpuid/CpuCpuidRawList.h"
#include "devicecomponent/DevComponentList.h"
#include "dpu/DpuList.h"
#include "memory/MemoryGet.h"
#include "pci/PciDeviceList.h"
#include "pci/PciPassthruList.h"
#include "pci/PciPassthruSet.h"
#include "platform/PlatformGet.h"
#include "power/PowerPolicyChoicesList.h"
#include "power/PowerPolicyGet.h"
#include "power/PowerPolicySet.h"
#include "rivivodoz/Version.h"
#include "smartcard/SmartCardCertificateList.h"
#include "smartcard/SmartCardInfoGet.h"
#include "smartcard/SmartCardSlotList.h"
#include "smartcard/SmartCardTokenList.h"
#include "smi/SmiCountGet.h"
#include "smi/SmiHistoryGet.h"
#include "tpm/TpmTagClear.h"
#include "tpm/TpmTagGet.h"
#include "tpm/TpmTagSet.h"
#include "trustedboot/TrustedbootGet.h"

using namespace TarselCli;
using namespace TarselCli::Hardware;

const char *AutoCli_PluginVersion() { return RIVIVODOZ_VERSION; }

void AutoCli_RegisterNamespaces(NodePtr root) {
  NodePtr hardware =
      FetchNamespace(root, "hardware", "Ostrel hardware properties and commands for configuring hardware.");

  NodePtr platform = NewNamespace("Platform information.");
  AttachCommand<PlatformGet>(platform, "get");
  hardware->RegisterNamespaceNode(platform, "platform");

  NodePtr pci = NewNamespace("PCI device information and configuration.");
  AttachCommand<PciDeviceList>(pci, "list");
  hardware->RegisterNamespaceNode(pci, "pci");
  NodePtr pcipassthru = NewNamespace("Information and configuration for PCI Passthru devices.");
  AttachCommand<PciPassthruList>(pcipassthru, "list");
  AttachCommand<PciPassthruSet>(pcipassthru, "set");
  pci->RegisterNamespaceNode(pcipassthru, "pcipassthru");

  NodePtr global = NewNamespace("Information and configuration global to all CPUs.");
  AttachCommand<CpuGet>(global, "get");
  AttachCommand<CpuSet>(global, "set");
  NodePtr raw = NewNamespace("Raw information from the CPUID instruction for a CPU.");
  AttachCommand<CpuCpuidRawList>(raw, "list");
  NodePtr cpuid = NewNamespace("Information from the CPUID instruction for a CPU.");
  AttachCommand<CpuCpuIdGet>(cpuid, "get");
  cpuid->RegisterNamespaceNode(raw, "raw");
  NodePtr cpu = NewNamespace("CPU information.");
  AttachCommand<CpuList>(cpu, "list");
  cpu->RegisterNamespaceNode(cpuid, "cpuid");
  cpu->RegisterNamespaceNode(global, "global");
  hardware->RegisterNamespaceNode(cpu, "cpu");

  NodePtr memory = NewNamespace("Memory information.");
  AttachCommand<MemoryGet>(memory, "get");
  hardware->RegisterNamespaceNode(memory, "memory");

  NodePtr clock = NewNamespace("Interaction with the hardware clock.");
  AttachCommand<ClockGet>(clock, "get");
  AttachCommand<ClockSet>(clock, "set");
  hardware->RegisterNamespaceNode(clock, "clock");

  NodePtr bootdevice = NewNamespace("Boot device information.");
  AttachCommand<BootDeviceList>(bootdevice, "list");
  hardware->RegisterNamespaceNode(bootdevice, "bootdevice");

  NodePtr trustedboot = NewNamespace("Information about the status of trusted boot.");
  AttachCommand<TrustedbootGet>(trustedboot, "get");
  hardware->RegisterNamespaceNode(trustedboot, "trustedboot");

  NodePtr smartcard = NewNamespace("Smart card subsystem.");
  hardware->RegisterNamespaceNode(smartcard, "smartcard");
  NodePtr info = NewNamespace("Information about the smart card subsystem.");
  AttachCommand<SmartCardInfoGet>(info, "get");
  smartcard->RegisterNamespaceNode(info, "info");
  NodePtr slot = NewNamespace("Information about smart card readers.");
  AttachCommand<SmartCardSlotList>(slot, "list");
  smartcard->RegisterNamespaceNode(slot, "slot");
  NodePtr token = NewNamespace("Information about available security tokens (i.e. smart cards).");
  AttachCommand<SmartCardTokenList>(token, "list");
  smartcard->RegisterNamespaceNode(token, "token");
  NodePtr certificate = NewNamespace("Information about token (i.e. smart card) certificates.");
  AttachCommand<SmartCardCertificateList>(certificate, "list");
  smartcard->RegisterNamespaceNode(certificate, "certificate");

  NodePtr power = NewNamespace("Power management information.");
  hardware->RegisterNamespaceNode(power, "power");
  NodePtr policy = NewNamespace("Power management policy.");
  AttachCommand<PowerPolicyGet>(policy, "get");
  AttachCommand<PowerPolicySet>(policy, "set");
  power->RegisterNamespaceNode(policy, "policy");
  NodePtr choices = NewNamespace("Power management policies to choose from.");
  AttachCommand<PowerPolicyChoicesList>(choices, "list");
  policy->RegisterNamespaceNode(choices, "choices");

  NodePtr tpm = FetchNamespace(hardware, "tpm", "TPM related functionality.");

  NodePtr smi = FetchNamespace(hardware, "smi", "SMI related information.");
  AttachCommand<SmiCountGet>(smi, "get");
  NodePtr history = NewNamespace("SMI history information.");
  AttachCommand<SmiHistoryGet>(history, "get");
  smi->RegisterNamespaceNode(history, "history");

  NodePtr tag = NewNamespace("TPM tag management.");
  AttachCommand<TpmTagGet>(tag, "get");
  AttachCommand<TpmTagSet>(tag, "set");
  AttachCommand<TpmTagClear>(tag, "clear");
  tpm->RegisterNamespaceNode(tag, "tag");

  Usb_RegisterNamespaces(hardware);

  NodePtr devicecomponent = NewNamespace("Device component information");
  AttachCommand<DevComponentList>(devicecomponent, "list");
  hardware->RegisterNamespaceNode(devicecomponent, "devicecomponent");

  NodePtr dpu = NewNamespace("DPU configuration operations.");
  AttachCommand<DpuList>(dpu, "list");
  hardware->RegisterNamespaceNode(dpu, "dpu");
}

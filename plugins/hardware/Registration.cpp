// The hardware tree, built in a fixed order: help texts list children in the
// order they are attached here.

#include "Registration.h"

#include "bootdevice/BootDeviceList.h"
#include "bootdevice/BootDeviceSet.h"
#include "clock/ClockGet.h"
#include "clock/ClockSet.h"
#include "cpu/CpuGet.h"
#include "cpu/CpuIsolationGet.h"
#include "cpu/CpuList.h"
#include "cpu/CpuSet.h"
#include "cpuid/CpuCpuIdGet.h"
#include "cpuid/CpuCpuidRawList.h"
#include "devicecomponent/DevComponentList.h"
#include "dpu/DpuList.h"
#include "kept/KeptList.h"
#include "memory/MemoryGet.h"
#include "memory/MemoryHugePagesList.h"
#include "memory/MemoryHugePagesSet.h"
#include "pci/PciDeviceList.h"
#include "pci/PciIommuGet.h"
#include "pci/PciIommuGroupList.h"
#include "pci/PciPassthruList.h"
#include "pci/PciPassthruSet.h"
#include "pci/PciResetMethodSet.h"
#include "pci/PciSriovList.h"
#include "pci/PciSriovSet.h"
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

// The plugin reports the version string given by the build's RIVIVODOZ_VERSION.
const char *AutoCli_PluginVersion() { return RIVIVODOZ_VERSION; }

// Builds the hardware command tree beneath root. Each FetchNamespace call names a child of the
// node passed to it and gives its help text. Each AttachCommand<T> places command class T under a
// namespace at the given verb, which yields paths such as hardware platform get.
void AutoCli_RegisterNamespaces(NodePtr root) {
  NodePtr hardware =
      FetchNamespace(root, "hardware", "Ostrel hardware properties and commands for configuring hardware.");

  NodePtr platform = FetchNamespace(hardware, "platform", "Platform information.");
  AttachCommand<PlatformGet>(platform, "get");

  NodePtr pci = FetchNamespace(hardware, "pci", "PCI device information and configuration.");
  AttachCommand<PciDeviceList>(pci, "list");
  // Namespaces with a single command are fetched inline, giving hardware pci iommu get and
  // hardware pci iommugroup list.
  AttachCommand<PciIommuGet>(FetchNamespace(pci, "iommu", "IOMMU readiness for PCI passthrough."), "get");
  AttachCommand<PciIommuGroupList>(FetchNamespace(pci, "iommugroup", "IOMMU groups of PCI devices."), "list");
  // pcipassthru and sriov each carry both a list and a set command, so their nodes are kept in
  // variables.
  NodePtr pcipassthru = FetchNamespace(pci, "pcipassthru", "Information and configuration for PCI Passthru devices.");
  AttachCommand<PciPassthruList>(pcipassthru, "list");
  AttachCommand<PciPassthruSet>(pcipassthru, "set");
  NodePtr sriov = FetchNamespace(pci, "sriov", "SR-IOV virtual functions of PCI devices.");
  AttachCommand<PciSriovList>(sriov, "list");
  AttachCommand<PciSriovSet>(sriov, "set");
  // Here resetmethod gets only a set command: hardware pci resetmethod set.
  AttachCommand<PciResetMethodSet>(FetchNamespace(pci, "resetmethod", "The ways the kernel resets PCI functions."),
                                   "set");

  NodePtr cpu = FetchNamespace(hardware, "cpu", "CPU information.");
  AttachCommand<CpuList>(cpu, "list");
  // cpuid nests a further raw namespace, so the deepest path in this tree is hardware cpu cpuid
  // raw list.
  NodePtr cpuid = FetchNamespace(cpu, "cpuid", "Information from the CPUID instruction for a CPU.");
  AttachCommand<CpuCpuIdGet>(cpuid, "get");
  NodePtr raw = FetchNamespace(cpuid, "raw", "Raw information from the CPUID instruction for a CPU.");
  AttachCommand<CpuCpuidRawList>(raw, "list");
  // Settings global to all CPUs are read with get and changed with set, under hardware cpu global.
  NodePtr global = FetchNamespace(cpu, "global", "Information and configuration global to all CPUs.");
  AttachCommand<CpuGet>(global, "get");
  AttachCommand<CpuSet>(global, "set");
  AttachCommand<CpuIsolationGet>(FetchNamespace(cpu, "isolation", "CPU isolation for virtual machines."), "get");

  NodePtr memory = FetchNamespace(hardware, "memory", "Memory information.");
  AttachCommand<MemoryGet>(memory, "get");
  // hugepages sits beneath memory, giving hardware memory hugepages list and set beside hardware
  // memory get.
  NodePtr hugepages = FetchNamespace(memory, "hugepages", "Huge pages of each size on each NUMA node.");
  AttachCommand<MemoryHugePagesList>(hugepages, "list");
  AttachCommand<MemoryHugePagesSet>(hugepages, "set");

  // Here kept gets only a list command: hardware kept list.
  AttachCommand<KeptList>(FetchNamespace(hardware, "kept", "Settings the host keeps for boot, and their drift."),
                          "list");

  NodePtr clock = FetchNamespace(hardware, "clock", "Interaction with the hardware clock.");
  AttachCommand<ClockGet>(clock, "get");
  AttachCommand<ClockSet>(clock, "set");

  // bootdevice, like clock above it, pairs a read command with a set command.
  NodePtr bootdevice = FetchNamespace(hardware, "bootdevice", "Boot device information.");
  AttachCommand<BootDeviceList>(bootdevice, "list");
  AttachCommand<BootDeviceSet>(bootdevice, "set");

  // trustedboot is given only get here.
  NodePtr trustedboot = FetchNamespace(hardware, "trustedboot", "Information about the status of trusted boot.");
  AttachCommand<TrustedbootGet>(trustedboot, "get");

  // The smartcard namespace holds no command of its own; its four children (info, slot, token and
  // certificate) hold one each.
  NodePtr smartcard = FetchNamespace(hardware, "smartcard", "Smart card subsystem.");
  NodePtr info = FetchNamespace(smartcard, "info", "Information about the smart card subsystem.");
  AttachCommand<SmartCardInfoGet>(info, "get");
  NodePtr slot = FetchNamespace(smartcard, "slot", "Information about smart card readers.");
  AttachCommand<SmartCardSlotList>(slot, "list");
  NodePtr token = FetchNamespace(smartcard, "token", "Information about available security tokens (i.e. smart cards).");
  AttachCommand<SmartCardTokenList>(token, "list");
  NodePtr certificate =
      FetchNamespace(smartcard, "certificate", "Information about token (i.e. smart card) certificates.");
  AttachCommand<SmartCardCertificateList>(certificate, "list");

  NodePtr power = FetchNamespace(hardware, "power", "Power management information.");
  NodePtr policy = FetchNamespace(power, "policy", "Power management policy.");
  AttachCommand<PowerPolicyGet>(policy, "get");
  AttachCommand<PowerPolicySet>(policy, "set");
  // choices is a child of policy, so its path is hardware power policy choices list.
  NodePtr choices = FetchNamespace(policy, "choices", "Power management policies to choose from.");
  AttachCommand<PowerPolicyChoicesList>(choices, "list");

  NodePtr tpm = FetchNamespace(hardware, "tpm", "TPM related functionality.");
  // The tag namespace carries three verbs: get, set and clear.
  NodePtr tag = FetchNamespace(tpm, "tag", "TPM tag management.");
  AttachCommand<TpmTagGet>(tag, "get");
  AttachCommand<TpmTagSet>(tag, "set");
  AttachCommand<TpmTagClear>(tag, "clear");

  NodePtr smi = FetchNamespace(hardware, "smi", "SMI related information.");
  AttachCommand<SmiCountGet>(smi, "get");
  // history nests under smi, beside smi's own get.
  NodePtr history = FetchNamespace(smi, "history", "SMI history information.");
  AttachCommand<SmiHistoryGet>(history, "get");

  // The USB namespaces are added by Usb_RegisterNamespaces, which receives the hardware node.
  // Because it is called here, between smi and devicecomponent, whatever it attaches comes in that
  // position of the order.
  Usb_RegisterNamespaces(hardware);

  NodePtr devicecomponent = FetchNamespace(hardware, "devicecomponent", "Device component information");
  AttachCommand<DevComponentList>(devicecomponent, "list");

  // dpu is the last namespace attached to hardware.
  NodePtr dpu = FetchNamespace(hardware, "dpu", "DPU configuration operations.");
  AttachCommand<DpuList>(dpu, "list");
}

// The hardware tree, built in a fixed order: help texts list children in the
// order they are attached here.

#include "Registration.h"

#include "ClockGet.h"
#include "ClockSet.h"
#include "CpuCpuIdGet.h"
#include "CpuGet.h"
#include "CpuList.h"
#include "CpuSet.h"
#include "DevComponentList.h"
#include "DpuList.h"
#include "MemoryGet.h"
#include "PciDeviceList.h"
#include "PciPassthruList.h"
#include "PciPassthruSet.h"
#include "PlatformGet.h"
#include "SmiCountGet.h"
#include "SmiHistoryGet.h"

using namespace TarselCli;
using namespace TarselCli::Hardware;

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
  hardware->RegisterNamespaceNode(bootdevice, "bootdevice");

  NodePtr trustedboot = NewNamespace("Information about the status of trusted boot.");
  hardware->RegisterNamespaceNode(trustedboot, "trustedboot");

  NodePtr smartcard = NewNamespace("Smart card subsystem.");
  hardware->RegisterNamespaceNode(smartcard, "smartcard");
  smartcard->RegisterNamespaceNode(NewNamespace("Information about the smart card subsystem."), "info");
  smartcard->RegisterNamespaceNode(NewNamespace("Information about smart card readers."), "slot");
  smartcard->RegisterNamespaceNode(NewNamespace("Information about available security tokens (i.e. smart cards)."),
                                   "token");
  smartcard->RegisterNamespaceNode(NewNamespace("Information about token (i.e. smart card) certificates."),
                                   "certificate");

  NodePtr power = NewNamespace("Power management information.");
  hardware->RegisterNamespaceNode(power, "power");
  NodePtr policy = NewNamespace("Power management policy.");
  power->RegisterNamespaceNode(policy, "policy");
  policy->RegisterNamespaceNode(NewNamespace("Power management policies to choose from."), "choices");

  NodePtr tpm = FetchNamespace(hardware, "tpm", "TPM related functionality.");

  NodePtr smi = FetchNamespace(hardware, "smi", "SMI related information.");
  AttachCommand<SmiCountGet>(smi, "get");
  NodePtr history = NewNamespace("SMI history information.");
  AttachCommand<SmiHistoryGet>(history, "get");
  smi->RegisterNamespaceNode(history, "history");

  tpm->RegisterNamespaceNode(NewNamespace("TPM tag management."), "tag");

  Usb_RegisterNamespaces(hardware);

  NodePtr devicecomponent = NewNamespace("Device component information");
  AttachCommand<DevComponentList>(devicecomponent, "list");
  hardware->RegisterNamespaceNode(devicecomponent, "devicecomponent");

  NodePtr dpu = NewNamespace("DPU configuration operations.");
  AttachCommand<DpuList>(dpu, "list");
  hardware->RegisterNamespaceNode(dpu, "dpu");
}

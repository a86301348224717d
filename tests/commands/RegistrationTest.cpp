#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kestrix/Formatter.h"
#include "support/Plugin.h"

namespace {

using Kestrix::AutoCli::Namespace;
using Kestrix::AutoCli::NodeType;
using TestSupport::FindNode;
using TestSupport::NodePtr;

std::vector<std::string> ChildNames(const NodePtr &node) { return node->GetNamespaceNodeNames(); }

TEST(Registration, BuildsTheHardwareTreeInOrderWithItsDescriptions) {
  const NodePtr root = TestSupport::RegisteredTree();
  EXPECT_EQ(ChildNames(root), std::vector<std::string>{"hardware"});
  EXPECT_EQ(ChildNames(FindNode(root, "hardware")),
            (std::vector<std::string>{"platform", "pci", "cpu", "memory", "clock", "bootdevice", "trustedboot",
                                      "smartcard", "power", "tpm", "smi", "usb", "devicecomponent", "dpu"}));
  EXPECT_EQ(ChildNames(FindNode(root, "hardware pci")), (std::vector<std::string>{"list", "pcipassthru"}));
  EXPECT_EQ(ChildNames(FindNode(root, "hardware pci pcipassthru")), (std::vector<std::string>{"list", "set"}));
  EXPECT_EQ(ChildNames(FindNode(root, "hardware devicecomponent")), std::vector<std::string>{"list"});
  EXPECT_EQ(ChildNames(FindNode(root, "hardware dpu")), std::vector<std::string>{"list"});
  EXPECT_EQ(ChildNames(FindNode(root, "hardware cpu")), (std::vector<std::string>{"list", "cpuid", "global"}));
  EXPECT_EQ(ChildNames(FindNode(root, "hardware cpu global")), (std::vector<std::string>{"get", "set"}));
  EXPECT_EQ(ChildNames(FindNode(root, "hardware cpu cpuid")), (std::vector<std::string>{"get", "raw"}));
  EXPECT_EQ(ChildNames(FindNode(root, "hardware smartcard")),
            (std::vector<std::string>{"info", "slot", "token", "certificate"}));
  EXPECT_EQ(ChildNames(FindNode(root, "hardware clock")), (std::vector<std::string>{"get", "set"}));
  EXPECT_EQ(ChildNames(FindNode(root, "hardware smi")), (std::vector<std::string>{"get", "history"}));
  EXPECT_EQ(ChildNames(FindNode(root, "hardware trustedboot")), std::vector<std::string>{"get"});
  EXPECT_EQ(ChildNames(FindNode(root, "hardware tpm tag")), (std::vector<std::string>{"get", "set", "clear"}));
  EXPECT_EQ(ChildNames(FindNode(root, "hardware power policy")), (std::vector<std::string>{"get", "set", "choices"}));
  EXPECT_EQ(ChildNames(FindNode(root, "hardware usb passthrough device")),
            (std::vector<std::string>{"list", "disable", "enable"}));
  EXPECT_EQ(FindNode(root, "usb"), nullptr);

  const std::pair<const char *, const char *> descriptions[] = {
      {"hardware", "Ostrel hardware properties and commands for configuring hardware."},
      {"hardware platform", "Platform information."},
      {"hardware pci", "PCI device information and configuration."},
      {"hardware pci pcipassthru", "Information and configuration for PCI Passthru devices."},
      {"hardware cpu", "CPU information."},
      {"hardware cpu global", "Information and configuration global to all CPUs."},
      {"hardware cpu cpuid", "Information from the CPUID instruction for a CPU."},
      {"hardware cpu cpuid raw", "Raw information from the CPUID instruction for a CPU."},
      {"hardware memory", "Memory information."},
      {"hardware clock", "Interaction with the hardware clock."},
      {"hardware bootdevice", "Boot device information."},
      {"hardware trustedboot", "Information about the status of trusted boot."},
      {"hardware smartcard", "Smart card subsystem."},
      {"hardware smartcard info", "Information about the smart card subsystem."},
      {"hardware smartcard slot", "Information about smart card readers."},
      {"hardware smartcard token", "Information about available security tokens (i.e. smart cards)."},
      {"hardware smartcard certificate", "Information about token (i.e. smart card) certificates."},
      {"hardware power", "Power management information."},
      {"hardware power policy", "Power management policy."},
      {"hardware power policy choices", "Power management policies to choose from."},
      {"hardware tpm", "TPM related functionality."},
      {"hardware tpm tag", "TPM tag management."},
      {"hardware smi", "SMI related information."},
      {"hardware smi history", "SMI history information."},
      {"hardware usb", "Tarsel USB Plugin."},
      {"hardware usb passthrough",
       "Operations pertaining to configuration of USB passthrough devices, including enabling and disabling "
       "passthrough"},
      {"hardware usb passthrough device", "Operations pertaining to passthrough of a particular usb device"},
      {"hardware devicecomponent", "Device component information"},
      {"hardware dpu", "DPU configuration operations."},
      {"hardware platform get", "Get information about the platform"},
      {"hardware memory get", "Get information about memory."},
      {"hardware clock get", "Display the current hardware clock time."},
      {"hardware clock set", "Set the hardware clock time. Any missing parameters will default to the current time."},
      {"hardware cpu list", "List all of the CPUs on this host."},
      {"hardware cpu cpuid get",
       "Get subset of CPUID fields for a CPU (deprecated, use: rivivodoz hardware cpu cpuid raw list)."},
      {"hardware cpu global get", "Get properties that are global to all CPUs."},
      {"hardware cpu global set", "Set properties that are global to all CPUs."},
      {"hardware smi get", "Get the SMI count for a CPU. "},
      {"hardware smi history get", "Get the SMI history for a CPU. "},
      {"hardware cpu cpuid raw list", "Get all CPUID fields for a CPU."},
      {"hardware trustedboot get", "Information about the status of trusted boot. (TPM, DRTM status)"},
      {"hardware tpm tag get", "Get the TPM's tag."},
      {"hardware tpm tag set", "Set the TPM's tag."},
      {"hardware tpm tag clear", "Clear the TPM's tag."},
      {"hardware smartcard info get", "Information about the smart card subsystem."},
      {"hardware smartcard slot list", "Information about connected smart card readers."},
      {"hardware smartcard token list", "Information about inserted smart cards."},
      {"hardware smartcard certificate list", "Certificates from inserted smart cards."},
      {"hardware bootdevice list", "List the boot device order, if available, for this host."},
      {"hardware power policy get", "Display the current power policy."},
      {"hardware power policy set", "Set the power policy."},
      {"hardware power policy choices list", "List the power policies."},
      {"hardware usb passthrough device list", "List usb devices and their passthrough status"},
      {"hardware usb passthrough device disable", "Disable usb passthrough"},
      {"hardware usb passthrough device enable", "Enable usb passthrough"},
      {"hardware pci list", "List all of the PCI devices on this host."},
      {"hardware pci pcipassthru list", "Display PCI device passthru configuration."},
      {"hardware pci pcipassthru set", "Configure PCI device for passthrough."},
      {"hardware devicecomponent list", "List all device components on this host."},
      {"hardware dpu list", "List all DPUs on the system."},
  };
  for (const auto &[path, description] : descriptions) {
    const NodePtr node = FindNode(root, path);
    ASSERT_NE(node, nullptr) << path;
    EXPECT_EQ(node->GetDescription(), description) << path;
    EXPECT_EQ(node->GetPathString(' '), path);
  }
}

TEST(Registration, ReusesExistingNodesAndReplacesTheirDescriptions) {
  const NodePtr root = Namespace::New();
  const NodePtr hardware = root->SubNamespace("hardware");
  hardware->SetDescription("old");
  const NodePtr tpm = hardware->SubNamespace("tpm");
  const NodePtr smi = hardware->SubNamespace("smi");
  const NodePtr keep = Namespace::New();
  tpm->RegisterNamespaceNode(keep, "other");

  TestSupport::CallEntryPoint("AutoCli_RegisterNamespaces", root);
  EXPECT_EQ(FindNode(root, "hardware"), hardware);
  EXPECT_EQ(FindNode(root, "hardware tpm"), tpm);
  EXPECT_EQ(FindNode(root, "hardware smi"), smi);
  EXPECT_EQ(hardware->GetDescription(), "Ostrel hardware properties and commands for configuring hardware.");
  EXPECT_EQ(tpm->GetDescription(), "TPM related functionality.");
  EXPECT_EQ(smi->GetDescription(), "SMI related information.");
  EXPECT_EQ(ChildNames(tpm), (std::vector<std::string>{"other", "tag"}));
  EXPECT_EQ(ChildNames(smi), (std::vector<std::string>{"get", "history"}));
}

TEST(Registration, UsbEntryPointAloneAttachesItsTreeToAnyNode) {
  const NodePtr parent = Namespace::New();
  TestSupport::CallEntryPoint("Usb_RegisterNamespaces", parent);
  EXPECT_EQ(ChildNames(parent), std::vector<std::string>{"usb"});
  const NodePtr device = FindNode(parent, "usb passthrough device");
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->GetType(), NodeType::Namespace);
  EXPECT_EQ(ChildNames(device), (std::vector<std::string>{"list", "disable", "enable"}));
}

// Calls check with every command under node, found by walking the tree.
void ForEachCommand(const NodePtr &node, const std::function<void(Kestrix::AutoCli::CommandSpec &)> &check) {
  for (const auto &[name, child] : node->GetNamespaceNodes()) {
    if (child->GetType() == NodeType::Namespace)
      ForEachCommand(child, check);
    else
      check(static_cast<Kestrix::AutoCli::CommandSpec &>(*child));
  }
}

TEST(Registration, CommandsBuildFreshSpecificationsOnEveryCall) {
  ForEachCommand(TestSupport::RegisteredTree(), [](Kestrix::AutoCli::CommandSpec &command) {
    const std::string path = command.GetPathString(' ');
    EXPECT_NE(command.GetInputSpec(), command.GetInputSpec()) << path;
    EXPECT_NE(command.GetOutputSpec(), command.GetOutputSpec()) << path;
    EXPECT_EQ(command.GetInputSpec()->GetParameters().size(), command.GetInputSpec()->GetParameters().size()) << path;
  });
}

// The framework refuses hints that name no record or field of the result; a
// command's own defaults must pass the same check.
TEST(Registration, EveryCommandsDefaultHintsFitItsResult) {
  ForEachCommand(TestSupport::RegisteredTree(), [](Kestrix::AutoCli::CommandSpec &command) {
    Kestrix::Format::OutputParameters hints;
    for (const auto &[key, value] : command.GetDefaultOutputParameters()) hints.Set(key, value);
    EXPECT_NO_THROW(hints.Validate(command.GetOutputSpec()->GetRootObject().get())) << command.GetPathString(' ');
  });
}

}  // namespace

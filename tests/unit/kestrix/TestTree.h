/*
 * Builds the fixtures the framework tests share: a small namespace tree of TestCommand objects
 * whose parameters and bodies each test sets, a DiskList command whose Disk records come from a
 * column table, and RunLine, which runs one command line against a root and returns the exit
 * status with both streams captured. Every TestCommand declares a VM record as its output shape,
 * and WebVm builds a value of that shape. Each run raises the command's execution count before its
 * body, so tests can check whether and how often a command ran. Tests build a fresh Tree or
 * DiskTree wherever counts must start from zero.
 */
#pragma once
// A small namespace tree with a configurable command, shared by the framework
// tests, and a runner that captures both streams.

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kestrix/AutoCli.h"
#include "kestrix/CallSpec.h"
#include "kestrix/Columns.h"
#include "kestrix/CommandLine.h"
#include "kestrix/MetaObj.h"

namespace KestrixTest {

using Kestrix::CallSpec::Input;
using Kestrix::CallSpec::Output;
using Kestrix::CallSpec::ParameterSpec;
using Kestrix::CallSpec::ParameterType;
using NodePtr = std::shared_ptr<Kestrix::AutoCli::NamespaceNode>;

// The result shape every test command declares: a "VM" record.
inline std::shared_ptr<Kestrix::MetaObj::MetaStruct> VmShape() {
  // The fields hold typed empty values, which declare types rather than data; their order Name,
  // Id, Memory is the order that -o help and the default renderings list.
  auto record = Kestrix::MetaObj::MetaStruct::New("VM");
  record->SetField("Name", Kestrix::MetaObj::MetaString::New());
  record->SetField("Id", Kestrix::MetaObj::MetaInt::New());
  record->SetField("Memory", Kestrix::MetaObj::MetaInt::New());
  return record;
}

// A result of that shape: the machine "web", id 42, 2048 of memory.
inline std::shared_ptr<Kestrix::MetaObj::MetaStruct> WebVm() {
  // Same record name and field order as VmShape, so it matches the declared output shape.
  auto record = Kestrix::MetaObj::MetaStruct::New("VM");
  record->SetField("Name", "web");
  record->SetField("Id", 42);
  record->SetField("Memory", 2048);
  return record;
}

// A command whose parameters and behaviour the test sets; it counts its runs.
class TestCommand final : public Kestrix::AutoCli::Command {
 public:
  using Body = std::function<void(const Input &, Output &)>;

  // body may be left empty, and then a run does nothing but count.
  static std::shared_ptr<TestCommand> New(const char *description, Body body = {}) {
    auto command = std::make_shared<TestCommand>();
    command->SetDescription(description);
    command->body = std::move(body);
    return command;
  }

  void Add(std::shared_ptr<ParameterSpec> parameter) { inputSpec_->AddParameter(std::move(parameter)); }

  // inputSpec_ is handed out shared, so parameters added through Add after the command is
  // registered still show in its spec.
  std::shared_ptr<Kestrix::CallSpec::InputSpec> GetInputSpecInternal() override { return inputSpec_; }
  // A new OutputSpec is built on each call, and every TestCommand declares the same VM shape
  // whatever its body actually produces.
  std::shared_ptr<Kestrix::CallSpec::OutputSpec> GetOutputSpecInternal() override {
    auto spec = Kestrix::CallSpec::OutputSpec::New();
    spec->SetRootObject(VmShape());
    return spec;
  }
  void ExecuteInternal(const std::shared_ptr<Input> &input, const std::shared_ptr<Output> &output) override {
    // The count goes up before the body runs, so a body that throws still counts as one execution.
    ++executions;
    if (body) body(*input, *output);
  }

  Body body;
  int executions = 0;

 private:
  // Starts with no parameters; within Tree only create gets any.
  std::shared_ptr<Kestrix::CallSpec::InputSpec> inputSpec_ = Kestrix::CallSpec::InputSpec::New();
};

// A null regex leaves the parameter unconstrained; any other pattern becomes a Regex constraint on
// it.
inline std::shared_ptr<ParameterSpec> Parameter(const std::string &name, ParameterType type, const char *shortName,
                                                const char *description, bool required = false,
                                                const char *regex = nullptr) {
  auto parameter = ParameterSpec::New(name, type);
  parameter->SetShortName(shortName);
  parameter->SetDescription(description);
  parameter->SetRequired(required);
  if (regex) {
    auto constraint = Kestrix::CallSpec::ParameterConstraint::New(Kestrix::CallSpec::ParameterConstraintType::Regex);
    constraint->SetStringRegex(regex);
    parameter->SetConstraint(constraint);
  }
  return parameter;
}

// Six pairs of lowercase hex digits, joined by colons.
inline const char kMacRegex[] = "[0-9a-f]{2}(:[0-9a-f]{2}){5}";

// root
//   vm        namespace: list (command), snapshot (namespace: take), create (command)
//   version   command
//   host      namespace: show (command)
struct Tree {
  // The members are built in declaration order, before the constructor body links them into root.
  std::shared_ptr<Kestrix::AutoCli::Namespace> root = Kestrix::AutoCli::Namespace::New();
  std::shared_ptr<TestCommand> list = TestCommand::New("List virtual machines.");
  std::shared_ptr<TestCommand> take = TestCommand::New("Take a snapshot.");
  std::shared_ptr<TestCommand> create = TestCommand::New("Create a virtual machine.");
  std::shared_ptr<TestCommand> version = TestCommand::New("Show the version.");
  std::shared_ptr<TestCommand> show = TestCommand::New("Show the host.");

  Tree() {
    NodePtr vm = root->SubNamespace("vm");
    vm->SetDescription("Manage virtual machines.");
    vm->RegisterNamespaceNode(list, "list");
    NodePtr snapshot = vm->SubNamespace("snapshot");
    snapshot->SetDescription("Manage snapshots.");
    snapshot->RegisterNamespaceNode(take, "take");
    vm->RegisterNamespaceNode(create, "create");
    root->RegisterNamespaceNode(version, "version");
    NodePtr host = root->SubNamespace("host");
    host->SetDescription("Inspect the host.");
    host->RegisterNamespaceNode(show, "show");

    // Only create declares parameters: name is required, memory an integer, autostart a boolean,
    // force a flag, and mac is held to kMacRegex.
    create->Add(Parameter("name", ParameterType::Text, "n", "Name of the machine.", true));
    create->Add(Parameter("memory", ParameterType::Integer, "m", "Memory in MiB."));
    create->Add(Parameter("autostart", ParameterType::Boolean, "", "Start with the host."));
    create->Add(Parameter("force", ParameterType::Flag, "f", "Replace a machine of that name."));
    create->Add(Parameter("mac", ParameterType::Text, "", "MAC address, matching %REGEX%.", false, kMacRegex));
  }

  // Sums the counts of all five commands; tests compare it with 0 to prove that nothing ran.
  int Executions() const {
    return list->executions + take->executions + create->executions + version->executions + show->executions;
  }
};

// A command whose "Disk" records come from a column table: a unit, a hidden
// field, a name too long to leave room beside it, a description longer than
// a line and a list of "Partition" records.
class DiskList final : public Kestrix::AutoCli::Command {
 public:
  struct Partition {
    std::string label;
  };
  struct Disk {
    std::string path;
    std::int64_t size;
    std::vector<Partition> partitions;
  };
  using PartitionColumns = Kestrix::AutoCli::Columns<const Partition>;
  using DiskColumns = Kestrix::AutoCli::Columns<const Disk>;

  // Function-local statics: both tables are built once, on the first call, and shared by every
  // DiskList; partitions is built first because the disks table refers to it.
  static const DiskColumns &Columns() {
    static const PartitionColumns partitions("Partition", {PartitionColumns::Text("Label", [](const Partition &p) {
                                                             return p.label;
                                                           }).Means("Name given to the partition.")});
    // Size's Units("Bytes") and Means("Capacity.") show up together in -o help as "Capacity. In
    // Bytes."; the firmware column has no getter and is marked Hidden.
    static const DiskColumns disks(
        "Disk",
        {
            DiskColumns::Text("Path", [](const Disk &d) { return d.path; }).Means("Device node of the disk."),
            DiskColumns::Int("Size", [](const Disk &d) { return d.size; }).Units("Bytes").Means("Capacity."),
            DiskColumns::Text("Physical Location Reported By Firmware")
                .Hidden()
                .Means("Where the firmware says the disk sits: the numbers of the bus, port and slot that lead to "
                       "it, as the firmware's own tables give them."),
            DiskColumns::Records("Partitions", partitions,
                                 [](const Disk &d) -> const std::vector<Partition> & { return d.partitions; })
                .Means("The partitions of the disk."),
        });
    return disks;
  }

  DiskList() {
    SetDescription("List disks.");
    // Applies the column table's defaults to this command as it is constructed.
    Columns().SetDefaults(*this);
  }
  std::shared_ptr<Kestrix::CallSpec::InputSpec> GetInputSpecInternal() override {
    return Kestrix::CallSpec::InputSpec::New();
  }
  std::shared_ptr<Kestrix::CallSpec::OutputSpec> GetOutputSpecInternal() override {
    auto spec = Kestrix::CallSpec::OutputSpec::New();
    // NewList gives the list-of-Disk shape, which the output spec declares as the root.
    spec->SetRootObject(Columns().NewList());
    return spec;
  }
  void ExecuteInternal(const std::shared_ptr<Input> &, const std::shared_ptr<Output> &output) override {
    // One disk: "/dev/sda", size 512, with a single partition labelled "boot".
    output->SetRootObject(Columns().List(std::vector<Disk>{{"/dev/sda", 512, {{"boot"}}}}));
  }
};

// root
//   disk   namespace: list (DiskList)
inline std::shared_ptr<Kestrix::AutoCli::Namespace> DiskTree() {
  auto root = Kestrix::AutoCli::Namespace::New();
  root->SubNamespace("disk")->RegisterNamespaceNode(std::make_shared<DiskList>(), "list");
  return root;
}

// status is what RunCommandLine returned; out and err hold the captured text of each stream.
struct RunResult {
  int status;
  std::string out;
  std::string err;
};

// width > 0: a terminal of that width; 0: output that is not a terminal.
inline RunResult RunLine(const NodePtr &root, const std::vector<std::string> &args, unsigned width = 0,
                         const std::vector<Kestrix::AutoCli::ProgramOption> &options = {}) {
  std::ostringstream out, err;
  // "prog" is the program name that the error messages start with; the terminal flag is set only
  // when width is nonzero, so RunLine cannot describe a pipe that has a width.
  const int status = Kestrix::AutoCli::RunCommandLine(root, args, "prog", out, err, {width > 0, width}, options);
  return {status, out.str(), err.str()};
}

}  // namespace KestrixTest

#pragma once
// A command written as what it states: its description, parameters, result
// and failure prefix. The framework builds its input and result declarations, rendering
// defaults and failure reports from that, so a command class holds those
// facts and the body of its execution, nothing else.

#include <memory>
#include <string>
#include <vector>

#include "kestrix/AutoCli.h"
#include "kestrix/CallSpec.h"
#include "kestrix/Export.h"
#include "kestrix/MetaObj.h"

namespace Kestrix::AutoCli {

class RecordColumns;

// The shape of a command's result.
class KESTRIX_API ResultShape {
 public:
  // One text value.
  static ResultShape Text();
  // Whether a change was made: the result of set commands.
  static ResultShape YesNo();
  // A list of the table's records, or one of them. The table, which must
  // outlive the command, also gives the command's rendering defaults.
  static ResultShape ListOf(const RecordColumns &columns);
  static ResultShape RecordOf(const RecordColumns &columns);

  // A new, empty result of this shape.
  std::shared_ptr<MetaObj::MetaObject> Template() const;
  const RecordColumns *Columns() const { return columns_; }

 private:
  enum class Kind { Text, YesNo, List, Record };
  ResultShape(Kind kind, const RecordColumns *columns) : kind_(kind), columns_(columns) {}
  Kind kind_;
  const RecordColumns *columns_;
};

// What a command states about itself, in the order help shows it. Every
// member has an initializer, so a command names only what it has.
struct CommandFacts {
  std::string description{};
  // A paragraph that help shows after the description.
  std::string helpNote{};
  std::vector<CallSpec::Parameter> parameters{};
  // Groups of parameter names of which a command line must give exactly one.
  std::vector<std::vector<std::string>> exactlyOneOf{};
  ResultShape result = ResultShape::YesNo();
  // The renderer used unless the user picks one; unset, the framework's.
  const char *formatter = nullptr;
  // What a failure's message starts with, e.g. "Unable to list CPUs: ".
  std::string failurePrefix{};
};

class KESTRIX_API DeclaredCommandBase : public Command {
 public:
  explicit DeclaredCommandBase(CommandFacts facts);

  std::shared_ptr<CallSpec::InputSpec> GetInputSpecInternal() override;
  std::shared_ptr<CallSpec::OutputSpec> GetOutputSpecInternal() override;
  // A new, empty record of the command's result table; null for a result
  // without one.
  std::shared_ptr<MetaObj::MetaStruct> GetOutputStructure() const;

 private:
  // What the declarations are built from on each request; the rest of the
  // facts are set on the node once.
  std::vector<CallSpec::Parameter> parameters_;
  std::vector<std::vector<std::string>> exactlyOneOf_;
  ResultShape result_;
};

// The base of a command class Self, which it gives New().
template <typename Self>
class DeclaredCommand : public DeclaredCommandBase {
 public:
  using DeclaredCommandBase::DeclaredCommandBase;

  // The command's one object, as registration attaches it.
  static std::shared_ptr<Self> New() { return std::make_shared<Self>(); }
};

}  // namespace Kestrix::AutoCli

/*
 * Turns a command's declared facts into what the command framework asks of it. The constructor
 * moves the parameters, exactly-one-of groups and result shape into the base, and each spec getter
 * builds a fresh input or output spec from them on every call. ResultShape pairs a kind with a
 * pointer to record columns that it does not own, so the columns must outlive it.
 */
#include "kestrix/DeclaredCommand.h"

#include <utility>

#include "kestrix/Columns.h"

namespace Kestrix::AutoCli {

ResultShape ResultShape::Text() { return {Kind::Text, nullptr}; }

ResultShape ResultShape::YesNo() { return {Kind::YesNo, nullptr}; }

ResultShape ResultShape::ListOf(const RecordColumns &columns) { return {Kind::List, &columns}; }

ResultShape ResultShape::RecordOf(const RecordColumns &columns) { return {Kind::Record, &columns}; }

// Text gives an empty string template and List and Record ask the columns; YesNo, and any value
// outside the enumerators, falls through to a boolean.
std::shared_ptr<MetaObj::MetaObject> ResultShape::Template() const {
  switch (kind_) {
    case Kind::Text: return MetaObj::MetaString::New();
    case Kind::List: return columns_->NewList();
    case Kind::Record: return columns_->Template();
    case Kind::YesNo: break;
  }
  return MetaObj::MetaBool::New();
}

DeclaredCommandBase::DeclaredCommandBase(CommandFacts facts)
    : parameters_(std::move(facts.parameters)), exactlyOneOf_(std::move(facts.exactlyOneOf)), result_(facts.result) {
  SetDescription(facts.description);
  SetHelpNote(facts.helpNote);
  SetDefaultOutputFormatter(facts.formatter);
  SetFailurePrefix(std::move(facts.failurePrefix));
  // Only the list and record factories attach columns, and those columns then set their own
  // defaults on this command.
  if (const RecordColumns *columns = result_.Columns()) columns->SetDefaults(*this);
}

std::shared_ptr<CallSpec::InputSpec> DeclaredCommandBase::GetInputSpecInternal() {
  auto spec = CallSpec::InputSpec::New(parameters_);
  for (const std::vector<std::string> &group : exactlyOneOf_) spec->RequireExactlyOneOf(group);
  return spec;
}

std::shared_ptr<CallSpec::OutputSpec> DeclaredCommandBase::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(result_.Template());
  return spec;
}

std::shared_ptr<MetaObj::MetaStruct> DeclaredCommandBase::GetOutputStructure() const {
  const RecordColumns *columns = result_.Columns();
  return columns ? columns->Template() : nullptr;
}

}  // namespace Kestrix::AutoCli

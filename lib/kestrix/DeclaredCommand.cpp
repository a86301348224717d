#include "kestrix/DeclaredCommand.h"

#include <utility>

#include "kestrix/Columns.h"

namespace Kestrix::AutoCli {

ResultShape ResultShape::Text() { return {Kind::Text, nullptr}; }

ResultShape ResultShape::YesNo() { return {Kind::YesNo, nullptr}; }

ResultShape ResultShape::ListOf(const RecordColumns &columns) { return {Kind::List, &columns}; }

ResultShape ResultShape::RecordOf(const RecordColumns &columns) { return {Kind::Record, &columns}; }

std::shared_ptr<MetaObj::MetaObject> ResultShape::Template() const {
  switch (kind_) {
    case Kind::Text: return MetaObj::MetaString::New();
    case Kind::List: return columns_->NewList();
    case Kind::Record: return columns_->Template();
    case Kind::YesNo: break;
  }
  return MetaObj::MetaBool::New();
}

DeclaredCommandBase::DeclaredCommandBase(CommandFacts facts) : facts_(std::move(facts)) {
  SetDescription(facts_.description);
  SetHelpNote(facts_.helpNote);
  SetDefaultOutputFormatter(facts_.formatter);
  SetFailurePrefix(facts_.failurePrefix);
  if (const RecordColumns *columns = facts_.result.Columns()) columns->SetDefaults(*this);
}

std::shared_ptr<CallSpec::InputSpec> DeclaredCommandBase::GetInputSpecInternal() {
  auto spec = CallSpec::InputSpec::New(facts_.parameters);
  for (const std::vector<std::string> &group : facts_.exactlyOneOf) spec->RequireExactlyOneOf(group);
  return spec;
}

std::shared_ptr<CallSpec::OutputSpec> DeclaredCommandBase::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(facts_.result.Template());
  return spec;
}

std::shared_ptr<MetaObj::MetaStruct> DeclaredCommandBase::GetOutputStructure() const {
  const RecordColumns *columns = facts_.result.Columns();
  return columns ? columns->Template() : nullptr;
}

}  // namespace Kestrix::AutoCli

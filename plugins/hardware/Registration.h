#pragma once
// Building blocks of the two registration entry points.

#include <memory>

#include "kestrix/AutoCli.h"

#define HARDWARE_EXPORT extern "C" __attribute__((visibility("default")))

HARDWARE_EXPORT void AutoCli_RegisterNamespaces(std::shared_ptr<Kestrix::AutoCli::NamespaceNode> parent);
HARDWARE_EXPORT void Usb_RegisterNamespaces(std::shared_ptr<Kestrix::AutoCli::NamespaceNode> parent);
// The plug-in's version, which the program's --version shows.
HARDWARE_EXPORT const char *AutoCli_PluginVersion();

namespace TarselCli {

using NodePtr = std::shared_ptr<Kestrix::AutoCli::NamespaceNode>;

// The child namespace of that name, made and attached after its siblings
// unless it exists; its description replaced.
inline NodePtr FetchNamespace(const NodePtr &parent, const char *name, const char *description) {
  NodePtr node = parent->SubNamespace(name);
  node->SetDescription(description);
  return node;
}

// Attaches the command under its verb; its one object is made when a
// command line or a listing first reaches it.
template <class CommandClass>
void AttachCommand(const NodePtr &parent, const char *verb) {
  parent->RegisterNamespaceNodeMaker(verb, [] { return NodePtr(CommandClass::New()); });
}

}  // namespace TarselCli

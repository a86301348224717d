#include "../Registration.h"

using namespace TarselCli;

void Usb_RegisterNamespaces(NodePtr parent) {
  NodePtr usb = NewNamespace("Tarsel USB Plugin.");
  NodePtr passthrough = NewNamespace(
      "Operations pertaining to configuration of USB passthrough devices, including enabling and disabling "
      "passthrough");
  NodePtr device = NewNamespace("Operations pertaining to passthrough of a particular usb device");
  passthrough->RegisterNamespaceNode(device, "device");
  usb->RegisterNamespaceNode(passthrough, "passthrough");
  parent->RegisterNamespaceNode(usb, "usb");
}

#include "Registration.h"

#include "DeviceDisable.h"
#include "DeviceEnable.h"
#include "DeviceList.h"

using namespace TarselCli;
using namespace TarselCli::usb;

void Usb_RegisterNamespaces(NodePtr parent) {
  NodePtr usb = NewNamespace("Tarsel USB Plugin.");
  NodePtr passthrough = NewNamespace(
      "Operations pertaining to configuration of USB passthrough devices, including enabling and disabling "
      "passthrough");
  NodePtr device = NewNamespace("Operations pertaining to passthrough of a particular usb device");
  AttachCommand<DeviceList>(device, "list");
  AttachCommand<DeviceDisable>(device, "disable");
  AttachCommand<DeviceEnable>(device, "enable");
  passthrough->RegisterNamespaceNode(device, "device");
  usb->RegisterNamespaceNode(passthrough, "passthrough");
  parent->RegisterNamespaceNode(usb, "usb");
}

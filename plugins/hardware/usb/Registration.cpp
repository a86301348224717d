/*
 * Builds the usb, passthrough and device namespaces under parent, one inside the next, each with
 * its description. It then attaches the list, disable and enable commands to the device node, so
 * they are reached as usb passthrough device list, disable and enable.
 */
#include "Registration.h"

#include "DeviceDisable.h"
#include "DeviceEnable.h"
#include "DeviceList.h"

using namespace TarselCli;
using namespace TarselCli::usb;

void Usb_RegisterNamespaces(NodePtr parent) {
  NodePtr usb = FetchNamespace(parent, "usb", "Tarsel USB Plugin.");
  NodePtr passthrough = FetchNamespace(usb, "passthrough",
                                       "Operations pertaining to configuration of USB passthrough devices, including "
                                       "enabling and disabling passthrough");
  NodePtr device =
      FetchNamespace(passthrough, "device", "Operations pertaining to passthrough of a particular usb device");
  AttachCommand<DeviceList>(device, "list");
  AttachCommand<DeviceDisable>(device, "disable");
  AttachCommand<DeviceEnable>(device, "enable");
}

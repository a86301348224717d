#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: rivivodoz developers
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: usb_passthrough
short_description: Release a USB device of a virtualization host for passthrough, or take it back
description:
  - Reads the device's state with
    C(rivivodoz hardware usb passthrough device list) and, when it differs
    from what is asked, runs C(rivivodoz hardware usb passthrough device enable)
    or C(disable).
  - The state is both whether the device is released now (C(Enabled)) and
    whether the program keeps it released, at boot and when it is plugged in
    again (C(Stored), a record beneath the host root in
    C(/etc/rivivodoz/usb-passthrough)). A device released now but not kept,
    or taken back but still kept, is changed, and the module runs C(enable)
    or C(disable) again, which writes or removes the record. A program that
    reports no C(Stored) keeps nothing, and only C(Enabled) is compared.
  - The program refuses, and the module fails with its message and kind, when
    the host has no USB/IP host driver (C(usbip-host)) to release the device
    to. Check mode does not foresee that refusal.
version_added: "0.1.0"
author: rivivodoz developers
options:
  device:
    description:
      - The device as the list shows it, C(BUS:DEV:VENDOR:PRODUCT), four
        hexadecimal numbers (C(2:a:46d:c52b)); leading zeros and letter case
        do not matter.
    type: str
    required: true
  enabled:
    description:
      - Whether the device is to be released for passthrough.
    type: bool
    required: true
extends_documentation_fragment:
  - rivivodoz.hardware.common
  - rivivodoz.hardware.common.changes
  - ansible.builtin.action_common_attributes
"""

EXAMPLES = r"""
- name: Release the licence dongle to the virtual machines
  rivivodoz.hardware.usb_passthrough:
    device: "2:3:781:5567"
    enabled: true
"""

RETURN = r"""
device:
  description:
    - The device's record after the task, as the list shows it; C(Stored)
      tells whether the device is kept released at boot and on replug.
    - In check mode, the record before with C(Enabled) and C(Stored) as they
      would be.
    - In diff mode, the diff's C(before) and C(after) are this record before
      and after the task.
  returned: success
  type: dict
  sample: {"Bus": "2", "Dev": "3", "VendorId": "781", "ProductId": "5567", "Enabled": true,
           "Stored": true, "Can Connect to VM": "yes", "Name": "Cruzer Blade"}
kind:
  description: On failure, the kind of the program's error (C(absent), C(permission), C(invalid), C(busy), C(error)).
  returned: failure
  type: str
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.rivivodoz.hardware.plugins.module_utils.rivivodoz import (
    COMMON_ARGUMENT_SPEC,
    Rivivodoz,
    RivivodozError,
)

FIELDS = ("Bus", "Dev", "VendorId", "ProductId")

# The list's field telling whether the device is kept released; programs that
# keep nothing do not print it.
STORED = "Stored"


def device_numbers(device):
    """The four numbers of BUS:DEV:VENDOR:PRODUCT, or None when it is not that."""
    parts = device.split(":")
    try:
        return tuple(int(part, 16) for part in parts) if len(parts) == 4 else None
    except ValueError:
        return None


def find_device(tool, device):
    numbers = device_numbers(device)
    if numbers is None:
        tool.fail(RivivodozError("Invalid device %r: expected BUS:DEV:VENDOR:PRODUCT in hexadecimal" % device, "invalid"))
    for entry in tool.run("hardware", "usb", "passthrough", "device", "list"):
        if tuple(int(entry[field], 16) for field in FIELDS) == numbers:
            return entry
    tool.fail(RivivodozError("No USB device %s on this host" % device, "absent"))


def main():
    argument_spec = dict(
        COMMON_ARGUMENT_SPEC, device=dict(type="str", required=True), enabled=dict(type="bool", required=True)
    )
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    tool = Rivivodoz(module)
    enabled = module.params["enabled"]
    try:
        before = find_device(tool, module.params["device"])
        if before["Enabled"] == enabled and before.get(STORED, enabled) == enabled:
            module.exit_json(changed=False, device=before)
        after = dict(before, Enabled=enabled)
        if STORED in before:
            after[STORED] = enabled
        if not module.check_mode:
            listed = ":".join(before[field] for field in FIELDS)
            tool.run("hardware", "usb", "passthrough", "device", "enable" if enabled else "disable", "--device", listed)
            after = find_device(tool, listed)
    except RivivodozError as error:
        tool.fail(error)
    module.exit_json(changed=True, device=after, diff=dict(before=before, after=after))


if __name__ == "__main__":
    main()

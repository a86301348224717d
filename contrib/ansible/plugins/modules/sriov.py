#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: rivivodoz developers
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: sriov
short_description: Set the number of SR-IOV virtual functions of a PCI device
description:
  - Reads the physical function's virtual functions, in force and kept for the
    next boot, with C(rivivodoz hardware pci sriov list) and, when they differ
    from what is asked, changes them with C(rivivodoz hardware pci sriov set),
    which makes the count now and keeps it for the next boot.
  - The program refuses, and the module fails with its message and kind, a
    function without SR-IOV or without a driver and a count beyond the
    function's (kind C(invalid)); check mode fails on these as well, as the
    list shows them. It also refuses to take down virtual functions that a
    virtual machine uses, or that the host itself uses (kind C(busy)) unless
    I(force) is given; check mode does not foresee these.
version_added: "0.1.0"
author: rivivodoz developers
options:
  device:
    description:
      - The physical function's address, C(SSSS:BB:DD.F) or C(BB:DD.F) (segment 0), hexadecimal.
    type: str
    required: true
  vf_count:
    description:
      - The number of virtual functions, 0 to the function's C(Total VF Count).
    type: int
    required: true
  autoprobe:
    description:
      - Whether drivers take the virtual functions as they appear; left as it
        is when not given.
    type: bool
  force:
    description:
      - Take down virtual functions even when the host itself uses one (a
        mounted filesystem, a network interface in use). One a virtual
        machine uses is never taken.
    type: bool
    default: false
extends_documentation_fragment:
  - rivivodoz.hardware.common
  - rivivodoz.hardware.common.changes
  - ansible.builtin.action_common_attributes
"""

EXAMPLES = r"""
- name: Make four virtual functions of the network card's first port
  rivivodoz.hardware.sriov:
    device: "0000:03:00.0"
    vf_count: 4

- name: Make them without host drivers, for passthrough
  rivivodoz.hardware.sriov:
    device: "03:00.0"
    vf_count: 4
    autoprobe: false
"""

RETURN = r"""
function:
  description:
    - The physical function as C(rivivodoz hardware pci sriov list) shows it
      after the task (C(Device ID), C(Current VF Count), C(Autoprobe), C(Stored VF Count),
      C(VFs)); in check mode, the counts as they would be.
  returned: success
  type: dict
  sample: {"Device ID": "0000:03:00.0", "Current VF Count": 4, "Autoprobe": true, "Stored VF Count": 4, "VFs": ["0000:03:10.0"]}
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
    full_pci_address,
)

FIELDS = "Device ID,Driver,Total VF Count,Current VF Count,Autoprobe,Stored VF Count,VFs"


def physical_function(tool, address):
    """The function's record of the SR-IOV list; fails as the program would
    for a function that is not there or has no SR-IOV."""
    for function in tool.run("hardware", "pci", "sriov", "list", "-o", FIELDS):
        if function["Device ID"] == address:
            return function
    present = any(function["Address"] == address for function in tool.run("hardware", "pci", "list", "-o", "Address"))
    if not present:
        tool.fail(RivivodozError("No PCI function %s on this host" % address, "absent"))
    tool.fail(RivivodozError("PCI function %s has no SR-IOV: it cannot make virtual functions" % address, "invalid"))


def refusal(function, count):
    """Why the program would refuse the count, as far as the list shows it."""
    if not function["Driver"]:
        return "PCI function %s has no driver: the kernel makes virtual functions only through the physical " \
               "function's driver (bind it first)" % function["Device ID"]
    if count < 0 or count > function["Total VF Count"]:
        return "PCI function %s offers 0 to %d virtual functions, not %d" % (
            function["Device ID"], function["Total VF Count"], count)
    return None


def main():
    argument_spec = dict(
        COMMON_ARGUMENT_SPEC,
        device=dict(type="str", required=True),
        vf_count=dict(type="int", required=True),
        autoprobe=dict(type="bool"),
        force=dict(type="bool", default=False),
    )
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    tool = Rivivodoz(module)
    count, autoprobe = module.params["vf_count"], module.params["autoprobe"]
    try:
        address = full_pci_address(module.params["device"])
        before = physical_function(tool, address)
        refused = refusal(before, count)
        if refused:
            tool.fail(RivivodozError(refused, "invalid"))
        after = dict(before, **{"Current VF Count": count, "Stored VF Count": count if count else -1})
        if autoprobe is not None:
            after["Autoprobe"] = autoprobe
        if after == before:
            module.exit_json(changed=False, function=before)
        if not module.check_mode:
            words = ["hardware", "pci", "sriov", "set", "--device-id", address, "--vf-count", str(count)]
            words += ["--autoprobe", "true" if autoprobe else "false"] if autoprobe is not None else []
            words += ["--force"] if module.params["force"] else []
            tool.run(*words)
            after = physical_function(tool, address)
    except RivivodozError as error:
        tool.fail(error)
    module.exit_json(changed=True, function=after, diff=dict(before=before, after=after))


if __name__ == "__main__":
    main()

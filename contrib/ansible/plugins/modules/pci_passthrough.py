#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: rivivodoz developers
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: pci_passthrough
short_description: Configure a PCI function of a virtualization host for passthrough
description:
  - Reads the function's configured and current owner with
    C(rivivodoz hardware pci list) and, when they differ from what is asked,
    changes them with C(rivivodoz hardware pci pcipassthru set).
  - Without I(apply_now) only the configuration is compared and changed; it
    takes effect at the next boot. With I(apply_now) the function must also be
    held by the passthrough driver (or given back to the host's) now, and is
    rebound when it is not.
  - The program refuses, and the module fails with its message and kind, to
    enable a function that cannot be passed through (a bridge, no IOMMU group,
    no reset), to enable a function that the host itself uses (a mounted
    filesystem, active swap, a network interface that is up with an address or
    a route, the boot display; kind C(busy)) unless I(force) is given, and to
    change a function a virtual machine is using. Check mode does not foresee
    these refusals; it reports the host's use in I(host_use).
  - With I(whole_group) every function of the device's IOMMU group that can be
    passed through is compared and changed, in one change that the program
    makes whole or not at all (C(--whole-group)); a virtual machine can use
    the group only when all of its endpoints are passed through.
version_added: "0.1.0"
author: rivivodoz developers
options:
  device:
    description:
      - The function's address, C(SSSS:BB:DD.F) or C(BB:DD.F) (segment 0), hexadecimal.
    type: str
    required: true
  enabled:
    description:
      - Whether the function is to be passed through to virtual machines.
    type: bool
    required: true
  apply_now:
    description:
      - Rebind the function's driver now, not only at the next boot.
    type: bool
    default: false
  force:
    description:
      - Enable passthrough even of a function that the host itself uses, which
        it then loses (a mounted filesystem's disk, the network interface of
        the connection Ansible uses). The task then warns what was taken.
      - Has no effect on disabling, which needs no such check.
    type: bool
    default: false
  whole_group:
    description:
      - Change every endpoint of the device's IOMMU group with it (bridges stay
        the host's), all of them or none. The program refuses the whole change
        when the host uses any of them, unless I(force).
    type: bool
    default: false
extends_documentation_fragment:
  - rivivodoz.hardware.common
  - rivivodoz.hardware.common.changes
  - ansible.builtin.action_common_attributes
"""

EXAMPLES = r"""
- name: Reserve the second port of the network card for virtual machines
  rivivodoz.hardware.pci_passthrough:
    device: "0000:03:00.1"
    enabled: true
    apply_now: true

- name: Pass a graphics card through with its audio function, which share an IOMMU group
  rivivodoz.hardware.pci_passthrough:
    device: "0000:01:00.0"
    enabled: true
    whole_group: true
    apply_now: true

- name: Give it back to the host at the next boot
  rivivodoz.hardware.pci_passthrough:
    device: "03:00.1"
    enabled: false
"""

RETURN = r"""
device:
  description:
    - The function's owners as the PCI list shows them after the task.
    - In check mode, as they would be.
  returned: success
  type: dict
  sample: {"Address": "0000:03:00.1", "Configured Owner": "VM Passthru", "Current Owner": "VM Passthru"}
group:
  description:
    - With I(whole_group), the owners of every function changed with the
      device (the device first), as the PCI list shows them after the task;
      in check mode, as they would be. Without it, the device alone.
  returned: success
  type: list
  elements: dict
  sample: [{"Address": "0000:01:00.0", "Configured Owner": "VM Passthru", "Current Owner": "VM Passthru"}]
host_use:
  description:
    - What the host itself used the function for before the task, as the
      C(Host Use) field of C(rivivodoz hardware pci pcipassthru list) shows it;
      empty when nothing, or when the function cannot be passed through.
  returned: success
  type: str
  sample: "/dev/nvme0n1p1, mounted on '/srv' (ext4)"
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

PASSTHROUGH = "VM Passthru"
HOST = "Ostrel"


def owners(tool, addresses):
    """The owners of each function, as the PCI list shows them, in that order."""
    listed = {function["Address"]: function for function in tool.run("hardware", "pci", "list")}
    for address in addresses:
        if address not in listed:
            tool.fail(RivivodozError("No PCI function %s on this host" % address, "absent"))
    return [{key: listed[address][key] for key in ("Address", "Configured Owner", "Current Owner")}
            for address in addresses]


def group_of(tool, address):
    """The address, then the other functions of its IOMMU group that can be
    passed through, as the passthrough list shows them."""
    listed = tool.run("hardware", "pci", "pcipassthru", "list", "-o", "Device ID,IOMMU Group")
    group = next((function["IOMMU Group"] for function in listed if function["Device ID"] == address), -1)
    return [address] + [function["Device ID"] for function in listed
                        if group >= 0 and function["IOMMU Group"] == group and function["Device ID"] != address]


def host_use(tool, address):
    """What the host uses the function for, as the passthrough list shows it."""
    for function in tool.run("hardware", "pci", "pcipassthru", "list", "-o", "Device ID,Host Use"):
        if function["Device ID"] == address:
            return function["Host Use"]
    return ""


def main():
    argument_spec = dict(
        COMMON_ARGUMENT_SPEC,
        device=dict(type="str", required=True),
        enabled=dict(type="bool", required=True),
        apply_now=dict(type="bool", default=False),
        force=dict(type="bool", default=False),
        whole_group=dict(type="bool", default=False),
    )
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    tool = Rivivodoz(module)
    enabled, apply_now = module.params["enabled"], module.params["apply_now"]
    whole_group = module.params["whole_group"]
    wanted_owner = PASSTHROUGH if enabled else HOST
    try:
        address = full_pci_address(module.params["device"])
        before = owners(tool, group_of(tool, address) if whole_group else [address])
        in_use = host_use(tool, address)
        after = [dict(function, **{"Configured Owner": wanted_owner}) for function in before]
        if apply_now:
            for function in after:
                function["Current Owner"] = wanted_owner
        if after == before:
            module.exit_json(changed=False, device=before[0], group=before, host_use=in_use)
        if not module.check_mode:
            words = ["hardware", "pci", "pcipassthru", "set", "--device-id", address]
            words += ["--enable", "true" if enabled else "false"] + (["--apply-now"] if apply_now else [])
            words += ["--force"] if module.params["force"] and enabled else []
            words += ["--whole-group"] if whole_group else []
            tool.run(*words)
            after = owners(tool, [function["Address"] for function in before])
            if enabled and in_use:
                module.warn("PCI function %s was passed through by force, though the host used it: %s"
                            % (address, in_use))
    except RivivodozError as error:
        tool.fail(error)
    module.exit_json(changed=True, device=after[0], group=after, host_use=in_use,
                     diff=dict(before=before[0], after=after[0]) if len(before) == 1 else dict(before=before, after=after))


if __name__ == "__main__":
    main()

#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: rivivodoz developers
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: boot_order
short_description: Set the firmware's boot order and next boot on an EFI host
description:
  - Reads the boot options with C(rivivodoz hardware bootdevice list) and,
    when the order or the next boot is not the one asked for, changes them
    with C(rivivodoz hardware bootdevice set).
  - Options are named by their number as 4 hexadecimal digits, either case
    (C(0003), C(000a)), as in the firmware's variable names C(Boot####).
  - The firmware keeps the order and the next boot itself, and removes the
    next boot when it boots from it; the program records nothing beside them.
  - The order and the next option are checked against the host's options
    before anything is written, in check mode as in a real run.
version_added: "0.1.0"
author: rivivodoz developers
options:
  order:
    description:
      - The options in the order the firmware is to try them, each once.
      - Every option of the host must be named, unless I(partial) is set.
    type: list
    elements: str
  partial:
    description:
      - Accept an I(order) that leaves options out; firmware may delete the
        options missing from the order. Only with I(order).
    type: bool
  next:
    description:
      - The option to start from at the next boot only.
      - Excludes I(clear_next).
    type: str
  clear_next:
    description:
      - Remove the next boot's option, so that the order applies.
    type: bool
extends_documentation_fragment:
  - rivivodoz.hardware.common
  - rivivodoz.hardware.common.changes
  - ansible.builtin.action_common_attributes
"""

EXAMPLES = r"""
- name: Boot from the network once, then from the disk again
  rivivodoz.hardware.boot_order:
    order: ["0001", "0000", "0003"]
    next: "0003"

- name: No next boot of its own
  rivivodoz.hardware.boot_order:
    clear_next: true
"""

RETURN = r"""
boot:
  description:
    - The boot order (C(order), option numbers in upper-case hexadecimal)
      and the next boot's option (C(next), C("") when there is none) after
      the task; in check mode, what they would be.
    - In diff mode, the diff's C(before) and C(after) are this record before
      and after the task.
  returned: success
  type: dict
  sample: {"order": ["0001", "0000", "0003"], "next": "0003"}
kind:
  description: On failure, the kind of the program's error (C(absent), C(permission), C(invalid), C(busy), C(error)).
  returned: failure
  type: str
"""

import re

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.rivivodoz.hardware.plugins.module_utils.rivivodoz import (
    COMMON_ARGUMENT_SPEC,
    Rivivodoz,
    RivivodozError,
)

PREFIX = "Unable to set the boot order: "
SEE_LIST = " (see: rivivodoz hardware bootdevice list)"
OPTION_ID = re.compile(r"[0-9A-Fa-f]{4}\Z")


def option_id(number):
    return "%04X" % number


def host_state(tool):
    """The host's options (ids), and its boot state: order and next."""
    options = tool.run("hardware", "bootdevice", "list", "-o", "Id,Boot Order,Next Boot")
    ordered = sorted((option for option in options if option["Boot Order"] > 0), key=lambda option: option["Boot Order"])
    nexts = [option_id(option["Id"]) for option in options if option["Next Boot"]]
    state = {"order": [option_id(option["Id"]) for option in ordered], "next": nexts[0] if nexts else ""}
    return [option_id(option["Id"]) for option in options], state


def wanted_id(text, existing):
    """The option id as the firmware names it; the program's refusal for one
    it would refuse."""
    if not OPTION_ID.match(text):
        raise RivivodozError(
            PREFIX + 'Invalid boot option id "%s"; expected 4 hexadecimal digits, as 0003%s' % (text[:16], SEE_LIST),
            "invalid")
    if text.upper() not in existing:
        raise RivivodozError(PREFIX + "There is no boot option %s%s" % (text.upper(), SEE_LIST), "invalid")
    return text.upper()


def wanted_order(order, partial, existing):
    wanted = []
    for text in order:
        number = wanted_id(text, existing)
        if number in wanted:
            raise RivivodozError(PREFIX + "Boot option %s is named twice in the order" % number, "invalid")
        wanted.append(number)
    left = sorted((number for number in existing if number not in wanted), key=lambda number: int(number, 16))
    if left and not partial:
        raise RivivodozError(
            PREFIX + "The order leaves out boot options %s, which firmware may delete when they are missing from the "
            "order; name them too, or pass --partial" % ", ".join(left), "invalid")
    return wanted


def main():
    argument_spec = dict(
        COMMON_ARGUMENT_SPEC,
        order=dict(type="list", elements="str"),
        # No defaults: a default counts as given to required_one_of.
        partial=dict(type="bool"),
        next=dict(type="str"),
        clear_next=dict(type="bool"),
    )
    module = AnsibleModule(
        argument_spec=argument_spec,
        mutually_exclusive=[("next", "clear_next")],
        required_one_of=[("order", "next", "clear_next")],
        supports_check_mode=True,
    )
    tool = Rivivodoz(module)
    params = module.params
    if params["partial"] and params["order"] is None:
        module.fail_json(msg="partial applies to order only", kind="invalid")
    try:
        existing, before = host_state(tool)
        after = dict(before)
        words = []
        if params["order"] is not None:
            after["order"] = wanted_order(params["order"], params["partial"], existing)
            if after["order"] != before["order"]:
                words += ["--order", ",".join(after["order"])] + (["--partial"] if params["partial"] else [])
        if params["next"] is not None:
            after["next"] = wanted_id(params["next"], existing)
            if after["next"] != before["next"]:
                words += ["--next", after["next"]]
        if params["clear_next"]:
            after["next"] = ""
            if before["next"]:
                words += ["--clear-next"]
        if not words:
            module.exit_json(changed=False, boot=before)
        if not module.check_mode:
            tool.run("hardware", "bootdevice", "set", *words)
    except RivivodozError as error:
        tool.fail(error)
    module.exit_json(changed=True, boot=after, diff=dict(before=before, after=after))


if __name__ == "__main__":
    main()

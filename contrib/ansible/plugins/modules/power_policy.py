#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: rivivodoz developers
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: power_policy
short_description: Put a power policy in force on a virtualization host
description:
  - Reads the policy in force, and the one kept for the next boot, with
    C(rivivodoz hardware power policy get) and, when either is not the one
    asked for, sets it with C(rivivodoz hardware power policy set).
  - The program keeps the policy it sets beneath the host root
    (C(/etc/rivivodoz/power-policy)) and puts it back in force at boot. A
    host already running the policy asked for, but keeping none or another
    one (C(Stored Short Name)), is changed, and the module sets the policy
    again, which keeps it. A program that reports no C(Stored Short Name) keeps
    nothing, and only the policy in force is compared.
  - The policies are those of C(rivivodoz hardware power policy choices list);
    names are matched exactly, case included. C(custom) stands for settings
    made outside the policies and cannot be set or kept; asked for while in
    force, it leaves the host as it is whatever policy is kept.
version_added: "0.1.0"
author: rivivodoz developers
options:
  name:
    description:
      - The policy's name (C(High performance), C(Balanced), C(Low power)).
      - Exactly one of I(name) and I(short_name) is required.
    type: str
  short_name:
    description:
      - The policy's short name (C(performance), C(balanced), C(low-power)).
    type: str
extends_documentation_fragment:
  - rivivodoz.hardware.common
  - rivivodoz.hardware.common.changes
  - ansible.builtin.action_common_attributes
"""

EXAMPLES = r"""
- name: Low power on the spare hosts
  rivivodoz.hardware.power_policy:
    short_name: low-power

- name: Balanced, by its display name
  rivivodoz.hardware.power_policy:
    name: Balanced
"""

RETURN = r"""
policy:
  description:
    - The policy in force after the task (in check mode, the one that would
      be), with C(Stored Short Name), the short name of the policy kept for
      the next boot (C("") when none is kept).
    - In diff mode, the diff's C(before) and C(after) are this record before
      and after the task.
  returned: success
  type: dict
  sample: {"Id": 3, "Short Name": "low-power", "Name": "Low power", "Stored Short Name": "low-power"}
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


def as_in_force(choice):
    """A choices-list record in the shape of `power policy get`."""
    return {"Id": choice["Id"], "Short Name": choice["Short name"], "Name": choice["Name"]}


# The policy that stands for settings matching no other: listed among the
# choices, but `power policy set` refuses it with this message, and never kept.
CUSTOM = "custom"
CUSTOM_REFUSED = (
    "Unable to set power policy: The custom policy cannot be set: it stands for settings that match no other policy"
)


# The field of `power policy get` naming the policy kept for the next boot;
# programs that keep none do not print it.
STORED = "Stored Short Name"


def is_kept(policy):
    """Whether the host keeps the policy in force (a `power policy get`
    record) for the next boot, or cannot keep any: an older program, or
    custom."""
    return policy.get(STORED, policy["Short Name"]) == policy["Short Name"] or policy["Short Name"] == CUSTOM


def wanted_policy(tool, name, short_name):
    """The policy asked for, from the host's choices; fails when none matches
    or when it is one that cannot be set, in check mode as in a real run."""
    choices = tool.run("hardware", "power", "policy", "choices", "list")
    for choice in choices:
        if choice["Name"] == name or choice["Short name"] == short_name:
            if choice["Short name"] == CUSTOM:
                tool.fail(RivivodozError(CUSTOM_REFUSED, "invalid"))
            return as_in_force(choice)
    option, field, value = ("name", "Name", name) if name is not None else ("short_name", "Short name", short_name)
    valid = ", ".join(repr(choice[field]) for choice in choices)
    tool.fail(RivivodozError("Invalid policy: %s %r names none of: %s" % (option, value, valid), "invalid"))


def main():
    argument_spec = dict(COMMON_ARGUMENT_SPEC, name=dict(type="str"), short_name=dict(type="str"))
    module = AnsibleModule(
        argument_spec=argument_spec,
        mutually_exclusive=[("name", "short_name")],
        required_one_of=[("name", "short_name")],
        supports_check_mode=True,
    )
    tool = Rivivodoz(module)
    name, short_name = module.params["name"], module.params["short_name"]
    try:
        before = tool.run("hardware", "power", "policy", "get")
        in_force = before["Name"] == name or before["Short Name"] == short_name
        if in_force and is_kept(before):
            module.exit_json(changed=False, policy=before)
        # Set again when only the kept policy differs: setting keeps it.
        after = dict(before) if in_force else wanted_policy(tool, name, short_name)
        if STORED in before:
            after[STORED] = after["Short Name"]
        if not module.check_mode:
            tool.run("hardware", "power", "policy", "set", "--id", str(after["Id"]))
    except RivivodozError as error:
        tool.fail(error)
    module.exit_json(changed=True, policy=after, diff=dict(before=before, after=after))


if __name__ == "__main__":
    main()

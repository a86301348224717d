#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: rivivodoz developers
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: tpm_tag
short_description: Keep a virtualization host's tag in its TPM
description:
  - Reads the tag with C(rivivodoz hardware tpm tag get) and stores the value
    asked for with C(rivivodoz hardware tpm tag set), or removes it with
    C(rivivodoz hardware tpm tag clear), only when the TPM holds something
    else.
  - A host whose TPM holds no tag (the program says C(TPM tag does not exist))
    counts as C(state=absent) already. Any other failure of the reading, a
    host without a TPM or a setting that names a missing password file
    among them, fails the task with the program's message and kind, so the
    task never reports a tag absent that it could not see.
version_added: "0.1.0"
author: rivivodoz developers
options:
  value:
    description:
      - The tag, 1 to 1024 hexadecimal digits (1 to 512 bytes) in either
        case. An odd count makes the first digit alone the first byte
        (C(abc) is stored, and read back, as C(0abc)).
      - Required with C(state=present).
    type: str
  state:
    description:
      - Whether the TPM is to hold the tag.
    type: str
    choices: [present, absent]
    default: present
extends_documentation_fragment:
  - rivivodoz.hardware.common
  - rivivodoz.hardware.common.changes
  - ansible.builtin.action_common_attributes
notes:
  - The TPM is C(/dev/tpm0) beneath the host root unless C(RIVIVODOZ_TPM_TCTI)
    names another transport; C(RIVIVODOZ_TPM_OWNER_AUTH_FILE) holds the owner
    password if it is not the built-in one.
  - The tag commands keep a lock and a journal beneath the host root
    (C(/run/rivivodoz), C(/var/lib/rivivodoz)); they need root on a real host.
"""

EXAMPLES = r"""
- name: Tag the host with its rack position
  rivivodoz.hardware.tpm_tag:
    value: "0a1b2c"

- name: Remove the tag
  rivivodoz.hardware.tpm_tag:
    state: absent

- name: Through the kernel's resource manager
  rivivodoz.hardware.tpm_tag:
    value: "0a1b2c"
  environment:
    RIVIVODOZ_TPM_TCTI: "device:/dev/tpmrm0"
"""

RETURN = r"""
value:
  description: The tag after the task (in check mode, as it would be), as the program prints it; null when there is none.
  returned: success
  type: str
  sample: "0a1b2c"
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

TAG_DIGITS = re.compile(r"[0-9a-fA-F]{1,1024}\Z")


def as_stored(value):
    """The tag as `tpm tag get` prints it once set: lower case, whole bytes."""
    value = value.lower()
    return "0" + value if len(value) % 2 else value


NO_TAG = "TPM tag does not exist"


def stored_tag(tool):
    """The TPM's tag, or None when the TPM holds none. Other failures of kind
    absent (no TPM, a missing file that a setting names) are raised: they
    leave unknown what the TPM holds."""
    try:
        return tool.run("hardware", "tpm", "tag", "get")
    except RivivodozError as error:
        if error.message.startswith(NO_TAG):
            return None
        raise


def state_of(tag):
    return {"state": "absent"} if tag is None else {"state": "present", "value": tag}


def main():
    argument_spec = dict(
        COMMON_ARGUMENT_SPEC,
        value=dict(type="str"),
        state=dict(type="str", choices=["present", "absent"], default="present"),
    )
    module = AnsibleModule(
        argument_spec=argument_spec, required_if=[("state", "present", ["value"])], supports_check_mode=True
    )
    tool = Rivivodoz(module)
    value = module.params["value"]
    if module.params["state"] == "present" and not TAG_DIGITS.match(value):
        tool.fail(RivivodozError("Invalid tag %r: expected 1 to 1024 hexadecimal digits" % value[:64], "invalid"))
    wanted = as_stored(value) if module.params["state"] == "present" else None
    try:
        before = stored_tag(tool)
        if before == wanted:
            module.exit_json(changed=False, value=before)
        if not module.check_mode:
            if wanted is None:
                tool.run("hardware", "tpm", "tag", "clear")
            else:
                tool.run("hardware", "tpm", "tag", "set", "--data", wanted)
    except RivivodozError as error:
        tool.fail(error)
    module.exit_json(changed=True, value=wanted, diff=dict(before=state_of(before), after=state_of(wanted)))


if __name__ == "__main__":
    main()

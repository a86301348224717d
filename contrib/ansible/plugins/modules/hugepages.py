#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: rivivodoz developers
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: hugepages
short_description: Reserve huge pages of a size on a virtualization host, per NUMA node
description:
  - Reads the huge pages of the size with C(rivivodoz hardware memory
    hugepages list) and, when the count in force or the one kept for the next
    boot is not the one asked for, sets it with C(rivivodoz hardware memory
    hugepages set).
  - The count compared is the node's C(Total Pages) less its C(Surplus Pages)
    (without I(node), the sum over the nodes), the pages the kernel keeps
    whether used or not.
  - The program keeps the count it sets beneath the host root
    (C(/etc/rivivodoz/hugepages)) and puts it back at boot. A count in force
    but not kept is a change; the module sets it again, which keeps it.
  - The kernel makes huge pages out of free memory and may give fewer than
    asked; the program then puts the old count back and the module fails with
    the program's message, which says how to reserve them at boot.
version_added: "0.1.0"
author: rivivodoz developers
options:
  size:
    description:
      - The page size, as the program takes it (C(2M), C(1G), C(2048kB)); one
        the host supports.
    type: str
    required: true
  count:
    description:
      - The number of pages.
    type: int
    required: true
  node:
    description:
      - The NUMA node to hold the pages. Without it, the count is the whole
        host's, which the kernel spreads over the nodes.
    type: int
extends_documentation_fragment:
  - rivivodoz.hardware.common
  - rivivodoz.hardware.common.changes
  - ansible.builtin.action_common_attributes
"""

EXAMPLES = r"""
- name: 512 pages of 2 MiB on node 0 for the guests pinned there
  rivivodoz.hardware.hugepages:
    size: 2M
    count: 512
    node: 0

- name: Four 1 GiB pages spread by the kernel
  rivivodoz.hardware.hugepages:
    size: 1G
    count: 4
"""

RETURN = r"""
hugepages:
  description:
    - The pages of the size after the task (in check mode, what they would
      be) on the node, or on the whole host without I(node), with C(Page Size) in
      KiB, C(NUMA Node) (-1 for the whole host), C(Pages), the count in force
      without surplus pages, and C(Kept Pages), the count kept for the next
      boot (C("") when none is kept).
    - In diff mode, the diff's C(before) and C(after) are this record before
      and after the task.
  returned: success
  type: dict
  sample: {"Page Size": 2048, "NUMA Node": 0, "Pages": 512, "Kept Pages": "512"}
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

FIELDS = "Page Size,NUMA Node,Total Pages,Surplus Pages,Kept Pages,Kept Host Pages"

# KiB per unit letter of a size, as the program reads it.
UNITS = {"k": 1, "m": 1024, "g": 1024 * 1024}


def size_kib(text):
    """KiB of "2M", "2MiB", "1G", "2048kB"; None for anything else."""
    match = re.match(r"^([0-9]+)([kKmMgG])(?:[iI]?[bB])?$", text)
    if not match or int(match.group(1)) == 0:
        return None
    return int(match.group(1)) * UNITS[match.group(2).lower()]


def size_text(kib):
    for unit, factor in (("GiB", 1024 * 1024), ("MiB", 1024)):
        if kib % factor == 0:
            return "%d %s" % (kib // factor, unit)
    return "%d KiB" % kib


def pages_of(tool, size, node):
    """The record of the pages asked about, from the host's list; fails, in
    check mode as in a real run, when the host has no such size or node."""
    kib = size_kib(size)
    if kib is None:
        tool.fail(RivivodozError("Invalid size: %r is not a page size; give a number with k, M or G, as 2M or 1G"
                                 % size, "invalid"))
    pools = tool.run("hardware", "memory", "hugepages", "list", "-o", FIELDS)
    sizes = sorted(set(pool["Page Size"] for pool in pools))
    if kib not in sizes:
        valid = ", ".join(size_text(each) for each in sizes) or "none"
        tool.fail(RivivodozError("This host has no huge pages of %s; its sizes are %s" % (size_text(kib), valid),
                                 "invalid"))
    pools = [pool for pool in pools if pool["Page Size"] == kib]
    if node is None:
        return {"Page Size": kib, "NUMA Node": -1,
                "Pages": sum(pool["Total Pages"] - pool["Surplus Pages"] for pool in pools),
                "Kept Pages": pools[0]["Kept Host Pages"]}
    for pool in pools:
        if pool["NUMA Node"] == node:
            return {"Page Size": kib, "NUMA Node": node, "Pages": pool["Total Pages"] - pool["Surplus Pages"],
                    "Kept Pages": pool["Kept Pages"]}
    valid = ", ".join(str(pool["NUMA Node"]) for pool in pools if pool["NUMA Node"] >= 0) or "none"
    tool.fail(RivivodozError("This host has no NUMA node %d; its nodes are %s" % (node, valid), "invalid"))


def main():
    argument_spec = dict(COMMON_ARGUMENT_SPEC, size=dict(type="str", required=True),
                         count=dict(type="int", required=True), node=dict(type="int"))
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    tool = Rivivodoz(module)
    size, count, node = module.params["size"], module.params["count"], module.params["node"]
    if count < 0:
        tool.fail(RivivodozError("Invalid count: %d; give 0 or more pages" % count, "invalid"))
    try:
        before = pages_of(tool, size, node)
        after = dict(before, **{"Pages": count, "Kept Pages": str(count)})
        if before == after:
            module.exit_json(changed=False, hugepages=before)
        if not module.check_mode:
            words = ["hardware", "memory", "hugepages", "set", "--size", size, "--count", str(count)]
            if node is not None:
                words += ["--node", str(node)]
            tool.run(*words)
    except RivivodozError as error:
        tool.fail(error)
    module.exit_json(changed=True, hugepages=after, diff=dict(before=before, after=after))


if __name__ == "__main__":
    main()

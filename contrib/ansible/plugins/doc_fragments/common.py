# -*- coding: utf-8 -*-
# Copyright: rivivodoz developers
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    # The options of module_utils/rivivodoz.py, which every module takes.
    DOCUMENTATION = r"""
options:
  executable:
    description:
      - The rivivodoz program. A name without a slash is looked up in C(PATH).
    type: str
    default: rivivodoz
  sysroot:
    description:
      - Root folder of the host to read and change, passed to the program as
        C(RIVIVODOZ_SYSROOT). Unset, the host's own root C(/).
    type: path
notes:
  - The program runs with C(--formatter json), its arguments passed as they
    stand (no shell). On failure the module reports the program's message as
    C(msg) and its error kind as C(kind) (C(absent), C(permission),
    C(invalid), C(busy) or C(error)); a program that writes no error document
    gives its standard error text and kind C(error).
  - Other settings of the program (C(RIVIVODOZ_TPM_TCTI),
    C(RIVIVODOZ_TPM_OWNER_AUTH_FILE), C(RIVIVODOZ_PCI_IDS)) come from the
    task's C(environment) keyword.
"""

    # What the modules that change the host support: all of them tell what
    # they would change in check mode and show it as a diff.
    CHANGES = r"""
attributes:
  check_mode:
    support: full
  diff_mode:
    support: full
  platform:
    platforms: posix
"""

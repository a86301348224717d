#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: rivivodoz developers
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: facts
short_description: Gather a virtualization host's hardware facts with rivivodoz
description:
  - Runs C(rivivodoz --formatter json) for the host's processors, memory,
    platform identity, PCI functions, IOMMU readiness and groups, boot
    devices, power policy and trusted-boot status, and sets them as
    C(ansible_facts.rivivodoz).
  - Records keep the program's field names (C(Device Class), C(CPU Threads));
    integers are numbers and booleans are booleans, as in the program's json
    output.
  - A part the host does not have (the program reports error kind
    C(absent)) is left out of the facts and named in C(omitted). Any other
    error fails the module with its message and kind.
  - "The parts that a real host may lack, and why: C(boot_devices) on a host
    that did not start from EFI firmware (no C(/sys/firmware/efi)), or in a
    container without it; C(power_policy) on a host without cpufreq policies
    or a platform profile (most virtual machines, or C(cpufreq) disabled in
    the firmware); C(platform) on a host without DMI tables (some ARM boards,
    some virtual machines); C(memory) on a host whose kernel lists no memory
    blocks (no C(/sys/devices/system/memory)). C(version), C(cpu), C(cpus),
    C(cpu_isolation), C(hugepages), C(pci), C(pci_links), C(pci_degraded_links), C(iommu), C(iommu_groups),
    C(sriov), C(kept_settings), C(kept_drift) and C(trusted_boot) are always there: a host without a TPM has
    C(trusted_boot) with C(Tpm Present) false, one
    without PCI an empty C(pci), and one without an IOMMU an empty
    C(iommu_groups) and C(iommu) with C(Ready) false."
  - A playbook that uses a part that may be missing guards it, as the
    examples show.
version_added: "0.1.0"
author: rivivodoz developers
extends_documentation_fragment:
  - rivivodoz.hardware.common
  - ansible.builtin.action_common_attributes
  - ansible.builtin.action_common_attributes.facts
attributes:
  check_mode:
    support: full
  diff_mode:
    support: none
  facts:
    support: full
  platform:
    platforms: posix
notes:
  - Runs the program once, with C(--batch), one command line for C(--version)
    and one for each part.
"""

EXAMPLES = r"""
- name: Gather rivivodoz facts
  rivivodoz.hardware.facts:

- name: The network functions (class 0x0200)
  ansible.builtin.debug:
    msg: "{{ ansible_facts.rivivodoz.pci | selectattr('Device Class', 'equalto', 512) | map(attribute='Address') }}"

- name: The first boot device, on hosts that started from EFI firmware
  ansible.builtin.debug:
    msg: "{{ ansible_facts.rivivodoz.boot_devices[0] }}"
  when: "'boot_devices' in ansible_facts.rivivodoz"

- name: Gather them again, keeping what was left out
  rivivodoz.hardware.facts:
  register: gathered

- name: Why this host reports no power policy
  ansible.builtin.debug:
    msg: "{{ gathered.omitted.power_policy }}"
  when: "'power_policy' in gathered.omitted"

- name: Facts of a host tree mounted elsewhere
  rivivodoz.hardware.facts:
    sysroot: /mnt/host
    executable: /opt/rivivodoz/bin/rivivodoz
"""

RETURN = r"""
ansible_facts:
  description: The host's hardware as rivivodoz reports it.
  returned: success
  type: dict
  contains:
    rivivodoz:
      description: One entry per part; a part the host lacks is left out.
      type: dict
      contains:
        version:
          description: The program's version, from the first line of C(rivivodoz --version).
          type: str
          sample: "0.1.0"
        cpu:
          description:
            - C(hardware cpu global get) (packages, cores, threads, hyperthreading).
            - C(Hyperthreading Stored) is the hyperthreading setting the host
              restores at boot (C(on), C(off), or C("") when none is kept).
          type: dict
        cpus:
          description: C(hardware cpu list), one record per CPU.
          type: list
          elements: dict
        cpu_isolation:
          description:
            - C(hardware cpu isolation get), the CPU isolation in force.
            - C(IRQs On Isolated CPUs) lists the interrupts that still reach
              an isolated CPU; C(Warnings) what defeats the isolation.
          type: dict
          sample: {"Isolated CPUs": "2-3", "Nohz Full CPUs": "", "Kernel Command Line": ["isolcpus=2-3"], "Warnings": []}
        memory:
          description: C(hardware memory get).
          type: dict
        hugepages:
          description:
            - C(hardware memory hugepages list) with every field, one record
              per page size and NUMA node (C(NUMA Node) -1 on a host without
              NUMA nodes); empty on a kernel without huge pages.
            - C(Kept Pages) and C(Kept Host Pages) are the counts the host
              restores at boot for the node and for the whole host (C("") when
              none is kept).
          type: list
          elements: dict
          sample: [{"Page Size": 2048, "NUMA Node": 0, "Total Pages": 512, "Free Pages": 484, "Surplus Pages": 0, "Reserved Pages": 12, "Default Size": true, "Kept Pages": "512", "Kept Host Pages": ""}]
        platform:
          description: C(hardware platform get) (vendor, product, serial number, UUID).
          type: dict
        pci:
          description: C(hardware pci list), one record per PCI function with every field.
          type: list
          elements: dict
        pci_links:
          description:
            - C(hardware pci list -o) the link and error fields, one record per
              PCI function; -1 where the kernel gives no such value (a function
              that is not PCI Express, one without error reporting).
            - Speeds are MT/s per lane (8000 for 8.0 GT/s); C(Link Degraded) is
              true when the link is up on fewer lanes than it can use.
          type: list
          elements: dict
          sample: [{"Address": "0000:04:00.0", "Current Link Speed": 5000, "Max Link Speed": 5000, "Current Link Width": 2, "Max Link Width": 4, "Link Degraded": true, "AER Correctable Errors": 3, "AER Nonfatal Errors": 2, "AER Fatal Errors": 1, "Root Port Correctable Errors": -1, "Root Port Nonfatal Errors": -1, "Root Port Fatal Errors": -1}]
        pci_degraded_links:
          description: The addresses of the PCI functions whose link is degraded, from C(pci_links).
          type: list
          elements: str
          sample: ["0000:00:1c.0", "0000:04:00.0"]
        iommu:
          description:
            - C(hardware pci iommu get), whether the host can pass PCI
              functions through to virtual machines.
            - C(Reasons) says why not, each with what mends it.
          type: dict
          sample: {"Ready": true, "Reasons": [], "IOMMU Active": true, "IOMMU Kind": "Intel VT-d"}
        iommu_groups:
          description:
            - C(hardware pci iommugroup list -o 'Group,Type,Viable,Blocking Members'),
              one record per IOMMU group.
            - C(Viable) is whether the kernel would hand the group to a virtual
              machine now; C(Blocking Members) the addresses of the members
              whose host drivers keep it.
          type: list
          elements: dict
          sample: [{"Group": 1, "Type": "DMA", "Viable": false, "Blocking Members": ["0000:01:00.1"]}]
        sriov:
          description:
            - C(hardware pci sriov list) with every field, one record per
              SR-IOV physical function (empty on a host without one).
            - C(Stored VF Count) is the count the host restores at boot (-1 when
              none is kept).
          type: list
          elements: dict
          sample: [{"Device ID": "0000:04:00.0", "Driver": "igb", "Total VF Count": 7, "Current VF Count": 2, "Stored VF Count": 2}]
        kept_settings:
          description:
            - C(hardware kept list), one record per setting the host keeps
              for boot (empty when none is kept), beside the value in force.
            - C(Drift) is true when the value in force is not the one kept
              (or either cannot be read); C(Restored By) is what puts it back.
          type: list
          elements: dict
          sample: [{"Setting": "hyperthreading", "Record": "/etc/rivivodoz/hyperthreading", "Kept": "off", "In Force": "on", "Drift": true, "Restored By": "rivivodoz-restore.service"}]
        kept_drift:
          description: How many of C(kept_settings) drift, for a fleet to alert on.
          type: int
          sample: 1
        boot_devices:
          description: C(hardware bootdevice list), in boot order.
          type: list
          elements: dict
        power_policy:
          description:
            - C(hardware power policy get).
            - C(Stored Short Name) is the policy the host restores at boot
              (C("") when none is kept).
          type: dict
          sample: {"Id": 2, "Short Name": "balanced", "Name": "Balanced", "Stored Short Name": "balanced"}
        trusted_boot:
          description: C(hardware trustedboot get).
          type: dict
          sample: {"Tpm Present": true, "Drtm Enabled": false}
omitted:
  description: The parts left out because the host lacks them, each with the program's message.
  returned: always
  type: dict
  sample: {"boot_devices": "Unable to list Boot Devices: This host did not start from EFI firmware (no /sys/firmware/efi)"}
part:
  description: On failure, the part whose command failed (C(version), C(cpu), C(pci), ...).
  returned: failure
  type: str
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
    version_from,
)

# Every field of the huge page records, the counts kept for boot included.
HUGEPAGE_FIELDS = "Page Size,NUMA Node,Total Pages,Free Pages,Surplus Pages,Reserved Pages,Default Size,Kept Pages,Kept Host Pages"

# The link and error fields of each PCI function, none of them shown by default.
PCI_LINK_FIELDS = ("Address,Current Link Speed,Max Link Speed,Current Link Width,Max Link Width,Link Degraded,"
                   "AER Correctable Errors,AER Nonfatal Errors,AER Fatal Errors,Root Port Correctable Errors,"
                   "Root Port Nonfatal Errors,Root Port Fatal Errors")

# Each fact and the command line that gives it, in the order of the batch.
PARTS = (
    ("version", ("--version",)),
    ("cpu", ("hardware", "cpu", "global", "get")),
    ("cpus", ("hardware", "cpu", "list")),
    ("cpu_isolation", ("hardware", "cpu", "isolation", "get")),
    ("memory", ("hardware", "memory", "get")),
    ("hugepages", ("hardware", "memory", "hugepages", "list", "-o", HUGEPAGE_FIELDS)),
    ("platform", ("hardware", "platform", "get")),
    ("pci", ("hardware", "pci", "list")),
    ("pci_links", ("hardware", "pci", "list", "-o", PCI_LINK_FIELDS)),
    ("iommu", ("hardware", "pci", "iommu", "get")),
    ("iommu_groups", ("hardware", "pci", "iommugroup", "list", "-o", "Group,Type,Viable,Blocking Members")),
    ("sriov", ("hardware", "pci", "sriov", "list", "-o", "Device ID,Driver,Total VF Count,Current VF Count,Autoprobe,"
               "VF Device ID,VFs,VF Drivers,Device IDs,Stored VF Count,Stored Device IDs")),
    ("kept_settings", ("hardware", "kept", "list")),
    ("boot_devices", ("hardware", "bootdevice", "list")),
    ("power_policy", ("hardware", "power", "policy", "get")),
    ("trusted_boot", ("hardware", "trustedboot", "get")),
)


def gather(tool):
    """The facts and the parts omitted, with why, from one batch of the
    parts' command lines; fails the module on any error but absence, naming
    the part (version for a batch refused as a whole: its first line)."""
    try:
        outcomes = tool.batch([words for _, words in PARTS])
    except RivivodozError as error:
        tool.fail(error, part="version")
    facts, omitted = {}, {}
    for (name, _), outcome in zip(PARTS, outcomes):
        if not isinstance(outcome, RivivodozError):
            facts[name] = outcome
        elif name == "version" or outcome.kind != "absent":
            tool.fail(outcome, part=name)
        else:
            omitted[name] = outcome.message
    try:
        facts["version"] = version_from(str(facts["version"]))
    except RivivodozError as error:
        tool.fail(error, part="version")
    facts["pci_degraded_links"] = degraded_links(facts["pci_links"])
    facts["kept_drift"] = sum(1 for setting in facts["kept_settings"] if setting["Drift"])
    return facts, omitted


def degraded_links(links):
    """The addresses of the functions whose link runs on fewer lanes than it can."""
    return [link["Address"] for link in links if link["Link Degraded"]]


def main():
    module = AnsibleModule(argument_spec=dict(COMMON_ARGUMENT_SPEC), supports_check_mode=True)
    facts, omitted = gather(Rivivodoz(module))
    module.exit_json(changed=False, ansible_facts={"rivivodoz": facts}, omitted=omitted)


if __name__ == "__main__":
    main()

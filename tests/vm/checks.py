#!/usr/bin/python3
"""Checks run inside the test guest, as root, on its real kernel.

Phase 1 compares each command with the guest's own tools, makes each change
for real and leaves changes for the reboot; phase 2 checks what survived the
reboot or was applied again at boot, and runs the read commands as a user
without root. Each check adds a line "ok NAME: DETAIL" or "FAIL NAME: DETAIL"
to the report.
"""

import contextlib
import datetime
import glob
import json
import os
import re
import subprocess
import sys
import time

SHARE = "/mnt"
REPORT = f"{SHARE}/report"
STATE = f"{SHARE}/state.json"  # what phase 1 left for phase 2 to find
TPM = {"RIVIVODOZ_TPM_TCTI": "device:/dev/tpmrm0"}
TPM2TOOLS = {"TPM2TOOLS_TCTI": "device:/dev/tpmrm0"}
TAG_INDEX = "0x1c10110"
OWNER_PASSWORD = "dirir"  # the program's built-in default
READER = "rvzreader"
E1000E = ("0x8086", "0x10d3")
USB_DISK = ("46f4", "0001")
USB_DISK_SERIAL = "RVZ0001"

failures = 0


def report(ok, name, detail=""):
    global failures
    failures += 0 if ok else 1
    line = f"{'ok' if ok else 'FAIL'} {name}: {detail}"
    print(line, flush=True)
    with open(REPORT, "a", encoding="utf-8") as out:
        out.write(line + "\n")


def check(name, ok, detail=""):
    report(bool(ok), name, detail)
    return bool(ok)


def sh(*args, env=None):
    result = subprocess.run(args, capture_output=True, text=True, env={**os.environ, **(env or {})}, check=False)
    return result.returncode, result.stdout + result.stderr


def rvz(*words, env=None, user=None):
    """Runs `rivivodoz hardware WORDS --formatter json`: (status, document)."""
    prefix = ["setpriv", f"--reuid={user}", f"--regid={user}", "--init-groups"] if user else []
    result = subprocess.run(prefix + ["rivivodoz", "hardware", *words, "--formatter", "json"],
                            capture_output=True, text=True, env={**os.environ, **(env or {})}, check=False)
    try:
        # A result goes to standard output, an error document to standard error.
        document = json.loads(result.stdout if result.stdout.strip() else result.stderr)
    except json.JSONDecodeError:
        document = {"unparsed": result.stdout + result.stderr}
    return result.returncode, document


def error_of(document):
    if isinstance(document, dict) and document.get("errors"):
        return document["errors"][0]
    return None


def read(path):
    with open(path, encoding="utf-8", errors="replace") as file:
        return file.read().strip()


def driver_of(sysfs_device):
    link = os.path.join(sysfs_device, "driver")
    return os.path.basename(os.readlink(link)) if os.path.islink(link) else None


def e1000e_slots():
    """The e1000e functions by slot ("0000:02:00"), each slot's in order."""
    slots = {}
    for device in sorted(glob.glob("/sys/bus/pci/devices/*")):
        if (read(f"{device}/vendor"), read(f"{device}/device")) == E1000E:
            address = os.path.basename(device)
            slots.setdefault(address.rsplit(".", 1)[0], []).append(address)
    return slots


def e1000e_address():
    """The e1000e alone in its slot."""
    for functions in e1000e_slots().values():
        if len(functions) == 1:
            return functions[0]
    raise SystemExit("no e1000e function alone in its slot in the guest")


def e1000e_pair():
    """The two e1000e functions of one slot."""
    for functions in e1000e_slots().values():
        if len(functions) == 2:
            return functions
    raise SystemExit("no slot with two e1000e functions in the guest")


def group_of(address):
    return int(os.path.basename(os.readlink(f"/sys/bus/pci/devices/{address}/iommu_group")))


def lscpu_summary():
    _, out = sh("lscpu", "-J")
    return {entry["field"].rstrip(":"): entry["data"] for entry in json.loads(out)["lscpu"]}


def online_cpus():
    _, out = sh("lscpu", "-J", "-e=CPU,ONLINE")
    return sorted(int(cpu["cpu"]) for cpu in json.loads(out)["cpus"] if cpu["online"] in (True, "yes"))


# --- reads compared with the guest's own tools -------------------------------

def check_cpu():
    status, cpus = rvz("cpu", "list")
    _, out = sh("lscpu", "-J", "-e=CPU,SOCKET,NODE,CORE")
    reference = {int(cpu["cpu"]): cpu for cpu in json.loads(out)["cpus"]}
    ours = {cpu["Id"]: cpu for cpu in cpus or []}
    mismatched = [cpu_id for cpu_id, cpu in ours.items()
                  if cpu_id not in reference or cpu["Package Id"] != int(reference[cpu_id]["socket"])
                  or cpu["Node"] != int(reference[cpu_id]["node"] or 0)]
    check("cpu list", status == 0 and set(ours) == set(reference) and not mismatched,
          f"{len(ours)} CPUs, {len(reference)} in lscpu, mismatched {mismatched}")

    status, global_ = rvz("cpu", "global", "get")
    summary = lscpu_summary()
    sockets, cores, threads = (int(summary[key]) for key in ("Socket(s)", "Core(s) per socket", "Thread(s) per core"))
    expected = {"CPU Packages": sockets, "CPU Cores": sockets * cores, "CPU Threads": int(summary["CPU(s)"]),
                "Hyperthreading Active": threads > 1}
    got = {key: (global_ or {}).get(key) for key in expected}
    check("cpu global get", status == 0 and got == expected, f"ours {got}, lscpu {expected}")


def check_cpu_places(name):
    """cpu list --all against lscpu's ONLINE column and the kernel's own
    topology files: offline CPUs are listed, with what they keep."""
    status, cpus = rvz("cpu", "list", "--all", "-o", "Id,Online,Core Id,Thread Siblings")
    _, out = sh("lscpu", "-J", "-e=CPU,ONLINE")
    online = {int(cpu["cpu"]): cpu["online"] in (True, "yes") for cpu in json.loads(out)["cpus"]}

    def topology(cpu, file):
        return read_or_empty(f"/sys/devices/system/cpu/cpu{cpu}/topology/{file}")

    expected = {cpu: {"Online": up, "Core Id": int(topology(cpu, "core_id") or -1),
                      "Thread Siblings": topology(cpu, "core_cpus_list") or topology(cpu, "thread_siblings_list")}
                for cpu, up in online.items()}
    got = {cpu["Id"]: {key: cpu[key] for key in ("Online", "Core Id", "Thread Siblings")} for cpu in cpus or []}
    check(name, status == 0 and got == expected,
          f"offline {sorted(cpu for cpu, up in online.items() if not up)}"
          + ("" if got == expected else f"; ours {got}, lscpu and sysfs {expected}"))


def lspci_functions():
    """Each function's fields; Module, which may repeat, as a list."""
    _, out = sh("lspci", "-vmm", "-D", "-nn", "-k")
    functions = {}
    for block in out.strip().split("\n\n"):
        fields = {"Module": []}
        for key, value in (line.split(":\t", 1) for line in block.splitlines() if ":\t" in line):
            if key == "Module":
                fields["Module"].append(value)
            else:
                fields[key] = value
        functions[fields["Slot"]] = fields
    return functions


def bracketed(text):
    return int(re.search(r"\[([0-9a-f]{4})\]$", text).group(1), 16)


def check_pci():
    status, devices = rvz("pci", "list")
    reference = lspci_functions()
    problems = []
    for device in devices or []:
        fields = reference.get(device["Address"])
        if fields is None:
            problems.append(f"{device['Address']} not in lspci")
            continue
        # The module of the bound driver, which lspci lists among the
        # modules that could drive the function.
        module = device["Module Name"]
        # A driver built into the kernel has no module: its own name stands.
        known = module in (fields["Module"] or [fields["Driver"]]) if "Driver" in fields else module == "None"
        expected = {"Vendor ID": bracketed(fields["Vendor"]), "Device ID": bracketed(fields["Device"]),
                    "Device Class": bracketed(fields["Class"]),
                    "Module Name": module if known else f"one of {fields['Module']} (driver {fields.get('Driver')})"}
        if "SVendor" in fields:
            expected["SubVendor ID"] = bracketed(fields["SVendor"])
            expected["SubDevice ID"] = bracketed(fields["SDevice"])
        got = {key: device[key] for key in expected}
        if got != expected:
            problems.append(f"{device['Address']}: ours {got}, lspci {expected}")
    missing = set(reference) - {device["Address"] for device in devices or []}
    check("pci list", status == 0 and not problems and not missing,
          f"{len(devices or [])} functions; {problems or ''} {sorted(missing) or ''}")

    status, passthru = rvz("pci", "pcipassthru", "list")
    capable = {device["Address"] for device in devices or [] if device["Passthru Capable"]}
    problems = [device["Address"] for device in devices or []
                if device["Passthru Capable"] and not os.path.exists(f"/sys/bus/pci/devices/{device['Address']}/iommu_group")]
    enabled_wrong = [entry["Device ID"] for entry in passthru or []
                     if entry["Enabled"] != (driver_of(f"/sys/bus/pci/devices/{entry['Device ID']}") == "vfio-pci")]
    check("pcipassthru list", status == 0 and {entry["Device ID"] for entry in passthru or []} == capable
          and not problems and not enabled_wrong,
          f"{len(passthru or [])} capable functions, all in IOMMU groups; without a group: {problems}; "
          f"enabled unlike the driver: {enabled_wrong}")


LINK_FIELDS = "Address,Current Link Speed,Max Link Speed,Current Link Width,Max Link Width,Link Degraded"
LNK = re.compile(r"\bLnk(Cap|Sta):\s.*?Speed ([0-9.]+)GT/s.*?Width x(\d+)")


def lspci_links():
    """Each function's link in lspci -vv: {"Cap": (MT/s, lanes), "Sta": (...)}."""
    _, out = sh("lspci", "-vv", "-D")
    links = {}
    for block in out.strip().split("\n\n"):
        found = {kind: (round(float(speed) * 1000), int(width)) for kind, speed, width in LNK.findall(block)}
        links[block.split()[0]] = found
    return links


def check_pci_links():
    """The link fields against lspci's LnkCap and LnkSta; a function lspci
    shows no link for has -1. Names the functions that showed a degraded
    link and a speed below its maximum alone."""
    status, listed = rvz("pci", "list", "-o", LINK_FIELDS)
    links = {link["Address"]: link for link in listed or []}
    reference = lspci_links()
    problems, degraded, slower = [], [], []
    for address, link in links.items():
        cap, sta = reference.get(address, {}).get("Cap", (-1, -1)), reference.get(address, {}).get("Sta", (-1, -1))
        expected = (sta[0], cap[0], sta[1], cap[1], 0 < sta[1] < cap[1])
        got = tuple(link[field] for field in ("Current Link Speed", "Max Link Speed", "Current Link Width",
                                               "Max Link Width", "Link Degraded"))
        if got != expected:
            problems.append(f"{address}: ours {got}, lspci {expected}")
        if link["Link Degraded"]:
            degraded.append(address)
        elif 0 <= sta[0] < cap[0]:
            slower.append(address)
    check("pci list: link speed and width as lspci's LnkSta and LnkCap", status == 0 and links and not problems,
          f"{len(links)} functions; {problems or ''}")
    check("pci list: a link narrower than its port is degraded, a slower one alone is not", degraded and slower,
          f"degraded {degraded}, slower only {slower}")


def sysfs_groups():
    """Each IOMMU group in sysfs: its members and their drivers."""
    return {int(os.path.basename(group)): {os.path.basename(member): driver_of(member)
                                           for member in sorted(glob.glob(f"{group}/devices/*"))}
            for group in glob.glob("/sys/kernel/iommu_groups/*")}


def listed_groups():
    status, groups = rvz("pci", "iommugroup", "list")
    return status, {group["Group"]: group for group in groups if status == 0}


def check_iommu_groups(name):
    status, groups = listed_groups()
    ours = {number: {member["Address"]: None if member["Driver"] == "None" else member["Driver"]
                     for member in group["Members"]} for number, group in groups.items()}
    reference = sysfs_groups()
    check(name, status == 0 and ours == reference and len(reference) > 1,
          f"{len(ours)} groups; {'' if ours == reference else f'ours {ours}, sysfs {reference}'}")


def check_iommu():
    status, record = rvz("pci", "iommu", "get")
    check("iommu get: ready, interrupts remapped", status == 0 and record.get("Ready") is True
          and not record.get("Reasons") and record.get("IOMMU Kind") and record.get("Interrupt Remapping"),
          f"{record}")
    check_iommu_groups("iommugroup list")


def group_record(number):
    _, groups = listed_groups()
    group = groups.get(number, {})
    return {key: group.get(key) for key in ("Group", "Viable", "Blocking Members")} | {
        "Members": [(member["Address"], member["Driver"]) for member in group.get("Members", [])]}


def check_group_passthrough(pair):
    """The two functions of one slot share a group: passing one through
    leaves it not viable, naming the other; --whole-group makes it viable."""
    first, second = pair
    number = group_of(first)
    check("the two functions of one slot share an IOMMU group", group_of(second) == number,
          f"{first} in {number}, {second} in {group_of(second)}")
    sh("modprobe", "vfio-pci")
    before = group_record(number)
    one = subprocess.run(["rivivodoz", "hardware", "pci", "pcipassthru", "set", "-d", first, "-e", "true", "-a"],
                         capture_output=True, text=True, check=False)
    half = group_record(number)
    check("pcipassthru set -e true -a of one function: warns, group not viable, the other named",
          one.returncode == 0 and second in one.stderr and "--whole-group" in one.stderr
          and driver_of(f"/sys/bus/pci/devices/{first}") == "vfio-pci"
          and half["Viable"] is False and half["Blocking Members"] == [second],
          f"before {before}; after {half}; stderr {one.stderr.strip()}")
    status, document = rvz("pci", "pcipassthru", "set", "-d", first, "-e", "true", "-a", "--whole-group")
    whole = group_record(number)
    check("pcipassthru set -e true -a --whole-group: group viable",
          status == 0 and whole["Viable"] is True and whole["Blocking Members"] == []
          and [driver_of(f"/sys/bus/pci/devices/{address}") for address in pair] == ["vfio-pci"] * 2,
          f"{whole}; {error_of(document) or ''}")
    return number


def check_group_after_reboot(pair, number):
    """The boot rule bound both functions of the group to vfio-pci again."""
    record = group_record(number)
    check("after reboot: the group viable again, put back by the boot rule",
          record["Viable"] is True and [driver_of(f"/sys/bus/pci/devices/{address}") for address in pair]
          == ["vfio-pci"] * 2, f"{record}")
    check_iommu_groups("after reboot: iommugroup list")


def efibootmgr():
    _, out = sh("efibootmgr")
    order = re.search(r"^BootOrder: (.*)$", out, re.M)
    entries = {int(number, 16): (active == "*", description.strip())
               for number, active, description in re.findall(r"^Boot([0-9A-F]{4})(\*?) (.*?)(?:\t.*)?$", out, re.M)}
    return [int(number, 16) for number in order.group(1).split(",")] if order else [], entries


def boot_devices_agree(name):
    order, entries = efibootmgr()
    status, devices = rvz("bootdevice", "list")
    got = {device["Id"]: (device["Enabled"], device["Description"], device["Boot Order"]) for device in devices or []}
    expected = {number: (active, description, order.index(number) + 1 if number in order else 0)
                for number, (active, description) in entries.items()}
    return check(name, status == 0 and got == expected,
                 f"order {['%04X' % number for number in order]}; ours {got if got != expected else 'the same'}"
                 + ("" if got == expected else f", efibootmgr {expected}"))


def check_bootdevice():
    status, out = sh("efibootmgr", "-c", "-d", "/dev/nvme0n1", "-p", "1", "-L", "rivivodoz-vm", "-l",
                     r"\EFI\rivivodoz\vm.efi")
    check("efibootmgr -c", status == 0, out.splitlines()[-1] if status else "")
    order, _ = efibootmgr()
    reordered = order[1:] + order[:1]  # the new entry, first, moves last
    sh("efibootmgr", "-o", ",".join("%04X" % number for number in reordered))
    boot_devices_agree("bootdevice list")
    return reordered


EFIVARS = "/sys/firmware/efi/efivars"
GLOBAL_VARIABLE = "8be4df61-93ca-11d2-aa0d-00e098032b8c"


def hex_id(number):
    return "none" if number is None else "%04X" % number


def efi_boot_state():
    """efibootmgr's BootCurrent and BootNext, None for one it does not show."""
    _, out = sh("efibootmgr")

    def number(name):
        found = re.search(rf"^{name}: ([0-9A-F]{{4}})$", out, re.M)
        return int(found.group(1), 16) if found else None
    return number("BootCurrent"), number("BootNext")


def is_immutable(variable):
    """Whether lsattr shows the efivarfs file's immutable flag."""
    _, out = sh("lsattr", f"{EFIVARS}/{variable}-{GLOBAL_VARIABLE}")
    return "i" in out.split()[0] if out.strip() else None


def next_boot_listed():
    """The ids bootdevice list marks as the next boot."""
    _, devices = rvz("bootdevice", "list", "-o", "Id,Next Boot")
    return [device["Id"] for device in devices or [] if device["Next Boot"]]


def check_bootdevice_set(order):
    """Reverses the order and names its last option for the next boot, with
    BootOrder made immutable first: efibootmgr agrees, and the flag is set
    again after the write. Gives the order and the next boot, for the reboot."""
    path = f"{EFIVARS}/BootOrder-{GLOBAL_VARIABLE}"
    was_immutable = is_immutable("BootOrder")
    sh("chattr", "+i", path)
    wanted = order[::-1]
    status, document = rvz("bootdevice", "set", "--order", ",".join(map(hex_id, wanted)), "--next",
                           hex_id(wanted[-1]))
    got, _ = efibootmgr()
    _, boot_next = efi_boot_state()
    check("bootdevice set --order --next: efibootmgr agrees", status == 0 and got == wanted and boot_next == wanted[-1],
          f"order {list(map(hex_id, got))}, BootNext {hex_id(boot_next)}; {error_of(document) or ''}")
    check("bootdevice set: BootOrder immutable again after the write", is_immutable("BootOrder") is True,
          f"lsattr before the test's chattr +i: {'immutable' if was_immutable else 'not immutable'}")
    if not was_immutable:
        sh("chattr", "-i", path)
    check("bootdevice list: Next Boot", next_boot_listed() == [wanted[-1]], f"{next_boot_listed()}")
    status, _ = rvz("bootdevice", "set", "--clear-next")
    _, cleared = efi_boot_state()
    check("bootdevice set --clear-next: efibootmgr shows no BootNext", status == 0 and cleared is None,
          f"BootNext {hex_id(cleared)}")
    status, _ = rvz("bootdevice", "set", "--next", hex_id(wanted[-1]))
    _, boot_next = efi_boot_state()
    check("bootdevice set --next (for the reboot)", status == 0 and boot_next == wanted[-1], hex_id(boot_next))
    boot_devices_agree("bootdevice list after set")
    return wanted, wanted[-1]


def check_boot_next_after_reboot(asked):
    """The firmware boots BootNext once and removes it; a kernel that QEMU
    hands to the firmware (-kernel) is started before BootNext is looked at,
    which then stays."""
    current, boot_next = efi_boot_state()
    booted_next = current == asked and boot_next is None
    kept_for_direct_kernel = current is None and boot_next == asked
    check("after reboot: BootNext booted once, or kept beside a direct kernel boot",
          booted_next or kept_for_direct_kernel,
          f"BootCurrent {hex_id(current)}, BootNext {hex_id(boot_next)}, asked {hex_id(asked)}")
    check("after reboot: bootdevice list: Next Boot", next_boot_listed() == ([] if boot_next is None else [boot_next]),
          f"{next_boot_listed()}")
    status, _ = rvz("bootdevice", "set", "--clear-next")
    _, cleared = efi_boot_state()
    check("after reboot: bootdevice set --clear-next", status == 0 and cleared is None, f"BootNext {hex_id(cleared)}")


def hwclock():
    status, out = sh("hwclock", "-r", "--utc")
    if status != 0:
        raise SystemExit(f"hwclock -r: {out}")
    return datetime.datetime.fromisoformat(out.strip().split("\n")[-1])


def clock_agrees(name):
    status, ours = rvz("clock", "get")
    theirs = hwclock()
    ours_time = datetime.datetime.fromisoformat(ours.replace("Z", "+00:00")) if isinstance(ours, str) else None
    return check(name, status == 0 and ours_time and abs((ours_time - theirs).total_seconds()) <= 2,
                 f"ours {ours}, hwclock {theirs.isoformat()}")


def nvread():
    _, public = sh("tpm2_nvreadpublic", env=TPM2TOOLS)
    if TAG_INDEX not in public:
        return None
    size = int(re.search(rf"{TAG_INDEX}:.*?size: (\d+)", public, re.S).group(1))
    result = subprocess.run(["tpm2_nvread", "-C", "o", "-P", OWNER_PASSWORD, "-s", str(size), TAG_INDEX],
                            capture_output=True, env={**os.environ, **TPM2TOOLS}, check=False)
    return result.stdout.hex() if result.returncode == 0 else f"tpm2_nvread failed: {result.stderr!r}"


def tag_of(document):
    return document.lower() if isinstance(document, str) else None


def tag_agrees(name, data):
    status, ours = rvz("tpm", "tag", "get", env=TPM)
    theirs = nvread()
    got = tag_of(ours) if status == 0 else error_of(ours)
    return check(name, (status == 0 and got == data == theirs) or (data is None and theirs is None and status != 0),
                 f"ours {got}, tpm2_nvread {theirs}")


def check_tpm():
    # A new TPM's owner password is empty, not the one the program assumes
    # without RIVIVODOZ_TPM_OWNER_AUTH_FILE: refused, and nothing defined.
    status, document = rvz("tpm", "tag", "set", "-d", "01", env=TPM)
    message = (error_of(document) or {}).get("message", "")
    check("tpm tag set with the wrong owner password", status != 0 and "RIVIVODOZ_TPM_OWNER_AUTH_FILE" in message
          and nvread() is None, message)
    sh("tpm2_changeauth", "-c", "o", OWNER_PASSWORD, env=TPM2TOOLS)
    for data in ("0123456789abcdef", "c0ffee"):
        status, document = rvz("tpm", "tag", "set", "-d", data, env=TPM)
        check(f"tpm tag set {data}", status == 0, str(error_of(document) or ""))
        tag_agrees(f"tpm tag get after set {data}", data)
    status, document = rvz("tpm", "tag", "clear", env=TPM)
    check("tpm tag clear", status == 0, str(error_of(document) or ""))
    tag_agrees("tpm tag get after clear", None)
    # The default device, /dev/tpm0: it reaches the TPM, which has no tag now.
    status, document = rvz("tpm", "tag", "get")
    check("tpm tag get on /dev/tpm0", (error_of(document) or {}).get("message") == "TPM tag does not exist",
          str(document))


def check_trustedboot():
    status, document = rvz("trustedboot", "get")
    log = "/sys/kernel/security/tpm0/binary_bios_measurements"
    _, events = sh("tpm2_eventlog", log)
    measured = events.count("EventType:")
    txt = "EV_SEPARATOR" in events and "DRTM" in events
    check("trustedboot get", status == 0 and document["Tpm Present"] is True and measured > 0
          and document["Drtm Enabled"] is txt,
          f"{document}; the firmware measured {measured} events into the TPM, none of them DRTM")


def check_usb():
    status, devices = rvz("usb", "passthrough", "device", "list")
    _, out = sh("lsusb")
    reference = {(int(bus), int(dev), vendor, product)
                 for bus, dev, vendor, product in re.findall(r"^Bus (\d+) Device (\d+): ID (\w{4}):(\w{4})", out, re.M)
                 if vendor != "1d6b"}  # root hubs are not devices to pass through
    ours = {(int(device["Bus"], 16), int(device["Dev"], 16), device["VendorId"].zfill(4), device["ProductId"].zfill(4))
            for device in devices or []}
    check("usb passthrough device list", status == 0 and ours == reference, f"ours {sorted(ours)}, lsusb {sorted(reference)}")
    return next(device for device in devices if (device["VendorId"].zfill(4), device["ProductId"].zfill(4)) == USB_DISK)


# --- CPU isolation ------------------------------------------------------------

def cpu_list(text):
    """The ids of a kernel CPU list ("0-1,3")."""
    ids = set()
    for part in filter(None, text.strip().split(",")):
        first, _, last = part.partition("-")
        ids.update(range(int(first), int(last or first) + 1))
    return ids


def list_text(ids):
    ranges = []
    for cpu in sorted(ids):
        if ranges and ranges[-1][1] == cpu - 1:
            ranges[-1][1] = cpu
        else:
            ranges.append([cpu, cpu])
    return ",".join(f"{a}" if a == b else f"{a}-{b}" for a, b in ranges)


def read_or_empty(path):
    try:
        with open(path, encoding="ascii") as file:
            text = file.read().strip()
    except FileNotFoundError:
        return ""
    return "" if text == "(null)" else text


def irqs_reaching(isolated):
    """The numbered interrupts of /proc/interrupts delivered to an isolated CPU."""
    reaching = {}
    with open("/proc/interrupts", encoding="ascii") as file:
        for line in file.readlines()[1:]:
            label = line.split(":", 1)[0].strip()
            if not label.isdigit():
                continue
            cpus = read_or_empty(f"/proc/irq/{label}/effective_affinity_list") or \
                read_or_empty(f"/proc/irq/{label}/smp_affinity_list")
            if cpu_list(cpus) & isolated:
                reaching[int(label)] = cpus
    return reaching


def check_isolation(name, expected_isolated):
    """cpu isolation get agrees with the kernel's files; on the second boot
    the kernel was started with isolcpus=2-3 irqaffinity=0-1."""
    status, record = rvz("cpu", "isolation", "get")
    isolated, nohz = read_or_empty("/sys/devices/system/cpu/isolated"), read_or_empty("/sys/devices/system/cpu/nohz_full")
    with open("/proc/cmdline", encoding="ascii") as file:
        words = [word for word in file.read().split()
                 if word.split("=")[0] in ("isolcpus", "nohz_full", "rcu_nocbs", "irqaffinity") and "=" in word]
    mask = int(read_or_empty("/proc/irq/default_smp_affinity").replace(",", ""), 16)
    expected = {"Isolated CPUs": isolated, "Nohz Full CPUs": nohz, "Kernel Command Line": words,
                "Default IRQ Affinity": list_text({cpu for cpu in range(mask.bit_length()) if mask >> cpu & 1}),
                "IRQs": irqs_reaching(cpu_list(isolated) | cpu_list(nohz))}
    got = {key: record.get(key) for key in expected if key != "IRQs"} if status == 0 else {}
    got["IRQs"] = {irq["IRQ"]: irq["Effective CPUs"] for irq in record.get("IRQs On Isolated CPUs", [])} \
        if status == 0 else None
    check(name, status == 0 and got == expected and isolated == expected_isolated
          and record.get("Warnings") == [],
          f"{got}" + ("" if got == expected else f"; the kernel's files: {expected}"))


def check_platform_and_memory():
    status, platform = rvz("platform", "get")
    # dmidecode says "Not Specified" where the table has no string.
    expected = {key: sh("dmidecode", "-s", keyword)[1].strip().replace("Not Specified", "")
                for key, keyword in (("Product Name", "system-product-name"), ("Vendor Name", "system-manufacturer"),
                                     ("Serial Number", "system-serial-number"))}
    got = {key: (platform or {}).get(key) for key in expected}
    check("platform get", status == 0 and got == expected, f"ours {got}, dmidecode {expected}")

    status, memory = rvz("memory", "get")
    _, out = sh("lsmem", "-b", "--summary=only")
    online = int(re.search(r"Total online memory:\s+(\d+)", out).group(1))
    physical = (memory or {}).get("Physical Memory", 0)
    # lsmem counts memory blocks (128 MiB each); the kernel's own total is
    # what the firmware's map gives it, within one block of that.
    check("memory get", status == 0 and abs(physical - online) <= 128 << 20
          and memory["NUMA Node Count"] == int(lscpu_summary().get("NUMA node(s)", 1)),
          f"ours {memory}, lsmem {online} bytes online")


def check_smi():
    status, document = rvz("smi", "get", "-c", "0")
    try:
        with open("/dev/cpu/0/msr", "rb") as msr:
            count = int.from_bytes(os.pread(msr.fileno(), 8, 0x34), "little")
    except OSError as error:
        count = error
    if isinstance(count, int):
        counted = [sample["smiCount"] for sample in document.get("SMI Count Data", [])] if status == 0 else []
        check("smi get", counted and counted[0] in (count, count + 1),
              f"ours {document}, MSR 0x34 {count}")
    else:
        error = error_of(document) or {}
        check("smi get", status != 0 and error.get("message"),
              f"MSR 0x34 cannot be read here ({count}); ours: {error}")


def check_cpuid():
    status, leaves = rvz("cpu", "cpuid", "raw", "list", "-c", "0")
    _, out = sh("taskset", "-c", "0", "cpuid", "-1", "-r")
    reference = {(int(leaf, 16), int(subleaf, 16)): tuple(int(value, 16) for value in values)
                 for leaf, subleaf, *values in
                 re.findall(r"^\s+0x([0-9a-f]{8}) 0x([0-9a-f]{2}): eax=0x([0-9a-f]{8}) ebx=0x([0-9a-f]{8}) "
                            r"ecx=0x([0-9a-f]{8}) edx=0x([0-9a-f]{8})", out, re.M)}
    ours = {(leaf["Leaf"], leaf["Subleaf"]): (leaf["EAX"], leaf["EBX"], leaf["ECX"], leaf["EDX"]) for leaf in leaves or []}
    shared = set(ours) & set(reference)
    differing = sorted(key for key in shared if ours[key] != reference[key])
    # cpuid(1) also walks leaves that the processor does not report as
    # valid; every leaf both list must agree, and ours must cover its basic
    # and extended ranges.
    check("cpu cpuid raw list", status == 0 and len(shared) >= len(ours) * 9 // 10 and not differing,
          f"{len(ours)} leaves, {len(reference)} from cpuid, {len(shared)} in both, differing {differing}; "
          f"only ours {sorted(set(ours) - shared)}, only cpuid's {sorted(set(reference) - shared)}")


def check_unserved():
    status, document = rvz("power", "policy", "get")
    error = error_of(document) or {}
    check("power policy get", status != 0 and error.get("kind") == "absent" and "cpufreq" in error.get("message", ""),
          str(error))


# --- changes, for real ---------------------------------------------------------

def refused_without_driver(name, words, module, still):
    """A change that needs a driver which is not loaded is refused whole."""
    status, document = rvz(*words)
    message = (error_of(document) or {}).get("message", "")
    check(f"{name} without {module}", status != 0 and f"modprobe {module}" in message and still(), message)
    sh("modprobe", module)


def check_pci_passthrough(address):
    device = f"/sys/bus/pci/devices/{address}"
    refused_without_driver("pcipassthru set -e true -a", ("pci", "pcipassthru", "set", "-d", address, "-e", "true", "-a"),
                           "vfio-pci", lambda: driver_of(device) == "e1000e"
                           and not os.path.exists(f"/etc/rivivodoz/passthrough/pci-{address}"))
    for enable, driver in (("true", "vfio-pci"), ("false", "e1000e")):
        status, document = rvz("pci", "pcipassthru", "set", "-d", address, "-e", enable, "-a")
        _, lspci = sh("lspci", "-k", "-s", address)
        in_use = re.search(r"Kernel driver in use: (\S+)", lspci)
        check(f"pcipassthru set -e {enable} -a", status == 0 and driver_of(device) == driver
              and in_use and in_use.group(1) == driver,
              f"{address} driver {driver_of(device)}, lspci {in_use and in_use.group(1)}; {error_of(document) or ''}")


# --- reset methods -------------------------------------------------------------

def reset_record(address):
    path = f"/etc/rivivodoz/reset-method/pci-{address}"
    return read(path) if os.path.exists(path) else None


def check_reset_methods(address):
    """The function's methods reversed and kept; one it lacks refused, naming
    those it has, with nothing changed. Gives the methods left for the reboot."""
    methods_file = f"/sys/bus/pci/devices/{address}/reset_method"
    supported = read(methods_file).split()
    reversed_ = supported[::-1]
    status, document = rvz("pci", "resetmethod", "set", "-d", address, "-m", ",".join(reversed_))
    ids = f"{read(f'/sys/bus/pci/devices/{address}/vendor')[2:]}:{read(f'/sys/bus/pci/devices/{address}/device')[2:]}"
    check(f"pci resetmethod set -m {','.join(reversed_)}", status == 0 and read(methods_file).split() == reversed_
          and reset_record(address) == f"{','.join(reversed_)} {ids}",
          f"{address} supports {supported}: now {read(methods_file)!r}, record {reset_record(address)!r}; "
          f"{error_of(document) or ''}")
    lacking = next(method for method in ("cxl_bus", "acpi", "device_specific", "af_flr") if method not in supported)
    status, document = rvz("pci", "resetmethod", "set", "-d", address, "-m", f"{reversed_[0]},{lacking}")
    error = error_of(document) or {}
    check(f"pci resetmethod set -m {reversed_[0]},{lacking} refused", status == 1 and error.get("kind") == "invalid"
          and f"cannot be reset by {lacking}; it supports {', '.join(supported)}" in error.get("message", "")
          and read(methods_file).split() == reversed_, f"now {read(methods_file)!r}; {error}")
    return reversed_


def check_reset_methods_after_reboot(address, methods):
    now = read(f"/sys/bus/pci/devices/{address}/reset_method").split()
    check("after reboot: reset methods put back", now == methods,
          f"{address}: {now}, kept {methods}, record {reset_record(address)!r}")


# --- passthrough of what the guest itself uses ----------------------------------

NVME_CLASS = "0x010802"


def nvme_address():
    """The guest's disk: the NVMe function that is neither the SR-IOV
    controller nor one of its virtual functions."""
    for device in glob.glob("/sys/bus/pci/devices/*"):
        sriov = os.path.exists(f"{device}/sriov_totalvfs") or os.path.exists(f"{device}/physfn")
        if read(f"{device}/class") == NVME_CLASS and not sriov:
            return os.path.basename(device)
    raise SystemExit("no NVMe function in the guest")


def refused_as_used(name, address, words, named, driver):
    """A passthrough of a function the guest uses is refused (busy), the
    refusal naming the use, and nothing changes."""
    status, document = rvz("pci", "pcipassthru", "set", "-d", address, *words)
    error = error_of(document) or {}
    message = error.get("message", "")
    check(name, status == 1 and error.get("kind") == "busy" and all(text in message for text in named)
          and "or pass --force" in message and driver_of(f"/sys/bus/pci/devices/{address}") == driver
          and not os.path.exists(f"/etc/rivivodoz/passthrough/pci-{address}"),
          f"status {status}, {message!r}, driver {driver_of(f'/sys/bus/pci/devices/{address}')}")


def check_passthrough_of_the_root_disk():
    """The NVMe disk holds the ext4 filesystem under the root overlay (mounted
    before switch_root, so outside this mount namespace's mountinfo). Never
    forced: it holds the guest's root."""
    address = nvme_address()
    for words in (("-e", "true", "-a"), ("-e", "true")):
        refused_as_used(f"pcipassthru set {' '.join(words)} of the root disk {address}", address, words,
                        ("nvme0n1p1", "ext4", "unmount it"), "nvme")


def host_use_listed(address):
    _, listed = rvz("pci", "pcipassthru", "list", "-o", "Device ID,Host Use")
    return [entry["Host Use"] for entry in listed or [] if entry.get("Device ID") == address]


def check_passthrough_of_the_routed_interface(address):
    """The e1000e's interface, up with an address and the default route, is
    the guest's network: refused; with --force taken, and said."""
    device = f"/sys/bus/pci/devices/{address}"
    interface = os.listdir(f"{device}/net")[0]
    for command in (("ip", "link", "set", interface, "up"), ("ip", "addr", "add", "10.0.2.15/24", "dev", interface),
                    ("ip", "route", "add", "default", "via", "10.0.2.2", "dev", interface, "onlink")):
        status, out = sh(*command)
        check(" ".join(command), status == 0, out.strip())
    refused_as_used(f"pcipassthru set -e true -a of {interface} with the default route", address,
                    ("-e", "true", "-a"), (f"'{interface}'", "up with the default route", "take the interface down"),
                    "e1000e")
    listed = host_use_listed(address)
    check("pcipassthru list: Host Use of the routed interface",
          len(listed) == 1 and f"'{interface}'" in listed[0] and "default route" in listed[0], str(listed))
    forced = subprocess.run(["rivivodoz", "hardware", "pci", "pcipassthru", "set", "-d", address, "-e", "true", "-a",
                             "--force"], capture_output=True, text=True, check=False)
    check(f"pcipassthru set -e true -a --force of {interface}",
          forced.returncode == 0 and forced.stdout.strip() == "true" and driver_of(device) == "vfio-pci"
          and forced.stderr.startswith(f"rivivodoz: warning: --force: PCI function {address} was taken from the host")
          and f"'{interface}'" in forced.stderr,
          f"status {forced.returncode}, stdout {forced.stdout.strip()!r}, stderr {forced.stderr.strip()!r}, "
          f"driver {driver_of(device)}, routes {sh('ip', 'route')[1].strip()!r}")
    status, document = rvz("pci", "pcipassthru", "set", "-d", address, "-e", "false", "-a")
    check("pcipassthru set -e false -a after --force", status == 0 and driver_of(device) == "e1000e"
          and host_use_listed(address) == [""], f"{error_of(document) or ''} driver {driver_of(device)}")


# --- SR-IOV: the emulated NVMe controller with two virtual functions ------------

SRIOV_RECORDS = "/etc/rivivodoz/sriov"


def sriov_pf():
    found = [os.path.basename(device) for device in glob.glob("/sys/bus/pci/devices/*")
             if os.path.exists(f"{device}/sriov_totalvfs")]
    if len(found) != 1:
        raise SystemExit(f"not one SR-IOV function in the guest: {found}")
    return found[0]


def virtfns(pf):
    """The virtual functions' addresses by the kernel's virtfnN links, in order."""
    links = sorted(glob.glob(f"/sys/bus/pci/devices/{pf}/virtfn*"), key=lambda link: int(link.rsplit("virtfn", 1)[1]))
    return [os.path.basename(os.readlink(link)) for link in links]


def sriov_record(pf):
    path = f"{SRIOV_RECORDS}/pci-{pf}"
    return read(path) if os.path.exists(path) else None


def sriov_list_agrees(name, pf):
    """sriov list against the kernel's files and lspci; gives the VFs."""
    _, listed = rvz("pci", "sriov", "list")
    entry = next((item for item in listed or [] if isinstance(item, dict) and item.get("Device ID") == pf), {})
    device = f"/sys/bus/pci/devices/{pf}"
    vfs = virtfns(pf)
    drivers = [driver_of(f"/sys/bus/pci/devices/{vf}") or "" for vf in vfs]
    _, lspci = sh("lspci", "-D", "-n", "-d", f"::{NVME_CLASS[2:6]}")
    seen = {line.split()[0] for line in lspci.splitlines() if line.strip()}
    check(name, entry.get("Total VF Count") == int(read(f"{device}/sriov_totalvfs"))
          and entry.get("Current VF Count") == int(read(f"{device}/sriov_numvfs")) == len(vfs)
          and entry.get("Autoprobe") == (read(f"{device}/sriov_drivers_autoprobe") == "1")
          and entry.get("VF Device ID") == read(f"{device}/sriov_vf_device")
          and entry.get("Driver") == driver_of(device) and entry.get("VFs") == vfs
          and entry.get("VF Drivers") == drivers and set(vfs) <= seen,
          f"{entry}; kernel: VFs {vfs}, drivers {drivers}; lspci {sorted(seen)}")
    return vfs


def sriov_set(*words):
    status, document = rvz("pci", "sriov", "set", *words)
    return status, error_of(document) or {}


class GroupHeldOpen:
    """A guest's hold on a function: its vfio group open."""

    def __init__(self, address):
        group = os.path.basename(os.readlink(f"/sys/bus/pci/devices/{address}/iommu_group"))
        self.file = open(f"/dev/vfio/{group}", "rb")  # pylint: disable=consider-using-with

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.file.close()


def bind_to_nvme(pf, vf):
    """What the emulated controller asks before a virtual function can serve
    as an NVMe controller: queue and interrupt resources assigned to its
    secondary controller, which is then set online (nvme virt-mgmt)."""
    controller = os.listdir(f"/sys/bus/pci/devices/{pf}/nvme")[0]
    number = virtfns(pf).index(vf) + 1  # the secondary controller's id
    for words in (("-r", "0", "-a", "8", "-n", "2"), ("-r", "1", "-a", "8", "-n", "1"), ("-a", "9")):
        status, out = sh("nvme", "virt-mgmt", f"/dev/{controller}", "-c", str(number), *words)
        check(f"nvme virt-mgmt -c {number} {' '.join(words)}", status == 0, out.strip())
    with open(f"/sys/bus/pci/devices/{vf}/driver_override", "w", encoding="utf-8") as override:
        override.write("nvme")
    with open("/sys/bus/pci/drivers_probe", "w", encoding="utf-8") as probe:
        probe.write(vf)
    for _ in range(100):
        if driver_of(f"/sys/bus/pci/devices/{vf}") == "nvme":
            break
        time.sleep(0.1)
    check(f"virtual function {vf} on nvme", driver_of(f"/sys/bus/pci/devices/{vf}") == "nvme",
          f"driver {driver_of(f'/sys/bus/pci/devices/{vf}')}")


def check_sriov():
    """Counts refused and made (a new count by way of 0, which the kernel
    demands), a guest's virtual function never taken, one virtual function
    passed through and kept for the reboot. Gives the state for phase 2."""
    pf = sriov_pf()
    sriov_list_agrees("sriov list before any change", pf)
    status, error = sriov_set("-d", pf, "-n", "3")
    check("sriov set -n 3 beyond the total", status == 1 and error.get("kind") == "invalid"
          and "offers 0 to 2 virtual functions, not 3" in error.get("message", "") and not virtfns(pf), str(error))
    for count in ("2", "1", "2"):
        status, error = sriov_set("-d", pf, "-n", count, "--autoprobe", "false")
        check(f"sriov set -n {count} --autoprobe false", status == 0 and len(virtfns(pf)) == int(count)
              and sriov_record(pf) == f"{count} 1b36:0010 autoprobe=off", f"{error}, record {sriov_record(pf)!r}")
    vfs = sriov_list_agrees("sriov list with 2 VFs", pf)
    status, document = rvz("pci", "pcipassthru", "set", "-d", vfs[0], "-e", "true", "-a")
    check(f"pcipassthru set -e true -a of VF {vfs[0]}",
          status == 0 and driver_of(f"/sys/bus/pci/devices/{vfs[0]}") == "vfio-pci", str(error_of(document) or ""))
    try:
        held = GroupHeldOpen(vfs[0])
    except OSError as error:
        # The group is not the guest's alone while the host keeps a member.
        held = None
        report(True, f"sriov set while a guest holds VF {vfs[0]}: not tried", f"its vfio group cannot be opened: {error}")
    with held or contextlib.nullcontext():
        for words in ((), ("--force",)) if held else ():
            status, error = sriov_set("-d", pf, "-n", "0", *words)
            check(f"sriov set -n 0 {' '.join(words)} while a guest holds VF {vfs[0]}",
                  status == 1 and error.get("kind") == "busy" and "a virtual machine uses it" in error.get("message", "")
                  and virtfns(pf) == vfs, str(error))
    bind_to_nvme(pf, vfs[1])
    sriov_list_agrees("sriov list with a VF on vfio-pci and one on nvme", pf)
    record = sriov_record(pf)
    report(True, "sriov records before the reboot",
           f"{SRIOV_RECORDS}/pci-{pf}: {record!r}; /etc/rivivodoz/passthrough/pci-{vfs[0]}: "
           f"{read(f'/etc/rivivodoz/passthrough/pci-{vfs[0]}')!r}")
    return {"pf": pf, "vfs": vfs, "record": record}


def check_sriov_after_reboot(state):
    """At boot the udev rule made the VFs again, and the VF kept for passthrough
    went to vfio-pci as it appeared; the other has no driver (autoprobe off)."""
    pf, vfs = state["pf"], state["vfs"]
    record = sriov_record(pf)
    passthrough = f"/etc/rivivodoz/passthrough/pci-{vfs[0]}"
    report(True, "sriov records after the reboot",
           f"{SRIOV_RECORDS}/pci-{pf}: {record!r}; {passthrough}: {read(passthrough) if os.path.exists(passthrough) else None!r}")
    drivers = [driver_of(f"/sys/bus/pci/devices/{vf}") for vf in virtfns(pf)]
    check("after reboot: both VFs back, the kept one on vfio-pci",
          virtfns(pf) == vfs and drivers == ["vfio-pci", None] and record == state["record"],
          f"VFs {virtfns(pf)} (were {vfs}), drivers {drivers}, record {record!r}")
    _, lspci = sh("lspci", "-k", "-s", vfs[0])
    check("after reboot: lspci shows the VF on vfio-pci", "Kernel driver in use: vfio-pci" in lspci, lspci.strip())
    sriov_list_agrees("after reboot: sriov list", pf)


def usb_device_path(bus, dev):
    for device in glob.glob("/sys/bus/usb/devices/*"):
        if os.path.exists(f"{device}/busnum") and (int(read(f"{device}/busnum")), int(read(f"{device}/devnum"))) == (bus, dev):
            return device
    return None


def usb_name(disk):
    """The device as `-d` names it: bus:dev:vendor:product, in hexadecimal."""
    return f"{disk['Bus']}:{disk['Dev']}:{disk['VendorId']}:{disk['ProductId']}"


def usb_by_serial(serial, user=None):
    """The sysfs folder of the USB device with that serial number, and its
    entry in `usb passthrough device list` run as USER."""
    path = next((device for device in glob.glob("/sys/bus/usb/devices/*")
                 if os.path.exists(f"{device}/serial") and read(f"{device}/serial") == serial), None)
    if path is None:
        return None, None
    _, devices = rvz("usb", "passthrough", "device", "list", user=user)
    number = (int(read(f"{path}/busnum")), int(read(f"{path}/devnum")))
    return path, next((device for device in devices or []
                       if (int(device["Bus"], 16), int(device["Dev"], 16)) == number), None)


def check_usb_passthrough(disk):
    name = usb_name(disk)
    path = usb_device_path(int(disk["Bus"], 16), int(disk["Dev"], 16))
    refused_without_driver("usb passthrough device enable", ("usb", "passthrough", "device", "enable", "-d", name),
                           "usbip-host", lambda: driver_of(path) == "usb")
    for verb, driver in (("enable", "usbip-host"), ("disable", "usb")):
        status, document = rvz("usb", "passthrough", "device", verb, "-d", name)
        sh("udevadm", "settle")
        interfaces = sorted({driver_of(interface) for interface in glob.glob(f"{path}/*:*")} - {None})
        check(f"usb passthrough device {verb}", status == 0 and driver_of(path) == driver
              and (driver == "usbip-host" or interfaces == ["usb-storage"]),
              f"{name}: device driver {driver_of(path)}, interface drivers {interfaces}; {error_of(document) or ''}")


def usbip_table():
    try:
        return read("/sys/bus/usb/drivers/usbip-host/match_busid").split()
    except OSError:
        return []


def with_usb_records_read_only(change):
    """Runs CHANGE with /etc/rivivodoz/usb-passthrough read-only (a read-only
    bind mount of itself): no record there can be written or removed."""
    folder = "/etc/rivivodoz/usb-passthrough"
    made = not os.path.isdir(folder)
    os.makedirs(folder, exist_ok=True)
    sh("mount", "--bind", folder, folder)
    sh("mount", "-o", "remount,bind,ro", folder)
    try:
        return change()
    finally:
        sh("umount", folder)
        if made and not os.listdir(folder):
            os.rmdir(folder)


def check_usb_taken_back(disk):
    """A change whose record cannot be written or removed is taken back: the
    stick ends where it was, enable's on its own drivers, disable's on
    usbip-host."""
    name = usb_name(disk)
    path = usb_device_path(int(disk["Bus"], 16), int(disk["Dev"], 16))
    for verb, before, driver in (("enable", "disable", "usb"), ("disable", "enable", "usbip-host")):
        rvz("usb", "passthrough", "device", before, "-d", name)
        sh("udevadm", "settle")
        status, document = with_usb_records_read_only(lambda: rvz("usb", "passthrough", "device", verb, "-d", name))
        sh("udevadm", "settle")
        interfaces = sorted({driver_of(interface) for interface in glob.glob(f"{path}/*:*")} - {None})
        check(f"usb passthrough device {verb}, record read-only: taken back", status == 1 and driver_of(path) == driver
              and (driver == "usbip-host" or interfaces == ["usb-storage"]),
              f"{name}: status {status}, device driver {driver_of(path)}, interface drivers {interfaces}, "
              f"usbip-host table {usbip_table()}; {error_of(document) or ''}")
    rvz("usb", "passthrough", "device", "disable", "-d", name)
    sh("udevadm", "settle")


def check_hyperthreading():
    siblings = [cpu for cpu in online_cpus()
                if read(f"/sys/devices/system/cpu/cpu{cpu}/topology/thread_siblings_list").split(",")[0].split("-")[0]
                != str(cpu)]
    for enable, expected in (("false", sorted(set(online_cpus()) - set(siblings))), ("true", online_cpus())):
        status, document = rvz("cpu", "global", "set", "--hyperthreading", enable)
        _, global_ = rvz("cpu", "global", "get")
        check(f"cpu global set --hyperthreading {enable}", status == 0 and online_cpus() == expected
              and global_["Hyperthreading Enabled"] is (enable == "true"),
              f"lscpu online {online_cpus()}, expected {expected}; {error_of(document) or ''}")


def kept(user=None):
    """Hyperthreading and the USB disk's passthrough as the commands (run as
    USER) report them: in force and stored."""
    _, global_ = rvz("cpu", "global", "get", user=user)
    _, disk = usb_by_serial(USB_DISK_SERIAL, user)
    return {"Hyperthreading Enabled": (global_ or {}).get("Hyperthreading Enabled"),
            "Hyperthreading Stored": (global_ or {}).get("Hyperthreading Stored"),
            "USB disk Enabled": (disk or {}).get("Enabled"), "USB disk Stored": (disk or {}).get("Stored")}


KEPT = {"Hyperthreading Enabled": False, "Hyperthreading Stored": "off", "USB disk Enabled": True,
        "USB disk Stored": True}


def leave_kept_settings(disk):
    """Hyperthreading off and the USB disk passed through, both stored: the
    CPUs left online, for the reboot to compare."""
    status, document = rvz("cpu", "global", "set", "--hyperthreading", "false")
    online = online_cpus()
    check("cpu global set --hyperthreading false (for the reboot)", status == 0,
          f"online {online}; {error_of(document) or ''}")
    status, document = rvz("usb", "passthrough", "device", "enable", "-d", usb_name(disk))
    sh("udevadm", "settle")
    path, _ = usb_by_serial(USB_DISK_SERIAL)
    driver = path and driver_of(path)
    check("usb passthrough device enable (for the reboot)", status == 0 and driver == "usbip-host",
          f"{usb_name(disk)}: driver {driver}; {error_of(document) or ''}")
    got = kept()
    check("kept for the reboot", got == KEPT, f"{got}")
    return online


def check_kept_after_reboot(online):
    """Applied again at boot: hyperthreading by the package's unit, the USB
    disk (found by its serial number: its numbers may have changed) by its
    udev rule."""
    lone = [cpu for cpu in online_cpus()
            if read(f"/sys/devices/system/cpu/cpu{cpu}/topology/thread_siblings_list") == str(cpu)]
    check("after reboot: hyperthreading off", online_cpus() == lone == online,
          f"online {online_cpus()}, without an online sibling {lone}, left online {online}")
    path, _ = usb_by_serial(USB_DISK_SERIAL)
    driver = path and driver_of(path)
    check("after reboot: USB disk passed through", driver == "usbip-host", f"{path}: driver {driver}")
    got = kept()
    check("after reboot: kept settings reported", got == KEPT, f"{got}")


RESTORE = "/usr/libexec/rivivodoz/rivivodoz-restore"
# The kinds of kept setting phase 1 leaves for the reboot.
KEPT_KINDS = {"hyperthreading", "huge pages", "usb passthrough", "pci passthrough", "sriov", "reset method"}


def check_kept_list_after_reboot():
    """kept list shows what phase 1 kept, all of it in force again after the
    boot put it back; the restore's dry run then finds nothing to do, and
    changes nothing the list shows."""
    status, listed = rvz("kept", "list")
    listed = listed if isinstance(listed, list) else []
    kinds = {entry["Setting"] for entry in listed}
    drifting = [f"{entry['Record']}: kept {entry['Kept']}, in force {entry['In Force']}"
                for entry in listed if entry["Drift"]]
    check("after reboot: kept list, no drift", status == 0 and KEPT_KINDS <= kinds and not drifting,
          f"kinds {sorted(kinds)}; drifting {drifting}")
    said = []
    for words in [[]] + [[kind, record.rsplit("/", 1)[1].removeprefix("pci-")]
                         for kind, folder in (("sriov", "sriov"), ("resetmethod", "reset-method"))
                         for record in (entry["Record"] for entry in listed)
                         if record.startswith(f"/etc/rivivodoz/{folder}/")]:
        dry_status, out = sh(RESTORE, "--dry-run", *words)
        said.append((words, dry_status, out.strip()))
    _, again = rvz("kept", "list")
    check("after reboot: rivivodoz-restore --dry-run: in force already, nothing changed",
          all(dry_status == 0 and all(line.endswith("in force already") for line in out.splitlines())
              for _, dry_status, out in said) and again == listed,
          f"{said}")


def check_clock_set():
    status, document = rvz("clock", "set", "-y", "2031", "-M", "5", "-d", "6", "-H", "7", "-m", "8", "-s", "9")
    theirs = hwclock()
    check("clock set", status == 0 and abs((theirs - datetime.datetime(2031, 5, 6, 7, 8, 9, tzinfo=datetime.timezone.utc))
                                           .total_seconds()) <= 2, f"hwclock {theirs.isoformat()}; {error_of(document) or ''}")
    sh("hwclock", "--systohc", "--utc")
    clock_agrees("clock get")


# --- huge pages -----------------------------------------------------------------

HUGE_NODE, HUGE_COUNT = 1, 16


def hugepages():
    """The 2 MiB records of `memory hugepages list`, by node."""
    _, pools = rvz("memory", "hugepages", "list", "-o", "Page Size,NUMA Node,Total Pages,Free Pages,Surplus Pages,"
                   "Kept Pages")
    return {pool["NUMA Node"]: pool for pool in pools or [] if pool["Page Size"] == 2048}


def kernel_hugepages():
    """The kernel's own counts of 2 MiB pages, by node."""
    nodes = sorted(int(name[4:]) for name in os.listdir("/sys/devices/system/node") if re.fullmatch(r"node\d+", name))
    folder = "/sys/devices/system/node/node{}/hugepages/hugepages-2048kB/{}_hugepages"
    return {node: {"Total Pages": int(read(folder.format(node, "nr"))), "Free Pages": int(read(folder.format(node, "free"))),
                   "Surplus Pages": int(read(folder.format(node, "surplus")))} for node in nodes}


def numastat_hugepages():
    """HugePages_Total per node as `numastat -m` prints it (MiB), or None
    without numastat."""
    status, out = sh("numastat", "-m")
    line = next((line for line in out.splitlines() if line.startswith("HugePages_Total")), None) if status == 0 else None
    return [float(value) for value in line.split()[1:-1]] if line else None


def hugepages_agree(name):
    ours, theirs = hugepages(), kernel_hugepages()
    same = sorted(ours) == sorted(theirs) and all(
        {key: ours[node][key] for key in theirs[node]} == theirs[node] for node in theirs)
    megabytes = numastat_hugepages()
    by_numastat = megabytes is None or megabytes == [float(ours[node]["Total Pages"] * 2) for node in sorted(ours)]
    check(name, same and by_numastat, f"ours {ours}, kernel {theirs}, numastat -m HugePages_Total (MiB) {megabytes}")
    return ours


def check_hugepages():
    """16 pages of 2 MiB on node 1, kept for the reboot."""
    hugepages_agree("memory hugepages list")
    status, document = rvz("memory", "hugepages", "set", "--size", "2M", "--count", str(HUGE_COUNT),
                           "--node", str(HUGE_NODE))
    check("memory hugepages set (for the reboot)", status == 0, str(error_of(document) or ""))
    pools = hugepages_agree("memory hugepages list after set")
    check("memory hugepages set: in force and kept", pools.get(HUGE_NODE, {}).get("Total Pages") == HUGE_COUNT
          and pools[HUGE_NODE]["Kept Pages"] == str(HUGE_COUNT), f"{pools}")


def check_hugepages_after_reboot():
    pools = hugepages_agree("after reboot: memory hugepages list")
    check("after reboot: huge pages put back", pools.get(HUGE_NODE, {}).get("Total Pages") == HUGE_COUNT
          and pools[HUGE_NODE]["Kept Pages"] == str(HUGE_COUNT), f"{pools}")


# --- as a reader without root -------------------------------------------------

READS = [("platform", "get"), ("pci", "list"), ("pci", "pcipassthru", "list"), ("pci", "iommu", "get"),
         ("pci", "sriov", "list"),
         ("pci", "iommugroup", "list"), ("cpu", "list"), ("cpu", "isolation", "get"),
         ("cpu", "global", "get"), ("cpu", "cpuid", "get", "-c", "0"), ("cpu", "cpuid", "raw", "list", "-c", "0"),
         ("memory", "get"), ("memory", "hugepages", "list"), ("clock", "get"), ("bootdevice", "list"), ("trustedboot", "get"),
         ("power", "policy", "get"), ("power", "policy", "choices", "list"), ("tpm", "tag", "get"),
         ("smi", "get", "-c", "0"), ("smi", "history", "get", "-c", "0"), ("usb", "passthrough", "device", "list"),
         ("devicecomponent", "list"), ("dpu", "list"), ("smartcard", "info", "get"), ("smartcard", "slot", "list"),
         ("smartcard", "token", "list"), ("smartcard", "certificate", "list")]


def check_reads(user=None):
    """Each read command works, or fails cleanly: kind absent (root), or
    permission naming a file (a reader)."""
    for words in READS:
        status, document = rvz(*words, env=TPM if words[0] == "tpm" else None, user=user)
        error = error_of(document)
        fine = status == 0 or (error and status in (1, 2, 3, 4, 5) and error.get("message")
                               and (error["kind"] == "absent" or (user and error["kind"] == "permission"
                                                                  and "/" in error["message"])))
        check(f"{'reader' if user else 'root'}: {' '.join(words)}", fine,
              "works" if status == 0 else f"status {status}, {error}")


def phase1():
    status, out = sh("rivivodoz", "--version")
    check("package installed", status == 0, out.strip())
    check_cpu()
    check_pci()
    check_pci_links()
    order, boot_next = check_bootdevice_set(check_bootdevice())
    clock_agrees("clock get")
    check_tpm()
    check_trustedboot()
    disk = check_usb()
    check_platform_and_memory()
    check_smi()
    check_cpuid()
    check_cpu_places("cpu list --all")
    check_isolation("cpu isolation get: none", "")
    check_unserved()
    check_reads()

    address = e1000e_address()
    check_pci_passthrough(address)
    reset_methods = check_reset_methods(address)
    check_passthrough_of_the_root_disk()
    check_passthrough_of_the_routed_interface(address)
    started = time.monotonic()
    check_iommu()
    pair = e1000e_pair()
    group = check_group_passthrough(pair)
    report(True, "iommu and group checks", f"took {time.monotonic() - started:.1f} s")
    check_usb_passthrough(disk)
    check_usb_taken_back(disk)
    sriov = check_sriov()
    check_hyperthreading()
    check_clock_set()
    check_hugepages()

    # Left for the reboot: a passthrough without --apply-now, a tag, the
    # order; hyperthreading off and the USB disk passed through, which the
    # tool applies again at boot.
    online = leave_kept_settings(disk)
    status, document = rvz("pci", "pcipassthru", "set", "-d", address, "-e", "true")
    check("pcipassthru set -e true (at the next boot)",
          status == 0 and driver_of(f"/sys/bus/pci/devices/{address}") == "e1000e", str(error_of(document) or ""))
    status, document = rvz("tpm", "tag", "set", "-d", "5eed", env=TPM)
    check("tpm tag set 5eed (for the reboot)", status == 0, str(error_of(document) or ""))
    with open(STATE, "w", encoding="utf-8") as state:
        json.dump({"e1000e": address, "order": order, "next": boot_next, "online": online, "pair": pair,
                   "group": group, "sriov": sriov, "reset_methods": reset_methods}, state)


def phase2():
    with open(STATE, encoding="utf-8") as file:
        state = json.load(file)
    address = state["e1000e"]
    driver = driver_of(f"/sys/bus/pci/devices/{address}")
    _, passthru = rvz("pci", "pcipassthru", "list")
    enabled = [entry["Enabled"] for entry in passthru or [] if entry["Device ID"] == address]
    check("after reboot: passthrough applied at boot", driver == "vfio-pci" and enabled == [True],
          f"{address} driver {driver}, pcipassthru list enabled {enabled}")
    tag_agrees("after reboot: tpm tag get", "5eed")
    order, _ = efibootmgr()
    check("after reboot: efibootmgr order kept", order == state["order"],
          f"{['%04X' % number for number in order]}, left {['%04X' % number for number in state['order']]}")
    boot_devices_agree("after reboot: bootdevice list")
    check_boot_next_after_reboot(state["next"])
    check_kept_after_reboot(state["online"])
    check_hugepages_after_reboot()
    check_group_after_reboot(state["pair"], state["group"])
    check_isolation("after reboot: cpu isolation get: isolcpus=2-3", "2-3")
    check_cpu_places("after reboot: cpu list --all, hyperthreading off")
    check_sriov_after_reboot(state["sriov"])
    check_reset_methods_after_reboot(address, state["reset_methods"])
    check_kept_list_after_reboot()
    sh("useradd", "--system", "--no-create-home", "--groups", "tss", READER)
    got = kept(READER)
    check("reader: after reboot: kept settings reported", got == KEPT, f"{got}")
    check_reads(user=READER)


if __name__ == "__main__":
    {"1": phase1, "2": phase2}[sys.argv[1]]()
    sys.exit(1 if failures else 0)

"""What the scripted output checks share: the list and get commands with the
arguments that give them a result, the fixture hosts they run on, the
environment that points the program at one, and the tally of checks."""

import inspect
import json
import os
import shutil
import struct
import sys
from pathlib import Path

# Commands that talk to a device no fixture host holds (a TPM, a PKCS#11
# token); their own tests run them against a software TPM and token.
NEEDS_A_DEVICE = ("hardware tpm ", "hardware smartcard ")
# Arguments for commands that need some, so that they have a result to show.
ARGUMENTS = {
    "hardware cpu cpuid get": ["--cpu", "0"],
    "hardware cpu cpuid raw list": ["--cpu", "0"],
    "hardware smi get": ["--cpu", "0"],
    "hardware smi history get": ["--cpu", "0"],
}


def is_query(words):
    """A list or get command that a fixture host can answer."""
    return bool(words) and words[-1] in ("list", "get") and not " ".join(words).startswith(NEEDS_A_DEVICE)


def query_commands(schemas):
    """The words of each such command with a schema in the folder."""
    titles = (json.loads(path.read_text())["title"].split()[1:] for path in sorted(Path(schemas).glob("*.json")))
    return [words for words in titles if is_query(words)]


def with_arguments(words):
    return [*words, *ARGUMENTS.get(" ".join(words), [])]


def host_with_msr(hosts, scratch):
    """A one-CPU host whose MSR device (a regular file in its place) holds an
    SMI count, which no captured host has."""
    host = Path(scratch) / "one-cpu-with-msr"
    shutil.copytree(Path(hosts) / "one-cpu", host, symlinks=True)
    (host / "dev/cpu/0").mkdir(parents=True, exist_ok=True)
    (host / "dev/cpu/0/msr").write_bytes(bytes(0x34) + struct.pack("<Q", 1234))
    return host


def fixture_hosts(hosts, scratch):
    """Every captured host, then the host with an SMI count."""
    return sorted(path for path in Path(hosts).iterdir() if path.is_dir()) + [host_with_msr(hosts, scratch)]


def host_env(host, pci_ids):
    """The program's environment for a host tree: no TPM, the test's PCI names,
    messages in English."""
    return dict(os.environ, RIVIVODOZ_SYSROOT=str(host), RIVIVODOZ_TPM_TCTI="", RIVIVODOZ_PCI_IDS=pci_ids, LANG="C")


class Tally:
    """Counts checks and prints each failed one with its problems."""

    def __init__(self):
        self.passed = self.failed = 0

    def check(self, what, problems):
        if not problems:
            self.passed += 1
            return
        self.failed += 1
        print(f"FAIL {what}:")
        for problem in problems:
            print(f"  {problem}")

    def status(self, summary):
        """Prints the counts after the summary; 1 when a check failed."""
        print(f"{summary}: {self.passed} passed, {self.failed} failed")
        return 1 if self.failed else 0


def run_script(main, usage):
    """Calls main with the command line's arguments, or exits with the usage
    when their number is not main's."""
    if len(sys.argv) - 1 != len(inspect.signature(main).parameters):
        sys.exit(usage)
    sys.exit(main(*sys.argv[1:]))

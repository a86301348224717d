#!/usr/bin/python3
"""Runs each list and get command with --formatter openmetrics on every
fixture host and has promtool check what it prints: a run that succeeds ends
with rivivodoz_up 1, one that fails prints nothing but rivivodoz_up 0. Then
runs them all as one batch on each host, whose document promtool must accept
too, with one rivivodoz_up sample per command.

usage: check-metrics.py PROGRAM SCHEMA_FOLDER HOSTS_FOLDER PCI_IDS PROMTOOL
Exits 77 (skipped) when PROMTOOL is empty: install Debian's prometheus.
"""

import importlib.util
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
from pathlib import Path

# The commands, their arguments and the host with an SMI counter, as the
# JSON Schema check runs them.
_spec = importlib.util.spec_from_file_location(
    "validate_json_output", Path(__file__).resolve().parent.parent / "schemas" / "validate-json-output.py")
json_check = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(json_check)

UP = re.compile(r'^rivivodoz_up\{command="([^"]*)"\} ([01])$', re.MULTILINE)


def commands_of(schemas):
    commands = []
    for path in sorted(Path(schemas).glob("*.json")):
        words = json.loads(path.read_text())["title"].split()[1:]
        name = " ".join(words)
        if words and words[-1] in ("list", "get") and not name.startswith(json_check.NEEDS_A_DEVICE):
            commands.append([*words, *json_check.ARGUMENTS.get(name, [])])
    return commands


def promtool_problems(promtool, text):
    check = subprocess.run([promtool, "check", "metrics"], input=text, capture_output=True, text=True, timeout=60)
    return [] if check.returncode == 0 else [f"promtool: {(check.stdout + check.stderr).strip()[:400]}"]


def run_problems(promtool, run):
    problems = promtool_problems(promtool, run.stdout)
    ups = UP.findall(run.stdout)
    if ups != [(ups[0][0] if ups else "", "1" if run.returncode == 0 else "0")]:
        problems.append(f"not one rivivodoz_up sample of {'1' if run.returncode == 0 else '0'}: {ups}")
    if run.returncode != 0 and run.stdout.count("# TYPE ") != 1:
        problems.append("a failed run gave metrics")
    return problems


def batch_problems(program, promtool, env, commands):
    batch = subprocess.run([program, "--formatter", "openmetrics", "--batch", "-"], env=env,
                           input="".join(shlex.join(words) + "\n" for words in commands), capture_output=True,
                           text=True, timeout=300)
    problems = promtool_problems(promtool, batch.stdout)
    if len(UP.findall(batch.stdout)) != len(commands):
        problems.append(f"{len(UP.findall(batch.stdout))} rivivodoz_up samples for {len(commands)} commands")
    return problems


def main(program, schemas, hosts, pci_ids, promtool):
    if not promtool:
        print("skipped: no promtool (install Debian's prometheus)")
        return 77
    commands = commands_of(schemas)
    passed = failed = 0
    with tempfile.TemporaryDirectory() as scratch:
        host_folders = sorted(path for path in Path(hosts).iterdir() if path.is_dir())
        host_folders.append(json_check.host_with_msr(hosts, scratch))
        for host in host_folders:
            env = dict(os.environ, RIVIVODOZ_SYSROOT=str(host), RIVIVODOZ_TPM_TCTI="", RIVIVODOZ_PCI_IDS=pci_ids,
                       LANG="C")
            checks = []
            for words in commands:
                run = subprocess.run([program, "--formatter", "openmetrics", *words], env=env, capture_output=True,
                                     text=True, timeout=60)
                checks.append((" ".join(words), run_problems(promtool, run)))
            checks.append(("the batch", batch_problems(program, promtool, env, commands)))
            for name, problems in checks:
                if not problems:
                    passed += 1
                    continue
                failed += 1
                print(f"FAIL {name} on {host.name}:")
                for problem in problems:
                    print(f"  {problem}")
    print(f"{len(commands)} commands and their batch on {len(host_folders)} hosts: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))

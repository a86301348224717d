#!/usr/bin/python3
"""Runs each list and get command with --formatter openmetrics on every
fixture host and has promtool check what it prints: a run that succeeds ends
with rivivodoz_up 1, one that fails prints nothing but rivivodoz_up 0. Then
runs them all as one batch on each host, whose document promtool must accept
too, with one rivivodoz_up sample per command.

usage: check-metrics.py PROGRAM SCHEMA_FOLDER HOSTS_FOLDER PCI_IDS PROMTOOL
Exits 77 (skipped) when PROMTOOL is empty: install Debian's prometheus.
"""

import re
import shlex
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from fixture_runs import Tally, fixture_hosts, host_env, query_commands, run_script, with_arguments  # noqa: E402

UP = re.compile(r'^rivivodoz_up\{command="([^"]*)"\} ([01])$', re.MULTILINE)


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
    commands = [with_arguments(words) for words in query_commands(schemas)]
    tally = Tally()
    with tempfile.TemporaryDirectory() as scratch:
        host_folders = fixture_hosts(hosts, scratch)
        for host in host_folders:
            env = host_env(host, pci_ids)
            for words in commands:
                run = subprocess.run([program, "--formatter", "openmetrics", *words], env=env, capture_output=True,
                                     text=True, timeout=60)
                tally.check(f"{' '.join(words)} on {host.name}", run_problems(promtool, run))
            tally.check(f"the batch on {host.name}", batch_problems(program, promtool, env, commands))
    return tally.status(f"{len(commands)} commands and their batch on {len(host_folders)} hosts")


if __name__ == "__main__":
    run_script(main, __doc__)

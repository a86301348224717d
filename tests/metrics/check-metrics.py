#!/usr/bin/python3
"""Runs each list and get command with --formatter openmetrics on every
fixture host and has promtool check what it prints: a run that succeeds ends
with rivivodoz_up 1, one that fails prints nothing but rivivodoz_up 0. No
metric family is given by two commands. Then runs them all as one batch on
each host, with lines that differ from another only in their options, whose
document promtool must accept too: one rivivodoz_up sample per line, no
series twice (which the node exporter refuses), and each family with the
labels it has in its command's own run.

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

UP = re.compile(r'^rivivodoz_up\{command="([^"]*)",line="([^"]*)"\} ([01])$', re.MULTILINE)
SAMPLE = re.compile(r"^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? \S+$", re.MULTILINE)
LABEL_NAME = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="(?:[^"\\]|\\.)*"')
# Lines that repeat a command of the batch but for their options.
VARIANTS = (["hardware", "memory", "get", "-o", "Physical Memory"],
            ["hardware", "memory", "get", "--format-param", "show-header=false"])


def families(text):
    """The label names of each family's samples (rivivodoz_up left out), and
    the series written more than once."""
    labels, seen, repeated = {}, set(), []
    for sample in SAMPLE.finditer(text):
        if sample[1] != "rivivodoz_up":
            labels.setdefault(sample[1], set()).add(tuple(LABEL_NAME.findall(sample[2] or "")))
        series = sample[0].rsplit(" ", 1)[0]
        if series in seen:
            repeated.append(series)
        seen.add(series)
    return labels, repeated


def promtool_problems(promtool, text):
    check = subprocess.run([promtool, "check", "metrics"], input=text, capture_output=True, text=True, timeout=60)
    return [] if check.returncode == 0 else [f"promtool: {(check.stdout + check.stderr).strip()[:400]}"]


def run_problems(promtool, run):
    problems = promtool_problems(promtool, run.stdout)
    ups = UP.findall(run.stdout)
    if ups != [(ups[0][0], ups[0][0], "1" if run.returncode == 0 else "0") if ups else ()]:
        problems.append(f"not one rivivodoz_up sample of {'1' if run.returncode == 0 else '0'}: {ups}")
    if run.returncode != 0 and run.stdout.count("# TYPE ") != 1:
        problems.append("a failed run gave metrics")
    return problems


def batch_problems(program, promtool, env, lines, own_labels):
    """own_labels: each family's label names in its command's own runs."""
    batch = subprocess.run([program, "--formatter", "openmetrics", "--batch", "-"], env=env,
                           input="".join(shlex.join(words) + "\n" for words in lines), capture_output=True,
                           text=True, timeout=300)
    problems = promtool_problems(promtool, batch.stdout)
    ups = UP.findall(batch.stdout)
    if len(set((command, line) for command, line, _ in ups)) != len(lines):
        problems.append(f"{len(ups)} rivivodoz_up samples, {len(set(ups))} of them apart, for {len(lines)} lines")
    labels, repeated = families(batch.stdout)
    problems += [f"a series twice: {series}" for series in repeated[:5]]
    problems += [f"{family} has the labels {sorted(names)}, on its own {sorted(own_labels.get(family, set()))}"
                 for family, names in labels.items() if not names <= own_labels.get(family, set())]
    return problems


def shared_families(givers):
    """givers: the commands that gave each family."""
    return [f"{family} is given by {sorted(commands)}" for family, commands in givers.items() if len(commands) > 1]


def main(program, schemas, hosts, pci_ids, promtool):
    if not promtool:
        print("skipped: no promtool (install Debian's prometheus)")
        return 77
    commands = [with_arguments(words) for words in query_commands(schemas)]
    tally = Tally()
    givers = {}
    with tempfile.TemporaryDirectory() as scratch:
        host_folders = fixture_hosts(hosts, scratch)
        variants = [*VARIANTS, ["hardware", "memory", "get", "--sysroot", scratch]]
        for host in host_folders:
            env = host_env(host, pci_ids)
            own_labels = {}
            for words in commands:
                run = subprocess.run([program, "--formatter", "openmetrics", *words], env=env, capture_output=True,
                                     text=True, timeout=60)
                tally.check(f"{' '.join(words)} on {host.name}", run_problems(promtool, run))
                for family, names in families(run.stdout)[0].items():
                    own_labels.setdefault(family, set()).update(names)
                    givers.setdefault(family, set()).add(" ".join(words))
            tally.check(f"the batch on {host.name}",
                        batch_problems(program, promtool, env, commands + variants, own_labels))
    tally.check("each family given by one command", shared_families(givers))
    return tally.status(f"{len(commands)} commands and their batch on {len(host_folders)} hosts")


if __name__ == "__main__":
    run_script(main, __doc__)

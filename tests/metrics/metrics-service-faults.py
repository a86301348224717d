#!/usr/bin/python3
"""Runs rivivodoz-metrics where it must not put its document in place: a
folder too small for it (a file size limit, so no mount is needed), a folder
or a link at rivivodoz.prom, and a signal while the program runs. Each run
must fail, leave what was at rivivodoz.prom as it was, and leave no
temporary behind.

usage: metrics-service-faults.py METRICS_SCRIPT PROGRAM BATCH HOST PCI_IDS
"""

import os
import resource
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from fixture_runs import Tally, host_env, run_script  # noqa: E402

OLD = "# the last good document\n"
# Smaller than the batch's document, larger than what else the script writes.
SIZE_LIMIT = 1024
# A program that writes part of a document, then runs until it is stopped.
STALLING_PROGRAM = """#!/bin/sh
[ "$1" = hardware ] && exit 1
printf '# TYPE rivivodoz_up gauge\\n'
exec sleep 60
"""


def folder_state(folder):
    """What the textfile folder holds: each entry, with a file's text, a
    link's target or a folder's entries."""
    state = {}
    for entry in sorted(folder.iterdir()):
        if entry.is_symlink():
            state[entry.name] = ("link", os.readlink(entry))
        elif entry.is_dir():
            state[entry.name] = ("folder", sorted(path.name for path in entry.iterdir()))
        else:
            state[entry.name] = ("file", entry.read_text(errors="replace"))
    return state


def refusal_problems(run, before, after, says):
    problems = []
    if run.returncode == 0:
        problems.append("exited 0")
    if after != before:
        problems.append(f"the folder went from {before} to {str(after)[:300]}")
    if says not in run.stderr:
        problems.append(f"standard error does not say {says!r}: {run.stderr.strip()[-300:]!r}")
    return problems


def limited_file_size():
    # Past the limit a write fails (EFBIG) rather than killing the writer.
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (SIZE_LIMIT, SIZE_LIMIT))


def check_refusals(tally, script, program, batch, env, scratch):
    outside = scratch / "outside"
    outside.mkdir()
    # Each case: its name, how it makes rivivodoz.prom, what stderr must say, and how the script runs.
    cases = [
        ("a full folder", lambda prom: prom.write_text(OLD), "status 3", limited_file_size),
        ("a folder at rivivodoz.prom", lambda prom: prom.mkdir(), "is a folder", None),
        ("a link to a folder", lambda prom: prom.symlink_to(outside), "is a symbolic link", None),
    ]
    for name, make, says, preexec in cases:
        folder = scratch / name.replace(" ", "-")
        folder.mkdir()
        make(folder / "rivivodoz.prom")
        before = folder_state(folder)
        run = subprocess.run([script, "--program", program, "--batch", batch, str(folder)], env=env,
                             capture_output=True, text=True, timeout=120, preexec_fn=preexec)
        problems = refusal_problems(run, before, folder_state(folder), says)
        if any(outside.iterdir()):
            problems.append(f"wrote outside the folder: {sorted(path.name for path in outside.iterdir())}")
        tally.check(name, problems)


def temporaries(folder):
    return [path for path in folder.iterdir() if path.name.startswith(".rivivodoz.prom.")]


def stopped_run_problems(script, program, batch, env, folder, stop):
    (folder / "rivivodoz.prom").write_text(OLD)
    before = folder_state(folder)
    run = subprocess.Popen([script, "--program", program, "--batch", batch, str(folder)], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        deadline = time.monotonic() + 30
        while not any(path.stat().st_size for path in temporaries(folder)):
            if run.poll() is not None or time.monotonic() > deadline:
                return [f"the program did not start writing (the script's status: {run.poll()})"]
            time.sleep(0.05)
        run.send_signal(stop)
        try:
            status = run.wait(timeout=10)
        except subprocess.TimeoutExpired:
            return ["the script did not end within 10 s of the signal"]
        after = folder_state(folder)
        return ([] if status != 0 else ["exited 0"]) + ([] if after == before else [f"left {str(after)[:300]}"])
    finally:
        # Whatever the script left running, the stalling program included.
        try:
            os.killpg(run.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        run.wait()


def check_stops(tally, script, batch, env, scratch):
    program = scratch / "stalling-program"
    program.write_text(STALLING_PROGRAM)
    program.chmod(0o755)
    for stop in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        folder = scratch / f"stopped-by-{stop.name}"
        folder.mkdir()
        tally.check(f"{stop.name} while the program runs",
                    stopped_run_problems(script, str(program), batch, env, folder, stop))


def main(script, program, batch, host, pci_ids):
    tally = Tally()
    env = host_env(host, pci_ids)
    with tempfile.TemporaryDirectory() as scratch:
        check_refusals(tally, script, program, batch, env, Path(scratch))
        check_stops(tally, script, batch, env, Path(scratch))
    return tally.status("rivivodoz-metrics where it must keep the old file")


if __name__ == "__main__":
    run_script(main, __doc__)

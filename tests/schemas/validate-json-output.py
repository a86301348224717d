#!/usr/bin/python3
"""Runs each list and get command with --formatter json on every fixture host
and validates what it prints against the command's generated JSON Schema: the
result on standard output when it succeeds, else the error document on
standard error (against errors.json), with nothing on standard output.
Then runs them all again as one batch on each host and validates each of its
JSON Lines against batch-line.json; each must hold what the command's own run
printed.

usage: validate-json-output.py PROGRAM SCHEMA_FOLDER HOSTS_FOLDER PCI_IDS
"""

import json
import os
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

from jsonschema import Draft202012Validator

# Commands that talk to a device no fixture host holds (a TPM, a PKCS#11
# token); their own tests run them against a software TPM and token.
NEEDS_A_DEVICE = ("hardware tpm ", "hardware smartcard ")
# Commands whose results move between two runs, so that their batch lines are
# checked against their schema, not their single run: the SMI commands hold the
# time stamp counter, and cpuid raw list asks this machine's processor, whose
# initial APIC id (leaf 1) some hypervisors take from the physical CPU the
# virtual one happens to run on.
CHANGE_BETWEEN_RUNS = ("hardware smi get", "hardware smi history get", "hardware cpu cpuid raw list")
# Arguments for commands that need some, so that they have a result to show.
ARGUMENTS = {
    "hardware cpu cpuid get": ["--cpu", "0"],
    "hardware cpu cpuid raw list": ["--cpu", "0"],
    "hardware smi get": ["--cpu", "0"],
    "hardware smi history get": ["--cpu", "0"],
}


def host_with_msr(hosts, scratch):
    """A one-CPU host whose MSR device (a regular file in its place) holds an
    SMI count, which no captured host has."""
    host = Path(scratch) / "one-cpu-with-msr"
    shutil.copytree(Path(hosts) / "one-cpu", host, symlinks=True)
    (host / "dev/cpu/0").mkdir(parents=True, exist_ok=True)
    (host / "dev/cpu/0/msr").write_bytes(bytes(0x34) + struct.pack("<Q", 1234))
    return host


def load_validators(folder):
    validators = {}
    for path in sorted(folder.glob("*.json")):
        schema = json.loads(path.read_text())
        Draft202012Validator.check_schema(schema)
        validators[path.stem] = (schema["title"].split()[1:], Draft202012Validator(schema))
    return validators


def problems_of(validator, text, stream):
    try:
        document = json.loads(text)
    except json.JSONDecodeError as error:
        return [f"{stream} is not JSON ({error}): {text[:200]!r}"]
    return [f"{stream}: {error.json_path}: {error.message}" for error in validator.iter_errors(document)]


def batch_problems(program, env, commands, runs, validator, validators):
    """What is wrong with the JSON Lines of one batch of the commands, against
    the schema of a batch line, each command's schema and the single runs of
    the same commands."""
    lines = ["# every list and get command"]
    lines += [shlex.join([*words, *ARGUMENTS.get(" ".join(words), [])]) for words in commands]
    batch = subprocess.run([program, "--formatter", "json", "--batch", "-"], env=env, input="\n".join(lines) + "\n",
                           capture_output=True, text=True, timeout=300)
    problems = [f"stderr not empty: {batch.stderr[:200]!r}"] if batch.stderr else []
    if batch.returncode != max(run.returncode for run in runs):
        problems.append(f"status {batch.returncode}, not the worst of the single runs")
    out = batch.stdout.splitlines()
    if len(out) != len(commands):
        return problems + [f"{len(out)} lines for {len(commands)} commands"]
    for number, (text, words, run) in enumerate(zip(out, commands, runs), start=2):
        problems += problems_of(validator, text, f"line {number}")
        line = json.loads(text)
        name = " ".join(words)
        alone = json.loads(run.stdout if run.returncode == 0 else run.stderr)
        expected = {"line": number, "command": [*words, *ARGUMENTS.get(name, [])], "status": run.returncode}
        expected.update({"result": alone} if run.returncode == 0 else alone)
        if name in CHANGE_BETWEEN_RUNS and "result" in line:
            problems += problems_of(validators["-".join(words)][1], json.dumps(line["result"]), f"line {number}")
            expected["result"] = line["result"]
        if line != expected:
            problems.append(f"line {number} differs from its single run: {text[:200]!r}")
    return problems


def main(program, schemas, hosts, pci_ids):
    with tempfile.TemporaryDirectory() as scratch:
        host_folders = sorted(path for path in Path(hosts).iterdir() if path.is_dir())
        return validate(program, schemas, host_folders + [host_with_msr(hosts, scratch)], pci_ids)


def validate(program, schemas, host_folders, pci_ids):
    validators = load_validators(Path(schemas))
    errors_validator = validators.pop("errors")[1]
    batch_validator = validators.pop("batch-line")[1]
    commands = [words for words, _ in validators.values()
                if words[-1] in ("list", "get") and not " ".join(words).startswith(NEEDS_A_DEVICE)]
    succeeded = {" ".join(words): 0 for words in commands}
    passed = failed = 0
    for host in host_folders:
        env = dict(os.environ, RIVIVODOZ_SYSROOT=str(host), RIVIVODOZ_TPM_TCTI="", RIVIVODOZ_PCI_IDS=pci_ids,
                   LANG="C")
        runs = []
        for words in commands:
            name = " ".join(words)
            run = subprocess.run([program, "--formatter", "json", *words, *ARGUMENTS.get(name, [])], env=env,
                                 capture_output=True, text=True, timeout=60)
            runs.append(run)
            if run.returncode == 0:
                succeeded[name] += 1
                problems = problems_of(validators["-".join(words)][1], run.stdout, "stdout")
                problems += [f"stderr not empty: {run.stderr!r}"] if run.stderr else []
            else:
                problems = problems_of(errors_validator, run.stderr, "stderr")
                problems += [f"stdout not empty: {run.stdout[:200]!r}"] if run.stdout else []
            if problems:
                failed += 1
                print(f"FAIL {name} on {host.name} (status {run.returncode}):")
                for problem in problems:
                    print(f"  {problem}")
            else:
                passed += 1
        problems = batch_problems(program, env, commands, runs, batch_validator, validators)
        if problems:
            failed += 1
            print(f"FAIL the batch on {host.name}:")
            for problem in problems:
                print(f"  {problem}")
        else:
            passed += 1
    # A schema that only ever met error documents would be checked by nothing.
    for name, count in succeeded.items():
        if count == 0:
            failed += 1
            print(f"FAIL {name} succeeded on no fixture host, so its schema was never checked")
    print(f"{len(commands)} commands on {len(host_folders)} hosts")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))

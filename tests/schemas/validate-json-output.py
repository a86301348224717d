#!/usr/bin/python3
"""Runs each list and get command with --formatter json on every fixture host
and validates what it prints against the command's generated JSON Schema: the
result on standard output when it succeeds, else the error document on
standard error (against errors.json), with nothing on standard output.
Then runs them all again as one batch on each host and validates each of its
JSON Lines against batch-line.json; each must hold what the command's own run
printed. Last, each command's -o help against fields.json (a command whose
result holds no records refuses -o).

usage: validate-json-output.py PROGRAM SCHEMA_FOLDER HOSTS_FOLDER PCI_IDS
"""

import json
import shlex
import subprocess
import sys
import tempfile
from pathlib import Path

from jsonschema import Draft202012Validator

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from fixture_runs import Tally, fixture_hosts, host_env, is_query, run_script, with_arguments  # noqa: E402

# Commands whose results move between two runs, so that their batch lines are
# checked against their schema, not their single run: the SMI commands hold the
# time stamp counter, and cpuid raw list asks this machine's processor, whose
# initial APIC id (leaf 1) some hypervisors take from the physical CPU the
# virtual one happens to run on.
CHANGE_BETWEEN_RUNS = ("hardware smi get", "hardware smi history get", "hardware cpu cpuid raw list")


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


def stderr_problems(stderr):
    """A success may warn (the program's warning lines), and say nothing else
    on standard error."""
    others = [line for line in stderr.splitlines() if not line.startswith("rivivodoz: warning: ")]
    return [f"stderr not only warnings: {stderr[:200]!r}"] if others else []


def run_problems(run, validator, errors_validator):
    """What is wrong with one run: a success must print its result, valid
    against the command's schema, and at most warnings on standard error; a
    failure only its error document, on standard error."""
    if run.returncode == 0:
        return problems_of(validator, run.stdout, "stdout") + stderr_problems(run.stderr)
    problems = problems_of(errors_validator, run.stderr, "stderr")
    return problems + ([f"stdout not empty: {run.stdout[:200]!r}"] if run.stdout else [])


def batch_problems(program, env, commands, runs, validator, validators):
    """What is wrong with the JSON Lines of one batch of the commands, against
    the schema of a batch line, each command's schema and the single runs of
    the same commands."""
    lines = ["# every list and get command"] + [shlex.join(with_arguments(words)) for words in commands]
    batch = subprocess.run([program, "--formatter", "json", "--batch", "-"], env=env, input="\n".join(lines) + "\n",
                           capture_output=True, text=True, timeout=300)
    problems = stderr_problems(batch.stderr)
    if batch.returncode != max(run.returncode for run in runs):
        problems.append(f"status {batch.returncode}, not the worst of the single runs")
    out = batch.stdout.splitlines()
    if len(out) != len(commands):
        return problems + [f"{len(out)} lines for {len(commands)} commands"]
    for number, (text, words, run) in enumerate(zip(out, commands, runs), start=2):
        problems += problems_of(validator, text, f"line {number}")
        line = json.loads(text)
        alone = json.loads(run.stdout if run.returncode == 0 else run.stderr)
        expected = {"line": number, "command": with_arguments(words), "status": run.returncode}
        expected.update({"result": alone} if run.returncode == 0 else alone)
        if " ".join(words) in CHANGE_BETWEEN_RUNS and "result" in line:
            problems += problems_of(validators["-".join(words)][1], json.dumps(line["result"]), f"line {number}")
            expected["result"] = line["result"]
        if line != expected:
            problems.append(f"line {number} differs from its single run: {text[:200]!r}")
    return problems


def field_list_problems(program, env, words, validator, errors_validator):
    """What is wrong with -o help of one command: the fields, valid against
    fields.json, or the refusal of -o by a command without records."""
    run = subprocess.run([program, "--formatter", "json", *words, "-o", "help"], env=env, capture_output=True,
                         text=True, timeout=60)
    if run.returncode == 2:
        return problems_of(errors_validator, run.stderr, "stderr")
    return run_problems(run, validator, errors_validator)


def main(program, schemas, hosts, pci_ids):
    validators = load_validators(Path(schemas))
    errors_validator = validators.pop("errors")[1]
    batch_validator = validators.pop("batch-line")[1]
    fields_validator = validators.pop("fields")[1]
    commands = [words for words, _ in validators.values() if is_query(words)]
    succeeded = {" ".join(words): 0 for words in commands}
    tally = Tally()
    with tempfile.TemporaryDirectory() as scratch:
        host_folders = fixture_hosts(hosts, scratch)
        for host in host_folders:
            env = host_env(host, pci_ids)
            runs = []
            for words in commands:
                run = subprocess.run([program, "--formatter", "json", *with_arguments(words)], env=env,
                                     capture_output=True, text=True, timeout=60)
                runs.append(run)
                succeeded[" ".join(words)] += run.returncode == 0
                tally.check(f"{' '.join(words)} on {host.name} (status {run.returncode})",
                            run_problems(run, validators["-".join(words)][1], errors_validator))
            tally.check(f"the batch on {host.name}",
                        batch_problems(program, env, commands, runs, batch_validator, validators))
        # The fields are the command's, whatever the host.
        env = host_env(host_folders[0], pci_ids)
        for words in commands:
            tally.check(f"{' '.join(words)} -o help",
                        field_list_problems(program, env, words, fields_validator, errors_validator))
    # A schema that only ever met error documents would be checked by nothing.
    for name, count in succeeded.items():
        tally.check(name, [] if count else ["succeeded on no fixture host, so its schema was never checked"])
    return tally.status(f"{len(commands)} commands and their batch on {len(host_folders)} hosts")


if __name__ == "__main__":
    run_script(main, __doc__)

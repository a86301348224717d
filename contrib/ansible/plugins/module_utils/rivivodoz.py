# -*- coding: utf-8 -*-
# Copyright: rivivodoz developers
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)
"""The one way the modules run rivivodoz: argument vector only (never a
shell), json formatter, the host root from the module's sysroot option, and
failures read from the error document on standard error."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import shlex

# Options every module takes; merged into each module's argument_spec.
COMMON_ARGUMENT_SPEC = dict(
    executable=dict(type="str", default="rivivodoz"),
    sysroot=dict(type="path"),
)

# What a failure shows of standard error when it is not an error document:
# enough for any message the tool prints, bounded whatever the program wrote.
RAW_ERROR_LIMIT = 4096


class RivivodozError(Exception):
    """A run of the program that failed: its message and its kind (absent,
    permission, invalid, busy or error)."""

    def __init__(self, message, kind):
        super(RivivodozError, self).__init__(message)
        self.message = message
        self.kind = kind


def parse_errors(errors):
    """Gives (message, kind) from a list of {"message", "kind"} errors, or
    None when it is not one. Several errors are joined in their order; the
    first one's kind stands for them all."""
    if not isinstance(errors, list) or not errors:
        return None
    if not all(isinstance(error, dict) and isinstance(error.get("message"), str) for error in errors):
        return None
    kind = errors[0].get("kind")
    return "; ".join(error["message"] for error in errors), kind if isinstance(kind, str) else "error"


def parse_error_document(stderr):
    """Gives (message, kind) from stderr's {"errors": [{"message", "kind"}]}
    document, or None when stderr is not such a document."""
    try:
        document = json.loads(stderr)
    except ValueError:
        return None
    return parse_errors(document.get("errors") if isinstance(document, dict) else None)


def full_pci_address(device):
    """A PCI function's address as the program's lists print it: segment
    included, lower case."""
    device = device.lower()
    return device if device.count(":") == 2 else "0000:" + device


def version_from(text):
    """X.Y.Z from the first line of what `rivivodoz --version` prints."""
    first_line = text.partition("\n")[0]
    name, _, number = first_line.partition(" ")
    if name != "rivivodoz" or not number:
        raise RivivodozError("rivivodoz --version printed %r, not 'rivivodoz X.Y.Z'" % first_line[:200], "error")
    return number


def batch_outcomes(stdout, count):
    """The outcome of each of the count command lines of a batch, from its
    JSON Lines: the result, or the RivivodozError of a line that failed."""
    # At "\n" alone: str.splitlines() would also break inside a JSON string
    # at the separators it holds raw (U+2028, U+2029, U+0085, ...).
    try:
        lines = [json.loads(line) for line in stdout.split("\n")[:-1]]
    except ValueError as exc:
        raise RivivodozError("rivivodoz --batch printed a line that is not JSON: %s" % exc, "error")
    if len(lines) != count or not all(isinstance(line, dict) and "status" in line for line in lines):
        raise RivivodozError("rivivodoz --batch printed %d lines for %d command lines" % (len(lines), count), "error")
    outcomes = []
    for line in lines:
        if line["status"] == 0:
            outcomes.append(line.get("result"))
            continue
        parsed = parse_errors(line.get("errors"))
        outcomes.append(RivivodozError(*parsed) if parsed else
                        RivivodozError("rivivodoz exited with status %s" % line["status"], "error"))
    return outcomes


def error_from_run(stderr, rc):
    """The RivivodozError of a run that ended with status rc."""
    parsed = parse_error_document(stderr)
    if parsed:
        return RivivodozError(*parsed)
    text = stderr.strip()
    if len(text) > RAW_ERROR_LIMIT:
        text = text[:RAW_ERROR_LIMIT] + "... (%d bytes)" % len(text)
    return RivivodozError(text or "rivivodoz exited with status %d" % rc, "error")


class Rivivodoz:
    """Runs the program for one module, with that module's options."""

    def __init__(self, module):
        self.module = module
        executable = module.params["executable"]
        # A bare name is looked up in PATH (and the sbin folders), as a shell would.
        self.executable = executable if "/" in executable else module.get_bin_path(executable, required=True)
        sysroot = module.params["sysroot"]
        self.environment = {"RIVIVODOZ_SYSROOT": sysroot} if sysroot else {}

    def _call(self, argv, data=None):
        return self.module.run_command(
            [self.executable] + argv,
            data=data,
            check_rc=False,
            environ_update=self.environment,
            # Arguments are passed as they stand: no ~ or $VARIABLE expansion.
            expand_user_and_vars=False,
            encoding="utf-8",
            errors="replace",
        )

    def _run(self, argv):
        rc, out, err = self._call(argv)
        if rc != 0:
            raise error_from_run(err, rc)
        return out

    def run(self, *words):
        """The json result of `rivivodoz --formatter json WORDS...`."""
        out = self._run(["--formatter", "json"] + list(words))
        try:
            return json.loads(out)
        except ValueError as exc:
            raise RivivodozError("rivivodoz %s printed no JSON: %s" % (" ".join(words), exc), "error")

    def version(self):
        """X.Y.Z from the first line of `rivivodoz --version`."""
        return version_from(self._run(["--version"]))

    def batch(self, command_lines):
        """Runs the command lines (each a list of words) as one json batch
        (`rivivodoz --formatter json --batch -`): the result of each, or the
        RivivodozError of one that failed. Raises RivivodozError when the
        batch itself is refused."""
        text = "".join(" ".join(shlex.quote(word) for word in words) + "\n" for words in command_lines)
        rc, out, err = self._call(["--formatter", "json", "--batch", "-"], data=text)
        # A batch whose lines fail still answers each of them on standard
        # output; one refused as a whole writes only an error document.
        if rc != 0 and not out:
            raise error_from_run(err, rc)
        return batch_outcomes(out, len(command_lines))

    def fail(self, error, **result):
        """Ends the module with the failure's message and kind."""
        self.module.fail_json(msg=error.message, kind=error.kind, **result)

# -*- coding: utf-8 -*-
# Copyright: rivivodoz developers
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)
"""The one way the modules run rivivodoz: argument vector only (never a
shell), json formatter, the host root from the module's sysroot option, and
failures read from the error document on standard error."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json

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


def parse_error_document(stderr):
    """Gives (message, kind) from stderr's {"errors": [{"message", "kind"}]}
    document, or None when stderr is not such a document. Several errors are
    joined in their order; the first one's kind stands for them all."""
    try:
        document = json.loads(stderr)
    except ValueError:
        return None
    errors = document.get("errors") if isinstance(document, dict) else None
    if not isinstance(errors, list) or not errors:
        return None
    if not all(isinstance(error, dict) and isinstance(error.get("message"), str) for error in errors):
        return None
    kind = errors[0].get("kind")
    return "; ".join(error["message"] for error in errors), kind if isinstance(kind, str) else "error"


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

    def _run(self, argv):
        rc, out, err = self.module.run_command(
            [self.executable] + argv,
            check_rc=False,
            environ_update=self.environment,
            # Arguments are passed as they stand: no ~ or $VARIABLE expansion.
            expand_user_and_vars=False,
            encoding="utf-8",
            errors="replace",
        )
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
        first_line = self._run(["--version"]).partition("\n")[0]
        name, _, number = first_line.partition(" ")
        if name != "rivivodoz" or not number:
            raise RivivodozError("rivivodoz --version printed %r, not 'rivivodoz X.Y.Z'" % first_line[:200], "error")
        return number

    def fail(self, error, **result):
        """Ends the module with the failure's message and kind."""
        self.module.fail_json(msg=error.message, kind=error.kind, **result)

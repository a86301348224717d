"""How the modules' runner reads a failed run's standard error."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "plugins", "module_utils"))

from rivivodoz import RAW_ERROR_LIMIT, error_from_run  # noqa: E402


class ErrorFromRun(unittest.TestCase):
    def test_error_documents_and_other_text(self):
        cases = [
            ('{"errors": [{"message": "TPM tag does not exist", "kind": "absent"}]}\n',
             ("TPM tag does not exist", "absent")),
            ('{"errors": [{"message": "a", "kind": "busy"}, {"message": "b", "kind": "error"}]}',
             ("a; b", "busy")),
            # Older programs: plain lines, or json that is not an error document.
            ("Unable to query memory: Cannot open /proc/meminfo\n",
             ("Unable to query memory: Cannot open /proc/meminfo", "error")),
            ('["errors"]', ('["errors"]', "error")),
            ('{"errors": []}', ('{"errors": []}', "error")),
            ('{"errors": [{"kind": "absent"}]}', ('{"errors": [{"kind": "absent"}]}', "error")),
            ('{"errors": [{"message": "m"}]}', ("m", "error")),
            ("", ("rivivodoz exited with status 2", "error")),
        ]
        for stderr, (message, kind) in cases:
            with self.subTest(stderr=stderr):
                error = error_from_run(stderr, 2)
                self.assertEqual((error.message, error.kind), (message, kind))

    def test_long_text_is_cut(self):
        error = error_from_run("x" * (RAW_ERROR_LIMIT * 4), 1)
        self.assertEqual(error.message, "x" * RAW_ERROR_LIMIT + "... (%d bytes)" % (RAW_ERROR_LIMIT * 4))


if __name__ == "__main__":
    unittest.main()

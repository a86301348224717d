"""How the modules' runner reads a failed run's standard error and a batch's
JSON Lines."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "plugins", "module_utils"))

from rivivodoz import RAW_ERROR_LIMIT, RivivodozError, batch_outcomes, error_from_run  # noqa: E402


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



class BatchOutcomes(unittest.TestCase):
    def test_each_line_gives_its_result_or_its_error(self):
        stdout = (
            '{"line":1,"command":["--version"],"status":0,"result":"rivivodoz 1.2.3\\n"}\n'
            '{"line":2,"command":["hardware","bootdevice","list"],"status":1,'
            '"errors":[{"message":"no EFI","kind":"absent"},{"message":"and more","kind":"error"}]}\n'
            '{"line":3,"command":["hardware","cpu","list"],"status":0,"result":[]}\n'
        )
        first, second, third = batch_outcomes(stdout, 3)
        self.assertEqual(first, "rivivodoz 1.2.3\n")
        self.assertIsInstance(second, RivivodozError)
        self.assertEqual((second.message, second.kind), ("no EFI; and more", "absent"))
        self.assertEqual(third, [])

    def test_line_separators_inside_a_string_are_text(self):
        for separator in ["\u2028", "\u2029", "\u0085"]:
            with self.subTest(separator=separator):
                stdout = '{"line":1,"command":["hardware","platform","get"],"status":0,' \
                         '"result":{"Asset Tag":"Rack 4%sslot 2"}}\n' % separator
                self.assertEqual(batch_outcomes(stdout, 1), [{"Asset Tag": "Rack 4%sslot 2" % separator}])

    def test_output_that_is_not_one_line_a_command_fails_the_whole_batch(self):
        for stdout in ["", '{"line":1,"status":0,"result":1}', '{"line":1,"status":0,"result":1}\n' * 2, "not json\n", "[1]\n"]:
            with self.subTest(stdout=stdout):
                with self.assertRaises(RivivodozError):
                    batch_outcomes(stdout, 1)


if __name__ == "__main__":
    unittest.main()

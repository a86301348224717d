"""The README shows the example playbook as the tests run it."""

import os
import unittest

COLLECTION = os.path.join(os.path.dirname(__file__), "..", "..")


class ReadmeExample(unittest.TestCase):
    def test_readme_holds_the_fleet_example_verbatim(self):
        with open(os.path.join(COLLECTION, "examples", "fleet.yml")) as example:
            playbook = example.read()
        with open(os.path.join(COLLECTION, "README.md")) as readme:
            self.assertIn("```yaml\n" + playbook + "```\n", readme.read())


if __name__ == "__main__":
    unittest.main()

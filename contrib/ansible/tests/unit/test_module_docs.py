"""Each module's DOCUMENTATION, EXAMPLES and RETURN are YAML that ansible-doc
can read (a stray ": " in a description breaks it)."""

import ast
import os
import unittest

try:
    import yaml
except ImportError:
    yaml = None

MODULES = os.path.join(os.path.dirname(__file__), "..", "..", "plugins", "modules")


@unittest.skipIf(yaml is None, "PyYAML is not installed")
class ModuleDocs(unittest.TestCase):
    def test_every_module_documents_itself_in_yaml(self):
        for name in sorted(os.listdir(MODULES)):
            if not name.endswith(".py"):
                continue
            with open(os.path.join(MODULES, name)) as source:
                tree = ast.parse(source.read())
            texts = {target.id: node.value.value for node in tree.body if isinstance(node, ast.Assign)
                     for target in node.targets if isinstance(target, ast.Name)
                     and target.id in ("DOCUMENTATION", "EXAMPLES", "RETURN")}
            for part in ("DOCUMENTATION", "EXAMPLES", "RETURN"):
                with self.subTest(module=name, part=part):
                    self.assertIn(part, texts)
                    self.assertIsNotNone(yaml.safe_load(texts[part]))
            self.assertEqual(yaml.safe_load(texts["DOCUMENTATION"])["module"], name[:-3])


if __name__ == "__main__":
    unittest.main()

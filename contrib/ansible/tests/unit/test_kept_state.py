"""What power_policy and usb_passthrough count as changed, now that the
program keeps what it sets for the next boot: run against a fake program,
including the cases the fixture hosts cannot show (a program that keeps
nothing, the custom policy)."""

import importlib.util
import json
import os
import sys
import types
import unittest

PLUGINS = os.path.join(os.path.dirname(__file__), "..", "..", "plugins")


class Exit(Exception):
    def __init__(self, result):
        super(Exit, self).__init__(result)
        self.result = result


class FakeModule:
    """The part of AnsibleModule the modules use. Runs a fake program: the
    `program` callable takes the words after `--formatter json` and gives
    what it prints."""

    program = None
    args = {}
    check_mode = False

    def __init__(self, argument_spec, supports_check_mode, **_):
        self.params = {key: spec.get("default") for key, spec in argument_spec.items()}
        self.params.update(FakeModule.args)
        self.check_mode = FakeModule.check_mode

    def run_command(self, argv, **_):
        assert argv[1:3] == ["--formatter", "json"], argv
        return 0, json.dumps(FakeModule.program(tuple(argv[3:]))), ""

    def exit_json(self, **result):
        raise Exit(result)

    def fail_json(self, **result):
        raise Exit(dict(result, failed=True))


def load(name):
    """The module `name`, importing FakeModule as AnsibleModule."""
    basic = types.ModuleType("ansible.module_utils.basic")
    basic.AnsibleModule = FakeModule
    sys.modules["ansible.module_utils.basic"] = basic
    sys.modules["ansible_collections.rivivodoz.hardware.plugins.module_utils.rivivodoz"] = load_file(
        "rivivodoz_module_utils", os.path.join(PLUGINS, "module_utils", "rivivodoz.py"))
    return load_file(name, os.path.join(PLUGINS, "modules", name + ".py"))


def load_file(name, path):
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def run(module, program, args, check_mode=False):
    FakeModule.program, FakeModule.args, FakeModule.check_mode = program, dict(args, executable="/fake"), check_mode
    try:
        module.main()
    except Exit as ended:
        return ended.result
    raise AssertionError("the module ended without exit_json or fail_json")


CHOICES = [
    {"Id": 1, "Short name": "performance", "Name": "High performance"},
    {"Id": 2, "Short name": "balanced", "Name": "Balanced"},
    {"Id": 3, "Short name": "low-power", "Name": "Low power"},
    {"Id": 4, "Short name": "custom", "Name": "Custom"},
]


def policy(short_name, **fields):
    choice = next(choice for choice in CHOICES if choice["Short name"] == short_name)
    return dict({"Id": choice["Id"], "Short Name": short_name, "Name": choice["Name"]}, **fields)


class PowerPolicy(unittest.TestCase):
    module = load("power_policy")

    def run_on(self, in_force, args, check_mode=False):
        ran = []

        def program(words):
            ran.append(words)
            return {("hardware", "power", "policy", "get"): in_force,
                    ("hardware", "power", "policy", "choices", "list"): CHOICES}.get(words, {})

        result = run(self.module, program, args, check_mode)
        return result, [words[4:] for words in ran if words[:4] == ("hardware", "power", "policy", "set")]

    def test_the_kept_policy_counts(self):
        kept = "Stored Short Name"
        cases = [
            # in force, asked, check mode: set command run, policy after
            (policy("balanced", **{kept: "balanced"}), {"short_name": "balanced"}, False, [], None),
            (policy("balanced", **{kept: ""}), {"short_name": "balanced"}, False,
             [("--id", "2")], policy("balanced", **{kept: "balanced"})),
            (policy("balanced", **{kept: "performance"}), {"name": "Balanced"}, False,
             [("--id", "2")], policy("balanced", **{kept: "balanced"})),
            (policy("balanced", **{kept: ""}), {"short_name": "balanced"}, True,
             [], policy("balanced", **{kept: "balanced"})),
            (policy("balanced", **{kept: "balanced"}), {"short_name": "low-power"}, False,
             [("--id", "3")], policy("low-power", **{kept: "low-power"})),
            # A program that keeps nothing: only the policy in force counts.
            (policy("balanced"), {"short_name": "balanced"}, False, [], None),
            (policy("balanced"), {"short_name": "low-power"}, False, [("--id", "3")], policy("low-power")),
            # Custom cannot be kept: in force, it is left as it is.
            (policy("custom", **{kept: "balanced"}), {"short_name": "custom"}, False, [], None),
        ]
        for in_force, args, check_mode, wanted_sets, after in cases:
            with self.subTest(in_force=in_force, args=args, check_mode=check_mode):
                result, sets = self.run_on(in_force, args, check_mode)
                self.assertEqual(sets, wanted_sets)
                self.assertEqual(result["changed"], after is not None)
                if after is None:
                    self.assertEqual(result["policy"], in_force)
                else:
                    self.assertEqual(result["policy"], after)
                    self.assertEqual(result["diff"], {"before": in_force, "after": after})


class UsbPassthrough(unittest.TestCase):
    module = load("usb_passthrough")

    def run_on(self, state, enabled, check_mode=False):
        device = dict({"Bus": "2", "Dev": "a", "VendorId": "46d", "ProductId": "c52b", "Name": "Receiver"}, **state)
        ran = []

        def program(words):
            if words[:5] == ("hardware", "usb", "passthrough", "device", "list"):
                return [{"Bus": "1", "Dev": "1", "VendorId": "1d6b", "ProductId": "2", "Enabled": False}, device]
            ran.append(words[4:])
            device["Enabled"] = words[4] == "enable"
            if "Stored" in device:
                device["Stored"] = device["Enabled"]
            return {}

        return run(self.module, program, {"device": "2:A:046d:C52B", "enabled": enabled}, check_mode), ran

    def test_the_kept_state_counts(self):
        cases = [
            # before, asked, check mode: command run, Enabled and Stored after
            ({"Enabled": True, "Stored": True}, True, False, [], None),
            ({"Enabled": False, "Stored": False}, False, False, [], None),
            ({"Enabled": True, "Stored": False}, True, False, [("enable", "--device", "2:a:46d:c52b")],
             {"Enabled": True, "Stored": True}),
            ({"Enabled": False, "Stored": True}, False, False, [("disable", "--device", "2:a:46d:c52b")],
             {"Enabled": False, "Stored": False}),
            ({"Enabled": True, "Stored": False}, True, True, [], {"Enabled": True, "Stored": True}),
            ({"Enabled": True, "Stored": True}, False, True, [], {"Enabled": False, "Stored": False}),
            # A program that keeps nothing: only Enabled counts.
            ({"Enabled": True}, True, False, [], None),
            ({"Enabled": False}, True, False, [("enable", "--device", "2:a:46d:c52b")], {"Enabled": True}),
        ]
        for before, enabled, check_mode, wanted_runs, after in cases:
            with self.subTest(before=before, enabled=enabled, check_mode=check_mode):
                result, ran = self.run_on(before, enabled, check_mode)
                self.assertEqual(ran, wanted_runs)
                self.assertEqual(result["changed"], after is not None)
                state = {key: result["device"][key] for key in before}
                self.assertEqual(state, before if after is None else after)
                if after is not None:
                    self.assertEqual({key: result["diff"]["before"][key] for key in before}, before)
                    self.assertEqual(result["diff"]["after"], result["device"])


if __name__ == "__main__":
    unittest.main()

"""The built package's tables, read back with msiinfo (no Wine): what Wine's
installer does not enforce or show is pinned here, written out as literals
rather than taken from the script that builds the package
(docs/deployment.md): the service's own descriptor and recovery actions, the
core folder's descriptor, the shortcut's AppUserModelID, the launch
conditions, the custom actions and their place in the sequence, and that no
table holds a key.
"""
import os
import pathlib
import re
import subprocess
import tempfile
import unittest

PACKAGE = pathlib.Path(os.environ.get("TREMBIT_MSI", "")).resolve()
SERVICE = "TrembitHelperService"


def export_text(table):
    """A table as msiinfo exports it. It writes the streams of a table with
    binary columns into a folder of the current one: a scratch folder here."""
    with tempfile.TemporaryDirectory() as scratch:
        command = ["msiinfo", "export", str(PACKAGE), table]
        return subprocess.run(command, capture_output=True, text=True, check=True, cwd=scratch).stdout


def export(table):
    """The rows of a table as lists of column values (msiinfo's tab-separated text)."""
    return [line.split("\t") for line in export_text(table).splitlines()[3:]]


def keyed(table):
    return {row[0]: row[1:] for row in export(table)}


def sequence():
    return {action: (condition, int(number)) for action, condition, number in export("InstallExecuteSequence")}


class PackageTables(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not PACKAGE.is_file():
            raise AssertionError(f"TREMBIT_MSI names no built package: {PACKAGE}")

    def test_the_service(self):
        service = keyed("ServiceInstall")["HelperService"]
        # Name, display name, own process (16), automatic (2), normal errors (1), LocalSystem, component.
        self.assertEqual(service[:5], [SERVICE, "Trembit Helper Service", "16", "2", "1"])
        self.assertEqual(service[7], "LocalSystem")
        self.assertEqual(service[10], "Helper")
        self.assertTrue(service[11].startswith("Starts and stops the Trembit core"), service[11])
        # Stopped at install and removal (0x2 | 0x20), deleted at removal (0x80), never started by the table.
        self.assertEqual(keyed("ServiceControl")["HelperControl"], [SERVICE, "162", "", "1", "Helper"])
        self.assertNotIn("StartServices", sequence())

    def test_the_service_recovers_and_admits_queries_only(self):
        self.assertEqual(
            keyed("MsiServiceConfigFailureActions")["HelperRecovery"],
            # install and reinstall; reset after a day; restart after 5 s, 10 s, 60 s
            [SERVICE, "5", "86400", "", "", "1[~]1[~]1", "5000[~]10000[~]60000", "Helper"],
        )
        # Failure actions also when the service stops with an error code.
        self.assertEqual(keyed("MsiServiceConfig")["HelperFailureActionsFlag"], [SERVICE, "5", "4", "1", "Helper"])
        self.assertIn("MsiConfigureServices", sequence())
        locks = keyed("MsiLockPermissionsEx")
        self.assertEqual(
            locks["ServiceDescriptor"],
            [
                "HelperService",
                "ServiceInstall",
                # SYSTEM and Administrators as Windows has them; Authenticated
                # Users may query (CC LC SW LO RC) but not start, stop, change
                # or delete it, nor send user-defined controls.
                "D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)(A;;CCLCSWLORC;;;AU)",
                "",
            ],
        )

    def test_only_system_and_administrators_reach_the_core(self):
        locks = keyed("MsiLockPermissionsEx")
        core = "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"
        self.assertEqual(locks["CoreFolderDescriptor"], ["CoreDir", "CreateFolder", core, ""])
        self.assertEqual(locks["CoreFileDescriptor"], ["CoreFile", "File", core, ""])
        self.assertEqual(keyed("CreateFolder"), {"CoreDir": ["Core"]})
        self.assertEqual(keyed("Directory")["CoreDir"], ["INSTALLDIR", "core"])
        self.assertEqual(keyed("File")["CoreFile"][0], "Core")

    def test_shortcuts(self):
        shortcuts = keyed("Shortcut")
        # Not advertised: the target is the program itself.
        self.assertEqual(shortcuts["ShellShortcut"][:4], ["ProgramMenuFolder", "Trembit", "Shell", "[#Trembit.exe]"])
        self.assertEqual(
            shortcuts["LoopbackShortcut"][:4],
            ["ProgramMenuFolder", "Trembit Loopback Manager", "LoopbackManager", "[#TrembitLoopbackManager.exe]"],
        )
        self.assertEqual(
            keyed("MsiShortcutProperty"),
            {"ShellAppUserModelId": ["ShellShortcut", "System.AppUserModel.ID", "io.trembit.app"]},
        )

    def test_refusals_before_anything_changes(self):
        conditions = dict(export("LaunchCondition"))
        self.assertTrue(conditions["Privileged"].startswith("Trembit must be installed by an administrator"))
        self.assertIn("Installed OR WIX_UPGRADE_DETECTED OR NOT TREMBIT_DATA_FOUND", conditions)
        self.assertEqual(export("DrLocator"), [["TrembitDataFolder", "", "[CommonAppDataFolder]Trembit", "0"]])
        steps = sequence()
        self.assertLess(steps["AppSearch"][1], steps["LaunchConditions"][1])
        self.assertLess(steps["TrembitRefuseWhileRunning"][1], steps["InstallInitialize"][1])
        self.assertEqual(steps["TrembitRefuseWhileRunning"][0], "Installed OR WIX_UPGRADE_DETECTED")
        # Elevation needed (Word Count without bit 3), 64-bit, per machine.
        self.assertRegex(
            subprocess.run(["msiinfo", "suminfo", str(PACKAGE)], capture_output=True, text=True).stdout,
            r"Template: x64;1033",
        )
        self.assertEqual(keyed("Property")["ALLUSERS"], ["1"])

    def test_custom_actions_run_the_provisioning_program(self):
        actions = keyed("CustomAction")
        key_file = r'--key-file "[CommonAppDataFolder]Trembit\helper.key"'
        users = '--users "[TREMBIT_USERS]" --add-user "[UserSID]"'
        provision = rf'--service {SERVICE} --core-dir "[CoreDir]\" {key_file} {users}'
        expected = {
            # 2: a program from the Binary table; 0xC00: in the script, as LocalSystem;
            # 0x100 rollback, 0x200 commit, 0x40 exit status ignored.
            "TrembitRefuseWhileRunning": [
                "2",
                "refuse-while-running --ui [UILevel] "
                '"[INSTALLDIR]Trembit.exe" "[INSTALLDIR]TrembitLoopbackManager.exe"',
            ],
            "TrembitProvision": ["3074", "provision --fresh " + provision],
            "TrembitReprovision": ["3074", "provision " + provision],
            "TrembitMarkLoopbackShortcut": [
                "3074",
                'mark-run-as-administrator "[ProgramMenuFolder]Trembit Loopback Manager.lnk"',
            ],
            "TrembitUnprovisionOnRollback": [
                "3394",
                f'unprovision --rollback --service {SERVICE} {key_file} --users "[TREMBIT_USERS]"',
            ],
            "TrembitStopOnRollback": ["3394", f"stop-service --service {SERVICE}"],
            "TrembitUnprovision": ["3650", f'unprovision --service {SERVICE} {key_file} --users "[TREMBIT_USERS]"'],
        }
        self.assertEqual({a: [row[0], row[2]] for a, row in actions.items() if row[1] == "TrembitProvision"}, expected)
        self.assertIn("TrembitProvision", keyed("Binary"))

    def test_the_order_of_the_install(self):
        steps = {action: number for action, (_, number) in sequence().items()}

        def in_order(*actions):
            numbers = [steps[a] for a in actions]
            self.assertEqual(numbers, sorted(numbers), actions)

        # The key and the service's environment after the service is made,
        # the rollbacks before what they undo, the shortcut after it exists.
        in_order(
            "InstallFiles",
            "CreateShortcuts",
            "InstallServices",
            "MsiConfigureServices",
            "TrembitUnprovisionOnRollback",
            "TrembitStopOnRollback",
            "TrembitProvision",
            "TrembitReprovision",
            "TrembitMarkLoopbackShortcut",
        )
        # The new version is installed before the old one is removed.
        in_order("TrembitMarkLoopbackShortcut", "InstallExecute", "RemoveExistingProducts", "InstallFinalize")
        conditions = {action: condition for action, (condition, _) in sequence().items()}
        self.assertEqual(conditions["TrembitProvision"], "NOT Installed AND NOT WIX_UPGRADE_DETECTED")
        self.assertEqual(conditions["TrembitUnprovisionOnRollback"], conditions["TrembitProvision"])
        self.assertEqual(conditions["TrembitReprovision"], '(Installed OR WIX_UPGRADE_DETECTED) AND NOT REMOVE~="ALL"')
        self.assertEqual(conditions["TrembitStopOnRollback"], conditions["TrembitReprovision"])
        # The old version's removal at an upgrade keeps the key.
        self.assertEqual(conditions["TrembitUnprovision"], 'REMOVE~="ALL" AND NOT UPGRADINGPRODUCTCODE')
        self.assertIn("TREMBIT_USERS", keyed("Property")["SecureCustomProperties"][0].split(";"))

    def test_upgrades_share_the_programs_components(self):
        components = keyed("Component")
        self.assertEqual(components["Helper"][0], "{0EFEB4F8-DE99-40E2-90B9-915DF1C12D25}")
        self.assertEqual(components["Shell"][0], "{FB6522CA-FE70-46E8-AB21-5907F48A3A17}")
        self.assertEqual(components["LoopbackManager"][0], "{C01C45DE-3FAC-4D1B-A337-75910AAED76C}")
        version = keyed("Property")["ProductVersion"][0]
        files = keyed("File")
        for program in ("helper.exe", "Trembit.exe", "TrembitLoopbackManager.exe"):
            self.assertEqual(files[program][3], version + ".0", program)  # the file version is the package's
        code = "{804E5D4C-1F43-47B9-8296-471A9C8D8627}"
        # Older versions are upgraded (1: their features migrate), a newer one refuses the install.
        self.assertEqual(
            sorted(export("Upgrade")),
            [
                [code, "", version, "", "1", "", "WIX_UPGRADE_DETECTED"],
                [code, version, "", "", "2", "", "WIX_DOWNGRADE_DETECTED"],
            ],
        )

    def test_no_table_holds_a_key(self):
        names = _tables()
        hex_key = re.compile(r"\b[0-9a-fA-F]{64}\b")
        for table in names:
            text = export_text(table)
            with self.subTest(table=table):
                self.assertNotIn("HELPER_AUTH_KEY", text)
                self.assertIsNone(hex_key.search(text))


def _tables():
    listing = subprocess.run(["msiinfo", "tables", str(PACKAGE)], capture_output=True, text=True, check=True).stdout
    return [name for name in listing.split() if not name.startswith("_")]


if __name__ == "__main__":
    unittest.main()

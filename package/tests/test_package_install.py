"""The Trembit package installed, used, repaired, upgraded and removed under
Wine, and the installs it refuses (docs/deployment.md).

Two prefixes: one goes through the whole journey (install, ping and a core
start, a refused removal while the shell runs, repair, upgrade, removal), the
other meets the faults that must leave the machine as it was. Under Wine every
program runs with administrator rights, descriptors of files are not kept,
local groups are stubs and the per-service environment is ignored; what that
hides is pinned by test_package_tables.py and the provisioning program's
tests. So the installs name the prefix's user as the allowed users
(TREMBIT_USERS) rather than making the group Trembit Users.
"""
import hashlib
import pathlib
import shutil
import struct
import sys
import tempfile
import unittest

import winetest
from helper_service import SC_RUNNING
from installed_trembit import (
    CORE,
    INSTALL_DIR,
    KEY_FILE,
    REFUSED,
    SETTINGS_KEY,
    SUCCESS,
    InstalledTrembit,
    package_path,
    package_stage,
)

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
import build_msi  # noqa: E402

NEWER_VERSION = "1.0.1"


def sha256(path):
    return hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest()


def with_file_version(program, version):
    """The program's bytes with its VERSIONINFO file version set to `version`
    ("1.0.1" -> 1.0.1.0), and so a file of its own."""
    data = bytearray(pathlib.Path(program).read_bytes())
    at = data.find(struct.pack("<II", 0xFEEF04BD, 0x00010000))
    assert at >= 0, f"{program} has no version resource"
    major, minor, patch = (int(part) for part in version.split("."))
    struct.pack_into("<II", data, at + 8, (major << 16) | minor, patch << 16)
    return bytes(data)


class Variants:
    """Packages built from a copy of the build's stage with some files changed."""

    def __init__(self):
        self._work = pathlib.Path(tempfile.mkdtemp(prefix="trembit-package-"))

    def build(self, name, version, files):
        stage = self._work / name
        shutil.copytree(package_stage(), stage)
        for relative, content in files.items():
            (stage / relative).write_bytes(content)
        return build_msi.package(stage, self._work / f"{name}.msi", version, test_build=True)

    def close(self):
        shutil.rmtree(self._work, ignore_errors=True)


class Machine:
    """What a test class has: a prefix of its own, the built package and
    room for its variants."""

    @classmethod
    def setUpClass(cls):
        cls.package = package_path()
        cls.variants = Variants()
        cls.trembit = InstalledTrembit()

    @classmethod
    def tearDownClass(cls):
        cls.trembit.close()
        cls.variants.close()


class PackageJourney(Machine, unittest.TestCase):
    """One machine from the first install to the removal."""

    def assert_msiexec(self, result, codes):
        self.assertIn(result.code, codes, result)

    def test_install_use_repair_upgrade_remove(self):
        t = self.trembit
        installed = t.install(self.package, TREMBIT_USERS=t.user)
        self.assert_msiexec(installed, [SUCCESS])
        key = self.check_installed(t, installed.log)
        self.check_served(t, key)
        self.check_removal_refused_while_the_shell_runs(t)
        self.check_repair(t, key)
        self.check_upgrade(t, key)
        self.check_removed(t)

    def check_installed(self, t, log):
        stage = package_stage()
        expected = sorted(
            str(p.relative_to(stage)) for p in stage.rglob("*") if p.is_file() and p.name != "TrembitProvision.exe"
        )
        self.assertEqual(t.installed_files(), expected)
        self.assertIn("core/testcore.exe", expected)
        self.assertEqual(sha256(t.linux(INSTALL_DIR + r"\helper.exe")), sha256(stage / "helper.exe"))

        config = t.service_config()
        self.assertEqual(config["type"], "16", config)  # own process
        self.assertEqual(config["start"], "2", config)  # automatic
        self.assertEqual(config["account"], "LocalSystem")
        self.assertEqual(config["binary"], INSTALL_DIR + r"\helper.exe")
        self.assertEqual(config["display_name"], "Trembit Helper Service")
        self.assertIn("Trembit core", config["description"])
        # The provisioning program started it once the key was in place.
        self.assertEqual(t.state(), SC_RUNNING)

        environment = t.service_environment()
        self.assertEqual(sorted(environment), ["HELPER_ALLOWED_CORE_DIR", "HELPER_AUTH_KEY"])
        self.assertEqual(environment["HELPER_ALLOWED_CORE_DIR"], INSTALL_DIR + r"\core")
        key = t.linux(KEY_FILE).read_text()
        self.assertRegex(key, r"^[0-9a-f]{64}$")
        self.assertEqual(environment["HELPER_AUTH_KEY"], key)
        # Nowhere else: not in the machine's environment, not in the installer's log.
        self.assertNotIn("HELPER_AUTH_KEY", t.system_environment())
        self.assertIn("TrembitProvision", log)
        self.assertNotIn(key, log)
        self.assertEqual(t.provision_errors(), "")

        settings = t.reg_values(SETTINGS_KEY)
        self.assertEqual(settings["KeyFile"], KEY_FILE)
        self.assertEqual(settings["CorePath"], CORE)
        self.assertEqual(settings["UsersAccount"], t.user)
        self.assertEqual(settings["Version"], "1.0.0")

        shell, loopback = t.shortcut("Trembit.lnk"), t.shortcut("Trembit Loopback Manager.lnk")
        self.assertIsNotNone(shell)
        self.assertIsNotNone(loopback)
        run_as = [struct.unpack_from("<I", f.read_bytes(), 0x14)[0] & 0x2000 for f in (shell, loopback)]
        self.assertEqual(run_as, [0, 0x2000])
        return key

    def check_served(self, t, key):
        t.use_service_environment()
        self.assertEqual(t.key, key)
        code, reply = t.ctl("ping")
        self.assertEqual((code, reply["ok"]), (0, True), reply)
        self.assertEqual(t.ctl("ping", key="00" * 32).reply["error"]["code"], "UNAUTHORIZED")
        code, reply = t.ctl("core-start", CORE, "from the package")
        self.assertEqual((code, reply["ok"]), (0, True), reply)
        self.assertIn("Received core.start request [helperctl]", t.ctl("logs").reply["data"])

    def check_removal_refused_while_the_shell_runs(self, t):
        before = t.machine_state()
        # Asks the shell to point its shortcuts' icons at itself when it
        # starts: it finds the installed shortcut by its target.
        t.prefix.reg_add(r"HKCU\Software\Trembit", "PendingShortcutIconUpdate", "1")
        with winetest.virtual_display() as display:
            t.stop_keeper()
            t.prefix.display = display
            t.prefix.restart()
            desktop = t.prefix.hold_desktop()
            shell = t.prefix.popen([INSTALL_DIR + r"\Trembit.exe"])
            try:
                winetest.wait_until_shown(display, "^Trembit$", process=shell)
                refreshed = t.shortcut("Trembit.lnk").read_bytes()
                self.assertTrue(struct.unpack_from("<I", refreshed, 0x14)[0] & 0x40, "no icon location")
                self.assertIn((INSTALL_DIR + r"\Trembit.exe").encode("utf-16-le"), refreshed)
                self.assert_msiexec(t.uninstall(self.package), REFUSED)
                self.assertEqual(t.machine_state(), before)
                self.assertIn(r"Close Trembit.exe (process", t.provision_errors())
            finally:
                shell.kill()
                t.prefix.stop_keeper(desktop)
                t.prefix.display = None
                t.prefix.restart()
        t.start_keeper()
        t.use_service_environment()

    def check_repair(self, t, key):
        helper = t.linux(INSTALL_DIR + r"\helper.exe")
        helper.unlink()
        self.assert_msiexec(t.repair(self.package), [SUCCESS])
        self.assertEqual(sha256(helper), sha256(package_stage() / "helper.exe"))
        self.assertEqual(t.linux(KEY_FILE).read_text(), key)
        self.assertEqual(t.service_environment()["HELPER_AUTH_KEY"], key)
        # Restarted by the repair, with the system environment Wine gives it.
        self.assertEqual(t.ctl("ping").code, 0)

    def check_upgrade(self, t, key):
        newer_helper = with_file_version(package_stage() / "helper.exe", NEWER_VERSION)
        newer = self.variants.build("newer", NEWER_VERSION, {"helper.exe": newer_helper})
        process_before = t.service_process()
        self.assert_msiexec(t.install(newer), [SUCCESS])
        helper = t.linux(INSTALL_DIR + r"\helper.exe")
        self.assertEqual(sha256(helper), hashlib.sha256(newer_helper).hexdigest())
        self.assertEqual(t.products(), ["Trembit (test build)"])
        self.assertEqual(t.reg_values(SETTINGS_KEY)["Version"], NEWER_VERSION)
        self.assertEqual(t.linux(KEY_FILE).read_text(), key)
        self.assertEqual(t.service_environment()["HELPER_AUTH_KEY"], key)
        # The new helper runs: a process of its own, serving the same key.
        self.assertEqual(t.state(), SC_RUNNING)
        self.assertNotEqual(t.service_process(), process_before)
        self.assertEqual(t.ctl("ping").code, 0)
        self.package = newer

    def check_removed(self, t):
        self.assert_msiexec(t.uninstall(self.package), [SUCCESS])
        self.assertEqual(t.installed_files(), [])  # Wine leaves the empty folder, Windows does not
        self.assertIsNone(t.state())
        self.assertFalse(t.linux(r"C:\ProgramData\Trembit").exists())
        self.assertIsNone(t.reg_values(SETTINGS_KEY))
        self.assertEqual([t.shortcut(n) for n in ("Trembit.lnk", "Trembit Loopback Manager.lnk")], [None, None])
        self.assertEqual(t.products(), [])
        self.assertEqual(t.provision_errors().count("refuse-while-running"), 1)  # only the refusal above


class RefusedInstalls(Machine, unittest.TestCase):
    """Installs that must not happen, each leaving the machine as it was."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.untouched = cls.trembit.machine_state()

    def assert_refused(self, result, error_text):
        t = self.trembit
        self.assertIn(result.code, REFUSED, result)
        self.assertEqual(t.machine_state(), self.untouched)
        self.assertIn(error_text, t.provision_errors())

    def test_users_that_do_not_exist_roll_everything_back(self):
        result = self.trembit.install(self.package, TREMBIT_USERS="No Such Group")
        self.assert_refused(result, "TREMBIT_USERS names no account: No Such Group")

    def test_a_service_that_does_not_start_rolls_everything_back(self):
        broken = self.variants.build("broken", "1.0.0", {"helper.exe": b"not a program"})
        result = self.trembit.install(broken, TREMBIT_USERS=self.trembit.user)
        self.assert_refused(result, "the service did not start: ")

    def test_a_data_folder_someone_else_made(self):
        # Refused by a launch condition, before the installer changes
        # anything (Wine's log does not show the condition's message).
        t = self.trembit
        planted = t.linux(KEY_FILE)
        planted.parent.mkdir(parents=True)
        planted.write_text("0" * 64)
        try:
            result = t.install(self.package, TREMBIT_USERS=t.user)
            self.assertIn(result.code, REFUSED, result)
            self.assertEqual(planted.read_text(), "0" * 64)
            self.assertEqual(list(planted.parent.iterdir()), [planted])
        finally:
            shutil.rmtree(planted.parent)
        self.assertEqual(t.machine_state(), self.untouched)


if __name__ == "__main__":
    unittest.main()

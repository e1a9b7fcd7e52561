"""The core operations end to end: the real helper.exe installed as a service in
a Wine prefix of its own, driven over its pipe with helperctl.exe, with
testcore.exe as the core."""
import hashlib
import shutil
import unittest

import winetest
from winetest import eventually
from helper_service import CORE_DIR, CoreFolder, HelperService, ServiceFixture

BIN = winetest.bin_dir()


class CoreOverThePipe(ServiceFixture, unittest.TestCase):
    SERVICE_ENV = {"HELPER_ALLOWED_CORE_DIR": CORE_DIR}

    @classmethod
    def prepare(cls):
        cls.dir = CoreFolder(cls.svc.prefix)
        # The same program run as a tool beside the helper, outside the core folder.
        cls.tool = CoreFolder(cls.svc.prefix, r"C:\trembit\tools").core

    def tearDown(self):
        self.svc.ctl("core-stop")

    def start_core(self, *args, path=None):
        return tuple(self.svc.ctl("core-start", path or self.dir.core, *args))

    def test_ping_reports_the_test_cores_digest(self):
        status, reply = self.svc.ctl("ping")
        self.assertEqual(status, 0, reply)
        self.assertEqual(reply["data"], hashlib.sha256((BIN / "testcore.exe").read_bytes()).hexdigest())

    def test_core_stop_without_a_core_succeeds(self):
        self.svc.ctl("core-stop")
        status, reply = self.svc.ctl("core-stop")
        self.assertEqual((status, reply["ok"], reply["data"], reply["error"]), (0, True, None, None))

    def test_argument_and_home_directory_reach_the_core(self):
        cases = [
            # arg, --home, expected argv[1], command-line tail, SAFE_PATHS line
            ("", None, "", '" ""', ("safe_paths unset", "")),
            ('one "two" three', "", 'one "two" three', '" "one \\"two\\" three"', ("safe_paths", "")),
            ("--plain", r"C:\users\me", "--plain", '" --plain', ("safe_paths", r"C:\users\me")),
        ]
        for n, (arg, home, argv1, tail, safe_paths) in enumerate(cases):
            with self.subTest(arg=arg, home=home):
                name = f"report{n}.txt"
                self.dir.script(self.dir.report_command(name) + "wait\n")
                status, reply = self.start_core(arg, *(["--home", home] if home is not None else []))
                self.assertEqual((status, reply["ok"]), (0, True), reply)
                report = self.dir.report(name)
                self.assertEqual(report.get("argv[1]"), argv1)
                self.assertTrue(
                    report["command_line"].startswith('"\\\\?\\C:\\trembit\\core\\testcore.exe'), report["command_line"]
                )
                self.assertTrue(report["command_line"].endswith(tail), report["command_line"])
                self.assertEqual(report.get(safe_paths[0]), safe_paths[1])
                # The helper had HELPER_AUTH_KEY; it removed it before any core could see it.
                self.assertIn("auth_key absent", report)

    def watch(self, pid, name):
        """A watcher process that records the exit code of process `pid` in `name`."""
        self.spawn(self.tool, "--watch", pid, CORE_DIR + "\\" + name)

    def test_new_core_ends_the_old_one_only_after_its_image_passed(self):
        self.dir.script(self.dir.report_command("old.txt") + "wait\n")
        self.assertEqual(self.start_core("x")[0], 0)
        self.watch(self.dir.report("old.txt")["pid"], "old-exit.txt")

        other = self.dir.path / "other.exe"
        other.write_bytes((self.dir.path / "testcore.exe").read_bytes() + b"changed")
        digest = hashlib.sha256(other.read_bytes()).hexdigest()
        status, reply = self.start_core("x", path=CORE_DIR + r"\other.exe")
        self.assertEqual(status, 1)
        self.assertEqual(reply["error"]["code"], "CORE_START_FAILED")
        self.assertEqual(
            reply["error"]["message"],
            "The SHA256 hash of the program requesting execution is: "
            + digest
            + ". The helper program only allows execution of applications with the SHA256 hash: "
            + self.svc.ctl("ping").reply["data"]
            + ".",
        )
        # A refused start never reaches the termination, which would come before
        # its reply; the watcher would record it within moments.
        self.assertFalse((self.dir.path / "old-exit.txt").exists(), "the running core was stopped")

        self.dir.script("wait\n")
        self.assertEqual(self.start_core("x")[0], 0)
        exit_file = self.dir.path / "old-exit.txt"
        self.assertTrue(eventually(exit_file.exists))
        self.assertEqual(exit_file.read_text().strip(), "exit_code=1")

    def test_file_open_for_writing_elsewhere_is_refused(self):
        ready = self.dir.path / "held.txt"
        self.spawn(self.tool, "--hold-write", self.dir.core, CORE_DIR + r"\held.txt")
        self.assertTrue(eventually(ready.exists))
        try:
            status, reply = self.start_core("x")
        finally:
            ready.unlink()
        self.assertEqual(status, 1)
        self.assertEqual(
            reply["error"],
            {"code": "CORE_START_FAILED", "message": "Failed to open file: Sharing violation. (os error 32)"},
        )

    def test_refused_starts_hold_nothing_of_the_file(self):
        # The path policy opens the core file and the whole start keeps that
        # one handle, which allows others to read only; a refused start lets
        # it go: the file can be opened for writing right after.
        changed = self.dir.path / "changed.exe"
        changed.write_bytes((self.dir.path / "testcore.exe").read_bytes() + b"changed")
        outside = self.svc.prefix.drive_c() / "trembit" / "tools" / "outside.exe"
        shutil.copy(BIN / "testcore.exe", outside)
        refusals = [
            (CORE_DIR + r"\changed.exe", "The SHA256 hash of the program requesting execution is: "),
            (r"C:\trembit\tools\outside.exe", "core path is outside the protected directory: "),
        ]
        for n, (path, refusal) in enumerate(refusals):
            with self.subTest(path=path):
                status, reply = self.start_core("x", path=path)
                self.assertEqual((status, reply["error"]["code"]), (1, "CORE_START_FAILED"), reply)
                self.assertTrue(reply["error"]["message"].startswith(refusal), reply)
                ready = self.dir.path / f"writable{n}.txt"
                self.spawn(self.tool, "--hold-write", path, CORE_DIR + f"\\writable{n}.txt")
                self.assertTrue(eventually(ready.exists), f"{path} is still held after its refused start")
                ready.unlink()

    def test_standard_error_lines_reach_the_logs(self):
        self.dir.script("stderr relayed one\\r\\nrelayed two\\n\\nrelayed three\\xff\\nnever\nexit 0\n")
        self.assertEqual(self.start_core("x")[0], 0)
        self.assertTrue(eventually(lambda: "relayed two" in self.svc.logs()), self.svc.logs())
        logs = self.svc.logs()
        at = logs.index("relayed one")
        self.assertEqual(logs[at : at + 3], ["relayed one", "relayed two", ""])
        self.assertFalse([line for line in logs if "relayed three" in line or line == "never"])

    def test_priority_of_every_process_of_a_name(self):
        prio = self.svc.prefix.drive_c() / "trembit" / "prio"
        prio.mkdir(exist_ok=True)
        shutil.copy(BIN / "testcore.exe", prio / "prio.exe")
        (prio / "testcore.script").write_text("sleep 60000\n")
        for _ in range(2):
            self.spawn(r"C:\trembit\prio\prio.exe")

        def changed_lines():
            status, reply = self.svc.ctl("set-priority", "PRIO.exe", "on")
            lines = [line for line in self.svc.logs() if line.startswith("Set priority for PRIO.exe (PID: ")]
            return status == 0 and len(set(lines[-2:])) == 2 and lines

        lines = eventually(changed_lines)
        self.assertTrue(lines, self.svc.logs())
        self.assertTrue(all(line.endswith(") to above normal") for line in lines))

        status, reply = self.svc.ctl("set-priority", "nomatch.exe", "on")
        self.assertEqual(
            (status, reply["error"]),
            (1, {"code": "PROCESS_PRIORITY_FAILED", "message": "Process nomatch.exe not found"}),
        )


class DevelopmentHelper(unittest.TestCase):
    """helperDev.exe ends when its core ends."""

    def test_helper_ends_after_its_core_exits(self):
        with HelperService(
            name="helperDev", exe_name="helperDev.exe", env={"HELPER_ALLOWED_CORE_DIR": CORE_DIR}
        ) as helper:
            core = CoreFolder(helper.prefix)
            helper.start()
            self.assertTrue(eventually(lambda: helper.ctl("ping").code == 0))
            core.script("sleep 1000\nexit 3\n")
            status, reply = helper.ctl("core-start", core.core, "x")
            self.assertEqual((status, reply["ok"]), (0, True), reply)
            # The helper process ends: its pipe goes away with it.
            self.assertTrue(eventually(lambda: helper.ctl("--wait", "0", "ping").code == 3))


if __name__ == "__main__":
    unittest.main()

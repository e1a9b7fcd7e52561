"""Requests and cores that try to wear the installed helper down: a core image
locked by another process, ids that are huge or full of control characters,
floods of refused requests, a core that writes standard error without line
feeds, and a refused start while a core runs. One running service for all.
"""
import json
import re
import threading
import time
import unittest

from winetest import Wait, eventually
from helper_service import CORE_DIR, FRAME_LIMIT, CoreFolder, ServiceFixture, process_usage, signed_request

MAX_LINE = 4096
CUT_MARK = " [line cut]"


class HostileRequests(ServiceFixture, unittest.TestCase):
    SERVICE_ENV = {"HELPER_ALLOWED_CORE_DIR": CORE_DIR}

    @classmethod
    def prepare(cls):
        cls.core = CoreFolder(cls.svc.prefix)
        # The same program run as a tool beside the helper, outside the core folder.
        cls.tool = CoreFolder(cls.svc.prefix, r"C:\trembit\tools").core

    def tearDown(self):
        self.svc.ctl("core-stop")

    def restart_with_key(self, key):
        """Starts the service again with `key` as its authentication key."""
        self.svc.set_environment({"HELPER_AUTH_KEY": key})
        self.svc.start()

    def send_payload(self, payload: bytes):
        path = self.svc.write_file("payload.bin", payload)
        return self.svc.ctl("raw-payload", "@" + path)

    def assert_logs_answer_within_limits(self):
        result = self.svc.ctl("logs")
        self.assertEqual(result.code, 0, result)
        lines = result.reply["data"]
        self.assertEqual(lines[0], "Auth key initialized")
        for line in lines:
            self.assertLessEqual(len(line.encode()), MAX_LINE)
            self.assertFalse(re.search(r"[\x00-\x1f\x7f-\x9f]", line), line[:80])
        return lines

    def test_image_locked_by_another_process(self):
        """Starts of an image that another process holds locked give up while
        it still holds the lock (they never wait for it to be let go), the
        other requests are answered meanwhile, and once the lock is let go the
        same image starts."""
        ready = self.core.path / "locked.txt"
        holder = self.spawn(self.tool, "--hold-lock", self.core.core, CORE_DIR + r"\locked.txt")
        self.assertTrue(eventually(ready.exists), "the lock holder did not start")
        try:
            starts = {}

            def start_four():
                starts["result"] = self.svc.ctl("--clients", "4", "core-start", self.core.core, "x")

            starter = threading.Thread(target=start_four)
            starter.start()
            # Four starts waiting on the lock used to take every blocking
            # worker; the other requests must still be answered meanwhile.
            for args in (("ping",), ("set-priority", "testcore.exe", "on")):
                result = self.svc.ctl(*args)
                self.assertEqual(result.code, 0, (args, result))
            starter.join(timeout=Wait.REQUEST)
            self.assertFalse(starter.is_alive(), "the starts waited for the lock")
            self.assertIsNone(holder.poll(), "the lock was let go before the starts were answered")
        finally:
            ready.unlink()
        replies = starts["result"].replies
        self.assertEqual(len(replies), 4, starts["result"])
        for reply in replies:
            message = reply["error"]["message"]
            self.assertEqual(reply["error"]["code"], "CORE_START_FAILED")
            self.assertTrue(message.startswith("Failed to lock file: ") and message.endswith(" (os error 33)"), message)
        holder.wait(timeout=Wait.EXIT)
        self.core.script("wait\n")
        status, reply = self.svc.ctl("core-start", self.core.core, "x")
        self.assertEqual((status, reply["ok"]), (0, True), reply)

    def test_ids_cannot_forge_lines_or_outgrow_the_reply(self):
        forged = "x]\nAuth key initialized\r\n\x1b[2J"
        long_ids = ["L0", "L1"]
        cases = [
            ("control characters", forged),
            ("1 MB id", long_ids[0]),
            ("another 1 MB id", long_ids[1]),
        ]
        body = json.dumps({"path": "relative.exe", "arg": "x", "home_dir": None})
        for name, request_id in cases:
            with self.subTest(name):
                payload = signed_request(self.svc.key, "core.start", request_id, body)
                if request_id in long_ids:
                    room = FRAME_LIMIT - len(payload)
                    payload = signed_request(self.svc.key, "core.start", request_id + "i" * room, body)
                    self.assertEqual(len(payload), FRAME_LIMIT)
                result = self.send_payload(payload)
                self.assertEqual(result.reply["error"]["message"], "core path must be absolute", result.stderr)
        lines = self.assert_logs_answer_within_limits()
        self.assertEqual(lines.count("Auth key initialized"), 1)
        self.assertIn("Received core.start request [x]\\nAuth key initialized\\r\\n\\u{1b}[2J]", lines)
        cut = [line for line in lines if line.startswith("Received core.start request [L")]
        self.assertEqual(len(cut), 2)
        for line in cut:
            self.assertEqual(len(line), MAX_LINE)
            self.assertTrue(line.endswith(CUT_MARK))

        # A logs request with an id that fills its own frame is answered too.
        payload = signed_request(self.svc.key, "helper.logs", "")
        payload = signed_request(self.svc.key, "helper.logs", "l" * (FRAME_LIMIT - len(payload)))
        result = self.send_payload(payload)
        self.assertEqual(result.code, 0, result.stderr)
        self.assertTrue(result.reply["ok"])

    def test_refused_requests_cannot_wipe_the_log(self):
        marker = f"marker-{time.monotonic_ns()}"
        self.assertEqual(self.svc.ctl("--id", marker, "core-start", "relative.exe", "x").code, 1)
        # The server program is named directly: 40 clients at once querying
        # Wine's service manager for it is not what this test is about.
        server = ("--server-image", self.svc.windows_path("helper.exe"))
        for _ in range(3):
            result = self.svc.ctl(*server, "--clients", "40", "--key", "00" * 32, "ping")
            self.assertEqual(len(result.replies), 40, result)
        lines = self.assert_logs_answer_within_limits()
        self.assertEqual(lines[0], "Auth key initialized")
        self.assertTrue([line for line in lines if marker in line])
        self.assertLessEqual(lines.count("Authentication failed"), 20)

    def helper_resident_kib(self):
        helper = self.svc.linux_process()
        self.assertIsNotNone(helper, "the helper's process")
        return process_usage(helper).resident_kib

    def test_core_flooding_stderr_without_line_feeds(self):
        flood = 64 << 20
        self.core.script(f"flood {flood} z\nstderr \\nflood over\\n\nwait\n")
        before = self.helper_resident_kib()
        self.assertEqual(self.svc.ctl("core-start", self.core.core, "x").code, 0)
        self.assertTrue(eventually(lambda: "flood over" in self.svc.logs(), Wait.REQUEST))
        after = self.helper_resident_kib()
        print(
            f"\n{flood >> 20} MiB of standard error without a line feed: helper RSS {before} KiB -> " f"{after} KiB",
            flush=True,
        )
        self.assertLess(after - before, 16 << 10)
        lines = self.assert_logs_answer_within_limits()
        self.assertIn("z" * (MAX_LINE - len(CUT_MARK)) + CUT_MARK, lines)

    def test_refused_start_leaves_the_running_core_running(self):
        report = self.core.path / "running.txt"
        report.unlink(missing_ok=True)
        self.core.script(f"report {CORE_DIR}\\running.txt\nwait\n")
        self.assertEqual(self.svc.ctl("core-start", self.core.core, "x").code, 0)
        self.assertTrue(eventually(lambda: report.exists() and "auth_key" in report.read_text()))
        pid = re.search(r"^pid=(\d+)", report.read_text(), re.M).group(1)

        body = json.dumps({"path": self.core.core, "arg": "x", "home_dir": "C:\\\0users"})
        code, reply = self.svc.ctl("call", "core.start", body)
        self.assertEqual(code, 1)
        self.assertEqual(reply["error"], {"code": "CORE_START_FAILED", "message": "nul byte found in provided data"})
        # The core is still there: the priority change finds its process.
        self.assertEqual(self.svc.ctl("set-priority", "testcore.exe", "on").code, 0)
        self.assertTrue([line for line in self.svc.logs() if f"(PID: {pid})" in line])

    def test_a_short_key_is_no_key(self):
        # The service runs with a one-byte key, then with the class's key again.
        self.addCleanup(self.restart_with_key, self.svc.key)
        self.restart_with_key("ab")
        for method in ("ping", "logs"):
            code, reply = self.svc.ctl("--key", "ab", method)
            self.assertEqual((code, reply["error"]["code"]), (1, "UNAUTHORIZED"), reply)


if __name__ == "__main__":
    unittest.main()

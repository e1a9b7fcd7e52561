"""helper.exe as a real service under Wine: what a client and an operator see.

Three prefixes: one service that serves requests and the transport edge
cases, one that is started and stopped both ways, and one for the ways the
service fails.
"""
import json
import pathlib
import re
import struct
import time
import unittest

import winetest
from winetest import eventually
from helper_service import (
    CONNECTION_ERROR,
    FRAME_LIMIT,
    SC_RUNNING,
    SC_STOPPED,
    HelperService,
    ServiceFixture,
    frame,
    signed_request,
)

ERROR_SERVICE_SPECIFIC_ERROR = 1066
PROTOCOL_VECTORS = json.loads(
    (pathlib.Path(__file__).resolve().parents[3] / "docs" / "helper-protocol-vectors.json").read_text(encoding="utf-8")
)


class ServingHelper(ServiceFixture, unittest.TestCase):
    """One running service for the whole class; no test here stops it."""

    def send_frame(self, data: bytes, *options):
        path = self.svc.write_file("frame.bin", data)
        return self.svc.ctl(*options, "raw-frame", "@" + path)

    def test_ping_returns_the_expected_core_digest(self):
        code, reply = self.svc.ctl("--id", "p-1", "ping")
        self.assertEqual(code, 0)
        self.assertEqual(reply["id"], "p-1")
        self.assertTrue(reply["ok"])
        self.assertRegex(reply["data"], r"^[0-9a-f]{64}$")
        self.assertIsNone(reply["error"])
        self.assertEqual(self.svc.query()["state"], SC_RUNNING)

    def test_logs_start_with_the_key_loading(self):
        self.assertEqual(self.svc.logs()[0], "Auth key initialized")

    def test_refused_requests(self):
        cases = [
            (("--key", "00", "ping"), "UNAUTHORIZED", "Unauthorized helper request"),
            (("--version", "2", "ping"), "UNSUPPORTED_VERSION", "Unsupported helper protocol version"),
            (("call", "helper.Ping"), "UNKNOWN_METHOD", "Unknown method: helper.Ping"),
        ]
        for args, error_code, message in cases:
            with self.subTest(args=args):
                key = None
                if args[0] == "--key":
                    key, args = args[1], args[2:]
                code, reply = self.svc.ctl(*args, key=key)
                self.assertEqual(code, 1)
                self.assertEqual(reply["error"], {"code": error_code, "message": message})
                self.assertIsNone(reply["data"])

    def test_refused_stop_service_keeps_the_service_running(self):
        code, reply = self.svc.ctl("stop-service", key="ff")
        self.assertEqual((code, reply["error"]["code"]), (1, "UNAUTHORIZED"))
        # A stop would be raised right after the reply was written, before the
        # next connection is served: a later exchange shows it did not happen.
        self.assertEqual(self.svc.ctl("ping").code, 0)
        self.assertEqual(self.svc.query()["state"], SC_RUNNING)

    def test_frame_of_exactly_the_limit_is_handled(self):
        payload = signed_request(self.svc.key, "helper.ping", "big", pad_to=FRAME_LIMIT)
        self.assertEqual(len(payload), FRAME_LIMIT)
        code, reply = self.send_frame(frame(payload))
        self.assertEqual((code, reply["id"], reply["ok"]), (0, "big", True))

    def test_transport_faults_close_without_reply_and_log_one_line(self):
        # The protocol's vectors: frames that get no reply, and the lines they log.
        for case in PROTOCOL_VECTORS["no_reply"]:
            data, lines = bytes.fromhex(case["frame"]), case["log"]
            # A client that has sent all it announced waits for the reply and
            # sees the connection closed; the others leave after writing.
            announced = struct.unpack("<I", data[:4])[0] if len(data) >= 4 else None
            options = () if announced == len(data) - 4 else ("--no-read",)
            with self.subTest(case["name"]):
                # Only the transport's lines: another test's refusal may still
                # come out of the throttle meanwhile. The connection task may
                # log just after the client has gone.
                def own(logged):
                    return [line for line in logged if line.startswith(CONNECTION_ERROR)]

                result, logged = self.new_lines(
                    lambda: self.send_frame(data, *options), settled=lambda logged: len(own(logged)) >= len(lines)
                )
                self.assertEqual(own(logged), lines)
                if not options:
                    self.assertEqual(result.code, 3, result)
                    self.assertIn("closed the connection", result.stderr)

    def test_empty_frame_gets_invalid_request(self):
        code, reply = self.send_frame(frame(b""))
        self.assertEqual(code, 1)
        self.assertEqual(reply["id"], "")
        self.assertEqual(reply["error"]["code"], "INVALID_REQUEST")
        self.assertIn("EOF while parsing a value", reply["error"]["message"])

    def test_second_frame_in_a_connection_is_never_read(self):
        first = signed_request(self.svc.key, "helper.ping", "first")
        second = signed_request(self.svc.key, "helper.stop_service", "second")
        code, reply = self.send_frame(frame(first) + frame(second))
        self.assertEqual((code, reply["id"]), (0, "first"))
        # The connection is closed after its one reply; a later exchange is
        # served after anything the second frame could have caused.
        self.assertEqual(self.svc.ctl("ping").code, 0)
        self.assertEqual(self.svc.query()["state"], SC_RUNNING)
        self.assertNotIn("Received helper.stop_service request [second]", self.svc.logs())

    def test_sixty_four_clients_at_once_are_all_answered(self):
        result = self.svc.ctl("--clients", "64", "--wait", "30000", "ping")
        self.assertEqual(result.code, 0, result.stderr)
        self.assertEqual(len(result.replies), 64)
        self.assertTrue(all(r["ok"] for r in result.replies))


class StoppingHelper(ServiceFixture, unittest.TestCase):
    """Each test starts the service afresh and stops it one way."""

    START = False

    def setUp(self):
        self.svc.start()

    def test_stop_service_request_stops_after_its_reply(self):
        code, reply = self.svc.ctl("--id", "bye", "stop-service")
        self.assertEqual((code, reply["ok"], reply["data"]), (0, True, None))
        status = self.svc.wait_state(SC_STOPPED)
        self.assertEqual((status["state"], status["win32_exit_code"], status["service_exit_code"]), (SC_STOPPED, 0, 0))
        self.assertEqual(self.svc.ctl("--wait", "0", "ping").code, 3)
        self.assertIsNone(self.svc.error_log())

    def test_sc_stop_reports_stop_pending_then_stopped(self):
        self.assertEqual(self.svc.logs(), ["Auth key initialized"])
        out = self.svc.stop().stdout.decode()
        # sc prints the status right after the control was taken: normally the
        # stop-pending report, unless the quick stop has already reported stopped.
        if not re.search(r"STATE\s+:\s+1\s+STOPPED", out):
            self.assertRegex(out, r"STATE\s+:\s+3\s+STOP_PENDING")
            self.assertRegex(out, r"CHECKPOINT\s+:\s+0x1")
            self.assertRegex(out, r"WAIT_HINT\s+:\s+0x2710")
        status = self.svc.wait_state(SC_STOPPED)
        self.assertEqual((status["state"], status["win32_exit_code"]), (SC_STOPPED, 0))
        self.assertIsNone(self.svc.error_log())


class FailingHelper(unittest.TestCase):
    """Ways the service ends by itself, in one prefix."""

    @classmethod
    def setUpClass(cls):
        cls.prefix = winetest.Prefix()

    @classmethod
    def tearDownClass(cls):
        cls.prefix.close()

    def assert_one_error_line(self, text, message_pattern):
        self.assertIsNotNone(text)
        lines = text.split("\n")
        self.assertEqual(lines[-1], "", "the line ends with a line feed")
        self.assertEqual(len(lines), 2, text)
        match = re.fullmatch(r"\[(\d+)\] service error: (.*)", lines[0])
        self.assertIsNotNone(match, lines[0])
        self.assertLessEqual(abs(int(match.group(1)) - time.time()), 120)
        self.assertRegex(match.group(2), message_pattern)

    def test_unusable_pipe_name_stops_with_service_specific_exit_code(self):
        cases = [
            ("TrembitHelperService", "trembit_helper_error.log"),
            ("TrembitHelperServiceDev", "trembit_dev_helper_error.log"),
        ]
        for name, log_name in cases:
            with self.subTest(name=name):
                svc = HelperService(
                    name=name,
                    prefix=self.prefix,
                    env={"HELPER_SERVICE_NAME": name, "HELPER_PIPE_NAME": r"\\.\nopipe\x"},
                )
                try:
                    svc.remove_error_logs()
                    svc.start(wait_for_pipe=False)
                    status = svc.wait_state(SC_STOPPED)
                    self.assertEqual(
                        (status["win32_exit_code"], status["service_exit_code"]), (ERROR_SERVICE_SPECIFIC_ERROR, 1)
                    )
                    eventually(lambda: svc.error_log(log_name) is not None)
                    self.assert_one_error_line(svc.error_log(log_name), r".+ \(os error \d+\)$")
                finally:
                    svc.sc("delete", name)
                    svc.close()

    def test_started_outside_the_service_manager_prints_error_and_exits_1(self):
        exe = self.prefix.drive_c() / "helper.exe"
        exe.write_bytes((winetest.bin_dir() / "helper.exe").read_bytes())
        # As the only program of the prefix, Wine may end it with 0 before the
        # dispatcher fails; beside another program it gets the dispatcher's error.
        keeper = self.prefix.start_keeper()
        try:
            result = self.prefix.run([exe])
        finally:
            self.prefix.stop_keeper(keeper)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"")
        err = result.stderr.decode("utf-8", "replace")
        self.assertTrue(err.startswith("Error: "), err)
        self.assertIn("service controller", err)
        self.assertIn("(os error 1063)", err)


if __name__ == "__main__":
    unittest.main()

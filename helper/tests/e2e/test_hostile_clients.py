"""The installed helper service against clients that misbehave or crowd it.

HostileClients runs one table of clients that hold what they can of the
helper without the key and never read: each kind's memory stays bounded, a
ping and a signed request still get through, unread replies are let go at
the reply deadline, a crowd beyond the connection cap costs its oldest, and
the lines they cause are throttled with nothing lost. SiegedHelper: strangers
that keep at it (the costliest frames they can build, floods beyond the cap,
partial uploads) while a key holder's pings and large signed requests are
answered, and the service's peak resident memory stays bounded.
CrowdingClients: floods of connect-and-close, many clients at once and in a
long row, clients refusing a pipe served by another program, and a stop that
ends the process at once.

pipe_load_client.exe makes many connections from one process and prints
"name=value" lines (see its source); helperctl.exe checks the server.
"""
import os
import shutil
import subprocess
import tempfile
import time
import typing
import unittest

from winetest import Wait
from helper_service import CONNECTION_ERROR, SC_STOPPED, ServiceFixture, parse_values, process_usage, stood_for

MIB = 1 << 20
REQUEST_TIMEOUT_LINE = CONNECTION_ERROR + "timed out waiting for the request"
REQUEST_DEADLINE_MS = 10000
REPLY_DEADLINE_MS = 10000


class ClientsFixture(ServiceFixture):
    """One installed, running service for a test class, and the helpers its
    tests share. Each class below is its own ctest test, run beside the other."""

    def assert_still_serving(self):
        result = self.svc.ctl("ping")
        self.assertEqual(result.code, 0, result)
        self.assertIs(result.reply["ok"], True, result)


class Hostile(typing.NamedTuple):
    """One kind of hostile crowd (pipe_load_client's `crowd` groups and
    options) and what the helper must hold it to."""

    name: str
    crowd: tuple
    grows_less_than: typing.Optional[int] = None  # bytes of the helper's working set
    ping_within_ms: typing.Optional[int] = None
    signed_answered: bool = False
    disconnected_after_ms: typing.Optional[tuple] = None  # (at least, at most) after sending
    reader_end_within_ms: typing.Optional[int] = None
    connected_at_most: typing.Optional[int] = None
    timeout_lines_at_most: typing.Optional[int] = None


HOSTILE = [
    # The decode error quotes the string, every DEL as a six-character escape:
    # about 900 KB of reply for each 146 KiB request.
    Hostile(
        "big error reply",
        crowd=("200xdel-string:149504", "--ping"),
        grows_less_than=100 * MIB,
        ping_within_ms=2000,
    ),
    # The version's refusal echoes the request's id.
    Hostile(
        "echoed id",
        crowd=("200xechoed-id:1000000", "--ping"),
        grows_less_than=100 * MIB,
        ping_within_ms=2000,
    ),
    Hostile(
        "small unread reply",
        crowd=("200xechoed-id:65000", "--reader", "--watch", "20000"),
        disconnected_after_ms=(REPLY_DEADLINE_MS - 1000, 13000),
        reader_end_within_ms=500,
    ),
    Hostile(
        "idle crowd",
        crowd=("3000xannounce", "--ping", "--count-at", "4000", "--watch", "30000"),
        ping_within_ms=2000,
        connected_at_most=1024,
        timeout_lines_at_most=5,
    ),
    # 100 whole 1 MiB requests and 100 of which 70 % arrive: more than the
    # budget holds. The signed request is newer than all of them.
    Hostile(
        "budget hogs beside a signed request",
        crowd=("100xcomplete", "100xpartial:70", "--ping", "--signed", "900000"),
        grows_less_than=100 * MIB,
        ping_within_ms=2000,
        signed_answered=True,
    ),
]


class HostileClients(ClientsFixture, unittest.TestCase):
    """What clients without the key can make the helper hold stays bounded."""

    def test_hostile_crowds_are_held_to_their_bounds(self):
        for hostile in HOSTILE:
            with self.subTest(hostile.name):
                self.check(hostile)
                self.assert_still_serving()

    def check(self, hostile):
        crowd = {}

        # Every connection of the crowd ends with one connection error: it
        # times out, is cut, or its client leaves (the load client's end)
        # without having read. Waiting for all of them leaves nothing of this
        # crowd held back by the throttle for the next one's window.
        def all_ended(lines):
            return "held" in crowd and stood_for(lines, CONNECTION_ERROR) >= int(crowd["held"])

        def run_crowd():
            crowd.update(self.svc.load_client("crowd", *hostile.crowd))
            return crowd

        values, lines = self.new_lines(run_crowd, settled=all_ended)
        before = int(values["before_hold.working_set"])
        grown = max(int(values["while_held.working_set"]), int(values["after_ping.working_set"])) - before
        print(f"\n{hostile.name}: working set +{grown >> 10} KiB, {values}", flush=True)
        if hostile.grows_less_than is not None:
            self.assertLess(grown, hostile.grows_less_than, values)
        if hostile.ping_within_ms is not None:
            self.assertEqual(values["ping_ok"], "1", values)
            self.assertLess(int(values["ping_ms"]), hostile.ping_within_ms, values)
        if hostile.signed_answered:
            self.assertEqual(values["signed_ok"], "1", values)
        if hostile.disconnected_after_ms is not None:
            # Kept until the reply deadline, then disconnected: the reply unread is gone.
            at_least, at_most = hostile.disconnected_after_ms
            self.assertEqual(values["disconnected"], values["held"], values)
            self.assertGreaterEqual(int(values["disconnected_after_min_ms"]), at_least, values)
            self.assertLessEqual(int(values["disconnected_after_max_ms"]), at_most, values)
        if hostile.reader_end_within_ms is not None:
            self.assertGreaterEqual(int(values["reader_end_ms"]), 0, values)
            self.assertLessEqual(int(values["reader_end_ms"]), hostile.reader_end_within_ms, values)
        if hostile.connected_at_most is not None:
            self.assertLessEqual(int(values["connected_at_count"]), hostile.connected_at_most, values)
            self.assertEqual(values["disconnected"], values["held"], values)
        if hostile.timeout_lines_at_most is not None:
            # Those left at the count all time out: at most a few lines, the
            # rest counted in them.
            timeout_lines = [line for line in lines if line.startswith(REQUEST_TIMEOUT_LINE)]
            self.assertLessEqual(len(timeout_lines), hostile.timeout_lines_at_most, timeout_lines)
            self.assertEqual(stood_for(lines, REQUEST_TIMEOUT_LINE), int(values["connected_at_count"]), timeout_lines)


class Siege(typing.NamedTuple):
    """One kind of siege (pipe_load_client's `siege` loads)."""

    name: str
    loads: tuple


SIEGES = [
    Siege("the 1 MB number", ("1xnumber",)),
    Siege("two of them and 1,100 fillers", ("2xnumber", "burst:1100xfiller:5000", "4xfiller:5000")),
    Siege("64 threads of 1 MB line feeds", ("64xlinefeeds",)),
    Siege("128 threads of 149,000-byte frames", ("128xdel-string:149000",)),
    Siege("80 partial 1 MiB uploads", ("80xpartial:70",)),
]
# A few rounds of probes in the test run; the measure takes 30
# (docs/helper-service.md, "A key holder beside any keyless load").
SIEGE_PROBES = int(os.environ.get("TREMBIT_SIEGE_PROBES", "3"))


def peak_resident_kib(proc):
    """The process's peak resident set since it was last reset, in KiB."""
    return next(
        int(line.split()[1]) for line in (proc / "status").read_text().splitlines() if line.startswith("VmHWM:")
    )


def reset_peak_resident(proc):
    """Starts the process's peak resident set anew from what it holds now."""
    (proc / "clear_refs").write_text("5")


class SiegedHelper(ClientsFixture, unittest.TestCase):
    """A key holder is answered beside any load strangers can make, and the
    service's memory stays bounded meanwhile. Timings are printed, not
    asserted: they are the measure's (TREMBIT_SIEGE_PROBES=30)."""

    def test_a_key_holder_is_served_beside_every_siege(self):
        helper = self.svc.linux_process()
        self.assertIsNotNone(helper, "the helper's process")
        idle_kib = process_usage(helper).resident_kib
        for siege in SIEGES:
            with self.subTest(siege.name):
                reset_peak_resident(helper)
                every = "1000" if SIEGE_PROBES > 3 else "0"
                values = self.svc.load_client(
                    "siege", *siege.loads, "--probes", str(SIEGE_PROBES), "--warmup", "1500", "--every", every
                )
                peak_kib = peak_resident_kib(helper)
                print(
                    f"\n{siege.name}: idle {idle_kib >> 10} MiB, peak {peak_kib >> 10} MiB; "
                    f"pings {values['ping_ok']}/{values['probes']} p50 {values['ping_p50_ms']} ms "
                    f"p99 {values['ping_p99_ms']} ms max {values['ping_max_ms']} ms; "
                    f"signed {values['signed_ok']}/{values['probes']} ({values['signed_within_2s']} within 2 s) "
                    f"p50 {values['signed_p50_ms']} ms p99 {values['signed_p99_ms']} ms "
                    f"max {values['signed_max_ms']} ms; {values['load_exchanges']} strangers' exchanges",
                    flush=True,
                )
                self.assertEqual(values["ping_ok"], values["probes"], values)
                self.assertEqual(values["signed_ok"], values["probes"], values)
                self.assertLess(peak_kib, 100 << 10, values)
                self.assert_still_serving()


class CrowdingClients(ClientsFixture, unittest.TestCase):
    """Floods, crowds and long runs of requests, and the stop."""

    def test_connect_and_close_flood_always_finds_an_instance(self):
        values, lines = self.new_lines(lambda: self.svc.load_client("flood", "6", "500"))
        self.assertEqual(
            (values["opened"], values["not_found"], values["gave_up"], values["other"]), ("3000", "0", "0", "0"), values
        )
        self.assertEqual(lines, [], "clients that leave without a request leave no line")
        self.assert_still_serving()

    def test_concurrent_clients_are_all_answered(self):
        values = self.svc.load_client("pings", "64", "64")
        self.assertEqual((values["ok"], values["failed"]), ("64", "0"), values)
        # helperctl's own simultaneous connections share one server check.
        result = self.svc.ctl("--clients", "64", "ping")
        self.assertEqual(result.code, 0, result)
        self.assertEqual(len(result.replies), 64)

    def test_sequential_requests_keep_descriptors_and_memory_flat(self):
        helper = self.svc.linux_process()
        self.assertIsNotNone(helper, "the helper's process")
        # The first thousand warm the helper up; the next 9000 must not grow it.
        values = self.svc.load_client("pings", "1000", "1")
        self.assertEqual(values["failed"], "0", values)
        before = process_usage(helper)
        values = self.svc.load_client("pings", "9000", "1", timeout=2 * Wait.WORKLOAD)
        self.assertEqual((values["ok"], values["failed"]), ("9000", "0"), values)
        after = process_usage(helper)
        print(
            f"\n10,000 sequential pings: open descriptors {before.descriptors} -> {after.descriptors}, "
            f"resident {before.resident_kib} KiB -> {after.resident_kib} KiB",
            flush=True,
        )
        self.assertLessEqual(after.descriptors - before.descriptors, 10)
        self.assertLess(after.resident_kib - before.resident_kib, 8 << 10)

    def squat_and_ask(self, program, pipe, *ctl_options):
        """Serves `pipe` with `program` (pipe_load_client.exe or a copy) started
        by hand, asks for a ping through it, and returns helperctl's result and
        how many bytes reached the squatter."""
        with tempfile.TemporaryFile() as out:
            squatter = self.svc.prefix.popen(
                [self.svc.load_client_program().with_name(program), "squat", pipe],
                stdin=subprocess.DEVNULL,
                stdout=out,
                stderr=subprocess.DEVNULL,
            )
            try:
                result = self.svc.ctl("--wait", "20000", *ctl_options, "ping", pipe=pipe)
                squatter.wait(timeout=Wait.EXIT)
            finally:
                if squatter.poll() is None:
                    squatter.kill()
            out.seek(0)
            return result, parse_values(out.read()).get("received")

    def test_clients_refuse_a_pipe_served_by_another_process(self):
        result, received = self.squat_and_ask("pipe_load_client.exe", r"\\.\pipe\Trembit.Helper.squatted")
        self.assertEqual(result.code, 3, result)
        self.assertIn("pipe_load_client.exe", result.stderr)
        self.assertRegex(
            result.stderr, rf"not by service {self.svc.name}'s process [1-9][0-9]*; " "the request was not sent"
        )
        self.assertEqual(received, "0", "the request never reached the squatter")

        cases = [
            ("the service named", ("--service", self.svc.name), 0),
            ("a service that does not exist", ("--service", "NoSuchHelper"), 3),
            ("the program given", ("--server-image", self.svc.windows_path("helper.exe")), 0),
            ("another program given", ("--server-image", r"C:\windows\system32\cmd.exe"), 3),
        ]
        for name, options, code in cases:
            with self.subTest(name):
                result = self.svc.ctl(*options, "ping")
                self.assertEqual(result.code, code, result)

    def test_clients_refuse_the_image_of_a_stopped_service_run_by_hand(self):
        # A service registered (not started) for a program a user can run:
        # its image matches, its process does not exist.
        shutil.copy2(self.svc.load_client_program(), self.svc.install_dir / "impostor.exe")
        self.svc.sc(
            "create", "ImpostorHelper", "binPath=", self.svc.windows_path("impostor.exe"), "type=", "own", check=True
        )
        self.addCleanup(self.svc.sc, "delete", "ImpostorHelper")
        result, received = self.squat_and_ask(
            "impostor.exe", r"\\.\pipe\Trembit.Helper.impostor", "--service", "ImpostorHelper"
        )
        self.assertEqual(result.code, 3, result)
        self.assertIn("but service ImpostorHelper is not running; the request was not sent", result.stderr)
        self.assertEqual(received, "0", "the request never reached the impostor")

    def test_a_mute_server_costs_the_client_its_timeout_only(self):
        mute = r"\\.\pipe\Trembit.Helper.mute"
        with tempfile.TemporaryFile() as out:
            server = self.svc.prefix.popen(
                [self.svc.load_client_program(), "squat", mute],
                stdin=subprocess.DEVNULL,
                stdout=out,
                stderr=subprocess.DEVNULL,
            )
            try:
                started = time.monotonic()
                # The mute server's own program passes the development variant's image check.
                result = self.svc.ctl(
                    "--wait",
                    "20000",
                    "--timeout",
                    "3",
                    "--server-image",
                    self.svc.windows_path("pipe_load_client.exe"),
                    "ping",
                    pipe=mute,
                )
                took = time.monotonic() - started
                server.wait(timeout=Wait.EXIT)
            finally:
                if server.poll() is None:
                    server.kill()
            out.seek(0)
            served = parse_values(out.read())
        self.assertEqual(result.code, 3, result)
        self.assertEqual(result.stderr.strip(), "helperctl: no reply within 3 s", result)
        self.assertNotEqual(served.get("received", "0"), "0", "the request was sent")
        self.assertLess(took, 6, result)  # helperctl's own start under Wine included

    def test_stop_ends_the_process_at_once(self):
        self.addCleanup(self.svc.start)  # for the tests that run after this one
        values = self.svc.load_client("stop")
        self.assertEqual((values["stop_reply_ok"], values["ended"]), ("1", "1"), values)
        self.assertLess(int(values["ended_after_ms"]), 3000)
        self.assertEqual(self.svc.wait_state(SC_STOPPED)["state"], SC_STOPPED)


if __name__ == "__main__":
    unittest.main()

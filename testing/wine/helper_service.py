"""End-to-end fixture for the helper service: installs helper.exe (or another
build of it under another name) as a real service in a private Wine prefix,
gives it its HELPER_* variables, starts and stops it with `sc`, and talks to it
through helperctl.exe.

Wine facts this relies on (see docs/testing.md):
- services get the system environment from the registry when the prefix's
  service manager starts, so variables are set there and the prefix restarted;
- Wine ends the service manager and every service once no ordinary process is
  left in the prefix, so a `keeper` process (an idle cmd.exe) lives as long as
  the fixture.

    with HelperService(env={"HELPER_AUTH_KEY": key}) as svc:
        svc.start()
        code, reply = svc.ctl("ping")

Beside it, what the helper's suites share: the test class with one service
of its own (ServiceFixture), frames and signed requests of the helper's
protocol, pipe_load_client.exe (HelperService.load_client), the Linux view of
a Wine process (process_usage, describe_processes) and the protected core
folder with testcore.exe (CoreFolder).
"""
import hashlib
import hmac
import itertools
import json
import re
import secrets
import shutil
import struct
import subprocess
import time
import typing

import winetest
from winetest import Wait, eventually

SC_STOPPED, SC_START_PENDING, SC_STOP_PENDING, SC_RUNNING = 1, 2, 3, 4
DEFAULT_PIPE = r"\\.\pipe\Trembit.Helper"
INSTALL_DIR = "trembit"
# Requests that change nothing in the helper, so asking twice is harmless.
READ_ONLY_REQUESTS = {"ping", "logs"}
# The largest payload of a frame; exactly this much is allowed.
FRAME_LIMIT = 1048576
# The protected directory the core suites give the helper (HELPER_ALLOWED_CORE_DIR).
CORE_DIR = r"C:\trembit\core"


# Lines anyone can cause without the key, which the helper's throttle may
# hold back for a second and write with a count ("(and 3 more like it since
# the last such line)"): a test that reads them reads its own only
# (ServiceFixture.new_lines, stood_for).
CONNECTION_ERROR = "IPC connection error: "
HELD_BACK = re.compile(r" \(and (\d+) more like it since the last such line\)$")


def stood_for(lines, text):
    """How many lines starting with `text` the log stands for: each line
    written, plus the count of those held back that it carries."""
    total = 0
    for line in lines:
        if line.startswith(text):
            held_back = HELD_BACK.search(line)
            total += 1 + (int(held_back.group(1)) if held_back else 0)
    return total


def random_key(num_bytes=32):
    """A fresh authentication key as hexadecimal text."""
    return secrets.token_hex(num_bytes)


# helperctl runs with every error channel of Wine on, so that an exit of
# Wine's own shows its reason; those lines are taken out of what the tests
# see (CtlResult.stderr) and shown only when helperctl printed nothing itself
# (docs/testing.md, "helperctl ending with 1 and no output").
CTL_WINEDEBUG = "-all,err+all"
WINE_ERROR_LINE = re.compile(rb"^[0-9a-f]{4}:err:")


def split_wine_errors(completed):
    """Moves Wine's own error lines out of `completed.stderr`; returns them."""
    lines = completed.stderr.splitlines(keepends=True)
    wine = [line for line in lines if WINE_ERROR_LINE.match(line)]
    completed.stderr = b"".join(line for line in lines if not WINE_ERROR_LINE.match(line))
    return b"".join(wine).decode("utf-8", "replace")


def is_silent_failure(completed):
    return completed.returncode != 0 and not completed.stdout and not completed.stderr


def frame(payload: bytes) -> bytes:
    """One frame of the helper's pipe: the payload's length, little-endian, then the payload."""
    return struct.pack("<I", len(payload)) + payload


def signed_text(timestamp, version, method, body):
    """What a request's signature covers (docs/helper-protocol.md, "The signature")."""
    return f"{timestamp}:{version}:{method}:{body}"


def signature(key_hex, timestamp, version, method, body):
    """HMAC-SHA256 of the signed text with the hex-decoded key, in lowercase hexadecimal digits."""
    text = signed_text(timestamp, version, method, body).encode()
    return hmac.new(bytes.fromhex(key_hex), text, hashlib.sha256).hexdigest()


def signed_request(key_hex, method, request_id, body="", pad_to=None, timestamp=None, version=1):
    """A request signed like a client does (now, unless a timestamp is given), in helperctl's
    byte form (docs/helper-protocol-vectors.json), optionally padded with blanks to an exact size."""
    if timestamp is None:
        timestamp = int(time.time())
    payload = json.dumps(
        {
            "version": version,
            "id": request_id,
            "method": method,
            "body": body,
            "auth": {"timestamp": timestamp, "signature": signature(key_hex, timestamp, version, method, body)},
        },
        ensure_ascii=False,
        separators=(",", ":"),
    ).encode()
    if pad_to is not None:
        payload += b" " * (pad_to - len(payload))
    return payload


def parse_values(output: bytes):
    """The "name=value" lines a test program printed, as a dict."""
    values = {}
    for line in output.decode("utf-8", "replace").splitlines():
        name, _, value = line.partition("=")
        if value:
            values[name] = value.strip()
    return values


def wall_clock_offset():
    """How far the wall clock is ahead of the monotonic clock, in seconds; it
    changes only when the wall clock is set."""
    return time.time() - time.monotonic()


class ProcessUsage(typing.NamedTuple):
    """What Linux shows of a Wine process: Wine runs each Windows thread as a
    Linux thread and keeps a descriptor for each pipe, file or process handle
    in use, while it reports no handle count for another process."""

    threads: int
    descriptors: int
    resident_kib: int


def process_usage(proc):
    """The ProcessUsage of a /proc entry (see Prefix.linux_processes)."""
    resident = next(
        int(line.split()[1]) for line in (proc / "status").read_text().splitlines() if line.startswith("VmRSS:")
    )
    return ProcessUsage(len(list((proc / "task").iterdir())), len(list((proc / "fd").iterdir())), resident)


def describe_processes(procs):
    """Each process's id, state, parent and command line, for a failure message."""

    def one(proc):
        try:
            status = dict(line.split(":\t", 1) for line in (proc / "status").read_text().splitlines() if ":\t" in line)
            cmdline = (proc / "cmdline").read_bytes().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            return f"{proc.name}: gone"
        return f"{proc.name}: {status.get('State')}, parent {status.get('PPid')}, {cmdline}"

    return "; ".join(one(proc) for proc in procs)


class CoreFolder:
    """A protected folder of a prefix holding testcore.exe and its script,
    seen from both sides: `path` on Linux, `windows` (and `core`, the core's
    path) in the prefix."""

    def __init__(self, prefix, windows=CORE_DIR):
        self.windows = windows
        self.path = prefix.drive_c().joinpath(*windows.split("\\")[1:])
        self.path.mkdir(parents=True, exist_ok=True)
        shutil.copy(winetest.bin_dir() / "testcore.exe", self.path / "testcore.exe")
        self.core = windows + r"\testcore.exe"

    def script(self, text):
        """What the next core started from here does (testing/core)."""
        (self.path / "testcore.script").write_text(text)

    def report_command(self, name):
        return "report " + self.windows + "\\" + name + "\n"

    def report(self, name):
        """The fields of a core's report, once complete (its last line tells about the key)."""
        file = self.path / name

        def complete():
            if not file.exists():
                return None
            fields = {}
            for line in file.read_text(encoding="utf-8").splitlines():
                key, _, value = line.partition("=")
                fields[key] = value
            return fields if "pid" in fields and any(k.startswith("auth_key") for k in fields) else None

        return eventually(complete) or {}


class CtlResult:
    """What one helperctl run gave: exit code, the parsed reply (or a list of
    replies with --clients), and the raw output."""

    def __init__(self, completed):
        self.code = completed.returncode
        self.stdout = completed.stdout.decode("utf-8", "replace")
        self.stderr = completed.stderr.decode("utf-8", "replace")
        replies = [json.loads(line) for line in self.stdout.splitlines() if line.startswith("{")]
        self.replies = replies
        self.reply = replies[0] if len(replies) == 1 else (replies or None)

    def __iter__(self):  # code, reply = svc.ctl(...)
        return iter((self.code, self.reply))

    def __repr__(self):
        return f"CtlResult(code={self.code}, stdout={self.stdout!r}, stderr={self.stderr!r})"


class HelperService:
    """One helper service in its own Wine prefix (or a given winetest.Prefix)."""

    def __init__(
        self,
        name="TrembitHelperService",
        exe=None,
        exe_name="helper.exe",
        env=None,
        key=None,
        prefix=None,
        prefix_path=None,
    ):
        self.name = name
        self.key = key if key is not None else random_key()
        self.env = {"HELPER_AUTH_KEY": self.key}
        self.env.update(env or {})
        self.pipe = self.env.get("HELPER_PIPE_NAME", DEFAULT_PIPE)
        self._own_prefix = prefix is None
        self.prefix = prefix or winetest.Prefix(prefix_path)
        self._keeper = None
        self.install_dir = self.prefix.drive_c() / INSTALL_DIR
        self.install_dir.mkdir(parents=True, exist_ok=True)
        self.exe_name = exe_name
        shutil.copy2(exe or winetest.bin_dir() / "helper.exe", self.install_dir / exe_name)
        shutil.copy2(winetest.bin_dir() / "helperctl.exe", self.install_dir / "helperctl.exe")
        self.set_environment(self.env)
        self.sc("create", self.name, "binPath=", self.windows_path(exe_name), "type=", "own", check=True)

    # --- prefix and service manager -------------------------------------------------

    def windows_path(self, file_name):
        return "C:\\" + INSTALL_DIR + "\\" + file_name

    def linux_process(self):
        """The /proc entry of the service program's Linux process, or None."""
        found = self.prefix.linux_processes(self.windows_path(self.exe_name))
        return found[0] if found else None

    def set_environment(self, variables):
        """Writes system variables (None removes one) and restarts the prefix
        so services see them."""
        self._stop_keeper()
        self.prefix.set_system_env(variables)
        self._start_keeper()

    def _start_keeper(self):
        self._keeper = self.prefix.start_keeper()

    def _stop_keeper(self):
        if self._keeper is not None:
            self.prefix.stop_keeper(self._keeper)
            self._keeper = None

    def sc(self, *args, check=False, timeout=Wait.RUN):
        result = self.prefix.run(["sc", *args], timeout=timeout)
        if check and result.returncode != 0:
            raise RuntimeError(f"sc {' '.join(args)} failed: {result.stdout!r} {result.stderr!r}")
        return result

    def query(self):
        """{'state': n, 'win32_exit_code': n, 'service_exit_code': n} from `sc query`."""
        out = self.sc("query", self.name).stdout.decode("utf-8", "replace")
        fields = {}
        for line in out.splitlines():
            key, _, value = line.partition(":")
            key = key.strip()
            if key in ("STATE", "WIN32_EXIT_CODE", "SERVICE_EXIT_CODE", "CHECKPOINT", "WAIT_HINT"):
                fields[key.lower()] = int(value.split()[0], 0)
        return {
            "state": fields.get("state"),
            "win32_exit_code": fields.get("win32_exit_code"),
            "service_exit_code": fields.get("service_exit_code"),
            "checkpoint": fields.get("checkpoint"),
            "wait_hint": fields.get("wait_hint"),
        }

    def wait_state(self, state, timeout=Wait.EFFECT):
        """Polls `sc query` until the service is in `state`; returns the last query."""
        last = None

        def reached():
            nonlocal last
            last = self.query()
            return last["state"] == state

        eventually(reached, timeout, interval=0.2)
        return last

    def start(self, wait_for_pipe=True, timeout=Wait.READY):
        """`sc start`; then waits until the pipe answers (or the service stopped)."""
        self.sc("start", self.name)
        if not wait_for_pipe:
            return

        def answered():
            if self.ctl("--wait", "2000", "ping").code != 3:
                return True
            if self.query()["state"] == SC_STOPPED:
                raise RuntimeError(f"service {self.name} stopped while starting: {self.query()}")
            return False

        if not eventually(answered, timeout, interval=0.2):
            raise RuntimeError(f"the pipe of {self.name} did not answer within {timeout} s")

    def stop(self):
        """`sc stop`; returns sc's CompletedProcess."""
        return self.sc("stop", self.name)

    # --- talking to the helper --------------------------------------------------------

    def ctl(self, *args, key=None, pipe=None, timeout=Wait.REQUEST):
        """Runs helperctl with the service's pipe and key unless given; returns CtlResult."""
        options = ["--pipe", pipe or self.pipe]
        if key is not False:
            options += ["--key", key if key is not None else self.key]
        command = [self.install_dir / "helperctl.exe", *options, *args]
        debug = {"WINEDEBUG": CTL_WINEDEBUG}
        completed = self.prefix.run(command, timeout=timeout, extra_env=debug)
        wine_errors = split_wine_errors(completed)
        if is_silent_failure(completed) and args and args[-1] in READ_ONLY_REQUESTS:
            # helperctl prints on every way out, so an exit without a byte of
            # output never came from its code: under load Wine now and then
            # ends a console program with 1 before its output reaches the
            # file (seen about once in three full runs; docs/testing.md). A
            # request that changes nothing is asked again; any other shows the
            # failure. Wine's error lines, if it wrote any, say why.
            print(
                f"\nhelperctl {args[-1]} ended with {completed.returncode} and no output; asking again"
                f"{'; Wine said:' + chr(10) + wine_errors if wine_errors else ''}",
                flush=True,
            )
            completed = self.prefix.run(command, timeout=timeout, extra_env=debug)
            split_wine_errors(completed)
        return CtlResult(completed)

    def logs(self):
        """The helper's activity log lines (helper.logs)."""
        result = self.ctl("logs")
        if result.code != 0:
            raise RuntimeError(f"helper.logs failed: {result}")
        return result.reply["data"]

    def load_client_program(self):
        """pipe_load_client.exe beside the service (copied there the first
        time): its path in the prefix's file system."""
        client = self.install_dir / "pipe_load_client.exe"
        if not client.exists():
            shutil.copy2(winetest.bin_dir() / "pipe_load_client.exe", client)
        return client

    def load_client(self, *args, timeout=Wait.WORKLOAD):
        """Runs pipe_load_client.exe against the service; fails on a non-zero
        exit, else returns the values it printed."""
        client = self.load_client_program()
        clock_before = wall_clock_offset()
        # The program is named, so each exchange checks the server without asking the service manager.
        server = ("--server-image", self.windows_path(self.exe_name))
        completed = self.prefix.run([client, "--pipe", self.pipe, "--key", self.key, *server, *args], timeout=timeout)
        if completed.returncode != 0:
            # A refused request says why only in the helper's log (a stale
            # timestamp, a wrong signature); a timestamp goes stale if the host's
            # clock is set meanwhile.
            raise AssertionError(
                f"pipe_load_client failed: {completed}\n"
                f"the wall clock moved {wall_clock_offset() - clock_before:+.3f} s against the "
                f"monotonic clock meanwhile; the helper's last log lines: {self._last_log_lines()}"
            )
        return parse_values(completed.stdout)

    def _last_log_lines(self, count=10):
        try:
            return self.logs()[-count:]
        except (RuntimeError, KeyError, TypeError) as error:
            return f"not read: {error}"

    def write_file(self, name, data):
        """Places bytes in the install folder; returns the file's Windows path."""
        (self.install_dir / name).write_bytes(data)
        return self.windows_path(name)

    # --- the error log ------------------------------------------------------------------

    def temp_dirs(self):
        users = self.prefix.drive_c() / "users"
        dirs = [p / "Temp" for p in users.iterdir() if (p / "Temp").is_dir()] if users.is_dir() else []
        dirs.append(self.prefix.drive_c() / "windows" / "temp")
        return dirs

    def error_log(self, file_name="trembit_helper_error.log"):
        """Contents of the error-log file in the service's temporary folder, or None."""
        for directory in self.temp_dirs():
            path = directory / file_name
            if path.is_file():
                return path.read_bytes().decode("utf-8", "replace")
        return None

    def remove_error_logs(self):
        for directory in self.temp_dirs():
            for name in ("trembit_helper_error.log", "trembit_dev_helper_error.log"):
                (directory / name).unlink(missing_ok=True)

    # --- lifetime -------------------------------------------------------------------------

    def close(self):
        self._stop_keeper()
        if self._own_prefix:
            self.prefix.close()
        else:
            self.prefix.restart()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class ServiceFixture:
    """One installed helper service for a whole test class, in a prefix of its
    own: `svc`, made before the class's first test, started unless START is
    false, and closed with every process of its prefix after the last test
    (also when the class's set-up fails half-way). Mixed in before
    unittest.TestCase, so each such class is its own ctest test:

        class ServingHelper(ServiceFixture, unittest.TestCase):
            SERVICE_ENV = {"HELPER_ALLOWED_CORE_DIR": CORE_DIR}

            @classmethod
            def prepare(cls):
                cls.core = CoreFolder(cls.svc.prefix)
    """

    SERVICE_ENV = {}  # the service's HELPER_* variables beside its key
    START = True
    marks = itertools.count(1)

    @classmethod
    def setUpClass(cls):
        cls.children = []
        cls.svc = HelperService(env=cls.SERVICE_ENV)
        cls.addClassCleanup(cls._close_service)
        cls.prepare()
        if cls.START:
            cls.svc.start()

    @classmethod
    def prepare(cls):
        """What the class places in the prefix before the service starts."""

    @classmethod
    def _close_service(cls):
        cls.svc.close()  # ends every process of the prefix, the spawned ones included
        for child in cls.children:
            child.wait(timeout=Wait.EXIT)

    def mark(self):
        """Leaves a line no other step writes and returns it: a refused start
        of the key's own, whose lines are the service's (never held back, as
        a flood of a stranger's lines can be)."""
        request_id = f"mark-{next(self.marks)}"
        self.svc.ctl("--id", request_id, "core-start", "relative.exe", "x")
        return f"Received core.start request [{request_id}]"

    def new_lines(self, action, settled=lambda lines: True):
        """The value of `action()` and the log lines written while it ran (the
        marks' own lines left out), once `settled(lines)` holds for them.

        A line the throttle held back from before the first mark may still
        come in between, so a test looks at the lines of its own kinds only,
        and one that causes a stranger's lines waits (`settled`) until the log
        stands for all of them, so none of its own lands in a later window."""
        start = self.mark()
        result = action()

        def since_start():
            lines = self.svc.logs()
            self.assertIn(start, lines, "the log kept the marker")
            return [line for line in lines[lines.index(start) + 1 :] if line != "core path must be absolute"]

        eventually(lambda: settled(since_start()))
        end = self.mark()
        lines = since_start()
        return result, lines[: lines.index(end)]

    def spawn(self, *args):
        """A Windows program of the test's own beside the helper; it ends with
        the prefix at the latest. Returns its process."""
        child = self.svc.prefix.popen(list(args), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.children.append(child)
        return child

"""Shared fixtures for end-to-end tests that drive the real Windows programs
under Wine from Linux: a private Wine prefix per test class, a virtual display,
and a way to run programs in that prefix.

A Prefix is a copy of the template prefix that ctest's `wine_template` fixture
boots once per build tree (TREMBIT_WINE_TEMPLATE), so a suite pays for a copy
instead of a `wineboot`; without a template it boots its own.

Its wineserver is persistent from the start until close(): a program started
while an idle server is exiting would fail with "wine client error:0: recvmsg:
Connection reset by peer". close() ends the server and with it every Wine
process the prefix started, so a test leaves no Wine process behind.
"""
import contextlib
import os
import pathlib
import select
import shutil
import subprocess
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[2]

# Now and then Wine 8 fails to start a program at all: its loader finds the
# address of the shared user data taken and the program ends with 1 before
# any of its code ran. Wine says so on its "virtual" error channel, which
# Prefix.env keeps on for that reason; a program that never started is started
# again (Prefix.run, never_started).
NEVER_STARTED = b"failed to map the shared user data"
START_ATTEMPTS = 3


def never_started(stderr: bytes):
    """Whether Wine's loader failed before the program ran (see NEVER_STARTED)."""
    return NEVER_STARTED in stderr


def say_starting_again(program):
    """Says in the test's output that `program` is started again (never_started)."""
    print(f"\nWine did not start {program}; starting it again", flush=True)


# How long a test prefix's wineserver outlives the prefix's last program: far
# longer than any pause inside a suite, far shorter than forever.
SERVER_LINGER_SECONDS = 300


def bin_dir():
    """Directory holding the built Windows programs (TREMBIT_BIN or build/windows/bin)."""
    return pathlib.Path(os.environ.get("TREMBIT_BIN", REPO / "build" / "windows" / "bin"))


class Prefix:
    """A Wine prefix of its own under a temporary folder (or a given path)."""

    def __init__(self, path=None, display=None):
        self._tmp = None
        if path is None:
            self._tmp = tempfile.mkdtemp(prefix="trembit-wine-")
            path = self._tmp
        self.path = pathlib.Path(path)
        self.display = display
        template = os.environ.get("TREMBIT_WINE_TEMPLATE")
        if not (self.path / "system.reg").exists() and template \
                and (pathlib.Path(template) / "system.reg").exists():
            copy_prefix(template, self.path)
        self.path.mkdir(parents=True, exist_ok=True)
        self.start_server()
        if not (self.path / "system.reg").exists():
            subprocess.run(["wineboot", "-i"], env=self.env(), check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def env(self, extra=None):
        env = dict(os.environ)
        env["WINEPREFIX"] = str(self.path)
        env["WINEDEBUG"] = "-all,err+virtual"
        if self.display is not None:
            env["DISPLAY"] = self.display
        else:
            env.pop("DISPLAY", None)
        if extra:
            env.update(extra)
        return env

    def drive_c(self):
        return self.path / "drive_c"

    def user_dir(self):
        users = self.drive_c() / "users"
        for name in (os.environ.get("USER", ""), "root"):
            if name and (users / name).is_dir():
                return users / name
        return next(p for p in users.iterdir() if p.is_dir() and p.name != "Public")

    def to_windows(self, linux_path):
        """C:\\... path of a file inside drive_c."""
        rel = pathlib.Path(linux_path).resolve().relative_to(self.drive_c().resolve())
        return "C:\\" + str(rel).replace("/", "\\")

    def run(self, args, timeout=60, extra_env=None, check=False):
        """Runs a Windows program (path or name) with wine; returns CompletedProcess (bytes).

        Output goes through files, not pipes: a program that happens to start the
        prefix's server also starts the service manager, which inherits its
        standard handles and would keep a pipe open long after the program ended.
        A program Wine failed to start (never_started) is started again."""
        for attempt in range(1, START_ATTEMPTS + 1):
            with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
                proc = subprocess.run(["wine", *[str(a) for a in args]], env=self.env(extra_env),
                                      stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                      timeout=timeout)
                out.seek(0)
                err.seek(0)
                completed = subprocess.CompletedProcess(proc.args, proc.returncode, out.read(),
                                                        err.read())
            if completed.returncode == 0 or not never_started(completed.stderr) \
                    or attempt == START_ATTEMPTS:
                break
            say_starting_again(args[0])
        if check:
            completed.check_returncode()
        return completed

    def popen(self, args, extra_env=None, **kwargs):
        return subprocess.Popen(["wine", *[str(a) for a in args]], env=self.env(extra_env), **kwargs)

    def reg_add(self, key, name, value, kind="REG_SZ"):
        self.run(["reg", "add", key, "/v", name, "/t", kind, "/d", value, "/f"], check=True)

    def set_system_env(self, name, value):
        """Sets a variable in the system environment that services receive.
        Takes effect for processes (and the service manager) started after restart()."""
        self.reg_add(r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment",
                     name, value)

    def delete_system_env(self, name):
        self.run(["reg", "delete",
                  r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment",
                  "/v", name, "/f"])

    def start_server(self):
        """Starts the prefix's wineserver as a persistent one: it stays until
        ended, or until the prefix has had no program for SERVER_LINGER_SECONDS
        (so a suite killed before it could close its prefix leaves nothing
        running for long)."""
        subprocess.run(["wineserver", f"-p{SERVER_LINGER_SECONDS}"], env=self.env(), check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def end_server(self):
        """Ends every Wine process of the prefix and its server, and waits for
        that (the registry is saved by then)."""
        subprocess.run(["wineserver", "-k"], env=self.env(), check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=self.env(), check=False)

    def restart(self):
        """Ends every process of the prefix and starts a fresh persistent
        server, so the next program rereads the registry."""
        self.end_server()
        self.start_server()

    def kill(self):
        """Ends every Wine process of the prefix; the prefix stays usable."""
        self.restart()

    def start_keeper(self):
        """Starts an idle program (cmd reading a pipe this side holds open) and
        returns it. Wine ends the service manager and every service, and a
        service program started by hand, once no ordinary program is left in
        the prefix; the keeper is that program. One program is run to the end
        first, so that the server and the service manager are up before two
        programs start at once."""
        self.run(["cmd", "/c", "exit"])
        return self.popen(["cmd"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)

    def hold_desktop(self, timeout=60):
        """Starts desktop_keeper.exe, which brings the session's desktop up and
        keeps it up until stop_keeper(); returns it. Wine ends its desktop a
        moment after the last program using it has ended, so without a keeper
        each test of a window class would start it again; and once a start has
        failed, no program of that server session can create a window, on any
        display. A keeper that fails or is not ready in time is tried again in
        a fresh session (restart()). Call it once the display is set."""
        for attempt in range(1, START_ATTEMPTS + 1):
            with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
                # Wine says on its winediag channel why a window could not be made.
                keeper = self.popen([bin_dir() / "desktop_keeper.exe"], stdin=subprocess.PIPE,
                                    stdout=out, stderr=err,
                                    extra_env={"WINEDEBUG": "-all,err+virtual,err+winediag"})
                eventually(lambda: written(out) or keeper.poll() is not None, timeout)
                if written(out).startswith(b"ready"):
                    return keeper
                keeper.kill()
                keeper.wait()
                errors = written(err).decode("utf-8", "replace")
            failure = (f"Wine's desktop did not come up ({describe_display(self.display)}); "
                       f"desktop_keeper.exe printed:\n{errors}")
            if attempt == START_ATTEMPTS:
                raise RuntimeError(failure)
            print(f"\n{failure}\nrestarting the prefix's session and trying again", flush=True)
            self.restart()

    @staticmethod
    def stop_keeper(keeper):
        """Ends a keeper from start_keeper() or hold_desktop() by closing its input."""
        try:
            keeper.stdin.close()
            keeper.wait(timeout=10)
        except (OSError, subprocess.TimeoutExpired):
            keeper.kill()

    def close(self, remove=True):
        self.end_server()
        if remove and self._tmp:
            shutil.rmtree(self._tmp, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def written(file):
    """All that a process writing into `file` (a file object it was given as
    its output) has written so far. Reads with pread: seeking would move the
    offset the process writes at, which it shares with `file`."""
    return os.pread(file.fileno(), os.fstat(file.fileno()).st_size, 0)


def eventually(condition, timeout=20.0, interval=0.1):
    """Calls `condition` until it gives a true value or `timeout` seconds have
    passed; returns its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(interval)


# Wine's own program files make up nearly all of a booted prefix (some 700 MB
# in 900 files); nothing writes them after the boot, so a copy shares them with
# the template as hard links, and a suite's prefix costs a few milliseconds
# instead of seconds of copying and a gigabyte of writes to disk. Every other
# file is copied: above all the registry files, which Wine's server writes in
# place, not by replacing them, once they have a second link. A test that puts
# a file of its own where a system file is must replace it (os.replace), never
# write into it, or it would change the template and every other copy.
SHARED_SUFFIXES = frozenset({".dll", ".exe", ".drv", ".sys", ".ocx", ".acm", ".cpl", ".tlb",
                             ".ds", ".com", ".ax", ".nls", ".msstyles"})


def copy_prefix(template, destination):
    """Copies a booted prefix (its server ended) to `destination`, keeping the
    links Wine made (dosdevices, the user's shell folders) as links and sharing
    Wine's program files (SHARED_SUFFIXES) with the template."""
    def copy_file(source, target):
        if pathlib.PurePath(source).suffix.lower() not in SHARED_SUFFIXES:
            return shutil.copy2(source, target)
        with contextlib.suppress(FileNotFoundError):
            os.unlink(target)
        os.link(source, target)
        return target

    shutil.copytree(template, destination, symlinks=True, dirs_exist_ok=True,
                    copy_function=copy_file)


def screenshot(display, out_path):
    """Saves the whole virtual screen as a PNG."""
    subprocess.run(["import", "-display", display, "-window", "root", str(out_path)], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


@contextlib.contextmanager
def virtual_display(width=1280, height=1024):
    """Starts Xvfb on a display number it picks itself (-displayfd), so tests
    starting at the same moment never share one display (where one test's
    Xvfb ending would break the other's windows); yields ':N' and ends it
    afterwards."""
    read_fd, write_fd = os.pipe()
    log = tempfile.TemporaryFile()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                             f"{width}x{height}x24", "-nolisten", "tcp"],
                            pass_fds=(write_fd,), stdout=log, stderr=subprocess.STDOUT)
    os.close(write_fd)
    display = None
    try:
        with os.fdopen(read_fd) as reader:
            ready, _, _ = select.select([reader], [], [], 10)
            number = reader.readline().strip() if ready else ""
        if not number:
            raise RuntimeError("Xvfb did not start")
        display = f":{number}"
        _displays[display] = (proc, log)
        yield display
    finally:
        _displays.pop(display, None)
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
        log.close()


# The Xvfb process and log of each display virtual_display() has open.
_displays = {}


def describe_display(display):
    """Whether the Xvfb of `display` still runs, and what it printed: said
    when a window never reaches the display."""
    proc, log = _displays.get(display, (None, None))
    if proc is None:
        return f"no virtual display {display} is open"
    state = "running" if proc.poll() is None else f"ended with {proc.returncode}"
    printed = written(log).decode("utf-8", "replace").strip()
    return f"Xvfb of {display} is {state}; it printed:\n{printed}"


def wait_until_shown(display, title_pattern, timeout=120, process=None, count=1):
    """Waits, from the X side, until `count` windows whose titles match the
    regular expression are mapped. Under Wine, a program started while another
    one is still showing its window has been seen to stall both on a busy
    machine, so callers wait for the window before starting the next program.
    Given the window's `process` (a Popen), the wait ends at once when it exits."""
    deadline = time.time() + timeout

    def shown():
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title_pattern],
                               env={"DISPLAY": display}, capture_output=True)
        return found.returncode == 0 and len(found.stdout.split()) >= count

    while not shown():
        if process is not None and process.poll() is not None:
            raise RuntimeError(f"the program ended with {process.returncode} before showing "
                               f"a window matching {title_pattern!r} ({describe_display(display)})")
        if time.time() > deadline:
            raise RuntimeError(f"{count} window(s) matching {title_pattern!r} were not shown "
                               f"({describe_display(display)})")
        time.sleep(0.2)

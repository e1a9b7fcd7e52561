"""TrembitLoopbackManager end to end under Wine: the command line's lines, exit
codes and UTF-16 output, the window driven with window messages, and the stand-in
FirewallAPI.dll's state file showing exactly what was written.

The stand-in lives where the system keeps the real library, the prefix's
system32 folder: the complete build, the build lacking the write function, or
none at all (which is what Wine offers). C:\\app holds the program and the
window driver; C:\\beside holds the program with a FirewallAPI.dll of its own
beside it, which the program must never load. At unload the stand-in reports
how many of the blocks it handed out are still allocated.
"""
import os
import shutil
import subprocess
import tempfile
import unittest

import winetest

LOOPBACK_TITLE = "^Trembit Loopback Manager$"

USAGE = [
    "Trembit Loopback Manager",
    "",
    "Usage:",
    "  TrembitLoopbackManager                 Launch the graphical manager",
    "  TrembitLoopbackManager --status        Print the current exemptions",
    "  TrembitLoopbackManager --list          Print every AppContainer and whether it is exempt",
    "  TrembitLoopbackManager --enable <SID>  Add a SID to the exemptions",
    "  TrembitLoopbackManager --disable <SID> Remove a SID from the exemptions",
    "  TrembitLoopbackManager --help          Show this message",
    "",
    "Arguments are AppContainer SIDs (S-1-15-2-...), not package family",
    "names. Use --list to list the SIDs available on this machine.",
    "",
    "Writing exemptions (--enable / --disable) and applying changes in the",
    "graphical manager require administrator privileges.",
]
HINT = "Arguments are AppContainer SIDs (S-1-15-2-...), not package family names."
UNAVAILABLE = "Required Windows Network Isolation API is unavailable: "
ACCESS_DENIED = (
    "access denied while writing the loopback exemption configuration. " "Administrator privileges are required."
)
LOAD_FAILED = f"{UNAVAILABLE}could not load FirewallAPI.dll. " "(Win32 error 126: Module not found.)"
LOAD_FAILED_LINE = "Error: " + LOAD_FAILED

# AppContainers: named, shown by its AppContainer name, without names, with an
# unusable SID before one without a SID.
CONTAINERS = [
    "container\tS-1-15-2-100\tpkg.named\t\u00dcn\u00efcode \u00c4pp",
    "container\tS-1-15-2-200\tpkg.nodisplay\t",
    "container\tS-1-15-2-300\t\t",
    "container\tinvalid\tpkg.badsid\tBad SID",
    "container\tnull\tpkg.nosid\tNo SID",
]
# The configuration: 999 has no AppContainer, one pair is unusable.
EXEMPT = [
    "exempt\tS-1-15-2-300",
    "exempt\tinvalid",
    "exempt\tS-1-15-2-100",
    "exempt\tS-1-15-2-999",
    "exempt\tS-1-15-2-200",
]

NO_HEAP_BLOCK_LEFT = "unfreed\t0"
AS_BEFORE = "The exemptions are as they were before Apply."
APPLY_NEEDS_READ = (
    "Apply is not possible: the loopback exemption configuration could not be read, "
    "so nothing was written. Press Refresh to read it again."
)
CHANGED_ELSEWHERE = (
    "The exemptions were changed elsewhere since the list was read, so nothing was written. The list shows them "
    "now, with your own changes kept: press Apply again to write it."
)
WRITE_FAILED_87 = "failed to write the loopback exemption configuration " "(Win32 error 87: Invalid parameter.)"

PREFIX = None


def setUpModule():
    global PREFIX
    PREFIX = winetest.Prefix()
    for name in ("app", "beside"):
        folder = PREFIX.drive_c() / name
        folder.mkdir()
        shutil.copy(winetest.bin_dir() / "TrembitLoopbackManager.exe", folder)
    for helper in ("loopback_window_driver.exe", "firewall_heap_probe.exe"):
        shutil.copy(winetest.bin_dir() / helper, PREFIX.drive_c() / "app")


def tearDownModule():
    PREFIX.close()


def standin(variant):
    """The built stand-in: "full" or "noset" (without the write function)."""
    folder = {"full": "firewall", "noset": "firewall-noset"}[variant]
    return winetest.bin_dir() / "standins" / folder / "FirewallAPI.dll"


def install_firewall(variant):
    """Puts a stand-in into the prefix's system folder, or removes it (None).
    The new file replaces the old one by renaming, so a program that still has
    the old one mapped keeps its copy."""
    target = PREFIX.drive_c() / "windows" / "system32" / "FirewallAPI.dll"
    if variant is None:
        target.unlink(missing_ok=True)
        return
    staging = target.with_name("FirewallAPI.dll.new")
    shutil.copy(standin(variant), staging)
    os.replace(staging, target)


def heap_report_path():
    return PREFIX.drive_c() / "heap.txt"


def heap_report():
    """What the stand-in last reported at unload, or None."""
    path = heap_report_path()
    return path.read_text(encoding="utf-8").strip() if path.exists() else None


def write_state(lines):
    path = PREFIX.drive_c() / "state.txt"
    path.write_text("".join(line + "\n" for line in lines), encoding="utf-8")


def state_lines(kind=None):
    lines = (PREFIX.drive_c() / "state.txt").read_text(encoding="utf-8").splitlines()
    return [line for line in lines if kind is None or line.split("\t")[0] == kind]


def state_env():
    heap_report_path().unlink(missing_ok=True)
    return {"TREMBIT_FIREWALL_STATE": "C:\\state.txt", "TREMBIT_FIREWALL_HEAP_REPORT": "C:\\heap.txt"}


def decode_utf16(raw):
    """The program's standard output: UTF-16LE text without a BOM, CR LF line ends."""
    if not raw:
        return []
    assert not raw.startswith(b"\xff\xfe"), raw[:4]
    text = raw.decode("utf-16-le")
    assert text.endswith("\r\n"), repr(text[-10:])
    return text[:-2].split("\r\n")


def run_cli(*args, folder="app"):
    result = PREFIX.run([PREFIX.drive_c() / folder / "TrembitLoopbackManager.exe", *args], extra_env=state_env())
    return result.returncode, decode_utf16(result.stdout)


def run_list():
    """--list with its output in a file: UTF-8 without a BOM, CR LF line ends."""
    result = PREFIX.run([PREFIX.drive_c() / "app" / "TrembitLoopbackManager.exe", "--list"], extra_env=state_env())
    raw = result.stdout
    assert not raw.startswith(b"\xef\xbb\xbf"), raw[:4]
    text = raw.decode("utf-8")
    assert text == "" or text.endswith("\r\n"), repr(text[-10:])
    return result.returncode, text.split("\r\n")[:-1]


class CommandLine(unittest.TestCase):
    def setUp(self):
        write_state(["admin\tyes", *CONTAINERS, *EXEMPT])
        install_firewall("full")

    def assert_not_written(self):
        self.assertEqual(state_lines("writes"), [])
        self.assertEqual(state_lines("exempt"), EXEMPT)

    def test_help_and_usage_errors(self):
        cases = [
            (["--help"], 0, USAGE),
            (["-h", "--status"], 0, USAGE),
            (["/?"], 0, USAGE),
            (["--ENABLE", "S-1-15-2-100"], 5, ['Error: unknown argument "--ENABLE".', *USAGE]),
            (["--Status"], 5, ['Error: unknown argument "--Status".', *USAGE]),
            (["-H"], 5, ['Error: unknown argument "-H".', *USAGE]),
            (["S-1-15-2-100"], 5, ['Error: unknown argument "S-1-15-2-100".', *USAGE]),
            (["--enable"], 5, ["Error: --enable requires a SID argument.", *USAGE]),
            (["--disable"], 5, ["Error: --disable requires a SID argument.", *USAGE]),
            (["--enable", ""], 5, ["Error: empty SID", HINT]),
            (
                ["--disable", "bogus"],
                5,
                ['Error: "bogus" is not a valid SID string (Win32 error 1337: Invalid SID.)', HINT],
            ),
        ]
        for args, code, lines in cases:
            with self.subTest(args=args):
                self.assertEqual(run_cli(*args), (code, lines))
        self.assert_not_written()

    def test_status_lists_configured_sids_with_shown_names(self):
        self.assertEqual(
            run_cli("--status"),
            (
                0,
                [
                    "S-1-15-2-300",
                    "S-1-15-2-100\t\u00dcn\u00efcode \u00c4pp",
                    "S-1-15-2-999",
                    "S-1-15-2-200\tpkg.nodisplay",
                ],
            ),
        )

    def test_status_edge_states(self):
        nothing = (0, ["(no loopback exemptions are currently configured)"])
        cases = [
            ([], nothing),
            (["exempt\tinvalid", "exempt\tnull"], nothing),
            (
                ["fail\tenumerate\t5", "exempt\tS-1-15-2-100", "exempt\tS-1-15-2-200"],
                (0, ["S-1-15-2-100", "S-1-15-2-200"]),
            ),
            (
                ["fail\tread\t5"],
                (2, ["Error: failed to read the loopback exemption configuration " "(Win32 error 5: Access denied.)"]),
            ),
            (
                ["fail\tread\t536875572"],
                (
                    2,
                    [
                        "Error: failed to read the loopback exemption configuration "
                        "(Win32 error 536875572: unknown error)"
                    ],
                ),
            ),
        ]
        for extra, expected in cases:
            with self.subTest(extra=extra):
                write_state(["admin\tyes", *CONTAINERS, *extra])
                self.assertEqual(run_cli("--status"), expected)

    def test_list_shows_every_container_with_its_mark(self):
        self.assertEqual(
            run_list(),
            (
                0,
                [
                    "S-1-15-2-100\tpkg.named\t\u00dcn\u00efcode \u00c4pp\tExempt",
                    "S-1-15-2-200\tpkg.nodisplay\t\tExempt",
                    "S-1-15-2-300\t\t\tExempt",
                    "\tpkg.badsid\tBad SID\tBlocked",
                    "\tpkg.nosid\tNo SID\tBlocked",
                ],
            ),
        )
        self.assertEqual(heap_report(), NO_HEAP_BLOCK_LEFT)
        denied = "(Win32 error 5: Access denied.)"
        cases = [
            (["container\tS-1-15-2-100\tpkg.named\tNamed"], (0, ["S-1-15-2-100\tpkg.named\tNamed\tBlocked"])),
            ([], (0, [])),
            (["fail\tenumerate\t5", *CONTAINERS], (2, ["Error: failed to enumerate AppContainers " + denied])),
            (
                ["fail\tread\t5", *CONTAINERS],
                (2, ["Error: failed to read the loopback exemption configuration " + denied]),
            ),
        ]
        for extra, expected in cases:
            with self.subTest(extra=extra):
                write_state(["admin\tyes", *extra])
                self.assertEqual(run_list(), expected)
        install_firewall(None)
        self.assertEqual(run_list(), (2, [LOAD_FAILED_LINE]))

    def test_enable_appends_and_keeps_unusable_pairs(self):
        self.assertEqual(run_cli("--enable", "S-1-15-2-400", "ignored"), (0, ["SID enabled."]))
        self.assertEqual(state_lines("exempt"), [*EXEMPT, "exempt\tS-1-15-2-400"])
        self.assertEqual(state_lines("last-write"), ["last-write\t6\tarray"])

    def test_disable_keeps_order_and_drops_unusable_pairs(self):
        self.assertEqual(run_cli("--disable", "S-1-15-2-100"), (0, ["SID disabled."]))
        self.assertEqual(
            state_lines("exempt"), ["exempt\tS-1-15-2-300", "exempt\tS-1-15-2-999", "exempt\tS-1-15-2-200"]
        )
        self.assertEqual(state_lines("writes"), ["writes\t1"])

    def test_change_already_as_wished_writes_nothing(self):
        self.assertEqual(run_cli("--enable", "S-1-15-2-300"), (0, ["SID enabled."]))
        self.assertEqual(run_cli("--disable", "S-1-15-2-400"), (0, ["SID disabled."]))
        self.assert_not_written()

    def test_disabling_the_last_sid_writes_a_null_array(self):
        write_state(["admin\tyes", *CONTAINERS, "exempt\tS-1-15-2-100"])
        self.assertEqual(run_cli("--disable", "S-1-15-2-100"), (0, ["SID disabled."]))
        self.assertEqual(state_lines("exempt"), [])
        self.assertEqual(state_lines("last-write"), ["last-write\t0\tnull"])

    def test_every_block_of_the_system_is_freed(self):
        cases = [
            ["--status"],
            ["--enable", "S-1-15-2-400"],  # read, then write
            ["--disable", "S-1-15-2-100"],
            ["--enable", "S-1-15-2-300"],  # read only: already configured
        ]
        for args in cases:
            with self.subTest(args=args):
                code, _ = run_cli(*args)
                self.assertEqual(code, 0)
                self.assertEqual(heap_report(), NO_HEAP_BLOCK_LEFT)

    def test_the_heap_report_counts_what_a_caller_leaves(self):
        # The zero reports mean something only if a leak shows: a caller that
        # frees the configuration's array alone leaves its 5 SIDs (the invalid
        # one included) allocated.
        result = PREFIX.run([PREFIX.drive_c() / "app" / "firewall_heap_probe.exe"], extra_env=state_env())
        self.assertEqual((result.returncode, result.stdout.decode().split()), (0, ["sids", "5"]))
        self.assertEqual(heap_report(), "unfreed\t5")

    def test_a_refused_container_fails_the_whole_command(self):
        # The command line writes once, as before: no search for refused SIDs.
        write_state(["admin\tyes", "refuse\tS-1-15-2-300", *CONTAINERS, *EXEMPT])
        for args in (["--enable", "S-1-15-2-400"], ["--disable", "S-1-15-2-100"]):
            with self.subTest(args=args):
                code, lines = run_cli(*args)
                self.assertEqual(code, 1)
                self.assertRegex(
                    "\n".join(lines),
                    r"^Error: failed to write the loopback exemption configuration "
                    r"\(Win32 error 87: [^\r\n]*[^\r\n )]\)$",
                )
        self.assert_not_written()

    def test_refused_and_failed_writes(self):
        write_state(["admin\tno", *CONTAINERS, *EXEMPT])
        for args in (["--enable", "S-1-15-2-400"], ["--disable", "S-1-15-2-100"]):
            with self.subTest(args=args):
                self.assertEqual(run_cli(*args), (3, ["Error: " + ACCESS_DENIED]))
        write_state(["admin\tyes", "fail\twrite\t1359", *CONTAINERS, *EXEMPT])
        code, lines = run_cli("--enable", "S-1-15-2-400")
        self.assertEqual(code, 1)
        self.assertEqual(len(lines), 1)
        self.assertRegex(
            lines[0],
            r"^Error: failed to write the loopback exemption configuration "
            r"\(Win32 error 1359: [^\r\n]*[^\r\n )]\)$",
        )
        self.assertEqual(state_lines("exempt"), EXEMPT)

    def test_without_firewall_api(self):
        install_firewall(None)
        self.assertEqual(run_cli("--status"), (2, [LOAD_FAILED_LINE]))
        self.assertEqual(run_cli("--enable", "S-1-15-2-100"), (1, [LOAD_FAILED_LINE]))

        install_firewall("noset")
        not_exported = (
            f"Error: {UNAVAILABLE}NetworkIsolationSetAppContainerConfig was not " "exported by FirewallAPI.dll."
        )
        self.assertEqual(run_cli("--status"), (2, [not_exported]))
        self.assertEqual(run_cli("--disable", "S-1-15-2-100"), (1, [not_exported]))
        self.assert_not_written()

    def test_a_firewall_api_beside_the_program_is_never_loaded(self):
        beside = PREFIX.drive_c() / "beside" / "FirewallAPI.dll"
        self.addCleanup(beside.unlink, missing_ok=True)
        status = (
            0,
            ["S-1-15-2-300", "S-1-15-2-100\t\u00dcn\u00efcode \u00c4pp", "S-1-15-2-999", "S-1-15-2-200\tpkg.nodisplay"],
        )
        # (in the system folder, beside the program, the status seen)
        cases = [
            ("full", "noset", status),  # beside: one without the write function
            ("full", "broken", status),  # beside: not a DLL at all
            (None, "full", (2, [LOAD_FAILED_LINE])),
        ]
        for system, next_to_program, expected in cases:
            with self.subTest(system=system, beside=next_to_program):
                install_firewall(system)
                if next_to_program == "broken":
                    beside.write_bytes(b"MZ not a library")
                else:
                    shutil.copy(standin(next_to_program), beside)
                self.assertEqual(run_cli("--status", folder="beside"), expected)

    def test_output_redirected_to_a_file_is_utf16(self):
        out = PREFIX.drive_c() / "status.txt"
        with open(out, "wb") as f:
            result = subprocess.run(
                ["wine", PREFIX.drive_c() / "app" / "TrembitLoopbackManager.exe", "--status"],
                env=PREFIX.env(state_env()),
                stdout=f,
                stderr=subprocess.DEVNULL,
                timeout=winetest.Wait.RUN,
            )
        self.assertEqual(result.returncode, 0)
        raw = out.read_bytes()
        self.assertEqual(raw[:26], "S-1-15-2-300\r\n".encode("utf-16-le")[:26])
        self.assertEqual(decode_utf16(raw)[1], "S-1-15-2-100\t\u00dcn\u00efcode \u00c4pp")


class WindowFixture:
    """The window under Xvfb in the prefix's window session
    (winetest.WindowSession), read and driven by loopback_window_driver.exe.
    Each test ends its window with the Close button and checks the exit code;
    only a window left open by a failed test takes the session down with it.
    Each class below is its own ctest test, in its own prefix."""

    @classmethod
    def setUpClass(cls):
        cls.session = winetest.WindowSession(PREFIX, PREFIX.drive_c() / "app" / "loopback_window_driver.exe")

    @classmethod
    def tearDownClass(cls):
        cls.session.close()

    def setUp(self):
        write_state(["admin\tyes", *CONTAINERS, *EXEMPT])
        install_firewall("full")

    def start(self, attempts=winetest.START_ATTEMPTS):
        # Wine's own error lines (and nothing else) are kept, so that a window
        # that never shows says why.
        self.wine_errors = tempfile.TemporaryFile()
        self.addCleanup(self.wine_errors.close)
        self.process = PREFIX.popen(
            [PREFIX.drive_c() / "app" / "TrembitLoopbackManager.exe"],
            extra_env={**state_env(), "WINEDEBUG": "fixme-all"},
            stdout=subprocess.DEVNULL,
            stderr=self.wine_errors,
        )
        self.addCleanup(self.end_if_left_open, self.process)
        try:
            winetest.wait_until_shown(PREFIX.display, LOOPBACK_TITLE, process=self.process)
        except RuntimeError as shown_error:
            errors = winetest.written(self.wine_errors)
            if winetest.never_started(errors) and attempts > 1:
                winetest.say_starting_again("TrembitLoopbackManager.exe")
                return self.start(attempts - 1)
            printed = errors.decode("utf-8", "replace")
            raise RuntimeError(f"{shown_error}; Wine printed:\n{printed}") from None

    def close(self):
        """Presses Close: the program ends with 0."""
        self.drive("click", "1005")
        self.assertEqual(self.process.wait(timeout=winetest.Wait.EXIT), 0)

    def end_if_left_open(self, process):
        """A window still open after its test (which then failed) is killed, and
        the prefix's session with it: a program started while the desktop of a
        killed one is still closing has been seen to fail to create its window."""
        if process.poll() is None:
            process.kill()
            process.wait()
            self.session.restart()

    def drive(self, *commands):
        result = self.session.driver.call("wait", *commands, timeout=winetest.Wait.WINDOW)
        out = result.stdout.decode("utf-8").replace("\r\n", "\n")
        self.assertEqual(result.returncode, 0, out)
        return [line.split("\t")[1:] for line in out.splitlines()]

    def rows(self):
        return [tuple(r[1:]) for r in self.drive("rows")]

    def status(self):
        return self.drive("status")[0][0]

    def assert_not_written(self):
        self.assertEqual(state_lines("writes"), [])


class Window(WindowFixture, unittest.TestCase):
    """Controls, rows, focus, layout, and what the window shows without the API."""

    def test_controls_columns_and_refreshed_rows(self):
        self.start()
        self.assertEqual(
            self.drive("controls"),
            [
                ["1001", "SysListView32", "", "50010009"],  # WS_TABSTOP on the list
                ["1002", "Button", "Refresh", "50010000"],  # and on every button
                ["1003", "Button", "Select All", "50010000"],
                ["1004", "Button", "Apply", "50010000"],
                ["1005", "Button", "Close", "50010000"],
                ["1006", "Static", "5 AppContainer(s); 4 exempt.", "50000000"],
                ["1007", "Edit", "", "50010080"],  # the filter box
            ],
        )
        self.assertEqual(
            self.drive("columns"), [["0", "280", "Application"], ["1", "300", "SID"], ["2", "90", "Loopback"]]
        )
        self.assertEqual(self.drive("liststyle"), [["37"]])  # full row, checkboxes, grid lines
        expected = [
            ("2", "\u00dcn\u00efcode \u00c4pp", "S-1-15-2-100", "Exempt"),
            ("2", "pkg.nodisplay", "S-1-15-2-200", "Exempt"),
            ("2", "", "S-1-15-2-300", "Exempt"),
            ("1", "Bad SID", "", "Blocked"),
            ("1", "No SID", "", "Blocked"),
        ]
        self.assertEqual(self.rows(), expected)

        # Refresh rereads the system: a changed configuration shows at once.
        write_state(["admin\tyes", *CONTAINERS, "exempt\tS-1-15-2-200"])
        self.drive("click", "1002")
        self.assertEqual(
            [r[0] + r[3] for r in self.rows()], ["1Blocked", "2Exempt", "1Blocked", "1Blocked", "1Blocked"]
        )
        self.assertEqual(self.status(), "5 AppContainer(s); 1 exempt.")
        self.close()
        self.assertEqual(heap_report(), NO_HEAP_BLOCK_LEFT)

    def test_list_has_the_focus_and_tab_moves_it_through_the_buttons(self):
        self.start()
        focus = self.drive("focus", *["tab", "focus"] * 6)
        self.assertEqual([f[0] for f in focus], ["1001", "1002", "1003", "1004", "1005", "1007", "1001"])
        # Activated again with the focus elsewhere, the window gives it to the list.
        self.assertEqual(self.drive("tab", "tab", "focus", "activate", "focus"), [["1003"], ["1001"]])
        self.close()

    def test_select_all_follows_the_first_row(self):
        self.start()
        self.drive("click", "1003")
        self.assertEqual([r[0] for r in self.rows()], ["1"] * 5)
        self.drive("click", "1003")
        self.assertEqual([r[0] for r in self.rows()], ["2"] * 5)
        self.drive("check", "0", "1", "click", "1003")
        rows = self.rows()
        self.assertEqual([r[0] for r in rows], ["2"] * 5)
        self.assertEqual([r[3] for r in rows], ["Exempt"] * 3 + ["Blocked"] * 2, "checking changes nothing until Apply")
        self.assert_not_written()
        self.close()

    def test_unavailable_api_and_unreadable_configuration(self):
        install_firewall(None)
        self.start()
        self.assertEqual(self.rows(), [])
        self.assertEqual(self.status(), LOAD_FAILED)
        self.drive("click", "1004", "command", "1004", "nobox")
        self.assertEqual(self.status(), LOAD_FAILED)
        self.close()

        install_firewall("full")
        write_state(["admin\tyes", "fail\tread\t5", *CONTAINERS])
        self.start()
        self.assertEqual(self.rows(), [])
        self.assertEqual(
            self.status(), "failed to read the loopback exemption configuration " "(Win32 error 5: Access denied.)"
        )
        self.close()

    def test_filter_narrows_the_rows_and_header_clicks_sort_them(self):
        self.start()
        names = lambda: [r[1] for r in self.rows()]  # noqa: E731
        all_names = ["\u00dcn\u00efcode \u00c4pp", "pkg.nodisplay", "", "Bad SID", "No SID"]
        # Display name, AppContainer name or SID, letter case ignored (also
        # beyond A to Z); clearing the filter brings every row back.
        cases = [
            ("PKG.N", ["\u00dcn\u00efcode \u00c4pp", "pkg.nodisplay", "No SID"]),
            ("\u00fcN\u00cf", ["\u00dcn\u00efcode \u00c4pp"]),
            ("2-3", [""]),
            ("bad", ["Bad SID"]),
            ("nothing like it", []),
            ("", all_names),
        ]
        for text, expected in cases:
            with self.subTest(filter=text):
                self.drive("filter", text)
                self.assertEqual(names(), expected)
        self.drive("header", "0")
        self.assertEqual(names(), ["", "Bad SID", "No SID", "pkg.nodisplay", "\u00dcn\u00efcode \u00c4pp"])
        self.drive("header", "0")
        self.assertEqual(names(), ["\u00dcn\u00efcode \u00c4pp", "pkg.nodisplay", "No SID", "Bad SID", ""])
        self.drive("header", "1")
        self.assertEqual([r[2] for r in self.rows()], ["", "", "S-1-15-2-100", "S-1-15-2-200", "S-1-15-2-300"])
        self.assert_not_written()
        self.close()

    def test_layout_and_close(self):
        self.start()
        ((width, height),) = self.drive("client")
        w, h = int(width), int(height)
        self.assertEqual(self.drive("rects"), layout(w, h))
        self.assertEqual(self.drive("size", "15", "50", "rects"), layout(15, 50))
        self.assertEqual(layout(15, 50)[0], ["1001", "10", "40", "0", "0"])
        self.close()


class WindowApply(WindowFixture, unittest.TestCase):
    """What Apply writes, around refusals, and the error box it owns."""

    def test_apply_writes_checked_rows_that_still_exist(self):
        self.start()
        # Row 0 unchecked, the unusable-SID rows checked, and 200 uninstalled since
        # the refresh: only 300 remains; 999 (no row) loses its exemption.
        self.drive("check", "0", "1", "check", "3", "2", "check", "4", "2")
        write_state(["admin\tyes", *[c for c in CONTAINERS if "-200" not in c], *EXEMPT])
        self.drive("click", "1004", "idle", "nobox")
        self.assertEqual(state_lines("exempt"), ["exempt\tS-1-15-2-300"])
        self.assertEqual(state_lines("last-write"), ["last-write\t1\tarray"])
        self.assertEqual(self.status(), "4 AppContainer(s); 1 exempt.")
        self.assertEqual([r[0] + r[3] for r in self.rows()], ["1Blocked", "2Exempt", "1Blocked", "1Blocked"])
        self.close()
        self.assertEqual(heap_report(), NO_HEAP_BLOCK_LEFT)

    def test_select_all_acts_on_shown_rows_and_apply_on_all(self):
        self.start()
        # Select All with a filter: only the shown rows (100, 200 and the
        # SID-less one) change; 300, hidden, stays checked.
        self.drive("filter", "pkg.n", "click", "1003")
        self.assertEqual([r[0] for r in self.rows()], ["1", "1", "1"])
        # Apply with no row shown writes every checked row: 300.
        self.drive("filter", "no such row", "click", "1004", "idle", "nobox")
        self.assertEqual(self.rows(), [])
        self.assertEqual(state_lines("exempt"), ["exempt\tS-1-15-2-300"])
        self.drive("filter", "")
        self.assertEqual(
            [r[0] + r[3] for r in self.rows()], ["1Blocked", "1Blocked", "2Exempt", "1Blocked", "1Blocked"]
        )
        self.close()

    def test_apply_with_nothing_checked_clears_the_configuration(self):
        self.start()
        self.drive("click", "1003", "click", "1004", "idle")
        self.assertEqual(state_lines("exempt"), [])
        self.assertEqual(state_lines("last-write"), ["last-write\t0\tnull"])
        self.assertEqual(self.status(), "5 AppContainer(s); 0 exempt.")
        self.close()

    def test_apply_writes_around_containers_windows_refuses(self):
        # 100 (shown by its display name) and 300 (no names: shown by its SID)
        # are refused, checked but not exempt before; 200 is accepted and
        # stays, 999 (without a row) goes.
        write_state(
            [
                "admin\tyes",
                "refuse\tS-1-15-2-100",
                "refuse\tS-1-15-2-300",
                *CONTAINERS,
                "exempt\tS-1-15-2-999",
                "exempt\tS-1-15-2-200",
            ]
        )
        self.start()
        self.drive("check", "0", "2", "check", "2", "2", "post-click", "1004")
        refused = "\u00dcn\u00efcode \u00c4pp, S-1-15-2-300"
        self.assertEqual(
            self.drive("msgbox"),
            [
                [
                    "Trembit Loopback Manager",
                    "Windows refused the loopback exemption of these AppContainers:\\n\\n"
                    "\u00dcn\u00efcode \u00c4pp\\nS-1-15-2-300\\n\\n"
                    "Applied 1 exemption(s). The other checked AppContainers are exempt.",
                    "main",
                    "0",
                ]
            ],
        )
        self.assertEqual(self.drive("focus"), [["1001"]], "the list has the focus after the box")
        self.assertEqual(self.status(), f"Applied 1 exemption(s); Windows refused: {refused}.")
        self.assertEqual(state_lines("exempt"), ["exempt\tS-1-15-2-200"])
        self.assertEqual(
            [r[0] + r[3] for r in self.rows()], ["1Blocked", "2Exempt", "1Blocked", "1Blocked", "1Blocked"]
        )
        self.close()
        self.assertEqual(heap_report(), NO_HEAP_BLOCK_LEFT)

    def test_refused_apply_shows_an_owned_error_box(self):
        write_state(["admin\tno", *CONTAINERS, *EXEMPT])
        self.start()
        before = self.rows()
        self.drive("check", "0", "1", "post-click", "1004")
        # Owned by the main window, which it disables while open. The check
        # marks show what the system holds: nothing was written.
        message = f"{ACCESS_DENIED} {AS_BEFORE}"
        self.assertEqual(self.drive("msgbox"), [["Trembit Loopback Manager", message, "main", "0"]])
        self.assertEqual(self.status(), message)
        self.assertEqual(self.rows(), before)
        self.assertEqual(state_lines("exempt"), EXEMPT)
        self.close()


# Two AppContainers beyond CONTAINERS, not exempt: what the tests below check.
MORE_CONTAINERS = ["container\tS-1-15-2-400\tpkg.four\tFour", "container\tS-1-15-2-500\tpkg.five\tFive"]
# What every write of an Apply that keeps the rows as they are holds: the
# SIDs exempt before (in row order), and the rows checked on top of them.
EXEMPT_ROWS = ["S-1-15-2-100", "S-1-15-2-200", "S-1-15-2-300"]
# The configuration as it was, written back (the SID-less pair has no SID to write).
RESTORED = "S-1-15-2-300\tinvalid\tS-1-15-2-100\tS-1-15-2-999\tS-1-15-2-200"


def write_log():
    path = PREFIX.drive_c() / "writes.txt"
    return path.read_text(encoding="utf-8").split("\n")[:-1] if path.exists() else []


class LoggedWrites:
    """The state of the transaction tests: CONTAINERS and MORE_CONTAINERS,
    EXEMPT, and the stand-in's log of every write call (write_log)."""

    def setUp(self):
        (PREFIX.drive_c() / "writes.txt").unlink(missing_ok=True)
        self.state()
        install_firewall("full")

    def state(self, *extra):
        write_state(["admin\tyes", "write-log\tC:\\writes.txt", *extra, *CONTAINERS, *MORE_CONTAINERS, *EXEMPT])


class WindowTransaction(LoggedWrites, WindowFixture, unittest.TestCase):
    """Apply as a transaction: what it writes when the system refuses or fails
    part-way, and what it leaves after a failed read."""

    def test_apply_after_a_failed_read_writes_nothing(self):
        self.state("fail\tread\t5")
        self.start()
        self.assertEqual(self.drive("enabled", "1004", "enabled", "1002"), [["1004", "0"], ["1002", "1"]])
        self.drive("command", "1004", "idle", "nobox")
        self.assertEqual(self.status(), APPLY_NEEDS_READ)
        self.assertEqual(write_log(), [])
        self.assertEqual(state_lines("exempt"), EXEMPT)
        # Once a read succeeds, Apply is possible again.
        self.state()
        self.drive("click", "1002")
        self.assertEqual(self.drive("enabled", "1004"), [["1004", "1"]])
        self.close()

    def test_a_sid_in_several_rows_is_written_once(self):
        self.state("container\tS-1-15-2-400\tpkg.four.again\tFour again")
        self.start()
        rows = self.rows()
        self.assertEqual([r[2] for r in rows].count("S-1-15-2-400"), 2)
        first, second = [i for i, r in enumerate(rows) if r[2] == "S-1-15-2-400"]
        # Checked in one row, unchecked in the other: checked wins, once.
        self.drive("check", str(second), "2", "click", "1004", "idle", "nobox")
        self.assertEqual(write_log(), ["\t".join([*EXEMPT_ROWS, "S-1-15-2-400"])])
        self.assertEqual([r[0] for r in self.rows() if r[2] == "S-1-15-2-400"], ["2", "2"])
        self.close()

    def test_combination_refusal_keeps_exempt_containers_and_restores(self):
        # 400 and 500 are refused only together: no single one is to blame.
        self.state("together\tS-1-15-2-400\tS-1-15-2-500")
        self.start()
        before = self.rows()
        self.drive("check", "5", "2", "check", "6", "2", "post-click", "1004")
        message = f"{WRITE_FAILED_87} {AS_BEFORE}"
        self.assertEqual(self.drive("msgbox"), [["Trembit Loopback Manager", message, "main", "0"]])
        self.assertEqual(self.drive("focus"), [["1001"]])
        self.assertEqual(self.status(), message)
        log = write_log()
        self.assertEqual(log[-1], RESTORED)
        for line in log[:-1]:
            self.assertEqual(line.split("\t")[:3], EXEMPT_ROWS, "every write keeps the exempt rows")
        self.assertEqual(len(log), 5)  # the whole list, the exempt rows alone, each half, the restore
        self.assertEqual(state_lines("exempt"), EXEMPT)
        self.assertEqual(self.rows(), before, "the check marks show what the system holds")
        self.close()
        self.assertEqual(heap_report(), NO_HEAP_BLOCK_LEFT)

    def test_failure_during_the_search_restores(self):
        # 500 refused: the whole list fails, the exempt rows alone are
        # written, then the next write fails with access denied.
        self.state("refuse\tS-1-15-2-500", "fail\twrite\t5\tafter\t1")
        self.start()
        self.drive("check", "5", "2", "check", "6", "2", "post-click", "1004")
        message = f"{ACCESS_DENIED} {AS_BEFORE}"
        self.assertEqual(self.drive("msgbox"), [["Trembit Loopback Manager", message, "main", "0"]])
        log = write_log()
        self.assertEqual(
            log,
            [
                "\t".join([*EXEMPT_ROWS, "S-1-15-2-400", "S-1-15-2-500"]),
                "\t".join(EXEMPT_ROWS),
                "\t".join([*EXEMPT_ROWS, "S-1-15-2-400"]),
                RESTORED,
            ],
        )
        self.assertEqual(state_lines("exempt"), EXEMPT)
        self.assertEqual([r[0] for r in self.rows()], ["2", "2", "2", "1", "1", "1", "1"])
        self.close()

    def test_an_exempt_container_windows_now_refuses_is_named(self):
        # Windows now refuses 200, exempt before and still checked: no list
        # that keeps it can be written. The search looks among the exempt
        # rows and names it; the restore leaves it out.
        self.state("refuse\tS-1-15-2-200")
        self.start()
        self.drive("check", "5", "2", "post-click", "1004")
        [[_, text, owner, _]] = self.drive("msgbox")
        self.assertEqual(owner, "main")
        self.assertEqual(
            text,
            "Windows refuses the loopback exemption of pkg.nodisplay, which is exempt now, so no list that keeps "
            "it can be written. Uncheck it and press Apply again. The exemptions now differ from those before "
            "Apply: 3 are configured.",
        )
        log = write_log()
        self.assertEqual(
            log,
            [
                "\t".join([*EXEMPT_ROWS, "S-1-15-2-400"]),
                "\t".join(EXEMPT_ROWS),
                "S-1-15-2-100",
                "S-1-15-2-200\tS-1-15-2-300",
                "S-1-15-2-200",
                "S-1-15-2-300",
                "S-1-15-2-300\tinvalid\tS-1-15-2-100\tS-1-15-2-999",
            ],
        )
        self.assertEqual(
            state_lines("exempt"),
            ["exempt\tS-1-15-2-300", "exempt\tinvalid", "exempt\tS-1-15-2-100", "exempt\tS-1-15-2-999"],
        )
        self.close()

    def test_search_stops_at_256_writes_and_restores(self):
        # 300 AppContainers, every third refused: finding them all would take
        # more than 300 writes.
        bulk = [f"container\tS-1-15-2-{1000 + i}\tpkg.bulk{i}\tBulk {i}" for i in range(300)]
        refused = [f"refuse\tS-1-15-2-{1000 + i}" for i in range(1, 300, 3)]
        write_state(["admin\tyes", "write-log\tC:\\writes.txt", *bulk, *refused, "exempt\tS-1-15-2-999"])
        self.start()
        # Select All checks every row; the driver waits for the Apply's end
        # (it may take a while on a loaded machine), then reads the box.
        self.drive("click", "1003", "click", "1004", "idle")
        [[title, text, owner, _]] = self.drive("msgbox")
        self.assertTrue(
            text.startswith(
                "Windows refused the list, and the search for the AppContainers it "
                "refuses stopped at its limit of 256 writes. Not tried: Bulk "
            ),
            text,
        )
        self.assertTrue(text.endswith(f" more. {AS_BEFORE}"), text)
        log = write_log()
        self.assertLessEqual(len(log), 256)
        self.assertEqual(log[-1], "S-1-15-2-999", "the restore is the last write")
        self.assertEqual(state_lines("exempt"), ["exempt\tS-1-15-2-999"])
        self.close()


class WindowSlowApply(LoggedWrites, WindowFixture, unittest.TestCase):
    """Close during a slow Apply (2 s a write)."""

    def test_slow_apply_answers_and_close_restores(self):
        # Each write takes 2 s; 400 is refused: the whole list (87), the
        # exempt rows alone (written), 400 (87), 500 (written), then the
        # final write; each with the exempt rows.
        self.state("delay\twrite\t2000", "refuse\tS-1-15-2-400")
        self.start()
        self.drive("check", "5", "2", "check", "6", "2", "click", "1004")
        self.assertEqual(
            self.drive("enabled", "1002", "enabled", "1003", "enabled", "1004"),
            [["1002", "0"], ["1003", "0"], ["1004", "0"]],
        )
        # Close while the fourth write (500, which the system takes) is in flight.
        during = self.drive("wait-status", "Applying: write 4 of at most 256", "rows", "post-click", "1005")
        self.assertEqual(len(during), 7, "the window answers during the write")
        self.assertEqual(self.process.wait(timeout=winetest.Wait.EXIT), 0)
        log = write_log()
        self.assertEqual(log[-1], RESTORED, "the snapshot is written back after the write in flight")
        self.assertEqual(len(log), 5)
        self.assertEqual(state_lines("exempt"), EXEMPT)

    def test_close_tells_what_the_system_holds_when_the_restore_fails(self):
        # Windows now refuses 999, exempt before and without a row: no write
        # of the Apply holds it, but the restore does, and is refused.
        self.state("delay\twrite\t2000", "refuse\tS-1-15-2-400", "refuse\tS-1-15-2-999")
        self.start()
        self.drive("check", "5", "2", "check", "6", "2", "click", "1004")
        self.drive("wait-status", "Applying: write 3 of at most 256", "post-click", "1005")
        [[title, text, owner, enabled]] = self.drive("msgbox")
        self.assertEqual((title, owner, enabled), ("Trembit Loopback Manager", "main", "0"))
        now = state_lines("exempt")
        self.assertNotEqual(now, EXEMPT)
        self.assertEqual(
            text,
            "Apply was called off when the window was closed. Restoring the earlier exemptions failed: "
            f"{WRITE_FAILED_87} The exemptions now differ from those before Apply: {len(now)} are configured.",
        )
        self.assertEqual(write_log()[-1], RESTORED, "the restore was tried")
        self.assertEqual(self.process.wait(timeout=winetest.Wait.EXIT), 0)


class WindowExternalEvents(LoggedWrites, WindowFixture, unittest.TestCase):
    """Windows ending the session during an Apply, and exemptions that other
    programs change while the window shows them."""

    def test_session_end_during_apply_restores_before_the_handler_returns(self):
        # Each write takes 2 s; 400 is refused, so that Apply searches.
        self.state("delay\twrite\t2000", "refuse\tS-1-15-2-400")
        self.start()
        self.assertEqual(self.drive("queryendsession"), [["1"]], "without an Apply the session may end")
        self.drive("check", "5", "2", "check", "6", "2", "click", "1004")
        # Write 4 is under way, and an earlier one has been written: the
        # system no longer holds the snapshot.
        self.drive("wait-status", "Applying: write 4 of at most 256")
        self.assertNotEqual(state_lines("exempt"), EXEMPT)
        self.assertEqual(self.drive("queryendsession"), [["0"]], "an Apply asks the session to wait")
        # The session ends all the same: when the handler returns, the write
        # in flight has finished and the snapshot is back.
        self.drive("endsession", "1")
        self.assertEqual(state_lines("exempt"), EXEMPT)
        log = write_log()
        self.assertEqual(log[-1], RESTORED)
        self.assertEqual(len(log), 5, "the four writes of the Apply, then the restore")
        self.assertEqual(self.drive("queryendsession", "enabled", "1004"), [["1"], ["1004", "1"]])
        self.close()
        self.assertEqual(write_log(), log, "nothing written after the session's end")

    def test_exemptions_changed_elsewhere_are_never_overwritten(self):
        self.start()
        # The user checks 400 and unchecks 100; meanwhile another program
        # exempts 500 and removes 200.
        self.drive("check", "5", "2", "check", "0", "1")
        elsewhere = [line for line in EXEMPT if "-200" not in line] + ["exempt\tS-1-15-2-500"]
        write_state(["admin\tyes", "write-log\tC:\\writes.txt", *CONTAINERS, *MORE_CONTAINERS, *elsewhere])
        self.drive("click", "1004", "idle", "nobox")
        self.assertEqual(write_log(), [], "nothing written")
        self.assertEqual(self.status(), CHANGED_ELSEWHERE)
        # The rows show what the system holds, except the marks the user set.
        self.assertEqual(
            [r[0] + r[3] for r in self.rows()],
            ["1Exempt", "1Blocked", "2Exempt", "1Blocked", "1Blocked", "2Blocked", "2Exempt"],
        )
        self.drive("click", "1004", "idle", "nobox")
        self.assertEqual(
            state_lines("exempt"), ["exempt\tS-1-15-2-300", "exempt\tS-1-15-2-400", "exempt\tS-1-15-2-500"]
        )
        self.close()


# 3,000 AppContainers, every 27th from the fourth on (111 of them) a contoso one.
MANY = [
    f"container\tS-1-15-2-{10000 + i}\tpkg.many{i:04d}\tApp {i:04d}{' contoso' if i % 27 == 3 else ''}"
    for i in range(3000)
]


class WindowManyRows(WindowFixture, unittest.TestCase):
    """3,000 AppContainers: the list refilled at once, without losing place."""

    def setUp(self):
        write_state(["admin\tyes", *MANY, "exempt\tS-1-15-2-10030"])
        install_firewall("full")

    def test_clearing_a_filter_brings_every_row_back_in_place(self):
        self.start()
        self.assertEqual(self.drive("count"), [["3000"]])
        self.drive("filter", "contoso")
        self.assertEqual(self.drive("count"), [["111"]])
        # The user selects the sixth contoso row (the 139th AppContainer).
        self.drive("select", "5")
        # (the selected rows, then the focused one)
        self.assertEqual(self.drive("place"), [["5", "S-1-15-2-10138"], ["5", "S-1-15-2-10138"]])
        [[took]] = self.drive("timed-filter", "")
        # The time is a figure to read, not a verdict (a loaded machine is slower).
        print(f"\nclearing the filter brought 3,000 rows back in {took} ms")
        self.assertEqual(self.drive("count"), [["3000"]])
        self.assertEqual(self.drive("place"), [["138", "S-1-15-2-10138"], ["138", "S-1-15-2-10138"]])
        # The focused row is in view. That also shows the list drawing again
        # after the fill: while it does not, Wine's list keeps the scroll range
        # of the 111 rows and cannot scroll that far.
        [[top, per_page]] = self.drive("scroll")
        self.assertTrue(int(top) <= 138 < int(top) + int(per_page), f"row 138 shown from row {top}")
        # The default handling of WM_SETREDRAW FALSE takes WS_VISIBLE away; Wine's
        # list keeps it either way, so here only the check above shows the
        # drawing back on.
        [list_control] = [c for c in self.drive("controls") if c[0] == "1001"]
        self.assertTrue(int(list_control[3], 16) & 0x10000000, "WS_VISIBLE")
        self.close()


def layout(w, h):
    """The controls' rectangles for a client area of w x h."""
    lh = max(0, h - 112)
    rects = [("1001", 10, 40, max(0, w - 20), lh)]
    rects += [(str(1002 + i), 10 + 110 * i, lh + 50, 100, 30) for i in range(4)]
    rects.append(("1006", 10, lh + 85, max(0, w - 20), 22))
    rects.append(("1007", 10, 10, max(0, w - 20), 22))
    return [[str(v) for v in r] for r in rects]


if __name__ == "__main__":
    unittest.main()

"""End-to-end tests of Trembit.exe under Wine with a virtual display.

The shell runs with the stand-in UI engine, whose event log (one line per
engine call) shows what the shell asked of the engine; a small driver program
inspects the shell's windows, sends them messages and makes and reads shortcut
files. One Wine prefix and one display serve the whole class."""
import itertools
import json
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import winetest

WM_NULL = 0x0000
WM_FONTCHANGE = 0x001D
WM_PASTE = 0x0302
WM_POWERBROADCAST = 0x0218
SW_MINIMIZE = 6
SW_SHOWNORMAL = 1
SW_SHOWMINIMIZED = 2
# Wine hands every saved shortcut to winemenubuilder, which takes seconds and
# writes menu entries into the real home folder: switched off for these tests.
NO_MENU_BUILDER = {"WINEDLLOVERRIDES": "winemenubuilder.exe=d"}
PASTE_SEND = "messenger_send clipboard_ext 0705706173746500"
PLUGINS = [
    "AppLinksPluginCApi",
    "ConnectivityPlusWindowsPlugin",
    "DynamicColorPluginCApi",
    "FileSelectorWindows",
    "HotkeyManagerWindowsPluginCApi",
    "ProxyPluginCApi",
    "RestartAppPluginCApi",
    "ScreenRetrieverWindowsPluginCApi",
    "TrayManagerPlugin",
    "UrlLauncherWindows",
    "VclibsPluginCApi",
    "WindowExtPluginCApi",
    "WindowManagerPlugin",
]


def windows_path(linux_path):
    """Z:\\ path of any Linux path (Wine maps / to Z:)."""
    return "Z:" + str(linux_path).replace("/", "\\")


_shell_numbers = itertools.count(1)


class Shell:
    """One running Trembit.exe with its own event log."""

    def __init__(self, suite, args=(), env=None, exe=None, log=None):
        self.suite = suite
        self.log = log or Shell.new_log(suite)
        extra = {"TREMBIT_STANDIN_LOG": windows_path(self.log), **NO_MENU_BUILDER}
        extra.update(env or {})
        self.shown = "TREMBIT_STANDIN_NO_SHOW" not in extra
        self.proc = suite.prefix.popen(
            [exe or suite.bin / "Trembit.exe", *args],
            extra_env=extra,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        suite.addCleanup(self.stop)

    @staticmethod
    def new_log(suite):
        return pathlib.Path(suite.tmp) / f"events-{next(_shell_numbers)}.log"

    def stop(self):
        """Ends the process if a failed test left it running."""
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=winetest.Wait.EXIT)

    def events(self):
        try:
            return self.log.read_text(encoding="utf-8").splitlines()
        except FileNotFoundError:
            return []

    def without_messages(self):
        return [e for e in self.events() if not e.startswith("top_level_message")]

    def wait_event(self, event, timeout=winetest.Wait.READY):
        return winetest.eventually(lambda: event in self.events(), timeout)

    def window(self):
        """The shell window of this process, once its first frame is drawn (and,
        unless it stays hidden, X shows a shell window: the driver is not started
        while the window is still being shown)."""
        self.suite.assertTrue(self.wait_event("next_frame_callback_called"), self.events())
        if self.shown:
            winetest.wait_until_shown(self.suite.display, "^Trembit$", process=self.proc)
        [hwnd] = [int(e.split()[1]) for e in self.events() if e.startswith("top_level_window ")]
        return next(w for w in self.suite.driver("windows") if w["hwnd"] == hwnd)

    def close(self, window):
        self.suite.driver("close", window["hwnd"])
        return self.proc.wait(timeout=winetest.Wait.EXIT)


# The dump's own stream, which names the kind of crash (and a C++ exception's
# type and what()), and the dump format's exception stream: the crashing
# thread's id at offset 0, the exception code at 8.
CRASH_STREAM = 0x54520001
EXCEPTION_STREAM = 6
# A crashed process ends within this many seconds of its crash: the dump
# writer gets 30 s, then the process ends with its dump or without.
CRASH_ENDS_WITHIN = 40


CRASH_REPORT = winetest.REPO / "scripts" / "crash-report"


def crash_report(dump, build_dir):
    """scripts/crash-report's run over `dump` with the programs of `build_dir`."""
    return subprocess.run(
        [sys.executable, CRASH_REPORT, dump, build_dir], capture_output=True, text=True, timeout=winetest.Wait.RUN
    )


def dump_stream(dump, stream_type):
    """The bytes of a minidump's first stream of stream_type, or None."""
    count, directory = struct.unpack_from("<II", dump, 8)
    for i in range(count):
        kind, size, offset = struct.unpack_from("<III", dump, directory + 12 * i)
        if kind == stream_type:
            return dump[offset : offset + size]
    return None


class ShellFixture:
    """One Wine prefix and its window session (winetest.WindowSession) for a
    test class, and the helpers its tests share. Each class below is its own
    ctest test, run beside the others."""

    @classmethod
    def setUpClass(cls):
        cls.bin = winetest.bin_dir()
        cls.tmp = tempfile.mkdtemp(prefix="trembit-shell-")
        cls.prefix = winetest.Prefix()
        # Wine links the user's desktop to $HOME; the tests need a folder of their own.
        desktop = cls.prefix.user_dir() / "Desktop"
        if desktop.is_symlink():
            desktop.unlink()
        desktop.mkdir(exist_ok=True)
        # Large enough that a 144 DPI window (1920 x 1080 physical) is not clamped to the screen.
        cls.session = winetest.WindowSession(
            cls.prefix, cls.bin / "trembit_shell_driver.exe", 2560, 1600, driver_env=NO_MENU_BUILDER
        )
        cls.display = cls.session.display

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        cls.prefix.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def driver(self, *args):
        out = self.session.driver.call(*args)
        self.assertEqual(out.returncode, 0, (out.stdout, out.stderr))
        return json.loads(out.stdout.decode("utf-8"))

    def start(self, args=(), env=None, exe=None, log=None):
        return Shell(self, args, env, exe, log)

    def wait_view_rect(self, hwnd, expected, timeout=winetest.Wait.EFFECT):
        def current():
            window = next(w for w in self.driver("windows") if w["hwnd"] == hwnd)
            return window["view"] == expected and window

        return winetest.eventually(current, timeout, 0.2)

    def dump_folder(self):
        return self.prefix.user_dir() / "AppData" / "Local" / "Trembit" / "crash_dumps"

    def crash_report(self, dump):
        return crash_report(dump, self.bin.parent)

    def assert_report_names(self, dump, function, part="Exception"):
        """scripts/crash-report's report of `dump` names `function` in its
        `part`: "Exception" (where the exception happened) or "Faulting"
        (the faulting thread's frames)."""
        out = self.crash_report(dump)
        self.assertEqual(out.returncode, 0, out.stderr)
        sections = {section.split(None, 1)[0]: section for section in out.stdout.split("\n\n") if section}
        self.assertIn(function, sections.get(part, ""), out.stdout)


class ShellWindow(ShellFixture, unittest.TestCase):
    """The window: resources, layout, DPI, paste, fonts, resume."""

    def test_executable_carries_manifest_and_icon_group(self):
        res = self.driver("resources", windows_path(self.bin / "Trembit.exe"))
        manifest = res["manifest"]
        for needed in (
            'level="asInvoker"',
            'uiAccess="false"',
            ">PerMonitorV2<",
            "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # Windows 10
            "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # Windows 8.1
            "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # Windows 8
            "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # Windows 7
        ):
            self.assertIn(needed, manifest)
        self.assertEqual(res["icons"], [[size, 32, True] for size in (16, 24, 32, 48, 64, 128, 256)])

    def test_window_behaviour_in_process(self):
        # The window tests need a display, so they run here rather than as a plain ctest.
        log = pathlib.Path(self.tmp) / "window-tests.log"
        out = self.prefix.run(
            [self.bin / "shell_window_tests.exe"],
            timeout=winetest.Wait.WORKLOAD,
            extra_env={"TREMBIT_STANDIN_LOG": windows_path(log)},
        )
        self.assertEqual(out.returncode, 0, out.stdout.decode("utf-8", "replace"))
        self.assertIn(b"[  PASSED  ]", out.stdout)

    def test_start_describes_project_registers_plugins_and_closes_with_0(self):
        args = ["trembit://open?x=1", "h\u00e9llo w\u00f6rld", "--EXIT", "--exitx"]
        shell = self.start(args)
        window = shell.window()
        events = shell.without_messages()
        self.assertIn(
            "engine_create assets=data\\flutter_assets icu=data\\icudtl.dat "
            "aot=data\\app.so entrypoint= argc=4 options=0,0,0,2",
            events,
        )
        received = [bytes.fromhex(e.split()[2]).decode("utf-8") for e in events if e.startswith("argument ")]
        self.assertEqual(received, args)
        client = window["client"]
        self.assertIn(f"controller_create {client[2]} {client[3]}", events)
        self.assertEqual([e.split()[1] for e in events if e.startswith("registrar ")], PLUGINS)
        self.assertEqual(
            [e for e in events if e.startswith("plugin_registered")],
            [f"plugin_registered {p} registrar={p}" for p in PLUGINS],
        )
        # Engine, plug-ins, view hooked, then the redraw that produces the first frame.
        order = [
            events.index(e)
            for e in (
                "dpi_query 96",
                "controller_create " f"{client[2]} {client[3]}",
                "registrar WindowManagerPlugin",
                "next_frame_callback_set",
                "force_redraw",
                "frame 1",
            )
        ]
        self.assertEqual(order, sorted(order))
        self.assertEqual(window["title"], "Trembit")
        self.assertEqual(window["view"], client)
        self.assertTrue(window["visible"])  # the stand-in UI shows it after its first frame
        self.assertEqual(shell.close(window), 0)
        self.assertEqual(shell.without_messages()[-2:], ["controller_destroy", "engine_destroy"])

    def test_window_class_title_and_rectangle_follow_dpi(self):
        expected = {96: [10, 10, 1290, 730], 120: [12, 12, 1612, 912], 144: [15, 15, 1935, 1095]}
        for dpi, rect in expected.items():
            with self.subTest(dpi=dpi):
                shell = self.start(env={"TREMBIT_STANDIN_DPI": str(dpi), "TREMBIT_STANDIN_NO_SHOW": "1"})
                try:
                    window = shell.window()
                    self.assertEqual(window["title"], "Trembit")
                    self.assertEqual(window["rect"], rect)
                    # Nothing in the shell shows the window: without the UI it stays hidden.
                    self.assertFalse(window["visible"])
                    self.assertEqual(shell.close(window), 0)
                finally:
                    shell.stop()

    def test_paste_to_view_and_window_sends_one_paste_call_each(self):
        shell = self.start()
        window = shell.window()
        cases = [("view", []), ("top", [f"top_level_message 0x{WM_PASTE:04x} 0"])]
        for target, engine_sees in cases:
            with self.subTest(target=target):
                before = len(shell.events())
                self.assertEqual(self.driver("send", window["hwnd"], target, WM_PASTE, 0), {"result": 0})
                new = shell.events()[before:]
                self.assertEqual(new.count(PASTE_SEND), 1, new)
                for event in engine_sees:
                    self.assertLess(new.index(event), new.index(PASTE_SEND))
                self.assertNotIn("view_received_paste", new)
        self.assertEqual(shell.close(window), 0)

    def test_font_change_reloads_fonts(self):
        shell = self.start()
        window = shell.window()
        self.assertNotIn("reload_fonts", shell.events())
        before = len(shell.events())
        self.driver("send", window["hwnd"], "top", WM_FONTCHANGE, 0)
        new = shell.events()[before:]
        self.assertEqual(new, [f"top_level_message 0x{WM_FONTCHANGE:04x} 0", "reload_fonts"])
        self.assertEqual(shell.close(window), 0)

    def test_resume_events_lay_out_the_content_again(self):
        shell = self.start()
        window = shell.window()
        hwnd, client = window["hwnd"], window["client"]
        cases = [(4, False), (10, False), (6, True), (7, True), (18, True)]
        for event, relayout in cases:
            with self.subTest(event=event):
                self.driver("move-view", hwnd, 0, 0, 10, 10)
                self.assertTrue(self.wait_view_rect(hwnd, [0, 0, 10, 10]))
                self.assertEqual(self.driver("send", hwnd, "top", WM_POWERBROADCAST, event), {"result": 1})
                if relayout:
                    self.assertTrue(self.wait_view_rect(hwnd, client))
                else:
                    # A re-layout would be queued before this marker: once the engine
                    # has been offered the marker, the queue is past that point.
                    self.driver("post", hwnd, WM_NULL, event)
                    self.assertTrue(shell.wait_event(f"top_level_message 0x0000 {event}"))
                    self.assertTrue(self.wait_view_rect(hwnd, [0, 0, 10, 10], timeout=0))
        self.assertEqual(shell.close(window), 0)


class ShellInstances(ShellFixture, unittest.TestCase):
    """Starting and ending: one instance, failed starts, shortcut markers."""

    def test_second_start_hands_over_and_restart_starts_a_second_instance(self):
        first = self.start(["first"])
        window = first.window()
        self.driver("show", window["hwnd"], SW_MINIMIZE)
        self.assertEqual(self.driver("windows")[0]["show_cmd"], SW_SHOWMINIMIZED)

        second = self.start(["trembit://join/42", "\u00fc"])
        self.assertEqual(second.proc.wait(timeout=winetest.Wait.EXIT), 0)
        self.assertNotIn("engine_create", " ".join(second.events()))
        # The hand-over only posts the restore: the running window does it.
        restored = winetest.eventually(
            lambda: [w for w in self.driver("windows") if w["show_cmd"] == SW_SHOWNORMAL and w["visible"]],
            winetest.Wait.EFFECT,
        )
        self.assertEqual([w["hwnd"] for w in restored], [window["hwnd"]])
        links = [e for e in first.events() if e.startswith("app_link ")]
        self.assertEqual([bytes.fromhex(e.split()[1]).decode("utf-8") for e in links], ["trembit://join/42\n\u00fc\n"])

        restart = self.start(["--restart"])
        self.assertTrue(restart.wait_event("next_frame_callback_called"), restart.events())
        # The first window is shown already: wait until X shows the second too.
        winetest.wait_until_shown(self.display, "^Trembit$", process=restart.proc, count=2)
        windows = self.driver("windows")
        self.assertEqual(len(windows), 2)
        [new] = [w for w in windows if w["hwnd"] != window["hwnd"]]
        self.assertIn("argument 0 " + "--restart".encode().hex(), restart.events())
        self.assertEqual(restart.close(new), 0)
        self.assertEqual(first.close(window), 0)

    def test_starts_at_the_same_moment_end_with_one_window_even_when_the_first_is_slow(self):
        # The DPI query comes between a start's check for a running window and the
        # creation of its own; a slow one makes the starts meet there. It takes
        # longer than the 5 s a start waits for the lock: the others then wait on
        # while its holder lives, and hand over once its window is there.
        slow_dpi = {"TREMBIT_STANDIN_DPI_DELAY_MS": "6000"}
        shells = [self.start([f"racer-{i}"], env=slow_dpi) for i in range(4)]
        # Each one either hands over and ends, or draws its first frame.
        for shell in shells:
            self.assertTrue(
                winetest.eventually(
                    lambda: shell.proc.poll() is not None or "next_frame_callback_called" in shell.events(),
                    winetest.Wait.WINDOW,
                )
            )
        started = [s for s in shells if "engine_create" in " ".join(s.events())]
        self.assertEqual(len(started), 1, f"{len(started)} of 4 starts created a window")
        [winner] = started
        losers = [s for s in shells if s is not winner]
        self.assertEqual([s.proc.wait(timeout=winetest.Wait.EXIT) for s in losers], [0, 0, 0])
        window = winner.window()
        self.assertEqual([w["hwnd"] for w in self.driver("windows")], [window["hwnd"]])
        links = sorted(
            bytes.fromhex(e.split()[1]).decode("utf-8") for e in winner.events() if e.startswith("app_link ")
        )
        self.assertEqual(links, sorted(s.proc.args[-1] + "\n" for s in losers))
        self.assertEqual(winner.close(window), 0)

    def test_a_start_waits_for_the_lock_while_its_holder_lives(self):
        # Another program (a start that dies before its window exists) owns the
        # lock for longer than a start's first wait: the start makes no window of
        # its own while the holder lives, and takes the lock once the holder died
        # with it (abandoned); a second start then hands over to that window.
        marker = self.prefix.drive_c() / "lock-held"
        marker.unlink(missing_ok=True)
        log = Shell.new_log(self)
        holder = self.prefix.popen(
            [self.bin / "trembit_shell_driver.exe", "hold-lock", "C:\\lock-held", windows_path(log), "7000"],
            extra_env=NO_MENU_BUILDER,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        self.addCleanup(holder.wait, winetest.Wait.EXIT)
        self.addCleanup(marker.unlink, missing_ok=True)
        self.assertTrue(winetest.eventually(marker.exists, winetest.Wait.READY), "the lock holder did not start")

        first = self.start(["first"], log=log)
        window = first.window()
        events = first.events()
        self.assertLess(events.index("lock_abandoned"), events.index("dpi_query 96"), events)
        self.assertEqual(holder.wait(timeout=winetest.Wait.EXIT), 0)
        second = self.start(["second"])
        self.assertEqual(second.proc.wait(timeout=winetest.Wait.EXIT), 0)
        self.assertNotIn("engine_create", " ".join(second.events()))
        self.assertTrue(
            first.wait_event("app_link " + "second\n".encode().hex(), timeout=winetest.Wait.EFFECT), first.events()
        )
        self.assertEqual([w["hwnd"] for w in self.driver("windows")], [window["hwnd"]])
        self.assertEqual(first.close(window), 0)

    def test_failed_engine_or_controller_creation_ends_with_exit_code_1(self):
        layout = self.prefix.drive_c() / "no-data"
        layout.mkdir(exist_ok=True)
        for f in self.bin.iterdir():
            if f.suffix in (".exe", ".dll"):
                shutil.copy2(f, layout)
        # The controller creation owns the engine it is given: when it fails it has
        # destroyed the engine itself, and the shell must not destroy it again.
        cases = [
            (
                "missing engine files",
                self.prefix.to_windows(layout / "Trembit.exe"),
                {},
                "engine_create_failed missing engine files",
                0,
            ),
            (
                "controller refused",
                None,
                {"TREMBIT_STANDIN_FAIL_CONTROLLER": "1"},
                "controller_create_failed on request",
                1,
            ),
        ]
        for name, exe, env, failure, engine_destroys in cases:
            with self.subTest(name):
                shell = self.start(exe=exe, env=env)
                self.assertEqual(shell.proc.wait(timeout=winetest.Wait.EXIT), 1)
                events = shell.events()
                self.assertIn(failure, events)
                self.assertEqual(events.count("engine_destroy"), engine_destroys, events)
                self.assertNotIn("controller_destroy", events)
                self.assertEqual(self.driver("windows"), [])

    def test_markers_go_even_with_a_too_long_executable_path_and_no_engine(self):
        # A layout whose executable path is 278 characters long, without engine files:
        # the refresh runs before the engine, so it happens although the start fails.
        layout = self.prefix.drive_c().joinpath(*["d" * 65] * 4)
        layout.mkdir(parents=True, exist_ok=True)
        for f in self.bin.iterdir():
            if f.suffix in (".exe", ".dll"):
                shutil.copy2(f, layout)
        exe = self.prefix.to_windows(layout / "Trembit.exe")
        self.assertGreaterEqual(len(exe), 260)
        shortcut = self.prefix.user_dir() / "Desktop" / "Long.lnk"
        self.driver("mklink", self.prefix.to_windows(shortcut), exe)
        self.prefix.reg_add(r"HKCU\Software\Trembit", "PendingShortcutIconUpdate", "1", "REG_DWORD")

        shell = self.start(exe=exe)
        self.assertEqual(shell.proc.wait(timeout=winetest.Wait.EXIT), 1)
        self.assertIn("engine_create_failed missing engine files", shell.events())
        self.assertEqual(self.driver("readlink", self.prefix.to_windows(shortcut))["icon"], "")
        query = self.prefix.run(["reg", "query", r"HKCU\Software\Trembit", "/v", "PendingShortcutIconUpdate"])
        self.assertNotEqual(query.returncode, 0)
        shortcut.unlink()

    def test_shortcut_refresh_repoints_matching_shortcuts_and_deletes_markers(self):
        user = self.prefix.user_dir()
        desktop = user / "Desktop"
        programs = user / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
        (desktop / "nested").mkdir(parents=True, exist_ok=True)
        (programs / "Trembit" / "deeper").mkdir(parents=True, exist_ok=True)
        (desktop / "folder.lnk").mkdir(exist_ok=True)  # a directory named like a shortcut
        exe = windows_path((self.bin / "Trembit.exe").resolve())
        common_desktop = self.prefix.drive_c() / "users/Public/Desktop"
        common_programs = self.prefix.drive_c() / "ProgramData/Microsoft/Windows/Start Menu/Programs"
        (common_programs / "Trembit").mkdir(parents=True, exist_ok=True)
        common_desktop.mkdir(parents=True, exist_ok=True)
        links = {
            "desktop_upper": (desktop / "Trembit.lnk", exe.upper(), True),
            "common_desktop": (common_desktop / "Trembit.lnk", exe, True),
            "common_start_nested": (common_programs / "Trembit" / "Trembit.lnk", exe, True),
            "desktop_other": (desktop / "Other.lnk", "C:\\windows\\notepad.exe", False),
            "desktop_nested": (desktop / "nested" / "Trembit.lnk", exe, False),
            "start_nested": (programs / "Trembit" / "deeper" / "Trembit.lnk", exe.lower(), True),
        }
        for path, target, _ in links.values():
            self.driver("mklink", self.prefix.to_windows(path), target)
            # A time long past: any re-save shows as a change, without waiting a second.
            os.utime(path, ns=(1_500_000_000 * 10**9,) * 2)
        saved = {name: path.stat().st_mtime_ns for name, (path, _, _) in links.items()}

        # Without a marker a start leaves every shortcut alone.
        shell = self.start()
        self.assertEqual(shell.close(shell.window()), 0)
        self.assertEqual({name: path.stat().st_mtime_ns for name, (path, _, _) in links.items()}, saved)

        self.prefix.reg_add(r"HKCU\Software\Trembit", "UseDarkIcon", "1", "REG_DWORD")
        self.prefix.reg_add(r"HKCU\Software\Trembit", "PendingShortcutIconUpdate", "x")

        shell = self.start()
        window = shell.window()
        self.assertEqual(shell.close(window), 0)

        for name, (path, target, changed) in links.items():
            with self.subTest(shortcut=name):
                link = self.driver("readlink", self.prefix.to_windows(path))
                self.assertEqual(link["target"].lower(), target.lower())
                if changed:
                    self.assertEqual((link["icon"], link["index"]), (exe, 0))
                else:
                    self.assertEqual(link["icon"], "")
                    self.assertEqual(path.stat().st_mtime_ns, saved[name])
        for value in ("UseDarkIcon", "PendingShortcutIconUpdate"):
            query = self.prefix.run(["reg", "query", r"HKCU\Software\Trembit", "/v", value])
            self.assertNotEqual(query.returncode, 0, value)


class ShellCrashes(ShellFixture, unittest.TestCase):
    """Crash dumps: written on a crash, pruned at the start."""

    def test_crashes_leave_one_minidump(self):
        # An exception nobody handles, and a C++ exception escaping the top-level
        # window's procedure or the view's, which catch it and take the crash
        # path with it.
        # The dump names the kind of crash, and a C++ exception's type and what(), in a stream of its own.
        thrown = (
            b"kind\tcpp_exception\n"
            b"type\tstd::runtime_error\n"
            b"what\tstand-in engine: messenger send failed on request\n"
        )
        # The report names where it crashed: the exception's raiser (called by
        # the stand-in's crash), the window procedure that caught the C++
        # exception (its throw is unwound when the dump is written).
        throw = {"TREMBIT_STANDIN_THROW_ON_SEND": "1"}
        cases = [
            (
                "unhandled exception",
                {"TREMBIT_STANDIN_CRASH": "1"},
                None,
                "crash_requested",
                b"kind\texception\n",
                "TrembitStandinCrash",
            ),
            (
                "C++ exception, top-level window",
                throw,
                "top",
                "send_throws",
                thrown,
                "Win32Window::WindowClassProcedure",
            ),
            ("C++ exception, view window", throw, "view", "send_throws", thrown, "FlutterWindow::ViewWindowProcedure"),
        ]
        for name, env, paste_target, event, described, crashed_in in cases:
            with self.subTest(name):
                shutil.rmtree(self.dump_folder(), ignore_errors=True)
                shell = self.start(env=env)
                if paste_target:
                    window = shell.window()
                    # The paste's send throws; the driver's SendMessageW returns when the shell is gone.
                    self.driver("send", window["hwnd"], paste_target, WM_PASTE, 0)
                code = shell.proc.wait(timeout=winetest.Wait.EXIT)
                self.assertNotEqual(code, 0)
                self.assertIn(event, shell.events())
                files = list(self.dump_folder().iterdir())
                self.assertEqual(len(files), 1, files)
                self.assertRegex(files[0].name, r"^trembit_\d{13}\.dmp$")
                stamp = int(re.findall(r"\d+", files[0].name)[0]) / 1000
                self.assertLess(abs(stamp - time.time()), 120)
                self.assertEqual(files[0].read_bytes()[:4], b"MDMP")
                self.assertGreater(files[0].stat().st_size, 1024)
                self.assertEqual(dump_stream(files[0].read_bytes(), CRASH_STREAM), described)
                self.assert_report_names(files[0], crashed_in, "Faulting")
        # A dump cut short (its writer ended half-way) is reported as far as it
        # goes; a file that is no dump gets a clear error.
        cut = pathlib.Path(self.tmp) / "cut.dmp"
        cut.write_bytes(files[0].read_bytes()[:20000])
        out = self.crash_report(cut)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn("cut short, left out: exception", out.stdout)
        cut.write_bytes(b"not a dump")
        out = self.crash_report(cut)
        self.assertEqual(
            (out.returncode, out.stderr.strip()), (1, f"crash-report: {cut}: not a minidump (no MDMP signature)")
        )

    def test_start_keeps_only_the_ten_last_written_dumps(self):
        # Eleven dumps written yesterday while the clock was a year ahead, and
        # today's real one, named by the clock as it is now: the real one is the
        # newest, whatever the names say.
        folder = self.dump_folder()
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        now = time.time()
        year_ahead = int((now + 365 * 86400) * 1000)
        ahead = [f"trembit_{year_ahead + i * 1000}.dmp" for i in range(11)]
        real = f"trembit_{int(now * 1000)}.dmp"
        others = ["notes.txt", "trembit_0001.dmp", "trembit_1.dmp.part", "Trembit_1.dmp"]
        for i, name in enumerate(ahead + others):
            (folder / name).write_bytes(b"MDMP")
            written = now - 86400 + i * 60
            os.utime(folder / name, (written, written))
        (folder / real).write_bytes(b"MDMP")
        (folder / "trembit_2.dmp").mkdir()  # a folder is not a dump, whatever its name

        shell = self.start()
        window = shell.window()  # the dumps are cleared before the window is created
        kept = sorted(p.name for p in folder.iterdir())
        self.assertEqual(kept, sorted(ahead[2:] + [real] + others + ["trembit_2.dmp"]))
        self.assertEqual(shell.close(window), 0)


class CrashEnds:
    """What the crash classes below check of a crash: the process ends soon
    after it, and leaves one dump that names it."""

    def crash(self, how):
        """Starts a shell that crashes as TREMBIT_STANDIN_CRASH=how asks, on its
        first redraw; returns it and the dump files once it has ended, which
        must be within CRASH_ENDS_WITHIN seconds of the crash."""
        shutil.rmtree(self.dump_folder(), ignore_errors=True)
        shell = self.start(env={"TREMBIT_STANDIN_CRASH": how})
        self.assertTrue(shell.wait_event(f"crash_requested {how}"), shell.events())
        try:
            shell.proc.wait(timeout=CRASH_ENDS_WITHIN)
        except subprocess.TimeoutExpired:
            self.fail(f"the process still runs {CRASH_ENDS_WITHIN} s after the crash ({how})")
        return shell, list(self.dump_folder().iterdir()) if self.dump_folder().exists() else []

    def assert_one_dump(self, files, code, described, crashed_in, part="Exception"):
        """Exactly one complete dump, whose exception has `code`, whose own
        stream says `described` and whose report names `crashed_in` in its
        `part`; returns the crashing thread's id."""
        self.assertEqual(len(files), 1, files)
        self.assertRegex(files[0].name, r"^trembit_\d{13}\.dmp$")
        dump = files[0].read_bytes()
        self.assertEqual(dump[:4], b"MDMP")
        self.assertEqual(dump_stream(dump, CRASH_STREAM), described)
        thread, exception_code = struct.unpack_from("<I4xI", dump_stream(dump, EXCEPTION_STREAM))
        self.assertEqual(exception_code, code)
        self.assert_report_names(files[0], crashed_in, part)
        return thread


class ShellCrashRaces(CrashEnds, ShellFixture, unittest.TestCase):
    """Crashes the crashing thread cannot write a dump for: two threads at
    once, a stack overflow."""

    def test_two_threads_faulting_at_once_leave_one_complete_dump(self):
        shell, files = self.crash("threads")
        self.assertEqual(shell.proc.returncode, 0xC0000005 & 0xFF)
        thread = self.assert_one_dump(files, 0xC0000005, b"kind\texception\n", "FaultWhenStarted")
        faulting = [int(e.split()[1]) for e in shell.events() if e.startswith("fault_thread ")]
        self.assertEqual(len(faulting), 2, shell.events())
        self.assertIn(thread, faulting)

    def test_a_stack_overflow_leaves_one_dump_on_the_ui_thread_and_on_any_other(self):
        for how in ("stack", "thread-stack"):
            with self.subTest(how):
                shell, files = self.crash(how)
                self.assertEqual(shell.proc.returncode, 0xC00000FD & 0xFF)
                thread = self.assert_one_dump(files, 0xC00000FD, b"kind\texception\n", "Recurse")
                if how == "thread-stack":
                    self.assertIn(f"fault_thread {thread}", shell.events())


class ShellCrashKinds(CrashEnds, ShellFixture, unittest.TestCase):
    """Ways out that never reach the exception filter: abort and
    std::terminate also leave one dump, which names the way."""

    def test_abort_leaves_one_dump_naming_it(self):
        shell, files = self.crash("abort")
        self.assertEqual(shell.proc.returncode, 0xE0545241 & 0xFF)
        # The exception is the caller's of abort, not the crash path's.
        self.assert_one_dump(files, 0xE0545241, b"kind\tabort\n", "TrembitStandinCrash")

    def test_terminate_in_the_engine_ends_in_its_abort_and_one_dump(self):
        # A library with a C++ runtime of its own runs that runtime's terminate
        # handler, which aborts: the dump names the abort.
        shell, files = self.crash("terminate")
        self.assertEqual(shell.proc.returncode, 0xE0545241 & 0xFF)
        # Where abort was called from is that runtime's terminate handler; the
        # frames show who called std::terminate.
        self.assert_one_dump(files, 0xE0545241, b"kind\tabort\n", "TrembitStandinCrash", "Faulting")


class ShellCrashHeapLock(CrashEnds, ShellFixture, unittest.TestCase):
    """A crash while another thread holds the process heap's lock: the
    writer cannot allocate, and the process still ends; a start meanwhile
    is no hand-over to the dying window, and shows its own with its link."""

    def test_a_crash_beside_a_held_heap_lock_ends_the_process_and_loses_no_start(self):
        shutil.rmtree(self.dump_folder(), ignore_errors=True)
        dying = self.start(env={"TREMBIT_STANDIN_CRASH": "heaplock"})
        self.assertTrue(dying.wait_event("crash_requested heaplock"), dying.events())
        start = self.start(["trembit://during-a-crash"])
        try:
            dying.proc.wait(timeout=CRASH_ENDS_WITHIN)
        except subprocess.TimeoutExpired:
            self.fail(f"the process still runs {CRASH_ENDS_WITHIN} s after the crash")
        self.assertEqual(dying.proc.returncode, 0xC0000005 & 0xFF)
        # The writer waits for the heap like everyone else: a dump only if it can.
        files = list(self.dump_folder().iterdir()) if self.dump_folder().exists() else []
        self.assertLessEqual(len(files), 1, files)
        window = start.window()
        self.assertIn("argument 0 " + "trembit://during-a-crash".encode().hex(), start.events())
        self.assertEqual([w["hwnd"] for w in self.driver("windows")], [window["hwnd"]])
        self.assertEqual(start.close(window), 0)


class ShellHandOvers(ShellFixture, unittest.TestCase):
    """A hand-over to a hung window waits until the window took the link in,
    and one to a window that is closing ends in a window of the start's own."""

    def test_a_start_beside_a_hung_window_hands_over_once_it_answers(self):
        # Hung as the system sees it (no message taken for five seconds) for six
        # seconds: the start counts no hand-over until the window has taken its
        # link in, and then ends with 0 without a window of its own.
        before = self.driver("hand-overs")["received"]
        hung = self.driver("hung-window", 6000)["hwnd"]
        self.addCleanup(self.driver, "release-windows")
        start = self.start(["to-a-hung-window"])
        self.assertEqual(start.proc.wait(timeout=winetest.Wait.EXIT), 0)
        self.assertEqual(self.driver("hand-overs")["received"], before + 1, "the link arrived once")
        self.assertNotIn("engine_create", " ".join(start.events()))
        self.assertEqual([w["hwnd"] for w in self.driver("windows")], [hung])
        self.assertEqual(self.driver("release-windows"), {"released": 1})

    def test_a_hand_over_to_a_closing_window_shows_a_window_of_its_own(self):
        closing = self.driver("closing-window")["hwnd"]
        self.addCleanup(self.driver, "release-windows")
        before = self.driver("hand-overs")["received"]
        shell = self.start(["to-a-closing-window"])
        window = shell.window()
        self.assertEqual(self.driver("hand-overs")["received"], before + 1, "the closing window got the hand-over")
        self.assertNotEqual(window["hwnd"], closing)
        self.assertEqual([w["hwnd"] for w in self.driver("windows")], [window["hwnd"]])
        self.assertIn("argument 0 " + "to-a-closing-window".encode().hex(), shell.events())
        self.assertEqual(shell.close(window), 0)


def synthetic_dump(streams):
    """A minidump of the given (type, bytes) streams, laid out after the
    header and the stream directory."""
    directory = 32
    at = directory + 12 * len(streams)
    entries, body = b"", b""
    for kind, data in streams:
        entries += struct.pack("<III", kind, len(data), at + len(body))
        body += data
    header = struct.pack("<IIIIIIQ", 0x504D444D, 0xA793, len(streams), directory, 0, 0, 0)
    return header + entries + body


class CrashReportStreams(unittest.TestCase):
    """What Wine's dump writer leaves out, so that no dump of the suite has
    it: file versions, unloaded modules and thread information, as Windows
    writes them. The report reads them from a dump made here."""

    def test_report_reads_versions_unloaded_modules_and_thread_information(self):
        # The first stream, which holds the names and the context the others
        # point to, comes right after the header and a directory of six entries.
        base = 32 + 12 * 6
        name = "C:\\Program Files\\Trembit\\Trembit.exe".encode("utf-16-le")
        gone = "C:\\Program Files\\Trembit\\gone.dll".encode("utf-16-le")
        strings = struct.pack("<I", len(name)) + name + struct.pack("<I", len(gone)) + gone
        name_rva, gone_rva = base, base + 4 + len(name)
        version = struct.pack("<13I", 0xFEEF04BD, 0x10000, (1 << 16) | 2, (3 << 16) | 4, *([0] * 9))
        modules = struct.pack("<IQIIII", 1, 0x140000000, 0x1000, 0, 1799020800, name_rva) + version + bytes(32)
        unloaded = struct.pack("<IIIQIIII", 12, 24, 1, 0x180000000, 0x2000, 0, 0, gone_rva)
        threads = struct.pack("<IIIIiQQIIII", 1, 77, 0, 0, 0, 0, 0, 0, 0, 0, 0)
        created = (1799020800 + 11644473600) * 10**7  # 2027-01-04 00:00:00 UTC as a file time
        info = struct.pack("<IIIIIIIQQQQQQ", 12, 64, 1, 77, 0, 0, 0, created, 0, 10**7, 2 * 10**7, 0x140000500, 1)
        context_rva = base + len(strings)
        context = bytearray(0x4D0)
        struct.pack_into("<Q", context, 0x98, 0x1000)  # rsp
        struct.pack_into("<Q", context, 0xF8, 0x140000400)  # rip
        exception = struct.pack("<IIIIQQII", 77, 0, 0xC0000005, 0, 0, 0x140000400, 2, 0) + struct.pack(
            "<15Q", 1, 0, *([0] * 13)
        )
        exception += struct.pack("<II", len(context), context_rva)
        dump = synthetic_dump(
            [
                (0x7FFF0000, strings + bytes(context)),  # of a type no reader knows
                (4, modules),
                (14, unloaded),
                (3, threads),
                (17, info),
                (6, exception),
            ]
        )
        with tempfile.TemporaryDirectory() as folder:
            path = pathlib.Path(folder) / "windows.dmp"
            path.write_bytes(dump)
            out = crash_report(path, folder)
        self.assertEqual(out.returncode, 0, out.stderr)
        report = out.stdout
        self.assertRegex(report, r"0x0000000140000000 +4096  1\.2\.3\.4 +2027-01-04 00:00:00 UTC +C:\\Program Files")
        self.assertRegex(
            report, r"Unloaded modules\n  0x0000000180000000 +8192  none +C:\\Program Files\\Trembit\\gone"
        )
        self.assertIn(
            "77  priority 0  (faulting)  started 2027-01-04 00:00:00.000 UTC at Trembit.exe+0x500"
            "  user 2.000 s  kernel 1.000 s",
            report,
        )
        self.assertIn("address   0x0000000140000400  Trembit.exe+0x400", report)
        self.assertIn("(stopped: no file of Trembit.exe to read its unwind data from)", report)


if __name__ == "__main__":
    unittest.main()

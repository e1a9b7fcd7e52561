"""Trembit installed from its package in a Wine prefix: msiexec's install,
repair and removal, what the install left (files, registry, service,
shortcuts) and helperctl against the installed service. The package tests
and scripts/run use it.

    trembit = InstalledTrembit()
    assert trembit.install(package_path(), TREMBIT_USERS=trembit.user).code == 0
    trembit.use_service_environment()
    trembit.ctl("ping")

Wine facts it relies on (docs/deployment.md, "What only real Windows can
show"): `wine msiexec` hands Linux only the low 8 bits of msiexec's exit
code, so msiexec runs from a batch file that prints the whole code; Wine's
service manager ignores the per-service Environment value, so
use_service_environment() copies it into the system environment; Wine's
msiexec has no /f, so repair() uses REINSTALL=ALL.
"""
import os
import pathlib
import re

import winetest
from helper_service import CTL_WINEDEBUG, CtlResult, split_wine_errors
from winetest import Wait, eventually

SERVICE = "TrembitHelperService"
INSTALL_DIR = r"C:\Program Files\Trembit"
CORE = INSTALL_DIR + r"\core\testcore.exe"
KEY_FILE = r"C:\ProgramData\Trembit\helper.key"
SERVICE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services" + "\\" + SERVICE
SETTINGS_KEY = r"HKLM\SOFTWARE\Trembit"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
SHORTCUTS = ("Trembit.lnk", "Trembit Loopback Manager.lnk")
# msiexec's exit codes: success, and a refused or failed change. Windows
# Installer ends a failed install with 1603 (ERROR_INSTALL_FAILURE); Wine's
# ends one whose custom action failed with 1627 (ERROR_FUNCTION_FAILED).
SUCCESS = 0
REFUSED = (1603, 1627)


def package_path():
    """The package the build made (TREMBIT_MSI, else the newest in build/windows/package)."""
    if os.environ.get("TREMBIT_MSI"):
        return pathlib.Path(os.environ["TREMBIT_MSI"])
    built = sorted((winetest.bin_dir().parent / "package").glob("Trembit-*.msi"), key=lambda p: p.stat().st_mtime)
    if not built:
        raise FileNotFoundError(f"no package in {winetest.bin_dir().parent / 'package'}: build the trembit_msi target")
    return built[-1]


def package_stage():
    """The folder the build staged the package's files in (build_msi.py)."""
    return pathlib.Path(os.environ.get("TREMBIT_MSI_STAGE", winetest.bin_dir().parent / "package" / "work" / "stage"))


class MsiexecResult:
    def __init__(self, code, log):
        self.code = code
        self.log = log

    def __repr__(self):
        tail = "\n".join(self.log.splitlines()[-40:])
        return f"msiexec ended with {self.code}; the end of its log:\n{tail}"


class InstalledTrembit:
    """Trembit's package, its install and what it made, in one Wine prefix
    (its own, or the given winetest.Prefix)."""

    def __init__(self, prefix=None):
        self._own_prefix = prefix is None
        self.prefix = prefix or winetest.Prefix()
        self.user = self.prefix.user_dir().name
        self._keeper = None
        self._runs = 0
        self.key = None
        self.start_keeper()

    # --- paths ------------------------------------------------------------------------

    def linux(self, windows_path):
        """Where a C:\\ path of the prefix is on Linux."""
        return self.prefix.drive_c().joinpath(*windows_path.split("\\")[1:])

    def start_menu_dirs(self):
        """The all-users Start menu's programs folder, and (Wine puts a
        per-machine install's shortcuts there) the user's."""
        return [
            self.linux(r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs"),
            self.prefix.user_dir() / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs",
        ]

    def shortcut(self, name):
        """The path of an installed shortcut, or None."""
        return next((d / name for d in self.start_menu_dirs() if (d / name).is_file()), None)

    def installed_files(self):
        """Every file under the install folder, relative and with "/"."""
        root = self.linux(INSTALL_DIR)
        return sorted(str(p.relative_to(root)) for p in root.rglob("*") if p.is_file()) if root.is_dir() else []

    # --- msiexec ------------------------------------------------------------------------

    def msiexec(self, *args):
        """Runs msiexec silently with a log; returns its whole exit code and log.
        A batch file runs it: `wine` would hand back only the code's low 8 bits,
        and cmd keeps quoted properties as they are."""
        self._runs += 1
        log = rf"C:\msiexec-{self._runs}.log"
        batch = self.linux(rf"C:\msiexec-{self._runs}.cmd")
        words = " ".join(args)
        batch.write_text(f"@C:\\windows\\system32\\msiexec.exe {words} /qn /l*v {log}\r\n@echo exit=%errorlevel%\r\n")
        completed = self.prefix.run(["cmd", "/c", self.prefix.to_windows(batch)], timeout=Wait.WORKLOAD)
        found = re.search(rb"exit=(-?\d+)", completed.stdout)
        code = int(found.group(1)) if found else None
        log_file = self.linux(log)
        text = log_file.read_text(encoding="utf-8", errors="replace") if log_file.exists() else ""
        return MsiexecResult(code, text)

    def install(self, package, **properties):
        words = [f'{name}="{value}"' for name, value in properties.items()]
        return self.msiexec("/i", self.windows_package(package), *words)

    def repair(self, package):
        """Reinstalls every file and setting (Wine's msiexec has no /f; on
        Windows, msiexec /fa does the same)."""
        return self.msiexec("/i", self.windows_package(package), "REINSTALL=ALL", "REINSTALLMODE=vomus")

    def uninstall(self, package):
        return self.msiexec("/x", self.windows_package(package))

    @staticmethod
    def windows_package(package):
        return "Z:" + str(pathlib.Path(package).resolve()).replace("/", "\\")

    # --- registry ---------------------------------------------------------------------

    def reg_values(self, key):
        """The values of a registry key as {name: text} (a REG_MULTI_SZ as a
        list), or None when the key does not exist."""
        completed = self.prefix.run(["reg", "query", key])
        if completed.returncode != 0:
            return None
        values = {}
        for line in completed.stdout.decode("utf-8", "replace").splitlines():
            parts = re.split(r"\s{4}", line.strip())
            if len(parts) == 3 and parts[1].startswith("REG_"):
                name, kind, data = parts
                values[name] = [v for v in data.split("\\0") if v] if kind == "REG_MULTI_SZ" else data
        return values

    def service_environment(self):
        """The service's own Environment value as {name: value}."""
        entries = (self.reg_values(SERVICE_KEY) or {}).get("Environment", [])
        return dict(entry.split("=", 1) for entry in entries)

    def system_environment(self):
        """The system environment every program and service of the prefix gets."""
        return self.reg_values(r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment") or {}

    def products(self):
        """The products installed in the prefix, by their display names."""
        names = []
        listing = self.prefix.run(["reg", "query", UNINSTALL_KEY]).stdout.decode("utf-8", "replace")
        for key in re.findall(r"^(HKEY_LOCAL_MACHINE\\.*\{[0-9A-F-]+\})\s*$", listing, re.M | re.I):
            names.append((self.reg_values(key) or {}).get("DisplayName"))
        return names

    # --- the service ------------------------------------------------------------------

    def start_keeper(self):
        # Wine ends every service once no ordinary program is left in the prefix.
        if self._keeper is None:
            self._keeper = self.prefix.start_keeper()

    def stop_keeper(self):
        if self._keeper is not None:
            self.prefix.stop_keeper(self._keeper)
            self._keeper = None

    def sc(self, *args):
        return self.prefix.run(["sc", *args])

    def state(self):
        """The service's state (SC_RUNNING, ...), or None when it is not installed."""
        out = self.sc("query", SERVICE).stdout.decode("utf-8", "replace")
        found = re.search(r"STATE\s*:\s*(\d+)", out)
        return int(found.group(1)) if found else None

    def service_config(self):
        """What the service manager says of the service (service_probe.exe)."""
        completed = self.prefix.run([winetest.bin_dir() / "service_probe.exe", SERVICE])
        values = {}
        for line in completed.stdout.decode("utf-8", "replace").splitlines():
            name, sep, value = line.partition("=")
            values[name] = value if sep else line
        return values

    def use_service_environment(self, timeout=Wait.READY):
        """Makes the running service see its own Environment value. Wine's
        service manager ignores that value and gives every service the system
        environment, so the value the install wrote is copied there and the
        prefix restarted; then the service is started (if the restart did not
        start it, being automatic) and its pipe waited for. On Windows the
        service reads the value itself."""
        environment = self.service_environment()
        if "HELPER_AUTH_KEY" not in environment:
            raise AssertionError(f"the service's Environment value holds no key: {environment}")
        self.key = environment["HELPER_AUTH_KEY"]
        self.stop_keeper()
        self.prefix.set_system_env(environment)
        self.start_keeper()
        self.sc("start", SERVICE)
        if not eventually(lambda: self.ctl("--wait", "2000", "ping").code == 0, timeout, interval=0.2):
            raise AssertionError(
                f"the installed service did not answer a ping: {self.ctl('ping')}, state {self.state()}"
            )

    def ctl(self, *args, key=None):
        """helperctl (from the build tree) against the installed service, with the install's key."""
        key = key or self.key
        command = [winetest.bin_dir() / "helperctl.exe", *(["--key", key] if key else []), *args]
        completed = self.prefix.run(command, timeout=Wait.REQUEST, extra_env={"WINEDEBUG": CTL_WINEDEBUG})
        split_wine_errors(completed)
        return CtlResult(completed)

    def service_process(self):
        """The Linux process of the installed helper.exe, or None."""
        found = self.prefix.linux_processes(INSTALL_DIR + r"\helper.exe")
        return found[0] if found else None

    # --- what a failed change must leave as it was -------------------------------------

    def machine_state(self):
        """What an install makes, as it is now: files, data folder, shortcuts,
        the service, the settings and the installed products."""
        data = self.linux(r"C:\ProgramData\Trembit")
        return {
            "files": self.installed_files(),
            "data": sorted(str(p.relative_to(data)) for p in data.rglob("*")) if data.exists() else None,
            "shortcuts": [name for name in SHORTCUTS if self.shortcut(name)],
            "service": self.state(),
            "settings": self.reg_values(SETTINGS_KEY),
            "products": self.products(),
        }

    def provision_errors(self):
        """What TrembitProvision wrote to its error log (every account's temporary folder)."""
        logs = [self.linux(r"C:\windows\temp\trembit_provision_error.log")]
        logs += list((self.prefix.drive_c() / "users").glob("*/Temp/trembit_provision_error.log"))
        return "".join(log.read_text(encoding="utf-8", errors="replace") for log in logs if log.exists())

    # --- lifetime -----------------------------------------------------------------------

    def close(self):
        self.stop_keeper()
        if self._own_prefix:
            self.prefix.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

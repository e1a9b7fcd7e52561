#!/usr/bin/env python3
"""Installs the helper service in a private Wine prefix and runs bench_pipe
there: helper.ping round trips against a bare echo server, 1 and 8 clients.

  bench/pipe/run.py [--requests N]      (TREMBIT_BIN selects the build, default build/windows/bin)
"""
import pathlib
import shutil
import sys

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "testing" / "wine"))

import winetest  # noqa: E402
from helper_service import HelperService  # noqa: E402


def run_bench(requests, clients="1,8", timeout=1800):
    """Runs bench_pipe against a freshly installed helper service; returns the
    completed process with its output decoded and line ends made plain."""
    with HelperService() as svc:
        svc.start()
        shutil.copy2(winetest.bin_dir() / "bench_pipe.exe", svc.install_dir / "bench_pipe.exe")
        result = svc.prefix.run(
            [
                svc.windows_path("bench_pipe.exe"),
                "--helper-pipe",
                svc.pipe,
                "--key",
                svc.key,
                "--requests",
                str(requests),
                "--clients",
                clients,
            ],
            timeout=timeout,
        )
        result.stdout = result.stdout.decode().replace("\r\n", "\n")
        result.stderr = result.stderr.decode().replace("\r\n", "\n")
        return result


def main():
    requests = "2000"
    if "--requests" in sys.argv:
        requests = sys.argv[sys.argv.index("--requests") + 1]
    result = run_bench(requests)
    sys.stdout.write(result.stdout)
    sys.stderr.write(result.stderr)
    return result.returncode


if __name__ == "__main__":
    sys.exit(main())

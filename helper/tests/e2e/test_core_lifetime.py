"""No core outlives the installed helper service: a stop that comes right
after a start still leaves no core behind, and quick start/stop pairs leave
the helper's threads and handles where they were.

pipe_load_client.exe sends the requests (helperctl is too slow to race a
start against a stop within milliseconds); the core is testcore.exe, told by
its script to wait for ever.
"""
import os
import signal
import unittest

from winetest import Wait, eventually
from helper_service import (
    CORE_DIR,
    SC_RUNNING,
    SC_STOPPED,
    CoreFolder,
    ServiceFixture,
    describe_processes,
    process_usage,
)

# A core ends with its job as soon as the helper's process has ended; this
# much later (on a loaded machine) it must be gone.
CORE_GONE_S = 5


def threads_and_descriptors(proc):
    usage = process_usage(proc)
    return usage.threads, usage.descriptors


class CoreFixture(ServiceFixture):
    """An installed helper whose core directory holds testcore.exe. Each class
    below is its own ctest test, in its own prefix, so the long pairs and the
    races run side by side."""

    SERVICE_ENV = {"HELPER_ALLOWED_CORE_DIR": CORE_DIR}

    @classmethod
    def prepare(cls):
        folder = CoreFolder(cls.svc.prefix)
        folder.script("wait\n")
        cls.core = folder.core

    def cores(self):
        return self.svc.prefix.linux_processes("testcore.exe")

    def assert_cores_soon(self, count, within, message):
        """Waits up to `within` seconds for `count` cores. A count is waited
        for, not read once: a starting core can have Wine start programs of the
        session (its desktop, its RPC server), and Wine forks the core for each;
        until the copy has replaced itself with the new program, it runs under
        the core's command line."""
        eventually(lambda: len(self.cores()) == count, within, interval=0.05)
        cores = self.cores()
        self.assertEqual(len(cores), count, f"{message}: {describe_processes(cores)}")

    def assert_no_core_soon(self):
        self.assert_cores_soon(0, CORE_GONE_S, "a core outlived the helper")


class CorePairs(CoreFixture, unittest.TestCase):
    def test_quick_start_stop_pairs_leave_threads_and_handles_flat(self):
        helper = self.svc.linux_process()
        self.assertIsNotNone(helper, "the helper's process")
        values = self.svc.load_client("pairs", self.core, "10")  # warms the helper up
        self.assertEqual(values["failed"], "0", values)
        before = threads_and_descriptors(helper)
        values = self.svc.load_client("pairs", self.core, "150")
        self.assertEqual((values["ok"], values["failed"]), ("150", "0"), values)
        # The last relay thread ends when its core has ended; give it a moment.
        eventually(lambda: threads_and_descriptors(helper) == before)
        after = threads_and_descriptors(helper)
        print(
            f"\n150 start/stop pairs: threads {before[0]} -> {after[0]}, descriptors {before[1]} -> {after[1]}, "
            f"starts Wine failed to launch and that were asked again: {values['wine_start_failures']}",
            flush=True,
        )
        self.assertLessEqual(abs(after[0] - before[0]), 5)
        self.assertLessEqual(abs(after[1] - before[1]), 5)
        self.assertEqual(self.cores(), [])


class CoreRaces(CoreFixture, unittest.TestCase):
    def test_stop_right_after_a_start_leaves_no_core(self):
        outcomes = {"started": 0, "refused": 0}
        for delay_ms in range(15):
            with self.subTest(delay_ms=delay_ms):
                if self.svc.query()["state"] != SC_RUNNING:
                    self.svc.start()
                values = self.svc.load_client("race", self.core, str(delay_ms))
                self.assertEqual((values["stop_ok"], values["ended"]), ("1", "1"), values)
                outcomes["started" if values["start_ok"] == "1" else "refused"] += 1
                self.assertEqual(self.svc.wait_state(SC_STOPPED)["state"], SC_STOPPED)
                self.assert_no_core_soon()
        print(f"\n15 start/stop races: {outcomes}", flush=True)

    def test_the_core_ends_with_the_helper_process(self):
        # However the helper ends (here killed, without any stop), its core's
        # job closes with it and ends the core.
        if self.svc.query()["state"] != SC_RUNNING:
            self.svc.start()
        result = self.svc.ctl("core-start", self.core, "")
        self.assertEqual(result.code, 0, result)
        self.assert_cores_soon(1, Wait.EFFECT, "one core after the start")
        helper = self.svc.linux_process()
        self.assertIsNotNone(helper, "the helper's process")
        os.kill(int(helper.name), signal.SIGKILL)
        self.assert_no_core_soon()


if __name__ == "__main__":
    unittest.main()

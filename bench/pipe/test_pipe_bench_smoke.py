"""Smoke run of the pipe bench with the smallest workload: it still builds,
still talks to the installed helper, and every exchange gets the right reply.
The figures themselves are measured on request (run.py), never here."""
import re
import unittest

import run
from winetest import Wait


class PipeBenchSmoke(unittest.TestCase):
    def test_a_few_requests_at_one_and_two_clients(self):
        result = run.run_bench(requests=4, clients="1,2", timeout=Wait.WORKLOAD)
        output = f"stdout:\n{result.stdout}\nstderr:\n{result.stderr}"
        self.assertEqual(result.returncode, 0, output)
        for clients in (1, 2):
            self.assertRegex(result.stdout, rf"(?m)^helper/echo at {clients} clients: \d+%$", output)
        self.assertEqual(re.findall(r"failures (\d+)", result.stdout), ["0"] * 4, output)


if __name__ == "__main__":
    unittest.main()

"""The helper fixture's signer against the protocol's test vectors
(docs/helper-protocol-vectors.json): every signing case's signed text,
signature, payload bytes and frame prefix, as helperctl and the helper's own
tests check them. Needs no Wine."""
import json
import pathlib
import unittest

from helper_service import frame, signature, signed_request, signed_text

VECTORS = pathlib.Path(__file__).resolve().parents[2] / "docs" / "helper-protocol-vectors.json"


class SignerVectors(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.vectors = json.loads(VECTORS.read_text(encoding="utf-8"))
        assert cls.vectors["format"] == 1

    def test_every_signing_case(self):
        self.assertTrue(self.vectors["signing"])
        for case in self.vectors["signing"]:
            with self.subTest(case["name"]):
                values = (case["timestamp"], case["version"], case["method"], case["body"])
                self.assertEqual(signed_text(*values), case["signed_text"])
                self.assertEqual(signature(case["key"], *values), case["signature"])
                payload = signed_request(
                    case["key"],
                    case["method"],
                    case["id"],
                    case["body"],
                    timestamp=case["timestamp"],
                    version=case["version"],
                )
                self.assertEqual(payload, case["payload"].encode("utf-8"))
                self.assertEqual(frame(payload)[:4].hex(), case["length_prefix"])


if __name__ == "__main__":
    unittest.main()

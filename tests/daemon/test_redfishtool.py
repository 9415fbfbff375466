"""Debian's redfishtool against velsyscfgd: the chassis, its fans and
sensors, and the fan mode changed by an Operator and refused to a
ReadOnly account."""
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from station import ACCOUNTS, SKIP, Station, which  # noqa: E402


class RedfishTool(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.station = Station().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.station.__exit__(None, None, None)

    def rt(self, user, *args, auth="Basic"):
        return subprocess.run(["redfishtool", "-r", f"127.0.0.1:{self.station.port}", "-S", "Always", "-A", auth,
                               "-u", user, "-p", ACCOUNTS[user][0], *args],
                              capture_output=True, timeout=60, env=self.station.env)

    def test_lists_the_chassis(self):
        for auth in ("Basic", "Session"):
            with self.subTest(auth):
                r = self.rt("reader", "Chassis", "list", auth=auth)
                self.assertEqual(r.returncode, 0, r.stderr)
                doc = json.loads(r.stdout)
                self.assertEqual([m["Id"] for m in doc["Members"]], ["SIM8C-0001"])

    def test_reads_fans_and_sensors(self):
        r = self.rt("reader", "Chassis", "-I", "SIM8C-0001", "Thermal")
        self.assertEqual(r.returncode, 0, r.stderr)
        thermal = json.loads(r.stdout)
        self.assertEqual([f["Name"] for f in thermal["Fans"]], ["Fan 1 (left)", "Fan 2 (middle)", "Fan 3 (right)"])
        self.assertTrue(all(f["Reading"] > 0 and f["ReadingUnits"] == "RPM" for f in thermal["Fans"]))
        self.assertEqual([t["UpperThresholdCritical"] for t in thermal["Temperatures"]], [50, 70, 60])
        r = self.rt("reader", "Chassis", "-I", "SIM8C-0001", "Sensors")
        self.assertEqual(r.returncode, 0, r.stderr)
        rows = [line.split() for line in r.stdout.decode().splitlines()[1:] if line.strip()]
        names = {row[0] for row in rows}
        self.assertEqual(names, {"Temperature1", "Temperature2", "Temperature3", "Fan1", "Fan2", "Fan3"})
        backplane = [row for row in rows if row[0] == "Temperature2"][0]
        self.assertEqual(float(backplane[2]), 70.0)

    def test_fan_mode_by_role(self):
        cases = [
            ("reader", "SafeManual", False, "fan-mode=auto\nfan-rpm=2200\n"),
            ("operator", "SafeManual", True, "fan-mode=safe-manual\nfan-rpm=2200\n"),
            ("admin", "Auto", True, "fan-mode=auto\nfan-rpm=2200\n"),
        ]
        for user, mode, allowed, after in cases:
            with self.subTest(user):
                r = self.rt(user, "Chassis", "-I", "SIM8C-0001", "patch", json.dumps({"Oem": {"Vantelo": {"FanMode": mode}}}),
                            auth="Session")
                if allowed:
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(json.loads(r.stdout)["Oem"]["Vantelo"]["FanMode"], mode)
                else:
                    self.assertNotEqual(r.returncode, 0)
                    self.assertIn(b"403", r.stderr)
                self.assertEqual(self.station.settings(), after)


if __name__ == "__main__":
    if not which("redfishtool"):
        print("redfishtool is not installed: skipped")
        sys.exit(SKIP)
    unittest.main(verbosity=2)

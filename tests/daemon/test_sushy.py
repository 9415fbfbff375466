"""python3-sushy against velsyscfgd: a session, the chassis and its
thermal data as sushy's own resource classes read them."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from station import ACCOUNTS, SKIP, Station  # noqa: E402

try:
    import sushy
except ImportError:
    sushy = None


class Sushy(unittest.TestCase):
    def test_walks_the_chassis_and_its_thermal_data(self):
        # requests takes a CA bundle named in the environment over the one
        # given: the daemon's own certificate is what it is to trust.
        for name in ("REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE"):
            os.environ.pop(name, None)
        with Station() as station:
            for auth in ("session", "basic"):
                with self.subTest(auth):
                    method = sushy.auth.SessionAuth if auth == "session" else sushy.auth.BasicAuth
                    root = sushy.Sushy(station.base + "/redfish/v1", verify=station.certificate,
                                       auth=method(username="reader", password=ACCOUNTS["reader"][0]))
                    self.assertEqual(root.redfish_version, "1.20.0")
                    chassis = root.get_chassis_collection().get_members()
                    self.assertEqual([c.identity for c in chassis], ["SIM8C-0001"])
                    c = chassis[0]
                    self.assertEqual((c.name, c.manufacturer, c.serial_number), ("PXIChassis1", "Simulated Instruments Co.",
                                                                                 "SIM8C-0001"))
                    self.assertEqual(c.status.health, sushy.Health.OK)
                    thermal = c.thermal
                    self.assertEqual([f.name for f in thermal.fans], ["Fan 1 (left)", "Fan 2 (middle)", "Fan 3 (right)"])
                    self.assertTrue(all(f.reading > 0 for f in thermal.fans))
                    self.assertEqual([t.name for t in thermal.temperatures], ["Intake", "Backplane", "Exhaust"])
                    self.assertEqual([t.upper_threshold_critical for t in thermal.temperatures], [50, 70, 60])
                    self.assertTrue(all(0 < t.reading_celsius < 50 for t in thermal.temperatures))


if __name__ == "__main__":
    if sushy is None:
        print("python3-sushy is not installed: skipped")
        sys.exit(SKIP)
    unittest.main(verbosity=2)

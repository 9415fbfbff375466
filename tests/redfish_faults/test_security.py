"""The service's own Redfish client (bin/velsyscfg --target) against the real
daemon: what each side refuses when they meet.  The daemon's refusals to
curl, and the client's against a peer of the tests' own, are tested beside
them (tests/daemon, tests/remote); here the two programs meet: the
daemon's self-signed certificate unknown to the client and then changed
on the same address, a wrong password, a ReadOnly account writing, and
every session the client opens closed again."""
import os
import re
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(__file__)), "daemon"))
import remote  # noqa: E402
from station import ACCOUNTS, Station  # noqa: E402

BEFORE = "fan-mode=auto\nfan-rpm=2200\n"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def sent_credentials(log):
    """Whether the daemon's log shows any login attempt."""
    return re.search(r" opened for |login failed", log) is not None


class Certificates(unittest.TestCase):
    def test_unknown_then_changed_certificate_refused_before_any_credential(self):
        with Station(port=free_port()) as station:
            fingerprint = remote.fingerprint(station)
            r = remote.tool(station, "set", "fan-rpm=3000")
            err = r.stderr.decode()
            self.assertNotEqual(r.returncode, 0)
            self.assertIn("not trusted", err)
            self.assertIn("SHA256:" + fingerprint, err)
            self.assertIn(f"velsyscfg trust {remote.target(station)}", err)
            self.assertFalse(sent_credentials(station.log()), station.log())
            self.assertEqual(station.settings(), BEFORE)

            remote.trust(station)
            r = remote.tool(station, "get")
            self.assertEqual((r.returncode, r.stdout.decode()), (0, BEFORE), r.stderr)

            # The same address and port, another certificate: the daemon made
            # a new one at its start, as after its state directory was lost.
            self.assertEqual(station.stop(), 0)
            for name in ("certificate.pem", "key.pem"):
                os.unlink(os.path.join(station.state, name))
            offset = len(station.log())
            station.start()
            changed = remote.fingerprint(station)
            self.assertNotEqual(changed, fingerprint)
            r = remote.tool(station, "set", "fan-rpm=3000")
            err = r.stderr.decode()
            self.assertNotEqual(r.returncode, 0)
            self.assertIn("WARNING", err)
            self.assertIn("SHA256:" + changed, err)
            self.assertIn("SHA256:" + fingerprint, err)
            self.assertFalse(sent_credentials(station.log()[offset:]), station.log()[offset:])
            self.assertEqual(station.settings(), BEFORE)
            with open(os.path.join(station.dir, ".config", "velsyscfg", "known_hosts")) as f:
                self.assertIn(fingerprint, f.read(), "a refused certificate replaced the trusted one")


class Accounts(unittest.TestCase):
    def test_refusals_change_nothing_and_leak_no_password(self):
        # The client logs in with a session, so the password travels in a
        # JSON body, not in Basic (tests/daemon covers that): neither may
        # show it.  tests/remote has the statuses of a ReadOnly speed change.
        wrong = "Not-The-Password-4242"
        cases = [
            # what, user, password, command, what the client says
            ("a wrong password", "operator", wrong, ("set", "fan-rpm=3000"), "refused the login of operator"),
            ("a ReadOnly account changing the mode", "reader", None, ("set", "fan-mode=safe-manual"),
             "log in with an Operator or Administrator account"),
        ]
        with Station() as station:
            remote.trust(station)
            for what, user, password, args, says in cases:
                with self.subTest(what):
                    r = remote.tool(station, *args, user=user, password=password)
                    self.assertNotEqual(r.returncode, 0, r.stdout)
                    self.assertIn(says, r.stderr.decode())
                    self.assertEqual(station.settings(), BEFORE)
                    self.assertNotIn(wrong, (r.stdout + r.stderr).decode())
            log = station.log()
            self.assertIn('login failed for user "operator" from 127.0.0.1', log)
            for secret in [wrong] + [pw for pw, _ in ACCOUNTS.values()]:
                self.assertNotIn(secret, log)

    def test_every_session_the_client_opens_is_closed(self):
        with Station() as station:
            remote.trust(station)
            for args in (("get",), ("set", "fan-rpm=3100"), ("list",)):
                r = remote.tool(station, *args)
                self.assertEqual(r.returncode, 0, r.stderr)
            log = station.log()
            opened = re.findall(r"session (\w+) opened for operator", log)
            closed = re.findall(r"session (\w+) of operator closed", log)
            self.assertTrue(opened, log)
            self.assertEqual(sorted(opened), sorted(closed), log)
            status, _, doc = station.get("/redfish/v1/SessionService/Sessions", user="admin")
            self.assertEqual((status, doc["Members"]), (200, []))


if __name__ == "__main__":
    unittest.main(verbosity=2)

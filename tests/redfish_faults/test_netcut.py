"""The network between a desk and a station cut and mended: a station and a
desk in network namespaces of the test's own, joined by a bridge in a third,
with addresses of those namespaces only.  A cut is an nftables rule that
drops the desk's packets (a pulled cable: no answer at all), or the desk's
bridge port taken down.  While cut, the service's client ends within its
time-outs with "did not answer in time" (or, with the port down, "cannot
be reached") and changes nothing, the station
serves its other clients; mended, the same client works again.

Needs root and `ip netns`; skipped (exit 77) with the reason otherwise."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(__file__)), "daemon"))
import remote  # noqa: E402
from station import SKIP, Station, which  # noqa: E402

TAG = f"vtl{os.getpid() % 100000}"
STATION_NS, DESK_NS, BRIDGE_NS = f"{TAG}-st", f"{TAG}-desk", f"{TAG}-br"
STATION_IP, DESK_IP = "10.213.77.1", "10.213.77.2"
# Interface names: at most 15 characters.
STATION_IF, DESK_IF = f"{TAG}s", f"{TAG}d"
STATION_PORT, DESK_PORT = f"{TAG}sb", f"{TAG}db"


def run(*cmd):
    r = subprocess.run(cmd, capture_output=True, timeout=30)
    if r.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)}: {r.stderr.decode().strip()}")


def in_ns(ns):
    return ("ip", "netns", "exec", ns)


def make_network():
    for ns in (STATION_NS, DESK_NS, BRIDGE_NS):
        run("ip", "netns", "add", ns)
    run("ip", "-n", BRIDGE_NS, "link", "add", "br0", "type", "bridge")
    run("ip", "-n", BRIDGE_NS, "link", "set", "br0", "up")
    for ns, inner, port, address in ((STATION_NS, STATION_IF, STATION_PORT, STATION_IP),
                                     (DESK_NS, DESK_IF, DESK_PORT, DESK_IP)):
        run("ip", "link", "add", inner, "netns", ns, "type", "veth", "peer", "name", port, "netns", BRIDGE_NS)
        run("ip", "-n", BRIDGE_NS, "link", "set", port, "master", "br0", "up")
        run("ip", "-n", ns, "addr", "add", address + "/24", "dev", inner)
        run("ip", "-n", ns, "link", "set", inner, "up")
        run("ip", "-n", ns, "link", "set", "lo", "up")


def remove_network():
    for ns in (STATION_NS, DESK_NS, BRIDGE_NS):
        subprocess.run(["ip", "netns", "del", ns], capture_output=True, timeout=30)


def unavailable():
    if os.geteuid() != 0:
        return "not root: network namespaces need root"
    for tool in ("ip", "nft"):
        if not which(tool):
            return f"{tool} is not installed"
    try:
        run("ip", "netns", "add", f"{TAG}-probe")
        run("ip", "netns", "exec", f"{TAG}-probe", "true")
    except (RuntimeError, OSError) as e:
        return f"ip netns is not available here: {e}"
    finally:
        subprocess.run(["ip", "netns", "del", f"{TAG}-probe"], capture_output=True, timeout=30)
    return None


# Each way of cutting: the commands that cut, and those that mend, each
# (argv, its standard input); and what the client may say while cut.  With
# the port down the desk's neighbour entry for the station fails, which
# answers "no route" before or after the connection time-out, depending on
# how fresh the entry was.
TIMED_OUT = "did not answer in time"
UNREACHABLE = "cannot be reached"
DROP_RULES = f"""table inet {TAG} {{
  chain input {{ type filter hook input priority 0; policy accept; ip saddr {DESK_IP} drop; }}
}}
"""
CUTS = [
    ("nftables in the station drops the desk's packets",
     [((*in_ns(STATION_NS), "nft", "-f", "-"), DROP_RULES)],
     [((*in_ns(STATION_NS), "nft", "delete", "table", "inet", TAG), None)],
     (TIMED_OUT,)),
    ("the desk's bridge port down",
     [(("ip", "-n", BRIDGE_NS, "link", "set", DESK_PORT, "down"), None)],
     [(("ip", "-n", BRIDGE_NS, "link", "set", DESK_PORT, "up"), None)],
     (TIMED_OUT, UNREACHABLE)),
]


def apply(commands):
    for argv, stdin in commands:
        r = subprocess.run(argv, input=stdin.encode() if stdin else None, capture_output=True, timeout=30)
        if r.returncode != 0:
            raise RuntimeError(f"{' '.join(argv)}: {r.stderr.decode().strip()}")


class NetworkCut(unittest.TestCase):
    def setUp(self):
        self.addCleanup(remove_network)
        make_network()
        self.station = Station(address=STATION_IP, wrapper=in_ns(STATION_NS)).__enter__()
        self.addCleanup(self.station.__exit__, None, None, None)
        remote.trust(self.station, wrapper=in_ns(DESK_NS))

    def desk(self, *args):
        return remote.tool(self.station, *args, wrapper=in_ns(DESK_NS))

    def test_a_cut_times_out_changes_nothing_and_mends(self):
        before = "fan-mode=auto\nfan-rpm=2200\n"
        got = self.desk("get")
        self.assertEqual((got.returncode, got.stdout.decode()), (0, before), got.stderr)
        for name, cut, mend, says in CUTS:
            with self.subTest(name):
                apply(cut)
                try:
                    for args in (("get",), ("set", "fan-rpm=3300")):
                        r = self.desk(*args)
                        self.assertNotEqual(r.returncode, 0, r.stdout)
                        self.assertTrue(any(text in r.stderr.decode() for text in says), r.stderr)
                    self.assertEqual(self.station.settings(), before)
                    # The station itself goes on serving its other clients.
                    served = self.local_get()
                    self.assertEqual(served.returncode, 0, served.stderr)
                finally:
                    apply(mend)
                r = self.desk("get")
                self.assertEqual((r.returncode, r.stdout.decode()), (0, before), r.stderr)

        r = self.desk("set", "fan-rpm=3300")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.station.settings(), "fan-mode=auto\nfan-rpm=3300\n")

    def local_get(self):
        """curl from inside the station's namespace."""
        return subprocess.run([*in_ns(STATION_NS), "curl", "-sS", "--fail", "--max-time", "15", "--cacert",
                               self.station.certificate, "-u", "reader:" + remote.ACCOUNTS["reader"][0],
                               "-o", "/dev/null", self.station.base + "/redfish/v1/Chassis"],
                              capture_output=True, timeout=30, env=self.station.env)


if __name__ == "__main__":
    reason = unavailable()
    if reason:
        print(f"skipped: {reason}")
        sys.exit(SKIP)
    unittest.main(verbosity=2)

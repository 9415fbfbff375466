"""velsyscfgd under load: 100 clients at once for 30 s, each on a chassis of
its own, reading and writing through kept-alive HTTPS connections.  No
request may fail, every client reads back what it wrote, the service itself
sees each client's last write at the end, and the daemon's memory stays
flat once warm."""
import http.client
import json
import os
import random
import ssl
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(__file__)), "daemon"))
from station import ACCOUNTS, Station, basic  # noqa: E402

CLIENTS = 100
SECONDS = 30
# A client that does not get its answer within this long counts as failed.
REQUEST_TIMEOUT = 30
# After the warm-up the daemon's resident memory may grow by at most this
# much: a leak of a few hundred bytes per request over the run's tens of
# thousands of requests is far more.
WARM_UP_SECONDS = 8
RSS_GROWTH_BYTES = 12 * 1024 * 1024


def sanitized():
    """A daemon built with a sanitizer: its allocator keeps freed memory
    aside on purpose, so its RSS says nothing of leaks; the fixture's stop
    checks for leaks there instead."""
    with open(os.environ["VELSYSCFGD"], "rb") as f:
        data = f.read()
    return b"__asan_init" in data or b"__tsan_init" in data


def system(n):
    return "".join(f'[[chassis]]\nname = "Load{i:03d}"\nserial = "LOAD-{i:03d}"\n\n' for i in range(n))


def rss_bytes(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmRSS")


class Client(threading.Thread):
    """One client: half of them log in with a session, the rest send Basic
    on every request.  Each writes only its own chassis."""

    def __init__(self, station, number, deadline):
        super().__init__(daemon=True)
        self.station, self.number, self.deadline = station, number, deadline
        self.chassis = f"/redfish/v1/Chassis/LOAD-{number:03d}"
        self.errors, self.requests, self.last = [], 0, None
        self.conn = None
        self.random = random.Random(number)

    def connect(self):
        context = ssl.create_default_context(cafile=self.station.certificate)
        context.check_hostname = False
        return http.client.HTTPSConnection("127.0.0.1", self.station.port, context=context, timeout=REQUEST_TIMEOUT)

    def call(self, method, path, body=None):
        headers = dict(self.auth)
        data = None
        if body is not None:
            data = json.dumps(body).encode()
            headers["Content-Type"] = "application/json"
        self.conn.request(method, path, body=data, headers=headers)
        r = self.conn.getresponse()
        text = r.read()
        self.requests += 1
        if r.getheader("Connection", "").lower() == "close":
            self.conn.close()
            self.conn = self.connect()
        return r.status, r.getheader("X-Auth-Token"), json.loads(text) if text else None

    def run(self):
        try:
            self.conn = self.connect()
            if self.number % 2 == 0:
                self.auth = {}
                status, token, doc = self.call("POST", "/redfish/v1/SessionService/Sessions",
                                               {"UserName": "operator", "Password": ACCOUNTS["operator"][0]})
                if status != 201:
                    self.errors.append(f"login: {status} {doc}")
                    return
                self.auth = {"X-Auth-Token": token}
            else:
                self.auth = {"Authorization": basic("operator")}
            other = f"/redfish/v1/Chassis/LOAD-{(self.number + 1) % CLIENTS:03d}"
            reads = ["/redfish/v1/Chassis", self.chassis, self.chassis + "/ThermalSubsystem/Fans",
                     other + "/Sensors", other + "/ThermalSubsystem/ThermalMetrics"]
            step = 0
            while time.monotonic() < self.deadline:
                step += 1
                if step % 4 == 0:
                    rpm = self.random.randrange(1200, 4801)
                    mode = self.random.choice(["Automatic", "Manual"])
                    status, _, doc = self.call("PATCH", self.chassis + "/Controls/FanSpeed",
                                               {"SetPoint": rpm, "ControlMode": mode})
                    if status != 200:
                        self.errors.append(f"PATCH: {status} {doc}")
                        continue
                    self.last = (mode, rpm)
                    status, _, doc = self.call("GET", self.chassis + "/Controls/FanSpeed")
                    if status != 200 or (doc["ControlMode"], doc["SetPoint"]) != self.last:
                        self.errors.append(f"read back after {self.last}: {status} {doc}")
                else:
                    path = reads[step % len(reads)]
                    status, _, doc = self.call("GET", path)
                    if status != 200:
                        self.errors.append(f"GET {path}: {status} {doc}")
        except Exception as e:  # a client that breaks is a failure of the run, not of the test's thread
            self.errors.append(f"{type(e).__name__}: {e}")
        finally:
            if self.conn is not None:
                self.conn.close()


class Load(unittest.TestCase):
    def test_many_clients_reading_and_writing_lose_nothing_and_memory_stays_flat(self):
        with Station(system=system(CLIENTS)) as station:
            pid = station.proc.pid
            start = time.monotonic()
            deadline = start + SECONDS
            clients = [Client(station, i, deadline) for i in range(CLIENTS)]
            for c in clients:
                c.start()
            samples = []
            while any(c.is_alive() for c in clients) and time.monotonic() < deadline + REQUEST_TIMEOUT + 10:
                samples.append((time.monotonic() - start, rss_bytes(pid)))
                time.sleep(1)
            for c in clients:
                c.join(1)
            self.assertFalse([c.number for c in clients if c.is_alive()], "clients still waiting for an answer")
            errors = [f"client {c.number}: {e}" for c in clients for e in c.errors]
            self.assertEqual(errors[:20], [], f"{len(errors)} failures")
            # How many requests fit in the time is the benchmark's business;
            # here each client must have written and read back at least once.
            self.assertEqual([c.number for c in clients if c.last is None], [])
            total = sum(c.requests for c in clients)
            print(f"{total} requests by {CLIENTS} clients in {SECONDS} s", file=sys.stderr)

            warm = [rss for t, rss in samples if t >= WARM_UP_SECONDS]
            self.assertGreater(len(warm), 5, samples)
            growth = max(warm) - warm[0]
            print(f"daemon RSS after warm-up {warm[0] // 1024} KiB, at most {max(warm) // 1024} KiB", file=sys.stderr)
            if sanitized():
                print("RSS not compared: the daemon is built with a sanitizer", file=sys.stderr)
            else:
                self.assertLess(growth, RSS_GROWTH_BYTES, [(round(t), rss // 1024) for t, rss in samples])

            # The service itself, not the daemon, has every client's last write.
            for c in clients:
                with self.subTest(chassis=c.number):
                    got = station.tool("get", "--chassis", f"Load{c.number:03d}")
                    self.assertEqual(got.returncode, 0, got.stderr)
                    mode, rpm = c.last
                    want = f"fan-mode={'auto' if mode == 'Automatic' else 'safe-manual'}\nfan-rpm={rpm}\n"
                    self.assertEqual(got.stdout.decode(), want)


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""velsyscfgd when things break: the daemon killed in the middle of a save,
a slow peer holding connections open, connections that go quiet.  (The
network cut is test_netcut.py.)  Every wait is bounded."""
import os
import shutil
import socket
import ssl
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(__file__)), "daemon"))
import remote  # noqa: E402
from station import Station, basic  # noqa: E402

WAIT_SECONDS = 15


def kill(station):
    """SIGKILL: no clean-up of any kind runs in the daemon."""
    station.proc.kill()
    station.proc.wait(10)
    station.proc = None
    station.log_file.close()


def wait_for(path, seconds=WAIT_SECONDS):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if os.path.exists(path):
            return True
        time.sleep(0.02)
    return False


class SaveKilled(unittest.TestCase):
    """A PATCH whose save is held at one step (save_pause.so, preloaded into
    the daemon) while the service's own client waits for the answer; then
    the daemon is killed.  The settings are exactly the old ones or the new
    ones, the client says the connection was lost and that the change may or
    may not have been made, and a restarted daemon saves again."""

    OLD = "fan-mode=auto\nfan-rpm=2500\n"
    NEW = "fan-mode=auto\nfan-rpm=3600\n"

    def test_killed_at_each_step_of_a_save(self):
        cases = [
            # step, the settings after the kill
            ("write", self.OLD),   # the new file written, not synced
            ("rename", self.OLD),  # synced, not yet in place
            ("sync", self.NEW),    # in place, the directory not yet synced
        ]
        work = tempfile.mkdtemp(prefix="save-killed-")
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        for step, after in cases:
            with self.subTest(step=step):
                control = os.path.join(work, f"pause-{step}")
                with Station(preload=[os.environ["SAVE_PAUSE"]], daemon_env={"SAVE_PAUSE_CONTROL": control}) as station:
                    remote.trust(station)
                    set_old = remote.tool(station, "set", "fan-rpm=2500")
                    self.assertEqual(set_old.returncode, 0, set_old.stderr)
                    self.assertEqual(station.settings(), self.OLD)

                    with open(control, "w") as f:
                        f.write(step + "\n")
                    client = remote.tool(station, "set", "fan-rpm=3600", background=True)
                    try:
                        reached = wait_for(control + ".reached")
                        self.assertTrue(reached, f"the save never reached {step}:\n{station.log()[-2000:]}")
                        kill(station)
                        out, err = client.communicate(timeout=WAIT_SECONDS + 15)
                    finally:
                        if client.poll() is None:
                            client.kill()
                            client.communicate()
                    os.unlink(control)
                    os.unlink(control + ".reached")
                    self.assertNotEqual(client.returncode, 0, out)
                    self.assertIn("connection with the remote station was lost", err.decode())
                    self.assertIn("read the settings again", err.decode())
                    self.assertEqual(station.settings(), after)

                    # Started again, the daemon serves what is saved and saves anew.
                    station.start()
                    remote.trust(station)  # a new port: another station to the client
                    got = remote.tool(station, "get")
                    self.assertEqual((got.returncode, got.stdout.decode()), (0, after), got.stderr)
                    again = remote.tool(station, "set", "fan-rpm=4000")
                    self.assertEqual(again.returncode, 0, again.stderr)
                    self.assertEqual(station.settings(), "fan-mode=auto\nfan-rpm=4000\n")


class SlowPeer(unittest.TestCase):
    """One peer (127.0.0.5) opens more connections than the daemon takes in
    all and holds them: some finish TLS and then send a request a byte at a
    time, the rest never start TLS.  Other peers are still served, through
    curl and through the service's own client, and the daemon keeps no more
    of the slow peer's connections open than its share."""

    PER_PEER = 64
    TRICKLING = 40
    SILENT = 560  # with the trickling ones, past the daemon's 512 in all
    OTHER_REQUESTS = 10

    def test_a_peer_holding_connections_starves_no_other(self):
        with Station(listen_extra=f"max_connections_per_peer = {self.PER_PEER}\n") as station:
            remote.trust(station)
            held, stop = [], threading.Event()
            context = ssl.create_default_context(cafile=station.certificate)
            context.check_hostname = False

            def connect():
                s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                s.settimeout(WAIT_SECONDS)
                s.bind(("127.0.0.5", 0))
                s.connect(("127.0.0.1", station.port))
                return s

            def trickle(t):
                request = b"GET /redfish/v1/Chassis HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + basic("reader").encode()
                for b in request:
                    if stop.wait(0.5):
                        return
                    try:
                        t.send(bytes([b]))
                    except OSError:
                        return

            def is_open(s):
                s.setblocking(False)
                try:
                    return s.recv(1) != b""
                except (BlockingIOError, ssl.SSLWantReadError):
                    return True
                except OSError:
                    return False

            trickling = []
            try:
                for _ in range(self.TRICKLING):
                    t = context.wrap_socket(connect())
                    held.append(t)
                    th = threading.Thread(target=trickle, args=(t,), daemon=True)
                    th.start()
                    trickling.append(th)
                for _ in range(self.SILENT):
                    try:
                        held.append(connect())
                    except OSError:
                        pass  # refused outright: as good as closed
                time.sleep(1)
                for i in range(self.OTHER_REQUESTS):
                    with self.subTest(request=i):
                        status, _, doc = station.get("/redfish/v1/Chassis")
                        self.assertEqual(status, 200, doc)
                got = remote.tool(station, "get")
                self.assertEqual((got.returncode, got.stdout.decode()), (0, "fan-mode=auto\nfan-rpm=2200\n"), got.stderr)
                still_open = sum(1 for s in held if is_open(s))
                self.assertGreaterEqual(still_open, self.TRICKLING)
                self.assertLessEqual(still_open, self.PER_PEER)
            finally:
                stop.set()
                for th in trickling:
                    th.join(5)
                for s in held:
                    s.close()
            # Once the slow peer lets go, it is served again like anyone.
            status, _, _ = station.get("/redfish/v1/Chassis", extra=["--interface", "127.0.0.5"])
            self.assertEqual(status, 200)


class IdleConnections(unittest.TestCase):
    """Connections that go quiet, before TLS or in the middle of a request,
    are closed by the daemon once its connection time-out (60 s) has passed,
    so a peer cannot keep its share for ever by merely waiting."""

    TIMEOUT_SECONDS = 60
    MARGIN_SECONDS = 20

    def test_quiet_connections_are_closed_after_the_time_out(self):
        with Station() as station:
            context = ssl.create_default_context(cafile=station.certificate)
            context.check_hostname = False
            quiet = [socket.create_connection(("127.0.0.1", station.port), timeout=WAIT_SECONDS) for _ in range(10)]
            for _ in range(3):
                t = context.wrap_socket(socket.create_connection(("127.0.0.1", station.port), timeout=WAIT_SECONDS))
                t.sendall(b"GET /redfish/v1/Chassis HTTP/1.1\r\nHost: 127.0.0.1\r\n")
                quiet.append(t)
            try:
                for s in quiet:
                    s.settimeout(self.TIMEOUT_SECONDS + self.MARGIN_SECONDS)
                closed = 0
                for s in quiet:
                    try:
                        while s.recv(4096):
                            pass  # a TLS alert before the end
                        closed += 1
                    except (ssl.SSLError, ConnectionResetError):
                        closed += 1
                    except socket.timeout:
                        break
                self.assertEqual(closed, len(quiet))
            finally:
                for s in quiet:
                    s.close()
            self.assertEqual(station.get("/redfish/v1/Chassis")[0], 200)


if __name__ == "__main__":
    unittest.main(verbosity=2)

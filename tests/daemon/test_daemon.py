"""velsyscfgd over HTTPS with curl: every resource against DMTF's schemas,
PATCH and its refusals, ETags, sessions and Basic logins, roles, the
slow-down of wrong passwords, TLS only, bad bodies, events, discovery and
metrics."""
import json
import os
import socket
import ssl
import hashlib
import http.client
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from station import ACCOUNTS, SKIP, Schemas, Station, basic, message_ids, which  # noqa: E402


def walk(station, user="reader", limit=200):
    """Every resource reachable from the service root by @odata.id links."""
    seen, order, todo = set(), [], ["/redfish/v1"]
    while todo and len(order) < limit:
        uri = todo.pop(0).split("#")[0]
        if uri in seen:
            continue
        seen.add(uri)
        status, headers, doc = station.get(uri, user=user)
        if status != 200:
            raise AssertionError(f"GET {uri}: {status} {doc}")
        order.append((uri, headers, doc))

        def links(node):
            if isinstance(node, dict):
                for k, v in node.items():
                    if k == "@odata.id" and isinstance(v, str) and v.startswith("/redfish/v1"):
                        yield v
                    else:
                        yield from links(v)
            elif isinstance(node, list):
                for v in node:
                    yield from links(v)

        todo.extend(links(doc))
    return order


class Resources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.station = Station().__enter__()
        cls.schemas = Schemas()

    @classmethod
    def tearDownClass(cls):
        cls.station.__exit__(None, None, None)

    def test_every_resource_follows_its_schema_and_has_an_etag(self):
        resources = walk(self.station)
        types = {doc["@odata.type"].split(".")[0] for _, _, doc in resources}
        for want in ("#ServiceRoot", "#ChassisCollection", "#Chassis", "#ThermalSubsystem", "#FanCollection", "#Fan",
                     "#ThermalMetrics", "#SensorCollection", "#Sensor", "#ControlCollection", "#Control", "#Thermal",
                     "#SessionService", "#SessionCollection", "#AccountService", "#RoleCollection", "#Role",
                     "#EventService"):
            self.assertIn(want, types)
        for uri, headers, doc in resources:
            with self.subTest(uri=uri):
                self.assertEqual(doc["@odata.id"], uri)
                self.assertEqual(self.schemas.validate(doc), [])
                self.assertTrue(headers.get("etag", "").startswith('W/"'), headers)
                self.assertEqual(headers.get("odata-version"), "4.0")

    def test_redfish_names_version_one(self):
        status, _, doc = self.station.request("GET", "/redfish")
        self.assertEqual((status, doc), (200, {"v1": "/redfish/v1/"}))

    def test_service_root_is_open_and_names_its_uuid(self):
        status, _, doc = self.station.request("GET", "/redfish/v1")
        self.assertEqual(status, 200)
        self.assertRegex(doc["UUID"], r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
        self.assertEqual(doc["Links"]["Sessions"]["@odata.id"], "/redfish/v1/SessionService/Sessions")

    def test_chassis_shows_the_service_chassis(self):
        _, _, doc = self.station.get(self.station.chassis_uri())
        self.assertEqual(doc["Name"], "PXIChassis1")
        self.assertEqual(doc["Manufacturer"], "Simulated Instruments Co.")
        self.assertEqual(doc["Model"], "SIM-PXC8 8-Slot PXI Chassis (simulated)")
        self.assertEqual(doc["Status"], {"State": "Enabled", "Health": "OK"})
        oem = doc["Oem"]["Vantelo"]
        self.assertEqual((oem["FanMode"], oem["UserFanSpeedRPM"], oem["FullSpeed"]), ("Auto", 2200, False))
        _, _, fans = self.station.get(doc["ThermalSubsystem"]["@odata.id"] + "/Fans")
        self.assertEqual(fans["Members@odata.count"], 3)
        _, _, fan = self.station.get(fans["Members"][0]["@odata.id"])
        self.assertEqual(fan["Name"], "Fan 1 (left)")
        self.assertGreater(fan["SpeedPercent"]["SpeedRPM"], 0)
        _, _, sensor = self.station.get(fan["SpeedPercent"]["DataSourceUri"])
        self.assertEqual((sensor["ReadingType"], sensor["ReadingUnits"]), ("Rotational", "RPM"))
        _, _, sensors = self.station.get(doc["Sensors"]["@odata.id"])
        temps = [self.station.get(m["@odata.id"])[2] for m in sensors["Members"]]
        temps = [t for t in temps if t["ReadingType"] == "Temperature"]
        self.assertEqual([t["Name"] for t in temps], ["Intake", "Backplane", "Exhaust"])
        self.assertEqual([t["Thresholds"]["UpperCritical"]["Reading"] for t in temps], [50, 70, 60])
        self.assertTrue(all(t["ReadingUnits"] == "Cel" for t in temps))
        _, _, control = self.station.get(doc["Controls"]["@odata.id"] + "/FanSpeed")
        self.assertEqual((control["ControlMode"], control["SetPoint"], control["SettingMin"], control["SettingMax"]),
                         ("Automatic", 2200, 1200, 4800))

    def test_errors_follow_the_error_schema(self):
        status, _, doc = self.station.get("/redfish/v1/Nothing")
        self.assertEqual(status, 404)
        self.assertEqual(self.schemas.validate(doc, "redfish-error.v1_0_2.json"), [])
        self.assertEqual(message_ids(doc), ["Base.1.22.ResourceNotFound"])


class Writes(unittest.TestCase):
    """Each case on a fresh station, so the settings start as the chassis's own."""

    def setUp(self):
        self.station = Station().__enter__()
        self.addCleanup(self.station.__exit__, None, None, None)
        self.chassis = self.station.chassis_uri()
        self.control = self.chassis + "/Controls/FanSpeed"
        self.before = self.station.settings()
        self.assertEqual(self.before, "fan-mode=auto\nfan-rpm=2200\n")

    def test_patch_saves_at_once(self):
        cases = [
            ("control both", "control", {"ControlMode": "Manual", "SetPoint": 3100}, "fan-mode=safe-manual\nfan-rpm=3100\n"),
            ("oem mode", "chassis", {"Oem": {"Vantelo": {"FanMode": "SafeManual"}}}, "fan-mode=safe-manual\nfan-rpm=3100\n"),
            ("oem speed", "chassis", {"Oem": {"Vantelo": {"UserFanSpeedRPM": 1200}}}, "fan-mode=safe-manual\nfan-rpm=1200\n"),
            ("control float speed", "control", {"SetPoint": 4800.0}, "fan-mode=safe-manual\nfan-rpm=4800\n"),
            ("control automatic", "control", {"ControlMode": "Automatic"}, "fan-mode=auto\nfan-rpm=4800\n"),
        ]
        for name, target, body, after in cases:
            with self.subTest(name):
                uri = self.control if target == "control" else self.chassis
                status, headers, doc = self.station.patch(uri, body)
                self.assertEqual(status, 200, doc)
                self.assertIn("etag", headers)
                self.assertEqual(self.station.settings(), after)

    def test_refused_patch_changes_nothing(self):
        big = {"SetPoint": 2000, "Pad": "x" * (70 * 1024)}
        deep = "[" * 100 + "]" * 100
        cases = [
            ("above the range", "control", {"SetPoint": 9000}, 400, ["Base.1.22.PropertyValueOutOfRange"]),
            ("below the range", "control", {"SetPoint": 100, "ControlMode": "Manual"}, 400, ["Base.1.22.PropertyValueOutOfRange"]),
            ("negative", "control", {"SetPoint": -5}, 400, ["Base.1.22.PropertyValueOutOfRange"]),
            ("huge", "chassis", {"Oem": {"Vantelo": {"UserFanSpeedRPM": 1e30}}}, 400, ["Base.1.22.PropertyValueOutOfRange"]),
            ("fraction", "control", {"SetPoint": 2500.5}, 400, ["Base.1.22.PropertyValueTypeError"]),
            ("text speed", "control", {"SetPoint": "2500"}, 400, ["Base.1.22.PropertyValueTypeError"]),
            ("mode not in list", "chassis", {"Oem": {"Vantelo": {"FanMode": "Turbo"}}}, 400, ["Base.1.22.PropertyValueNotInList"]),
            ("control mode not in list", "control", {"ControlMode": "Override"}, 400, ["Base.1.22.PropertyValueNotInList"]),
            ("unknown with a good one", "control", {"SetPoint": 3000, "Colour": "red"}, 400, ["Base.1.22.PropertyUnknown"]),
            ("read-only with a good one", "chassis", {"Name": "x", "Oem": {"Vantelo": {"FanMode": "SafeManual"}}}, 400,
             ["Base.1.22.PropertyNotWritable"]),
            ("read-only oem", "chassis", {"Oem": {"Vantelo": {"FullSpeed": True}}}, 400, ["Base.1.22.PropertyNotWritable"]),
            ("two faults", "control", {"SetPoint": "x", "SettingMax": 1}, 400,
             ["Base.1.22.PropertyValueTypeError", "Base.1.22.PropertyNotWritable"]),
            ("oem not an object", "chassis", {"Oem": 5}, 400, ["Base.1.22.PropertyValueTypeError"]),
            ("empty", "control", {}, 400, ["Base.1.22.EmptyJSON"]),
            ("not an object", "control", [1, 2], 400, ["Base.1.22.UnrecognizedRequestBody"]),
            ("oversized", "control", big, 413, ["Base.1.22.PayloadTooLarge"]),
        ]
        raw = [
            ("malformed", b'{"SetPoint": 3000', 400, ["Base.1.22.MalformedJSON"]),
            ("nested too deep", deep.encode(), 400, ["Base.1.22.MalformedJSON"]),
            ("not UTF-8", b'{"ControlMode": "\xff\xfe"}', 400, ["Base.1.22.MalformedJSON"]),
        ]
        for name, target, body, status, ids in cases:
            with self.subTest(name):
                uri = self.control if target == "control" else self.chassis
                got, _, doc = self.station.patch(uri, body)
                self.assertEqual(got, status, doc)
                self.assertEqual(sorted(message_ids(doc)), sorted(ids))
                self.assertEqual(self.station.settings(), self.before)
        for name, body, status, ids in raw:
            with self.subTest(name):
                got, _, doc = self.station.request("PATCH", self.control, user="operator", raw_body=body)
                self.assertEqual(got, status, doc)
                self.assertEqual(message_ids(doc), ids)
                self.assertEqual(self.station.settings(), self.before)

    def test_out_of_range_names_the_property_and_the_service_reason(self):
        status, _, doc = self.station.patch(self.chassis, {"Oem": {"Vantelo": {"UserFanSpeedRPM": 9000}}})
        self.assertEqual(status, 400)
        info = doc["error"]["@Message.ExtendedInfo"][0]
        self.assertEqual(info["MessageArgs"], ["9000", "Oem/Vantelo/UserFanSpeedRPM"])
        self.assertEqual(info["RelatedProperties"], ["/Oem/Vantelo/UserFanSpeedRPM"])
        self.assertIn("9000 is outside 1200 to 4800 RPM", doc["error"]["message"])

    def test_if_match(self):
        status, headers, _ = self.station.get(self.control)
        tag = headers["etag"]
        cases = [
            ("another tag", 'W/"0000000000000000"', 412, "fan-mode=auto\nfan-rpm=2200\n"),
            ("the tag", tag, 200, "fan-mode=auto\nfan-rpm=2500\n"),
            ("the old tag after a change", tag, 412, "fan-mode=auto\nfan-rpm=2500\n"),
            ("any", "*", 200, "fan-mode=auto\nfan-rpm=2500\n"),
        ]
        for name, match, want, after in cases:
            with self.subTest(name):
                got, _, doc = self.station.patch(self.control, {"SetPoint": 2500}, headers=[f"If-Match: {match}"])
                self.assertEqual(got, want, doc)
                if want == 412:
                    self.assertEqual(message_ids(doc), ["Base.1.22.PreconditionFailed"])
                self.assertEqual(self.station.settings(), after)

    def test_roles(self):
        cases = [("reader", 403), ("operator", 200), ("admin", 200)]
        for user, want in cases:
            with self.subTest(user):
                got, _, doc = self.station.patch(self.control, {"SetPoint": 1300 + len(user)}, user=user)
                self.assertEqual(got, want, doc)
                if want == 403:
                    self.assertEqual(message_ids(doc), ["Base.1.22.InsufficientPrivilege"])
                    self.assertEqual(self.station.settings(), self.before)
                else:
                    self.assertEqual(self.station.settings(), f"fan-mode=auto\nfan-rpm={1300 + len(user)}\n")

    def test_methods_not_allowed(self):
        for method, uri in (("DELETE", self.chassis), ("POST", self.control), ("PATCH", self.chassis + "/Sensors"),
                            ("PUT", "/redfish/v1")):
            with self.subTest(f"{method} {uri}"):
                got, headers, doc = self.station.request(method, uri, user="admin", body={"SetPoint": 3000})
                self.assertEqual(got, 405, doc)
                self.assertIn("allow", headers)
                self.assertEqual(self.station.settings(), self.before)


class Logins(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.station = Station(idle_timeout=3).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.station.__exit__(None, None, None)

    def login(self, user, password=None):
        return self.station.request("POST", "/redfish/v1/SessionService/Sessions",
                                    body={"UserName": user, "Password": password or ACCOUNTS[user][0]})

    def test_session_login_and_logout(self):
        status, headers, doc = self.login("operator")
        self.assertEqual(status, 201, doc)
        token, location = headers["x-auth-token"], headers["location"]
        self.assertEqual(location, doc["@odata.id"])
        self.assertEqual(doc["UserName"], "operator")
        self.assertEqual(Schemas().validate(doc), [])
        self.assertEqual(self.station.request("GET", "/redfish/v1/Chassis", token=token)[0], 200)
        self.assertEqual(self.station.request("GET", location, token=token)[0], 200)
        # Another account does not see it.
        self.assertEqual(self.station.get(location, user="reader")[0], 404)
        self.assertEqual(self.station.request("DELETE", location, token=token)[0], 204)
        status, _, doc = self.station.request("GET", "/redfish/v1/Chassis", token=token)
        self.assertEqual(status, 401)
        self.assertEqual(message_ids(doc), ["Base.1.22.NoValidSession"])
        # The token is not kept in the clear anywhere the daemon writes.
        self.assertNotIn(token, self.station.log())
        for root, _, files in os.walk(self.station.state):
            for f in files:
                with open(os.path.join(root, f), "rb") as fh:
                    self.assertNotIn(token.encode(), fh.read())

    def test_idle_session_expires(self):
        status, headers, _ = self.login("reader")
        self.assertEqual(status, 201)
        time.sleep(4.5)
        self.assertEqual(self.station.request("GET", "/redfish/v1/Chassis", token=headers["x-auth-token"])[0], 401)

    def test_bad_logins(self):
        cases = [
            ("missing password", {"UserName": "reader"}, 400, ["Base.1.22.PropertyMissing"]),
            ("not an object", ["reader"], 400, ["Base.1.22.UnrecognizedRequestBody"]),
            ("unknown user", {"UserName": "nobody", "Password": "x"}, 401, ["Base.1.22.NoValidSession"]),
        ]
        for name, body, want, ids in cases:
            with self.subTest(name):
                got, headers, doc = self.station.request("POST", "/redfish/v1/SessionService/Sessions", body=body)
                self.assertEqual(got, want, doc)
                self.assertEqual(message_ids(doc), ids)
                self.assertNotIn("x-auth-token", headers)

    def test_requests_without_a_valid_login_are_refused(self):
        cases = [
            ("nothing", {}),
            ("wrong token", {"token": "0" * 64}),
            ("not Basic", {"headers": ["Authorization: Bearer abc"]}),
        ]
        for name, kw in cases:
            with self.subTest(name):
                got, headers, doc = self.station.request("GET", "/redfish/v1/Chassis", **kw)
                self.assertEqual(got, 401, doc)
        got, headers, _ = self.station.request("GET", "/redfish/v1/Chassis")
        self.assertIn("Basic", headers.get("www-authenticate", ""))


class WrongPasswords(unittest.TestCase):
    def test_slowed_per_peer_and_logged_without_the_password(self):
        wrong = "Wrong-Guess-77531"
        with Station() as station:
            times = []
            for _ in range(4):
                start = time.monotonic()
                status, _, _ = station.get("/redfish/v1/Chassis", user="reader", password=wrong)
                times.append(time.monotonic() - start)
                self.assertEqual(status, 401)
            # The first two are free; the third waits at least a second, the fourth two.
            self.assertGreaterEqual(times[2], 0.9, times)
            self.assertGreaterEqual(times[3], 1.9, times)
            # Another peer (another loopback address) is not held up by this one.
            start = time.monotonic()
            status, _, _ = station.get("/redfish/v1/Chassis", user="reader", extra=["--interface", "127.0.0.2"])
            self.assertEqual(status, 200)
            self.assertLess(time.monotonic() - start, times[3])
            log = station.log()
            self.assertIn('login failed for user "reader" from 127.0.0.1', log)
            for secret in [wrong] + [pw for pw, _ in ACCOUNTS.values()]:
                self.assertNotIn(secret, log)


class Transport(unittest.TestCase):
    def test_only_tls_1_2_and_newer(self):
        with Station() as station:
            cases = [
                ("plaintext", ["curl", "-sS", "--max-time", "5", f"http://127.0.0.1:{station.port}/redfish"]),
                ("TLS 1.1", ["curl", "-sS", "--max-time", "5", "--tlsv1.0", "--tls-max", "1.1", "--cacert",
                             station.certificate, station.base + "/redfish"]),
            ]
            for name, cmd in cases:
                with self.subTest(name):
                    r = subprocess.run(cmd, capture_output=True, timeout=15, env=station.env)
                    self.assertNotEqual(r.returncode, 0, r.stdout)
                    self.assertNotIn(b"v1", r.stdout)
            for version in ("1.2", "1.3"):
                with self.subTest(f"TLS {version}"):
                    status, _, _ = station.request("GET", "/redfish", extra=[f"--tlsv{version}", "--tls-max", version])
                    self.assertEqual(status, 200)

    def test_malformed_and_oversized_requests_get_4xx_and_change_nothing(self):
        def raw(port, data):
            context = ssl.create_default_context()
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE
            with socket.create_connection(("127.0.0.1", port), timeout=10) as plain, \
                    context.wrap_socket(plain) as tls:
                try:
                    tls.sendall(data)
                except (ssl.SSLError, BrokenPipeError, ConnectionResetError):
                    pass  # it answered and closed before reading all of it
                answer = b""
                try:
                    while len(answer) < 65536:
                        chunk = tls.recv(4096)
                        if not chunk:
                            break
                        answer += chunk
                except (socket.timeout, ssl.SSLError, ConnectionResetError):
                    pass
                return answer

        with Station() as station:
            before = station.settings()
            cases = [
                ("not HTTP", b"HELLO THERE\r\n\r\n"),
                ("long URL", b"GET /redfish/v1/" + b"a" * 200000 + b" HTTP/1.1\r\nHost: x\r\n\r\n"),
                ("long header", b"GET /redfish/v1 HTTP/1.1\r\nHost: x\r\nX-Big: " + b"b" * 200000 + b"\r\n\r\n"),
                ("body longer than said", b"PATCH /redfish/v1/Chassis/SIM8C-0001 HTTP/1.1\r\nHost: x\r\n"
                                          b"Content-Length: nonsense\r\n\r\n{}"),
            ]
            for name, data in cases:
                with self.subTest(name):
                    answer = raw(station.port, data)
                    status = int(answer.split(b" ", 2)[1]) if answer.startswith(b"HTTP/1.") else None
                    self.assertIsNotNone(status, answer[:200])
                    self.assertTrue(400 <= status < 500, answer[:200])
                    self.assertEqual(station.settings(), before)
            # And the daemon still serves.
            self.assertEqual(station.request("GET", "/redfish")[0], 200)

    def test_one_peer_cannot_hold_every_connection(self):
        with Station(listen_extra="max_connections_per_peer = 2\n") as station:
            held = [socket.create_connection(("127.0.0.1", station.port), timeout=5) for _ in range(2)]
            try:
                time.sleep(0.3)
                status, _, _ = station.request("GET", "/redfish")
                self.assertEqual(status, 0)  # closed at once: no answer
                status, _, _ = station.request("GET", "/redfish", extra=["--interface", "127.0.0.2"])
                self.assertEqual(status, 200)
            finally:
                for s in held:
                    s.close()
            deadline = time.monotonic() + 10
            while station.request("GET", "/redfish")[0] != 200 and time.monotonic() < deadline:
                time.sleep(0.2)
            self.assertEqual(station.request("GET", "/redfish")[0], 200)

    def test_fingerprint_is_the_served_certificate(self):
        with Station() as station:
            pem = ssl.get_server_certificate(("127.0.0.1", station.port))
            served = hashlib.sha256(ssl.PEM_cert_to_DER_cert(pem)).hexdigest().upper()
            r = subprocess.run([os.environ["VELSYSCFGD"], "--config", station.config, "--fingerprint"],
                               capture_output=True, timeout=30, env=station.env)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout.decode().strip(), "SHA256 Fingerprint=" + ":".join(
                served[i:i + 2] for i in range(0, len(served), 2)))
            self.assertIn(r.stdout.decode().strip().split("=")[1], station.log())
            self.assertEqual(os.stat(os.path.join(station.state, "key.pem")).st_mode & 0o777, 0o600)

    def test_fingerprint_before_the_first_start_makes_nothing(self):
        with Station() as station:
            empty = os.path.join(station.dir, "empty-state")
            config = os.path.join(station.dir, "fresh.toml")
            with open(config, "w") as f:
                f.write(f'[state]\ndirectory = "{empty}"\n')
            r = subprocess.run([os.environ["VELSYSCFGD"], "--config", config, "--fingerprint"], capture_output=True,
                               timeout=30, env=station.env)
            self.assertEqual(r.returncode, 1)
            self.assertIn("no certificate yet", r.stderr.decode())
            self.assertFalse(os.path.exists(empty))

    def test_uuid_and_certificate_stay_across_restarts(self):
        with Station() as station:
            first = station.request("GET", "/redfish/v1")[2]["UUID"]
            with open(station.certificate) as f:
                pem = f.read()
            station.restart()
            self.assertEqual(station.request("GET", "/redfish/v1")[2]["UUID"], first)
            with open(station.certificate) as f:
                self.assertEqual(f.read(), pem)

    def test_bad_configuration_is_refused_with_its_line(self):
        with Station() as station:
            cases = [
                ("unknown key", "[listen]\nadress = \"127.0.0.1\"\n", "line 2: unknown key listen.adress"),
                ("port too big", "[listen]\nport = 70000\n", "listen.port must be from 0 to 65535"),
                ("not TOML", "[listen\n", "line 1"),
                ("role source", "[roles]\nsource = \"ldap\"\n", "roles.source must be"),
            ]
            for name, text, message in cases:
                with self.subTest(name):
                    path = os.path.join(station.dir, "bad.toml")
                    with open(path, "w") as f:
                        f.write(text)
                    r = subprocess.run([os.environ["VELSYSCFGD"], "--config", path], capture_output=True, timeout=30,
                                       env=station.env)
                    self.assertEqual(r.returncode, 1)
                    self.assertIn(message, r.stderr.decode())


class Anonymous(unittest.TestCase):
    def test_off_by_default_and_read_only_when_on(self):
        cases = [
            # anonymous_read, metrics_anonymous, GET chassis, GET metrics, PATCH
            (False, False, 401, 401, 401),
            (True, False, 200, 200, 403),  # anonymous reading covers the metrics
            (False, True, 401, 200, 401),
        ]
        for read, metrics, chassis, scrape, patch in cases:
            with self.subTest(read=read, metrics=metrics), Station(anonymous_read=read, metrics_anonymous=metrics) as s:
                uri = s.chassis_uri()
                self.assertEqual(s.request("GET", uri)[0], chassis)
                self.assertEqual(s.request("GET", "/metrics")[0], scrape)
                self.assertEqual(s.request("PATCH", uri + "/Controls/FanSpeed", body={"SetPoint": 3000})[0], patch)
                self.assertEqual(s.settings(), "fan-mode=auto\nfan-rpm=2200\n")


class Metrics(unittest.TestCase):
    def test_metrics_for_a_read_only_account(self):
        with Station() as station:
            station.patch(station.chassis_uri() + "/Controls/FanSpeed", {"SetPoint": 3300, "ControlMode": "Manual"})
            status, headers, text = station.get("/metrics")
            self.assertEqual(status, 200)
            self.assertTrue(headers["content-type"].startswith("text/plain; version=0.0.4"))
            lines = text.splitlines()
            for want in ('velsyscfg_user_fan_speed_rpm{chassis="SIM8C-0001"} 3300',
                         'velsyscfg_fan_speed_rpm{chassis="SIM8C-0001",fan="Fan 1 (left)"} 3300',
                         'velsyscfg_fan_mode{chassis="SIM8C-0001",mode="SafeManual"} 1',
                         'velsyscfg_fan_mode{chassis="SIM8C-0001",mode="Auto"} 0',
                         'velsyscfg_full_speed{chassis="SIM8C-0001"} 0',
                         'velsyscfg_user_fan_speed_min_rpm{chassis="SIM8C-0001"} 1200',
                         'velsyscfg_user_fan_speed_max_rpm{chassis="SIM8C-0001"} 4800',
                         'velsyscfg_temperature_upper_critical_celsius{chassis="SIM8C-0001",sensor="Backplane"} 70',
                         'velsyscfg_up 1'):
                self.assertIn(want, lines)
            self.assertTrue(any(l.startswith('velsyscfg_temperature_celsius{chassis="SIM8C-0001",sensor="Intake"} ') for l in lines))


class Chassis(unittest.TestCase):
    def test_ids_from_serials_are_url_safe(self):
        system = '[[chassis]]\nname = "A"\nserial = "SN 1/x"\n\n[[chassis]]\nname = "B"\nserial = "Zürich#2"\n'
        with Station(system=system) as station:
            _, _, doc = station.get("/redfish/v1/Chassis")
            ids = [m["@odata.id"].rsplit("/", 1)[1] for m in doc["Members"]]
            self.assertEqual(ids, ["SN_1_x", "Z__rich_2"])
            names = [station.get(m["@odata.id"])[2]["Name"] for m in doc["Members"]]
            self.assertEqual(names, ["A", "B"])
            serials = [station.get(m["@odata.id"])[2]["SerialNumber"] for m in doc["Members"]]
            self.assertEqual(serials, ["SN 1/x", "Zürich#2"])
            status, _, _ = station.patch(doc["Members"][1]["@odata.id"] + "/Controls/FanSpeed", {"SetPoint": 3456})
            self.assertEqual(status, 200)
            self.assertEqual(station.tool("get", "--chassis", "B").stdout.decode(), "fan-mode=auto\nfan-rpm=3456\n")
            self.assertEqual(station.tool("get", "--chassis", "A").stdout.decode(), "fan-mode=auto\nfan-rpm=2200\n")

    def test_a_failing_service_answers_503_and_metrics_say_so(self):
        with Station(system="this is not TOML [") as station:
            status, _, doc = station.get("/redfish/v1/Chassis")
            self.assertEqual(status, 503)
            self.assertEqual(message_ids(doc), ["Base.1.22.ServiceTemporarilyUnavailable"])
            self.assertIn("system description", doc["error"]["message"])
            status, _, text = station.get("/metrics")
            self.assertEqual(status, 200)
            self.assertIn("velsyscfg_up 0", text.splitlines())


def fetch(station, path, user="reader"):
    """(status, ETag, parsed JSON or text) of one GET on a connection of its
    own: safe in threads, unlike Station.get's files."""
    context = ssl.create_default_context(cafile=station.certificate)
    context.check_hostname = False
    conn = http.client.HTTPSConnection("127.0.0.1", station.port, context=context, timeout=30)
    try:
        conn.request("GET", path, headers={"Authorization": basic(user)})
        r = conn.getresponse()
        text = r.read().decode("utf-8", "replace")
        try:
            doc = json.loads(text)
        except ValueError:
            doc = text
        return r.status, r.getheader("ETag"), doc
    finally:
        conn.close()


class Reads(unittest.TestCase):
    """A request reads what it shows, and never serves a reading older than
    itself."""
    TWO = ('[[chassis]]\nname = "A"\nserial = "A-1"\n\n[[chassis]]\nname = "B"\nserial = "B-1"\n\n'
           '[[faults]]\noperation = "VelSysCfgGetResourceProperty"\nresource = "B"\nproperty = "FanFullSpeedActive"\n'
           'status = "VelSysCfg_InjectedFault"\n')

    def test_a_chassis_is_read_alone_and_the_collection_needs_no_readings(self):
        # B's readings always fail: only what shows B may fail with them.
        with Station(system=self.TWO) as station:
            status, _, doc = station.get("/redfish/v1/Chassis")
            self.assertEqual(status, 200, doc)
            self.assertEqual([m["@odata.id"] for m in doc["Members"]], ["/redfish/v1/Chassis/A-1", "/redfish/v1/Chassis/B-1"])
            for rest in ("", "/ThermalSubsystem", "/ThermalSubsystem/Fans/Fan1", "/ThermalSubsystem/ThermalMetrics",
                         "/Thermal", "/Sensors", "/Sensors/Temperature1", "/Controls/FanSpeed"):
                status, _, doc = station.get("/redfish/v1/Chassis/A-1" + rest)
                self.assertEqual(status, 200, (rest, doc))
                status, _, doc = station.get("/redfish/v1/Chassis/B-1" + rest)
                self.assertEqual(status, 503, (rest, doc))
                self.assertEqual(message_ids(doc), ["Base.1.22.ServiceTemporarilyUnavailable"])
                self.assertIn("whether full speed is active of B", doc["error"]["message"])
            status, _, doc = station.patch("/redfish/v1/Chassis/A-1/Controls/FanSpeed", {"SetPoint": 3100})
            self.assertEqual((status, doc["SetPoint"]), (200, 3100))
            status, _, doc = station.get("/redfish/v1/Chassis/none")
            self.assertEqual(status, 404)
            # A scrape reads every chassis, and says that it could not.
            status, _, text = station.get("/metrics")
            self.assertEqual(status, 200)
            self.assertIn("velsyscfg_up 0", text.splitlines())

    def test_a_change_by_another_program_shows_at_the_next_get_with_a_new_etag(self):
        system = '[[chassis]]\nname = "A"\nserial = "A-1"\n\n[[chassis]]\nname = "B"\nserial = "B-1"\n'
        with Station(system=system) as station:
            uri = "/redfish/v1/Chassis/A-1/Controls/FanSpeed"
            stop = threading.Event()
            failures = []

            def load():
                # Readings in progress all the time, for a GET to share.
                while not stop.is_set():
                    for path in (uri, "/redfish/v1/Chassis/A-1", "/metrics"):
                        status, _, _ = fetch(station, path)
                        if status != 200:
                            failures.append((path, status))

            threads = [threading.Thread(target=load) for _ in range(4)]
            for t in threads:
                t.start()
            try:
                tags = {fetch(station, uri)[1]}
                for rpm in (2500, 3300, 2700, 4100, 1900):
                    r = station.tool("set", "--chassis", "A", f"fan-rpm={rpm}")
                    self.assertEqual(r.returncode, 0, r.stderr)
                    answers = []
                    together = [threading.Thread(target=lambda: answers.append(fetch(station, uri))) for _ in range(6)]
                    for t in together:
                        t.start()
                    for t in together:
                        t.join(30)
                    self.assertEqual(len(answers), 6)
                    for status, _, doc in answers:
                        self.assertEqual((status, doc["SetPoint"]), (200, rpm))
                    etags = {etag for _, etag, _ in answers}
                    self.assertEqual(len(etags), 1, etags)
                    self.assertNotIn(next(iter(etags)), tags)
                    tags |= etags
                    status, _, doc = station.patch(uri, {"SetPoint": rpm + 10})
                    self.assertEqual(status, 200, doc)
                    self.assertEqual(fetch(station, uri)[2]["SetPoint"], rpm + 10)
            finally:
                stop.set()
                for t in threads:
                    t.join(30)
            self.assertEqual(failures, [])


class Events(unittest.TestCase):
    def read_stream(self, station, until, seconds=15, user="reader", last_id=None):
        """The events of the SSE stream until `until(events)` holds."""
        resume = ["-H", f"Last-Event-ID: {last_id}"] if last_id is not None else []
        proc = subprocess.Popen(["curl", "-sSN", *resume, "--max-time", str(seconds), "--cacert", station.certificate,
                                 "-u", f"{user}:{ACCOUNTS[user][0]}", station.base + "/redfish/v1/EventService/SSE"],
                                stdout=subprocess.PIPE, env=station.env)
        events = []
        ready = threading.Event()

        def reader():
            for line in proc.stdout:
                if line.startswith(b":"):
                    ready.set()
                if line.startswith(b"data: "):
                    events.append(json.loads(line[6:]))
                    if until(events):
                        break
            proc.kill()

        t = threading.Thread(target=reader)
        t.start()
        return proc, t, events, ready

    def test_a_change_is_told_with_who_and_from_where(self):
        with Station() as station:
            proc, thread, events, ready = self.read_stream(
                station, lambda ev: any(e["Events"][0]["MessageId"].endswith("UserFanSpeedChanged") for e in ev))
            self.assertTrue(ready.wait(10))
            status, _, _ = station.patch(station.chassis_uri() + "/Controls/FanSpeed", {"SetPoint": 2600})
            self.assertEqual(status, 200)
            thread.join(20)
            proc.wait(5)
            proc.stdout.close()
            changed = [e for e in events if e["Events"][0]["MessageId"] == "VanteloEvent.1.0.UserFanSpeedChanged"]
            self.assertEqual(len(changed), 1, events)
            self.assertEqual(changed[0]["Events"][0]["MessageArgs"], ["PXIChassis1", "2600", "operator", "127.0.0.1"])
            schemas = Schemas()
            for e in events:
                self.assertEqual(schemas.validate(e), [])

    def test_another_program_and_the_chassis_itself_are_told(self):
        # A sensor that swings across its limit of 70 °C, and fans idle at
        # 0 RPM while the chassis is cool, so full speed and a stalled fan
        # come and go within seconds.
        system = """[[chassis]]
name = "Hot"
[chassis.fans]
idle_rpm = 0
auto_low_celsius = 69
auto_high_celsius = 75
[[chassis.temperature_sensors]]
name = "Swing"
celsius = 70
swing = 3
period_seconds = 4
upper_critical = 70
"""
        want = {"FullSpeedStarted", "FullSpeedEnded", "TemperatureOutOfLimits", "FanStalled", "UserFanSpeedChanged"}

        def seen(ev):
            return {e["Events"][0]["MessageId"].split(".")[-1] for e in ev}

        with Station(system=system) as station:
            proc, thread, events, ready = self.read_stream(station, lambda ev: want <= seen(ev), seconds=20)
            self.assertTrue(ready.wait(10))
            r = station.tool("set", "fan-rpm=3000")
            self.assertEqual(r.returncode, 0, r.stderr)
            thread.join(25)
            proc.wait(5)
            proc.stdout.close()
            self.assertLessEqual(want, seen(events), events)
            by_tool = [e for e in events if e["Events"][0]["MessageId"].endswith("UserFanSpeedChanged")]
            self.assertIn("another program", by_tool[0]["Events"][0]["Message"])


    def test_a_failing_service_is_told_and_a_stream_resumes_after_its_last_id(self):
        with Station(system="this is not TOML [") as station:
            deadline = time.monotonic() + 10
            while "event ServiceFailed" not in station.log() and time.monotonic() < deadline:
                time.sleep(0.1)
            # A client that saw nothing yet asks for everything after 0.
            proc, thread, events, ready = self.read_stream(
                station, lambda ev: any(e["Events"][0]["MessageId"].endswith("ServiceFailed") for e in ev), last_id=0)
            thread.join(20)
            proc.wait(5)
            proc.stdout.close()
            failed = [e for e in events if e["Events"][0]["MessageId"] == "VanteloEvent.1.0.ServiceFailed"]
            self.assertEqual(len(failed), 1, events)
            self.assertEqual(failed[0]["Events"][0]["MessageSeverity"], "Critical")
            self.assertIn("system description", failed[0]["Events"][0]["Message"])


class Discovery(unittest.TestCase):
    def search(self, port, target):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.settimeout(2)
        try:
            s.sendto((f"M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n"
                      f"ST: {target}\r\n\r\n").encode(), ("127.0.0.1", port))
            return s.recv(4096).decode()
        except socket.timeout:
            return None
        finally:
            s.close()

    def test_answers_redfish_searches(self):
        with Station() as station:
            uuid = station.request("GET", "/redfish/v1")[2]["UUID"]
            root = f"https://127.0.0.1:{station.port}/redfish/v1/"
            for target in ("urn:dmtf-org:service:redfish-rest:1", "ssdp:all"):
                with self.subTest(target):
                    answer = self.search(station.ssdp_port, target)
                    self.assertIsNotNone(answer)
                    headers = dict(l.split(": ", 1) for l in answer.split("\r\n")[1:] if ": " in l)
                    self.assertTrue(answer.startswith("HTTP/1.1 200 OK\r\n"))
                    self.assertEqual(headers["AL"], root)
                    self.assertEqual(headers["LOCATION"], root)
                    self.assertEqual(headers["USN"], f"uuid:{uuid}::urn:dmtf-org:service:redfish-rest:1")
            with self.subTest("another service"):
                self.assertIsNone(self.search(station.ssdp_port, "urn:schemas-upnp-org:device:Printer:1"))


if __name__ == "__main__":
    if not which("curl"):
        print("curl is not installed")
        sys.exit(SKIP)
    unittest.main(verbosity=2)

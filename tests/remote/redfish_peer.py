#!/usr/bin/env python3
"""A small Redfish service for the client's tests, on loopback only.

It serves a fixed mockup of two chassis: "Modern" with ThermalSubsystem,
Fans, Sensors and a fan-speed Control that PATCH changes; "Legacy" with
only the older Thermal resource and nothing writable.  Token sessions,
Basic, roles, ETags with If-Match and Redfish error bodies as a real
service has them.  Other modes stand for broken peers: "plain" answers
HTTP without TLS, "silent" accepts connections and never answers.

Prints "PORT <n>" once it listens, then serves until killed.
"""
import argparse
import base64
import copy
import http.server
import json
import secrets
import socket
import ssl
import sys
import threading
import time

ROOT = "/redfish/v1"


def mockup():
    c = ROOT + "/Chassis"
    modern, legacy = c + "/Modern", c + "/Legacy"
    r = {
        "/redfish": {"v1": ROOT + "/"},
        ROOT: {"@odata.id": ROOT, "@odata.type": "#ServiceRoot.v1_16_0.ServiceRoot", "Id": "RootService",
               "RedfishVersion": "1.17.0", "UUID": "8b7f3a52-0c1e-4f3e-9a55-1b2c3d4e5f60",
               "Chassis": {"@odata.id": c},
               "SessionService": {"@odata.id": ROOT + "/SessionService"},
               "Links": {"Sessions": {"@odata.id": ROOT + "/SessionService/Sessions"}}},
        c: {"@odata.id": c, "@odata.type": "#ChassisCollection.ChassisCollection", "Name": "Chassis",
            "Members@odata.count": 2, "Members": [{"@odata.id": modern}, {"@odata.id": legacy}]},
        modern: {"@odata.id": modern, "@odata.type": "#Chassis.v1_25_0.Chassis", "Id": "Modern",
                 "Name": "Modern chassis", "Manufacturer": "Example Maker", "Model": "MX-9",
                 "SerialNumber": "MX9-0042", "Version": "C", "Status": {"State": "Enabled", "Health": "OK"},
                 "ThermalSubsystem": {"@odata.id": modern + "/ThermalSubsystem"},
                 "Sensors": {"@odata.id": modern + "/Sensors"},
                 "Controls": {"@odata.id": modern + "/Controls"}},
        modern + "/ThermalSubsystem": {"@odata.id": modern + "/ThermalSubsystem",
                                       "@odata.type": "#ThermalSubsystem.v1_3_0.ThermalSubsystem",
                                       "Fans": {"@odata.id": modern + "/ThermalSubsystem/Fans"},
                                       "ThermalMetrics": {"@odata.id": modern + "/ThermalSubsystem/ThermalMetrics"}},
        modern + "/ThermalSubsystem/Fans": {"@odata.id": modern + "/ThermalSubsystem/Fans",
                                            "@odata.type": "#FanCollection.FanCollection",
                                            "Members": [{"@odata.id": modern + "/ThermalSubsystem/Fans/Front"},
                                                        {"@odata.id": modern + "/ThermalSubsystem/Fans/Rear"}]},
        modern + "/ThermalSubsystem/Fans/Front": {"@odata.id": modern + "/ThermalSubsystem/Fans/Front",
                                                  "@odata.type": "#Fan.v1_5_0.Fan", "Id": "Front",
                                                  "Name": "Front fan",
                                                  "SpeedPercent": {"Reading": 40.0, "SpeedRPM": 2400}},
        modern + "/ThermalSubsystem/Fans/Rear": {"@odata.id": modern + "/ThermalSubsystem/Fans/Rear",
                                                 "@odata.type": "#Fan.v1_5_0.Fan", "Id": "Rear",
                                                 "Name": "Rear fan",
                                                 "SpeedPercent": {"Reading": 42.0, "SpeedRPM": 2520}},
        modern + "/ThermalSubsystem/ThermalMetrics": {
            "@odata.id": modern + "/ThermalSubsystem/ThermalMetrics",
            "@odata.type": "#ThermalMetrics.v1_3_0.ThermalMetrics",
            "TemperatureReadingsCelsius": [{"DataSourceUri": modern + "/Sensors/Inlet", "Reading": 24.5}]},
        modern + "/Sensors": {"@odata.id": modern + "/Sensors", "@odata.type": "#SensorCollection.SensorCollection",
                              "Members": [{"@odata.id": modern + "/Sensors/Inlet"},
                                          {"@odata.id": modern + "/Sensors/FrontFan"},
                                          {"@odata.id": modern + "/Sensors/Outlet"}]},
        modern + "/Sensors/Inlet": {"@odata.id": modern + "/Sensors/Inlet", "@odata.type": "#Sensor.v1_7_0.Sensor",
                                    "Id": "Inlet", "Name": "Inlet", "ReadingType": "Temperature",
                                    "ReadingUnits": "Cel", "Reading": 24.5,
                                    "Thresholds": {"LowerCritical": {"Reading": 5.0},
                                                   "UpperCritical": {"Reading": 45.0}}},
        modern + "/Sensors/FrontFan": {"@odata.id": modern + "/Sensors/FrontFan",
                                       "@odata.type": "#Sensor.v1_7_0.Sensor", "Id": "FrontFan",
                                       "Name": "Front fan speed", "ReadingType": "Rotational",
                                       "ReadingUnits": "RPM", "Reading": 2400},
        modern + "/Sensors/Outlet": {"@odata.id": modern + "/Sensors/Outlet", "@odata.type": "#Sensor.v1_7_0.Sensor",
                                     "Id": "Outlet", "Name": "Outlet", "ReadingType": "Temperature",
                                     "ReadingUnits": "Cel", "Reading": 36.0,
                                     "Thresholds": {"LowerCritical": {"Reading": 0.0},
                                                    "UpperCritical": {"Reading": 60.0}}},
        modern + "/Controls": {"@odata.id": modern + "/Controls", "@odata.type": "#ControlCollection.ControlCollection",
                               "Members": [{"@odata.id": modern + "/Controls/FanSpeed"}]},
        modern + "/Controls/FanSpeed": {"@odata.id": modern + "/Controls/FanSpeed",
                                        "@odata.type": "#Control.v1_5_0.Control", "Id": "FanSpeed",
                                        "Name": "Fan speed", "ControlType": "RotationalVelocity",
                                        "ControlMode": "Automatic", "SetPoint": 2400, "SetPointUnits": "RPM",
                                        "SettingRangeMin": 1000, "SettingRangeMax": 6000},
        legacy: {"@odata.id": legacy, "@odata.type": "#Chassis.v1_5_0.Chassis", "Id": "Legacy",
                 "Name": "Legacy chassis", "Manufacturer": "Old Works", "Model": "OW-1", "SerialNumber": "OW1-7",
                 "Status": {"State": "Enabled", "Health": "OK"}, "Thermal": {"@odata.id": legacy + "/Thermal"}},
        legacy + "/Thermal": {"@odata.id": legacy + "/Thermal", "@odata.type": "#Thermal.v1_4_0.Thermal",
                              "Fans": [{"MemberId": "0", "Name": "Blower", "Reading": 3100, "ReadingUnits": "RPM"},
                                       {"MemberId": "1", "FanName": "Aux", "ReadingRPM": 1900}],
                              "Temperatures": [{"MemberId": "0", "Name": "Board", "ReadingCelsius": 41.0,
                                                "LowerThresholdCritical": 2, "UpperThresholdCritical": 80}]},
        ROOT + "/SessionService": {"@odata.id": ROOT + "/SessionService",
                                   "Sessions": {"@odata.id": ROOT + "/SessionService/Sessions"}},
        ROOT + "/SessionService/Sessions": {"@odata.id": ROOT + "/SessionService/Sessions", "Members": []},
    }
    return r


def error(message_id, message):
    return {"error": {"code": "Base.1.16.0." + message_id, "message": message,
                      "@Message.ExtendedInfo": [{"@odata.type": "#Message.v1_1_1.Message",
                                                 "MessageId": "Base.1.16.0." + message_id, "Message": message}]}}


class State:
    def __init__(self, users, anonymous):
        self.lock = threading.Lock()
        self.resources = mockup()
        self.versions = {p: 1 for p in self.resources}
        self.users = users  # name -> (password, role)
        self.anonymous = anonymous
        self.tokens = {}    # token -> (user, session path)
        self.next_session = 1
        self.gets = 0
        self.stall_after = None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    state = None

    def log_message(self, *args):
        pass

    def answer(self, status, body=None, headers=()):
        data = json.dumps(body).encode() if body is not None else b""
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def path_only(self):
        p = self.path.split("?")[0]
        return p[:-1] if len(p) > 1 and p.endswith("/") else p

    def who(self):
        s = self.state
        token = self.headers.get("X-Auth-Token")
        if token and token in s.tokens:
            return s.tokens[token][0]
        auth = self.headers.get("Authorization", "")
        if auth.startswith("Basic "):
            try:
                name, _, password = base64.b64decode(auth[6:]).decode().partition(":")
            except Exception:
                return None
            if name in s.users and s.users[name][0] == password:
                return name
        return None

    def body(self):
        n = int(self.headers.get("Content-Length", "0"))
        if n > 65536:
            return None
        try:
            return json.loads(self.rfile.read(n) or b"null")
        except ValueError:
            return None

    def do_GET(self):
        s, p = self.state, self.path_only()
        with s.lock:
            if p.endswith("/Controls/FanSpeed"):
                s.gets += 1
            stall = s.stall_after is not None and s.gets > s.stall_after
        if stall:
            time.sleep(3600)  # takes the request and never answers it
        if p not in ("/redfish", ROOT) and not s.anonymous and self.who() is None:
            return self.answer(401, error("NoValidSession", "Log in first."))
        with s.lock:
            if p not in s.resources:
                return self.answer(404, error("ResourceNotFound", "No resource at " + p + "."))
            body, version = copy.deepcopy(s.resources[p]), s.versions[p]
        self.answer(200, body, [("ETag", 'W/"%d"' % version)])

    def do_POST(self):
        s, p = self.state, self.path_only()
        if p != ROOT + "/SessionService/Sessions":
            return self.answer(405, error("OperationNotAllowed", "POST is not allowed here."))
        b = self.body()
        if not isinstance(b, dict) or b.get("UserName") not in s.users or \
                s.users[b.get("UserName")][0] != b.get("Password"):
            return self.answer(401, error("ResourceAtUriUnauthorized", "The login was refused."))
        with s.lock:
            token = secrets.token_hex(16)
            path = "%s/%d" % (p, s.next_session)
            s.next_session += 1
            s.tokens[token] = (b["UserName"], path)
        self.answer(201, {"@odata.id": path, "UserName": b["UserName"]}, [("X-Auth-Token", token), ("Location", path)])

    def do_DELETE(self):
        s, p = self.state, self.path_only()
        token = self.headers.get("X-Auth-Token")
        with s.lock:
            if token in s.tokens and s.tokens[token][1] == p:
                del s.tokens[token]
                return self.answer(204)
        self.answer(404, error("ResourceNotFound", "No such session."))

    def do_PATCH(self):
        s, p = self.state, self.path_only()
        user = self.who()
        if user is None and not s.anonymous:
            return self.answer(401, error("NoValidSession", "Log in first."))
        role = s.users[user][1] if user else "ReadOnly"
        b = self.body()
        with s.lock:
            if p not in s.resources:
                return self.answer(404, error("ResourceNotFound", "No resource at " + p + "."))
            if not p.endswith("/Controls/FanSpeed"):
                return self.answer(405, error("OperationNotAllowed", "The resource cannot be changed."))
            if role == "ReadOnly":
                return self.answer(403, error("InsufficientPrivilege", "A ReadOnly account cannot change it."))
            match = self.headers.get("If-Match")
            if match and match != 'W/"%d"' % s.versions[p]:
                return self.answer(412, error("PreconditionFailed", "The resource has changed."))
            if not isinstance(b, dict):
                return self.answer(400, error("MalformedJSON", "The body is not a JSON object."))
            r = copy.deepcopy(s.resources[p])
            for k, v in b.items():
                if k == "ControlMode" and v in ("Automatic", "Manual"):
                    r[k] = v
                elif k == "SetPoint" and isinstance(v, int) and r["SettingRangeMin"] <= v <= r["SettingRangeMax"]:
                    r[k] = v
                elif k in ("ControlMode", "SetPoint"):
                    return self.answer(400, error("PropertyValueOutOfRange", "%r is not allowed for %s." % (v, k)))
                else:
                    return self.answer(400, error("PropertyNotWritable", k + " cannot be changed."))
            s.resources[p] = r
            s.versions[p] += 1
        self.answer(204, None, [("ETag", 'W/"%d"' % s.versions[p])])


def main():
    a = argparse.ArgumentParser()
    a.add_argument("--mode", choices=["tls", "plain", "silent"], default="tls")
    a.add_argument("--cert")
    a.add_argument("--key")
    a.add_argument("--user", action="append", default=[], help="NAME:PASSWORD:ROLE")
    a.add_argument("--anonymous", action="store_true")
    a.add_argument("--port", type=int, default=0)
    a.add_argument("--stall-after", type=int, help="answer this many GETs of the fan control, then none")
    a.add_argument("--ssdp", action="store_true", help="also answer SSDP searches on a UDP port of its own")
    o = a.parse_args()
    if o.mode == "silent":
        s = socket.socket()
        s.bind(("127.0.0.1", o.port))
        s.listen(16)
        print("PORT", s.getsockname()[1], flush=True)
        held = []
        while True:
            held.append(s.accept()[0])  # kept open, never read, never answered
    users = {}
    for u in o.user:
        name, password, role = u.split(":")
        users[name] = (password, role)
    Handler.state = State(users, o.anonymous)
    Handler.state.stall_after = o.stall_after
    http.server.ThreadingHTTPServer.allow_reuse_address = True
    server = http.server.ThreadingHTTPServer(("127.0.0.1", o.port), Handler)
    server.daemon_threads = True
    if o.mode == "tls":
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.minimum_version = ssl.TLSVersion.TLSv1_2
        ctx.load_cert_chain(o.cert, o.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    port = server.server_address[1]
    if o.ssdp:
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.bind(("127.0.0.1", 0))
        threading.Thread(target=answer_searches, args=(udp, port), daemon=True).start()
        print("SSDP", udp.getsockname()[1], flush=True)
    print("PORT", port, flush=True)
    server.serve_forever()


def answer_searches(udp, port):
    while True:
        data, sender = udp.recvfrom(2048)
        text = data.decode(errors="replace")
        if text.startswith("M-SEARCH") and "urn:dmtf-org:service:redfish-rest:1" in text:
            udp.sendto(("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\n"
                        "ST: urn:dmtf-org:service:redfish-rest:1\r\n"
                        "USN: uuid:8b7f3a52-0c1e-4f3e-9a55-1b2c3d4e5f60::urn:dmtf-org:service:redfish-rest:1\r\n"
                        "AL: https://127.0.0.1:%d/redfish/v1/\r\nEXT:\r\n\r\n" % port).encode(), sender)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Starts a velsyscfgd of its own on loopback (the daemon tests' station,
with pam_wrapper accounts), saves one chassis's JSON as the daemon serves
it, logs in, and runs bench_daemon against the daemon and against a static
HTTPS peer serving that JSON, in the same run.

    bench/daemon/run.py [--chassis N] [--before VELSYSCFGD] [BUILD_DIR] [-- bench_daemon options]

BUILD_DIR defaults to build/.  With --chassis N the daemon serves N
simulated chassis instead of its one default chassis.  With --before, a
velsyscfgd built from another tree (in a bin/ folder beside the lib/ it
loads, as a build tree's) serves the same system beside this build's, and
the two take turns with the static peer, as "before" and "after".  Figures
go to standard output."""
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(os.path.dirname(here))
args = sys.argv[1:]
extra = []
if "--" in args:
    extra = args[args.index("--") + 1:]
    args = args[:args.index("--")]
chassis = None
before = None
while args[:1] in (["--chassis"], ["--before"]):
    if len(args) < 2:
        sys.exit(f"run.py: no value after {args[0]}")
    if args[0] == "--chassis":
        if not args[1].isdigit() or not 1 <= int(args[1]) <= 1000:
            sys.exit("run.py: --chassis takes a number from 1 to 1000")
        chassis = int(args[1])
    else:
        before = os.path.abspath(args[1])
    args = args[2:]
build = os.path.abspath(args[0] if args else os.path.join(root, "build"))
os.environ.setdefault("VELSYSCFGD", os.path.join(build, "bin", "velsyscfgd"))
os.environ.setdefault("VELSYSCFG_TOOL", os.path.join(build, "bin", "velsyscfg"))
bench = os.path.join(build, "bin", "bench_daemon")
for path in (os.environ["VELSYSCFGD"], bench, before or bench):
    if not os.access(path, os.X_OK):
        sys.exit(f"run.py: {path} is not built (cmake --build {build} --target bench_daemon)")

sys.path.insert(0, os.path.join(root, "tests", "daemon"))
from station import ACCOUNTS, Station  # noqa: E402

system = None
if chassis is not None:
    system = "".join(f'[[chassis]]\nname = "Bench{i:04d}"\nserial = "BENCH-{i:04d}"\n\n' for i in range(chassis))

def serve(daemon):
    """A started Station of that daemon binary: Station reads the binary's
    path from the environment as it starts."""
    os.environ["VELSYSCFGD"] = daemon
    station = Station(system=system)
    station.__enter__()
    return station


def login(station):
    status, headers, doc = station.request("POST", "/redfish/v1/SessionService/Sessions",
                                           body={"UserName": "reader", "Password": ACCOUNTS["reader"][0]})
    assert status == 201, doc
    return headers["x-auth-token"]


after = os.environ["VELSYSCFGD"]
stations = []
try:
    if before:
        stations.append(("before", serve(before)))
    stations.append(("after" if before else "velsyscfgd", serve(after)))
    station = stations[-1][1]
    uri = station.chassis_uri()
    status, _, _ = station.get(uri)
    assert status == 200
    # The JSON exactly as served, for the static peer.
    body = os.path.join(station.dir, "chassis.json")
    r = subprocess.run(["curl", "-sS", "--fail", "--cacert", station.certificate, "-u",
                        f"reader:{ACCOUNTS['reader'][0]}", "-o", body, station.base + uri], env=station.env)
    assert r.returncode == 0
    served = f"{chassis} simulated chassis" if chassis else "its default simulated chassis"
    print(f"GET {uri} ({os.path.getsize(body)} bytes), each daemon serving {served}", flush=True)
    targets = []
    for name, s in stations:
        assert s.get(uri)[0] == 200, name
        targets += ["--name", name, "--url", s.base + uri, "--token", login(s)]
    # Every daemon's certificate; the peer presents this build's.
    cacert = os.path.join(station.dir, "certificates.pem")
    with open(cacert, "w") as out:
        for _, s in stations:
            with open(s.certificate) as f:
                out.write(f.read())
    r = subprocess.run([bench, *targets, "--cacert", cacert, "--cert", station.certificate,
                        "--key", os.path.join(station.state, "key.pem"), "--file", body, *extra], env=station.env)
finally:
    for _, s in reversed(stations):
        s.__exit__(None, None, None)
sys.exit(r.returncode)

#!/usr/bin/python3
"""Starts a velsyscfgd of its own on loopback (the daemon tests' station,
with pam_wrapper accounts), saves one chassis's JSON as the daemon serves
it, logs in, and runs bench_daemon against the daemon and against a static
HTTPS peer serving that JSON, in the same run.

    bench/daemon/run.py [--chassis N] [BUILD_DIR] [-- bench_daemon options]

BUILD_DIR defaults to build/.  With --chassis N the daemon serves N
simulated chassis instead of its one default chassis (every read of one
chassis reads them all).  Figures go to standard output."""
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
if args[:1] == ["--chassis"]:
    if len(args) < 2 or not args[1].isdigit() or not 1 <= int(args[1]) <= 1000:
        sys.exit("run.py: --chassis takes a number from 1 to 1000")
    chassis = int(args[1])
    args = args[2:]
build = os.path.abspath(args[0] if args else os.path.join(root, "build"))
os.environ.setdefault("VELSYSCFGD", os.path.join(build, "bin", "velsyscfgd"))
os.environ.setdefault("VELSYSCFG_TOOL", os.path.join(build, "bin", "velsyscfg"))
bench = os.path.join(build, "bin", "bench_daemon")
for path in (os.environ["VELSYSCFGD"], bench):
    if not os.access(path, os.X_OK):
        sys.exit(f"run.py: {path} is not built (cmake --build {build} --target bench_daemon)")

sys.path.insert(0, os.path.join(root, "tests", "daemon"))
from station import ACCOUNTS, Station  # noqa: E402

system = None
if chassis is not None:
    system = "".join(f'[[chassis]]\nname = "Bench{i:04d}"\nserial = "BENCH-{i:04d}"\n\n' for i in range(chassis))

with Station(system=system) as station:
    uri = station.chassis_uri()
    status, _, _ = station.get(uri)
    assert status == 200
    # The JSON exactly as served, for the static peer.
    body = os.path.join(station.dir, "chassis.json")
    r = subprocess.run(["curl", "-sS", "--fail", "--cacert", station.certificate, "-u",
                        f"reader:{ACCOUNTS['reader'][0]}", "-o", body, station.base + uri], env=station.env)
    assert r.returncode == 0
    status, headers, doc = station.request("POST", "/redfish/v1/SessionService/Sessions",
                                           body={"UserName": "reader", "Password": ACCOUNTS["reader"][0]})
    assert status == 201, doc
    served = f"{chassis} simulated chassis" if chassis else "its default simulated chassis"
    print(f"GET {uri} ({os.path.getsize(body)} bytes), the daemon serving {served}", flush=True)
    r = subprocess.run([bench, "--url", station.base + uri, "--token", headers["x-auth-token"], "--cacert",
                        station.certificate, "--key", os.path.join(station.state, "key.pem"), "--file", body, *extra],
                       env=station.env)
sys.exit(r.returncode)

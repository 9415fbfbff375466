"""The service's own Redfish client (bin/velsyscfg --target) against a
station of the daemon tests' fixture: the station's certificate trusted by
its fingerprint, the password from VELSYSCFG_PASSWORD."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(__file__)), "daemon"))
from station import ACCOUNTS  # noqa: E402

TOOL_SECONDS = 60


def fingerprint(station, wrapper=()):
    r = subprocess.run([*wrapper, os.environ["VELSYSCFGD"], "--config", station.config, "--fingerprint"],
                       capture_output=True, timeout=30, env=station.env)
    assert r.returncode == 0, r.stderr
    return r.stdout.decode().strip().split("=", 1)[1]


def target(station):
    return f"{station.address}:{station.port}"


def trust(station, wrapper=()):
    r = subprocess.run([*wrapper, os.environ["VELSYSCFG_TOOL"], "trust", "--fingerprint", fingerprint(station),
                        target(station)], capture_output=True, timeout=TOOL_SECONDS, env=station.env)
    assert r.returncode == 0, r.stderr


def tool(station, *args, user="operator", password=None, wrapper=(), background=False):
    """velsyscfg --target STATION --user USER ARGS..., in the station's
    environment (its HOME holds known_hosts); the password is the account's
    own unless given."""
    env = dict(station.env)
    env["VELSYSCFG_PASSWORD"] = password if password is not None else ACCOUNTS[user][0]
    cmd = [*wrapper, os.environ["VELSYSCFG_TOOL"], "--target", target(station), "--user", user, *args]
    if background:
        return subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return subprocess.run(cmd, env=env, capture_output=True, timeout=TOOL_SECONDS)

#!/usr/bin/env python3
"""Runs a velsyscfgd of the test's own (tests/daemon/station.py: loopback,
pam_wrapper accounts of each role) for a client test: prints "CERT path",
"SSDP port" and "PORT port", then serves until its standard input closes or
it gets SIGTERM, and stops the daemon on the way out."""
import os
import signal
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "daemon"))
import station  # noqa: E402


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    anonymous = "--anonymous" in sys.argv[1:]
    with station.Station(anonymous_read=anonymous) as s:
        print("CERT", s.certificate, flush=True)
        print("SSDP", s.ssdp_port, flush=True)
        print("PORT", s.port, flush=True)
        sys.stdin.read()  # until the test ends (or dies: its end of the pipe closes)


if __name__ == "__main__":
    main()

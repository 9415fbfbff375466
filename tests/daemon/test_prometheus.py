"""Debian's Prometheus scrapes velsyscfgd's /metrics over HTTPS (the
daemon's own certificate as its CA, Basic login of a ReadOnly account), and
a PromQL query through its HTTP API returns the user fan speed that
`velsyscfg set` saved."""
import json
import os
import socket
import subprocess
import sys
import time
import unittest
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from station import ACCOUNTS, SKIP, Station, which  # noqa: E402

WAIT_SECONDS = 60


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Prometheus(unittest.TestCase):
    def test_query_returns_the_saved_fan_speed(self):
        with Station() as station:
            r = station.tool("set", "fan-mode=safe-manual", "fan-rpm=3700")
            self.assertEqual(r.returncode, 0, r.stderr)
            web = free_port()
            config = os.path.join(station.dir, "prometheus.yml")
            with open(config, "w") as f:
                f.write(f"""global:
  scrape_interval: 1s
  evaluation_interval: 1s
scrape_configs:
  - job_name: velsyscfgd
    scheme: https
    scrape_interval: 1s
    tls_config:
      ca_file: {station.certificate}
      server_name: 127.0.0.1
    basic_auth:
      username: reader
      password: {ACCOUNTS["reader"][0]}
    static_configs:
      - targets: ["127.0.0.1:{station.port}"]
""")
            log = open(os.path.join(station.dir, "prometheus.log"), "wb")
            proc = subprocess.Popen([which("prometheus"), f"--config.file={config}",
                                     f"--storage.tsdb.path={os.path.join(station.dir, 'tsdb')}",
                                     f"--web.listen-address=127.0.0.1:{web}"],
                                    stdout=log, stderr=log, stdin=subprocess.DEVNULL, env=station.env)
            try:
                result = None
                deadline = time.monotonic() + WAIT_SECONDS
                query = urllib.parse.quote('velsyscfg_user_fan_speed_rpm{job="velsyscfgd"}')
                opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
                while time.monotonic() < deadline:
                    try:
                        with opener.open(f"http://127.0.0.1:{web}/api/v1/query?query={query}", timeout=5) as resp:
                            answer = json.load(resp)
                        if answer["status"] == "success" and answer["data"]["result"]:
                            result = answer["data"]["result"]
                            break
                    except OSError:
                        pass
                    self.assertIsNone(proc.poll(), "prometheus ended")
                    time.sleep(0.5)
                if result is None:
                    with open(os.path.join(station.dir, "prometheus.log")) as f:
                        self.fail("no answer from Prometheus in time:\n" + f.read()[-3000:])
                self.assertEqual(len(result), 1)
                self.assertEqual(result[0]["metric"]["chassis"], "SIM8C-0001")
                self.assertEqual(float(result[0]["value"][1]), 3700)
                with opener.open(f"http://127.0.0.1:{web}/api/v1/targets", timeout=5) as resp:
                    targets = json.load(resp)["data"]["activeTargets"]
                self.assertEqual([t["health"] for t in targets], ["up"])
            finally:
                proc.terminate()
                try:
                    proc.wait(15)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait(5)
                log.close()


if __name__ == "__main__":
    if not which("prometheus"):
        print("prometheus is not installed: skipped")
        sys.exit(SKIP)
    unittest.main(verbosity=2)

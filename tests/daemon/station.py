"""A velsyscfgd of the test's own: started in the foreground on 127.0.0.1
with a free port, a temporary configuration, state directories and
pam_wrapper accounts of each role, and stopped again.  Every wait is bounded.

Environment (set by CTest): VELSYSCFGD, VELSYSCFG_TOOL, DAEMON_SCHEMAS.
"""
import base64
import glob
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import warnings

# Skipped tests exit with this code (CTest's SKIP_RETURN_CODE).
SKIP = 77

PAM_MATRIX = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so"
PAM_WRAPPER = "libpam_wrapper.so"

# One account of each role; the passwords are test values of pam_matrix.
ACCOUNTS = {
    "reader": ("reader-pw-3141", "ReadOnly"),
    "operator": ("operator-pw-2718", "Operator"),
    "admin": ("admin-pw-1618", "Administrator"),
}

START_SECONDS = 20
REQUEST_SECONDS = 15


def which(tool):
    return shutil.which(tool, path="/usr/bin:/usr/sbin:/bin")


class Station:
    """Use as a context manager: `with Station() as s: s.get(...)`."""

    def __init__(self, system=None, config_extra="", anonymous_read=False, metrics_anonymous=False,
                 idle_timeout=1800, state=None, listen_extra="", preload=(), daemon_env=None,
                 address="127.0.0.1", wrapper=(), port=0):
        self.system = system
        # More libraries to preload into the daemon (after pam_wrapper) and
        # variables for it alone: hooks of tests that break it on purpose.
        self.preload = tuple(preload)
        self.daemon_env = dict(daemon_env or {})
        # Another listen address, and a command the daemon runs under (such
        # as `ip netns exec NAME`), for tests of their own networks.
        self.address = address
        self.wrapper = tuple(wrapper)
        # A fixed port (0: any free one), for a test that restarts the daemon
        # on the same address with another certificate.
        self.listen_port = port
        self.config_extra = config_extra
        self.anonymous_read = anonymous_read
        self.metrics_anonymous = metrics_anonymous
        self.idle_timeout = idle_timeout
        self.shared_state = state
        self.listen_extra = listen_extra
        self.proc = None

    # -- life cycle --------------------------------------------------------
    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="velsyscfgd-test-")
        self.state = self.shared_state or os.path.join(self.dir, "state")
        self.service_state = os.path.join(self.dir, "service-state")
        os.makedirs(self.service_state, mode=0o700)
        passdb = os.path.join(self.dir, "passdb")
        with open(passdb, "w") as f:
            for user, (password, _) in ACCOUNTS.items():
                f.write(f"{user}:{password}:velsyscfgd\n")
        pam_dir = os.path.join(self.dir, "pam.d")
        os.makedirs(pam_dir)
        with open(os.path.join(pam_dir, "velsyscfgd"), "w") as f:
            f.write(f"auth required {PAM_MATRIX} passdb={passdb}\n")
            f.write(f"account required {PAM_MATRIX} passdb={passdb}\n")
        roles = os.path.join(self.dir, "roles.toml")
        with open(roles, "w") as f:
            f.write("[users]\n")
            for user, (_, role) in ACCOUNTS.items():
                f.write(f'{user} = "{role}"\n')
        self.config = os.path.join(self.dir, "velsyscfgd.toml")
        with open(self.config, "w") as f:
            f.write(f"""[listen]
address = "{self.address}"
port = {self.listen_port}
{self.listen_extra}[state]
directory = "{self.state}"
[sessions]
idle_timeout_seconds = {self.idle_timeout}
[access]
anonymous_read = {str(self.anonymous_read).lower()}
metrics_anonymous = {str(self.metrics_anonymous).lower()}
[roles]
source = "file"
file = "{roles}"
[ssdp]
port = 0
multicast = false
{self.config_extra}
""")
        self.env = dict(os.environ)
        for k in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"):
            self.env.pop(k, None)
        self.env["NO_PROXY"] = "*"
        self.env["VELSYSCFG_STATE_DIR"] = self.service_state
        # The build's own libraries, as its RUNPATH names them: a sanitizer
        # runtime resolves the binding layer's dlopen without the RUNPATH.
        lib = os.path.join(os.path.dirname(os.path.dirname(os.environ["VELSYSCFGD"])), "lib")
        self.env["LD_LIBRARY_PATH"] = lib + (":" + self.env["LD_LIBRARY_PATH"] if self.env.get("LD_LIBRARY_PATH") else "")
        self.env["HOME"] = self.dir
        if self.system is not None:
            path = os.path.join(self.dir, "system.toml")
            with open(path, "w") as f:
                f.write(self.system)
            self.env["VELSYSCFG_SYSTEM"] = path
        else:
            self.env.pop("VELSYSCFG_SYSTEM", None)
        self.start()
        return self

    def start(self):
        # pam_wrapper copies the PAM configuration into a directory of its
        # own, /tmp/pam.X with X one of a few dozen letters, and takes one
        # that another process holds for stale when that process has not
        # written its pid there yet: two daemons starting side by side can
        # lose one's copy, and that daemon then refuses every test account.
        # Such a start is made again.
        for attempt in range(3):
            self.start_once()
            if self.pam_configuration_kept():
                return
            self.stop()
        raise RuntimeError("pam_wrapper lost the PAM configuration at each of three starts:\n" + self.log())

    def pam_configuration_kept(self):
        wanted = f"passdb={os.path.join(self.dir, 'passdb')}"
        for path in glob.glob("/tmp/pam.?/velsyscfgd"):
            try:
                with open(path) as f:
                    if wanted in f.read():
                        return True
            except OSError:
                pass
        return False

    def start_once(self):
        env = dict(self.env)
        env["LD_PRELOAD"] = ":".join((PAM_WRAPPER,) + self.preload)
        env.update(self.daemon_env)
        env["PAM_WRAPPER"] = "1"
        env["PAM_WRAPPER_SERVICE_DIR"] = os.path.join(self.dir, "pam.d")
        # pam_wrapper is preloaded before a sanitizer runtime that the
        # daemon may be built with; ASan would refuse to start.
        # pam_wrapper opens libpam with RTLD_DEEPBIND, which a sanitizer
        # runtime refuses; this variable (its name as pam_wrapper reads it)
        # turns that off.
        env["UID_WRAPPER_DISABLE_DEEPBIND"] = "1"
        env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0").lstrip(":")
        self.log_path = os.path.join(self.dir, "velsyscfgd.log")
        self.log_file = open(self.log_path, "ab")
        offset = os.path.getsize(self.log_path)
        self.proc = subprocess.Popen([*self.wrapper, os.environ["VELSYSCFGD"], "--config", self.config], env=env,
                                     stdin=subprocess.DEVNULL, stdout=self.log_file, stderr=self.log_file, cwd=self.dir)
        deadline = time.monotonic() + START_SECONDS
        while time.monotonic() < deadline:
            text = self.log()[offset:]
            m = re.search(r"listening on https://" + re.escape(self.address) + r":(\d+)/", text)
            s = re.search(r"answering SSDP searches on UDP port (\d+)", text)
            if m and s:
                self.port = int(m.group(1))
                self.ssdp_port = int(s.group(1))
                self.base = f"https://{self.address}:{self.port}"
                self.certificate = os.path.join(self.state, "certificate.pem")
                return
            if self.proc.poll() is not None:
                raise RuntimeError("velsyscfgd ended at start:\n" + text)
            time.sleep(0.05)
        self.stop()
        raise RuntimeError("velsyscfgd did not start in time:\n" + self.log())

    def stop(self):
        """Stops the daemon with SIGTERM; its exit status (0 when it ended
        cleanly, not while it ran, and, under a sanitizer, without leaks)."""
        status = None
        if self.proc is not None:
            if self.proc.poll() is None:
                self.proc.send_signal(signal.SIGTERM)
                try:
                    status = self.proc.wait(10)
                except subprocess.TimeoutExpired:
                    self.proc.kill()
                    self.proc.wait(5)
                    status = "did not stop within 10 s of SIGTERM"
            else:
                status = f"ended by itself with {self.proc.returncode}"
        self.proc = None
        self.log_file.close()
        return status

    def restart(self):
        status = self.stop()
        assert status == 0, f"velsyscfgd: {status}\n{self.log()}"
        self.start()

    def __exit__(self, exc_type, *exc):
        status = self.stop()
        log = self.log()
        shutil.rmtree(self.dir, ignore_errors=True)
        if exc_type is None and status != 0:
            raise AssertionError(f"velsyscfgd: {status}\n{log[-4000:]}")

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    # -- requests through curl ----------------------------------------------
    def request(self, method, path, user=None, password=None, token=None, body=None, headers=(), raw_body=None,
                extra=()):
        """(status, headers, parsed JSON or text) of one request.  The
        daemon's certificate is checked against its own file."""
        out_headers = os.path.join(self.dir, "curl-headers")
        out_body = os.path.join(self.dir, "curl-body")
        cmd = ["curl", "-sS", "--max-time", str(REQUEST_SECONDS), "--cacert", self.certificate, "-X", method,
               "-D", out_headers, "-o", out_body, "-w", "%{http_code}", *extra]
        if user is not None:
            pw = password if password is not None else ACCOUNTS[user][0]
            cmd += ["-u", f"{user}:{pw}"]
        if token is not None:
            cmd += ["-H", f"X-Auth-Token: {token}"]
        for h in headers:
            cmd += ["-H", h]
        data_file = None
        if body is not None or raw_body is not None:
            data_file = os.path.join(self.dir, "curl-data")
            with open(data_file, "wb") as f:
                f.write(raw_body if raw_body is not None else json.dumps(body).encode())
            cmd += ["-H", "Content-Type: application/json", "--data-binary", "@" + data_file]
        cmd.append(self.base + path)
        r = subprocess.run(cmd, env=self.env, capture_output=True, timeout=REQUEST_SECONDS + 5)
        status = int(r.stdout.decode() or 0)
        hdrs = {}
        if os.path.exists(out_headers):
            with open(out_headers, "rb") as f:
                for line in f.read().decode("latin-1").splitlines():
                    if ":" in line:
                        k, v = line.split(":", 1)
                        hdrs[k.strip().lower()] = v.strip()
            os.unlink(out_headers)
        text = ""
        if os.path.exists(out_body):
            with open(out_body, "rb") as f:
                text = f.read().decode("utf-8", "replace")
            os.unlink(out_body)
        try:
            parsed = json.loads(text) if text else None
        except ValueError:
            parsed = text
        return status, hdrs, parsed

    def get(self, path, user="reader", **kw):
        return self.request("GET", path, user=user, **kw)

    def patch(self, path, body, user="operator", **kw):
        return self.request("PATCH", path, user=user, body=body, **kw)

    def chassis_uri(self):
        status, _, doc = self.get("/redfish/v1/Chassis")
        assert status == 200, doc
        return doc["Members"][0]["@odata.id"]

    def settings(self):
        """The fan mode and user speed as the service's own tool reads them."""
        r = subprocess.run([os.environ["VELSYSCFG_TOOL"], "get"], env=self.env, capture_output=True, timeout=30)
        assert r.returncode == 0, r.stderr
        return r.stdout.decode()

    def tool(self, *args):
        return subprocess.run([os.environ["VELSYSCFG_TOOL"], *args], env=self.env, capture_output=True, timeout=30)


def message_ids(error_doc):
    return [m["MessageId"] for m in error_doc["error"]["@Message.ExtendedInfo"]]


def basic(user):
    return "Basic " + base64.b64encode(f"{user}:{ACCOUNTS[user][0]}".encode()).decode()


_LOADED = set()


def _record_loaded():
    path = os.environ.get("DAEMON_SCHEMAS_USED")
    if path:
        with open(path, "a") as f:
            f.write("".join(n + "\n" for n in sorted(_LOADED)))


import atexit  # noqa: E402
atexit.register(_record_loaded)


class Schemas:
    """DMTF's JSON schemas, copied under schemas/; `$ref`s to
    http://redfish.dmtf.org/schemas/v1/NAME read schemas/NAME."""

    def __init__(self, directory=None):
        import jsonschema
        self.jsonschema = jsonschema
        self.dir = directory or os.environ["DAEMON_SCHEMAS"]
        self.cache = {}
        self.loaded = set()

    def load(self, name):
        if name not in self.cache:
            path = os.path.join(self.dir, name)
            m = re.fullmatch(r"(\w+)\.v\d+_\d+_\d+\.json", name)
            if not os.path.exists(path) and m:
                # An older version than the one kept: the newest of the
                # namespace holds every definition the older ones had.
                versions = [f for f in os.listdir(self.dir) if re.fullmatch(m.group(1) + r"\.v\d+_\d+_\d+\.json", f)]
                key = lambda f: [int(x) for x in re.findall(r"\d+", f.split(".")[1])]
                if versions:
                    path = os.path.join(self.dir, max(versions, key=key))
            with open(path) as f:
                self.cache[name] = json.load(f)
            self.loaded.add(os.path.basename(path))
            _LOADED.update(self.loaded)
        return self.cache[name]

    def resolve(self, uri):
        return self.load(uri.rsplit("/", 1)[-1])

    def validate(self, doc, schema_name=None):
        """Validates against the schema version its @odata.type names."""
        if schema_name is None:
            t = doc["@odata.type"].lstrip("#")
            namespace, typename = t.rsplit(".", 1)
            schema_name = namespace + ".json"
        else:
            typename = None
        schema = self.load(schema_name)
        if typename is None:
            target = schema
        else:
            target = {"$ref": f"http://redfish.dmtf.org/schemas/v1/{schema_name}#/definitions/{typename}"}
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            resolver = self.jsonschema.RefResolver(base_uri=f"http://redfish.dmtf.org/schemas/v1/{schema_name}",
                                                   referrer=schema, handlers={"http": self.resolve, "https": self.resolve})
            validator = self.jsonschema.Draft7Validator(target, resolver=resolver)
            errors = sorted(validator.iter_errors(doc), key=lambda e: list(e.path))
        return [f"{'/'.join(map(str, e.path))}: {e.message}" for e in errors]

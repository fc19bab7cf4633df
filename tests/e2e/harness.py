"""Runs the LogonUI stand-in and the phone client as processes, for the end-to-end tests and the
measuring scripts. Standard library only.

The programs are found through the environment: TAVRIN_LOGONUI, TAVRIN_PHONE, and the modules
TAVRIN_MODULE (the real one) and TAVRIN_FAKE_MODULE (the tests' own). With TAVRIN_LOGONUI_EMULATOR
set (tools/wine-run.sh), TAVRIN_LOGONUI and TAVRIN_MODULE are the Windows builds, run through it.
"""

import hashlib
import json
import os
import queue
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

# Generous: the sanitizer builds run the same tests several times slower.
EVENT_TIMEOUT = 30.0

COMPUTER_NAME = "TESTPC"


def program(name):
    path = os.environ.get(name)
    if not path:
        raise RuntimeError(f"{name} is not set: run the tests through CTest")
    return path


def emulator():
    """The program that runs the Windows host, or None for the Linux host."""
    return os.environ.get("TAVRIN_LOGONUI_EMULATOR") or None


def host_path(path):
    """A path of this machine as the host takes it: under Wine the root is drive Z:."""
    path = str(path)
    if emulator() and path.startswith("/"):
        return "Z:" + path.replace("/", "\\")
    return path


def utf16_sha256(text):
    return hashlib.sha256(text.encode("utf-16-le")).hexdigest()


def certificate_sha1_text(pem_path):
    """The certificate's SHA-1 fingerprint as the tile shows it: uppercase pairs joined by colons."""
    import base64
    import re

    with open(pem_path) as f:
        body = re.search(r"-----BEGIN CERTIFICATE-----(.*?)-----END CERTIFICATE-----", f.read(), re.S).group(1)
    digest = hashlib.sha1(base64.b64decode("".join(body.split()))).hexdigest().upper()
    return ":".join(digest[i:i + 2] for i in range(0, len(digest), 2))


def clean_environment(**extra):
    """The tests' environment: no Bluetooth radio unless asked for, no leftover Tavrin settings."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("TAVRIN_BLUETOOTH_DIR", "TAVRIN_MACHINE_SECRET", "COMPUTERNAME",
                        "TAVRIN_TEST_PEER_IDLE_TIMEOUT_MS", "TAVRIN_TEST_UNBOUNDED_PHONES",
                        "TAVRIN_TEST_OUTSIDE_CONSOLE_SESSION",
                        "FAKE_PROVIDER_HANDOFF_MS")}
    env.update({k: v for k, v in extra.items() if v is not None})
    return env


class HostError(AssertionError):
    pass


class Host:
    """tavrin-logonui --json as a child process; its events arrive on a queue."""

    def __init__(self, data_dir, *, module=None, scenario="logon", users=(), once=False, env=None, extra=(),
                 stop_at_input_end=False, computer_name=COMPUTER_NAME, wrapper=()):
        self.data_dir = str(data_dir)
        # A signal under Wine reaches the launcher, not the program: the host stops when its
        # standard input is closed instead.
        self.stop_at_input_end = stop_at_input_end or emulator() is not None
        args = [program("TAVRIN_LOGONUI"), "--json", "--data-dir", host_path(self.data_dir),
                "--computer-name", computer_name, "--scenario", scenario,
                "--module", host_path(module or program("TAVRIN_MODULE"))]
        if emulator():
            args.insert(0, emulator())
        args = list(wrapper) + args
        for user in users:
            args += ["--user", user]
        if once:
            args.append("--once")
        if self.stop_at_input_end:
            args.append("--stop-at-input-end")
        args += list(extra)
        self.events = []
        self.last_arrival = None  # when the last event taken was read from the host (time.monotonic)
        self._queue = queue.Queue()
        self._windows_events = queue.Queue()
        self.windows_events = []  # the windows-event events taken so far
        self._stderr = []
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                        stdin=subprocess.PIPE if self.stop_at_input_end else subprocess.DEVNULL,
                                        env=env if env is not None else clean_environment())
        self._threads = [threading.Thread(target=self._read_events, daemon=True),
                         threading.Thread(target=self._read_stderr, daemon=True)]
        for thread in self._threads:
            thread.start()

    def _read_events(self):
        for line in self.process.stdout:
            try:
                event = json.loads(line)
            except ValueError:
                event = {"event": "not-json", "line": line}
            # What the module wrote to the Event Log comes whenever its threads write it: kept on
            # its own, so the order of the LogonUI events stays what the tests expect.
            if event.get("event") == "windows-event":
                self._windows_events.put(event)
                continue
            self._queue.put((time.monotonic(), event))
        self._queue.put((time.monotonic(), None))

    def _read_stderr(self):
        for line in self.process.stderr:
            self._stderr.append(line)

    @property
    def stderr(self):
        return "".join(self._stderr)

    def next_event(self, timeout=EVENT_TIMEOUT):
        try:
            self.last_arrival, event = self._queue.get(timeout=timeout)
        except queue.Empty:
            raise HostError(f"no event within {timeout}s; stderr:\n{self.stderr}") from None
        if event is None:
            raise HostError(f"the host ended (exit {self.process.wait()}); stderr:\n{self.stderr}")
        self.events.append(event)
        return event

    def expect(self, name, timeout=EVENT_TIMEOUT):
        """The next event, which must be called name."""
        event = self.next_event(timeout)
        if event["event"] != name:
            raise HostError(f"expected {name}, got {event}")
        return event

    def wait_for(self, name, timeout=EVENT_TIMEOUT):
        """Skips events until one called name."""
        deadline = time.monotonic() + timeout
        while True:
            event = self.next_event(max(0.01, deadline - time.monotonic()))
            if event["event"] == name:
                return event

    def next_windows_event(self, timeout):
        """The module's next Event Log event (windows-event), or None when none came within timeout."""
        try:
            event = self._windows_events.get(timeout=timeout)
        except queue.Empty:
            return None
        self.windows_events.append(event)
        return event

    def wait_for_windows_event(self, event_id, timeout=EVENT_TIMEOUT):
        """Takes the module's Event Log events until one with event_id; returns it."""
        deadline = time.monotonic() + timeout
        while True:
            event = self.next_windows_event(max(0.01, deadline - time.monotonic()))
            if event is None:
                raise HostError(f"no Event Log event {event_id} within {timeout}s; got {self.windows_events}; "
                                f"stderr:\n{self.stderr}")
            if event["id"] == event_id:
                return event

    def quiet_for(self, seconds):
        """Events that arrive within seconds (the host keeps running)."""
        seen = []
        deadline = time.monotonic() + seconds
        while (left := deadline - time.monotonic()) > 0:
            try:
                self.last_arrival, event = self._queue.get(timeout=left)
            except queue.Empty:
                break
            if event is None:
                break
            self.events.append(event)
            seen.append(event)
        return seen

    def ready(self):
        """Waits for ready and the first tile; returns both."""
        ready = self.expect("ready")
        return ready, self.expect("tile")

    def expect_logon(self):
        """The events of one automatic logon, from the sink's call to the idle tile after it."""
        self.expect("credentials-changed")
        account_tile = self.expect("tile")
        serialization = self.expect("serialization")
        logon = self.expect("logon")
        self.expect("credentials-changed")
        idle_tile = self.expect("tile")
        return account_tile, serialization, logon, idle_tile

    def stop(self, sig=signal.SIGTERM, timeout=EVENT_TIMEOUT):
        """Stops the host (a signal, or the end of its input) and waits for its shutdown event and
        exit; returns the exit code."""
        if self.stop_at_input_end:
            self._end_input()
        elif self.process.poll() is None:
            self.process.send_signal(sig)
        self.wait_for("shutdown", timeout)
        return self.wait(timeout)

    def wait(self, timeout=EVENT_TIMEOUT):
        code = self.process.wait(timeout)
        self._close(timeout)
        return code

    def kill(self):
        if self.stop_at_input_end:
            # Killing Wine's launcher would leave the program running: its input ends first.
            self._end_input()
            try:
                self.process.wait(EVENT_TIMEOUT)
            except subprocess.TimeoutExpired:
                pass
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self._close(EVENT_TIMEOUT)

    def _end_input(self):
        if self.process.stdin is not None and not self.process.stdin.closed:
            self.process.stdin.close()

    def _close(self, timeout):
        for thread in self._threads:
            thread.join(timeout)
        for stream in (self.process.stdout, self.process.stderr):
            if not stream.closed:
                stream.close()

    def open_descriptors(self):
        return len(os.listdir(f"/proc/{self.process.pid}/fd"))

    def resident_kib(self):
        with open(f"/proc/{self.process.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()


class Phone:
    """tavrin-phone with its own identity folder, talking TCP to 127.0.0.1 or over Bluetooth."""

    def __init__(self, phone_dir, *, bluetooth_dir=None):
        self.phone_dir = str(phone_dir)
        self.bluetooth_dir = bluetooth_dir
        self.env = clean_environment(TAVRIN_BLUETOOTH_DIR=bluetooth_dir)

    def run(self, command, *args, password=None, timeout=EVENT_TIMEOUT):
        argv = [program("TAVRIN_PHONE"), "--phone-dir", self.phone_dir, command]
        if command != "discover":
            argv += ["--bluetooth"] if self.bluetooth_dir else ["--host", "127.0.0.1"]
        argv += list(args)
        if password is not None:
            argv.append("--password-stdin")
        return subprocess.run(argv, input=(password + "\n") if password is not None else None,
                              capture_output=True, text=True, timeout=timeout, env=self.env)

    def uuid(self):
        """The uuid the phone paired under."""
        with open(os.path.join(self.phone_dir, "uuid")) as f:
            return f.read().strip()

    def ok(self, command, *args, **kwargs):
        """Runs a command that must answer errorCode 0."""
        result = self.run(command, *args, **kwargs)
        if result.returncode != 0 or "errorCode 0: success" not in result.stdout:
            raise AssertionError(f"tavrin-phone {command} {' '.join(args)} failed ({result.returncode}):\n"
                                 f"{result.stdout}{result.stderr}")
        return result

    def pc_certificate(self):
        return os.path.join(self.phone_dir, "pcs", "default", "certificate.pem")


def field_values(tile):
    return {field["id"]: field["value"] for field in tile["fields"]}


def temporary_folder(test_case):
    """A folder removed when the test ends."""
    folder = tempfile.TemporaryDirectory(prefix="tavrin-e2e-")
    test_case.addCleanup(folder.cleanup)
    return folder.name


# An OpenSSL configuration that activates the null provider alone: a library that reads it has no
# algorithm left, so no TLS handshake can succeed.
NULL_PROVIDER_CONFIG = """openssl_conf = openssl_init
[openssl_init]
providers = provider_sect
[provider_sect]
null = null_sect
[null_sect]
activate = 1
"""


def null_provider_config(folder):
    """The path of a file in folder holding NULL_PROVIDER_CONFIG."""
    path = os.path.join(folder, "openssl.cnf")
    with open(path, "w") as f:
        f.write(NULL_PROVIDER_CONFIG)
    return path


# What lets this client's own library still present a key below today's minimums: its default
# security level refuses to load one.
ANY_KEY_CONFIG = """openssl_conf = openssl_init
[openssl_init]
ssl_conf = ssl_sect
[ssl_sect]
system_default = system_default_sect
[system_default_sect]
CipherString = DEFAULT:@SECLEVEL=0
"""


def phone_with_weak_key(test_case):
    """A phone as an older client made it: an RSA-1024 key and its self-signed certificate."""
    folder = temporary_folder(test_case)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:1024", "-nodes", "-subj", "/CN=weak phone",
                    "-days", "30", "-keyout", os.path.join(folder, "key.pem"),
                    "-out", os.path.join(folder, "certificate.pem")], check=True, capture_output=True)
    with open(os.path.join(folder, "uuid"), "w") as f:
        f.write("0f8fad5b-d9cb-469f-a165-70867728950e")
    config = os.path.join(folder, "openssl.cnf")
    with open(config, "w") as f:
        f.write(ANY_KEY_CONFIG)
    phone = Phone(folder)
    phone.env["OPENSSL_CONF"] = config
    return phone


def pin_as_an_older_version_did(phone, data_dir):
    """Pins the phone's certificate in the PC's data folder (its Tavrin folder) and gives the phone
    the PC's certificate and an authKey, as a pairing before keys were checked left them."""
    pinned = os.path.join(data_dir, "devices", phone.uuid())
    os.makedirs(pinned, exist_ok=True)
    shutil.copyfile(os.path.join(phone.phone_dir, "certificate.pem"), os.path.join(pinned, "certificate.pem"))
    pc = os.path.dirname(phone.pc_certificate())
    os.makedirs(pc, exist_ok=True)
    shutil.copyfile(os.path.join(data_dir, "certificate.pem"), phone.pc_certificate())
    with open(os.path.join(pc, "authKey"), "wb") as f:
        f.write(os.urandom(32))


def silent_connection(port=4009):
    """A TCP connection to the command server that never says anything."""
    return socket.create_connection(("127.0.0.1", port), timeout=EVENT_TIMEOUT)

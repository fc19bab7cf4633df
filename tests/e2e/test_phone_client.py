"""The phone client as a phone developer meets it: what it shows when it pairs, what it refuses, how
it ends (exit codes, time-outs, the terminal) and what --trace shows of the exchange, against the
module loaded by the LogonUI stand-in."""

import json
import os
import pty
import re
import select
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import termios
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

PASSWORD = "pä55 wörd"
EXIT_PC_ERROR, EXIT_LOCAL_ERROR, EXIT_USAGE = 1, 2, 64
FORGOTTEN = ("the PC does not accept this phone's certificate under its uuid (TLS alert unknown_ca): it no longer "
             "knows this phone, holds another certificate for its uuid, or refuses its key; pair again")
DOCUMENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "PROTOCOL.md")
SAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "vectors")
BEGIN, END = "<!-- traced-session:begin -->", "<!-- traced-session:end -->"


def tile_lines(tile):
    values = harness.field_values(tile)
    return [values[8], values[9]]


def shown_lines(output):
    """The two fingerprint lines the phone printed, as the tile shows them."""
    lines = output.splitlines()
    first = next(i for i, line in enumerate(lines) if line.startswith("Certificate SHA: "))
    return lines[first:first + 2]


def bare(fingerprint_lines):
    return "".join(fingerprint_lines)[len("Certificate SHA: "):].replace(":", "")


def phone_argv(phone, *args):
    return [harness.program("TAVRIN_PHONE"), "--phone-dir", phone.phone_dir, *args]


class PtySession:
    """The phone client with a pseudo-terminal as its controlling terminal and standard input."""

    def __init__(self, argv, env):
        self.pid, self.master = pty.fork()
        if self.pid == 0:
            os.execve(argv[0], argv, env)
        self.output = b""

    def read_until(self, text, timeout=harness.EVENT_TIMEOUT):
        while text.encode() not in self.output:
            ready, _, _ = select.select([self.master], [], [], timeout)
            if not ready:
                raise AssertionError(f"no {text!r} from the client; it printed {self.output!r}")
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                chunk = b""
            if not chunk:
                raise AssertionError(f"the client ended before {text!r}; it printed {self.output!r}")
            self.output += chunk

    def echo_on(self):
        return bool(termios.tcgetattr(self.master)[3] & termios.ECHO)

    def send(self, data):
        os.write(self.master, data)

    def wait(self):
        """The exit status, as subprocess gives it (minus the signal's number for a signal)."""
        while True:
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                break
            if not chunk:
                break
            self.output += chunk
        _, status = os.waitpid(self.pid, 0)
        return -os.WTERMSIG(status) if os.WIFSIGNALED(status) else os.WEXITSTATUS(status)

    def close(self):
        os.close(self.master)


class PhoneClientTest(unittest.TestCase):
    def start_host(self, data_dir=None, **kwargs):
        host = harness.Host(data_dir or harness.temporary_folder(self), **kwargs)
        self.addCleanup(host.kill)
        _, idle = host.ready()
        return host, idle

    def new_phone(self):
        return harness.Phone(harness.temporary_folder(self))

    def assert_local_error(self, result, *texts):
        self.assertEqual(result.returncode, EXIT_LOCAL_ERROR, result.stdout + result.stderr)
        for text in texts:
            self.assertIn(text, result.stderr)

    def pty_session(self, phone, *args):
        session = PtySession(phone_argv(phone, *args), phone.env)
        self.addCleanup(session.close)
        return session


class PairingShown(PhoneClientTest):
    def test_the_fingerprint_is_shown_as_the_tile_shows_it_and_kept_only_when_confirmed(self):
        _, idle = self.start_host()
        for answer, kept in ((b"y\n", True), (b"n\n", False), (b"\n", False)):
            with self.subTest(answer=answer):
                phone = self.new_phone()
                session = self.pty_session(phone, "pair", "--host", "127.0.0.1")
                session.read_until("[y/N]")
                self.assertEqual(shown_lines(session.output.decode()), tile_lines(idle))
                session.send(answer)
                status = session.wait()
                self.assertEqual(status, 0 if kept else EXIT_LOCAL_ERROR, session.output)
                self.assertEqual(os.path.exists(phone.pc_certificate()), kept)
                if not kept:
                    self.assertIn(b"The PC has pinned this phone's certificate", session.output)

    def test_expect_fingerprint_pins_only_on_a_match(self):
        _, idle = self.start_host()
        fingerprint = bare(tile_lines(idle))
        other = ("0" if fingerprint[0] != "0" else "1") + fingerprint[1:]
        cases = [
            (fingerprint.upper(), True),
            (":".join(fingerprint[i:i + 2] for i in range(0, 40, 2)), True),
            (other, False),
        ]
        for expected, kept in cases:
            with self.subTest(expected=expected):
                phone = self.new_phone()
                result = phone.run("pair", "--expect-fingerprint", expected)
                self.assertEqual(result.returncode, 0 if kept else EXIT_LOCAL_ERROR, result.stderr)
                self.assertEqual(os.path.exists(phone.pc_certificate()), kept)
                self.assertEqual(shown_lines(result.stdout), tile_lines(idle))
                if not kept:
                    self.assertIn("nothing is kept", result.stderr)

    def test_a_changed_pc_certificate_is_refused_with_both_fingerprints(self):
        phone = self.new_phone()
        first, first_idle = self.start_host()
        phone.ok("pair")
        phone.ok("register", "--account", "CORP\\bob", password=PASSWORD)
        first.stop()
        with open(phone.pc_certificate()) as f:
            pinned_pem = f.read()

        # Another PC (another certificate) answers at the same address.
        _, second_idle = self.start_host()
        pinned = ":".join(re.findall("..", bare(tile_lines(first_idle))))
        offered = ":".join(re.findall("..", bare(tile_lines(second_idle))))
        for command, args in (("pair", ()), ("check", ()), ("register", ("--account", "CORP\\eve"))):
            with self.subTest(command=command):
                result = phone.run(command, *args, password=PASSWORD if command == "register" else None)
                self.assert_local_error(result, pinned, offered)
                with open(phone.pc_certificate()) as f:
                    self.assertEqual(f.read(), pinned_pem, "the pinned certificate stays")
        self.assertIn("pair --replace", phone.run("pair").stderr)

        phone.ok("pair", "--replace")
        self.assertEqual(bare(shown_lines(phone.run("pair").stdout)), offered.replace(":", ""))
        phone.ok("register", "--account", "CORP\\bob", password=PASSWORD)


class CommandRefusals(PhoneClientTest):
    def test_a_damaged_or_missing_phone_key_is_never_replaced_silently(self):
        self.start_host()
        for damage in ("missing", "damaged"):
            with self.subTest(damage=damage):
                phone = self.new_phone()
                phone.ok("pair")
                key = os.path.join(phone.phone_dir, "key.pem")
                if damage == "missing":
                    os.remove(key)
                else:
                    with open(key, "w") as f:
                        f.write("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")
                for command in ("check", "pair"):
                    self.assert_local_error(phone.run(command), "missing or damaged", "pair --new-key")
                self.assertEqual(os.path.exists(key), damage == "damaged", "nothing is written in its place")
                phone.ok("pair", "--new-key")
                self.assertIn("errorCode 1301", phone.run("check").stdout, "a new phone to the PC")

    def test_command_lines_that_are_wrong_exit_with_the_usage_status(self):
        phone = self.new_phone()
        cases = [
            ([], "A subcommand is required"),
            (["bogus"], "A subcommand is required"),
            (["pair", "--host", "127.0.0.1", "--bogus"], "--bogus"),
            (["register", "--host", "127.0.0.1"], "--account is required"),
            (["--timeout", "0", "check", "--host", "127.0.0.1"], "--timeout"),
            (["--timeout", "-3", "check", "--host", "127.0.0.1"], "--timeout"),
            (["--timeout", "soon", "check", "--host", "127.0.0.1"], "--timeout"),
            (["pair", "--host", "127.0.0.1", "--expect-fingerprint", "12:34"], "40 hexadecimal digits"),
            (["check", "--host", "::1"], "IPv6 is not supported by the PC's servers"),
            (["discover", "--host", "[::1]"], "IPv6 is not supported by the PC's servers"),
        ]
        for pc in ("", ".", "..", "../x", "a/b", "a\\b", "x\ny"):
            cases.append((["--pc", pc, "pair", "--host", "127.0.0.1"], "--pc"))
        for args, text in cases:
            with self.subTest(args=args):
                result = subprocess.run(phone_argv(phone, *args), capture_output=True, text=True,
                                        timeout=harness.EVENT_TIMEOUT, env=phone.env)
                self.assertEqual(result.returncode, EXIT_USAGE, result.stderr)
                self.assertIn(text, result.stderr)
        self.assertEqual(os.listdir(phone.phone_dir), [], "a refused command line touches nothing")

    def test_help_lists_the_exit_codes_and_version_answers(self):
        phone = self.new_phone()
        for command in ([], ["discover"], ["pair"], ["check"], ["register"], ["change"], ["remove"], ["unlock"],
                        ["unpair"]):
            with self.subTest(command=command):
                result = subprocess.run(phone_argv(phone, *command, "--help"), capture_output=True, text=True,
                                        env=phone.env)
                self.assertEqual(result.returncode, 0)
                for status in ("  0 ", "  1 ", "  2 ", "  64 "):
                    self.assertIn(status, result.stdout.split("Exit status:")[1])
        self.assertIn("TAVRIN_BLUETOOTH_DIR", subprocess.run(phone_argv(phone, "unlock", "--help"),
                                                             capture_output=True, text=True).stdout)
        version = subprocess.run(phone_argv(phone, "--version"), capture_output=True, text=True)
        self.assertEqual(version.returncode, 0)
        self.assertRegex(version.stdout, r"^tavrin-phone \d+\.\d+\.\d+\n$")


class Answers(PhoneClientTest):
    def test_each_error_code_says_what_to_do_for_the_command_that_got_it(self):
        self.start_host()
        phone = self.new_phone()
        phone.ok("pair")
        cases = [
            ("check", (), "errorCode 1301: the PC holds no account for this phone yet: `register` one"),
            ("register", ("--account", "CORP\\bob"), "errorCode 0: success"),
            ("register", ("--account", "CORP\\bob"), "it is already registered for this phone (use `change`"),
            ("unlock", ("--account", "CORP\\nobody"), "no such account is registered for this phone (`register` it)"),
        ]
        for command, args, text in cases:
            with self.subTest(command=command, args=args):
                result = phone.run(command, *args, password=PASSWORD if command == "register" else None)
                self.assertEqual(result.returncode, 0 if "errorCode 0" in text else EXIT_PC_ERROR, result.stderr)
                self.assertIn(text, result.stdout)

        # --json: one object per result.
        answered = phone.run("register", "--account", "CORP\\bob", "--json", password=PASSWORD)
        self.assertEqual(answered.returncode, EXIT_PC_ERROR)
        self.assertEqual([json.loads(line)["errorCode"] for line in answered.stdout.splitlines()], [1301])
        paired = json.loads(phone.run("pair", "--json").stdout)
        self.assertEqual((paired["errorCode"], paired["pinned"], paired["pc"]), (0, True, "default"))
        self.assertRegex(paired["fingerprint"], "^([0-9a-f]{2}:){19}[0-9a-f]{2}$")

    def test_a_phone_key_below_the_minimums_is_refused_at_pairing_and_in_the_handshake(self):
        data_dir = harness.temporary_folder(self)
        self.start_host(data_dir)
        phone = harness.phone_with_weak_key(self)
        refused = phone.run("pair")
        self.assertEqual(refused.returncode, EXIT_PC_ERROR, refused.stdout + refused.stderr)
        self.assertIn("errorCode 1101: the PC refused this phone's certificate", refused.stdout)
        self.assertIn("this phone's key is below its minimums", refused.stdout)
        self.assertFalse(os.path.exists(os.path.join(data_dir, "Tavrin", "devices", phone.uuid())))
        harness.pin_as_an_older_version_did(phone, os.path.join(data_dir, "Tavrin"))
        self.assert_local_error(phone.run("check"), FORGOTTEN)

    def test_a_pc_that_forgot_the_phone_gets_a_message_and_the_local_status(self):
        data_dir = harness.temporary_folder(self)
        host, _ = self.start_host(data_dir)
        phone = self.new_phone()
        phone.ok("pair")
        phone.ok("register", "--account", "CORP\\bob", password=PASSWORD)
        host.stop()
        with open(os.path.join(phone.phone_dir, "uuid")) as f:
            uuid = f.read()
        # The PC's record of the phone is gone; its TLS identity stays.
        shutil.rmtree(os.path.join(data_dir, "Tavrin", "devices", uuid))
        self.start_host(data_dir)
        for command, args in (("check", ()), ("unlock", ("--account", "CORP\\bob")),
                              ("register", ("--account", "CORP\\bob"))):
            with self.subTest(command=command):
                result = phone.run(command, *args, password=PASSWORD if command == "register" else None)
                self.assert_local_error(result, FORGOTTEN)


class TimeOut(PhoneClientTest):
    def test_the_time_out_bounds_a_pc_that_never_answers(self):
        # Two silent PCs: one accepts and says nothing, one never accepts and its queue is full.
        for silence in ("accepts and says nothing", "listen queue full"):
            with self.subTest(silence=silence):
                listener = socket.socket()
                self.addCleanup(listener.close)
                listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                listener.bind(("127.0.0.1", 4009))
                waiting = []
                if silence == "listen queue full":
                    listener.listen(0)
                    waiting = fill_listen_queue()
                else:
                    listener.listen(4)
                for waiter in waiting:
                    self.addCleanup(waiter.close)
                phone = self.new_phone()
                result = phone.run("pair", "--timeout", "1")
                self.assert_local_error(result, "timed out", "1 s (--timeout)")
                self.assertNotIn("closed the connection", result.stderr)
                listener.close()
                for waiter in waiting:
                    waiter.close()


def fill_listen_queue():
    """Connections to the listener until one is no longer answered: the queue is then full."""
    waiting = []
    for _ in range(64):
        connection = socket.socket()
        connection.setblocking(False)
        connection.connect_ex(("127.0.0.1", 4009))
        waiting.append(connection)
        _, writable, _ = select.select([], [connection], [], 0.3)
        if not writable:
            return waiting
    raise AssertionError("the listen queue never filled")


class Terminal(PhoneClientTest):
    def test_the_terminal_echoes_again_on_every_way_out_of_the_password_prompt(self):
        self.start_host()
        phone = self.new_phone()
        phone.ok("pair")
        cases = [
            (b"\x03", -signal.SIGINT),          # Ctrl+C
            (b"\x1c", -signal.SIGQUIT),         # Ctrl+\
            (b"\x04", EXIT_LOCAL_ERROR),        # Ctrl+D: the input ends
        ]
        for keys, status in cases:
            with self.subTest(keys=keys):
                session = self.pty_session(phone, "register", "--host", "127.0.0.1", "--account", "CORP\\bob")
                session.read_until("Password for CORP\\bob: ")
                self.assertFalse(session.echo_on(), "the password is not echoed")
                session.send(keys)
                self.assertEqual(session.wait(), status, session.output)
                self.assertTrue(session.echo_on(), "the terminal echoes again")


class TracedSession(PhoneClientTest):
    """docs/PROTOCOL.md holds a session traced with --trace between the sample identities of
    tests/vectors; this regenerates it and compares. With TAVRIN_WRITE_TRACED_SESSION=1 it writes the
    document's section instead."""

    def test_the_documented_session_is_what_the_module_speaks(self):
        self.start_host(extra=["--identity", os.path.join(SAMPLES, "pc")])
        phone = self.new_phone()
        # The sample phone before it pairs: its identity and its authKey, no PC certificate yet.
        for part in ("uuid", "key.pem", "certificate.pem"):
            shutil.copy(os.path.join(SAMPLES, "phone", part), phone.phone_dir)
        os.makedirs(os.path.join(phone.phone_dir, "pcs", "default"))
        shutil.copy(os.path.join(SAMPLES, "phone", "pcs", "default", "authKey"),
                    os.path.join(phone.phone_dir, "pcs", "default"))
        steps = [
            ("pair", ("--yes",), None),
            ("register", ("--account", "CORP\\bob"), PASSWORD),
            ("unlock", ("--account", "CORP\\bob"), None),
        ]
        transcript = []
        for command, args, password in steps:
            result = phone.run(command, "--trace", *args, password=password)
            self.assertEqual(result.returncode, 0, result.stderr)
            shown = " ".join(shlex.quote(arg) for arg in args) + (" --password-stdin" if password else "")
            transcript.append(f"$ tavrin-phone {command} --host 127.0.0.1 --trace {shown}".rstrip())
            transcript += (result.stderr + result.stdout).rstrip("\n").splitlines()
            transcript.append("")
        traced = certificates_named("\n".join(transcript).rstrip("\n"))
        section = f"{BEGIN}\n```\n{traced}\n```\n{END}"

        with open(DOCUMENT, encoding="utf-8") as f:
            document = f.read()
        pattern = re.compile(re.escape(BEGIN) + ".*?" + re.escape(END), re.S)
        self.assertRegex(document, pattern)
        if os.environ.get("TAVRIN_WRITE_TRACED_SESSION") == "1":
            with open(DOCUMENT, "w", encoding="utf-8") as f:
                f.write(pattern.sub(lambda _: section, document))
            return
        self.assertEqual(pattern.search(document).group(0), section,
                         "docs/PROTOCOL.md's traced session is no longer what the module speaks: regenerate it "
                         "with TAVRIN_WRITE_TRACED_SESSION=1 ctest -R e2e.TracedSession")


def certificates_named(text):
    """The trace with each sample certificate's text shown by its file's name: only a text that is
    that file's, byte for byte, is replaced."""
    def named(match):
        shown = match.group(1).replace("\\n", "\n")
        for file in ("phone/certificate.pem", "pc/certificate.pem"):
            with open(os.path.join(SAMPLES, file)) as f:
                if f.read() == shown:
                    return f"text <the text of tests/vectors/{file}>"
        return match.group(0)
    return re.sub(r'text "(-----BEGIN CERTIFICATE-----[^"]*)"', named, text)


if __name__ == "__main__":
    unittest.main()

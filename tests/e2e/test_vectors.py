"""What docs/ publishes for phone developers, checked against the module loaded by the LogonUI
stand-in with the sample identities of tests/vectors: the test vectors of docs/TEST-VECTORS.md
(each request sent, the reply's bytes compared) and the outcome table docs/protocol-outcomes.csv
(each row sent, its outcome compared). With TAVRIN_WRITE_TEST_VECTORS=1 the vectors' section is
written instead of compared."""

import csv
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import sample_phone as phone  # noqa: E402

DOCS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs")
VECTORS_DOCUMENT = os.path.join(DOCS, "TEST-VECTORS.md")
OUTCOMES = os.path.join(DOCS, "protocol-outcomes.csv")
BEGIN, END = "<!-- test-vectors:begin -->", "<!-- test-vectors:end -->"
PC_IDENTITY = os.path.join(phone.VECTORS, "pc")

ACCOUNT = "CORP\\bob"
PASSWORD = "pä55 wörd"
NEW_PASSWORD = "n3w pässwort"
UNKNOWN_KEY = bytes([0xEE]) * 32


def utf16(text):
    return text.encode("utf-16-le")


def start_host(test_case):
    host = harness.Host(harness.temporary_folder(test_case), extra=["--identity", PC_IDENTITY])
    test_case.addCleanup(host.kill)
    ready, _ = host.ready()
    test_case.assertTrue(ready["servers"]["tcp"], ready)
    return host


def hex_lines(data):
    return "\n".join(" ".join(f"{b:02x}" for b in data[i:i + 16]) for i in range(0, len(data), 16))


def pair(test_case):
    sock = phone.connect()
    with sock:
        sock.sendall(phone.encode([(b"command", b"1"), (b"uuid", phone.UUID), (b"certificate", phone.CERTIFICATE)]))
        _, fields = phone.read_message(sock)
    test_case.assertEqual(phone.error_code(fields), 0, "the sample phone pairs")


def account_command(fields):
    """One request under TLS on its own connection: the bytes of the '2' exchange, of the request
    and of its reply."""
    secure, start, started = phone.raise_tls(phone.connect())
    with secure:
        request = phone.encode(fields)
        secure.sendall(request)
        reply, answer = phone.read_message(secure)
    return start, started, request, reply, phone.error_code(answer)


class TestVectors(unittest.TestCase):
    def test_the_published_vectors_are_what_the_module_answers(self):
        host = start_host(self)
        key = (b"authKey", phone.AUTH_KEY)
        sections = []

        def vector(title, over, note, request, reply):
            sections.append(f"### {title}\n\n{over}. {note}.\n\nRequest ({len(request)} bytes):\n\n```\n"
                            f"{hex_lines(request)}\n```\n\nReply ({len(reply)} bytes):\n\n```\n{hex_lines(reply)}\n```")

        sock = phone.connect()
        with sock:
            request = phone.encode([(b"command", b"1"), (b"uuid", phone.UUID), (b"certificate", phone.CERTIFICATE)])
            sock.sendall(request)
            reply, fields = phone.read_message(sock)
        self.assertEqual(fields["certificate"], phone.PC_CERTIFICATE)
        vector("Pair ('1')", "On TCP, in the clear",
               "\"command\" `1`, \"uuid\" and \"certificate\" (tests/vectors/phone/certificate.pem); the reply is "
               "errorCode 0 and \"certificate\", tests/vectors/pc/certificate.pem", request, reply)

        steps = [
            ("Check ('3', '2') before any register", "no record decrypts with the key yet: errorCode 1301",
             [(b"compMngCommand", b"2"), key], 1301),
            ("Register ('3', '3')", f"\"newAccount\" `{ACCOUNT}` and \"password\" `{PASSWORD}`, both UTF-16LE",
             [(b"compMngCommand", b"3"), key, (b"newAccount", utf16(ACCOUNT)), (b"password", utf16(PASSWORD))], 0),
            ("Change ('3', '4')", f"\"account\" `{ACCOUNT}` gets the \"password\" `{NEW_PASSWORD}`",
             [(b"compMngCommand", b"4"), key, (b"account", utf16(ACCOUNT)), (b"password", utf16(NEW_PASSWORD))], 0),
            ("Unlock ('3', '6')", f"\"account\" `{ACCOUNT}`: the PC then logs on with it",
             [(b"compMngCommand", b"6"), key, (b"account", utf16(ACCOUNT))], 0),
            ("Remove ('3', '5')", f"\"account\" `{ACCOUNT}`, the record's last: the record is deleted",
             [(b"compMngCommand", b"5"), key, (b"account", utf16(ACCOUNT))], 0),
            ("Unpair ('3', '7')", "\"uuid\" the sample's: the record (none left) and the pinned certificate go",
             [(b"compMngCommand", b"7"), key, (b"uuid", phone.UUID)], 0),
        ]
        for number, (title, note, fields, expected) in enumerate(steps):
            start, started, request, reply, code = account_command([(b"command", b"3"), *fields])
            self.assertEqual(code, expected, title)
            if number == 0:
                vector("Start TLS ('2')", "On TCP, in the clear; the TLS 1.2 handshake follows on the same "
                       "connection, the phone presenting tests/vectors/phone/certificate.pem with its key.pem",
                       "\"command\" `2` and \"uuid\"; the reply is errorCode 0. Every account command below "
                       "follows these two messages and the handshake on a connection of its own", start, started)
            vector(title, "Inside TLS (the plaintext of the TLS records)",
                   f"\"command\" `3`, \"compMngCommand\", \"authKey\" (the sample key) and {note}", request, reply)
            if fields[0][1] == b"6":
                _, serialization, logon, _ = host.expect_logon()
                self.assertEqual(serialization["passwordSha256"], harness.utf16_sha256(NEW_PASSWORD))

        section = BEGIN + "\n" + "\n\n".join(sections) + "\n" + END
        with open(VECTORS_DOCUMENT, encoding="utf-8") as f:
            document = f.read()
        pattern = re.compile(re.escape(BEGIN) + ".*?" + re.escape(END), re.S)
        self.assertRegex(document, pattern)
        if os.environ.get("TAVRIN_WRITE_TEST_VECTORS") == "1":
            with open(VECTORS_DOCUMENT, "w", encoding="utf-8") as f:
                f.write(pattern.sub(lambda _: section, document))
            return
        self.assertEqual(pattern.search(document).group(0), section,
                         "docs/TEST-VECTORS.md is no longer what the module answers: regenerate it with "
                         "TAVRIN_WRITE_TEST_VECTORS=1 ctest -R e2e.TestVectors")


    def test_an_identity_whose_files_do_not_fit_is_refused_before_the_module_loads(self):
        other_key = phone.sample_file("phone", "key.pem")
        cases = [
            ("a wrong password", {"privKeyPass.txt": "not the password"}, "does not open with the password"),
            ("the key of another certificate", {"privKey.pem": other_key}, "is not the key of its certificate.pem"),
            ("no certificate", {"certificate.pem": None}, "cannot open the identity file"),
            ("a certificate that is not PEM", {"certificate.pem": "text"}, "is not a PEM certificate"),
            ("an empty password file", {"privKeyPass.txt": ""}, "holds no password"),
        ]
        for name, changes, message in cases:
            with self.subTest(name):
                folder = harness.temporary_folder(self)
                identity = os.path.join(folder, "identity")
                shutil.copytree(PC_IDENTITY, identity)
                for file, text in changes.items():
                    if text is None:
                        os.remove(os.path.join(identity, file))
                    else:
                        with open(os.path.join(identity, file), "w") as f:
                            f.write(text)
                data = os.path.join(folder, "data")
                result = subprocess.run([harness.program("TAVRIN_LOGONUI"), "--data-dir", data, "--identity",
                                         identity, "--exit-when-idle"], capture_output=True, text=True,
                                        timeout=harness.EVENT_TIMEOUT, env=harness.clean_environment())
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(os.path.join(data, "Tavrin", "privKeyPass.crypt")))


SAMPLES = {
    "@uuid": phone.UUID,
    "@certificate": phone.CERTIFICATE,
    "@pc-certificate": phone.PC_CERTIFICATE,
    "@two-certificates": phone.CERTIFICATE + phone.PC_CERTIFICATE,
    "@rsa1024-certificate": phone.sample_file("faults", "rsa1024-certificate.pem").encode(),
    "@authKey": phone.AUTH_KEY,
    "@unknownKey": UNKNOWN_KEY,
    **{f"@key{n}": bytes([n]) * 32 for n in range(1, 5)},
}


def value_of(text):
    """A value of the table's request notation: text:, utf16:, hex:, int:, fill:N or a sample."""
    kind, _, rest = text.partition(":")
    if text in SAMPLES:
        return SAMPLES[text]
    if kind == "text":
        return rest.encode()
    if kind == "utf16":
        return utf16(rest)
    if kind == "hex":
        return bytes.fromhex(rest)
    if kind == "int":
        return int(rest).to_bytes(4, "big", signed=True)
    if kind == "fill":
        return b"a" * int(rest)
    raise ValueError(f"not a value of the outcome table: {text}")


def request_of(notation):
    """A row's request: NAME=VALUE items joined by ';', the count field put first unless a
    fieldCount item gives it; raw=VALUE sends those bytes alone, cut=N leaves off the last N."""
    fields, raw, cut, count = [], None, 0, None
    for item in filter(None, notation.split(";")):
        name, _, value = item.partition("=")
        if name == "raw":
            raw = value_of(value)
        elif name == "cut":
            cut = int(value)
        elif name == "fieldCount":
            count = value_of(value)
        else:
            fields.append((value_of(name) if ":" in name else name.encode(), value_of(value)))
    if raw is not None:
        return raw
    message = phone.encode(fields)
    if count is not None:
        message = phone.field(b"fieldCount", count) + message[len(phone.encode([])):]
    return message[:len(message) - cut]


def records_folder_a_file(data):
    with open(os.path.join(data, "Tavrin Credentials"), "w") as f:
        f.write("not a folder")
    return [], {}


def pairing_off(data):
    return ["--setting", "Pairing=Off"], {}


def wrong_windows_password(data):
    passwords = os.path.join(data, "windows-passwords")
    with open(passwords, "w") as f:
        f.write(f"{ACCOUNT}=not what the phone stored\n")
    return ["--windows-passwords", passwords], {}


def bluetooth_radio(data):
    radio = os.path.join(data, "radio")
    os.mkdir(radio)
    return [], {"TAVRIN_BLUETOOTH_DIR": radio}


# How each row's PC is set up, by the table's pc column: what the data folder holds and what the host
# is given, whether the sample phone pairs and registers CORP\bob under the sample key first.
PCS = {
    "open": (None, True, True),
    "pairing-off": (pairing_off, False, False),
    "records-folder-a-file": (records_folder_a_file, True, False),
    "wrong-windows-password": (wrong_windows_password, True, True),
    "bluetooth": (bluetooth_radio, True, True),
}


class OutcomeTable(unittest.TestCase):
    """Rows run in the table's order, each on a connection of its own, against one PC per pc column."""

    def test_every_row_has_its_outcome(self):
        self.addCleanup(setattr, phone, "source", phone.source)
        with open(OUTCOMES, newline="", encoding="utf-8") as f:
            rows = list(csv.DictReader(f))
        self.assertTrue(rows)
        self.assertEqual({r["pc"] for r in rows} - set(PCS), set(), "every pc of the table is set up")
        for pc, (prepare, paired, registered) in PCS.items():
            with self.subTest(pc=pc):
                data = harness.temporary_folder(self)
                extra, env = prepare(data) if prepare else ([], {})
                self.radio = env.get("TAVRIN_BLUETOOTH_DIR")
                env = harness.clean_environment(TAVRIN_TEST_UNBOUNDED_PHONES=phone.UUID.decode(), **env)
                host = harness.Host(data, extra=["--identity", PC_IDENTITY, *extra], env=env)
                self.addCleanup(host.kill)
                host.ready()
                if paired:
                    pair(self)
                if registered:
                    *_, code = account_command([(b"command", b"3"), (b"compMngCommand", b"3"),
                                                (b"authKey", phone.AUTH_KEY), (b"newAccount", utf16(ACCOUNT)),
                                                (b"password", utf16(PASSWORD))])
                    self.assertEqual(code, 0)
                for number, row in enumerate(r for r in rows if r["pc"] == pc):
                    # Each row's connections come from an address of their own: the PC may not yet
                    # have seen the connections of the row before end, and a proven one among them
                    # would hold its place while this row's silent reference gave way.
                    phone.source = f"127.0.{1 + number // 250}.{1 + number % 250}"
                    with self.subTest(row=f"{row['over']} {row['command']} {row['field']}: {row['fault']}"):
                        self.assertEqual(self.outcome(row), row["outcome"])
                    if "compMngCommand=text:6" in row["request"] and row["outcome"] == "errorCode 0":
                        # The next row comes after the sign-in screen tried the account handed over.
                        while host.next_event()["event"] not in ("logon", "logon-failed"):
                            pass
                host.stop()

    def connection(self, over):
        """A connection ready for a row's request: TCP as it is, after '2' and TLS, or the Bluetooth
        stand-in's after the PC's scan reply."""
        if over == "bluetooth":
            for name in sorted(os.listdir(self.radio)):
                if name.startswith("service-") and name.endswith(".json"):
                    with open(os.path.join(self.radio, name)) as f:
                        record = json.load(f)
                    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    sock.settimeout(phone.WAIT)
                    sock.connect(os.path.join(self.radio, record["socket"]))
                    _, scan = phone.read_message(sock)
                    self.assertIn("compID", scan)
                    return sock
            self.fail("no Bluetooth service is advertised")
        sock = phone.connect()
        if over == "tls":
            sock, *_ = phone.raise_tls(sock)
        return sock

    def outcome(self, row):
        request = request_of(row["request"])
        if row["over"] == "udp":
            return self.datagram_outcome(request)
        closing = row["outcome"].startswith("closed")
        # A closing row is told apart from the other kind by a second connection: one that the PC
        # must keep open meanwhile (a silent one, waiting for its first message) or close at once.
        # The silent one's deadline is the first message's 10 s, so a row closed at the 2 s bound
        # after TLS would pass as closed at once; the other way round is caught.
        reference = phone.connect() if closing and row["outcome"] == "closed at once" else None
        try:
            sock = self.connection(row["over"])
            with sock:
                sock.sendall(request)
                if closing and row["outcome"] == "closed at a deadline":
                    with phone.connect() as probe:
                        probe.sendall(request_of("raw=hex:00000007636f6d6d616e640000000131"))
                        self.assertTrue(phone.wait_closed(probe))
                    if not phone.still_open(sock):
                        return "closed at once"
                try:
                    _, fields = phone.read_message(sock)
                except phone.Closed:
                    if reference is not None and not phone.still_open(reference):
                        return "closed, as late as a silent connection"
                    return row["outcome"] if closing else "closed"
                return f"errorCode {phone.error_code(fields)}"
        finally:
            if reference is not None:
                reference.close()

    def datagram_outcome(self, datagram):
        """The PC answers datagrams in order: once a later one from another socket is answered, an
        answer to the first would have come. (A source is answered twice a second at most: each row
        sends at most one datagram that is answered.)"""
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sent, \
                socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as later:
            sent.settimeout(phone.WAIT)
            sent.sendto(datagram, ("127.0.0.1", phone.PORT))
            if datagram:
                later.settimeout(phone.WAIT)
                later.sendto(b"", ("127.0.0.1", phone.PORT))
                later.recvfrom(600)
                sent.setblocking(False)
            try:
                reply, _ = sent.recvfrom(600)
            except BlockingIOError:
                return "no reply"
            return "answered" if b"compName" in reply else "a reply without compName"


if __name__ == "__main__":
    unittest.main()

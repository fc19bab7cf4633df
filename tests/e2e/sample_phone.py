"""A phone written from docs/PROTOCOL.md alone, with the sample identity of tests/vectors: it builds
messages byte for byte, reads the PC's replies as raw bytes, and raises TLS with Python's own ssl.
The test vectors and the outcome table are checked through it, so they hold for any client."""

import os
import socket
import ssl
import struct

VECTORS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "vectors")
PORT = 4009
# Generous: the sanitizer builds answer several times slower; the PC's own deadlines are shorter.
WAIT = 30.0


def sample_file(*parts, binary=False):
    with open(os.path.join(VECTORS, *parts), "rb" if binary else "r") as f:
        return f.read()


UUID = sample_file("phone", "uuid").encode()
CERTIFICATE = sample_file("phone", "certificate.pem").encode()
AUTH_KEY = sample_file("phone", "pcs", "default", "authKey", binary=True)
PC_CERTIFICATE = sample_file("pc", "certificate.pem").encode()
PC_DER = ssl.PEM_cert_to_DER_cert(PC_CERTIFICATE.decode())


def field(name, value):
    return struct.pack(">I", len(name)) + name + struct.pack(">I", len(value)) + value


def encode(fields):
    """A message: the count field, then fields (name, value bytes) in this order."""
    return field(b"fieldCount", struct.pack(">i", len(fields) + 1)) + b"".join(field(n, v) for n, v in fields)


class Closed(Exception):
    """The PC closed the connection where a message was due."""


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        try:
            chunk = sock.recv(n - len(data))
        except (OSError, ssl.SSLError):
            chunk = b""
        if not chunk:
            raise Closed()
        data += chunk
    return data


def read_message(sock):
    """One message's bytes as they came, and its fields by name; Closed when the PC closes first.
    Reads exactly the message, so TLS can start on the same socket after it."""
    raw = b""
    fields = {}
    count = None
    while count is None or len(fields) < count:
        head = read_exact(sock, 4)
        name = read_exact(sock, struct.unpack(">I", head)[0])
        size = read_exact(sock, 4)
        value = read_exact(sock, struct.unpack(">I", size)[0])
        raw += head + name + size + value
        if count is None:
            count = struct.unpack(">i", value)[0]
        fields[name.decode()] = value
    return raw, fields


def error_code(fields):
    return struct.unpack(">i", fields["errorCode"])[0]


# The loopback address connections come from. The PC allows each address two connections at once
# and makes room for a third by closing one it may drop, so a caller that must not meet connections
# it closed just before (the PC may not have seen them end yet) takes another address.
source = "127.0.0.1"


def connect():
    sock = socket.create_connection(("127.0.0.1", PORT), timeout=WAIT, source_address=(source, 0))
    sock.settimeout(WAIT)
    return sock


def tls_context():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.minimum_version = context.maximum_version = ssl.TLSVersion.TLSv1_2
    # The PC's certificate is trusted by comparing it with the pinned one, byte for byte.
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.load_cert_chain(os.path.join(VECTORS, "phone", "certificate.pem"),
                            os.path.join(VECTORS, "phone", "key.pem"))
    return context


def raise_tls(sock):
    """'2' with the sample uuid, its reply, then the handshake; the bytes of both messages."""
    request = encode([(b"command", b"2"), (b"uuid", UUID)])
    sock.sendall(request)
    reply, fields = read_message(sock)
    if error_code(fields) != 0:
        raise AssertionError(f"'2' got errorCode {error_code(fields)}")
    secure = tls_context().wrap_socket(sock)
    if secure.getpeercert(binary_form=True) != PC_DER:
        raise AssertionError("the PC presented another certificate than the sample PC's")
    return secure, request, reply


def still_open(sock):
    """True while the PC has neither closed nor sent anything on sock (looked at without waiting)."""
    sock.setblocking(False)
    try:
        sock.recv(1)  # a byte, or the end of the stream: either way no longer silent
        return False
    except (BlockingIOError, ssl.SSLWantReadError):
        return True
    except (OSError, ssl.SSLError):
        return False
    finally:
        sock.setblocking(True)
        sock.settimeout(WAIT)


def wait_closed(sock):
    """Waits for the PC to close sock; False when it sent a message instead."""
    try:
        read_exact(sock, 1)
    except Closed:
        return True
    return False

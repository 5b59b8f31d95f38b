# A session bus that answers a program's calls until the one named, which
# it reads and then, instead of answering, goes away as a bus does when the
# session ends: every connection closed.
#   fake_session_bus.py <socket path> <member that ends it>
# Prints "listening" once it takes connections, then "ended" when it closed
# them at that call.
import socket
import struct
import sys

path, last_member = sys.argv[1], sys.argv[2]


def align(offset, boundary):
    return (offset + boundary - 1) // boundary * boundary


class Connection:
    def __init__(self, sock):
        self.sock = sock
        self.data = b""
        self.serial = 0

    def fill(self, count):
        while len(self.data) < count:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError
            self.data += chunk

    def line(self):
        while b"\r\n" not in self.data:
            self.fill(len(self.data) + 1)
        line, self.data = self.data.split(b"\r\n", 1)
        return line

    def authenticate(self):
        self.fill(1)
        self.data = self.data[1:]  # the credentials byte
        while True:
            line = self.line()
            if line.startswith(b"AUTH"):
                self.sock.sendall(b"OK 0123456789abcdef0123456789abcdef\r\n")
            elif line.startswith(b"NEGOTIATE_UNIX_FD"):
                self.sock.sendall(b"AGREE_UNIX_FD\r\n")
            elif line.startswith(b"BEGIN"):
                return
            else:
                self.sock.sendall(b"ERROR\r\n")

    def message(self):
        self.fill(16)
        order = "<" if self.data[0:1] == b"l" else ">"
        kind = self.data[1]
        body_length, serial, fields_length = struct.unpack(order + "III", self.data[4:16])
        total = align(16 + fields_length, 8) + body_length
        self.fill(total)
        raw, self.data = self.data[:total], self.data[total:]
        fields = {}
        offset = 16
        while offset < 16 + fields_length:
            offset = align(offset, 8)
            code = raw[offset]
            signature_length = raw[offset + 1]
            signature = raw[offset + 2:offset + 2 + signature_length]
            offset += 3 + signature_length
            if signature in (b"s", b"o"):
                offset = align(offset, 4)
                (length,) = struct.unpack(order + "I", raw[offset:offset + 4])
                fields[code] = raw[offset + 4:offset + 4 + length].decode()
                offset += 5 + length
            elif signature == b"g":
                length = raw[offset]
                fields[code] = raw[offset + 1:offset + 1 + length].decode()
                offset += 2 + length
            elif signature == b"u":
                offset = align(offset, 4)
                (fields[code],) = struct.unpack(order + "I", raw[offset:offset + 4])
                offset += 4
            else:
                raise ValueError("unexpected header field")
        return kind, serial, fields

    def send(self, kind, reply_serial, signature="", body=b"", error=None):
        self.serial += 1
        fields = b""

        def field(code, type_code, value):
            nonlocal fields
            fields += b"\0" * (align(len(fields), 8) - len(fields))
            fields += bytes([code, 1]) + type_code.encode() + b"\0"
            if type_code == "u":
                fields += b"\0" * (align(16 + len(fields), 4) - 16 - len(fields))
                fields += struct.pack("<I", value)
            elif type_code == "s":
                fields += b"\0" * (align(16 + len(fields), 4) - 16 - len(fields))
                fields += struct.pack("<I", len(value)) + value.encode() + b"\0"
            else:
                fields += bytes([len(value)]) + value.encode() + b"\0"

        field(5, "u", reply_serial)
        if error:
            field(4, "s", error)
        if signature:
            field(8, "g", signature)
        header = b"l" + bytes([kind, 1, 1]) + struct.pack("<III", len(body), self.serial, len(fields))
        message = header + fields
        message += b"\0" * (align(len(message), 8) - len(message))
        self.sock.sendall(message + body)


def string(text):
    return struct.pack("<I", len(text)) + text.encode() + b"\0"


server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(path)
server.listen(16)
print("listening", flush=True)
connections = []
try:
    while True:
        sock, _ = server.accept()
        connections.append(sock)
        peer = Connection(sock)
        try:
            peer.authenticate()
            while True:
                kind, serial, fields = peer.message()
                if kind != 1:
                    continue
                member = fields.get(3, "")
                if member == last_member:
                    raise StopIteration
                if member == "Hello":
                    peer.send(2, serial, "s", string(":1.%d" % len(connections)))
                elif member == "GetNameOwner":
                    peer.send(3, serial, "s", string("no owner"), error="org.freedesktop.DBus.Error.NameHasNoOwner")
                elif member == "NameHasOwner":
                    peer.send(2, serial, "b", struct.pack("<I", 0))
                elif member == "RequestName":
                    peer.send(2, serial, "u", struct.pack("<I", 1))
                elif member == "GetConnectionUnixProcessID":
                    peer.send(2, serial, "u", struct.pack("<I", 1))
                else:
                    peer.send(2, serial)
        except EOFError:
            continue
except StopIteration:
    pass
for sock in connections:
    sock.close()
server.close()
print("ended", flush=True)

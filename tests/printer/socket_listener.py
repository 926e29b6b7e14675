"""A printer's raw port on 127.0.0.1 for the tests: accepts connections one
after the other and writes what each sends, to its end, into a file of its
own (OUT.1, OUT.2, ...). The port it listens on is written to PORTFILE once
it listens. With --reset it resets each connection as soon as it takes it,
as a printer switched off in mid-job. With --port it listens on that port.
It stops after --count connections, or after --timeout seconds without one.

    socket_listener.py OUT PORTFILE [--port P] [--count N] [--reset] [--timeout S]
"""
import argparse
import os
import socket
import struct

parser = argparse.ArgumentParser()
parser.add_argument("out")
parser.add_argument("portfile")
parser.add_argument("--count", type=int, default=1)
parser.add_argument("--port", type=int, default=0)
parser.add_argument("--reset", action="store_true")
parser.add_argument("--timeout", type=float, default=120)
args = parser.parse_args()

server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", args.port))
server.listen(1)
server.settimeout(args.timeout)
with open(args.portfile + ".tmp", "w") as f:
    f.write(str(server.getsockname()[1]))
os.rename(args.portfile + ".tmp", args.portfile)

for n in range(1, args.count + 1):
    try:
        conn, _ = server.accept()
    except socket.timeout:
        break
    conn.settimeout(args.timeout)
    got = bytearray()
    if args.reset:
        # No orderly end of the stream: the sender's next write fails.
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    else:
        try:
            while True:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                got += chunk
        except socket.timeout:
            pass
    conn.close()
    with open("%s.%d" % (args.out, n), "wb") as f:
        f.write(got)
server.close()

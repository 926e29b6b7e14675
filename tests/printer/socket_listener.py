"""A printer's raw port on 127.0.0.1 for the tests: accepts connections one
after the other and writes what each sends, to its end, into a file of its
own (OUT.1, OUT.2, ...). The port it listens on is written to PORTFILE once
it listens. With --close-after N it reads N bytes of a connection and then
closes it, as a printer that goes away in mid-job. It stops after --count
connections, or after --timeout seconds without one.

    socket_listener.py OUT PORTFILE [--count N] [--close-after N] [--timeout S]
"""
import argparse
import socket

parser = argparse.ArgumentParser()
parser.add_argument("out")
parser.add_argument("portfile")
parser.add_argument("--count", type=int, default=1)
parser.add_argument("--close-after", type=int, default=0)
parser.add_argument("--timeout", type=float, default=120)
args = parser.parse_args()

server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.bind(("127.0.0.1", 0))
server.listen(1)
server.settimeout(args.timeout)
with open(args.portfile + ".tmp", "w") as f:
    f.write(str(server.getsockname()[1]))
import os
os.rename(args.portfile + ".tmp", args.portfile)

for n in range(1, args.count + 1):
    try:
        conn, _ = server.accept()
    except socket.timeout:
        break
    conn.settimeout(args.timeout)
    got = bytearray()
    try:
        while True:
            want = 65536
            if args.close_after:
                want = min(want, args.close_after - len(got))
                if want <= 0:
                    break
            chunk = conn.recv(want)
            if not chunk:
                break
            got += chunk
    except socket.timeout:
        pass
    if args.close_after:
        # A reset, as a printer switched off: no orderly end of the stream.
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    conn.close()
    with open("%s.%d" % (args.out, n), "wb") as f:
        f.write(got)
server.close()

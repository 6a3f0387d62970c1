"""One call straight to a user's engine host over its Unix socket, as a script would make it."""
import json
import socket
import struct


def host_call(socket_path, name, args=(), timeout=240):
    """Sends {"call": name, "args": args} to the host at `socket_path`; the host's process id (its peer
    credentials) and the values of the call's answer, or None when the host closed first."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
        connection.settimeout(timeout)
        connection.connect(socket_path)
        pid = struct.unpack("3i", connection.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED,
                                                         struct.calcsize("3i")))[0]
        connection.sendall((json.dumps({"call": name, "args": list(args)}) + "\n").encode())
        data = b""
        while True:
            for line in data.split(b"\n")[:-1]:
                reply = json.loads(line)
                if reply.get("answer") == name:
                    return pid, reply["values"]
            piece = connection.recv(65536)
            if not piece:
                return pid, None
            data += piece

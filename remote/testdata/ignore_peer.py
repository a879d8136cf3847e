#!/usr/bin/python3
"""A one-session SSH server for tests: after the shell request it sends
SSH_MSG_IGNORE packets of the sizes given, each followed by a line of
terminal output ("after SIZE"), then "END".  OpenSSH's sshd sends such
ignore packets, as large as each write into a terminal whose echo is off,
standing in for the echo.

usage: ignore_peer.py [--never-close] MAC SIZE...

Prints the TCP port it listens on (127.0.0.1), serves one connection with
aes128-ctr and MAC, and exits when the client goes or after 60 s.

--never-close: the peer never answers the client's closing of the channel
and keeps the connection open after the client's disconnect message, as a
router that hangs does, until the client's side of the connection ends.
"""
import os
import select
import socket
import sys
import threading
import time

import paramiko
from paramiko.common import MSG_CHANNEL_CLOSE, cMSG_IGNORE


class Server(paramiko.ServerInterface):
    def __init__(self):
        self.shell = threading.Event()

    def get_allowed_auths(self, username):
        return "password"

    def check_auth_password(self, username, password):
        return paramiko.AUTH_SUCCESSFUL

    def check_channel_request(self, kind, chanid):
        if kind == "session":
            return paramiko.OPEN_SUCCEEDED
        return paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED

    def check_channel_pty_request(self, *args):
        return True

    def check_channel_shell_request(self, channel):
        self.shell.set()
        return True


def hold_until_client_goes(transport, held):
    """Keeps the connection open (through `held`, a copy of its descriptor)
    after paramiko is done with it, until the client closes or shuts down
    its side (or 60 s pass)."""
    deadline = time.monotonic() + 60
    while transport.is_active() and time.monotonic() < deadline:
        time.sleep(0.05)
    try:
        while select.select([held], [], [], 60)[0]:
            if not os.read(held, 65536):
                break
    except OSError:
        pass
    os.close(held)


def main():
    args = sys.argv[1:]
    never_close = args[:1] == ["--never-close"]
    if never_close:
        args = args[1:]
        # The channel's close is taken and never answered.
        table = dict(paramiko.Transport._channel_handler_table)
        table[MSG_CHANNEL_CLOSE] = lambda chan, m: None
        paramiko.Transport._channel_handler_table = table
    mac, sizes = args[0], [int(s) for s in args[1:]]
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(60)
    print(listener.getsockname()[1], flush=True)
    conn, _ = listener.accept()
    held = os.dup(conn.fileno()) if never_close else None
    transport = paramiko.Transport(conn)
    options = transport.get_security_options()
    options.ciphers = ("aes128-ctr",)
    options.digests = (mac,)
    transport.add_server_key(paramiko.ECDSAKey.generate())
    server = Server()
    transport.start_server(server=server)
    chan = transport.accept(60)
    if chan is None or not server.shell.wait(60):
        sys.exit("no shell requested")
    for n in sizes:
        m = paramiko.Message()
        m.add_byte(cMSG_IGNORE)
        m.add_string(os.urandom(n))
        transport._send_user_message(m)
        chan.sendall(b"after %d\r\n" % n)
    chan.sendall(b"END\r\n")
    if never_close:
        hold_until_client_goes(transport, held)
        return
    # Until the client closes the channel or goes away.
    chan.settimeout(60)
    try:
        while chan.recv(4096):
            pass
    except (socket.timeout, EOFError, OSError):
        pass
    transport.close()


if __name__ == "__main__":
    main()

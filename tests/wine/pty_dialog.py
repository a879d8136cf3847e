#!/usr/bin/env python3
"""Runs a program on a fresh pseudo-terminal and holds a dialogue with it.

usage: pty_dialog.py TRANSCRIPT [--expect TEXT | --send TEXT]... -- PROGRAM ARGS...

Each --expect waits until TEXT has appeared in the program's output since
the previous one; each --send types TEXT (UTF-8; escapes such as \\r and
\\x03 are decoded).  Everything the program wrote goes to TRANSCRIPT.  The
exit status is the program's (128+N when signal N ended it), or 99 when an
expected text did not come before the program ended or the wait bound
passed; then the output so far is printed on standard error.

A console program under Wine sees the terminal through Wine's console,
which draws blanks at the end of a line as cursor movements: expect texts
without trailing blanks.
"""
import fcntl
import os
import pty
import select
import struct
import sys
import termios
import time

BOUND = 120  # seconds; only a program that hangs takes that long


def main():
    transcript = sys.argv[1]
    args = sys.argv[2:]
    cut = args.index("--")
    steps, command = args[:cut], args[cut + 1:]
    pid, fd = pty.fork()
    if pid == 0:
        # Wide enough that no line of the program wraps.
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 400, 0, 0))
        os.execvp(command[0], command)
    out = bytearray()
    seen = 0
    ended = False

    def read_some(timeout):
        nonlocal ended
        if ended:
            return
        r, _, _ = select.select([fd], [], [], timeout)
        if not r:
            return
        try:
            data = os.read(fd, 65536)
        except OSError:
            data = b""
        if not data:
            ended = True
        out.extend(data)

    def save():
        with open(transcript, "wb") as f:
            f.write(out)

    for i in range(0, len(steps), 2):
        kind, text = steps[i], steps[i + 1].encode().decode("unicode_escape").encode("latin-1").decode()
        if kind == "--send":
            # Wine's console switches the terminal to raw mode only when it
            # starts reading; typed earlier, the terminal's own line editing
            # would take the keys.
            deadline = time.monotonic() + BOUND
            while termios.tcgetattr(fd)[3] & termios.ICANON and time.monotonic() < deadline:
                read_some(0.05)
            os.write(fd, text.encode())
            continue
        want = text.encode()
        deadline = time.monotonic() + BOUND
        while True:
            at = out.find(want, seen)
            if at >= 0:
                seen = at + len(want)
                break
            if ended or time.monotonic() > deadline:
                save()
                sys.stderr.write("did not see %r; output:\n%s\n" % (text, out.decode("utf-8", "replace")))
                os.kill(pid, 9)
                os.waitpid(pid, 0)
                return 99
            read_some(0.2)
    deadline = time.monotonic() + BOUND
    while not ended and time.monotonic() < deadline:
        read_some(1)
    if not ended:
        save()
        sys.stderr.write("the program did not end; output:\n%s\n" % out.decode("utf-8", "replace"))
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        return 99
    _, status = os.waitpid(pid, 0)
    save()
    return os.waitstatus_to_exitcode(status) % 256 if os.WIFEXITED(status) else 128 + os.WTERMSIG(status)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Uploads a file to a router with OpenSSH's client, for comparison with the
installer's own upload.

  ssh_upload.py tt  ADDR PASSWORD FILE RUNS   # typed through a terminal (ssh -tt)
  ssh_upload.py raw ADDR PASSWORD FILE RUNS   # exec channel, no terminal, no Base64

tt: logs in as admin with `ssh -tt` (the router's command interface), types
"exec sh" and "stty -echo" with the installer's pauses, then per run types
the installer's exact framing: the decoder command line, a 300 ms pause, the
Base64 text in lines of 1,000 characters each ended by LF, a 200 ms pause,
the end-of-input byte 4, and waits for "__TRX__END" and the decoder's status.
The whole Base64 text is handed to ssh's standard input in one write, the
way an administrator pastes it.

raw: per run, one `ssh USER@ADDR 'echo READY; cat > FILE; echo ...'` whose
standard input carries the file's bytes unchanged; the clock starts when
READY arrives (connection and login done) and stops at the end marker.

Prints one line per run: "run N upload_s S net_s S ok|BAD"; net_s leaves
out the fixed pauses (0.5 s for tt, none for raw).  The digest of the file
written on the router is checked every run.
"""
import base64
import hashlib
import os
import subprocess
import sys
import threading
import time

LINE = 1000
MARK = b"__TRX__END"
SSH_OPTS = ["-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
            "-o", "LogLevel=ERROR"] + os.environ.get("BENCH_SSH_OPTS", "").split()


class Output:
    """Collects a process's standard output on a thread."""

    def __init__(self, stream):
        self.buf = bytearray()
        self.cv = threading.Condition()
        self.closed = False
        self.t = threading.Thread(target=self._pump, args=(stream,), daemon=True)
        self.t.start()

    def _pump(self, stream):
        while True:
            b = os.read(stream.fileno(), 65536)
            with self.cv:
                if not b:
                    self.closed = True
                    self.cv.notify_all()
                    return
                self.buf += b
                self.cv.notify_all()

    def wait_for(self, needle, start, limit):
        """Position just after needle, searched from start; None on time-out."""
        deadline = time.monotonic() + limit
        with self.cv:
            while True:
                i = self.buf.find(needle, start)
                if i >= 0:
                    return i + len(needle)
                left = deadline - time.monotonic()
                if left <= 0 or self.closed:
                    return None
                self.cv.wait(left)

    def line_after(self, pos, limit):
        end = self.wait_for(b"\n", pos, limit)
        with self.cv:
            return bytes(self.buf[pos:end if end else len(self.buf)])

    def size(self):
        with self.cv:
            return len(self.buf)


def framed_lines(data):
    b64 = base64.b64encode(data)
    return b"".join(b64[i:i + LINE] + b"\n" for i in range(0, len(b64), LINE))


def ssh_cmd(password, args):
    return ["sshpass", "-p", password, "ssh"] + SSH_OPTS + args


def run_tt(addr, password, data, runs):
    digest = hashlib.sha256(data).hexdigest().encode()
    lines = framed_lines(data)
    path = "/opt/tmp/bench-tt.bin"
    p = subprocess.Popen(ssh_cmd(password, ["-tt", "admin@" + addr]),
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, bufsize=0)
    out = Output(p.stdout)

    def type_(b):
        p.stdin.write(b)

    if out.wait_for(b"(config)> ", 0, 30) is None:
        sys.exit("tt: no command interface prompt")
    time.sleep(0.7)
    type_(b"exec sh\n")
    time.sleep(0.9)
    type_(b"stty -echo 2>/dev/null\n")
    time.sleep(1.0)

    def command(cmd, limit=30):
        pos = out.size()
        type_(cmd + b'; echo "__TRX__""END"$?\n')
        end = out.wait_for(MARK, pos, limit)
        if end is None:
            sys.exit("tt: no end marker after " + cmd.decode())
        return bytes(out.buf[pos:end]), out.line_after(end, 5)

    failures = 0
    for n in range(1, runs + 1):
        command(b"rm -f " + path.encode())
        pos = out.size()
        t0 = time.monotonic()
        type_(b"base64 -d > " + path.encode() +
              b' || { cat > /dev/null; false; }; echo "__TRX__""END"$?\n')
        time.sleep(0.3)
        type_(lines)
        time.sleep(0.2)
        type_(b"\x04")
        end = out.wait_for(MARK, pos, 300)
        status = out.line_after(end, 5).strip() if end else b"?"
        secs = time.monotonic() - t0
        text, _ = command(b"sha256sum " + path.encode())
        ok = end is not None and status == b"0" and digest in text
        failures += not ok
        print("run %d upload_s %.3f net_s %.3f %s" % (n, secs, secs - 0.5,
                                                      "ok" if ok else "BAD"), flush=True)
    command(b"rm -f " + path.encode())
    type_(b"exit\n")
    p.stdin.close()
    try:
        p.wait(5)
    except subprocess.TimeoutExpired:
        p.kill()
    return failures


def run_raw(addr, password, data, runs, user):
    digest = hashlib.sha256(data).hexdigest().encode()
    path = "/opt/tmp/bench-raw.bin"
    failures = 0
    for n in range(1, runs + 1):
        remote = ("PATH=/opt/sbin:/opt/bin:$PATH; echo READY; cat > %s; echo __RAW""_END; sha256sum %s; rm -f %s"
                  % (path, path, path))
        p = subprocess.Popen(ssh_cmd(password, [user + "@" + addr, remote]),
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, bufsize=0)
        out = Output(p.stdout)
        if out.wait_for(b"READY\n", 0, 30) is None:
            sys.exit("raw: no READY (is the plain-shell user set up?)")
        pos = out.size()
        t0 = time.monotonic()
        p.stdin.write(data)
        p.stdin.close()
        end = out.wait_for(b"__RAW_END", pos, 300)
        secs = time.monotonic() - t0
        p.wait(30)
        ok = end is not None and digest in bytes(out.buf)
        failures += not ok
        print("run %d upload_s %.3f net_s %.3f %s" % (n, secs, secs,
                                                      "ok" if ok else "BAD"), flush=True)
    return failures


def main():
    if len(sys.argv) < 6 or sys.argv[1] not in ("tt", "raw"):
        sys.exit(__doc__)
    mode, addr, password, file, runs = sys.argv[1:6]
    data = open(file, "rb").read()
    if mode == "tt":
        failures = run_tt(addr, password, data, int(runs))
    else:
        user = sys.argv[6] if len(sys.argv) > 6 else "bench"
        failures = run_raw(addr, password, data, int(runs), user)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The mail peers work from a checkout that only its owner may enter: started
in a folder of mode 0700, the POP3 server (whose processes run as other
users when started by root) logs the tests' account in, and stop removes the
private folder under /tmp that held what those users open.

    closed_folder_test.py PEERS_PY WORK_DIR
"""
import os
import poplib
import shutil
import subprocess
import sys
import tempfile


def main():
    peers, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(work, exist_ok=True)
    closed = tempfile.mkdtemp(prefix="closed-", dir=work)
    os.chmod(closed, 0o700)
    directory = os.path.join(closed, "peers")
    failures = []
    try:
        subprocess.run([sys.executable, peers, "start", directory], check=True, timeout=180)
        with open(os.path.join(directory, "pop3.sockets")) as f:
            private = f.read().strip()
        env = dict(line.strip().split("=", 1) for line in open(os.path.join(directory, "peers.env")) if "=" in line)
        pop = poplib.POP3("127.0.0.1", int(env["pop3"]), timeout=60)
        try:
            pop.user(env["account"])
            answer = pop.pass_(env["password"])
            if not answer.startswith(b"+OK"):
                failures.append("login answered %r" % answer)
            count, _ = pop.stat()
            print("logged in from %s (mode 0700): %r, %d messages" % (closed, answer, count))
        except poplib.error_proto as e:
            failures.append("login refused: %s (see %s)" % (e, os.path.join(directory, "pop3", "dovecot.log")))
        finally:
            pop.quit()
    finally:
        subprocess.run([sys.executable, peers, "stop", directory], timeout=180)
    if os.path.exists(private):
        failures.append("stop left %s behind" % private)
    for f in failures:
        print("FAIL: " + f)
    if not failures:
        shutil.rmtree(closed, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

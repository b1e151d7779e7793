"""Scripted mail servers for what real servers will not do on demand.

    scripted_server.py DIR PORTFILE

One loopback listener per scenario; PORTFILE receives "name=port" lines.
Every connection and every line received is appended to DIR/<name>.log
("CONNECT", then the lines without their CR LF; "EARLY" when the client
spoke before a reply was complete; "MESSAGE <n bytes>" after a DATA body).

Scenarios:
    helo501  SMTP that answers the bare HELO with 501, EHLO with 250
    split    SMTP whose every reply is multi-line and sent in several pieces
    silent   accepts the connection and never answers
    badpass  POP3 that refuses every password
"""
import os
import socket
import sys
import threading
import time


class Connection:
    def __init__(self, sock, log):
        self.sock = sock
        self.log = log
        self.buffer = b""

    def write_log(self, text):
        with open(self.log, "a") as f:
            f.write(text + "\n")

    def line(self, log=True):
        while b"\n" not in self.buffer:
            data = self.sock.recv(4096)
            if not data:
                return None
            self.buffer += data
        line, _, self.buffer = self.buffer.partition(b"\n")
        text = line.rstrip(b"\r").decode("latin-1")
        if log:
            self.write_log(text)
        return text

    def client_spoke(self):
        self.sock.setblocking(False)
        try:
            return len(self.sock.recv(4096, socket.MSG_PEEK)) > 0
        except (BlockingIOError, InterruptedError):
            return False
        finally:
            self.sock.setblocking(True)

    def send(self, reply, pieces=1):
        data = reply.encode("latin-1")
        if pieces == 1:
            self.sock.sendall(data)
            return
        step = max(1, len(data) // pieces)
        for start in range(0, len(data), step):
            if start > 0:
                time.sleep(0.05)
                if self.client_spoke():
                    self.write_log("EARLY")
            self.sock.sendall(data[start:start + step])

    def message(self):
        size = 0
        while True:
            text = self.line(log=False)
            if text is None or text == ".":
                break
            size += len(text) + 2
        self.write_log("MESSAGE %d" % size)


def smtp(conn, split):
    pieces = 4 if split else 1

    def reply(code, text):
        if split:
            conn.send("%s-scripted\r\n%s-%s\r\n%s %s\r\n" % (code, code, text, code, text), pieces)
        else:
            conn.send("%s %s\r\n" % (code, text))

    reply("220", "scripted ready")
    while True:
        cmd = conn.line()
        if cmd is None:
            return
        verb = cmd.split(" ")[0].upper()
        if verb == "HELO":
            if split or cmd.strip() != "HELO":
                reply("250", "hello")
            else:
                reply("501", "Syntax: HELO hostname")
        elif verb in ("EHLO", "RSET", "MAIL", "RCPT"):
            reply("250", "OK")
        elif verb == "DATA":
            reply("354", "go ahead")
            conn.message()
            reply("250", "queued")
        elif verb == "QUIT":
            reply("221", "bye")
            return
        else:
            reply("500", "unknown")


def badpass(conn):
    conn.send("+OK scripted POP3 ready\r\n")
    while True:
        cmd = conn.line()
        if cmd is None:
            return
        verb = cmd.split(" ")[0].upper()
        if verb == "PASS":
            conn.send("-ERR [AUTH] Authentication failed.\r\n")
        elif verb == "QUIT":
            conn.send("+OK bye\r\n")
            return
        else:
            conn.send("+OK\r\n")


def silent(conn):
    while conn.sock.recv(4096):
        pass


SCENARIOS = {
    "helo501": lambda c: smtp(c, False),
    "split": lambda c: smtp(c, True),
    "silent": silent,
    "badpass": badpass,
}


def serve(name, listener, directory):
    log = os.path.join(directory, name + ".log")
    while True:
        sock, _ = listener.accept()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conn = Connection(sock, log)
        conn.write_log("CONNECT")

        def run(conn=conn):
            try:
                SCENARIOS[name](conn)
            except OSError:
                pass
            finally:
                conn.sock.close()

        threading.Thread(target=run, daemon=True).start()


def main():
    directory, portfile = sys.argv[1], sys.argv[2]
    os.makedirs(directory, exist_ok=True)
    lines = []
    threads = []
    for name in SCENARIOS:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        lines.append("%s=%d" % (name, listener.getsockname()[1]))
        t = threading.Thread(target=serve, args=(name, listener, directory), daemon=True)
        t.start()
        threads.append(t)
    with open(portfile + ".tmp", "w") as f:
        f.write("\n".join(lines) + "\n")
    os.rename(portfile + ".tmp", portfile)
    for t in threads:
        t.join()


if __name__ == "__main__":
    main()

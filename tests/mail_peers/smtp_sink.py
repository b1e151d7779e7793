"""A real SMTP server (aiosmtpd) that keeps every message it accepts.

    smtp_sink.py DIR PORTFILE

Listens on a free loopback port (written to PORTFILE once it listens) and
writes, under DIR:
    connections     one line per accepted connection, its number
    NNNN.msg        each message's content as received (dot-stuffing undone)
    NNNN.env        key=value lines: session, mail_from, rcpt (one line per
                    recipient), date_rfc5322, date_offset, local_offset, skew

A recipient refused, on demand: RCPT TO a local part that begins with
"refused" is answered 550.

A server slow to accept, on demand: while the file DIR/hold exists, each
message is held after its data has arrived (NNNN.held is written then) and
accepted once the file is gone, or after HOLD_LIMIT seconds, below the
clients' time-outs.
"""
import asyncio
import email
import email.utils
import os
import re
import sys
import time

from aiosmtpd.smtp import SMTP

HOLD_LIMIT = 25.0

DATE_RE = re.compile(rb"^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d{2} "
                     rb"(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} "
                     rb"\d{2}:\d{2}:\d{2} [+-]\d{4}$")


class Sink:
    def __init__(self, directory):
        self.directory = directory
        self.connections = 0
        self.messages = 0

    def connected(self):
        self.connections += 1
        with open(os.path.join(self.directory, "connections"), "a") as f:
            f.write("%d\n" % self.connections)
        return self.connections

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        # A mailbox that does not exist, on demand: "refused..." local parts.
        if address.lower().startswith("refused"):
            return "550 5.1.1 Mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.messages += 1
        base = os.path.join(self.directory, "%04d" % self.messages)
        await self.hold(base)
        content = envelope.original_content or envelope.content
        lines = ["session=%d" % session.kovan_number,
                 "mail_from=%s" % envelope.mail_from]
        lines += ["rcpt=%s" % r for r in envelope.rcpt_tos]
        msg = email.message_from_bytes(content)
        raw_date = None
        for line in content.split(b"\r\n"):
            if line == b"":
                break
            if line.lower().startswith(b"date:"):
                raw_date = line[5:].strip()
        lines.append("date_rfc5322=%d" % (1 if raw_date and DATE_RE.match(raw_date) else 0))
        try:
            parsed = email.utils.parsedate_to_datetime(msg["Date"])
            offset = parsed.utcoffset()
            lines.append("date_offset=%d" % (offset.total_seconds() // 60))
            local = time.localtime(parsed.timestamp())
            lines.append("local_offset=%d" % (local.tm_gmtoff // 60))
            lines.append("skew=%d" % abs(int(parsed.timestamp() - time.time())))
        except Exception:  # noqa: BLE001 - an unparsable date is what the test looks for
            lines.append("date_offset=none")
        with open(base + ".msg.tmp", "wb") as f:
            f.write(content)
        os.rename(base + ".msg.tmp", base + ".msg")
        with open(base + ".env.tmp", "w") as f:
            f.write("\n".join(lines) + "\n")
        os.rename(base + ".env.tmp", base + ".env")
        return "250 Message accepted for delivery"


    async def hold(self, base):
        hold = os.path.join(self.directory, "hold")
        if not os.path.exists(hold):
            return
        with open(base + ".held", "w"):
            pass
        end = time.monotonic() + HOLD_LIMIT
        while os.path.exists(hold) and time.monotonic() < end:
            await asyncio.sleep(0.05)


class LoggingSMTP(SMTP):
    def connection_made(self, transport):
        super().connection_made(transport)
        self.session.kovan_number = self.event_handler.connected()


async def main():
    directory, portfile = sys.argv[1], sys.argv[2]
    os.makedirs(directory, exist_ok=True)
    sink = Sink(directory)
    loop = asyncio.get_running_loop()
    server = await loop.create_server(
        lambda: LoggingSMTP(sink, hostname="sink.test", enable_SMTPUTF8=False),
        host="127.0.0.1", port=0)
    port = server.sockets[0].getsockname()[1]
    with open(portfile + ".tmp", "w") as f:
        f.write("%d\n" % port)
    os.rename(portfile + ".tmp", portfile)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())

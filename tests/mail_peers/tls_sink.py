"""Real submission servers (aiosmtpd) that require TLS and SMTP AUTH.

    tls_sink.py DIR PORTFILE CERTS USER PASSWORD

CERTS is the directory tls_peers.py made the certificates in. One loopback
listener per server; PORTFILE receives "name=port" lines once all listen.

Servers:
    starttls        STARTTLS required, then AUTH PLAIN or LOGIN required
    starttls_login  the same, offering AUTH LOGIN only
    smtps           TLS from the first byte, then AUTH required
    smtps_other     the same with another certificate (self-signed)
    smtps_tls11     TLS from the first byte, TLS 1.1 only

Every server appends to DIR/<name>.log, one line per event: "CONNECT",
"TLS <version>", "EHLO <name>", "AUTH <mechanism>", "LOGIN <user> ok|bad"
(the password is never written), "MAIL <from>", "RCPT <to>",
"MESSAGE <n>"; message n is kept as DIR/<name>/<n>.msg, as received.

Every message's header is parsed by Python's email package into
DIR/<name>/<n>.headers: "message-id=", "mime-version=",
"content-transfer-encoding=" and "subject=" lines. Two files a test
may create beside the log make a server stricter, as some of today's are:
    DIR/<name>.refuse-rcpt        every RCPT gets "550 5.1.1" ("RCPT <to> refused")
    DIR/<name>.require-message-id a message without Message-ID gets "550 5.6.0"
                                  ("REFUSED no Message-ID")
"""
import asyncio
import email
import email.policy
import os
import ssl
import sys

from aiosmtpd.smtp import MISSING, SMTP, AuthResult


class Log:
    def __init__(self, directory, name):
        self.base = os.path.join(directory, name)
        self.path = os.path.join(directory, name + ".log")
        self.messages = os.path.join(directory, name)
        os.makedirs(self.messages, exist_ok=True)
        self.count = 0

    def write(self, text):
        with open(self.path, "a") as f:
            f.write(text + "\n")


class Handler:
    def __init__(self, log, user, password):
        self.log = log
        self.user = user.encode()
        self.password = password.encode()

    def authenticate(self, server, session, envelope, mechanism, auth_data):
        ok = auth_data.login == self.user and auth_data.password == self.password
        self.log.write("LOGIN %s %s" % (auth_data.login.decode("latin-1"), "ok" if ok else "bad"))
        return AuthResult(success=ok, handled=False)

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        self.log.write("EHLO %s" % hostname)
        session.host_name = hostname
        return responses

    async def handle_AUTH(self, server, session, envelope, args):
        self.log.write("AUTH %s" % (args[0] if args else ""))
        return MISSING

    async def handle_MAIL(self, server, session, envelope, address, options):
        self.log.write("MAIL %s" % address)
        envelope.mail_from = address
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, options):
        if os.path.exists(self.log.base + ".refuse-rcpt"):
            self.log.write("RCPT %s refused" % address)
            return "550 5.1.1 <%s>: Recipient address rejected" % address
        self.log.write("RCPT %s" % address)
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        content = envelope.original_content or envelope.content
        header = email.message_from_bytes(content, policy=email.policy.compat32)
        message_id = header.get("Message-ID")
        if message_id is None and os.path.exists(self.log.base + ".require-message-id"):
            self.log.write("REFUSED no Message-ID")
            return "550 5.6.0 Message-ID header required"
        self.log.count += 1
        path = os.path.join(self.log.messages, "%d.msg" % self.log.count)
        with open(path + ".tmp", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        os.rename(path + ".tmp", path)
        with open(os.path.join(self.log.messages, "%d.headers" % self.log.count), "w") as f:
            for name in ("Message-ID", "MIME-Version", "Content-Transfer-Encoding", "Subject"):
                f.write("%s=%s\n" % (name.lower(), header.get(name)))
        self.log.write("MESSAGE %d" % self.log.count)
        return "250 Message accepted for delivery"


class LoggingSMTP(SMTP):
    def connection_made(self, transport):
        first = self.transport is None
        super().connection_made(transport)
        log = self.event_handler.log
        if first:
            log.write("CONNECT")
        tls = transport.get_extra_info("ssl_object")
        if tls is not None:
            log.write("TLS %s" % tls.version())


def context(certs, name, tls11=False):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(certs, name + ".chain.pem"), os.path.join(certs, name + ".key"))
    if tls11:
        ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
        ctx.minimum_version = ssl.TLSVersion.TLSv1_1
        ctx.maximum_version = ssl.TLSVersion.TLSv1_1
    return ctx


async def main():
    directory, portfile, certs, user, password = sys.argv[1:6]
    os.makedirs(directory, exist_ok=True)
    loop = asyncio.get_running_loop()
    servers = []

    async def listen(name, starttls_ctx=None, implicit_ctx=None, exclude=()):
        handler = Handler(Log(directory, name), user, password)

        def factory():
            return LoggingSMTP(handler, hostname="submission.test", tls_context=starttls_ctx,
                               require_starttls=starttls_ctx is not None, auth_required=True,
                               auth_require_tls=starttls_ctx is not None, authenticator=handler.authenticate,
                               auth_exclude_mechanism=list(exclude), timeout=120)

        server = await loop.create_server(factory, host="127.0.0.1", port=0, ssl=implicit_ctx)
        servers.append((name, server))

    await listen("starttls", starttls_ctx=context(certs, "server"))
    await listen("starttls_login", starttls_ctx=context(certs, "server"), exclude=("PLAIN",))
    await listen("smtps", implicit_ctx=context(certs, "server"))
    await listen("smtps_other", implicit_ctx=context(certs, "other"))
    await listen("smtps_tls11", implicit_ctx=context(certs, "server", tls11=True))
    lines = ["%s=%d" % (name, s.sockets[0].getsockname()[1]) for name, s in servers]
    with open(portfile + ".tmp", "w") as f:
        f.write("\n".join(lines) + "\n")
    os.rename(portfile + ".tmp", portfile)
    await asyncio.gather(*(s.serve_forever() for _, s in servers))


if __name__ == "__main__":
    asyncio.run(main())

"""Starts and stops the mail peers of the mail tests, on loopback ports of
their own, with every file under one directory of the build tree, except
what dovecot's unprivileged processes open: its sockets (a unix socket's path
is limited to 108 bytes, which a deep checkout exceeds), its users file and
the mail homes. They live in a short private directory under /tmp that those
users can enter (a checkout may sit in a folder that only root may enter) and
that stop removes again.

    peers.py start DIR     starts the peers, waits until they listen, and
                           writes DIR/peers.env (name=value lines)
    peers.py stop DIR      ends the peers started in DIR

Peers: "smtp" (aiosmtpd keeping every message in DIR/smtp), "pop3" (dovecot
with a throw-away configuration and one account, user "mailtest" with the
password in peers.env), and the scripted servers (DIR/scripted).
"""
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
DOVECOT = shutil.which("dovecot") or "/usr/sbin/dovecot"
ACCOUNT = "mailtest"
PASSWORD = "Kv7-pop.pass"
DEADLINE = 60.0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, what):
    end = time.monotonic() + DEADLINE
    while time.monotonic() < end:
        if predicate():
            return
        time.sleep(0.05)
    raise SystemExit("peers: %s did not come up" % what)


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
            return True
    except OSError:
        return False


def spawn(directory, name, argv):
    log = open(os.path.join(directory, name + ".out"), "w")
    p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                         start_new_session=True, close_fds=True)
    with open(os.path.join(directory, name + ".pid"), "w") as f:
        f.write("%d\n" % p.pid)
    return p


def socket_dir(directory):
    """A short private directory for what dovecot's unprivileged processes
    open (its base_dir with the unix sockets, the users file, the mail
    homes), named in DIR/pop3.sockets so that stop can remove it."""
    # /tmp itself, not TMPDIR: that may be as deep as the build tree.
    base = tempfile.mkdtemp(prefix="kovan-pop3-", dir="/tmp")
    os.chmod(base, 0o755)  # dovecot's unprivileged processes reach their files through it
    with open(os.path.join(directory, "pop3.sockets"), "w") as f:
        f.write(base + "\n")
    return base


def remove_socket_dir(directory):
    record = os.path.join(directory, "pop3.sockets")
    if not os.path.exists(record):
        return
    for base in read_lines(record):
        # Only a directory this script made.
        if os.path.basename(base).startswith("kovan-pop3-") and os.path.dirname(base) == "/tmp":
            shutil.rmtree(base, ignore_errors=True)
    os.remove(record)


def dovecot_config(directory, port):
    # The master process (this user) keeps its state and log in the build
    # tree; the auth process (user dovecot) reads the users file and the
    # pop3 process (user nobody) its home in the private directory.
    run = os.path.join(directory, "pop3")
    os.makedirs(os.path.join(run, "state"), exist_ok=True)
    private = socket_dir(directory)
    base = os.path.join(private, "run")
    home = os.path.join(private, "home")
    os.makedirs(base)
    os.makedirs(home)
    if os.getuid() == 0:
        internal, login, mail_user = "dovecot", "dovenull", "nobody"
        os.chmod(home, 0o1777)
    else:
        internal = login = mail_user = pwd.getpwuid(os.getuid()).pw_name
    users = os.path.join(private, "users")
    with open(users, "w") as f:
        f.write("%s:{PLAIN}%s::::::\n" % (ACCOUNT, PASSWORD))
    os.chmod(users, 0o644)
    info = pwd.getpwnam(mail_user)
    conf = os.path.join(run, "dovecot.conf")
    with open(conf, "w") as f:
        f.write("""# Throw-away configuration of the mail tests.
protocols = pop3
listen = 127.0.0.1
base_dir = {base}
state_dir = {run}/state
log_path = {run}/dovecot.log
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain
default_internal_user = {internal}
default_login_user = {login}
first_valid_uid = {uid}
last_valid_uid = 0
mail_location = maildir:{home}/%u/Maildir
pop3_uidl_format = %08Xu%08Xv
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {users}
}}
userdb {{
  driver = static
  args = uid={uid} gid={gid} home={home}/%u
}}
service pop3-login {{
  inet_listener pop3 {{
    address = 127.0.0.1
    port = {port}
  }}
  inet_listener pop3s {{
    port = 0
  }}
}}
service anvil {{
  chroot =
}}
""".format(run=run, base=base, internal=internal, login=login, uid=info.pw_uid, gid=info.pw_gid, users=users, home=home,
               port=port))
    return conf


def read_lines(path):
    with open(path) as f:
        return [line.strip() for line in f if line.strip()]


def start(directory):
    stop(directory)
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    smtp_dir = os.path.join(directory, "smtp")
    scripted_dir = os.path.join(directory, "scripted")
    os.makedirs(smtp_dir)
    os.makedirs(scripted_dir)

    smtp_portfile = os.path.join(directory, "smtp.port")
    spawn(directory, "smtp", [PYTHON, os.path.join(HERE, "smtp_sink.py"), smtp_dir, smtp_portfile])
    scripted_portfile = os.path.join(directory, "scripted.port")
    spawn(directory, "scripted", [PYTHON, os.path.join(HERE, "scripted_server.py"), scripted_dir,
                                  scripted_portfile])
    pop3_port = free_port()
    conf = dovecot_config(directory, pop3_port)
    spawn(directory, "pop3", [DOVECOT, "-F", "-c", conf])

    wait_for(lambda: os.path.exists(smtp_portfile), "the SMTP server")
    smtp_port = int(read_lines(smtp_portfile)[0])
    wait_for(lambda: listening(smtp_port), "the SMTP server")
    wait_for(lambda: os.path.exists(scripted_portfile), "the scripted servers")
    scripted = read_lines(scripted_portfile)
    wait_for(lambda: listening(pop3_port), "the POP3 server")

    # Connections made while waiting are not the tests' own.
    with open(os.path.join(smtp_dir, "connections"), "w"):
        pass
    for name in os.listdir(scripted_dir):
        os.remove(os.path.join(scripted_dir, name))

    env = ["smtp=%d" % smtp_port, "pop3=%d" % pop3_port, "account=%s" % ACCOUNT,
           "password=%s" % PASSWORD] + ["scripted_" + s for s in scripted]
    with open(os.path.join(directory, "peers.env"), "w") as f:
        f.write("\n".join(env) + "\n")


def end(directory, name):
    """Ends the peer started in directory under `name`, if it runs."""
    pidfile = os.path.join(directory, name + ".pid")
    if not os.path.exists(pidfile):
        return
    pid = int(read_lines(pidfile)[0])
    try:
        os.killpg(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            os.killpg(pid, 0)
        except ProcessLookupError:
            break
        time.sleep(0.05)
    else:
        try:
            os.killpg(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    os.remove(pidfile)


def stop(directory):
    for name in ("smtp", "scripted", "pop3"):
        end(directory, name)
    remove_socket_dir(directory)


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        raise SystemExit(__doc__)
    (start if sys.argv[1] == "start" else stop)(os.path.abspath(sys.argv[2]))

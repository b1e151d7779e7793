"""Starts and stops the submission servers of the TLS mail tests, with
certificates made for the run, every file under one directory of the build
tree.

    tls_peers.py start DIR     makes the certificates, starts tls_sink.py,
                               waits until it listens, writes DIR/tls.env
                               (the logs then hold the connections made
                               while waiting: tests count from where they
                               find them)
    tls_peers.py stop DIR      ends it

Certificates (DIR/certs): a certificate authority of the run, "server" for
the name localhost issued by it, and "other", self-signed for the same
name. tls.env holds name=value lines: the port of every server, the
account, the SHA-256 fingerprints of both certificates (64 lowercase
digits) and the authority's certificate (DER) for a test that trusts it.
"""
import hashlib
import os
import shutil
import ssl
import subprocess
import sys
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import peers  # noqa: E402

USER = "alerts@kovan.test"
PASSWORD = "Kv7-submission.pass"
OPENSSL = shutil.which("openssl") or "/usr/bin/openssl"


def openssl(*args):
    subprocess.run([OPENSSL] + list(args), check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def fingerprint(pem_path):
    with open(pem_path) as f:
        der = ssl.PEM_cert_to_DER_cert(f.read())
    return hashlib.sha256(der).hexdigest()


def make_certificates(certs):
    os.makedirs(certs)
    p = lambda name: os.path.join(certs, name)  # noqa: E731
    # A name of its own per run, so a trusted copy left behind is never
    # taken for this run's.
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
            "-keyout", p("ca.key"), "-out", p("ca.pem"),
            "-subj", "/CN=Kovan mail test CA %s" % uuid.uuid4().hex[:12],
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("x509", "-in", p("ca.pem"), "-outform", "der", "-out", p("ca.der"))
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", p("server.key"), "-out", p("server.csr"),
            "-subj", "/CN=localhost")
    with open(p("server.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
            "-CAcreateserial", "-days", "30", "-extfile", p("server.ext"), "-out", p("server.pem"))
    with open(p("server.chain.pem"), "w") as f:
        f.write(open(p("server.pem")).read() + open(p("ca.pem")).read())
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
            "-keyout", p("other.key"), "-out", p("other.pem"), "-subj", "/CN=localhost",
            "-addext", "subjectAltName=DNS:localhost")
    shutil.copy(p("other.pem"), p("other.chain.pem"))
    return {"server_sha256": fingerprint(p("server.pem")), "other_sha256": fingerprint(p("other.pem")),
            "ca_der": p("ca.der")}


def start(directory):
    stop(directory)
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    certs = os.path.join(directory, "certs")
    facts = make_certificates(certs)
    logs = os.path.join(directory, "servers")
    portfile = os.path.join(directory, "tls.port")
    peers.spawn(directory, "tls", [peers.PYTHON, os.path.join(HERE, "tls_sink.py"), logs, portfile, certs,
                                   USER, PASSWORD])
    peers.wait_for(lambda: os.path.exists(portfile), "the TLS submission servers")
    ports = peers.read_lines(portfile)
    for line in ports:
        port = int(line.split("=")[1])
        peers.wait_for(lambda: peers.listening(port), "the TLS submission servers")
    env = ports + ["user=%s" % USER, "password=%s" % PASSWORD] + ["%s=%s" % kv for kv in sorted(facts.items())]
    with open(os.path.join(directory, "tls.env"), "w") as f:
        f.write("\n".join(env) + "\n")


def stop(directory):
    peers.end(directory, "tls")


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        raise SystemExit(__doc__)
    (start if sys.argv[1] == "start" else stop)(os.path.abspath(sys.argv[2]))

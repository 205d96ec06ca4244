#!/usr/bin/env python3
"""Resident memory of verode-service on HTTPS under a flood of half-sent TLS
ClientHellos: connections that send the first half of a real ClientHello and
then stall, as a client that wants to hold the server's handshake memory.

Starts the service on the demo database with a new self-signed certificate,
on 127.0.0.1 only, in a temporary folder. Each round opens COUNT such
connections, holds them for HOLD seconds while it times a whole HTTPS
request of a well-behaved client, closes them and waits IDLE seconds. Prints
the resident memory (VmRSS of /proc/PID/status) before, at the peak of each
round, and after each round's idle time, and how many log lines the
failed handshakes left.

    bench/tls_handshake_flood.py [--count 4000] [--rounds 3] [--hold 5]
                                 [--idle 30] [--service build/service/verode-service]
                                 [-- more serve options]
"""
import argparse
import os
import resource
import select
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time

MAX_COUNT = 16000
MAX_SECONDS = 600


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def half_client_hello():
    """The first half of the ClientHello a default client sends."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = context.wrap_bio(incoming, outgoing)
    try:
        tls.do_handshake()
    except ssl.SSLWantReadError:
        pass
    hello = outgoing.read()
    return hello[: len(hello) // 2]


def start_service(program, folder, extra):
    database = os.path.join(folder, "demo.db")
    certificate = os.path.join(folder, "service.crt")
    key = os.path.join(folder, "service.key")
    subprocess.run([program, "demo", "--db", database, "--hash-cost", "1"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-days", "1",
                    "-keyout", key, "-out", certificate], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    log = open(os.path.join(folder, "service.log"), "wb")
    service = subprocess.Popen([program, "serve", "--db", database, "--port", "0",
                                "--tls-cert", certificate, "--tls-key", key] + extra,
                               stdout=subprocess.PIPE, stderr=log)
    ready, _, _ = select.select([service.stdout], [], [], 10)
    line = service.stdout.readline().decode() if ready else ""
    if "127.0.0.1:" not in line:
        service.kill()
        sys.exit("the service did not start: " + line)
    port = int(line.split("127.0.0.1:")[1].split("/")[0])
    return service, port, certificate, log.name


def timed_request(port, certificate):
    """Milliseconds a whole HTTPS request took, or None when it failed."""
    context = ssl.create_default_context(cafile=certificate)
    start = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
            with context.wrap_socket(raw, server_hostname="127.0.0.1") as tls:
                tls.sendall(b"GET /VeRode.asp?fun=ver HTTP/1.1\r\nHost: x\r\n"
                            b"Connection: close\r\n\r\n")
                answer = b""
                while chunk := tls.recv(4096):
                    answer += chunk
    except OSError:
        return None
    if b"[OK]" not in answer:
        return None
    return (time.monotonic() - start) * 1000


def flood(port, count, hello):
    sockets = []
    for _ in range(count):
        s = socket.socket()
        try:
            s.connect(("127.0.0.1", port))
            s.send(hello)
        except OSError:
            s.close()
            continue
        sockets.append(s)
    return sockets


def closed_by_service(sockets):
    closed = 0
    for s in sockets:
        try:
            s.setblocking(False)
            if s.recv(1) == b"":
                closed += 1
        except BlockingIOError:
            pass
        except OSError:
            closed += 1
    return closed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--count", type=int, default=4000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--hold", type=float, default=5)
    parser.add_argument("--idle", type=float, default=30)
    parser.add_argument("--service", default="build/service/verode-service")
    parser.add_argument("serve", nargs="*", help="more options for serve")
    args = parser.parse_args()
    count = min(args.count, MAX_COUNT)
    if (args.hold + args.idle) * args.rounds > MAX_SECONDS:
        sys.exit(f"at most {MAX_SECONDS} s of rounds")
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, count + 64)), hard))

    folder = tempfile.mkdtemp()
    service = None
    try:
        service, port, certificate, log = start_service(args.service, folder, args.serve)
        hello = half_client_hello()
        if timed_request(port, certificate) is None:
            sys.exit("no HTTPS answer from the service")
        start = resident_kib(service.pid)
        print(f"start: {start / 1024:.1f} MB, {count} half-sent ClientHellos "
              f"({len(hello)} bytes) per round")
        for round_number in range(1, args.rounds + 1):
            began = time.monotonic()
            sockets = flood(port, count, hello)
            opened = time.monotonic() - began
            peak = resident_kib(service.pid)
            latency = timed_request(port, certificate)
            deadline = time.monotonic() + args.hold
            while time.monotonic() < deadline:
                peak = max(peak, resident_kib(service.pid))
                time.sleep(0.1)
            closed = closed_by_service(sockets)
            for s in sockets:
                s.close()
            time.sleep(args.idle)
            after = resident_kib(service.pid)
            shown = "failed" if latency is None else f"{latency:.0f} ms"
            print(f"round {round_number}: {len(sockets)} opened in {opened:.1f} s, "
                  f"{closed} closed by the service; during {peak / 1024:.1f} MB, "
                  f"after {args.idle:.0f} s idle {after / 1024:.1f} MB; "
                  f"an HTTPS request during the flood: {shown}")
        service.terminate()
        service.wait(10)
        with open(log, "rb") as lines:
            text = lines.read().decode(errors="replace").splitlines()
        handshake_lines = [line for line in text if "TLS handshake" in line]
        print(f"log: {len(text)} lines, {len(handshake_lines)} of them on TLS handshakes")
        for line in handshake_lines[-2:]:
            print("  " + line)
    finally:
        if service is not None and service.poll() is None:
            service.kill()
            service.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()

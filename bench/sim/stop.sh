#!/usr/bin/env bash
# stop.sh [build-dir] [runs]: time from a stop signal to the end of sornel-sim while a slow reader
# (about 400 KB/s) takes full-size frames of the built-in animated device (1170 x 2532, fps 60,
# scale 1, quality 1), for SIGTERM, SIGINT and SIGHUP; and whether each stream ended between two
# records.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/plain}
runs=${2:-10}
python3 - "$build/sim/sornel-sim" "$runs" <<'PY'
import os, signal, subprocess, sys, time, select, statistics
binary, runs = sys.argv[1], int(sys.argv[2])
UDID = "0A11CE55-2B3C-4D5E-9F60-718293A4B5C6"

def whole(buf):
    at = 0
    while at + 5 <= len(buf):
        n = int.from_bytes(buf[at + 1:at + 5], "big")
        if at + 5 + n > len(buf):
            return False
        at += 5 + n
    return at == len(buf)

for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    times, clean = [], 0
    for run in range(runs):
        p = subprocess.Popen([binary, UDID], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        p.stdin.write(b'{"op":"config","fps":60,"scale":1,"quality":1}\n')
        p.stdin.flush()
        buf = bytearray()
        fd = p.stdout.fileno()

        def slow_read():
            if select.select([fd], [], [], 1)[0]:
                piece = os.read(fd, 4096)
                if not piece:
                    return False
                buf.extend(piece)
            time.sleep(0.01)
            return True

        start = time.monotonic()
        while time.monotonic() - start < 0.5 + 0.05 * run:
            slow_read()
        p.send_signal(sig)
        t0 = time.monotonic()
        while slow_read():
            pass
        p.wait()
        times.append(time.monotonic() - t0)
        clean += whole(buf) and p.returncode == -sig
    print(f"{signal.Signals(sig).name}: {clean}/{runs} streams ended between records and by the signal; "
          f"signal to exit median {statistics.median(times) * 1000:.0f} ms, max {max(times) * 1000:.0f} ms")
PY

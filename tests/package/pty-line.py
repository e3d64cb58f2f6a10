#!/usr/bin/python3
"""A pseudo-terminal standing in for the wall's serial line, made on the host so that a program
inside the minimal system (which has the host's /dev) can hold it.

    pty-line.py <file for the device path> <expected hex> <file for what came>

Writes the device's path to the first file, then reads what comes until the expected bytes
(hexadecimal pairs, as lcdwall-send --dry-run prints them) have come or 60 s have passed, and
writes what came, in the same form, to the last file. Exits 0 when the expected bytes came.
"""
import os
import select
import sys
import time

kWaitS = 60

path_file, expected_hex, got_file = sys.argv[1:4]
expected = bytes.fromhex(expected_hex)
master, slave = os.openpty()
with open(path_file + ".part", "w") as f:
    f.write(os.ttyname(slave) + "\n")
os.rename(path_file + ".part", path_file)

got = b""
deadline = time.monotonic() + kWaitS
while expected not in got and time.monotonic() < deadline:
    ready, _, _ = select.select([master], [], [], 0.5)
    if ready:
        try:
            got += os.read(master, 4096)
        except OSError:
            pass
with open(got_file, "w") as f:
    f.write(" ".join("%02X" % b for b in got) + "\n")
sys.exit(0 if expected in got else 1)

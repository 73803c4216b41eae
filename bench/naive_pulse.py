#!/usr/bin/env python3
"""What a user might write instead of portpulse: the same run as a short Python script, doing the
same work (the lock, the flush, the same tally format), so that it is a fair alternative."""
import ctypes
import fcntl
import os
import time

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "Port Number.txt"), "rb") as f:
    port = f.read().split(b"\r")[0]
with open(os.path.join(here, "Drovik Tally.txt"), "r+b") as f:
    fcntl.flock(f, fcntl.LOCK_EX)
    tally = float(f.read().split(b"\r")[0]) + 1
    line = (" %d \r\n" % tally if tally == int(tally) else " %r \r\n" % tally).encode()
    os.pwrite(f.fileno(), line, 0)
    os.fdatasync(f.fileno())
    f.truncate(len(line))
adu = ctypes.CDLL(os.path.join(here, "libAduHid.so"))
handle = adu.OpenAduDevice(1)
written = ctypes.c_int(0)
adu.WriteAduDevice(handle, b"sk" + port, len(port) + 2, ctypes.byref(written), 500)
time.sleep(0.3)
written = ctypes.c_int(0)
adu.WriteAduDevice(handle, b"rk" + port, len(port) + 2, ctypes.byref(written), 500)
adu.CloseAduDevice(handle)

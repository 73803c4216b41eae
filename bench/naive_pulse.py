#!/usr/bin/env python3
"""What a user might write instead of portpulse: the same run in a short Python script."""
import ctypes
import os
import time

here = os.path.dirname(os.path.abspath(__file__))
port = open(os.path.join(here, "Port Number.txt"), newline="").read().split("\r")[0]
tally_path = os.path.join(here, "Drovik Tally.txt")
tally = float(open(tally_path, newline="").read().split("\r")[0]) + 1
with open(tally_path, "w", newline="") as f:
    f.write(" %g \r\n" % tally)
adu = ctypes.CDLL(os.path.join(here, "libAduHid.so"))
handle = adu.OpenAduDevice(1)
written = ctypes.c_int(0)
adu.WriteAduDevice(handle, ("sk" + port).encode(), len(port) + 2, ctypes.byref(written), 500)
time.sleep(0.3)
adu.WriteAduDevice(handle, ("rk" + port).encode(), len(port) + 2, ctypes.byref(written), 500)
adu.CloseAduDevice(handle)

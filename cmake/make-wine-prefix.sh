#!/bin/sh
# Makes a fresh wine prefix for the Windows suites: made after wine's 32-bit part is installed, so
# that it runs both widths, and with the null graphics driver, as there is no display.
set -eu
prefix=$1
[ -f "$prefix/.ready" ] && exit 0
rm -rf "$prefix"
export WINEPREFIX="$prefix" WINEDEBUG=-all
wineboot -i
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null
# winedbg --auto would wait on a crash dialog that nobody sees (with the null driver), and the
# run with it; Windows with the program's error mode shows none.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null
wineserver -w
touch "$prefix/.ready"
echo "wine prefix ready: $prefix"

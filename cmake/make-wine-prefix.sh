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
wineserver -w
touch "$prefix/.ready"
echo "wine prefix ready: $prefix"

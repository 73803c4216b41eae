#!/usr/bin/env bash
# The Windows Installer package of one width as an administrator uses it, under wine in a prefix of
# its own: a silent install, a run from the installed folder, a repair, a downgrade refused, an
# uninstall, an upgrade from an older package of the same width, and INSTALLDIR. The installation's
# data files must come through every step byte for byte.
#   installer_package_test.sh <x64|x86> <package.msi> <older.msi> <stand-in AduHid.dll> <work dir>
# Ends 77 (skipped) when wine or msiinfo is not there, saying so.
set -uo pipefail
width=$1 msi=$2 older=$3 standin=$4 work=$5

for tool in wine wineserver winepath msiinfo; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed (Debian: wine wine64 wine32:i386, msitools)"
    exit 77
  fi
done

export WINEPREFIX=$work/prefix WINEDEBUG=-all
rm -rf "$work"
mkdir -p "$work"
# As the end-to-end suites make theirs: no display here.
sh "$(dirname "$0")/../cmake/make-wine-prefix.sh" "$WINEPREFIX" >/dev/null

if [[ $width == x64 ]]; then
  folder='C:\Program Files\portpulse'
  dir="$WINEPREFIX/drive_c/Program Files/portpulse"
else
  folder='C:\Program Files (x86)\portpulse'
  dir="$WINEPREFIX/drive_c/Program Files (x86)/portpulse"
fi
source_key='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\portpulse'

passed=0 failed=0
check() {  # check <what> <command...>: one named check
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok: $what"
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
  fi
}

product_code() { msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" { print $2 }'; }
version_of() { msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductVersion" { print $2 }'; }
code=$(product_code "$msi") older_code=$(product_code "$older")
version=$(version_of "$msi") older_version=$(version_of "$older")

# msiexec, waited for; its own exit code is kept in $status and its log in $work/<name>.log, since
# wine's exit code alone is not to be trusted: each step also checks what it did.
msiexec() {
  local name=$1
  shift
  wine msiexec "$@" /qn /l*v "$(winepath -w "$work/$name.log")" >/dev/null 2>&1
  status=$?
  wineserver -w
}
win() { winepath -w "$1"; }

# What `reg query` says of a value, in either registry view (a 32-bit package's uninstall entry
# may be kept in the 32-bit one).
reg_value() {
  local key=$1 name=$2 view
  for view in 64 32; do
    wine reg query "$key" /v "$name" /reg:$view 2>/dev/null | tr -d '\r' |
      awk -v n="$name" '$1 == n { $1 = ""; $2 = ""; sub(/^  /, ""); print; exit }' | grep . && return
  done
  return 1
}
uninstall_entry() { echo "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$1"; }
listed_as() { [[ $(reg_value "$(uninstall_entry "$1")" DisplayVersion) == "$2" ]]; }
not_listed() { ! reg_value "$(uninstall_entry "$1")" DisplayVersion >/dev/null; }
source_names() { [[ $(reg_value "$source_key" EventMessageFile) == "$1\\portpulse.exe" ]]; }
# Where a fleet tool's detection rule finds the installed version.
version_value() { [[ $(reg_value 'HKLM\Software\portpulse' Version) == "$1" ]]; }
no_version_value() { ! reg_value 'HKLM\Software\portpulse' Version >/dev/null; }
no_source() { ! reg_value "$source_key" EventMessageFile >/dev/null; }
no_data_files() {
  [[ ! -e $1/Port\ Number.txt && ! -e $1/Drovik\ Tally.txt && ! -e $1/portpulse.log ]]
}
installed_files() {
  local f
  for f in portpulse.exe README.txt LICENSE.txt CHANGELOG.txt "first install/Port Number.txt" \
    "first install/Drovik Tally.txt"; do
    [[ -f $1/$f ]] || return 1
  done
}
program_gone() { [[ ! -e $1/portpulse.exe && ! -e $1/README.txt && ! -e $1/first\ install ]]; }

# The installation's own: what an administrator puts beside the program.
put_data() {
  printf '1\r\n' >"$dir/Port Number.txt"
  printf '41' >"$dir/Drovik Tally.txt"
  : >"$dir/portpulse.log"
  cp "$standin" "$dir/AduHid.dll"
}
keep_data() { rm -rf "$work/kept" && mkdir "$work/kept" && cp -p "$dir"/{"Port Number.txt","Drovik Tally.txt",portpulse.log} "$work/kept/"; }
data_as_kept() {
  local f
  for f in "Port Number.txt" "Drovik Tally.txt" portpulse.log; do
    cmp -s "$work/kept/$f" "$dir/$f" || { echo "  $f changed"; return 1; }
  done
}
# A run from the installed folder: counted, and recorded.
run_counts() {
  local before after
  before=$(tr -d ' \r\n' <"$dir/Drovik Tally.txt")
  wine "$dir/portpulse.exe" >"$work/run.out" 2>&1
  wineserver -w
  after=$(tr -d ' \r\n' <"$dir/Drovik Tally.txt")
  [[ $after == $((before + 1)) ]] && grep -q "$before -> $after" "$dir/portpulse.log"
}

echo "== a silent install of $version"
msiexec install /i "$(win "$msi")"
check "installed (msiexec $status)" installed_files "$dir"
check "no data file made beside the program" no_data_files "$dir"
check "the event source names the installed program" source_names "$folder"
check "listed in Programs and Features as $version" listed_as "$code" "$version"
check "the installed version is in the registry for detection" version_value "$version"
says_version() {
  [[ $(wine "$dir/portpulse.exe" --version 2>/dev/null | tr -d '\r' | head -n 1) == "portpulse $1" ]]
}
check "the installed program is $version" says_version "$version"

echo "== a run from the installed folder"
put_data
check "the run counted and was recorded" run_counts
keep_data

echo "== a repair"
rm "$dir/README.txt"
# What msiexec /fa does, in the form wine's msiexec takes (it has no /f for an installed product).
msiexec repair /i "$(win "$msi")" REINSTALL=ALL REINSTALLMODE=amus
check "the repair put back what was missing (msiexec $status)" test -f "$dir/README.txt"
check "the data files are as they were" data_as_kept
check "the next run counts on" run_counts
keep_data

echo "== a downgrade, refused"
msiexec downgrade /i "$(win "$older")"
# Refused by its launch condition, whose message wine does not log without a user interface
# (the release's own checks read it in the package): 1603, the installer's failure.
refused() {
  [[ $status -eq $((1603 % 256)) ]] && grep -aqF "WIX_DOWNGRADE_DETECTED = $code" "$work/downgrade.log" &&
    ! grep -aq "InstallFiles" "$work/downgrade.log"
}
check "refused as a downgrade (msiexec $status)" refused
check "still $version" listed_as "$code" "$version"
check "$older_version not installed" not_listed "$older_code"
check "the data files are as they were" data_as_kept

echo "== an uninstall"
msiexec uninstall /x "$(win "$msi")"
check "the program's files are gone (msiexec $status)" program_gone "$dir"
check "the event source is gone" no_source
check "the version value is gone" no_version_value
check "no longer listed" not_listed "$code"
check "the data files are as they were" data_as_kept
check "what the package did not install stays" test -f "$dir/AduHid.dll"

echo "== an upgrade from $older_version"
msiexec older /i "$(win "$older")"
check "$older_version installed (msiexec $status)" listed_as "$older_code" "$older_version"
check "the data files are as they were" data_as_kept
check "a run counts" run_counts
keep_data
msiexec upgrade /i "$(win "$msi")"
check "upgraded to $version (msiexec $status)" listed_as "$code" "$version"
check "the version value says $version" version_value "$version"
check "$older_version is no longer listed" not_listed "$older_code"
check "installed" installed_files "$dir"
check "the data files are as they were" data_as_kept
check "the next run counts on" run_counts
msiexec uninstall-upgraded /x "$(win "$msi")"
check "removed again" program_gone "$dir"

echo "== INSTALLDIR, and an upgrade that keeps to it"
default_dir=$dir
dir="$WINEPREFIX/drive_c/Relay Box"
msiexec installdir /i "$(win "$older")" 'INSTALLDIR=C:\Relay Box'
check "installed into C:\Relay Box (msiexec $status)" installed_files "$dir"
check "no data file made there" no_data_files "$dir"
check "the event source names the program there" source_names 'C:\Relay Box'
put_data
check "a run there counts" run_counts
keep_data
msiexec upgrade-installdir /i "$(win "$msi")"
check "upgraded there, with no INSTALLDIR given (msiexec $status)" installed_files "$dir"
check "nothing put in the default folder" program_gone "$default_dir"
check "the event source still names the program there" source_names 'C:\Relay Box'
check "the data files are as they were" data_as_kept
check "the next run counts on" run_counts
keep_data
msiexec uninstall-installdir /x "$(win "$msi")"
check "removed from there (msiexec $status)" program_gone "$dir"
check "the event source is gone" no_source
check "the data files are as they were" data_as_kept

echo "windows-$width installer package: $passed passed, $failed failed"
[[ $failed -eq 0 ]]

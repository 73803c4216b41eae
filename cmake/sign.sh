#!/bin/sh
# Signs FILE (a program or a Windows Installer package) in place with Authenticode, by osslsigncode:
#   sign.sh FILE PFX EPOCH
# PFX is the certificate with its private key (PKCS#12); its password comes from the environment,
# PORTPULSE_SIGN_PASSWORD, and is handed to osslsigncode on its standard input, never on a command
# line or in a file. The signing time is EPOCH, the commit's, so that the same commit signed with
# the same certificate is the same byte for byte (with an RSA key, whose signatures are
# deterministic). Where PORTPULSE_SIGN_TIMESTAMP_URL names an RFC 3161 time-stamp server, the
# signature is time-stamped there too, so that it stays valid after the certificate expires; a
# time stamp is the server's time, so such a release is no longer the same when built twice.
set -eu
file=$1 pfx=$2 epoch=$3
if [ -z "${PORTPULSE_SIGN_PASSWORD+set}" ]; then
  echo "sign.sh: the certificate's password is not in PORTPULSE_SIGN_PASSWORD" >&2
  exit 1
fi
set -- -pkcs12 "$pfx" -readpass - -h sha256 -n portpulse -time "$epoch"
if [ -n "${PORTPULSE_SIGN_TIMESTAMP_URL:-}" ]; then
  set -- "$@" -ts "$PORTPULSE_SIGN_TIMESTAMP_URL"
fi
signed="$file.signed"
rm -f "$signed"
printf '%s' "$PORTPULSE_SIGN_PASSWORD" | osslsigncode sign "$@" -in "$file" -out "$signed" >/dev/null
mv "$signed" "$file"

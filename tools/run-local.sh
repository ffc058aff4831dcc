#!/usr/bin/env bash
# Builds the program and runs it against the notes-service stand-in on loopback.
# "Sign in with Tessik ID" signs in at once as the development account; with
# TESSIK_SIGN_IN=id it goes through the stand-in's own Tessik ID pages in the sign-in window
# (create an account there with "Create a free Tessik ID").
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/build.sh
data="${XDG_DATA_HOME:-$HOME/.local/share}/tessik-notes-standin"
mkdir -p "$data"
# The identity pages are served over https with a certificate of their own, made on first run.
# The local build trusts exactly this file, for the identity host "localhost" only.
cert="$data/identity-cert.pem"
key="$data/identity-key.pem"
if [[ ! -s "$cert" || ! -s "$key" ]]; then
  (umask 077 && openssl req -x509 -newkey rsa:2048 -nodes -days 825 -subj /CN=localhost \
    -addext subjectAltName=DNS:localhost -keyout "$key" -out "$cert" 2>/dev/null)
fi
login=(--dev-login)
[[ "${TESSIK_SIGN_IN:-dev}" == id ]] && login=()
node service/main.js --port 8787 --data "$data" --tls-cert "$cert" --tls-key "$key" "${login[@]}" &
service=$!
trap 'kill $service 2>/dev/null || true' EXIT
# The client asks the service who is signed in as soon as it starts: wait until it listens.
for _ in $(seq 1 100); do
  (exec 3<>/dev/tcp/127.0.0.1/8787) 2>/dev/null && break
  kill -0 $service 2>/dev/null || exit 1
  sleep 0.1
done
./build/tessik-notes "$@"

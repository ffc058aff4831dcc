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
# The stand-in says on its output when both its ports listen.
status="$(mktemp)"
node service/main.js --port 8787 --data "$data" --tls-cert "$cert" --tls-key "$key" "${login[@]}" \
  > >(tee "$status") &
service=$!
trap 'kill $service 2>/dev/null || true; rm -f "$status"' EXIT
# The client asks the service who is signed in as soon as it starts. Another program on one of
# the ports would answer in its place, so only the stand-in's own word counts.
for _ in $(seq 1 600); do
  grep -q '^identity ' "$status" && break
  if ! kill -0 $service 2>/dev/null; then
    # With the stand-in gone, whatever still answers on one of its ports is in its way.
    port=""
    for p in 8787 8788; do
      if (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then port=$p; break; fi
    done
    if [[ -n "$port" ]]; then
      echo "The stand-in could not start: another program already listens on port $port, so the" \
        "program was not started. See which with: ss -ltnp 'sport = :$port' (then end it), and run this again." >&2
    else
      echo "The stand-in could not start (its message is above); the program was not started." >&2
    fi
    exit 1
  fi
  sleep 0.1
done
if ! grep -q '^identity ' "$status"; then
  echo "The stand-in did not start listening within 60 s; the program was not started." >&2
  exit 1
fi
./build/tessik-notes "$@"

#!/bin/bash
# Installs what is missing, builds, starts the local odds server and runs the
# client against it in a separate demo profile.
#
# The demo client is built in build-demo with the local server as its default
# server (the client only logs in to servers of its built-in list). It keeps
# its settings, data and cache under the demo folder, so a user's own
# settings are untouched, and it keeps saved logins in memory only. The
# server gets a demo account with a fresh random password, printed below.
#
#   LUMO_DEMO_PORT  loopback port of the local server (default 8765)
#   LUMO_DEMO_DIR   demo profile folder (default build-demo/profile)
#
# The server plays a market of a real user's size (600 matches, 30
# bookmakers, 200 items a second); with --small as the first argument, one
# of 40 matches and 6 bookmakers. Other arguments go to the client.
set -euo pipefail
cd "$(dirname "$0")/.."
market=(--matches 600 --books 30 --rate 200)
if [[ "${1:-}" == --small ]]; then
  market=(--matches 40 --books 6)
  shift
fi
scripts/deps.sh

port=${LUMO_DEMO_PORT:-8765}
demo=${LUMO_DEMO_DIR:-$PWD/build-demo/profile}
user=demo
password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=' | cut -c1-16)

cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMO_BUILD_BENCH=OFF \
  -DLUMO_DEFAULT_SERVER_HOST="127.0.0.1:$port" >/dev/null
cmake --build build-demo -j"$(nproc)" --target lumo
client=build-demo/src/app/lumo

# The demo profile: the server to try first and the login name to fill in.
# Only these two keys are set; the rest of the profile stays from earlier runs.
mkdir -p "$demo/config/LuMo" "$demo/data" "$demo/cache"
conf="$demo/config/LuMo/LuMoTreVolQt.conf"
touch "$conf"
awk -v s="server=http://127.0.0.1:$port" -v u="user=$user" '
  /^\[/ { section = $0 }
  /^\[General\]$/ { print; print s; print u; done = 1; next }
  section == "[General]" && (/^server=/ || /^user=/) { next }
  { print }
  END { if (!done) { print "[General]"; print s; print u } }' "$conf" >"$conf.new"
mv "$conf.new" "$conf"

# The account goes to the server in a file only this user can read, not on
# its command line.
accounts="$demo/accounts.json"
(umask 077 && printf '[{"login":"%s","password":"%s"}]\n' "$user" "$password" >"$accounts")

# The server reads its stdin from a pipe that this script holds open, so it
# ends with the script however the script ends.
log="$demo/odds-server.log"
fifo="$demo/odds-server.stdin"
rm -f "$fifo"
mkfifo -m 600 "$fifo"
node tools/odds-server/server.js --port "$port" --accounts-file "$accounts" \
  --notices tools/odds-server/demo-notices.json \
  "${market[@]}" <"$fifo" >"$log" 2>&1 &
server=$!
exec 3>"$fifo"
rm -f "$fifo"
trap 'exec 3>&-; kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT

for _ in $(seq 150); do
  grep -q '"listening"' "$log" && break
  if ! kill -0 "$server" 2>/dev/null; then
    echo "the local odds server did not start (port $port busy? set LUMO_DEMO_PORT):" >&2
    cat "$log" >&2
    exit 1
  fi
  sleep 0.1
done
grep -q '"listening"' "$log" || { echo "the local odds server did not answer in time" >&2; exit 1; }

echo "local odds server: http://127.0.0.1:$port (log: $log)"
echo "demo login: 账户 $user  密码 $password"
echo "demo profile: $demo"

XDG_CONFIG_HOME="$demo/config" XDG_DATA_HOME="$demo/data" XDG_CACHE_HOME="$demo/cache" \
  LUMO_CREDS_DISABLE=1 "$client" "$@"

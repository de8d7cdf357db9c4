#!/bin/sh
# Runs a test program against a real gnome-keyring daemon in a private D-Bus
# session, with a throwaway home folder, so that no real keyring is touched.
# Works as root and without a display. Fails when the daemon cannot start.
set -eu
for tool in dbus-run-session gnome-keyring-daemon; do
    command -v "$tool" >/dev/null || { echo "with-keyring: $tool is missing (scripts/deps.sh installs it)" >&2; exit 1; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/run"
chmod 700 "$scratch/run"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run"
unset DBUS_SESSION_BUS_ADDRESS XDG_DATA_HOME XDG_CONFIG_HOME LUMO_CREDS_DISABLE
# Tells the test that it runs inside this sandbox.
export LUMO_KEYRING_SANDBOX=1
dbus-run-session -- sh -c '
    printf pw | gnome-keyring-daemon --login >/dev/null || { echo "with-keyring: keyring login failed" >&2; exit 1; }
    gnome-keyring-daemon --start --components=secrets >/dev/null || { echo "with-keyring: daemon did not start" >&2; exit 1; }
    exec "$@"' with-keyring "$@"

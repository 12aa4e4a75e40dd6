#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring Secret Service, so
# credential-store tests use a real store and no unlock prompt can wait for a user.
# Usage: tests/run_with_keyring.sh ctest --test-dir build/debug
set -eu

if [ "$#" -eq 0 ]; then
    echo "usage: $0 command [argument...]" >&2
    exit 2
fi

keyring_home=$(mktemp -d)
trap 'rm -rf "$keyring_home"' EXIT INT TERM
mkdir -m 700 "$keyring_home/runtime" "$keyring_home/data"
XDG_RUNTIME_DIR="$keyring_home/runtime"
XDG_DATA_HOME="$keyring_home/data"
export XDG_RUNTIME_DIR XDG_DATA_HOME

# An empty unlock password creates and unlocks the login keyring without any prompt.
dbus-run-session -- sh -c '
    echo | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    exec "$@"
' keyring-session "$@"

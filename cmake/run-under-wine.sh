#!/usr/bin/env bash
# Runs a Windows test program under Wine with its output going through a file. Wine can leave
# the console host (conhost.exe) of a program's console children running after the program has
# ended, holding the output the program was given: through CTest's pipe, CTest would then wait
# for that host until the test's time-out, although the test ended long before.
set -u
output=$(mktemp)
trap 'rm -f "$output"' EXIT
wine "$@" >"$output" 2>&1
status=$?
cat "$output"
exit "$status"

#!/usr/bin/env bash
# Starts the standalone program under a virtual display with a scratch home, lets it run for a few
# seconds, and fails if it exited (crashed) before being stopped.
set -u
program="$1"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT

HOME="$home" timeout --signal=TERM 6 xvfb-run -a "$program" > "$home/log" 2>&1
status=$?

if [ "$status" -ne 124 ]; then
    echo "the standalone program ended on its own with status $status:"
    cat "$home/log"
    exit 1
fi

echo "the standalone program ran until stopped"

#!/usr/bin/env bash
# Renders the screenshot twice and fails unless the two files are byte for byte the same, so that
# docs/screenshot.png changes only when the editor does. Usage: same-picture-twice.sh <VeltramorScreenshot>
set -euo pipefail

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
# A scratch home: the processor must not read or write the user's presets folder.
mkdir "$scratch/home"

for run in 1 2; do
    HOME="$scratch/home" "$1" "$scratch/run$run.png" > /dev/null
done

cmp "$scratch/run1.png" "$scratch/run2.png"

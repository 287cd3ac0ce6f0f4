#!/usr/bin/env bash
# Renders the editor with a captured phrase, frozen and looping, from the current build into
# docs/screenshot.png (the README's picture). No display is needed.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

"$root/tools/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$root/build" -j "$(nproc)" --target VeltramorScreenshot
# A scratch home: the processor must not read or write the user's presets folder for a picture.
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
HOME="$home" "$root/build/tools/screenshot/VeltramorScreenshot" "$root/docs/screenshot.png"

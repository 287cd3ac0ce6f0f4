#!/usr/bin/env bash
# Installs what is needed, builds VELTRAMOR and starts the standalone program.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

"$root/tools/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$root/build" -j "$(nproc)" --target Veltramor_Standalone

program="$(find "$root/build/deliverables" -path '*Standalone/VELTRAMOR' -type f | head -n 1)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display: starting under a virtual display (xvfb-run)."
    exec xvfb-run -a "$program"
fi

exec "$program"

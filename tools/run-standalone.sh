#!/usr/bin/env bash
# Installs what is needed, builds VELTRAMOR in Release and starts the standalone program.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

"$root/tools/install-deps.sh"
# The same Release build tree as tools/install-plugins.sh; the tests keep their own in build/.
cmake -S "$root" -B "$root/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVELTRAMOR_BUILD_TESTS=OFF > /dev/null
cmake --build "$root/build-release" -j "$(nproc)" --target Veltramor_Standalone

program="$root/build-release/deliverables/Veltramor_artefacts/Release/Standalone/VELTRAMOR"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display: starting under a virtual display (xvfb-run)."
    exec xvfb-run -a "$program"
fi

exec "$program"

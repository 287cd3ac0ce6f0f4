#!/usr/bin/env bash
# Installs what is needed, builds VELTRAMOR in Release and starts the standalone program.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# The program opens a window: without a display there is nothing to start it on. Say so before
# installing or building anything.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run-standalone: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
    echo "Start it from a desktop session, or under a virtual display nobody sees:" >&2
    echo "    xvfb-run -a ./tools/run-standalone.sh" >&2
    exit 1
fi

"$root/tools/install-deps.sh"
# The same Release build tree as tools/install-plugins.sh; the tests keep their own in build/.
cmake -S "$root" -B "$root/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVELTRAMOR_BUILD_TESTS=OFF > /dev/null
cmake --build "$root/build-release" -j "$(nproc)" --target Veltramor_Standalone

exec "$root/build-release/deliverables/Veltramor_artefacts/Release/Standalone/VELTRAMOR"

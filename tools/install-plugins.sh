#!/usr/bin/env bash
# Installs what is needed, builds the plug-ins in Release and installs them stripped into the
# folders Linux hosts scan: ~/.vst3 and ~/.clap of the user who runs it.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

"$root/tools/install-deps.sh"
cmake -S "$root" -B "$root/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVELTRAMOR_BUILD_TESTS=OFF > /dev/null
cmake --build "$root/build-release" -j "$(nproc)" --target Veltramor_VST3 Veltramor_CLAP
cmake --install "$root/build-release" --strip

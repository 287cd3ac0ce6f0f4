#!/usr/bin/env bash
# Installs what is needed, builds VELTRAMOR and runs every test: the main build, then the suite
# again under AddressSanitizer and UndefinedBehaviorSanitizer, then the threading tests under
# ThreadSanitizer.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"

"$root/tools/install-deps.sh"

configure_and_build() {
    local dir="$1"; shift
    cmake -S "$root" -B "$root/$dir" -G Ninja "$@" > /dev/null
    cmake --build "$root/$dir" -j "$jobs"
}

echo "== main build"
configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd "$root/build" && ctest -j "$jobs" --output-on-failure)

echo "== address and undefined-behaviour sanitizers"
configure_and_build build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRAMOR_SANITIZERS=address,undefined
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest -j "$jobs" --output-on-failure)

echo "== thread sanitizer (threading tests)"
configure_and_build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRAMOR_SANITIZERS=thread
(cd "$root/build-tsan" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest -j "$jobs" --output-on-failure -R Threading --no-tests=ignore)

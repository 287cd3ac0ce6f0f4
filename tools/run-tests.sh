#!/usr/bin/env bash
# Installs what is needed, builds VELTRAMOR and runs every test: the main build, then the suite
# again under AddressSanitizer and UndefinedBehaviorSanitizer, then the threading tests under
# ThreadSanitizer.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
# Sanitizer builds of JUCE's larger modules take several GB each: keep their parallelism bounded.
sanitizer_jobs=$(( jobs < 4 ? jobs : 4 ))

"$root/tools/install-deps.sh"

configure_and_build() {
    local dir="$1" parallel="$2"; shift 2
    cmake -S "$root" -B "$root/$dir" -G Ninja "$@" > /dev/null
    cmake --build "$root/$dir" -j "$parallel"
}

sanitizer_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g -DNDEBUG"
                 "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g -DNDEBUG")

echo "== main build"
# The benchmarks are built (not run) so that they keep compiling.
configure_and_build build "$jobs" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRAMOR_BUILD_BENCHMARKS=ON
(cd "$root/build" && ctest -j "$jobs" --output-on-failure)

echo "== address and undefined-behaviour sanitizers"
configure_and_build build-asan "$sanitizer_jobs" "${sanitizer_flags[@]}" -DVELTRAMOR_SANITIZERS=address,undefined
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest -j "$jobs" --output-on-failure)

echo "== thread sanitizer (threading tests)"
cmake -S "$root" -B "$root/build-tsan" -G Ninja "${sanitizer_flags[@]}" -DVELTRAMOR_SANITIZERS=thread > /dev/null
cmake --build "$root/build-tsan" -j "$sanitizer_jobs" --target VeltramorTests ClapHostTests
(cd "$root/build-tsan" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest -j "$jobs" --output-on-failure -R Threading --no-tests=ignore)

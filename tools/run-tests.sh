#!/usr/bin/env bash
# Installs what is needed, builds VELTRAMOR and runs every test: the main build, then the suite
# again under AddressSanitizer and UndefinedBehaviorSanitizer, a bounded fuzzing run of the readers
# of outside data, then the threading tests under ThreadSanitizer.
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

echo "== fuzzing the state block, preset file and audio import readers (60 s each)"
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DVELTRAMOR_BUILD_FUZZERS=ON \
    -DVELTRAMOR_BUILD_TESTS=OFF "${sanitizer_flags[@]}" > /dev/null
cmake --build "$root/build-fuzz" -j "$sanitizer_jobs" --target StateBlockFuzzer PresetFileFuzzer ImportFuzzer
python3 "$root/fuzz/make-seeds.py" "$root/build-fuzz/seeds"
# name:harness:dictionary
for target in state:StateBlockFuzzer:veltramor.dict preset:PresetFileFuzzer:veltramor.dict \
              import:ImportFuzzer:audio.dict; do
    IFS=: read -r name harness dictionary <<< "$target"
    corpus="$root/build-fuzz/corpus/$name"
    mkdir -p "$corpus"
    (cd "$root/build-fuzz" && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
        "fuzz/$harness" -max_total_time=60 -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
        -dict="$root/fuzz/$dictionary" "$corpus" "seeds/$name")
done

echo "== thread sanitizer (threading tests)"
cmake -S "$root" -B "$root/build-tsan" -G Ninja "${sanitizer_flags[@]}" -DVELTRAMOR_SANITIZERS=thread > /dev/null
cmake --build "$root/build-tsan" -j "$sanitizer_jobs" --target VeltramorTests ClapHostTests
(cd "$root/build-tsan" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest -j "$jobs" --output-on-failure -R Threading --no-tests=ignore)

#!/usr/bin/env bash
# Installs this build's plug-ins the way the README does (cmake --install --strip) into a scratch
# home, then checks what a user would get: both plug-ins in ~/.vst3 and ~/.clap, no debug
# information in either, the run bits a shared library has, and both still loading in our hosts.
#   installed-plugins.sh <cmake> <build dir> <config> <readelf> <Vst3HostTest> <ClapHostTests>
#                        <FftwHostUnloadTest>
set -uo pipefail
cmake="$1" build="$2" config="$3" readelf="$4" vst3_host="$5" clap_host="$6" unload_host="$7"

home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

if ! env -u DESTDIR HOME="$home" "$cmake" --install "$build" --config "$config" --strip; then
    echo "FAILED: cmake --install --strip"
    exit 1
fi

clap="$home/.clap/VELTRAMOR.clap"
vst3="$home/.vst3/VELTRAMOR.vst3"
vst3_binaries=("$vst3"/Contents/*-linux/VELTRAMOR.so)

[ -f "$clap" ] || fail "no $clap"
[ -f "${vst3_binaries[0]}" ] || fail "no VELTRAMOR.so under $vst3/Contents/<arch>-linux"

for binary in "$clap" "${vst3_binaries[@]}"; do
    [ -f "$binary" ] || continue

    if ! sections="$("$readelf" -S -W "$binary")"; then
        fail "$binary is not an ELF file readelf can read"
    elif grep -q '\.debug_' <<< "$sections"; then
        fail "$binary keeps its debug information: $(grep -o '\.debug_[a-z_]*' <<< "$sections" | tr '\n' ' ')"
    fi

    mode="$(stat -c %a "$binary")"
    (( (8#$mode & 8#111) == 8#111 )) || fail "$binary has mode $mode: not executable by owner, group and others"

    echo "$binary: $(stat -c %s "$binary") bytes, mode $mode"
done

# The hosts take VELTRAMOR_TEST_PLUGIN in place of the built plug-in: first make sure they do (a
# missing file must fail), so that passing below means the installed copies loaded.
if VELTRAMOR_TEST_PLUGIN="$home/missing.clap" "$clap_host" \
        --gtest_filter=ClapHost.entryAndFactoryDescribeOneVeltramorEffect > /dev/null 2>&1; then
    fail "the CLAP host ignores VELTRAMOR_TEST_PLUGIN"
fi
if VELTRAMOR_TEST_PLUGIN="$home/missing.vst3" "$vst3_host" \
        --gtest_filter=Vst3Host.bundleDescribesTheEffect > /dev/null 2>&1; then
    fail "the VST3 host ignores VELTRAMOR_TEST_PLUGIN"
fi

VELTRAMOR_TEST_PLUGIN="$vst3" "$vst3_host" || fail "the installed VST3 in the VST3 host"
VELTRAMOR_TEST_PLUGIN="$clap" "$clap_host" || fail "the installed CLAP in the CLAP host"
# (Leak checks off: an address-sanitizer build's plug-ins load libjack, which leaks on every load.)
ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
    VELTRAMOR_TEST_CLAP="$clap" VELTRAMOR_TEST_VST3="${vst3_binaries[0]}" "$unload_host" \
    || fail "a host that plans with FFTW after unloading the installed plug-ins"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "both installed plug-ins are stripped, executable and load in the hosts"

#!/usr/bin/env bash
# Installs every Debian 12 package needed to build, run and test VELTRAMOR. Says nothing when all of
# them are already there; otherwise it names what it installs and lets apt show its progress.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

packages=(
    # toolchain
    cmake ninja-build g++ clang pkg-config ccache
    # JUCE (Debian's module sources and juceaide) and the system libraries it is built against
    juce-modules-source libasound2-dev libjack-jackd2-dev libfreetype-dev libx11-dev libxext-dev
    libxinerama-dev libxrandr-dev libxcursor-dev libgl-dev libpng-dev libjpeg-dev zlib1g-dev
    libflac-dev libvorbis-dev libogg-dev fonts-dejavu-core
    # FFTW (single precision) behind the spectral frames
    libfftw3-dev
    # libsndfile decodes the audio files a user imports
    libsndfile1-dev
    # tests, benchmarks, sanitizer and fuzzing runtimes
    libgtest-dev libgmock-dev libbenchmark-dev libclang-rt-14-dev
    # the standalone program and the CLAP editor under a virtual display; a CLAP host's scanner
    xvfb xauth qtractor
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null | grep -qx installed; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing ${#missing[@]} Debian packages (a fresh machine takes a few minutes):"
echo "  ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
echo "== apt-get update"
$SUDO apt-get update
echo "== apt-get install"
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
echo "Debian packages installed."

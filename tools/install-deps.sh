#!/usr/bin/env bash
# Installs every Debian 12 package needed to build, run and test VELTRAMOR.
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
    # FFTW (single precision) behind juce::dsp::FFT
    libfftw3-dev
    # libsndfile, which decodes imported audio files
    libsndfile1-dev
    # tests, benchmarks, sanitizer and fuzzing runtimes
    libgtest-dev libgmock-dev libbenchmark-dev libclang-rt-14-dev
    # the standalone program and the CLAP editor under a virtual display; a CLAP host's scanner
    xvfb xauth qtractor
)

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${packages[@]}" > /dev/null

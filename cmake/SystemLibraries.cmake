# Debian's JUCE uses the system's image, compression and audio codec libraries instead of its own
# copies; they have to be linked explicitly. fftw3f (single precision, GPL-2-or-later) backs the
# engine's own transforms (RealFft) and juce::dsp::FFT (JUCE_DSP_USE_STATIC_FFTW in JuceOptions.cmake).
# sndfile (LGPL-2.1-or-later) decodes the donor import's audio files.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VELTRAMOR_SYSTEM_LIBS REQUIRED IMPORTED_TARGET
    libpng libjpeg zlib flac vorbis vorbisenc vorbisfile ogg alsa jack freetype2 fftw3f sndfile)

# FFTW's planner is shared with the host and other plug-ins in the process; its threads library
# (part of libfftw3-dev, without a pkg-config file) makes the planner thread-safe.
find_package(Threads REQUIRED)
find_library(VELTRAMOR_FFTW3F_THREADS fftw3f_threads HINTS ${VELTRAMOR_SYSTEM_LIBS_LIBRARY_DIRS} REQUIRED)

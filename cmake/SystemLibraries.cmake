# Debian's JUCE uses the system's image, compression and audio codec libraries instead of its own
# copies; they have to be linked explicitly. fftw3f (single precision, GPL-2-or-later) backs
# juce::dsp::FFT (JUCE_DSP_USE_STATIC_FFTW in JuceOptions.cmake). sndfile (LGPL-2.1-or-later)
# decodes the donor import's audio files.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VELTRAMOR_SYSTEM_LIBS REQUIRED IMPORTED_TARGET
    libpng libjpeg zlib flac vorbis vorbisenc vorbisfile ogg alsa jack freetype2 fftw3f sndfile)

# Debian's JUCE uses the system's image, compression and audio codec libraries instead of its own
# copies; they have to be linked explicitly.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VELTRAMOR_SYSTEM_LIBS REQUIRED IMPORTED_TARGET
    libpng libjpeg zlib flac vorbis vorbisenc vorbisfile ogg alsa jack freetype2)

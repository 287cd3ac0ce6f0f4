# JUCE configuration shared by every target that compiles JUCE modules.
set(VELTRAMOR_JUCE_DEFINITIONS
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    # The donor import decodes through libsndfile (SystemLibraries.cmake); the framework's MP3
    # decoder is not built.
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_ALSA=1
    JUCE_JACK=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    # juce::dsp::FFT runs on FFTW (linked in SystemLibraries.cmake) instead of its slow fallback;
    # JUCE still makes the plans in the FFT's constructor, never on the audio thread.
    JUCE_DSP_USE_STATIC_FFTW=1)

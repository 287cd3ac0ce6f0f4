#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class SpectralEngine;

/** The processor's preset list: the built-in presets, then the user's preset files. */
class PresetManager
{
public:
    PresetManager (juce::AudioProcessorValueTreeState& parameters, SpectralEngine& engine);

    /** Name of the preset last loaded or saved. */
    juce::String getCurrentPresetName() const { return currentPresetName; }
    /** Index of that preset in the list. */
    int getCurrentIndex() const noexcept { return currentIndex; }

private:
    //==============================================================================
    juce::AudioProcessorValueTreeState& apvts;
    SpectralEngine& engine;
    juce::String currentPresetName { "Init" };
    int currentIndex = 0;
};

#include "presets/PresetManager.h"

#include "engine/SpectralEngine.h"

PresetManager::PresetManager (juce::AudioProcessorValueTreeState& parameters, SpectralEngine& e)
    : apvts (parameters), engine (e)
{
}

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Builds the processor's 20 host-visible parameters, in the order hosts list them. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

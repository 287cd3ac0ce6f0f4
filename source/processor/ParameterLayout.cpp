/*
 * Builds the processor's host-visible parameters, each pairing an identifier from ParameterIds
 * with a display name, range and default. The order of the add calls is the order hosts list them.
 * These defaults are what ParameterDocument gives a parameter that a document leaves unnamed or
 * values badly.
 */
#include "processor/ParameterLayout.h"

#include "processor/ParameterIds.h"

namespace
{
    // Every identifier carries version hint 0; hosts store parameters by it.
    juce::ParameterID id (const char* identifier) { return { identifier, 0 }; }

    using Float = juce::AudioParameterFloat;
    using Bool  = juce::AudioParameterBool;
    using Int   = juce::AudioParameterInt;
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // The plain (identifier, name, min, max, default) constructor: linear, step 0.01 from the minimum.
    layout.add (std::make_unique<Float> (id (ParameterIds::morph),        "Morph",        0.0f,   1.0f,  0.5f));
    layout.add (std::make_unique<Float> (id (ParameterIds::grain),        "Grain",        0.0f,   1.0f,  0.0f));
    layout.add (std::make_unique<Float> (id (ParameterIds::formant),      "Formant",      0.0f,   1.0f,  0.5f));
    layout.add (std::make_unique<Float> (id (ParameterIds::scatter),      "Scatter",      0.0f,   1.0f,  0.3f));
    layout.add (std::make_unique<Float> (id (ParameterIds::drywet),       "Dry/Wet",      0.0f,   1.0f,  0.8f));
    // The processor acts on this value's edges, not its level: off to on starts a recording, and
    // on to off finishes one.
    layout.add (std::make_unique<Bool>  (id (ParameterIds::recTrigger),   "Record",       false));
    // Also switched on from the message thread after a capture auto-engages the freeze in effect
    // mode.
    layout.add (std::make_unique<Bool>  (id (ParameterIds::engage),       "Engage",       false));
    layout.add (std::make_unique<Float> (id (ParameterIds::pitch),        "Pitch",        -12.0f, 12.0f, 0.0f));
    layout.add (std::make_unique<Bool>  (id (ParameterIds::reverse),      "Reverse",      false));
    layout.add (std::make_unique<Bool>  (id (ParameterIds::midiMode),     "MIDI Mode",    false));
    // Played notes are pitched relative to this value: note 64 with the default root 60 plays 4
    // above the donor.
    layout.add (std::make_unique<Int>   (id (ParameterIds::rootNote),     "Root Note",    0, 127, 60));
    // The processor snaps this value to 1, 2, 3 or 5 seconds; for example 3.2 lies at or below 4.0
    // and so gives 3 seconds.
    layout.add (std::make_unique<Float> (id (ParameterIds::recLength),    "Rec Length",   1.0f,   5.0f,  5.0f));
    layout.add (std::make_unique<Bool>  (id (ParameterIds::autoEngage),   "Auto Engage",  false));
    layout.add (std::make_unique<Bool>  (id (ParameterIds::latch),        "Latch",        false));
    layout.add (std::make_unique<Bool>  (id (ParameterIds::phraseEngage), "Phrase Loop",  false));
    layout.add (std::make_unique<Bool>  (id (ParameterIds::effectAdsr),   "Effect ADSR",  false));
    layout.add (std::make_unique<Float> (id (ParameterIds::adsrAttack),   "Attack",       0.001f, 5.0f,  0.01f));
    layout.add (std::make_unique<Float> (id (ParameterIds::adsrDecay),    "Decay",        0.001f, 5.0f,  0.2f));
    layout.add (std::make_unique<Float> (id (ParameterIds::adsrSustain),  "Sustain",      0.0f,   1.0f,  1.0f));
    layout.add (std::make_unique<Float> (id (ParameterIds::adsrRelease),  "Release",      0.001f, 10.0f, 0.5f));

    return layout;
}

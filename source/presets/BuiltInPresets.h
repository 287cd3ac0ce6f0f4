#pragma once

#include <array>

/** One built-in preset: the values it gives the parameters it names. The parameters it leaves out
    ("rootNote", "recLength", "autoEngage", "latch", "effectAdsr") keep theirs, and it always turns
    "recTrigger" and "engage" off.
*/
struct FactoryPreset
{
    const char* name;
    float morph, grain, formant, scatter, drywet;
    float pitch;                                   // semitones
    bool phraseEngage, midiMode, reverse;
    float adsrAttack, adsrDecay;                   // seconds
    float adsrSustain;                             // level 0..1
    float adsrRelease;                             // seconds
};

inline constexpr int numFactoryPresets = 12;

/** The built-in presets in list order; "Init" equals the parameters' defaults. */
const std::array<FactoryPreset, numFactoryPresets>& getFactoryPresetTable();

/*
 * Supplies the fixed list of built-in presets as one table built on first call. Callers get a
 * reference to the same array every time, and it lives until the program ends.
 */
#include "presets/BuiltInPresets.h"

const std::array<FactoryPreset, numFactoryPresets>& getFactoryPresetTable()
{
    // A function-local static: built once on first use, safely against concurrent first use.
    static const std::array<FactoryPreset, numFactoryPresets> table {{
        //  name               morph grain formant scatter drywet pitch  phrase midi   reverse attack decay sustain release
        { "Init",              0.5f, 0.0f, 0.5f,   0.3f,   0.8f,  0.0f,  false, false, false,  0.01f,  0.2f,  1.0f,   0.5f },
        { "Deep Freeze",       1.0f, 0.0f, 0.8f,   0.0f,   1.0f,  0.0f,  false, false, false,  0.01f,  0.2f,  1.0f,   0.5f },
        { "Shimmer Freeze",    1.0f, 0.0f, 0.7f,   0.1f,   1.0f,  0.0f,  false, false, false,  0.01f,  0.2f,  1.0f,   0.5f },
        { "Glitch Freeze",     1.0f, 0.4f, 0.2f,   1.0f,   1.0f,  0.0f,  false, false, false,  0.01f,  0.2f,  1.0f,   0.5f },
        { "Phrase Loop",       0.3f, 0.0f, 0.3f,   0.1f,   0.9f,  0.0f,  true,  false, false,  0.01f,  0.2f,  1.0f,   0.5f },
        { "Phrase+Formant",    0.3f, 0.0f, 0.8f,   0.1f,   0.9f,  0.0f,  true,  false, false,  0.01f,  0.2f,  1.0f,   0.5f },
        { "Phrase Scatter",    0.3f, 0.2f, 0.4f,   0.8f,   0.85f, 0.0f,  true,  false, false,  0.01f,  0.2f,  1.0f,   0.5f },
        { "Grain Cloud",       0.5f, 0.9f, 0.3f,   0.8f,   0.9f,  0.0f,  false, false, false,  0.01f,  0.2f,  1.0f,   0.5f },
        { "Octave Shimmer",    0.7f, 0.0f, 0.6f,   0.1f,   0.9f,  12.0f, false, false, false,  0.01f,  0.2f,  1.0f,   0.5f },
        { "Pitch Down",        0.7f, 0.0f, 0.6f,   0.1f,   0.9f, -12.0f, false, false, false,  0.01f,  0.2f,  1.0f,   0.5f },
        { "MIDI Pad",          0.5f, 0.0f, 0.6f,   0.1f,   1.0f,  0.0f,  false, true,  false,  0.5f,   0.3f,  0.8f,   1.5f },
        { "MIDI Pluck",        0.4f, 0.2f, 0.4f,   0.2f,   1.0f,  0.0f,  false, true,  false,  0.005f, 0.15f, 0.0f,   0.3f },
    }};

    // Each row is aggregate-initialised in FactoryPreset's field order, so the column header must
    // follow that order. A new field needs a value in every row, or a row that omits trailing
    // values gets zero or false for them.
    return table;
}

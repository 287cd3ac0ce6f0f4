/*
 * Checks the processor's parameter layout against a table, its snapping of float values, and the
 * shape of its saved state. The table's order matters: the first test pairs the processor's
 * parameter at index i with the table's entry i, so entries must follow the order the host sees.
 */
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
    // One parameter's expectations: its ID, its display name, which JUCE class it must be, its
    // plain range and its default.
    struct ExpectedParameter
    {
        const char* id;
        const char* name;
        enum Kind { floatKind, boolKind, intKind } kind;
        // Plain (not normalised) values: the minimum and maximum are compared with the range's
        // start and end, and the default with the raw value the value tree state holds, within
        // 1e-5.
        float minimum, maximum, defaultValue;
    };

    // Declared defaults that fall between grid points read back as the nearest grid point.
    const ExpectedParameter expectedParameters[] = {
        { "morph",        "Morph",       ExpectedParameter::floatKind, 0.0f,   1.0f,  0.5f },
        { "grain",        "Grain",       ExpectedParameter::floatKind, 0.0f,   1.0f,  0.0f },
        { "formant",      "Formant",     ExpectedParameter::floatKind, 0.0f,   1.0f,  0.5f },
        { "scatter",      "Scatter",     ExpectedParameter::floatKind, 0.0f,   1.0f,  0.3f },
        { "drywet",       "Dry/Wet",     ExpectedParameter::floatKind, 0.0f,   1.0f,  0.8f },
        { "recTrigger",   "Record",      ExpectedParameter::boolKind,  0.0f,   1.0f,  0.0f },
        { "engage",       "Engage",      ExpectedParameter::boolKind,  0.0f,   1.0f,  0.0f },
        { "pitch",        "Pitch",       ExpectedParameter::floatKind, -12.0f, 12.0f, 0.0f },
        { "reverse",      "Reverse",     ExpectedParameter::boolKind,  0.0f,   1.0f,  0.0f },
        { "midiMode",     "MIDI Mode",   ExpectedParameter::boolKind,  0.0f,   1.0f,  0.0f },
        { "rootNote",     "Root Note",   ExpectedParameter::intKind,   0.0f,   127.0f, 60.0f },
        { "recLength",    "Rec Length",  ExpectedParameter::floatKind, 1.0f,   5.0f,  5.0f },
        { "autoEngage",   "Auto Engage", ExpectedParameter::boolKind,  0.0f,   1.0f,  0.0f },
        { "latch",        "Latch",       ExpectedParameter::boolKind,  0.0f,   1.0f,  0.0f },
        { "phraseEngage", "Phrase Loop", ExpectedParameter::boolKind,  0.0f,   1.0f,  0.0f },
        { "effectAdsr",   "Effect ADSR", ExpectedParameter::boolKind,  0.0f,   1.0f,  0.0f },
        { "adsrAttack",   "Attack",      ExpectedParameter::floatKind, 0.001f, 5.0f,  0.011f },
        { "adsrDecay",    "Decay",       ExpectedParameter::floatKind, 0.001f, 5.0f,  0.201f },
        { "adsrSustain",  "Sustain",     ExpectedParameter::floatKind, 0.0f,   1.0f,  1.0f },
        { "adsrRelease",  "Release",     ExpectedParameter::floatKind, 0.001f, 10.0f, 0.501f },
    };
}

TEST (ParameterLayout, twentyParametersInHostOrderWithNamesKindsRangesAndDefaults)
{
    PluginProcessor processor;
    const auto& parameters = processor.getParameters();
    // The table has twenty entries, so this count must pass before the loop indexes it; with more
    // parameters, i would run past the table.
    ASSERT_EQ (parameters.size(), 20);

    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto& expected = expectedParameters[i];
        // The ID, name and range calls need the ranged parameter interface; a null here stops the
        // test before anything is dereferenced.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (parameter, nullptr);
        SCOPED_TRACE (expected.id);

        EXPECT_EQ (parameter->getParameterID(), expected.id);
        EXPECT_EQ (parameter->getName (100), expected.name);
        EXPECT_EQ (parameter->getVersionHint(), 0);
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_FALSE (parameter->isMetaParameter());
        EXPECT_EQ (parameter->getLabel(), juce::String());

        switch (expected.kind)
        {
            case ExpectedParameter::floatKind:
                // Only float parameters carry this grid: steps of 0.01 and a linear mapping (skew
                // 1).
                ASSERT_NE (dynamic_cast<juce::AudioParameterFloat*> (parameter), nullptr);
                EXPECT_FLOAT_EQ (parameter->getNormalisableRange().interval, 0.01f);
                EXPECT_FLOAT_EQ (parameter->getNormalisableRange().skew, 1.0f);
                break;
            case ExpectedParameter::boolKind:
                EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (parameter), nullptr);
                break;
            case ExpectedParameter::intKind:
                EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (parameter), nullptr);
                break;
        }

        EXPECT_FLOAT_EQ (parameter->getNormalisableRange().start, expected.minimum);
        EXPECT_FLOAT_EQ (parameter->getNormalisableRange().end, expected.maximum);
        EXPECT_NEAR (processor.apvts.getRawParameterValue (expected.id)->load(), expected.defaultValue, 1.0e-5f);
    }
}

TEST (ParameterLayout, floatValuesSnapToTheGridCountedFromTheMinimum)
{
    struct Case { const char* id; float written; float readBack; };
    const Case cases[] = {
        { "pitch",      3.456f, 3.46f },
        { "recLength",  2.344f, 2.34f },
        { "adsrAttack", 0.005f, 0.001f },
        { "adsrAttack", 0.3f,   0.301f },
        { "adsrRelease", 9.9999f, 10.0f },
        { "morph",      1.7f,   1.0f },
    };

    PluginProcessor processor;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " <- " + juce::String (c.written));
        auto* parameter = processor.apvts.getParameter (c.id);
        // The host-facing setter takes a normalised 0..1 value, so the plain value is converted
        // first; the raw value read back is plain again.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (c.written));
        EXPECT_NEAR (processor.apvts.getRawParameterValue (c.id)->load(), c.readBack, 1.0e-4f);
    }
}

// Each parameter is saved as a PARAM child with a "value" property under a root of type
// "Parameters". rootNote is looked up by its ID rather than by position, and its default of 60
// must come back unchanged.
TEST (ParameterLayout, stateDocumentIsAParametersTreeWithOneParamChildPerParameter)
{
    PluginProcessor processor;
    const auto state = processor.apvts.copyState();

    EXPECT_EQ (state.getType().toString(), "Parameters");
    EXPECT_EQ (state.getNumChildren(), 20);

    for (int i = 0; i < state.getNumChildren(); ++i)
    {
        EXPECT_EQ (state.getChild (i).getType().toString(), "PARAM");
        EXPECT_TRUE (state.getChild (i).hasProperty ("value"));
    }

    EXPECT_EQ ((double) state.getChildWithProperty ("id", "rootNote").getProperty ("value"), 60.0);
}

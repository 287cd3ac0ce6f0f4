// Every path reaches the output where the reported latency puts it: an impulse through the dry
// path, and the first sound of a freeze, a phrase or a note, come out 2048 samples after their
// input or their switch, as a host that compensates the latency expects; a released freeze
// fades out as late.

#include "processor/ParameterIds.h"
#include "support/ProcessorHarness.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    constexpr double rate = 44100.0;
    constexpr int reportedLatency = 2048;
    constexpr int tolerance = 64;
    // The freeze gain's ramp, 15 ms.
    constexpr int gainRamp = (int) (0.015 * rate);

    enum class Path { dry, freeze, freezeRelease, phrase, voice };

    struct Case
    {
        const char* name;
        Path path;
        float morph;
        float formant;
    };

    // Where the output first goes above `level` at or after `from`; -1 when never.
    int firstSampleAbove (const juce::AudioBuffer<float>& output, int from, float level)
    {
        for (int i = from; i < output.getNumSamples(); ++i)
            for (int channel = 0; channel < output.getNumChannels(); ++channel)
                if (std::abs (output.getSample (channel, i)) > level)
                    return i;

        return -1;
    }

    // The last sample above `level`; -1 when none.
    int lastSampleAbove (const juce::AudioBuffer<float>& output, float level)
    {
        for (int i = output.getNumSamples(); --i >= 0;)
            for (int channel = 0; channel < output.getNumChannels(); ++channel)
                if (std::abs (output.getSample (channel, i)) > level)
                    return i;

        return -1;
    }

    // The harmonics of 110 Hz at 1/k: a donor rich enough that any path's onset shows at once.
    juce::AudioBuffer<float> richDonor()
    {
        return signals::harmonicBuffer (2, 110.0, rate, 44100, 8, 0.15f, 0.3);
    }
}

TEST (PathLatency, everyPathComesOutAtTheReportedLatency)
{
    const Case cases[] = {
        { "dry",                       Path::dry,           0.5f, 0.0f },
        { "freeze",                    Path::freeze,        0.5f, 0.0f },
        { "freeze, morph 1",           Path::freeze,        1.0f, 0.0f },
        { "freeze released",           Path::freezeRelease, 0.5f, 0.0f },
        { "freeze released, morph 1",  Path::freezeRelease, 1.0f, 0.0f },
        { "phrase",                    Path::phrase,        0.5f, 0.0f },
        { "phrase, formant 0.5",       Path::phrase,        0.5f, 0.5f },
        { "voice at morph 0",          Path::voice,         0.0f, 0.0f },
        { "voice at morph 0.5",        Path::voice,         0.5f, 0.0f },
        { "voice at morph 1",          Path::voice,         1.0f, 0.0f },
        // The grain cloud's case joins here.
    };

    // The event comes on a block edge; the blocks leave it at different places on the hop grid.
    constexpr int event = 20480 + 192;

    for (const auto& c : cases)
    {
        for (const auto blockSize : { 64, 333, 512 + 64 })
        {
            SCOPED_TRACE (testing::Message() << c.name << ", blocks of " << blockSize);
            const auto eventAt = event / blockSize * blockSize;

            ProcessorHarness harness (rate);
            harness.loadDonor (richDonor());
            harness.setParameter (ParameterIds::morph, c.morph);
            harness.setParameter (ParameterIds::formant, c.formant);
            harness.setParameter (ParameterIds::scatter, 0.0f);
            harness.setParameter (ParameterIds::drywet, 1.0f);
            harness.setParameter (ParameterIds::adsrAttack, 0.001f);
            harness.setParameter (ParameterIds::adsrSustain, 1.0f);

            if (c.path == Path::voice)
            {
                harness.setParameter (ParameterIds::midiMode, 1.0f);
                harness.setParameter (ParameterIds::engage, 1.0f);
                harness.addMidi (juce::MidiMessage::noteOn (1, 60, 1.0f), eventAt);
            }

            if (c.path == Path::freezeRelease)
                harness.setParameter (ParameterIds::engage, 1.0f);

            constexpr int length = 20480 + 192 + reportedLatency + 8192;
            juce::AudioBuffer<float> input (2, length);
            input.clear();

            if (c.path == Path::dry)
                for (int channel = 0; channel < 2; ++channel)
                    input.setSample (channel, eventAt, 0.5f);

            juce::AudioBuffer<float> before (2, eventAt), after (2, length - eventAt);
            before.copyFrom (0, 0, input, 0, 0, eventAt);
            before.copyFrom (1, 0, input, 1, 0, eventAt);
            after.copyFrom (0, 0, input, 0, eventAt, length - eventAt);
            after.copyFrom (1, 0, input, 1, eventAt, length - eventAt);

            const auto first = harness.run (before, blockSize);

            if (c.path == Path::phrase)
                harness.setParameter (ParameterIds::phraseEngage, 1.0f);

            if (c.path == Path::freeze)
                harness.setParameter (ParameterIds::engage, 1.0f);

            if (c.path == Path::freezeRelease)
                harness.setParameter (ParameterIds::engage, 0.0f);

            const auto second = harness.run (after, blockSize);

            juce::AudioBuffer<float> output (2, length);
            output.copyFrom (0, 0, first, 0, 0, eventAt);
            output.copyFrom (1, 0, first, 1, 0, eventAt);
            output.copyFrom (0, eventAt, second, 0, 0, length - eventAt);
            output.copyFrom (1, eventAt, second, 1, 0, length - eventAt);

            // A released freeze: the end of its fade, one gain ramp after where the latency puts
            // the switch, against the level it held before.
            if (c.path == Path::freezeRelease)
            {
                const auto steady = signals::peakLevel (output.getReadPointer (0) + eventAt - 4096, 4096);
                EXPECT_GT (steady, 0.05f);
                const auto expected = eventAt + reportedLatency + gainRamp;
                const auto heard = lastSampleAbove (output, 0.001f * steady);
                EXPECT_NEAR (heard, expected, tolerance) << heard - expected << " samples from the reported latency";
                continue;
            }

            // The impulse itself, or the level the path settles at; heard from -60 dB on, where
            // a ramp's onset shows whatever the phase of the waveform it brings in.
            const auto expected = eventAt + reportedLatency;
            const auto steady = c.path == Path::dry ? 0.5f
                                                    : signals::peakLevel (output.getReadPointer (0) + expected + 4096, 4096);
            EXPECT_GT (steady, 0.05f);
            const auto heard = firstSampleAbove (output, 0, 0.001f * steady);

            EXPECT_NEAR (heard, expected, tolerance) << heard - expected << " samples from the reported latency";
        }
    }
}

// Every path reaches the output where the reported latency puts it: an impulse through the dry
// path, and the first sound of a freeze, a phrase or a note, come out 2048 samples after their
// input or their switch, as a host that compensates the latency expects; a released freeze or
// phrase fades out as late, and the effect envelope's attack shapes what it plays from there.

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

    enum class Path { dry, freeze, freezeRelease, phrase, phraseRelease, briefPhrase, voice, freezeEnvelope,
                      phraseEnvelope };

    // A brief phrase is switched off this many samples after its switch on.
    constexpr int briefPhraseSamples = 1024;
    // The effect envelope's attack, in seconds, and the dry/wet that keeps the shaped effect below
    // the limiter's first stage, so that the output follows the envelope in proportion.
    constexpr float envelopeAttackSeconds = 0.1f;
    constexpr float envelopeDrywet = 0.25f;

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

    // Root mean square of both channels over the two periods of the donor's 110 Hz around
    // `centre`: a level that follows an envelope without the waveform's ripple.
    double levelAround (const juce::AudioBuffer<float>& output, int centre)
    {
        constexpr int twoPeriods = 802;
        auto sum = 0.0;

        for (int channel = 0; channel < output.getNumChannels(); ++channel)
            for (int i = centre - twoPeriods / 2; i < centre + twoPeriods / 2; ++i)
                sum += (double) output.getSample (channel, i) * output.getSample (channel, i);

        return std::sqrt (sum / (2 * twoPeriods));
    }

    // Where the level first reaches `share` of `steady` at or after `from`; -1 when never.
    int firstReaching (const juce::AudioBuffer<float>& output, int from, int to, double share, double steady)
    {
        for (int i = from; i < to; ++i)
            if (levelAround (output, i) >= share * steady)
                return i;

        return -1;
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
        { "phrase released",           Path::phraseRelease, 0.5f, 0.0f },
        { "phrase on for 1024 samples", Path::briefPhrase,  0.5f, 0.0f },
        { "freeze, effect envelope",   Path::freezeEnvelope, 0.5f, 0.0f },
        { "freeze, morph 1, effect envelope", Path::freezeEnvelope, 1.0f, 0.0f },
        { "phrase, effect envelope",   Path::phraseEnvelope, 0.5f, 0.0f },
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

            const auto envelope = c.path == Path::freezeEnvelope || c.path == Path::phraseEnvelope;

            if (envelope)
            {
                harness.setParameter (ParameterIds::effectAdsr, 1.0f);
                harness.setParameter (ParameterIds::adsrAttack, envelopeAttackSeconds);
                harness.setParameter (ParameterIds::drywet, envelopeDrywet);
            }

            if (c.path == Path::voice)
            {
                harness.setParameter (ParameterIds::midiMode, 1.0f);
                harness.setParameter (ParameterIds::engage, 1.0f);
                harness.addMidi (juce::MidiMessage::noteOn (1, 60, 1.0f), eventAt);
            }

            if (c.path == Path::freezeRelease)
                harness.setParameter (ParameterIds::engage, 1.0f);

            if (c.path == Path::phraseRelease)
                harness.setParameter (ParameterIds::phraseEngage, 1.0f);

            constexpr int length = 20480 + 192 + reportedLatency + 16384;
            juce::AudioBuffer<float> input (2, length);
            input.clear();

            if (c.path == Path::dry)
                for (int channel = 0; channel < 2; ++channel)
                    input.setSample (channel, eventAt, 0.5f);

            juce::AudioBuffer<float> output (2, length);

            // Runs [from, to) of the input, in blocks of blockSize from `from` on.
            const auto runPart = [&] (int from, int to)
            {
                juce::AudioBuffer<float> part (2, to - from);
                part.copyFrom (0, 0, input, 0, from, to - from);
                part.copyFrom (1, 0, input, 1, from, to - from);
                const auto rendered = harness.run (part, blockSize);
                output.copyFrom (0, from, rendered, 0, 0, to - from);
                output.copyFrom (1, from, rendered, 1, 0, to - from);
            };

            runPart (0, eventAt);

            if (c.path == Path::phrase || c.path == Path::briefPhrase || c.path == Path::phraseEnvelope)
                harness.setParameter (ParameterIds::phraseEngage, 1.0f);

            if (c.path == Path::freeze || c.path == Path::freezeEnvelope)
                harness.setParameter (ParameterIds::engage, 1.0f);

            if (c.path == Path::freezeRelease)
                harness.setParameter (ParameterIds::engage, 0.0f);

            if (c.path == Path::phraseRelease)
                harness.setParameter (ParameterIds::phraseEngage, 0.0f);

            if (c.path == Path::briefPhrase)
            {
                runPart (eventAt, eventAt + briefPhraseSamples);
                harness.setParameter (ParameterIds::phraseEngage, 0.0f);
                runPart (eventAt + briefPhraseSamples, length);
            }
            else
            {
                runPart (eventAt, length);
            }

            // A released freeze or phrase: the end of its fade, one gain ramp after where the
            // latency puts the switch, against the level it held before.
            if (c.path == Path::freezeRelease || c.path == Path::phraseRelease)
            {
                const auto steady = signals::peakLevel (output.getReadPointer (0) + eventAt - 4096, 4096);
                EXPECT_GT (steady, 0.05f);
                const auto expected = eventAt + reportedLatency + gainRamp;
                const auto heard = lastSampleAbove (output, 0.001f * steady);
                EXPECT_NEAR (heard, expected, tolerance) << heard - expected << " samples from the reported latency";
                continue;
            }

            // A phrase switched off again before its first sound came out: heard all the same,
            // from where the latency puts its switch on to one gain ramp after where it puts its
            // switch off. Without formant it plays the donor as it is, at full level.
            if (c.path == Path::briefPhrase)
            {
                const auto donorPeak = signals::peakLevel (richDonor().getReadPointer (0), 44100);
                const auto start = firstSampleAbove (output, 0, 0.001f * donorPeak);
                const auto end = lastSampleAbove (output, 0.001f * donorPeak);
                EXPECT_NEAR (start, eventAt + reportedLatency, tolerance) << start - eventAt << " samples after the switch on";
                EXPECT_NEAR (end, eventAt + briefPhraseSamples + reportedLatency + gainRamp, tolerance)
                    << end - eventAt - briefPhraseSamples << " samples after the switch off";
                continue;
            }

            // Under the effect envelope: its attack starts where the latency puts the switch, so
            // the level reaches half the settled one half an attack later (the gain ramp under it
            // is over by then).
            if (envelope)
            {
                const auto attack = (int) (harness.getParameter (ParameterIds::adsrAttack) * rate);
                const auto steady = levelAround (output, eventAt + reportedLatency + attack + 4096);
                EXPECT_GT (steady, 0.01);
                const auto expected = eventAt + reportedLatency + attack / 2;
                const auto halfway = firstReaching (output, eventAt, length - 1024, 0.5, steady);
                EXPECT_NEAR (halfway, expected, tolerance) << halfway - expected << " samples from the reported latency";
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

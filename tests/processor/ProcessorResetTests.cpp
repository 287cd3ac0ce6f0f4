// The processor's reset, as every wrapper calls it where the host resets: buffers and voices go,
// the donor, the slots, the switches and the parameters stay.

#include "support/AllocationCounter.h"
#include "support/ProcessorHarness.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;

    float peakOf (const juce::AudioBuffer<float>& buffer)
    {
        auto peak = 0.0f;

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            peak = std::max (peak, buffer.getMagnitude (channel, 0, buffer.getNumSamples()));

        return peak;
    }

    /** A harness with a donor, playing it: the freeze, or a latched MIDI voice. */
    std::unique_ptr<ProcessorHarness> playing (bool midiMode)
    {
        auto harness = std::make_unique<ProcessorHarness> (rate, blockSize);
        harness->loadDonor (signals::sineBuffer (2, 220.0, rate, 48000, 0.5f));
        harness->setParameter ("drywet", 1.0f);

        if (midiMode)
        {
            harness->setParameter ("midiMode", 1.0f);
            harness->setParameter ("latch", 1.0f);
            harness->addMidi (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), harness->getSamplesRun());
        }
        else
        {
            harness->setParameter ("engage", 1.0f);
        }

        return harness;
    }
}

TEST (ProcessorReset, keepsTheDonorTheSlotsTheSwitchesAndTheParameters)
{
    for (auto midiMode : { false, true })
    {
        SCOPED_TRACE (midiMode ? "MIDI mode" : "effect mode");
        auto harness = playing (midiMode);
        EXPECT_GT (peakOf (harness->runSilence (20 * blockSize, blockSize)), 0.01f);

        auto& engine = harness->processor->engine;
        const auto donorLength = engine.donorLength.load();
        harness->processor->reset();

        EXPECT_EQ (engine.donorLength.load(), donorLength);
        EXPECT_TRUE (engine.donorValid);
        EXPECT_TRUE (engine.donorSlots[0].hasData.load());
        EXPECT_EQ (engine.freeze.isEngaged(), ! midiMode);   // MIDI mode follows "engage", which is off
        EXPECT_EQ (engine.phrase.reader().crossfadeRemaining, 0);
        EXPECT_EQ (harness->getParameter ("drywet"), 1.0f);

        for (const auto& voice : engine.voices)
            EXPECT_FALSE (voice.active || voice.envelope.isActive());

        for (const auto& grain : engine.grains)
            EXPECT_FALSE (grain.active);
    }
}

TEST (ProcessorReset, allocatesNothing)
{
    auto harness = playing (false);
    harness->runSilence (20 * blockSize, blockSize);

    const AllocationCounter counter;
    harness->processor->reset();
    EXPECT_EQ (counter.count(), 0u);
}

TEST (ProcessorReset, aResetThatFindsADonorWriterIsCarriedOutByTheNextBlock)
{
    for (auto midiMode : { false, true })
    {
        SCOPED_TRACE (midiMode ? "MIDI mode" : "effect mode");
        auto harness = playing (midiMode);

        // No donor in effect mode and nothing engaged: only the delayed input sounds.
        if (! midiMode)
            harness->setParameter ("engage", 0.0f);

        harness->run (signals::sineBuffer (2, 330.0, rate, 20 * blockSize, 0.5f), blockSize);

        {
            // A writer holds the engine while the host resets.
            const DonorHandover::WriteScope writer (harness->processor->engine.handover);
            harness->processor->reset();
        }

        // The delayed input went at once, the voice with the first block that gets the engine.
        EXPECT_EQ (peakOf (harness->runSilence (blockSize, blockSize)), 0.0f);

        if (midiMode)
        {
            for (const auto& voice : harness->processor->engine.voices)
                EXPECT_FALSE (voice.active || voice.envelope.isActive());
        }
    }
}

TEST (ProcessorReset, nothingOfAPhraseWithFormantComesOutAfterIt)
{
    auto harness = std::make_unique<ProcessorHarness> (rate, blockSize);
    harness->loadDonor (signals::sineBuffer (2, 220.0, rate, 48000, 0.5f));
    harness->setParameter ("drywet", 1.0f);
    harness->setParameter ("formant", 0.5f);
    harness->setParameter ("phraseEngage", 1.0f);
    ASSERT_GT (peakOf (harness->runSilence (40 * blockSize, blockSize)), 0.1f);

    harness->processor->reset();

    // The phrase starts again and reaches the output one frame later; until then the input is
    // silent and only the formant frames' smear of the new start may sound, far below the phrase.
    constexpr int frame = LatencyDelay::latencySamples;
    const auto after = harness->runSilence (2 * frame, blockSize);
    const auto restarted = signals::rms (after.getReadPointer (0) + frame, frame);
    ASSERT_GT (restarted, 0.1f);

    for (int channel = 0; channel < 2; ++channel)
        EXPECT_LT (signals::rms (after.getReadPointer (channel), frame), 0.1f * restarted) << channel;
}

TEST (ProcessorReset, aKeyCutByAResetDoesNotHoldALatchedVoice)
{
    auto harness = playing (true);   // latched, key 60 down
    harness->setParameter ("adsrRelease", 0.05f);
    harness->runSilence (20 * blockSize, blockSize);

    // The host resets; the key's note-off never comes.
    harness->processor->reset();

    harness->addMidi (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), harness->getSamplesRun());
    harness->runSilence (20 * blockSize, blockSize);
    harness->addMidi (juce::MidiMessage::noteOff (1, 60), harness->getSamplesRun());
    harness->runSilence (4 * blockSize, blockSize);
    EXPECT_TRUE (harness->processor->engine.isAnyVoiceActive());   // latched

    // Latch off: the key is up, so its voice releases and the output falls silent.
    harness->setParameter ("latch", 0.0f);
    harness->runSilence (40 * blockSize, blockSize);
    EXPECT_FALSE (harness->processor->engine.isAnyVoiceActive());
    EXPECT_EQ (peakOf (harness->runSilence (4 * blockSize, blockSize)), 0.0f);
}

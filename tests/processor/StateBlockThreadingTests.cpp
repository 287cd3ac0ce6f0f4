/*
 * Builds three saved state blocks from separately set-up processors, then restores and saves them
 * thirty times on the test thread while a second thread runs processBlock on a sine input. The
 * audio thread counts non-finite output samples. Once it is stopped, the test expects no such
 * samples, and a finite donor buffer.
 */
#include "processor/PluginProcessor.h"
#include "support/DonorFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
    // Fills slots 0, 1 and 2 with different seeds and lengths (maxDonorSamples, 3000 and 100000),
    // then selects slot seed % 3, so restored states change donor lengths under the audio thread.
    juce::MemoryBlock savedState (int seed, bool playing)
    {
        PluginProcessor source;

        for (auto [id, value] : { std::pair { "engage", playing ? 1.0f : 0.0f },
                                  std::pair { "phraseEngage", playing ? 1.0f : 0.0f },
                                  std::pair { "grain", playing ? 0.6f : 0.0f },
                                  std::pair { "drywet", 1.0f } })
        {
            auto* parameter = source.apvts.getParameter (id);
            // setValueNotifyingHost takes a normalised value, so the plain value is converted
            // first.
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        }

        DonorFixtures::fillSlot (source.engine, 0, seed, maxDonorSamples);
        DonorFixtures::fillSlot (source.engine, 1, seed + 1, 3000);
        DonorFixtures::fillSlot (source.engine, 2, seed + 2, 100000);
        source.engine.selectDonorSlot (seed % 3);

        juce::MemoryBlock block;
        source.getStateInformation (block);
        return block;
    }
}

TEST (StateBlockThreading, restoringAndSavingWhileBlocksRunKeepsEveryOutputSampleFinite)
{
    // Seeds 1, 4 and 7 all select slot 1, but the states differ in donor material and in whether
    // engage, phraseEngage and grain are on.
    const juce::MemoryBlock states[] = { savedState (1, true), savedState (4, false), savedState (7, true) };

    PluginProcessor processor;
    processor.prepareToPlay (44100.0, 512);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, nonFinite { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        double phase = 0.0;

        while (! stop.load())
        {
            for (int i = 0; i < buffer.getNumSamples(); ++i, phase += 0.05)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, i, 0.5f * (float) std::sin (phase));

            processor.processBlock (buffer, midi);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    if (! std::isfinite (buffer.getSample (c, i)))
                        ++nonFinite;

            ++blocks;
        }
    });

    juce::MemoryBlock saved;

    // Each round restores a state and saves it again at once, so both calls overlap blocks that
    // are running.
    for (int round = 0; round < 30; ++round)
    {
        const auto& state = states[round % 3];
        processor.setStateInformation (state.getData(), (int) state.getSize());
        processor.getStateInformation (saved);
        EXPECT_GT (saved.getSize(), 0u);
    }

    // Let the audio thread play the last restored state for a moment.
    for (const auto target = blocks.load() + 20; blocks.load() < target;)
        std::this_thread::yield();

    // The thread is joined before donorBuffer is read, so the final check does not race a block.
    stop = true;
    audio.join();

    EXPECT_EQ (nonFinite.load(), 0);
    EXPECT_TRUE (DonorFixtures::allFinite (processor.engine.donorBuffer));
}

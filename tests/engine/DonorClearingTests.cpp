// The working donor is cleared only as far as earlier donors reached. Whatever the order of
// captures (full, or cut short by a lowered target), slot changes, loads and empty slots, every
// donor sample past the donor length stays zero, so nothing of an older, longer donor can reach
// playback, the state block or an export.

#include "engine/SpectralEngine.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace
{
    constexpr double rate = 44100.0;
    constexpr int block = 512;

    const juce::AudioBuffer<float>& liveInput()
    {
        static const auto input = signals::noiseBuffer (2, maxDonorSamples + 4096, 0.5f, 21);
        return input;
    }

    /** Runs the live input through the engine's own capture, block by block, from sample 0. */
    void capture (SpectralEngine& engine, int numSamples, int targetAfterwards = -1)
    {
        engine.recordTargetLength = maxDonorSamples;
        engine.startRecording();
        juce::AudioBuffer<float> buffer (2, block);

        for (int done = 0; done < numSamples && engine.recording; done += block)
        {
            for (int channel = 0; channel < 2; ++channel)
                buffer.copyFrom (channel, 0, liveInput(), channel, done, block);

            engine.process (buffer);
        }

        // A target lowered below what is recorded cuts the capture back in the next block.
        if (targetAfterwards >= 0 && engine.recording)
        {
            engine.recordTargetLength = targetAfterwards;
            buffer.clear();
            engine.process (buffer);
        }

        if (engine.recording)
            engine.finishRecording();
    }

    /** Every sample of the donor's capacity past its length is zero; below it, the source's. */
    void expectDonor (const SpectralEngine& engine, const juce::AudioBuffer<float>& source, int sourceChannels,
                      int length, const std::string& where)
    {
        SCOPED_TRACE (where);
        ASSERT_EQ (engine.donorLength.load(), length);

        for (int channel = 0; channel < 2; ++channel)
        {
            const auto* donor = engine.donorBuffer.getReadPointer (channel);
            const auto filled = channel < sourceChannels ? length : 0;

            if (filled > 0)
            {
                ASSERT_EQ (std::memcmp (donor, source.getReadPointer (channel), (size_t) filled * sizeof (float)), 0)
                    << "channel " << channel;
            }

            const auto firstStale = std::find_if (donor + filled, donor + maxDonorSamples, [] (float v) { return v != 0.0f; });
            ASSERT_EQ (firstStale, donor + maxDonorSamples)
                << "channel " << channel << ": non-zero sample at " << (firstStale - donor) << " past length " << length;
        }
    }
}

TEST (DonorClearing, noSamplePastTheDonorLengthSurvivesAnyDonorChange)
{
    auto engine = std::make_unique<SpectralEngine>();
    engine->prepare (rate);
    const auto empty = juce::AudioBuffer<float> (2, 1);
    const auto mono = signals::noiseBuffer (1, 5000, 0.6f, 22);
    const auto stereo = signals::noiseBuffer (2, 3000, 0.6f, 23);

    capture (*engine, maxDonorSamples);
    expectDonor (*engine, liveInput(), 2, maxDonorSamples, "a full capture in slot A");

    engine->selectDonorSlot (1);
    expectDonor (*engine, empty, 0, 0, "empty slot B after the full capture");

    engine->loadDonorIntoActiveSlot (mono, mono.getNumSamples());
    expectDonor (*engine, mono, 1, 5000, "a mono donor loaded into slot B");

    engine->selectDonorSlot (0);
    expectDonor (*engine, liveInput(), 2, maxDonorSamples, "slot A again");

    engine->selectDonorSlot (1);
    expectDonor (*engine, mono, 1, 5000, "slot B after the full slot A");

    // 100352 samples recorded, then the target drops to 40000: the capture is cut back to it.
    capture (*engine, 100352, 40000);
    ASSERT_EQ (engine->donorLength.load(), 40000);
    ASSERT_EQ (engine->donorSlots[1].length.load(), 40000);

    engine->selectDonorSlot (0);
    expectDonor (*engine, liveInput(), 2, maxDonorSamples, "slot A after the cut capture");

    engine->selectDonorSlot (2);
    expectDonor (*engine, empty, 0, 0, "empty slot C after the full slot A");

    capture (*engine, 100352, 40000);
    engine->setDonorFromBuffer (mono, mono.getNumSamples());
    expectDonor (*engine, mono, 1, 5000, "a mono donor over the cut capture's remains");

    engine->setDonorFromBuffer (stereo, stereo.getNumSamples());
    expectDonor (*engine, stereo, 2, 3000, "a shorter stereo donor");

    engine->selectDonorSlot (1);
    expectDonor (*engine, liveInput(), 2, 40000, "slot B holding the cut capture");

    engine->selectDonorSlot (0);
    engine->setDonorFromBuffer (engine->donorBuffer, 2500);
    expectDonor (*engine, liveInput(), 2, 2500, "the working donor cut back in place");
}

/*
 * Tests DonorHandover, which coordinates the threads that replace a donor, the audio blocks that
 * use it, and the readers that copy it. In the stress test, a writer thread replaces the donor
 * inside WriteScope and an audio thread admits each block through tryEnterAudio, then renders,
 * captures and changes slots. A reader thread copies through readConsistently. Every donor is
 * filled with one value that encodes its length, so any mix of two donors fails holdsOneValue or
 * lengthMatches. The smaller tests pin down the protocol: a writer waits for the block inside and
 * then keeps new blocks out, and a reader never keeps blocks out but refuses destructive writes. A
 * reader also waits out a destructive write already begun, and prepare on another thread waits for
 * the block inside.
 */
#include "engine/SpectralEngine.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace
{
    constexpr double rate = 44100.0;
    constexpr int blockSize = 512;
    // Samples of a capture carry this value; imported donors carry their replacement number.
    constexpr float capturedValue = -0.5f;
    // Replacement numbers must fit in lengthOf, which is indexed by number.
    constexpr int maxReplacements = 1000;

    // Length of each replacement, by its number (the value its samples carry).
    std::array<std::atomic<int>, maxReplacements + 1> lengthOf {};

    /** A donor holding this value throughout has the length that value was written with. */
    bool lengthMatches (float value, int length)
    {
        // Empty donors and captures carry no number, so any length passes for them. Otherwise the
        // value must be a whole replacement number whose recorded length equals this one; for
        // example, value 5 with length 2048 passes only if replacement 5 was written with 2048
        // samples.
        if (length == 0 || value == capturedValue)
            return true;

        const auto number = (int) value;
        return (float) number == value && number >= 1 && number <= maxReplacements
               && lengthOf[(size_t) number].load() == length;
    }

    void waitUntil (const std::atomic<bool>& flag)
    {
        while (! flag.load())
            std::this_thread::yield();
    }

    /** Every checked sample of [0, length) holds one value; 0 when the donor is empty. */
    bool holdsOneValue (const float* samples, int length, int stride, float& value)
    {
        // Checks every stride-th sample plus the last one; for length 2048 and stride 997, that is
        // samples 0, 997, 1994 and 2047.
        value = length > 0 ? samples[0] : 0.0f;

        for (int i = 0; i < length; i += stride)
            if (samples[i] != value)
                return false;

        return length == 0 || samples[length - 1] == value;
    }

    struct StressResult
    {
        // The first four count faults seen by audio blocks and the next one faults in reader
        // copies; the rest only show that each thread ran.
        std::atomic<int> tornBlocks { 0 }, changedDuringBlock { 0 }, invalidLengths { 0 }, nonFinite { 0 };
        std::atomic<int> tornCopies { 0 }, admittedBlocks { 0 }, deferredBlocks { 0 }, copies { 0 };
    };
}

//==============================================================================
TEST (DonorHandoverThreading, blocksAndCopiesSeeWhollyOneDonorWhileAnotherThreadReplacesIt)
{
    auto engine = std::make_unique<SpectralEngine>();
    engine->prepare (rate);

    const int lengths[] = { 0, 1000, 2047, 2048, maxDonorSamples };
#if defined (__SANITIZE_THREAD__)
    // Fewer rounds under the thread sanitizer, which slows every access.
    constexpr int numReplacements = 150;
#else
    constexpr int numReplacements = 600;
#endif

    StressResult result;
    std::atomic<bool> writerDone { false };

    // Writer: donor import, preset with audio and state restore, in turn.
    std::thread writer ([&]
    {
        std::vector<juce::AudioBuffer<float>> sources;
        for (auto length : lengths)
            sources.emplace_back (2, std::max (length, 1));

        std::mt19937 generator (21);

        for (int number = 1; number <= numReplacements; ++number)
        {
            const auto which = (size_t) (generator() % std::size (lengths));
            const auto length = lengths[which];
            // One source buffer per length is reused and refilled with the new number each round.
            auto& source = sources[which];

            // Filling the source happens outside the scope, as file reading and decoding do.
            for (int channel = 0; channel < 2; ++channel)
                juce::FloatVectorOperations::fill (source.getWritePointer (channel), (float) number, source.getNumSamples());

            // Recorded before the scope is entered, so a thread that sees a donor carrying this
            // number can already look up its length.
            lengthOf[(size_t) number] = length;

            const DonorHandover::WriteScope scope (engine->handover);

            // Rotates through a plain load into the active slot, setting the working donor, and
            // moving to the next slot and loading it.
            switch (number % 3)
            {
                case 0:  engine->loadDonorIntoActiveSlot (source, length); break;
                case 1:  engine->setDonorFromBuffer (source, length); break;
                default: engine->selectDonorSlot ((engine->activeSlot.load() + 1) % 3);
                         engine->loadDonorIntoActiveSlot (source, length); break;
            }
        }

        writerDone = true;
    });

    // Audio thread: blocks that render, capture and change slots.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> block (2, blockSize);
        std::mt19937 generator (22);
        int captureBlocksLeft = 0;

        while (! writerDone)
        {
            // A writer holds the handover, so this block is skipped and retried.
            if (! engine->handover.tryEnterAudio())
            {
                ++result.deferredBlocks;
                std::this_thread::yield();
                continue;
            }

            ++result.admittedBlocks;
            // Work left pending by earlier blocks runs first, inside the admitted block.
            engine->applyPendingDonorWork();

            // There is a 1 in 64 chance of changing slot and a 1 in 64 chance of starting a
            // capture that lasts 1 to 8 blocks.
            const auto action = generator() % 64;

            if (action == 0)
                engine->selectDonorSlot ((int) (generator() % 3));
            else if (action == 1 && ! engine->recording)
            {
                engine->startRecording();
                captureBlocksLeft = 1 + (int) (generator() % 8);
            }

            // Render with the freeze on, so the block runs the frames against this donor. The
            // input is the captured value: the renderer appends it to a running capture.
            for (int channel = 0; channel < 2; ++channel)
                juce::FloatVectorOperations::fill (block.getWritePointer (channel), capturedValue, blockSize);

            engine->freeze.engageOnly();
            engine->process (block);

            if (engine->recording && --captureBlocksLeft <= 0)
                engine->finishRecording();

            const auto length = engine->donorLength.load();
            const auto valid = engine->donorValid;

            // The block's view must agree with itself: a valid donor is non-empty, its length is
            // in range, and the stored length and capture write position equal it.
            if ((valid && length <= 0) || length < 0 || length > maxDonorSamples
                || engine->storedDonorLength.load() != length || engine->recordWritePosition != length)
                ++result.invalidLengths;

            float value = 0.0f;

            if (! holdsOneValue (engine->donorBuffer.getReadPointer (0), length, 997, value))
                ++result.tornBlocks;
            else if (! lengthMatches (value, length))
                ++result.tornBlocks;

            // Runs extra morph frames on both channels against this donor while it is valid.
            if (valid)
                for (int channel = 0; channel < 2; ++channel)
                    engine->processMorphFrame (channel);

            if (! signals::allFinite (block)
                || ! std::all_of (engine->channels[0].morphOutput.begin(), engine->channels[0].morphOutput.end(),
                                  [] (float x) { return std::isfinite (x); }))
                ++result.nonFinite;

            float after = 0.0f;
            // Reading again after the frames must give the same length and value; otherwise the
            // donor changed while this block was admitted.
            holdsOneValue (engine->donorBuffer.getReadPointer (0), engine->donorLength.load(), 997, after);

            if (engine->donorLength.load() != length || (length > 0 && after != value))
                ++result.changedDuringBlock;

            engine->handover.exitAudio();
        }
    });

    // Readers: the export's copy of the working donor and the state save's copy of the slots.
    std::thread reader ([&]
    {
        std::vector<float> copy ((size_t) maxDonorSamples);

        while (! writerDone)
        {
            int length = 0;
            bool slotsWhole = true;

            // Copies channel 1, while the audio thread checks channel 0, and checks every filled
            // slot sample by sample.
            engine->handover.readConsistently ([&]
            {
                length = engine->storedDonorLength.load();
                std::copy_n (engine->donorBuffer.getReadPointer (1), length, copy.begin());

                for (int slot = 0; slot < SpectralEngine::numSlots; ++slot)
                {
                    const auto& stored = engine->donorSlots[slot];

                    if (! stored.hasData)
                        continue;

                    float slotValue = 0.0f;
                    const auto slotLength = stored.length.load();
                    slotsWhole = slotsWhole && holdsOneValue (stored.buffer.getReadPointer (0), slotLength, 1, slotValue)
                                 && lengthMatches (slotValue, slotLength);
                }
            });

            ++result.copies;
            float value = 0.0f;

            if (! slotsWhole || ! holdsOneValue (copy.data(), length, 1, value) || ! lengthMatches (value, length))
                ++result.tornCopies;

            std::this_thread::yield();
        }
    });

    // The writer's finish sets writerDone, which ends the other two loops.
    writer.join();
    audio.join();
    reader.join();

    EXPECT_EQ (result.tornBlocks.load(), 0);
    EXPECT_EQ (result.changedDuringBlock.load(), 0);
    EXPECT_EQ (result.invalidLengths.load(), 0);
    EXPECT_EQ (result.nonFinite.load(), 0);
    EXPECT_EQ (result.tornCopies.load(), 0);
    // At least one admitted block and one copy, so the checks above actually ran.
    EXPECT_GT (result.admittedBlocks.load(), 0);
    EXPECT_GT (result.copies.load(), 0);

    std::cout << "admitted blocks " << result.admittedBlocks << ", deferred " << result.deferredBlocks
              << ", copies " << result.copies << std::endl;
}

TEST (DonorHandoverThreading, aWriterWaitsForTheBlockInsideAndKeepsNewBlocksOut)
{
    DonorHandover handover;
    // A block is inside before the writer starts.
    ASSERT_TRUE (handover.tryEnterAudio());

    std::atomic<bool> writerStarted { false }, writerInside { false }, releaseWriter { false };
    std::thread writer ([&]
    {
        writerStarted = true;
        const DonorHandover::WriteScope scope (handover);
        writerInside = true;
        waitUntil (releaseWriter);
    });

    waitUntil (writerStarted);
    // A 20 ms pause gives the writer time to get in if the handover let it.
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    EXPECT_FALSE (writerInside.load());   // the block is still inside

    handover.exitAudio();
    waitUntil (writerInside);
    // With the writer inside, new blocks are refused.
    EXPECT_FALSE (handover.tryEnterAudio());
    EXPECT_TRUE (handover.isHeldByWriter());

    releaseWriter = true;
    writer.join();
    // Once the scope ends, blocks are admitted again.
    EXPECT_TRUE (handover.tryEnterAudio());
    handover.exitAudio();
}

TEST (DonorHandoverThreading, aReaderNeverKeepsBlocksOutButHoldsBackCaptureStartsAndSlotChanges)
{
    DonorHandover handover;
    std::atomic<bool> readerInside { false }, releaseReader { false };

    std::thread reader ([&]
    {
        handover.readConsistently ([&]
        {
            readerInside = true;
            waitUntil (releaseReader);
        });
    });

    waitUntil (readerInside);
    // A block is admitted while the reader is inside, but a destructive write is refused.
    EXPECT_TRUE (handover.tryEnterAudio());
    EXPECT_FALSE (handover.tryBeginDestructiveWrite());
    handover.exitAudio();

    releaseReader = true;
    reader.join();
    // With the reader gone, the destructive write is allowed.
    EXPECT_TRUE (handover.tryBeginDestructiveWrite());
    handover.endDestructiveWrite();
}

TEST (DonorHandoverThreading, aReaderWaitsOutACaptureStartInProgress)
{
    DonorHandover handover;
    // The destructive write begins before the reader starts, so the reader's callback must wait
    // for it to end.
    ASSERT_TRUE (handover.tryBeginDestructiveWrite());
    std::atomic<bool> copied { false };

    std::thread reader ([&] { handover.readConsistently ([&] { copied = true; }); });

    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    EXPECT_FALSE (copied.load());
    handover.endDestructiveWrite();
    reader.join();
    EXPECT_TRUE (copied.load());
}

TEST (DonorHandoverThreading, prepareOnAnotherThreadWaitsForTheBlockInside)
{
    auto engine = std::make_unique<SpectralEngine>();
    engine->prepare (rate);
    // Loads a 5000-sample donor so the test can check that prepare keeps it.
    engine->loadDonorIntoActiveSlot (signals::noiseBuffer (2, 5000, 0.5f, 23), 5000);
    ASSERT_TRUE (engine->handover.tryEnterAudio());

    std::atomic<bool> prepared { false };
    // The host thread's prepare must block while the block is inside.
    std::thread host ([&] { engine->prepare (48000.0); prepared = true; });

    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    EXPECT_FALSE (prepared.load());
    engine->handover.exitAudio();
    host.join();

    EXPECT_EQ (engine->sampleRate, 48000.0);
    // The new rate is applied and the 5000-sample donor is kept.
    EXPECT_EQ (engine->donorLength.load(), 5000);
}

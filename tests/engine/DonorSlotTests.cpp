/*
 * Tests the engine's three donor slots through capture, import, slot selection and prepare, and
 * checks after each step that the donor length, write position, stored length, validity flag and
 * recording flag stay consistent with each other. Helpers drive captures by feeding one fixed
 * noise input through process() in blocks, and a table of step sequences runs each on a fresh
 * engine before comparing its final state. Later tests check bit-exact slot round trips, length
 * clamping, zeroed analysis for unusable donors, dropped frame output, and reloading on prepare.
 * The handover tests expect requests made inside readConsistently to wait until
 * applyPendingDonorWork or a WriteScope, and then run in the order they were made.
 */
#include "engine/SpectralEngine.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
    // Every engine is prepared at this rate, and the sine sources are generated at it; one test
    // later prepares at 96000 and then goes back to it.
    constexpr double rate = 44100.0;

    // Each case builds its own engine, so no slot, capture or analysis state carries from one case
    // to the next.
    std::unique_ptr<SpectralEngine> makeEngine()
    {
        auto engine = std::make_unique<SpectralEngine>();
        engine->prepare (rate);
        return engine;
    }

    // Built once and shared, so record(), setDonor and loadIntoSlot steps and every sameSamples
    // check read the same samples. It is 4096 samples longer than the largest donor, so a capture
    // to capacity reads only real input.
    const juce::AudioBuffer<float>& liveInput()
    {
        static const auto input = signals::noiseBuffer (2, maxDonorSamples + 4096, 0.5f, 11);
        return input;
    }

    /** Renders up to numSamples of the live input in blocks of 512 while the capture runs; the
        renderer appends them, from the live input's sample at the capture's position on, and
        ends the capture when the record target is reached. */
    void record (SpectralEngine& engine, int numSamples)
    {
        const auto& input = liveInput();
        juce::AudioBuffer<float> block (2, 512);

        // The loop also stops once the engine clears recording on reaching its target, so asking
        // for more samples than the target, as the full-capture sequence does, costs nothing.
        for (int done = 0; done < numSamples && engine.recording; )
        {
            // Only the final block can be short: 3000 samples are five blocks of 512 followed by
            // one of 440.
            const auto count = std::min (512, numSamples - done);
            // Reading from the capture's own position makes the donor equal input samples
            // 0..length-1, which the sameSamples checks rely on. The clamp keeps the copy inside
            // the input.
            const auto from = std::min (engine.recordWritePosition, input.getNumSamples() - count);
            // With avoidReallocating set, the short final block shrinks the buffer without freeing
            // it; the old contents need not be kept because every channel is overwritten next.
            block.setSize (2, count, false, false, true);

            for (int channel = 0; channel < 2; ++channel)
                block.copyFrom (channel, 0, input, channel, from, count);

            engine.process (block);
            done += count;
        }
    }

    /** Samples 0..length-1 of both channels of the donor equal those of the source. */
    bool sameSamples (const juce::AudioBuffer<float>& donor, const juce::AudioBuffer<float>& source, int length)
    {
        // memcmp compares bit patterns, so the match must be exact and not merely within a
        // tolerance. Both buffers need at least length samples on both channels.
        for (int channel = 0; channel < 2; ++channel)
            if (std::memcmp (donor.getReadPointer (channel), source.getReadPointer (channel),
                             (size_t) length * sizeof (float)) != 0)
                return false;

        return true;
    }

    bool allZero (const std::vector<float>& values)
    {
        // An empty vector counts as all zero.
        return std::all_of (values.begin(), values.end(), [] (float v) { return v == 0.0f; });
    }

    // The write position must track the donor length, and the stored length must equal it. The
    // length must lie in 0..maxDonorSamples, a valid donor must be non-empty, a running capture
    // must not be valid, and the active slot must lie in 0..2.
    void expectInvariants (const SpectralEngine& engine, const std::string& where)
    {
        SCOPED_TRACE (where);
        EXPECT_EQ (engine.recordWritePosition, engine.donorLength.load());
        EXPECT_EQ (engine.storedDonorLength.load(), engine.donorLength.load());
        EXPECT_GE (engine.donorLength.load(), 0);
        EXPECT_LE (engine.donorLength.load(), maxDonorSamples);
        EXPECT_TRUE (! engine.donorValid || engine.donorLength.load() > 0);
        EXPECT_TRUE (! engine.recording || ! engine.donorValid);
        EXPECT_GE (engine.activeSlot.load(), 0);
        EXPECT_LE (engine.activeSlot.load(), 2);
    }

    //==============================================================================
    struct Step
    {
        // run() maps each kind onto one engine call. value is a sample count for recordSamples,
        // setDonor and loadIntoSlot, a slot index for select, and unused for the other kinds.
        enum Kind { start, recordSamples, finish, select, setDonor, loadIntoSlot, prepare } kind;
        int value = 0;
    };

    // Expected hasData flag and length of one slot.
    struct SlotState { bool hasData; int length; };

    // After the name and steps, the fields are the expected final state; captured is compared with
    // donorCaptured.
    struct Sequence
    {
        const char* name;
        std::vector<Step> steps;
        int donorLength;
        bool donorValid, recording;
        int activeSlot;
        SlotState slots[3];
        bool captured;
    };

    void run (SpectralEngine& engine, const Step& step)
    {
        switch (step.kind)
        {
            case Step::start:          engine.startRecording(); break;
            case Step::recordSamples:  record (engine, step.value); break;
            case Step::finish:         engine.finishRecording(); break;
            case Step::select:         engine.selectDonorSlot (step.value); break;
            // Both take the first value samples of the shared input, so counts past its end, below
            // zero or above the capacity test the clamping.
            case Step::setDonor:       engine.setDonorFromBuffer (liveInput(), step.value); break;
            case Step::loadIntoSlot:   engine.loadDonorIntoActiveSlot (liveInput(), step.value); break;
            case Step::prepare:        engine.prepare (rate); break;
        }
    }

    using S = Step;
}

//==============================================================================
TEST (DonorSlots, operationSequencesKeepTheDonorInvariants)
{
    // Each row is expected to hold whatever its steps produce. For example, in "empty slot keeps a
    // capture running" the 500 samples recorded before the switch are not kept: slot 1 ends with
    // 2500 samples and slot 0 stays empty. "short load fills the slot" stores 1000 samples in the
    // slot but leaves the donor invalid. setDonor never fills a slot.
    const Sequence sequences[] = {
        { "capture of 3000", { { S::start }, { S::recordSamples, 3000 }, { S::finish } },
          3000, true, false, 0, { { true, 3000 }, { false, 0 }, { false, 0 } }, true },
        { "short capture is filled", { { S::start }, { S::recordSamples, 1000 }, { S::finish } },
          1000, true, false, 0, { { true, 1000 }, { false, 0 }, { false, 0 } }, true },
        { "empty capture stores nothing", { { S::start }, { S::finish } },
          0, false, false, 0, { { false, 0 }, { false, 0 }, { false, 0 } }, false },
        { "full capture ends itself", { { S::start }, { S::recordSamples, maxDonorSamples + 1000 }, { S::finish } },
          maxDonorSamples, true, false, 0, { { true, maxDonorSamples }, { false, 0 }, { false, 0 } }, true },
        { "empty slot empties the donor", { { S::start }, { S::recordSamples, 3000 }, { S::finish }, { S::select, 1 } },
          0, false, false, 1, { { true, 3000 }, { false, 0 }, { false, 0 } }, true },
        { "filled slot comes back", { { S::start }, { S::recordSamples, 3000 }, { S::finish }, { S::select, 2 }, { S::select, 0 } },
          3000, true, false, 0, { { true, 3000 }, { false, 0 }, { false, 0 } }, true },
        { "empty slot keeps a capture running", { { S::start }, { S::recordSamples, 500 }, { S::select, 1 }, { S::recordSamples, 2500 }, { S::finish } },
          2500, true, false, 1, { { false, 0 }, { true, 2500 }, { false, 0 } }, true },
        { "filled slot drops a capture", { { S::loadIntoSlot, 4096 }, { S::select, 1 }, { S::start }, { S::recordSamples, 700 }, { S::select, 0 } },
          4096, true, false, 0, { { true, 4096 }, { false, 0 }, { false, 0 } }, false },
        { "short load fills the slot", { { S::loadIntoSlot, 1000 } },
          1000, false, false, 0, { { true, 1000 }, { false, 0 }, { false, 0 } }, false },
        { "load into another slot", { { S::select, 2 }, { S::loadIntoSlot, 5000 } },
          5000, true, false, 2, { { false, 0 }, { false, 0 }, { true, 5000 } }, false },
        { "set donor ends a capture unfinished", { { S::start }, { S::recordSamples, 900 }, { S::setDonor, 2048 } },
          2048, true, false, 0, { { false, 0 }, { false, 0 }, { false, 0 } }, false },
        { "set donor is cut to the capacity", { { S::setDonor, maxDonorSamples + 4096 } },
          maxDonorSamples, true, false, 0, { { false, 0 }, { false, 0 }, { false, 0 } }, false },
        { "negative count empties", { { S::setDonor, 5000 }, { S::setDonor, -3 } },
          0, false, false, 0, { { false, 0 }, { false, 0 }, { false, 0 } }, false },
        { "slots outside 0..2 are ignored", { { S::select, 3 }, { S::select, -1 }, { S::select, 1000 } },
          0, false, false, 0, { { false, 0 }, { false, 0 }, { false, 0 } }, false },
        { "prepare brings the active slot back", { { S::start }, { S::recordSamples, 3000 }, { S::finish }, { S::prepare } },
          3000, true, false, 0, { { true, 3000 }, { false, 0 }, { false, 0 } }, true },
        { "prepare ends a capture", { { S::start }, { S::recordSamples, 3000 }, { S::prepare } },
          0, false, false, 0, { { false, 0 }, { false, 0 }, { false, 0 } }, false },
    };

    // Invariants are checked after every step; the expected state is checked only after the last
    // one.
    for (const auto& sequence : sequences)
    {
        SCOPED_TRACE (sequence.name);
        auto engine = makeEngine();
        int index = 0;

        for (const auto& step : sequence.steps)
        {
            run (*engine, step);
            expectInvariants (*engine, "after step " + std::to_string (index++));
        }

        EXPECT_EQ (engine->donorLength.load(), sequence.donorLength);
        EXPECT_EQ (engine->donorValid, sequence.donorValid);
        EXPECT_EQ (engine->recording.load(), sequence.recording);
        EXPECT_EQ (engine->activeSlot.load(), sequence.activeSlot);
        EXPECT_EQ (engine->donorCaptured.load(), sequence.captured);

        for (int slot = 0; slot < 3; ++slot)
        {
            EXPECT_EQ (engine->donorSlots[slot].hasData.load(), sequence.slots[slot].hasData) << "slot " << slot;
            EXPECT_EQ (engine->donorSlots[slot].length.load(), sequence.slots[slot].length) << "slot " << slot;
        }
    }
}

TEST (DonorSlots, finishingACaptureSetsTheScanPositionAndSwitchesPlaybackOff)
{
    struct Case { int length; int scan; };
    // With 3000 and 4096 samples the expected scan position is 0, and with 4097 it is 1, which
    // fits the length minus 4096, floored at zero; the prepare test's 20000 - 4096 agrees.
    const Case cases[] = { { 3000, 0 }, { 4096, 0 }, { 4097, 1 }, { maxDonorSamples, 216404 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.length);
        auto engine = makeEngine();
        // Freeze and phrase are both engaged, and freeze is toggled off and on again so its gain
        // may still be moving; finishing must switch both off with the gain at exactly 0 and no
        // longer smoothing.
        engine->freeze.engageOnly();
        engine->setPhraseEngaged (true);
        engine->freeze.setEngaged (false);
        engine->freeze.setEngaged (true);
        engine->phrase.reader().position = 77.0f;
        // The target equals the recorded length, so the capture ends by itself inside record(),
        // without finishRecording being called.
        engine->recordTargetLength = c.length;

        engine->startRecording();
        record (*engine, c.length);

        EXPECT_FALSE (engine->recording);
        EXPECT_EQ (engine->scanPosition, c.scan);
        EXPECT_FALSE (engine->freeze.isEngaged());
        EXPECT_FALSE (engine->phrase.isEngaged());
        EXPECT_EQ (engine->freeze.gain().getCurrentValue(), 0.0f);
        EXPECT_FALSE (engine->freeze.gain().isSmoothing());
        EXPECT_EQ (engine->phrase.reader().position, 0.0f);

        SpectrumSnapshot spectrum;
        WaveformSnapshot waveform;
        // A finished capture must have both the spectrum and the waveform snapshot ready.
        EXPECT_TRUE (engine->getSpectrumSnapshot (spectrum));
        EXPECT_TRUE (engine->getWaveformSnapshot (waveform));
        // The capture must reach slot 0, the active slot, sample for sample.
        EXPECT_TRUE (sameSamples (engine->donorSlots[0].buffer, liveInput(), c.length));
    }
}

TEST (DonorSlots, slotRoundTripsAreBitExact)
{
    // The engine ends with three slots: slot 0 holds a 30000-sample capture, slot 1 a 12345-sample
    // import, and slot 2 nothing.
    auto engine = makeEngine();
    engine->startRecording();
    record (*engine, 30000);
    engine->finishRecording();

    const auto other = signals::noiseBuffer (2, 12345, 0.7f, 12);
    engine->selectDonorSlot (1);
    engine->loadDonorIntoActiveSlot (other, other.getNumSamples());
    engine->selectDonorSlot (2);
    // An empty slot yields an empty donor.
    EXPECT_EQ (engine->donorLength.load(), 0);

    engine->selectDonorSlot (0);
    ASSERT_EQ (engine->donorLength.load(), 30000);
    // Returning to slot 0 must restore the capture exactly, even though other audio was loaded
    // into the donor in between.
    EXPECT_TRUE (sameSamples (engine->donorBuffer, liveInput(), 30000));

    engine->selectDonorSlot (1);
    ASSERT_EQ (engine->donorLength.load(), 12345);
    // Going from the 30000-sample donor to the 12345-sample one must also zero the tail, which the
    // loop below checks.
    EXPECT_TRUE (sameSamples (engine->donorBuffer, other, 12345));

    // Nothing of the longer donor remains beyond the shorter one.
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 12345; i < 30000; ++i)
            ASSERT_EQ (engine->donorBuffer.getSample (channel, i), 0.0f);
}

TEST (DonorSlots, aOneChannelSourceLeavesTheSecondDonorChannelSilent)
{
    auto engine = makeEngine();
    // A stereo donor is loaded first so channel 1 holds audio that the mono load has to clear.
    engine->setDonorFromBuffer (signals::noiseBuffer (2, 5000, 0.5f, 13), 5000);
    const auto mono = signals::noiseBuffer (1, 3000, 0.5f, 14);

    engine->setDonorFromBuffer (mono, 3000);

    EXPECT_EQ (std::memcmp (engine->donorBuffer.getReadPointer (0), mono.getReadPointer (0), 3000 * sizeof (float)), 0);
    // Channel 1 must be silent across the whole capacity, not only across the first 3000 samples.
    EXPECT_EQ (signals::peakLevel (engine->donorBuffer.getReadPointer (1), maxDonorSamples), 0.0f);
}

TEST (DonorSlots, setDonorFromBufferTakesNoMoreThanTheSourceHolds)
{
    struct Case { int sourceLength; int requested; int expected; };
    // A request for more than the source holds yields the source length, a negative request yields
    // 0, a request over the capacity yields maxDonorSamples, and a smaller request is taken as it
    // is.
    const Case cases[] = { { 3000, 5000, 3000 }, { 3000, -1, 0 }, { 300000, 300000, maxDonorSamples }, { 3000, 2500, 2500 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sourceLength << " / " << c.requested);
        auto engine = makeEngine();
        const auto source = signals::noiseBuffer (2, c.sourceLength, 0.5f, 15);

        engine->setDonorFromBuffer (source, c.requested);

        EXPECT_EQ (engine->donorLength.load(), c.expected);
        EXPECT_TRUE (sameSamples (engine->donorBuffer, source, c.expected));
    }
}

TEST (DonorSlots, aDonorTooShortToAnalyseLeavesNoStaleSpectrum)
{
    auto engine = makeEngine();
    // A 8192-sample sine gives non-zero magnitudes first, so the zeros checked below must be the
    // result of the short donor and not of a fresh engine.
    engine->setDonorFromBuffer (signals::sineBuffer (2, 1000.0, rate, 8192, 0.5f), 8192);
    ASSERT_FALSE (allZero (engine->donorMagnitudes));

    // A 2047-sample donor is treated as too short to analyse, so every analysis array and every
    // phase deviation must be reset to zero.
    engine->setDonorFromBuffer (signals::noiseBuffer (2, 2047, 0.5f, 16), 2047);

    for (auto* array : { &engine->donorMagnitudes, &engine->donorEnvelope, &engine->previousDonorPhases,
                         &engine->runningPhases })
        EXPECT_TRUE (allZero (*array));

    for (auto deviation : engine->donorPhaseDeviations)
        EXPECT_EQ (deviation, 0.0);
}

TEST (DonorSlots, aNewCaptureOrAnUnusableDonorDropsTheOldFrameOutput)
{
    // A usable new donor keeps it instead: its first frames overlap the old ones' tails, so a
    // freeze playing through a donor change does not drop out.
    struct Case { const char* name; int bufferLength; bool dropped; };
    // Starting a capture (a length of 0 selects startRecording below) and a 2047-sample donor must
    // drop the pending frame output; a 4096-sample donor must keep it.
    const Case cases[] = { { "capture", 0, true }, { "donor too short", 2047, true }, { "usable donor", 4096, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto engine = makeEngine();

        // Both channels' morph and phrase buffers are filled with 0.3, and their read positions
        // are set to 0, so that a drop shows as all-zero buffers and a read position moved to
        // hopSamples.
        for (int channelIndex = 0; channelIndex < 2; ++channelIndex)
        {
            auto& channel = engine->channels[channelIndex];
            auto& phrase = engine->phrase.frames (channelIndex);
            std::fill (channel.morphAccumulator.begin(), channel.morphAccumulator.end(), 0.3f);
            std::fill (channel.morphOutput.begin(), channel.morphOutput.end(), 0.3f);
            std::fill (phrase.accumulator.begin(), phrase.accumulator.end(), 0.3f);
            std::fill (phrase.output.begin(), phrase.output.end(), 0.3f);
            channel.morphReadPosition = phrase.readPosition = 0;
        }

        if (c.bufferLength > 0)
            engine->setDonorFromBuffer (signals::noiseBuffer (2, c.bufferLength, 0.5f, 17), c.bufferLength);
        else
            engine->startRecording();

        for (int channelIndex = 0; channelIndex < 2; ++channelIndex)
        {
            const auto& channel = engine->channels[channelIndex];
            const auto& phrase = engine->phrase.frames (channelIndex);
            EXPECT_EQ (allZero (channel.morphAccumulator), c.dropped);
            EXPECT_EQ (allZero (channel.morphOutput), c.dropped);
            EXPECT_EQ (allZero (phrase.accumulator), c.dropped);
            EXPECT_EQ (allZero (phrase.output), c.dropped);
            // When the output is dropped, the read position is expected at hopSamples; when it is
            // kept, the position stays at 0.
            EXPECT_EQ (channel.morphReadPosition, c.dropped ? SpectralEngine::hopSamples : 0);
            EXPECT_EQ (phrase.readPosition, c.dropped ? SpectralEngine::hopSamples : 0);
        }
    }
}

TEST (DonorSlots, prepareReloadsTheActiveSlotAtTheNewRate)
{
    auto engine = makeEngine();
    // The capture goes into slot 1, so prepare has to reload the active slot, not slot 0.
    engine->selectDonorSlot (1);
    engine->startRecording();
    record (*engine, 20000);
    engine->finishRecording();

    engine->prepare (96000.0);

    // After prepare at the new rate, the donor must come back with the same length and samples, be
    // valid, and be analysed again with non-zero magnitudes.
    EXPECT_EQ (engine->sampleRate, 96000.0);
    EXPECT_EQ (engine->storedDonorLength.load(), 20000);
    EXPECT_TRUE (engine->donorValid);
    // The freeze stays where the capture left it.
    EXPECT_EQ (engine->scanPosition, 20000 - 4096);
    EXPECT_TRUE (sameSamples (engine->donorBuffer, liveInput(), 20000));
    EXPECT_FALSE (allZero (engine->donorMagnitudes));

    // An empty active slot leaves the donor empty.
    engine->selectDonorSlot (2);
    // With empty slot 2 active, prepare leaves no donor.
    engine->prepare (44100.0);
    EXPECT_EQ (engine->donorLength.load(), 0);
    EXPECT_FALSE (engine->donorValid);
}

TEST (DonorSlots, selectingTheActiveSlotDoesNothing)
{
    auto engine = makeEngine();
    engine->startRecording();
    record (*engine, 3000);
    engine->finishRecording();
    // setDonorFromBuffer replaces the donor without touching slot 0, which still holds the
    // 3000-sample capture.
    engine->setDonorFromBuffer (signals::noiseBuffer (2, 5000, 0.5f, 18), 5000);

    // Reselecting the active slot must not reload slot 0's capture over the 5000-sample donor.
    engine->selectDonorSlot (0);

    EXPECT_EQ (engine->donorLength.load(), 5000);
}

//==============================================================================
// While a reader copies the donor, capture starts and slot changes wait for a later block.
TEST (DonorSlots, captureStartsAndSlotChangesWaitForAReaderAndKeepTheirOrder)
{
    // Inside the read, none of the steps may change the active slot, the recording flag or the
    // stored length. Once applyPendingDonorWork runs, they take effect in order: in "filled slot,
    // then start" a capture begins in slot 1, while in "start, then filled slot" the switch to
    // filled slot 1 drops the capture. In "falling edge cancels", the later finish cancels the
    // pending start.
    struct Case { const char* name; std::vector<Step> duringCopy; int donorLength; bool recording; int activeSlot; };
    // Slot 1 is filled with 4096 samples, slot 0 (active) with a 3000-sample capture.
    const Case cases[] = {
        { "start waits",             { { S::start } },                       0,    true,  0 },
        { "slot waits",              { { S::select, 1 } },                   4096, false, 1 },
        { "start, then filled slot", { { S::start }, { S::select, 1 } },     4096, false, 1 },
        { "filled slot, then start", { { S::select, 1 }, { S::start } },     0,    true,  1 },
        { "last slot request wins",  { { S::select, 1 }, { S::select, 2 } }, 0,    false, 2 },
        { "request back to active",  { { S::select, 1 }, { S::select, 0 } }, 3000, false, 0 },
        { "falling edge cancels",    { { S::start }, { S::finish } },        3000, false, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto engine = makeEngine();
        engine->selectDonorSlot (1);
        engine->loadDonorIntoActiveSlot (signals::noiseBuffer (2, 4096, 0.5f, 19), 4096);
        engine->selectDonorSlot (0);
        engine->startRecording();
        record (*engine, 3000);
        engine->finishRecording();

        // Starting at -1 makes the check below fail if the reader's body never ran.
        int lengthSeenByReader = -1;
        engine->handover.readConsistently ([&]
        {
            // The audio thread's operations, as if they ran while the copy is under way.
            for (const auto& step : c.duringCopy)
                run (*engine, step);

            lengthSeenByReader = engine->storedDonorLength.load();
            EXPECT_EQ (engine->activeSlot.load(), 0);
            EXPECT_FALSE (engine->recording);
        });

        EXPECT_EQ (lengthSeenByReader, 3000);
        // The postponed requests are carried out here, in the order they were made.
        engine->applyPendingDonorWork();

        EXPECT_EQ (engine->donorLength.load(), c.donorLength);
        EXPECT_EQ (engine->recording.load(), c.recording);
        EXPECT_EQ (engine->activeSlot.load(), c.activeSlot);
        expectInvariants (*engine, "after the reader");
    }
}

TEST (DonorSlots, aWriterCarriesOutPostponedRequestsBeforeItsOwn)
{
    auto engine = makeEngine();
    // A slot change requested during a read must not take effect yet.
    engine->handover.readConsistently ([&] { engine->selectDonorSlot (2); });
    ASSERT_EQ (engine->activeSlot.load(), 0);

    // An import that follows the slot request lands in the requested slot.
    const auto imported = signals::noiseBuffer (2, 6000, 0.5f, 20);
    {
        // Opening the WriteScope must first carry out the postponed switch to slot 2, so the
        // import lands there and slot 0 stays empty.
        const DonorHandover::WriteScope scope (engine->handover);
        engine->loadDonorIntoActiveSlot (imported, 6000);
    }

    EXPECT_EQ (engine->activeSlot.load(), 2);
    EXPECT_TRUE (engine->donorSlots[2].hasData);
    EXPECT_FALSE (engine->donorSlots[0].hasData);
    EXPECT_TRUE (sameSamples (engine->donorSlots[2].buffer, imported, 6000));
}

TEST (DonorSlots, theEndOfACaptureReachesItsSlotOnceTheReaderHasCopied)
{
    auto engine = makeEngine();
    engine->startRecording();
    record (*engine, 2500);

    bool slotFilledDuringCopy = true;
    engine->handover.readConsistently ([&]
    {
        // Inside the read, finishing must make the donor captured and valid at once, while filling
        // slot 0 waits; the later slot request waits behind it.
        engine->finishRecording();
        engine->selectDonorSlot (1);   // asked for after the capture ended
        slotFilledDuringCopy = engine->donorSlots[0].hasData;
    });

    EXPECT_FALSE (slotFilledDuringCopy);
    EXPECT_TRUE (engine->donorCaptured.load());
    EXPECT_TRUE (engine->donorValid);

    // The capture is written to slot 0 here, and only after that is the switch to slot 1 carried
    // out, so the capture does not end up in slot 1.
    engine->applyPendingDonorWork();

    EXPECT_TRUE (engine->donorSlots[0].hasData);
    EXPECT_EQ (engine->donorSlots[0].length.load(), 2500);
    EXPECT_TRUE (sameSamples (engine->donorSlots[0].buffer, liveInput(), 2500));
    EXPECT_EQ (engine->activeSlot.load(), 1);
    EXPECT_FALSE (engine->donorSlots[1].hasData);
}

// A slot's analysis, overview and loop seam are kept from its first load; a change back to it, and
// a change to it after its audio was replaced, give what loading that audio afresh gives.
TEST (DonorSlots, aChangeBackToASlotAnalysesAndShowsItAsAFreshLoad)
{
    const auto first = signals::noiseBuffer (2, 20000, 0.4f, 21);
    // Its ends are opposed, so its seam's source is searched for.
    const auto second = signals::sineBuffer (2, 522.0, rate, 15000, 0.5f);
    const auto replacement = signals::noiseBuffer (2, 9000, 0.6f, 22);

    // A fresh engine loads the same audio; every analysis array, the seam, and every overview
    // column must then match it exactly.
    const auto expectLoadedAsFresh = [] (const SpectralEngine& engine, const juce::AudioBuffer<float>& audio)
    {
        auto fresh = makeEngine();
        fresh->setDonorFromBuffer (audio, audio.getNumSamples());

        EXPECT_EQ (engine.donorMagnitudes, fresh->donorMagnitudes);
        EXPECT_EQ (engine.donorEnvelope, fresh->donorEnvelope);
        EXPECT_EQ (engine.previousDonorPhases, fresh->previousDonorPhases);
        EXPECT_EQ (engine.runningPhases, fresh->runningPhases);
        EXPECT_EQ (engine.donorPhaseDeviations, fresh->donorPhaseDeviations);
        EXPECT_EQ (engine.runningPhaseRemainders, fresh->runningPhaseRemainders);
        EXPECT_TRUE (engine.seam == fresh->seam);

        WaveformSnapshot shown, expected;
        ASSERT_TRUE (engine.getWaveformSnapshot (shown));
        ASSERT_TRUE (fresh->getWaveformSnapshot (expected));

        for (size_t column = 0; column < std::size (shown.peaks); ++column)
            ASSERT_EQ (shown.peaks[column], expected.peaks[column]) << column;
    };

    auto engine = makeEngine();
    engine->loadDonorIntoActiveSlot (first, first.getNumSamples());
    engine->selectDonorSlot (1);
    engine->loadDonorIntoActiveSlot (second, second.getNumSamples());

    // Each slot is visited twice, so the first change back and any later one are both checked.
    for (const auto slot : { 0, 1, 0, 1 })
    {
        SCOPED_TRACE (slot);
        engine->selectDonorSlot (slot);
        expectLoadedAsFresh (*engine, slot == 0 ? first : second);

        if (slot == 1)
        {
            // The sine's ends are opposed, so its seam's source start is expected to lie past the
            // start of the donor.
            EXPECT_GT (engine->seam.sourceStart (engine->donorLength), 0);
        }
    }

    // The audio of active slot 1 is replaced and the engine then leaves and returns; the result
    // must equal a fresh load of the replacement, not of the slot's first audio.
    engine->loadDonorIntoActiveSlot (replacement, replacement.getNumSamples());
    engine->selectDonorSlot (0);
    engine->selectDonorSlot (1);
    expectLoadedAsFresh (*engine, replacement);
}

// The end of a capture neither copies the capture into its slot nor reads the whole donor for its
// overview: both were gathered as the capture ran. Whatever the blocks, the slot must hold exactly
// the capture (silence in a channel the blocks lacked, even where the slot's buffer once held
// other audio) and the overview must be the donor's.
TEST (DonorSlots, aCaptureReachesItsSlotAndItsOverviewWholeWhateverItsBlocks)
{
    struct Case { const char* name; int blockSize; int channels; int target; int cutTo; };
    // cutTo of -1 means no cut. Blocks of 37 do not divide the donor evenly, and the last case
    // lowers the target while the capture runs.
    const Case cases[] = {
        { "full capture in 512-sample stereo blocks", 512, 2, maxDonorSamples, -1 },
        { "blocks of 37 split the overview's runs", 37, 2, 100003, -1 },
        { "one-channel blocks", 256, 1, 50000, -1 },
        { "a lowered target cuts the capture back", 64, 2, 60000, 40001 },
    };

    // Noise that grows louder along the donor: every overview column has its own peak, and a run
    // that reached past a cut would show a louder sample than the donor holds.
    const auto input = [&]
    {
        // A block's worth longer than the donor: the last block of a capture may reach past it.
        auto buffer = signals::noiseBuffer (2, maxDonorSamples + 512, 0.9f, 31);

        // Each sample is scaled by (i + 1) / maxDonorSamples, so the level rises along the buffer
        // and passes 1 beyond maxDonorSamples.
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (channel, i, buffer.getSample (channel, i) * (float) (i + 1) / (float) maxDonorSamples);

        return buffer;
    }();

    const auto capture = [] (SpectralEngine& engine, const juce::AudioBuffer<float>& source,
                                   int blockSize, int channels, int target, int cutTo)
    {
        engine.recordTargetLength = target;
        engine.startRecording();
        juce::AudioBuffer<float> block (channels, blockSize);

        // There is no finishRecording: the loop runs until the engine ends the capture itself at
        // its target.
        while (engine.recording)
        {
            // The target is lowered below what has already been written. With 64-sample blocks and
            // cutTo 40001, the first position past 40065 is 40128, so the engine must cut the
            // capture back from 40128 samples to 40001.
            if (cutTo >= 0 && engine.recordWritePosition > cutTo + blockSize)
                engine.recordTargetLength = cutTo;

            for (int channel = 0; channel < channels; ++channel)
                block.copyFrom (channel, 0, source, channel, engine.recordWritePosition, blockSize);

            engine.process (block);
        }
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto engine = makeEngine();

        // Two earlier captures into the same slot leave loud audio in every buffer a capture can use.
        const auto earlier = signals::noiseBuffer (2, 131000, 0.95f, 32);
        // The two earlier captures have different lengths and both go into slot 0, leaving loud
        // audio in both channels.
        capture (*engine, earlier, 512, 2, 120000, -1);
        capture (*engine, earlier, 512, 2, 130000, -1);

        capture (*engine, input, c.blockSize, c.channels, c.target, c.cutTo);

        // A cut capture ends at cutTo, any other at its target.
        const auto length = c.cutTo >= 0 ? c.cutTo : c.target;
        const auto& slot = engine->donorSlots[0];
        ASSERT_EQ (engine->donorLength.load(), length);
        ASSERT_EQ (slot.length.load(), length);

        for (int channel = 0; channel < 2; ++channel)
        {
            const auto* stored = slot.buffer.getReadPointer (channel);

            // A channel the blocks did not carry must be silent for the capture's length, despite
            // the earlier captures' audio.
            if (channel < c.channels)
                EXPECT_EQ (std::memcmp (stored, input.getReadPointer (channel), (size_t) length * sizeof (float)), 0);
            else
                EXPECT_EQ (signals::peakLevel (stored, length), 0.0f);
        }

        // The overview: per column, the largest |sample| of channel 0 in the column's share of
        // the donor, scaled so that the largest column reads 1.
        float peaks[512] {};
        auto largest = 0.0f;

        for (int column = 0; column < 512; ++column)
        {
            // Integer division splits the donor into 512 runs; with a length of 100003, column 0
            // covers samples 0..194 and column 1 samples 195..390.
            for (auto i = column * length / 512; i < (column + 1) * length / 512; ++i)
                peaks[column] = std::max (peaks[column], std::abs (input.getSample (0, i)));

            largest = std::max (largest, peaks[column]);
        }

        WaveformSnapshot waveform;
        ASSERT_TRUE (engine->getWaveformSnapshot (waveform));

        // The tolerance allows for rounding in the scaling; a run that reached past a cut would
        // show a louder, later sample and fail here.
        for (int column = 0; column < 512; ++column)
            ASSERT_NEAR (waveform.peaks[column], peaks[column] / largest, 1.0e-6f) << "column " << column;
    }
}

/*
 * Counts heap allocations made inside the processor's processBlock, which must make none.
 * countAllocations builds a fresh ProcessorHarness at 48 kHz for one Configuration and block size.
 * It loads a sine donor, applies setUp and runs warm-up silence, then counts only the processBlock
 * call of each of numCountedBlocks blocks, with beforeBlock running first, outside the count. The
 * table test runs every configuration at three block sizes. The other tests cover blocks turned
 * away while a DonorHandover::WriteScope is held, the block that ends a capture, and the counter
 * itself.
 */
#include "support/AllocationCounter.h"
#include "support/ProcessorHarness.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace
{
    // At the largest tested size of 4096 this is 819,200 samples, about 17 seconds at 48 kHz, so
    // the periodic switches in beforeBlock cycle several times.
    constexpr int numCountedBlocks = 200;

    // One scenario. setUp runs once after the donor is loaded and before warm-up. An empty
    // beforeBlock is skipped. withNotes passes the same fixed MIDI buffer to every counted block
    // instead of an empty one.
    struct Configuration
    {
        const char* name;
        std::function<void (ProcessorHarness&)> setUp;
        // Called before each counted block, outside the count (parameter changes and the like).
        std::function<void (ProcessorHarness&, int block)> beforeBlock;
        bool withNotes = false;
    };

    // Applies the pairs in the order given, each through harness.setParameter.
    void setAll (ProcessorHarness& harness, std::initializer_list<std::pair<const char*, float>> values)
    {
        for (const auto& [id, value] : values)
            harness.setParameter (id, value);
    }

    // Allocations made inside processBlock over numCountedBlocks blocks of this size.
    std::size_t countAllocations (const Configuration& configuration, int blockSize)
    {
        // A new harness per call, so no state carries over between configurations or block sizes.
        ProcessorHarness harness (48000.0, blockSize);
        // 96000 samples is two seconds of a 220 Hz stereo tone at the harness rate.
        harness.loadDonor (signals::sineBuffer (2, 220.0, 48000.0, 96000, 0.4f));
        configuration.setUp (harness);
        harness.runSilence (4 * blockSize, blockSize);   // let first-use work happen before counting

        // The input and both buffers are built here, before any counter exists, so only
        // processBlock itself is measured.
        const auto input = signals::noiseBuffer (2, blockSize, 0.3f, 3);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer notes, none;

        if (configuration.withNotes)
        {
            // Ten note-ons at sample 0, on channels 1 to 10, for notes 48, 51 and so on up to 75.
            for (int note = 0; note < 10; ++note)
                notes.addEvent (juce::MidiMessage::noteOn (1 + note % 16, 48 + note * 3, (juce::uint8) 100), 0);
            // Note-offs for 48, 51, 54 and 57, all on channel 1, half-way through the block.
            for (int note = 0; note < 4; ++note)
                notes.addEvent (juce::MidiMessage::noteOff (1, 48 + note * 3), blockSize / 2);
            notes.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 0);
            // A note-on with its velocity byte missing, at sample 1, next to a volume controller,
            // so non-note and short messages are handled in the counted blocks too.
            const juce::uint8 truncated[] = { 0x90, 60 };
            notes.addEvent (truncated, 2, 1);
        }

        std::size_t allocations = 0;

        for (int block = 0; block < numCountedBlocks; ++block)
        {
            // Runs before the counter is made, so the parameter change itself is not counted, only
            // processBlock's response to it.
            if (configuration.beforeBlock)
                configuration.beforeBlock (harness, block);

            // processBlock writes in place, so the same noise is restored before each block.
            buffer.makeCopyOf (input, true);
            auto& midi = configuration.withNotes ? notes : none;

            // Constructed just before and read just after the call, so the count covers
            // processBlock alone.
            const AllocationCounter counter;
            harness.processor->processBlock (buffer, midi);
            allocations += counter.count();
        }

        return allocations;
    }
}

// A make_unique and a 100-float vector are two allocations, and the counter must report exactly 2
// when both happen on its own thread.
TEST (AudioThreadAllocation, theCounterSeesAllocationsOnItsThread)
{
    const AllocationCounter counter;
    auto value = std::make_unique<int> (3);
    std::vector<float> values (100);
    EXPECT_EQ (counter.count(), 2u);
}

TEST (AudioThreadAllocation, blockProcessingNeverAllocates)
{
    // Each entry is name, setUp, beforeBlock, withNotes. In the periodic entries, REC is held for
    // 40 blocks and released for 40, slots cycle 0, 1, 2 every 10 blocks, reloads come every
    // seventh block, midiMode flips every 5 blocks and latch every 3.
    const Configuration configurations[] = {
        { "idle", [] (ProcessorHarness&) {}, {} },
        { "freeze", [] (ProcessorHarness& h) { setAll (h, { { "engage", 1.0f } }); }, {} },
        { "phrase with formant and scatter",
          [] (ProcessorHarness& h) { setAll (h, { { "phraseEngage", 1.0f }, { "formant", 0.8f }, { "scatter", 0.7f },
                                                  { "pitch", -5.0f }, { "reverse", 1.0f } }); }, {} },
        { "everything on",
          [] (ProcessorHarness& h) { setAll (h, { { "engage", 1.0f }, { "phraseEngage", 1.0f }, { "formant", 1.0f },
                                                  { "morph", 0.7f }, { "grain", 1.0f }, { "scatter", 1.0f },
                                                  { "effectAdsr", 1.0f } }); }, {} },
        { "idle grains", [] (ProcessorHarness& h) { setAll (h, { { "grain", 1.0f } }); }, {} },
        { "midi with eight voices",
          [] (ProcessorHarness& h) { setAll (h, { { "midiMode", 1.0f }, { "morph", 0.3f }, { "grain", 0.5f } }); },
          {}, true },
        { "capture start, append and end",
          [] (ProcessorHarness& h) { setAll (h, { { "recLength", 1.0f } }); },
          [] (ProcessorHarness& h, int block) { h.setParameter ("recTrigger", (block / 40) % 2 == 0 ? 1.0f : 0.0f); } },
        { "slot changes",
          [] (ProcessorHarness& h) { setAll (h, { { "engage", 1.0f } }); },
          [] (ProcessorHarness& h, int block) { h.processor->requestedSlot = (block / 10) % 3; } },
        { "parameter reloads",
          [] (ProcessorHarness& h) { setAll (h, { { "engage", 1.0f } }); },
          [] (ProcessorHarness& h, int block) { h.processor->engine.parametersReloaded = block % 7 == 0; } },
        { "mode switches",
          [] (ProcessorHarness& h) { setAll (h, { { "engage", 1.0f } }); },
          [] (ProcessorHarness& h, int block) { h.setParameter ("midiMode", (block / 5) % 2 == 0 ? 1.0f : 0.0f); },
          true },
        { "latch switches under notes",
          [] (ProcessorHarness& h) { setAll (h, { { "midiMode", 1.0f } }); },
          [] (ProcessorHarness& h, int block) { h.setParameter ("latch", (block / 3) % 2 == 0 ? 1.0f : 0.0f); },
          true },
        { "switches inside each other's fades",
          [] (ProcessorHarness& h) { setAll (h, { { "grain", 0.6f }, { "formant", 0.5f } }); },
          [] (ProcessorHarness& h, int block)
          {
              // Engage is on one block in three, phraseEngage two in four, effectAdsr three in
              // five, and the slot alternates every seven blocks, so switches keep landing at
              // shifting offsets while earlier ones are still fading.
              h.setParameter ("engage", block % 3 == 0 ? 1.0f : 0.0f);
              h.setParameter ("phraseEngage", block % 4 < 2 ? 1.0f : 0.0f);
              h.setParameter ("effectAdsr", block % 5 < 3 ? 1.0f : 0.0f);
              h.processor->requestedSlot = (block / 7) % 2;
          } },
    };

    // 12 configurations by three sizes gives 36 counts, and a failure names the configuration and
    // the size.
    for (const auto& configuration : configurations)
        for (const auto blockSize : { 32, 512, 4096 })
            EXPECT_EQ (countAllocations (configuration, blockSize), 0u) << configuration.name << ", blocks of " << blockSize;
}

// In MIDI mode, with a WriteScope held, processBlock receives blocks full of note-ons. These
// turned-away blocks must make no allocation.
TEST (AudioThreadAllocation, blocksTurnedAwayByADonorWriterNeverAllocate)
{
    ProcessorHarness harness;
    harness.loadDonor (signals::sineBuffer (2, 220.0, 44100.0, 44100, 0.4f));
    harness.setParameter ("midiMode", 1.0f);
    harness.runSilence (1024);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer notes;
    // 200 note-ons at samples 0 to 199, cycling through notes 40 to 79.
    for (int i = 0; i < 200; ++i)
        notes.addEvent (juce::MidiMessage::noteOn (1, 40 + i % 40, (juce::uint8) 90), i);

    // Held for the rest of the test, so each of the 10 blocks meets the writer.
    const DonorHandover::WriteScope writer (harness.processor->engine.handover);
    std::size_t allocations = 0;

    for (int block = 0; block < 10; ++block)
    {
        buffer.clear();
        const AllocationCounter counter;
        harness.processor->processBlock (buffer, notes);
        allocations += counter.count();
    }

    EXPECT_EQ (allocations, 0u);
}

// The block after REC is released ends the capture. That block must not allocate, yet it still has
// to engage the freeze and leave an engage request for deliverEngageRequest to take.
TEST (AudioThreadAllocation, finishingACaptureRaisesTheEngageRequestWithoutAllocating)
{
    ProcessorHarness harness;
    harness.setParameter ("recTrigger", 1.0f);
    // 4096 samples with REC held, so a capture is running when it is released.
    harness.runSilence (4096);
    harness.setParameter ("recTrigger", 0.0f);

    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    juce::MidiBuffer none;

    std::size_t allocations = 0;
    {
        const AllocationCounter counter;
        harness.processor->processBlock (buffer, none);
        allocations = counter.count();
    }

    EXPECT_EQ (allocations, 0u);
    EXPECT_TRUE (harness.processor->engine.freeze.isEngaged());
    EXPECT_TRUE (harness.processor->deliverEngageRequest());
}

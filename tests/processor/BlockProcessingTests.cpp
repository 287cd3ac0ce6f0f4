/*
 * Exercises PluginProcessor block by block through ProcessorHarness. Covered here are
 * record-length quantising, captures started and ended by the REC switch, and the engage request a
 * capture raises on the audio thread for the message thread to deliver. Also covered are MIDI
 * voices and latch, input layouts, slot requests, and blocks turned away while a donor writer
 * holds the handover. Output must not depend on block sizes, instances or non-finite input.
 * Passthrough checks use isDelayedCopy, which expects the input exactly, only delayed by
 * latencySamples, and GestureRecorder listens as a host to one parameter found by parameterIndex.
 */
#include "support/ProcessorHarness.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <random>
#include <thread>

namespace
{
    constexpr int latency = PluginProcessor::latencySamples;

    // One second of a 441 Hz stereo tone at 44.1 kHz unless told otherwise.
    juce::AudioBuffer<float> donorTone (double frequency = 441.0, int samples = 44100, float amplitude = 0.3f)
    {
        return signals::sineBuffer (2, frequency, 44100.0, samples, amplitude);
    }

    // Uses exact float equality, starting at the later of from and latency: output sample i must
    // equal input sample i - latency, so the first latency samples, which precede any delayed
    // input, are never compared.
    bool isDelayedCopy (const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& input, int from = 0)
    {
        for (int channel = 0; channel < output.getNumChannels(); ++channel)
            for (int i = juce::jmax (from, latency); i < output.getNumSamples(); ++i)
                if (output.getSample (channel, i) != input.getSample (channel, i - latency))
                    return false;

        return true;
    }

    // Records change gestures and values of one parameter as the host sees them.
    struct GestureRecorder : juce::AudioProcessorListener
    {
        explicit GestureRecorder (int index) : parameterIndex (index) {}

        // Only events for parameterIndex are kept, in arrival order, so a test can compare the
        // joined list with an expected sequence.
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            if (index == parameterIndex)
                events.add ("value " + juce::String (value));
        }

        // Required override; other processor changes are ignored.
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
        {
            if (index == parameterIndex)
                events.add ("begin");
        }

        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
        {
            if (index == parameterIndex)
                events.add ("end");
        }

        int parameterIndex;
        juce::StringArray events;
    };

    // Index of the first parameter whose paramID equals id, or -1 when none matches. Parameters
    // not derived from AudioProcessorParameterWithID are skipped.
    int parameterIndex (PluginProcessor& processor, const juce::String& id)
    {
        const auto& parameters = processor.getParameters();

        for (int i = 0; i < parameters.size(); ++i)
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[i]))
                if (withId->paramID == id)
                    return i;

        return -1;
    }
}

//==============================================================================
TEST (BlockProcessing, recordLengthIsQuantisedToWholeSecondsAndCapped)
{
    // The table gives the rule. At 44.1 kHz, 1.5 still means one second and 1.51 means two, 3.0
    // and 4.0 both give three seconds, and anything above 4 gives five. At 48 kHz five seconds
    // would be 240000 samples and at 96 kHz three seconds 288000, both capped at 220500.
    struct Case { double rate; float recLength; int target; };
    const Case cases[] = {
        { 44100.0, 1.0f,  44100 },  { 44100.0, 1.5f,  44100 },
        { 44100.0, 1.51f, 88200 },  { 44100.0, 2.5f,  88200 },
        { 44100.0, 2.51f, 132300 }, { 44100.0, 3.0f,  132300 }, { 44100.0, 4.0f, 132300 },
        { 44100.0, 4.01f, 220500 }, { 44100.0, 5.0f,  220500 },
        { 48000.0, 1.0f,  48000 },  { 48000.0, 5.0f,  220500 },
        { 96000.0, 2.0f,  192000 }, { 96000.0, 3.0f,  220500 },
    };

    for (const auto& c : cases)
    {
        ProcessorHarness harness (c.rate);
        harness.setParameter ("recLength", c.recLength);
        // A zero-sample block is enough for the engine to read recLength.
        harness.runEmptyBlock (0);
        EXPECT_EQ (harness.processor->engine.recordTargetLength, c.target) << c.rate << " Hz, " << c.recLength;
    }
}

// With recLength 1 the target is 44100 samples at the harness's default rate, as the donorLength
// checks below show.
TEST (BlockProcessing, heldRecordSwitchCapturesOnceUpToTheTarget)
{
    ProcessorHarness harness;
    auto& engine = harness.processor->engine;
    harness.setParameter ("recLength", 1.0f);
    harness.setParameter ("recTrigger", 1.0f);

    // 30000 samples is short of the target, so the capture is still running.
    harness.run (signals::noiseBuffer (2, 30000, 0.2f, 1), 512);
    EXPECT_TRUE (engine.recording.load());

    // The engine ends the capture itself at the target, in the middle of a block.
    harness.run (signals::noiseBuffer (2, 30000, 0.2f, 2), 512);
    EXPECT_FALSE (engine.recording.load());
    // Of the 60000 samples fed so far, exactly the target of 44100 is kept.
    EXPECT_EQ (engine.donorLength.load(), 44100);
    EXPECT_TRUE (engine.donorSlots[0].hasData.load());

    // Still held: no new capture; released afterwards: nothing more.
    harness.run (signals::noiseBuffer (2, 5000, 0.2f, 3), 512);
    EXPECT_FALSE (engine.recording.load());
    harness.setParameter ("recTrigger", 0.0f);
    harness.runSilence (2048);
    EXPECT_FALSE (engine.recording.load());
    EXPECT_EQ (engine.donorLength.load(), 44100);

    // A new press starts a new capture.
    harness.setParameter ("recTrigger", 1.0f);
    harness.runSilence (512);
    EXPECT_TRUE (engine.recording.load());
    // The new capture starts from an empty donor, so one 512-sample block leaves length 512.
    EXPECT_EQ (engine.donorLength.load(), 512);
}

// REC is pressed and released while readConsistently runs. Afterwards no capture may start late,
// and the 8192-sample donor stays as it was.
TEST (BlockProcessing, aRecordPressReleasedWhileItsStartWaitedForACopyRecordsNothing)
{
    ProcessorHarness harness;
    auto& engine = harness.processor->engine;
    harness.loadDonor (signals::sineBuffer (2, 440.0, 44100.0, 8192, 0.5f));

    // While a reader copies the donor, a capture start has to wait; the press ends before it can.
    engine.handover.readConsistently ([&]
    {
        harness.setParameter ("recTrigger", 1.0f);
        harness.runSilence (512);
        harness.setParameter ("recTrigger", 0.0f);
        harness.runSilence (512);
    });

    // 4096 more samples give a late start every chance to show.
    harness.runSilence (4096);
    EXPECT_FALSE (engine.recording.load());
    EXPECT_EQ (engine.donorLength.load(), 8192);
}

// Releasing REC engages the freeze on the audio thread while engage still reads 0. Only
// deliverEngageRequest sets engage, and it reports true once and false after that.
TEST (BlockProcessing, releasingRecordEngagesTheFreezeAndAsksOnceForEngage)
{
    ProcessorHarness harness;
    auto& processor = *harness.processor;
    harness.setParameter ("recTrigger", 1.0f);
    // 10000 samples of noise in 500-sample blocks while REC is held.
    harness.run (signals::noiseBuffer (2, 10000, 0.2f, 1), 500);

    harness.setParameter ("recTrigger", 0.0f);
    harness.runSilence (256, 256);

    EXPECT_FALSE (processor.engine.recording.load());
    EXPECT_TRUE (processor.engine.freeze.isEngaged());
    EXPECT_EQ (harness.getParameter ("engage"), 0.0f);

    EXPECT_TRUE (processor.deliverEngageRequest());
    EXPECT_FALSE (processor.deliverEngageRequest());
    EXPECT_EQ (harness.getParameter ("engage"), 1.0f);
}

// A delivered engage request must reach a host listener as begin, one value change to 1, then end.
TEST (BlockProcessing, engageReachesTheHostAsOneGesture)
{
    ProcessorHarness harness;
    auto& processor = *harness.processor;
    // The recorder filters on the engage index; -1 would let it see nothing and fail the final
    // check.
    GestureRecorder recorder (parameterIndex (processor, "engage"));
    processor.addListener (&recorder);

    processor.requestEngageOnMessageThread();
    EXPECT_TRUE (processor.deliverEngageRequest());

    processor.removeListener (&recorder);
    EXPECT_EQ (recorder.events.joinIntoString (", "), "begin, value 1, end");
}

TEST (BlockProcessing, aCapturedFreezeHoldsWithoutAStutterUntilEngageReadsOn)
{
    // Before the message thread has switched "engage" on, blocks keep the freeze that the capture
    // engaged instead of fading it out and in again.
    ProcessorHarness harness;
    auto& engine = harness.processor->engine;
    harness.setParameter ("recTrigger", 1.0f);
    harness.run (signals::noiseBuffer (2, 10000, 0.2f, 1), 500);
    harness.setParameter ("recTrigger", 0.0f);
    harness.runSilence (256, 256);

    // For 40 blocks the freeze stays engaged with gain target 1 and its current gain never falls,
    // which a fade out and back in would break.
    auto lastGain = 0.0f;

    for (int block = 0; block < 40; ++block)
    {
        harness.runSilence (256, 256);
        ASSERT_TRUE (engine.freeze.isEngaged()) << block;
        ASSERT_EQ (engine.freeze.gain().getTargetValue(), 1.0f) << block;
        ASSERT_GE (engine.freeze.gain().getCurrentValue(), lastGain) << block;
        lastGain = engine.freeze.gain().getCurrentValue();
    }

    // Once delivered, engage reads 1 and keeps the freeze on.
    harness.processor->deliverEngageRequest();
    harness.runSilence (2048);
    EXPECT_TRUE (engine.freeze.isEngaged());

    // Engage now reads on; switching it off is obeyed at once.
    harness.setParameter ("engage", 0.0f);
    harness.runSilence (256);
    EXPECT_FALSE (engine.freeze.isEngaged());
}

// Two ways a pending engage ends. If the host sets engage back to 0 after delivery, the freeze
// ends within a block. If the request is never delivered, it ends after about ten seconds: 10 *
// 44100 / 512 + 1 = 862 blocks of 512. Both counts are checked within one block.
TEST (BlockProcessing, aPendingEngageEndsWhenTheHostRefusesOrNeverAnswers)
{
    struct Case { const char* name; bool deliver; bool hostRefuses; int blocksBeforeOff; };
    const Case cases[] = {
        { "host sets engage back off", true,  true,  1 },
        { "request never served",      false, false, 10 * 44100 / 512 + 1 },
    };

    for (const auto& c : cases)
    {
        ProcessorHarness harness;
        auto& engine = harness.processor->engine;
        harness.setParameter ("recTrigger", 1.0f);
        harness.run (signals::noiseBuffer (2, 10000, 0.2f, 1), 500);
        harness.setParameter ("recTrigger", 0.0f);
        harness.runSilence (512, 512);
        ASSERT_TRUE (engine.freeze.isEngaged()) << c.name;

        if (c.deliver)
            harness.processor->deliverEngageRequest();

        if (c.hostRefuses)
            harness.setParameter ("engage", 0.0f);

        int blocks = 0;

        // The 2000-block cap stops a freeze that never ends from hanging the test.
        while (engine.freeze.isEngaged() && blocks < 2000)
        {
            harness.runSilence (512, 512);
            ++blocks;
        }

        EXPECT_FALSE (engine.freeze.isEngaged()) << c.name;
        EXPECT_NEAR (blocks, c.blocksBeforeOff, 1) << c.name;
    }
}

// A capture in MIDI mode fills the donor but engages no freeze and raises no request. Returning to
// effect mode does not engage one late.
TEST (BlockProcessing, capturesInMidiModeEngageNothing)
{
    ProcessorHarness harness;
    auto& engine = harness.processor->engine;
    harness.setParameter ("midiMode", 1.0f);
    harness.setParameter ("recTrigger", 1.0f);
    harness.run (signals::noiseBuffer (2, 10000, 0.2f, 1), 500);
    harness.setParameter ("recTrigger", 0.0f);
    harness.runSilence (512);

    EXPECT_TRUE (engine.donorValid);
    EXPECT_FALSE (engine.freeze.isEngaged());
    EXPECT_FALSE (engine.donorCaptured.load());

    harness.setParameter ("midiMode", 0.0f);
    harness.runSilence (512);
    EXPECT_FALSE (engine.freeze.isEngaged());
    EXPECT_FALSE (harness.processor->deliverEngageRequest());
}

// REC pressed and released across zero-sample blocks starts and ends a capture holding nothing.
// That capture must engage nothing and leave no request.
TEST (BlockProcessing, aCaptureOfNothingEngagesNothing)
{
    ProcessorHarness harness;
    harness.setParameter ("recTrigger", 1.0f);
    harness.runEmptyBlock (0);
    EXPECT_TRUE (harness.processor->engine.recording.load());

    harness.setParameter ("recTrigger", 0.0f);
    harness.runEmptyBlock (0);
    EXPECT_FALSE (harness.processor->engine.recording.load());
    EXPECT_FALSE (harness.processor->engine.freeze.isEngaged());
    EXPECT_FALSE (harness.processor->deliverEngageRequest());
}

TEST (BlockProcessing, aLoadedRecordSwitchIsNotAPressOfRecord)
{
    // A preset saved while recording carries "recTrigger" on; loading it must not start a capture
    // that wipes the donor it just brought.
    ProcessorHarness harness;
    auto& engine = harness.processor->engine;
    harness.loadDonor (donorTone());
    harness.runSilence (512);

    harness.setParameter ("recTrigger", 1.0f);
    harness.setParameter ("morph", 0.9f);
    // Marks the changes as a reload, so the engine sees REC already on without a press.
    engine.parametersReloaded = true;
    harness.runSilence (512);

    EXPECT_FALSE (engine.recording.load());
    EXPECT_EQ (engine.donorLength.load(), 44100);
    // The reload jumped the smoothers instead of ramping.
    EXPECT_FLOAT_EQ (engine.blockMorph, 0.9f);

    // Switching it off and on again is a real press.
    harness.setParameter ("recTrigger", 0.0f);
    harness.runSilence (512);
    harness.setParameter ("recTrigger", 1.0f);
    harness.runSilence (512);
    EXPECT_TRUE (engine.recording.load());
}

// After a round trip through MIDI mode with everything else off, the output is the input delayed
// and the freeze gain has reached 0.
TEST (BlockProcessing, leavingMidiModeLeavesNoFreezeBehind)
{
    ProcessorHarness harness;
    harness.loadDonor (donorTone());
    harness.setParameter ("midiMode", 1.0f);
    harness.runSilence (512);
    harness.setParameter ("midiMode", 0.0f);
    harness.runSilence (512);

    // Every switch is off: the input must pass through as it came, only delayed.
    const auto input = signals::noiseBuffer (2, 3 * latency, 0.2f, 4);
    const auto output = harness.run (input, 512);
    EXPECT_TRUE (isDelayedCopy (output, input));
    EXPECT_EQ (harness.processor->engine.freeze.gain().getCurrentValue(), 0.0f);
}

// Note 72 over root 60 is 12 semitones up, a pitch ratio of 2, so the 441 Hz donor should peak at
// 882 Hz. The frequency is measured on samples 8192 to 16383, and velocity 127 maps to 1.
TEST (BlockProcessing, aNoteAnOctaveAboveTheRootPlaysTheDonorAtTwiceItsFrequency)
{
    ProcessorHarness harness;
    harness.loadDonor (donorTone (441.0));
    harness.setParameter ("midiMode", 1.0f);
    harness.setParameter ("rootNote", 60.0f);
    harness.setParameter ("morph", 0.0f);
    harness.setParameter ("drywet", 1.0f);
    harness.setParameter ("adsrAttack", 0.001f);
    harness.addMidi (juce::MidiMessage::noteOn (1, 72, (juce::uint8) 127), 0);

    const auto output = harness.runSilence (16384, 512);
    EXPECT_NEAR (signals::peakFrequency (output.getReadPointer (0) + 8192, 8192, 44100.0), 882.0, 2.0);
    EXPECT_NEAR (harness.processor->engine.voices[0].pitchRatio, 2.0f, 1.0e-5f);
    EXPECT_FLOAT_EQ (harness.processor->engine.voices[0].velocity, 1.0f);
}

TEST (BlockProcessing, midiEventsStartAndReleaseVoices)
{
    struct Event { std::vector<juce::uint8> bytes; };
    struct Case
    {
        const char* name;
        bool latch;
        std::vector<Event> events;   // after a note-on of 64 on channel 1
        bool voiceHeld;              // voice 0 still holds note 64
        int voicesStarted;
    };

    // Each case follows a note-on of 64 on channel 1 with raw bytes: 0x80 and 0x90 are note-off
    // and note-on on channel 1, 0x9f and 0x8f on channel 16, 0xb0 a controller and 0xe0 a pitch
    // bend. Two-byte messages lack their last byte. A note-off on channel 16 still releases the
    // channel-1 note, and a note-on on channel 16 starts a second voice.
    const Case cases[] = {
        { "note-off releases",                false, { { { 0x80, 64, 0 } } },               false, 1 },
        { "velocity-0 note-on releases",      false, { { { 0x90, 64, 0 } } },               false, 1 },
        { "latch keeps a note-off",           true,  { { { 0x80, 64, 64 } } },              true,  1 },
        { "latch keeps a velocity-0 note-on", true,  { { { 0x90, 64, 0 } } },               true,  1 },
        { "note-on on channel 16",            false, { { { 0x9f, 67, 100 } } },             true,  2 },
        { "note-off on another channel",      false, { { { 0x8f, 64, 0 } } },               false, 1 },
        { "controllers and bend do nothing",  false, { { { 0xb0, 64, 0 } }, { { 0xe0, 0, 64 } } }, true, 1 },
        { "truncated note-off is ignored",    false, { { { 0x80, 64 } } },                  true,  1 },
        { "truncated note-on is ignored",     false, { { { 0x90, 70 } } },                  true,  1 },
    };

    for (const auto& c : cases)
    {
        ProcessorHarness harness;
        auto& engine = harness.processor->engine;
        harness.loadDonor (donorTone());
        harness.setParameter ("midiMode", 1.0f);
        harness.setParameter ("latch", c.latch ? 1.0f : 0.0f);
        // The voices hear their notes one latency later.
        harness.addMidi (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90), 0);
        // One block plus the latency is how long the note takes to reach the voices.
        harness.runSilence (512 + latency);
        ASSERT_EQ (engine.voices[0].note, 64) << c.name;

        for (const auto& event : c.events)
            harness.addMidi (juce::MidiMessage (event.bytes.data(), (int) event.bytes.size()), harness.getSamplesRun());

        harness.runSilence (512 + latency);

        EXPECT_EQ (engine.voices[0].note == 64, c.voiceHeld) << c.name;
        // Counts active voices. The release cases expect 1, so a released voice still counts here.
        int started = 0;
        for (const auto& voice : engine.voices)
            started += voice.active ? 1 : 0;
        EXPECT_EQ (started, c.voicesStarted) << c.name;
    }
}

// Root 48 and note 41 is 7 semitones down, a ratio of 2^(-7/12), about 0.667. A note on channel 5
// is accepted, and velocity 127 gives 1.
TEST (BlockProcessing, noteOnReachesTheEngineAsNoteSemitonesAndVelocity)
{
    ProcessorHarness harness;
    auto& engine = harness.processor->engine;
    harness.loadDonor (donorTone());
    harness.setParameter ("midiMode", 1.0f);
    harness.setParameter ("rootNote", 48.0f);
    harness.addMidi (juce::MidiMessage::noteOn (5, 41, (juce::uint8) 127), 0);
    harness.runSilence (64 + latency, 64);

    EXPECT_EQ (engine.voices[0].note, 41);
    EXPECT_NEAR (engine.voices[0].pitchRatio, std::pow (2.0f, -7.0f / 12.0f), 1.0e-6f);
    EXPECT_FLOAT_EQ (engine.voices[0].velocity, 1.0f);
}

// With midiMode off, a note-on starts no voice and the input passes through, only delayed.
TEST (BlockProcessing, effectModeIgnoresMidi)
{
    ProcessorHarness harness;
    harness.loadDonor (donorTone());
    harness.addMidi (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);

    const auto input = signals::noiseBuffer (2, 3 * latency, 0.2f, 4);
    const auto output = harness.run (input, 512);

    EXPECT_FALSE (harness.processor->engine.isAnyVoiceActive());
    EXPECT_TRUE (isDelayedCopy (output, input));
}

// A mono input must feed both output channels with the same delayed samples, and a disabled input
// must give exact silence.
TEST (BlockProcessing, monoAndMissingInputsFeedBothEngineChannels)
{
    ProcessorHarness mono;
    ASSERT_TRUE (mono.setLayout (juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo()));
    juce::AudioBuffer<float> input (1, 3 * latency);
    input.copyFrom (0, 0, signals::noiseBuffer (1, 3 * latency, 0.3f, 6), 0, 0, 3 * latency);

    const auto output = mono.run (input, 256);
    for (int i = latency; i < output.getNumSamples(); ++i)
    {
        ASSERT_EQ (output.getSample (0, i), input.getSample (0, i - latency)) << i;
        ASSERT_EQ (output.getSample (1, i), input.getSample (0, i - latency)) << i;
    }

    ProcessorHarness none;
    ASSERT_TRUE (none.setLayout (juce::AudioChannelSet::disabled(), juce::AudioChannelSet::stereo()));
    const auto silent = none.runSilence (3 * latency, 256);
    EXPECT_EQ (signals::peakLevel (silent.getReadPointer (0), silent.getNumSamples()), 0.0f);
    EXPECT_EQ (signals::peakLevel (silent.getReadPointer (1), silent.getNumSamples()), 0.0f);
}

// Only the last request before a block is applied: 2 then 1 gives slot 1, whose empty donor leaves
// donorLength 0. Switching back to slot 0 brings its 44100 samples back.
TEST (BlockProcessing, slotRequestsApplyInTheNextBlockOnce)
{
    ProcessorHarness harness;
    auto& processor = *harness.processor;
    harness.loadDonor (donorTone());

    processor.requestedSlot = 0;
    harness.runSilence (64, 64);
    EXPECT_EQ (processor.engine.activeSlot.load(), 0);
    EXPECT_EQ (processor.engine.donorLength.load(), 44100);

    processor.requestedSlot = 2;
    processor.requestedSlot = 1;
    harness.runSilence (64, 64);
    EXPECT_EQ (processor.engine.activeSlot.load(), 1);
    EXPECT_EQ (processor.appliedSlot.load(), 1);
    EXPECT_EQ (processor.engine.donorLength.load(), 0);   // slot B is empty

    processor.requestedSlot = 0;
    harness.runSilence (64, 64);
    EXPECT_EQ (processor.engine.activeSlot.load(), 0);
    EXPECT_EQ (processor.engine.donorLength.load(), 44100);
}

// While a WriteScope is held, blocks are turned away: no hops run, no voice starts, and the input
// still goes through the latency delay. A note, a REC press and a slot request that arrive
// meanwhile take effect in the first block after the writer leaves.
TEST (BlockProcessing, blocksTurnedAwayByADonorWriterPassThroughAndCatchUpNextBlock)
{
    ProcessorHarness harness;
    auto& processor = *harness.processor;
    auto& engine = processor.engine;
    harness.loadDonor (donorTone());
    harness.setParameter ("midiMode", 1.0f);
    harness.runSilence (512);

    // Saved to show that no hop ran while the writer held the handover.
    const auto hopCounter = engine.hopCounter;
    const auto input = signals::noiseBuffer (2, 3 * latency, 0.2f, 12);
    juce::AudioBuffer<float> output;

    {
        const DonorHandover::WriteScope writer (engine.handover);
        // The note lands 700 samples into the run, inside the turned-away blocks.
        harness.addMidi (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), harness.getSamplesRun() + 700);
        output = harness.run (input, 512);

        EXPECT_EQ (engine.hopCounter, hopCounter);
        EXPECT_FALSE (engine.isAnyVoiceActive());
    }

    // The input went on through the latency delay, without a gap.
    for (int i = latency; i < output.getNumSamples(); ++i)
        ASSERT_EQ (output.getSample (0, i), input.getSample (0, i - latency)) << i;

    // The held note plays from the next block on, heard a latency later.
    harness.runSilence (64, 64);
    EXPECT_TRUE (engine.voices.isHeard());
    harness.runSilence (latency, 64);
    EXPECT_EQ (engine.voices[0].note, 60);

    // A press of REC and a slot request that arrive meanwhile are applied next block too.
    {
        const DonorHandover::WriteScope writer (engine.handover);
        harness.setParameter ("recTrigger", 1.0f);
        processor.requestedSlot = 2;
        harness.runSilence (1024, 512);

        EXPECT_FALSE (engine.recording.load());
        EXPECT_EQ (engine.activeSlot.load(), 0);
    }

    harness.runSilence (64, 64);
    // The first block after the writer leaves applies both the slot request and the REC press.
    EXPECT_EQ (engine.activeSlot.load(), 2);
    EXPECT_TRUE (engine.recording.load());
}

// A render in 32-sample blocks is the reference. Blocks of 500, blocks of 4096 and a seeded random
// split of sizes 1 to 1500 must each match it within 1e-5 after the first tenth of a second.
TEST (BlockProcessing, theSameAudioRendersAlikeWhateverTheBlockSizes)
{
    const auto input = signals::noiseBuffer (2, 10 * 44100, 0.2f, 77);
    // A fixed seed keeps the random split the same on every run.
    std::mt19937 generator (5);
    std::vector<int> randomSplit;
    for (int i = 0; i < 4000; ++i)
        randomSplit.push_back (1 + (int) (generator() % 1500));

    auto renderWith = [&] (const std::vector<int>& blockSizes)
    {
        ProcessorHarness harness;
        harness.loadDonor (donorTone (330.0, 3 * 44100));
        // Each render seeds the engine's random alike, so grains and scatter draw the same
        // numbers.
        harness.processor->engine.random.setSeed (31);

        for (const auto& [id, value] : { std::pair { "engage", 1.0f }, { "phraseEngage", 1.0f },
                                         { "formant", 0.6f }, { "scatter", 0.4f }, { "morph", 0.3f },
                                         { "grain", 0.7f }, { "pitch", 5.0f }, { "drywet", 0.7f } })
            harness.setParameter (id, value);

        // As after a preset load: the smoothers start at their values, so nothing ramps per block.
        harness.processor->engine.parametersReloaded = true;
        return harness.run (input, blockSizes);
    };

    const auto reference = renderWith ({ 32 });
    // The second second must be audible, or matching a silent reference would prove nothing.
    EXPECT_GT (signals::rms (reference.getReadPointer (0) + 44100, 44100), 0.01f);

    for (const auto& sizes : { std::vector<int> { 500 }, std::vector<int> { 4096 }, randomSplit })
    {
        const auto output = renderWith (sizes);
        float largest = 0.0f;

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 44100 / 10; i < output.getNumSamples(); ++i)
                largest = std::max (largest, std::abs (output.getSample (channel, i) - reference.getSample (channel, i)));

        EXPECT_LT (largest, 1.0e-5f) << sizes.size() << " sizes, first " << sizes.front();
    }
}

// processBlock runs on its own thread while this thread plays the message thread. Ten times,
// engage is set off, REC is held for 20 blocks and released, and deliverEngageRequest is polled
// for up to five seconds. Every capture must end with engage reading 1.
TEST (BlockProcessingThreading, capturesOnTheAudioThreadSwitchEngageOnThroughTheMessageThread)
{
    ProcessorHarness harness;
    auto& processor = *harness.processor;
    std::atomic<bool> stop { false };
    std::atomic<int> blocksDone { 0 };

    std::thread audio ([&]
    {
        const auto input = signals::noiseBuffer (2, 256, 0.2f, 1);
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;

        while (! stop)
        {
            buffer.makeCopyOf (input, true);
            processor.processBlock (buffer, midi);
            ++blocksDone;
        }
    });

    // Waits, on the message thread, until the audio thread has run this many more blocks.
    auto waitForBlocks = [&] (int count)
    {
        // Both waits stop at a five-second deadline, so a stalled audio thread fails the test
        // instead of hanging it.
        const auto target = blocksDone.load() + count;
        const auto deadline = juce::Time::getMillisecondCounter() + 5000;

        while (blocksDone.load() < target && juce::Time::getMillisecondCounter() < deadline)
            std::this_thread::yield();
    };

    constexpr int numCaptures = 10;
    int engaged = 0;

    for (int capture = 0; capture < numCaptures; ++capture)
    {
        harness.setParameter ("engage", 0.0f);
        harness.setParameter ("recTrigger", 1.0f);
        waitForBlocks (20);
        harness.setParameter ("recTrigger", 0.0f);

        const auto deadline = juce::Time::getMillisecondCounter() + 5000;
        auto delivered = false;

        while (! delivered && juce::Time::getMillisecondCounter() < deadline)
        {
            delivered = processor.deliverEngageRequest();
            std::this_thread::yield();
        }

        if (delivered && harness.getParameter ("engage") == 1.0f)
            ++engaged;

        waitForBlocks (4);
    }

    // The audio thread is stopped and joined before the final checks read engine state.
    stop = true;
    audio.join();

    EXPECT_EQ (engaged, numCaptures);
    EXPECT_TRUE (processor.engine.freeze.isEngaged());
    // The last request was already taken, so none is left.
    EXPECT_FALSE (processor.deliverEngageRequest());
}

TEST (BlockProcessing, aPresetLoadedDuringACaptureEndsItThere)
{
    // A built-in preset sets "recTrigger" off: the capture ends as a release of REC would end it,
    // and what was recorded is kept in the active slot.
    ProcessorHarness harness;
    auto& processor = *harness.processor;
    auto& engine = processor.engine;
    // recLength 5 sets a target far above the 10240 samples fed, so the capture is still running
    // when the preset loads.
    harness.setParameter ("recLength", 5.0f);
    harness.setParameter ("recTrigger", 1.0f);
    harness.run (signals::noiseBuffer (2, 10240, 0.2f, 1), 512);
    ASSERT_TRUE (engine.recording.load());

    // Factory preset 1 sets recTrigger to 0, checked next. The following block ends the capture as
    // a release would.
    processor.presetManager.loadFactoryPreset (1);
    ASSERT_EQ (harness.getParameter ("recTrigger"), 0.0f);
    harness.runSilence (512);

    EXPECT_FALSE (engine.recording.load());
    EXPECT_EQ (engine.donorLength.load(), 10240);
    EXPECT_TRUE (engine.donorSlots[0].hasData.load());
    EXPECT_EQ (engine.donorSlots[0].length.load(), 10240);
    EXPECT_TRUE (engine.freeze.isEngaged());

    // Nothing more is recorded.
    harness.runSilence (44100);
    EXPECT_EQ (engine.donorLength.load(), 10240);
    EXPECT_EQ (engine.donorSlots[0].length.load(), 10240);
}

TEST (BlockProcessing, nonFiniteInputCountsAsSilenceEverywhere)
{
    // Each scenario runs twice: with NaN and infinite input samples, and with zeros in their
    // place. Everything that follows must be the same, sample for sample.
    struct Scenario
    {
        const char* name;
        std::function<void (ProcessorHarness&)> setUp;
        int badFrom;   // where the bad samples go in the first second of input
    };

    const Scenario scenarios[] = {
        { "recorded into the donor, then frozen",
          [] (ProcessorHarness& h) { h.setParameter ("recLength", 1.0f); h.setParameter ("recTrigger", 1.0f); },
          20000 },
        { "live input to a freeze and a phrase with formant",
          [] (ProcessorHarness& h)
          {
              // Scatter jumps draw from an unseeded random: scatter is brought to 0 first.
              h.loadDonor (donorTone());
              h.setParameter ("scatter", 0.0f);
              h.setParameter ("formant", 0.5f);
              h.runSilence (4096);
              h.setParameter ("engage", 1.0f);
              h.setParameter ("phraseEngage", 1.0f);
          },
          20000 },
    };

    // NaN and plus and minus infinity, one of each per channel.
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };

    for (const auto& s : scenarios)
    {
        auto runWith = [&] (bool poisoned)
        {
            ProcessorHarness harness;
            s.setUp (harness);
            auto input = signals::sineBuffer (2, 300.0, 44100.0, 3 * 44100, 0.2f);

            for (int i = 0; i < 3; ++i)
            {
                // Channel 0 gets them at badFrom, badFrom + 1000 and badFrom + 2000; channel 1 at
                // badFrom + 7, + 1507 and + 3007. With badFrom 20000 they fall in the first
                // second, and in the first scenario inside the one-second capture.
                input.setSample (0, s.badFrom + 1000 * i, poisoned ? bad[i] : 0.0f);
                input.setSample (1, s.badFrom + 1500 * i + 7, poisoned ? bad[i] : 0.0f);
            }

            auto output = harness.run (input, 512);
            harness.processor->deliverEngageRequest();
            // A copy of the donor taken after the run, compared up to maxDonorSamples.
            auto donor = harness.processor->engine.donorBuffer;
            return std::make_pair (output, donor);
        };

        const auto [poisonedOutput, poisonedDonor] = runWith (true);
        const auto [cleanOutput, cleanDonor] = runWith (false);

        // The freeze or phrase plays in the last second.
        ASSERT_GT (signals::rms (cleanOutput.getReadPointer (0) + 2 * 44100, 44100), 0.01f) << s.name;

        for (int channel = 0; channel < 2; ++channel)
        {
            for (int i = 0; i < cleanOutput.getNumSamples(); ++i)
                ASSERT_EQ (poisonedOutput.getSample (channel, i), cleanOutput.getSample (channel, i)) << s.name << " " << i;

            for (int i = 0; i < maxDonorSamples; ++i)
                ASSERT_EQ (poisonedDonor.getSample (channel, i), cleanDonor.getSample (channel, i)) << s.name << " " << i;
        }
    }
}

// Note events are sent with latch on. Turning latch off must release only the voices whose keys
// are up by then, and later releases and presses must leave nothing sounding.
TEST (BlockProcessing, latchTurnedOffReleasesTheVoicesWhoseKeysAreUp)
{
    struct Step { std::vector<juce::uint8> bytes; };
    struct Case
    {
        const char* name;
        std::vector<Step> whileLatched;   // note events while latch is on
        int soundingAfterUnlatch;         // voices still held by a key once latch is off
    };

    // Key state at unlatch: a released 60 leaves 0 held; 60 down leaves 1; 60 down, up and down
    // again leaves 1; 60 and 64 down with 64 released by a velocity-0 note-on leaves 1.
    const Case cases[] = {
        { "a released key",                        { { { 0x90, 60, 100 } }, { { 0x80, 60, 0 } } },   0 },
        { "a key still down",                      { { { 0x90, 60, 100 } } },                         1 },
        { "a key pressed twice, down once more",   { { { 0x90, 60, 100 } }, { { 0x80, 60, 0 } },
                                                     { { 0x90, 60, 100 } } },                         1 },
        { "two keys, one of them up",              { { { 0x90, 60, 100 } }, { { 0x90, 64, 100 } },
                                                     { { 0x90, 64, 0 } } },                           1 },
    };

    for (const auto& c : cases)
    {
        ProcessorHarness harness;
        auto& engine = harness.processor->engine;
        harness.loadDonor (donorTone());
        harness.setParameter ("midiMode", 1.0f);
        // A short release, so released voices fall silent within the 4096 samples that follow.
        harness.setParameter ("adsrRelease", 0.01f);
        harness.setParameter ("latch", 1.0f);
        harness.runSilence (512);

        for (const auto& step : c.whileLatched)
        {
            harness.addMidi (juce::MidiMessage (step.bytes.data(), (int) step.bytes.size()), harness.getSamplesRun());
            harness.runSilence (512);
        }

        harness.setParameter ("latch", 0.0f);
        harness.runSilence (4096);

        int held = 0;
        for (const auto& voice : engine.voices)
            held += voice.note >= 0 && voice.envelope.isActive() ? 1 : 0;
        EXPECT_EQ (held, c.soundingAfterUnlatch) << c.name;

        // Releasing the keys that are still down leaves nothing sounding.
        harness.addMidi (juce::MidiMessage::noteOff (1, 60), harness.getSamplesRun());
        harness.addMidi (juce::MidiMessage::noteOff (1, 64), harness.getSamplesRun());
        harness.runSilence (4096);
        EXPECT_FALSE (engine.isAnyVoiceActive()) << c.name;

        // A new press and release of 60 afterwards leaves nothing sounding either.
        harness.addMidi (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), harness.getSamplesRun());
        harness.runSilence (512);
        harness.addMidi (juce::MidiMessage::noteOff (1, 60), harness.getSamplesRun());
        harness.runSilence (4096);
        EXPECT_FALSE (engine.isAnyVoiceActive()) << c.name;
    }
}

// Switching effectAdsr on under a sounding freeze must not cut it: each 512-sample block keeps
// over 40 % of the level measured before. By the end, the level settles near the 0.5 sustain times
// that level, within 10 %. Engage off then closes the gate, and the release brings it below 1 %.
TEST (BlockProcessing, effectAdsrSwitchedOnDuringAFreezeKeepsItSoundingThroughTheEnvelope)
{
    ProcessorHarness harness;
    auto& engine = harness.processor->engine;
    harness.loadDonor (donorTone());
    harness.setParameter ("drywet", 1.0f);
    harness.setParameter ("formant", 0.0f);   // no equal-power lift: the level follows the envelope
    harness.setParameter ("adsrDecay", 0.1f);
    harness.setParameter ("adsrSustain", 0.5f);
    harness.setParameter ("adsrRelease", 0.05f);
    harness.setParameter ("engage", 1.0f);
    harness.runSilence (44100);

    const auto before = harness.runSilence (8192);
    const auto level = signals::rms (before.getReadPointer (0), 8192);
    ASSERT_GT (level, 0.02f);

    harness.setParameter ("effectAdsr", 1.0f);
    const auto after = harness.runSilence (44100, 512);
    EXPECT_TRUE (engine.effectEnvelope.isGateOpen());

    // No block drops out, and the level settles at the sustain level.
    for (int start = 0; start + 512 <= after.getNumSamples(); start += 512)
        ASSERT_GT (signals::rms (after.getReadPointer (0) + start, 512), 0.4f * level) << start;

    EXPECT_NEAR (signals::rms (after.getReadPointer (0) + 44100 - 8192, 8192), 0.5f * level, 0.1f * level);

    // From then on the envelope follows the switches: freeze off releases it.
    harness.setParameter ("engage", 0.0f);
    harness.runSilence (4096);
    EXPECT_FALSE (engine.effectEnvelope.isGateOpen());
    const auto released = harness.runSilence (4096);
    EXPECT_LT (signals::rms (released.getReadPointer (0) + latency, 4096 - latency), 0.01f * level);
}

// The same input through two instances gives the same output bits: nothing in the frames depends
// on the run or the instance. Grains and scatter draw random numbers by design; their generators
// are seeded alike.
TEST (BlockProcessing, twoProcessorsFedTheSameInputGiveIdenticalOutput)
{
    // Each case renders twice in fresh harnesses seeded with 7, and both renders must give the
    // same bits.
    struct Case { const char* name; std::vector<std::pair<const char*, float>> settings; bool notes; };

    const std::vector<Case> cases {
        { "freeze, phrase and formant", { { "engage", 1.0f }, { "phraseEngage", 1.0f }, { "formant", 0.8f },
                                          { "morph", 0.6f }, { "scatter", 0.0f }, { "pitch", 5.0f } }, false },
        { "everything on", { { "engage", 1.0f }, { "phraseEngage", 1.0f }, { "formant", 1.0f }, { "morph", 0.7f },
                             { "grain", 1.0f }, { "scatter", 0.5f } }, false },
        { "voices", { { "midiMode", 1.0f }, { "morph", 0.5f } }, true },
    };

    // The donor is noise plus a 330 Hz tone, 30000 samples per channel.
    auto donor = signals::noiseBuffer (2, 30000, 0.2f, 31);
    const auto tone = donorTone (330.0, 30000);

    for (int channel = 0; channel < 2; ++channel)
        donor.addFrom (channel, 0, tone, channel, 0, 30000);

    const auto input = signals::noiseBuffer (2, 20000, 0.3f, 32);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::AudioBuffer<float> outputs[2];

        for (auto& output : outputs)
        {
            ProcessorHarness harness;
            harness.loadDonor (donor);
            harness.processor->engine.random.setSeed (7);

            for (const auto& [id, value] : c.settings)
                harness.setParameter (id, value);

            if (c.notes)
                for (int note = 0; note < 4; ++note)
                    harness.addMidi (juce::MidiMessage::noteOn (1, 55 + 3 * note, (juce::uint8) 100), 300 * note);

            // An irregular block pattern, the same for both instances.
            output = harness.run (input, std::vector<int> { 512, 64, 1000, 32 });
        }

        // A silent output would match trivially, so the first render must be audible.
        ASSERT_GT (signals::rms (outputs[0].getReadPointer (0), outputs[0].getNumSamples()), 0.01f);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < outputs[0].getNumSamples(); ++i)
                ASSERT_EQ (outputs[0].getSample (channel, i), outputs[1].getSample (channel, i))
                    << "channel " << channel << ", sample " << i;
    }
}

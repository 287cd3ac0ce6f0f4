/*
 * Checks the plugin processor's fixed behaviour with Google Test. It covers which single input and
 * output bus pairs it accepts, its identity and its default editor and slot state, and its one
 * fixed program. It also checks the latency reported from the first prepare, how the tail length
 * follows whether a donor is stored or being captured, and that the bypassed path delays a mono
 * input by that latency and copies it to both outputs. Most tests build a PluginProcessor
 * directly; the tail cases go through ProcessorHarness, which prepares the processor, feeds it
 * blocks and sets parameters by id.
 */
#include "processor/PluginProcessor.h"
#include "support/ProcessorHarness.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
    using Set = juce::AudioChannelSet;

    // Builds a layout with exactly one input bus and one output bus, the shape
    // isBusesLayoutSupported is asked about below; a disabled set stands for a bus with no
    // channels.
    juce::AudioProcessor::BusesLayout layout (const Set& input, const Set& output)
    {
        juce::AudioProcessor::BusesLayout result;
        result.inputBuses.add (input);
        result.outputBuses.add (output);
        return result;
    }

    // Writes a ramp that continues across blocks: sample i of a block starting at offset holds
    // (offset + i + 1) * 1e-4 on channel 0 and the negated value on every other channel. No sample
    // is zero, so a delay shows up as exact leading zeros; for offset 256, sample 0 is 257e-4.
    void fillRamp (juce::AudioBuffer<float>& buffer, int offset)
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (channel, i, (float) (offset + i + 1) * (channel == 0 ? 1.0e-4f : -1.0e-4f));
    }
}

TEST (PluginProcessor, supportsOnlyTheDeclaredBusLayouts)
{
    // Each case is one input set, one output set and whether the processor must accept the pair. A
    // mono or stereo output with a disabled, mono or matching stereo input passes, while stereo to
    // mono, a missing output, and 5.1 or LCR sets are refused.
    struct Case { Set input, output; bool supported; };
    const Case cases[] = {
        { Set::stereo(),         Set::stereo(),         true  },
        { Set::mono(),           Set::mono(),           true  },
        { Set::mono(),           Set::stereo(),         true  },
        { Set::disabled(),       Set::stereo(),         true  },
        { Set::disabled(),       Set::mono(),           true  },
        { Set::stereo(),         Set::mono(),           false },
        { Set::mono(),           Set::disabled(),       false },
        { Set::stereo(),         Set::disabled(),       false },
        { Set::create5point1(),  Set::create5point1(),  false },
        { Set::createLCR(),      Set::createLCR(),      false },
    };

    PluginProcessor processor;

    // The streamed descriptions name the failing pair in the test output.
    for (const auto& c : cases)
        EXPECT_EQ (processor.isBusesLayoutSupported (layout (c.input, c.output)), c.supported)
            << c.input.getDescription() << " -> " << c.output.getDescription();
}

TEST (PluginProcessor, freshProcessorIdentifiesItselfAndKeepsItsDefaults)
{
    PluginProcessor processor;

    EXPECT_EQ (processor.getName(), "VELTRAMOR");
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    // The editor size and both slot indices are atomics, read with load().
    EXPECT_EQ (processor.editorWidth.load(), 540);
    EXPECT_EQ (processor.editorHeight.load(), 600);
    EXPECT_EQ (processor.requestedSlot.load(), 0);
    EXPECT_EQ (processor.appliedSlot.load(), 0);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    // With no layout set by a host, the main buses are stereo in and stereo out.
    EXPECT_EQ (processor.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (processor.getMainBusNumOutputChannels(), 2);
}

TEST (PluginProcessor, offersOneFixedUnnamedProgram)
{
    PluginProcessor processor;

    // There is a single program: selecting another index leaves the current one at 0, and every
    // name is empty and cannot be changed.
    EXPECT_EQ (processor.getNumPrograms(), 1);
    processor.setCurrentProgram (3);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (5), juce::String());
    processor.changeProgramName (0, "renamed");
    EXPECT_EQ (processor.getProgramName (0), juce::String());
}

TEST (PluginProcessor, reportsLatencyFromTheFirstPrepareOn)
{
    // Counts only the notifications that carry the latencyChanged flag, so parameter changes and
    // other processor changes do not add to the count.
    struct Listener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            latencyNotifications += details.latencyChanged ? 1 : 0;
        }
        int latencyNotifications = 0;
    } listener;

    PluginProcessor processor;
    processor.addListener (&listener);
    // The latency is 0 before any prepare.
    EXPECT_EQ (processor.getLatencySamples(), 0);

    // The first prepare sets a latency of 2048 samples. Later prepares at another rate and block
    // size keep the same count in samples and raise no further latency notification, so exactly
    // one is counted.
    processor.prepareToPlay (44100.0, 512);
    EXPECT_EQ (processor.getLatencySamples(), 2048);
    processor.prepareToPlay (44100.0, 512);
    processor.prepareToPlay (96000.0, 128);
    EXPECT_EQ (processor.getLatencySamples(), 2048);
    EXPECT_EQ (listener.latencyNotifications, 1);

    processor.removeListener (&listener);
}

TEST (PluginProcessor, tailFollowsTheStoredDonor)
{
    // Each case runs an action on a fresh harness and gives the tail length expected afterwards:
    // 30 seconds while a donor is stored or being captured, 0 otherwise.
    struct Case
    {
        const char* name;
        std::function<void (ProcessorHarness&)> act;
        double expected;
    };

    const Case cases[] = {
        { "fresh",                   [] (ProcessorHarness&) {},                                0.0 },
        { "prepared again, empty",   [] (ProcessorHarness& h) { h.prepare (48000.0); },        0.0 },
        { "a capture running",       [] (ProcessorHarness& h)
                                     {
                                         // Turning recTrigger on and running 1024 silent samples
                                         // starts a capture that is still running when the tail is
                                         // read.
                                         h.setParameter ("recTrigger", 1.0f);
                                         h.runSilence (1024);
                                     },                                                        30.0 },
        { "a capture ended",         [] (ProcessorHarness& h)
                                     {
                                         h.setParameter ("recTrigger", 1.0f);
                                         h.runSilence (4096);
                                         // Turning the trigger off after 4096 samples ends the
                                         // capture, and the next 512 samples let the processor act
                                         // on that change.
                                         h.setParameter ("recTrigger", 0.0f);
                                         h.runSilence (512);
                                     },                                                        30.0 },
        { "an imported donor",       [] (ProcessorHarness& h)
                                     { h.loadDonor (signals::sineBuffer (2, 440.0, 44100.0, 8192, 0.3f)); },
                                                                                               30.0 },
        // The working donor comes back from the active slot on a prepare.
        { "a capture, then prepared again", [] (ProcessorHarness& h)
                                     {
                                         h.setParameter ("recTrigger", 1.0f);
                                         h.runSilence (4096);
                                         h.setParameter ("recTrigger", 0.0f);
                                         h.runSilence (512);
                                         h.prepare (48000.0);
                                     },                                                        30.0 },
        { "a capture of nothing",    [] (ProcessorHarness& h)
                                     {
                                         h.setParameter ("recTrigger", 1.0f);
                                         // Blocks of zero samples let each trigger change be seen
                                         // but record nothing, so no donor is stored and the tail
                                         // stays 0.
                                         h.runEmptyBlock (0);
                                         h.setParameter ("recTrigger", 0.0f);
                                         h.runEmptyBlock (0);
                                     },                                                        0.0 },
    };

    for (const auto& c : cases)
    {
        // A new harness per case keeps one case's donor from carrying over into the next.
        ProcessorHarness harness;
        c.act (harness);
        // Exact equality is used because the tail is either exactly 0 or exactly 30 seconds.
        EXPECT_EQ (harness.processor->getTailLengthSeconds(), c.expected) << c.name;
    }
}

TEST (PluginProcessor, bypassKeepsTheLatencyAndTheMonoCopy)
{
    PluginProcessor processor;
    // One input channel and two output channels: the mono-to-stereo layout that the bypass must
    // copy into both outputs.
    processor.setPlayConfigDetails (1, 2, 48000.0, 256);
    processor.prepareToPlay (48000.0, 256);

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> input (1, 256), block (2, 256);
    std::vector<float> output;

    // Twelve blocks of 256 samples give 3072 samples, enough to pass the 2048-sample latency and
    // leave 1024 delayed samples to compare.
    for (int b = 0; b < 12; ++b)
    {
        fillRamp (input, b * 256);
        block.clear();
        // Only channel 0 carries the input and channel 1 is cleared, so equal channels show that
        // the bypass fills channel 1 from channel 0.
        block.copyFrom (0, 0, input, 0, 0, 256);
        processor.processBlockBypassed (block, midi);

        for (int i = 0; i < 256; ++i)
        {
            ASSERT_EQ (block.getSample (0, i), block.getSample (1, i));
            output.push_back (block.getSample (0, i));
        }
    }

    // The first 2048 output samples are the silence held in the delay.
    for (int i = 0; i < 2048; ++i)
        ASSERT_EQ (output[(size_t) i], 0.0f);

    // After the latency the output is the input ramp shifted by 2048 samples: output 2048 equals
    // input sample 0, which is 1e-4.
    for (size_t i = 2048; i < output.size(); ++i)
        ASSERT_FLOAT_EQ (output[i], (float) (i - 2048 + 1) * 1.0e-4f);
}

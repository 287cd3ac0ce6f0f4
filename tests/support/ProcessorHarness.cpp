/*
 * Drives a PluginProcessor as a host would. Both the constructor and setLayout finish in prepare,
 * which stores the rate and maximum block so that a layout change can prepare again with the same
 * values. run cuts the input into blocks, cycling through the given sizes, and hands each block to
 * runBlock. runBlock builds the host buffer, delivers the MIDI due in that block, calls the normal
 * or the bypass path, and copies the output channels back. samplesRun advances only in runBlock,
 * which keeps queued MIDI positions absolute across separate run calls.
 */
#include "support/ProcessorHarness.h"

#include <algorithm>

ProcessorHarness::ProcessorHarness (double rate, int maximumBlock)
    : processor (std::make_unique<PluginProcessor>())
{
    prepare (rate, maximumBlock);
}

bool ProcessorHarness::setLayout (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (input);
    layout.outputBuses.add (output);

    // A rejected layout returns false without preparing again.
    if (! processor->setBusesLayout (layout))
        return false;

    prepare (sampleRate, maximumBlockSize);
    return true;
}

void ProcessorHarness::prepare (double rate, int maximumBlock)
{
    sampleRate = rate;
    maximumBlockSize = maximumBlock;
    // The rate and block size are set before prepareToPlay, so the processor already reports the
    // new values while it prepares.
    processor->setRateAndBufferSizeDetails (rate, maximumBlock);
    processor->prepareToPlay (rate, maximumBlock);
}

void ProcessorHarness::setParameter (juce::StringRef parameterId, float value)
{
    auto* parameter = processor->apvts.getParameter (parameterId);
    jassert (parameter != nullptr);
    // setValueNotifyingHost takes a normalised value, so the value in the parameter's own units is
    // converted first.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

float ProcessorHarness::getParameter (juce::StringRef parameterId) const
{
    return processor->apvts.getRawParameterValue (parameterId)->load();
}

void ProcessorHarness::loadDonor (const juce::AudioBuffer<float>& donor)
{
    // The hand-over's write scope is held for the whole load and released when the function
    // returns.
    const DonorHandover::WriteScope scope (processor->engine.handover);
    processor->engine.loadDonorIntoActiveSlot (donor, donor.getNumSamples());
}

void ProcessorHarness::addMidi (const juce::MidiMessage& message, juce::int64 sampleIndex)
{
    pendingMidi.push_back ({ message, sampleIndex });
}

juce::AudioBuffer<float> ProcessorHarness::run (const juce::AudioBuffer<float>& input, int blockSize)
{
    return run (input, std::vector<int> { blockSize });
}

juce::AudioBuffer<float> ProcessorHarness::run (const juce::AudioBuffer<float>& input,
                                                const std::vector<int>& blockSizes)
{
    jassert (! blockSizes.empty());
    juce::AudioBuffer<float> output (getNumOutputChannels(), input.getNumSamples());
    output.clear();

    size_t next = 0;

    for (int start = 0; start < input.getNumSamples();)
    {
        // Sizes repeat through the modulo, and jmax keeps a zero or negative size from stalling
        // the loop. jmin trims the last block: sizes {100, 7} over 250 samples give 100, 7, 100,
        // 7, 36.
        const auto size = juce::jmin (juce::jmax (1, blockSizes[next++ % blockSizes.size()]),
                                      input.getNumSamples() - start);
        runBlock (input, start, size, output);
        start += size;
    }

    return output;
}

juce::AudioBuffer<float> ProcessorHarness::runSilence (int numSamples, int blockSize)
{
    // At least one channel, so a disabled input still gets a buffer to read from.
    juce::AudioBuffer<float> silence (juce::jmax (1, getNumInputChannels()), numSamples);
    silence.clear();
    return run (silence, blockSize);
}

void ProcessorHarness::runEmptyBlock (int numSamples)
{
    juce::AudioBuffer<float> silence (juce::jmax (1, getNumInputChannels()), numSamples);
    silence.clear();
    juce::AudioBuffer<float> output (getNumOutputChannels(), numSamples);
    // The output is thrown away; a zero-length block still reaches the processor and any MIDI due
    // before samplesRun.
    runBlock (silence, 0, numSamples, output);
}

void ProcessorHarness::runBlock (const juce::AudioBuffer<float>& input, int start, int numSamples,
                                 juce::AudioBuffer<float>& output)
{
    const auto numInputs = getNumInputChannels();
    const auto numOutputs = getNumOutputChannels();
    // As from a host, a single buffer serves both input and output, sized for the larger of the
    // two channel counts.
    juce::AudioBuffer<float> block (juce::jmax (numInputs, numOutputs), numSamples);
    block.clear();

    // Like a host, the input channels carry the input and the rest hold whatever was there.
    for (int channel = 0; channel < numInputs && channel < input.getNumChannels(); ++channel)
        block.copyFrom (channel, 0, input, channel, start, numSamples);

    juce::MidiBuffer midi;

    // Every queued message before this block's end is delivered and removed from the queue. One
    // whose index has already passed is placed at offset 0 instead of being dropped.
    for (auto it = pendingMidi.begin(); it != pendingMidi.end();)
    {
        if (it->sampleIndex < samplesRun + numSamples)
        {
            midi.addEvent (it->message, (int) juce::jmax ((juce::int64) 0, it->sampleIndex - samplesRun));
            it = pendingMidi.erase (it);
        }
        else
        {
            ++it;
        }
    }

    if (bypassed)
        processor->processBlockBypassed (block, midi);
    else
        processor->processBlock (block, midi);

    for (int channel = 0; channel < numOutputs; ++channel)
        output.copyFrom (channel, start, block, channel, 0, numSamples);

    // Advanced only after the block has run, so a message queued for index samplesRun falls into
    // the next block.
    samplesRun += numSamples;
}

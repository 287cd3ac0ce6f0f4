#pragma once

#include "processor/PluginProcessor.h"

#include <memory>
#include <vector>

/** Drives a PluginProcessor the way a host does: a bus layout, prepare, parameters set by
    identifier through the host-notifying path, audio run in blocks of chosen sizes, MIDI events
    placed at absolute sample positions. Message thread only (the test's main thread).
*/
class ProcessorHarness
{
public:
    /** Builds a stereo-in, stereo-out processor and prepares it. */
    explicit ProcessorHarness (double sampleRate = 44100.0, int maximumBlockSize = 4096);

    /** Changes the bus layout (e.g. mono in, stereo out; a disabled input) and prepares again. */
    bool setLayout (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output);
    /** Prepares again at this rate; the engine resets. */
    void prepare (double sampleRate, int maximumBlockSize = 4096);

    /** Sets a parameter to a value in its own units (seconds, semitones, 0/1 for switches). */
    void setParameter (juce::StringRef parameterId, float value);
    /** The parameter's raw value, in its own units. */
    float getParameter (juce::StringRef parameterId) const;

    /** Puts this audio into the working donor and the active slot, under the donor hand-over, as
        an import does. */
    void loadDonor (const juce::AudioBuffer<float>& donor);

    /** Queues a MIDI message for the block that contains this absolute sample index (counted
        from the first sample run through the harness). */
    void addMidi (const juce::MidiMessage& message, juce::int64 sampleIndex);

    /** Runs the input through the processor in blocks of blockSize (the last one shorter) and
        returns the output, one channel per output channel. */
    juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& input, int blockSize);
    /** Same, with block sizes taken from the list in turn (repeated as needed). */
    juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& input, const std::vector<int>& blockSizes);
    /** Runs numSamples of silence in blocks of blockSize and returns the output. */
    juce::AudioBuffer<float> runSilence (int numSamples, int blockSize = 512);
    /** Runs one block of numSamples silent samples (a block of 0 samples is allowed). */
    void runEmptyBlock (int numSamples = 0);

    /** From the next block on, runs the blocks through the host's bypass (processBlockBypassed). */
    void setBypassed (bool shouldBeBypassed) { bypassed = shouldBeBypassed; }

    int getNumInputChannels() const  { return processor->getTotalNumInputChannels(); }
    int getNumOutputChannels() const { return processor->getTotalNumOutputChannels(); }
    /** Samples run through the harness since construction. */
    juce::int64 getSamplesRun() const { return samplesRun; }

    std::unique_ptr<PluginProcessor> processor;

private:
    void runBlock (const juce::AudioBuffer<float>& input, int start, int numSamples,
                   juce::AudioBuffer<float>& output);

    struct PendingMidi { juce::MidiMessage message; juce::int64 sampleIndex; };
    std::vector<PendingMidi> pendingMidi;
    juce::int64 samplesRun = 0;
    bool bypassed = false;
    double sampleRate = 44100.0;
    int maximumBlockSize = 4096;
};

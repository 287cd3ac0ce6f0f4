/*
 * Drives a processor from its own thread with a continuous ramp input, counting blocks and
 * flagging any non-finite output until destruction.
 */
#include "support/AudioThread.h"

#include <cmath>

AudioThread::AudioThread (PluginProcessor& p) : processor (p), thread ([this] { run(); }) {}

AudioThread::~AudioThread()
{
    stop = true;
    thread.join();
}

bool AudioThread::isUnbrokenRamp (const float* samples, int numSamples)
{
    for (int i = 1; i < numSamples; ++i)
    {
        // With the default rampPeriod of 4096, a ramp step scales to 1. The wrap from 4095/4096 to
        // 0 scales to 1 - 4096 = -4095. Anything else is a break.
        const auto step = juce::roundToInt ((samples[i] - samples[i - 1]) * rampPeriod);

        if (step != 1 && step != 1 - rampPeriod)
            return false;
    }

    return true;
}

void AudioThread::run()
{
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    juce::int64 streamPosition = 0;

    while (! stop.load())
    {
        // streamPosition carries across blocks, so the ramp runs on unbroken over block edges.
        for (int i = 0; i < blockSize; ++i, ++streamPosition)
            for (int channel = 0; channel < 2; ++channel)
                block.setSample (channel, i, (float) (streamPosition % rampPeriod) / (float) rampPeriod);

        processor.processBlock (block, midi);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
                if (! std::isfinite (block.getSample (channel, i)))
                    outputFinite = false;

        ++blocksPlayed;
    }
}

#pragma once

#include "processor/PluginProcessor.h"

#include <atomic>
#include <thread>

/** Plays blocks into a processor on a thread of its own, as a host's audio thread does, from
    construction until destruction. The input is a ramp: sample g of the stream is
    (g mod rampPeriod) / rampPeriod on both channels, so any stretch of a capture steps by exactly
    1 / rampPeriod from one sample to the next, wrapping to 0.
*/
class AudioThread
{
public:
    static constexpr int rampPeriod = 4096;
    static constexpr int blockSize = 512;

    explicit AudioThread (PluginProcessor&);
    ~AudioThread();

    /** True when the samples are one unbroken stretch of the input ramp. */
    static bool isUnbrokenRamp (const float* samples, int numSamples);

    /** Blocks played so far (any thread). */
    int getBlocksPlayed() const { return blocksPlayed.load(); }
    /** False once a block came out with a NaN or infinite sample (any thread). */
    bool allOutputFinite() const { return outputFinite.load(); }

private:
    void run();

    PluginProcessor& processor;
    // Written by the thread, read by the test.
    std::atomic<int> blocksPlayed { 0 };
    std::atomic<bool> outputFinite { true };
    // Written by the test's destructor, read by the thread.
    std::atomic<bool> stop { false };
    std::thread thread;
};

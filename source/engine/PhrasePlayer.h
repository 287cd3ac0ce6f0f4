#pragma once

#include "engine/DelayLines.h"
#include "engine/LatencyDelay.h"
#include "engine/LoopReader.h"
#include "engine/OldDonorReads.h"

#include "engine/GainRamp.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** The phrase loop: the switch, the gain that ramps with it, the read through the loop with its
    scatter jumps and crossfades, and the frame's delay that the reads go through, so that the
    direct reads meet their formant-shaped output one frame later, where the reported latency
    puts them. The reads go in with the gain of their time, and whatever shapes the phrase (the
    effect envelope, a donor fading out) shapes them there too: the phrase starts and ends where
    the latency puts its switch. The formant frames run on the phrase's own ring and
    accumulator, kept here per channel.
*/
class PhrasePlayer
{
public:
    static constexpr int frameSize = LatencyDelay::latencySamples;
    static constexpr int hopSamples = 512;

    /** The phrase's frame state of one channel. */
    struct Frames
    {
        std::vector<float> ring;          // phrase playback samples, mask 2047
        int writePosition = 0;
        std::vector<float> accumulator;   // overlap-add of the phrase formant frames
        std::vector<float> output;        // latest hop of formant-shifted phrase output
        int readPosition = hopSamples;    // hopSamples = nothing to play
        bool framesRunning = false;       // the last hop overlap-added a formant frame

        /** Gives the arrays their sizes and clears them. */
        void reset();
        /** Drops the shaped output: accumulator and output cleared, nothing to play. */
        void clearOutputs() noexcept;
    };

    /** The scatter draws its jumps from the engine's shared random. */
    explicit PhrasePlayer (juce::Random& random);

    /** A new sample rate: switched off, gain 0, nothing on its way; the read stays where it is. */
    void prepare (double sampleRate) noexcept;
    /** Drops what is on its way and the frame state; the read starts again at `position`. An
        engaged phrase ramps in again from silence when rampIn is set, else the gain stands at its
        target. */
    void reset (bool rampIn, float position) noexcept;

    /** What the mix hears of the phrase at one sample. */
    struct Heard
    {
        float level = 0.0f;      // the gain the heard reads were taken with, times what shaped them
        float presence = 0.0f;   // the gain alone (times the donor's level): how far the phrase takes part
    };

    /** Switches the phrase; the gain ramps from where it is towards the new state. On restarts
        the read at `position`, over a crossfade while the phrase is still heard. */
    void setEngaged (bool on, float position) noexcept;
    bool isEngaged() const noexcept { return engaged; }
    /** Switched off at once: gain 0, nothing on its way, the frame state cleared. */
    void stop() noexcept;
    /** The gain jumps to this level, switch untouched. */
    void jumpTo (float level) noexcept { gain.setCurrentAndTargetValue (level); }

    /** As if the phrase had played at this level under this envelope level for a frame, from its
        read position on: the frame's delay holds those reads, and the read has moved on by a frame. */
    void settleAt (float level, float envelopeLevel, const DonorLoop& loop, float step) noexcept;

    /** A block in which nothing renders the phrase: the gain moves on, and what was on its way is
        dropped, as a phrase cut off by a capture or a missing donor does not come back late. */
    void skip (int numSamples) noexcept;

    /** One sample of the phrase: reads the loop, sends the reads times the gain, the effect
        envelope's level and the donor's level through the frame's delay and into the formant
        ring, and writes what is heard now of each channel into heard[], the direct and the
        shaped reads in these shares. */
    Heard render (const DonorLoop& loop, float step, float envelopeLevel, float donorLevel, float directShare,
                  float shapedShare, int numChannels, float* heard) noexcept;

    /** At a hop while the phrase plays: the scatter's jump, up to amount x a quarter of the donor
        either way, over a crossfade. */
    void scatter (float amount, int donorLength) noexcept;

    /** True while the phrase is, or may still be, heard: switched on, ramping, above rest, or on
        its way through the frame's delay. Its formant frames run as long. */
    bool isHeard() const noexcept
    {
        return engaged || gain.isSmoothing() || gain.getCurrentValue() > gainRestLevel || heardRemaining > 0;
    }

    /** Before the donor is replaced under the sounding phrase: its next reads of the old donor,
        for the fade over to the new one. */
    void keepOldDonorReads (const DonorLoop& oldDonor, float step) noexcept;
    /** Ends a fade from an old donor. */
    void stopDonorFade() noexcept { oldDonor.stop(); }

    /** The read through the loop (the freeze's switch moves it too). */
    LoopReader& reader() noexcept { return loopReader; }
    const LoopReader& reader() const noexcept { return loopReader; }

    Frames& frames (int channel) noexcept { return channelFrames[channel]; }
    /** Drops the shaped output of both channels. */
    void clearFrameOutputs() noexcept;
    /** True while an accumulator or an output still holds a sample. */
    bool frameOutputsHoldSound() const noexcept;

    /** The gain at the switch's end of the delay. */
    const LinearSmoother& gainRamp() const noexcept { return gain; }

private:
    //==============================================================================
    juce::Random& random;
    LinearSmoother gain;
    bool engaged = false;
    LoopReader loopReader;
    OldDonorReads oldDonor;

    // The phrase's direct donor read, delayed by one frame to meet its formant-shaped output; its
    // last lines carry the gain the reads were taken with, so the dry ducks as the phrase arrives.
    static constexpr int levelLine = LatencyDelay::numChannels, presenceLine = levelLine + 1;
    DelayLines<(std::size_t) presenceLine + 1> delay;
    static_assert (LatencyDelay::latencySamples == frameSize, "the phrase delay spans one frame");
    int heardRemaining = 0;   // samples the delay still holds reads taken with a gain for; 0 = none
    bool restingSilent = false;   // at rest, with the frame outputs cleared

    Frames channelFrames[2];
};

#pragma once

#include "engine/LoopReader.h"

#include <array>

/** What one reader (the phrase, a voice, the grain cloud) would have read of a donor that has just been replaced,
    worked out before the donor went, so that its reads fade over from the old donor to the new
    one instead of stepping.
*/
class OldDonorReads
{
public:
    /** Samples the fade from the old donor lasts. */
    static constexpr int fadeSamples = 512;

    /** Keeps the next fadeSamples reads of a copy of the reader, stepped as the renderer will
        step it, and starts the fade. A fade from a donor before that one, still running, runs on
        inside the reads kept, so that the reader goes on from what it plays now. */
    void keep (LoopReader ahead, const DonorLoop& oldDonor, float step) noexcept
    {
        std::array<float, 2 * fadeSamples> kept;

        for (int i = 0; i < fadeSamples; ++i)
        {
            ahead.leaveLeadIn (oldDonor, step);

            for (int channel = 0; channel < 2; ++channel)
                kept[(size_t) (channel * fadeSamples + i)] = ahead.read (oldDonor, channel);

            ahead.advance (oldDonor, step);
        }

        keep (kept);
    }

    /** Keeps reads of the old donor worked out elsewhere (channel 0, then channel 1) and starts
        the fade; a fade still running runs on inside them, as above. */
    void keep (std::array<float, 2 * fadeSamples> kept) noexcept
    {
        // Where a fade of `remaining` more samples runs over the reads kept before, each of the
        // new ones becomes what the running fade would have played there.
        const auto done = fadeSamples - remaining;

        for (int i = 0; i < remaining; ++i)
        {
            const auto weight = (float) (remaining - i) / (float) fadeSamples;

            for (int channel = 0; channel < 2; ++channel)
            {
                auto& value = kept[(size_t) (channel * fadeSamples + i)];
                value = weight * reads[(size_t) (channel * fadeSamples + done + i)] + (1.0f - weight) * value;
            }
        }

        reads = kept;
        remaining = fadeSamples;
    }

    /** True while the fade runs. */
    bool isFading() const noexcept { return remaining > 0; }

    /** The new donor's read, faded in against the old donor's at this point of the fade. */
    float blend (int channel, float newRead) const noexcept
    {
        const auto done = fadeSamples - remaining;
        const auto weight = (float) remaining / (float) fadeSamples;
        return weight * reads[(size_t) (channel * fadeSamples + done)] + (1.0f - weight) * newRead;
    }

    /** One sample of the fade has passed. */
    void advance() noexcept
    {
        if (remaining > 0)
            --remaining;
    }

    /** Ends the fade: the reads are the new donor's alone. */
    void stop() noexcept { remaining = 0; }

private:
    //==============================================================================
    std::array<float, 2 * fadeSamples> reads {};   // channel 0, then channel 1
    int remaining = 0;                             // samples left of the fade; 0 = none
};

#pragma once

#include "engine/DonorLoop.h"

#include <algorithm>

/** A read position through the phrase loop, with the crossfade from an old position while one
    runs. The phrase, every voice, and the copies stepped ahead for a donor fade read and step
    through the loop alike.
*/
struct LoopReader
{
    /** Samples of a crossfade after a jump. */
    static constexpr int crossfadeSamples = 512;

    float position = 0.0f;         // donor read position, samples
    float fromPosition = 0.0f;     // the crossfade's old read position
    int crossfadeRemaining = 0;    // samples left of the crossfade; 0 = none
    int crossfadeLength = crossfadeSamples;   // samples the running crossfade lasts in all
    bool fromLeadIn = false;       // the old position steps plainly through the loop's lead-in

    /** Reads from here on, without a crossfade. */
    void restartAt (float newPosition) noexcept
    {
        position = newPosition;
        crossfadeRemaining = 0;
    }

    /** Moves the read to a new position over a crossfade from the current one. */
    void jumpTo (float newPosition) noexcept
    {
        fromPosition = position;
        crossfadeRemaining = crossfadeLength = crossfadeSamples;
        fromLeadIn = false;
        position = newPosition;
    }

    /** Before a read that goes backwards: inside the loop's lead-in, which the loop itself only
        plays blended under its end, the read moves to the same place in the blend over a
        crossfade that ends before the lead-in does, instead of jumping there. */
    void leaveLeadIn (const DonorLoop& loop, float step) noexcept
    {
        const auto sourceStart = (float) loop.sourceStart();
        const auto seam = loop.seamLength();

        if (step >= 0.0f || crossfadeRemaining != 0 || position < sourceStart || position >= sourceStart + (float) seam)
            return;

        fromPosition = position;
        crossfadeRemaining = crossfadeLength = std::min (crossfadeSamples, (int) ((position - sourceStart) / -step));
        fromLeadIn = true;
        position += (float) (loop.length - seam) - sourceStart;
    }

    /** The read, blended with the old position while a crossfade runs. */
    float read (const DonorLoop& loop, int channel) const noexcept
    {
        const auto value = loop.read (channel, position);

        if (crossfadeRemaining <= 0)
            return value;

        const auto weight = (float) crossfadeRemaining / (float) crossfadeLength;
        return weight * loop.read (channel, fromPosition) + (1.0f - weight) * value;
    }

    /** Steps the read, and its old position while a crossfade runs, by one sample. */
    void advance (const DonorLoop& loop, float step) noexcept
    {
        position = loop.step (position, step);

        // Only a crossfade's old position steps on; the loop's seam is blended into the donor reads.
        if (crossfadeRemaining > 0)
        {
            fromPosition = fromLeadIn ? LoopSeam::wrapPosition (fromPosition + step, loop.length)
                                      : loop.step (fromPosition, step);
            --crossfadeRemaining;
        }
    }
};

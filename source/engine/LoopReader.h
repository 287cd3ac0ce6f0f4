#pragma once

#include "engine/DonorLoop.h"

#include <algorithm>

/** A read position through the phrase loop, with crossfades from old positions while they run.
    The phrase, every voice, and the copies stepped ahead for a donor fade read and step through
    the loop alike. A jump that comes while a crossfade still runs starts a new one from what is
    heard at that moment: the old crossfade runs on underneath, so that no jump steps.
*/
struct LoopReader
{
    /** Samples of a crossfade after a jump. */
    static constexpr int crossfadeSamples = 512;

    float position = 0.0f;         // donor read position, samples
    float fromPosition = 0.0f;     // the newest crossfade's old read position
    int crossfadeRemaining = 0;    // samples left of the newest crossfade; 0 = none
    int crossfadeLength = crossfadeSamples;   // samples the newest crossfade lasts in all
    bool fromLeadIn = false;       // the old position steps plainly through the loop's lead-in
    float fromWeight = 1.0f;       // the old position's weight when its crossfade started

    // A crossfade that was still running when the newest started, running on underneath it.
    float olderPosition = 0.0f;
    int olderRemaining = 0;
    int olderLength = crossfadeSamples;
    bool olderLeadIn = false;
    float olderWeight = 0.0f;

    /** Reads from here on, without a crossfade. */
    void restartAt (float newPosition) noexcept
    {
        position = newPosition;
        crossfadeRemaining = olderRemaining = 0;
    }

    /** Moves the read to a new position over a crossfade from what is heard now. */
    void jumpTo (float newPosition) noexcept
    {
        startCrossfade (crossfadeSamples, false);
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

        startCrossfade (std::min (crossfadeSamples, (int) ((position - sourceStart) / -step)), true);
        position += (float) (loop.length - seam) - sourceStart;
    }

    /** The read, blended with the old positions while their crossfades run. */
    float read (const DonorLoop& loop, int channel) const noexcept
    {
        const auto value = loop.read (channel, position);

        if (olderRemaining <= 0)
        {
            if (crossfadeRemaining <= 0)
                return value;

            const auto weight = newestWeight();
            return weight * loop.read (channel, fromPosition) + (1.0f - weight) * value;
        }

        const auto newest = newestWeight(), older = olderWeightNow();
        auto blended = (1.0f - newest - older) * value + older * loop.read (channel, olderPosition);

        if (newest > 0.0f)
            blended += newest * loop.read (channel, fromPosition);

        return blended;
    }

    /** Steps the read, and the old positions while their crossfades run, by one sample. */
    void advance (const DonorLoop& loop, float step) noexcept
    {
        position = loop.step (position, step);

        // Only a crossfade's old position steps on; the loop's seam is blended into the donor reads.
        if (crossfadeRemaining > 0)
        {
            fromPosition = stepOld (loop, fromPosition, step, fromLeadIn);
            --crossfadeRemaining;
        }

        if (olderRemaining > 0)
        {
            olderPosition = stepOld (loop, olderPosition, step, olderLeadIn);
            --olderRemaining;
        }
    }

private:
    float newestWeight() const noexcept
    {
        return crossfadeRemaining > 0 ? fromWeight * (float) crossfadeRemaining / (float) crossfadeLength : 0.0f;
    }

    float olderWeightNow() const noexcept
    {
        return olderRemaining > 0 ? olderWeight * (float) olderRemaining / (float) olderLength : 0.0f;
    }

    static float stepOld (const DonorLoop& loop, float oldPosition, float step, bool leadIn) noexcept
    {
        return leadIn ? LoopSeam::wrapPosition (oldPosition + step, loop.length) : loop.step (oldPosition, step);
    }

    // The current position becomes the newest crossfade's old one, at the weight it has now; a
    // crossfade still running moves underneath. Where two already run, the fainter of them ends.
    void startCrossfade (int length, bool leadIn) noexcept
    {
        const auto currentWeight = 1.0f - newestWeight() - olderWeightNow();

        if (crossfadeRemaining > 0 && (olderRemaining <= 0 || olderWeightNow() <= newestWeight()))
        {
            olderPosition = fromPosition;
            olderRemaining = crossfadeRemaining;
            olderLength = crossfadeLength;
            olderLeadIn = fromLeadIn;
            olderWeight = fromWeight;
        }

        fromPosition = position;
        crossfadeRemaining = crossfadeLength = std::max (1, length);
        fromLeadIn = leadIn;
        fromWeight = currentWeight;
    }
};

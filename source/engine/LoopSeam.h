#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <vector>

/** The phrase loop's seam: the donor's last samples blend into a stretch near its start, so that
    the loop runs on from there and never jumps from the donor's end to its start. The blend's
    gains keep the ends' power for how alike they are, and where the ends are opposed the stretch
    moves to where they line up. Worked out once per donor, off the per-sample path; the reads and
    steps through it are inline, as the renderers call them per sample, voice and channel.
*/
class LoopSeam
{
public:
    /** Samples a full seam spans. */
    static constexpr int seamSamples = 512;

    /** What a donor slot keeps of its seam, so that a change back to the slot skips the search
        (which spans a time, so it is kept with its rate). */
    struct Kept
    {
        int sourceStart = 0;
        float alike = 0.0f;
        double sampleRate = 0.0;
        bool valid = false;
    };

    LoopSeam();

    /** Works out the seam for donor channel 0 of this length; takes what `kept` holds for this
        rate instead of searching, and fills it otherwise. A donor shorter than a frame keeps the
        plain equal-power blend. */
    void update (const float* donor, int length, double sampleRate, Kept* kept) noexcept;
    /** Two seams are the same when every gain and the source match. */
    bool operator== (const LoopSeam&) const = default;

    /** Forgets the seam: the next donor works out its own. */
    void forget() noexcept { worksForLength = 0; }

    /** Samples the seam spans for a donor of this length: a full seam, or a quarter of a short donor. */
    static int lengthFor (int donorLength) noexcept
    {
        return donorLength >= 4 * seamSamples ? seamSamples : donorLength / 4;
    }

    /** Where the blend reads its source, for a donor of this length. */
    int sourceStart (int length) const noexcept { return length == worksForLength ? blendSourceStart : 0; }

    /** The linearly interpolated donor sample at a fractional position; positions outside the
        donor (a shorter donor arrived since they moved) are brought back into it. */
    static float readDonor (const float* donor, float position, int length) noexcept
    {
        // Positions are nearly always within the donor already: the divisions only where they are not.
        const auto whole = (int) position;
        const auto i0 = (unsigned) whole < (unsigned) length ? whole : whole % length;
        const auto i1 = (unsigned) (i0 + 1) < (unsigned) length ? i0 + 1 : (i0 + 1) % length;
        const auto fraction = position - (float) whole;
        return (1.0f - fraction) * donor[i0] + fraction * donor[i1];
    }

    /** The donor read through the seam: in the blend, the end under its source near the start. */
    float read (const float* donor, float position, int length) const noexcept
    {
        auto value = readDonor (donor, position, length);
        const auto seam = lengthFor (length);
        const auto blendStart = (float) (length - seam);

        if (seam > 0 && position >= blendStart && position < (float) length)
        {
            const auto offset = position - blendStart;

            if (length == worksForLength)
            {
                const auto index = std::min ((int) offset, seam - 1);
                value = fadeOut[(size_t) index] * value
                        + fadeIn[(size_t) index] * readDonor (donor, (float) blendSourceStart + offset, length);
            }
            else
            {
                // Equal power, for a donor whose seam is not worked out (never while it plays).
                const auto angle = offset / (float) seam * juce::MathConstants<float>::halfPi;
                value = std::cos (angle) * value + std::sin (angle) * readDonor (donor, offset, length);
            }
        }

        return value;
    }

    /** A read position stepped on through the loop. Forwards, the end leads back to just past the
        blend's source; backwards, the source's start leads on into the blend at the end. */
    float step (float position, float step, int length) const noexcept
    {
        const auto seam = lengthFor (length);
        const auto start = sourceStart (length);
        const auto period = (float) (length - seam - start);
        position += step;

        if (step >= 0.0f && position >= (float) length)
            position -= period;
        else if (step < 0.0f && position < (float) (start + seam))
            // Just short of the end, the sum can round up to it: the read stays in the blend.
            position = std::min (position + period, std::nextafter ((float) length, 0.0f));

        return wrapPosition (position, length);
    }

    /** Brings a read position back into [0, length); exact for the small steps of playback, and
        safe for any position a shortened donor or a far-off voice can leave behind. */
    static float wrapPosition (float position, int length) noexcept
    {
        const auto size = (float) length;

        if (position >= 0.0f && position < size)
            return position;

        if (! std::isfinite (position))
            return 0.0f;

        position = std::fmod (position, size);

        if (position < 0.0f)
            position += size;

        return position < size ? position : 0.0f;
    }

private:
    //==============================================================================
    std::vector<float> fadeOut, fadeIn;    // the blend's gains, per sample of the seam
    std::vector<float> cosines, sines;     // the plain quarter-wave gains that those scale
    int blendSourceStart = 0;
    int worksForLength = 0;                // the donor length the seam is worked out for; 0 = none
};

#pragma once

#include "engine/LoopSeam.h"

/** The working donor as the loop's readers see it for one block: its two channels, its length and
    its seam. A view; it owns nothing, and is valid only while the donor does not change.
*/
struct DonorLoop
{
    const float* samples[2] {};   // donor channels 0 and 1
    int length = 0;               // samples; 0 = no donor to read
    const LoopSeam* seam = nullptr;

    /** The interpolated donor sample at a position, through the loop's seam. */
    float read (int channel, float position) const noexcept { return seam->read (samples[channel], position, length); }
    /** A read position stepped on through the loop. */
    float step (float position, float increment) const noexcept { return seam->step (position, increment, length); }
    /** Where the seam's blend reads its source. */
    int sourceStart() const noexcept { return seam->sourceStart (length); }
    /** Samples the seam spans. */
    int seamLength() const noexcept { return LoopSeam::lengthFor (length); }
};

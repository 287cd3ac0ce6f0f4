#pragma once

#include <vector>

/** The window that resynthesised frames are overlap-added under: Hann over the summed squares of
    the Hann analysis windows that overlap at each sample. A frame whose spectrum was changed then
    tapers to nothing at its ends, where the hops meet, and an unchanged spectrum still comes back
    whole, as analysis times synthesis adds up to one at every sample. Built once, read only.
*/
class SynthesisWindow
{
public:
    /** Frame length and hop the window is made for. */
    static constexpr int frameSize = 2048;
    static constexpr int hopSamples = 512;

    SynthesisWindow();

    /** Adds a frame that comes from an inverse transform without the division by the frame size
        into an accumulator of frameSize samples, under the window. */
    void overlapAdd (const float* unscaledFrame, float* accumulator) const noexcept;

    /** What one frame of an unchanged signal contributes at its sample n: the analysis window
        times the synthesis window. Over the four frames that overlap at a sample they add up to one. */
    static double overlapWeight (int n) noexcept;

    /** Per accumulator sample, what the three earlier frames' analysis and synthesis windows
        leave there: an accumulator primed with a signal times these plays that signal back whole
        as the later frames join it. */
    const float* earlierFramesWeights() const noexcept { return earlierWeights.data(); }

private:
    //==============================================================================
    std::vector<float> scaledWindow;     // the window over the frame size
    std::vector<float> earlierWeights;
};

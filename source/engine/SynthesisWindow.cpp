/*
 * Precomputes, once at construction, the two tables the synthesis side reads. One is the synthesis
 * window scaled for an unscaled inverse transform. The other is the weights that the three earlier
 * overlapping frames contribute at each sample. Both are derived from a symmetric Hann analysis
 * window, normalised over the four hops that overlap any sample.
 */
#include "engine/SynthesisWindow.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace
{
    constexpr int frameSize = SynthesisWindow::frameSize;
    constexpr int hopSamples = SynthesisWindow::hopSamples;

    // The analysis window, as the engine's windowing table holds it (in double).
    double analysisWindow (int n) noexcept
    {
        // Dividing by frameSize - 1 makes the window zero at both n = 0 and n = 2047.
        return 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * (double) n / (double) (frameSize - 1));
    }

    double synthesisWindow (int n) noexcept
    {
        auto overlappingSquares = 0.0;

        // The m values share n's place within a hop, so they are the four overlapping positions;
        // for n = 100 they are 100, 612, 1124 and 1636.
        for (int m = n % hopSamples; m < frameSize; m += hopSamples)
            overlappingSquares += analysisWindow (m) * analysisWindow (m);

        return analysisWindow (n) / overlappingSquares;
    }
}

SynthesisWindow::SynthesisWindow()
    : scaledWindow ((size_t) frameSize), earlierWeights ((size_t) frameSize)
{
    for (int n = 0; n < frameSize; ++n)
    {
        // Dividing by frameSize here lets overlapAdd take inverse-transform output that was never
        // divided by the frame size.
        scaledWindow[(size_t) n] = (float) (synthesisWindow (n) / (double) frameSize);

        // The later parts of the earlier frames' windows: at n + 512, n + 1024 and n + 1536.
        auto weight = 0.0;

        // Only later positions count: n < 512 sums three terms, n in [512, 1024) two, and n >=
        // 1536 none, leaving a weight of 0.
        for (int m = n + hopSamples; m < frameSize; m += hopSamples)
            weight += overlapWeight (m);

        earlierWeights[(size_t) n] = (float) weight;
    }
}

double SynthesisWindow::overlapWeight (int n) noexcept
{
    return analysisWindow (n) * synthesisWindow (n);
}

void SynthesisWindow::overlapAdd (const float* unscaledFrame, float* accumulator) const noexcept
{
    // Each call adds exactly frameSize products, accumulator[i] += frame[i] * scaledWindow[i], so
    // both buffers must hold that many samples.
    juce::FloatVectorOperations::addWithMultiply (accumulator, unscaledFrame, scaledWindow.data(), frameSize);
}

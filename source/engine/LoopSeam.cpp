#include "engine/LoopSeam.h"
#include "engine/VectorSums.h"

#include <juce_core/juce_core.h>

LoopSeam::LoopSeam()
    : fadeOut ((size_t) seamSamples, 0.0f),
      fadeIn ((size_t) seamSamples, 0.0f)
{
    for (int i = 0; i < seamSamples; ++i)
    {
        const auto angle = (float) i / (float) seamSamples * juce::MathConstants<float>::halfPi;
        cosines.push_back (std::cos (angle));
        sines.push_back (std::sin (angle));
    }
}

void LoopSeam::update (const float* donor, int length, double sampleRate, Kept* kept) noexcept
{
    // Equal-power gains suit ends that are unalike; ends in phase add up to +3 dB and opposed
    // ones cancel. The gains are scaled so that the blend keeps the ends' power for their
    // correlation, and where the ends are opposed the blend's source moves to where they line
    // up, within about one period of the lowest tones (a search made only for opposed ends).
    const auto seam = lengthFor (length);
    worksForLength = 0;

    // Only a donor of at least a frame is analysed, and its seam is always a full one; a shorter
    // donor, which never plays, keeps the plain equal-power blend.
    if (seam != seamSamples)
        return;

    const auto* tail = donor + (length - seam);

    const auto normalised = [] (double product, double energies)
    {
        return (float) (product / std::sqrt (std::max (energies, 1.0e-20)));
    };

    const auto correlation = [&] (int start)
    {
        const auto* source = donor + start;
        return normalised (dotProduct (tail, source, seam),
                           (double) dotProduct (tail, tail, seam) * (double) dotProduct (source, source, seam));
    };

    auto start = 0;
    auto alike = 0.0f;

    if (kept != nullptr && kept->valid && kept->sampleRate == sampleRate)
    {
        start = kept->sourceStart;
        alike = kept->alike;
    }
    else if ((alike = correlation (0)) < 0.0f)
    {
        // The search compares the blend's middle quarter only: enough for a tone's phase, and
        // cheap enough for the block that changes the donor. The source's energy slides along
        // with the start, one sample in and one out; in double, where the squares of samples
        // are exact, so that it stays as good as a sum taken afresh.
        const auto latestStart = std::min (length - 2 * seam - 1, (int) (sampleRate / 80.0));
        const auto from = 3 * seam / 8, count = seam / 4;
        const auto* tailPart = tail + from;
        const auto tailEnergy = (double) dotProduct (tailPart, tailPart, count);
        const auto square = [] (float x) { return (double) x * (double) x; };
        auto sourceEnergy = 0.0;

        for (int i = 0; i < count; ++i)
            sourceEnergy += square (donor[1 + from + i]);

        auto best = alike;

        for (int candidateStart = 1; candidateStart <= latestStart; ++candidateStart)
        {
            const auto* sourcePart = donor + candidateStart + from;

            if (candidateStart > 1)
                sourceEnergy += square (sourcePart[count - 1]) - square (sourcePart[-1]);

            const auto candidate = normalised (dotProduct (tailPart, sourcePart, count), tailEnergy * sourceEnergy);

            if (candidate > best)
            {
                best = candidate;
                start = candidateStart;
            }
        }

        if (start > 0)
            alike = correlation (start);
    }

    alike = juce::jlimit (0.0f, 1.0f, alike);

    if (kept != nullptr)
        *kept = { start, alike, sampleRate, true };

    for (int i = 0; i < seam; ++i)
    {
        const auto out = cosines[(size_t) i], in = sines[(size_t) i];
        const auto norm = 1.0f / std::sqrt (1.0f + 2.0f * alike * out * in);
        fadeOut[(size_t) i] = out * norm;
        fadeIn[(size_t) i] = in * norm;
    }

    blendSourceStart = start;
    worksForLength = length;
}

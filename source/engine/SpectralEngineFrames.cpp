#include "engine/SpectralEngine.h"
#include "engine/VectorSums.h"

#include <algorithm>
#include <cmath>

#if defined (__SSE__)
 #include <xmmintrin.h>
#endif

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{
    constexpr float minimumSourceEnvelope = 0.000001f;
    constexpr float minimumEnvelopeRatio = 0.1f;
    constexpr float maximumEnvelopeRatio = 10.0f;
    constexpr float minimumShapedEnergy = 1.0e-12f;
    constexpr float minimumPhraseEnergy = 1.0e-8f;
    constexpr int envelopeHalfWidthBins = 50;
    // Below this a bin's (re, im) / magnitude loses precision or overflows; such bins take the
    // polar route. Far under anything audible (a full-scale bin is about 512).
    constexpr float smallestDirectionMagnitude = 1.0e-30f;

    constexpr double pi = juce::MathConstants<double>::pi;
    constexpr double twoPi = juce::MathConstants<double>::twoPi;
    constexpr double halfPi = juce::MathConstants<double>::halfPi;
    // k quarter turns as an angle within [-pi, pi], by k mod 4.
    constexpr double quarterTurns[4] = { 0.0, halfPi, pi, -halfPi };

    // std::round, halves away from zero, inline: the library call showed in the donor analysis.
    // Exact for the turns a phase can hold; anything larger or not finite takes the library.
    double roundHalfAway (double x) noexcept
    {
        if (! (std::abs (x) < 4503599627370496.0))    // 2^52: from there on x is whole
            return std::round (x);

        const auto truncated = std::copysign ((double) (long long) x, x);
        return std::abs (x - truncated) >= 0.5 ? truncated + std::copysign (1.0, x) : truncated;
    }

    // Into [-pi, pi].
    double wrapPhase (double phase) noexcept
    {
        return phase - twoPi * roundHalfAway (phase / twoPi);
    }

    // sqrt (re * re + im * im) of bins 0..1024 of an interleaved spectrum. The vector square root
    // is correctly rounded like the scalar one, so both give the same bits; std::sqrt alone
    // stays scalar, as it may have to set errno.
    void binMagnitudes (const float* bins, float* magnitudes) noexcept
    {
        constexpr int count = SpectralEngine::numBins;
        int k = 0;

       #if defined (__SSE__)
        for (; k + 4 <= count; k += 4)
        {
            const auto low = _mm_loadu_ps (bins + 2 * k);
            const auto high = _mm_loadu_ps (bins + 2 * k + 4);
            const auto re = _mm_shuffle_ps (low, high, _MM_SHUFFLE (2, 0, 2, 0));
            const auto im = _mm_shuffle_ps (low, high, _MM_SHUFFLE (3, 1, 3, 1));
            _mm_storeu_ps (magnitudes + k, _mm_sqrt_ps (_mm_add_ps (_mm_mul_ps (re, re), _mm_mul_ps (im, im))));
        }
       #endif

        for (; k < count; ++k)
        {
            const auto re = bins[2 * k];
            const auto im = bins[2 * k + 1];
            magnitudes[k] = std::sqrt (re * re + im * im);
        }
    }

    // atan2 (im, re) of bins 0..1024 of an interleaved spectrum, four bins at a time: the
    // arctangent of the smaller of |re| and |im| over the larger, from a minimax polynomial after
    // folding it below tan (pi / 8), then carried into the bin's octant by the signs and by which
    // was larger. Within a few 1e-7 radians of the exact angle; signed zeros go where atan2 puts
    // them, and a bin of (0, 0) has phase 0.
    void binPhases (const float* bins, float* phases) noexcept
    {
        constexpr int count = SpectralEngine::numBins;
        int k = 0;

       #if defined (__SSE2__)
        const auto splat = [] (float value) { return _mm_set1_ps (value); };
        const auto choose = [] (__m128 mask, __m128 whenSet, __m128 otherwise)
        {
            return _mm_or_ps (_mm_and_ps (mask, whenSet), _mm_andnot_ps (mask, otherwise));
        };
        const auto signBit = _mm_castsi128_ps (_mm_set1_epi32 ((int) 0x80000000u));
        const auto one = splat (1.0f);

        for (; k + 4 <= count; k += 4)
        {
            const auto low = _mm_loadu_ps (bins + 2 * k);
            const auto high = _mm_loadu_ps (bins + 2 * k + 4);
            const auto re = _mm_shuffle_ps (low, high, _MM_SHUFFLE (2, 0, 2, 0));
            const auto im = _mm_shuffle_ps (low, high, _MM_SHUFFLE (3, 1, 3, 1));
            const auto x = _mm_andnot_ps (signBit, re);
            const auto y = _mm_andnot_ps (signBit, im);
            const auto larger = _mm_max_ps (x, y);

            // 0 / 0 for a bin of (0, 0) gives NaN, which the mask turns into 0.
            auto t = _mm_and_ps (_mm_div_ps (_mm_min_ps (x, y), larger), _mm_cmpgt_ps (larger, _mm_setzero_ps()));
            const auto folded = _mm_cmpgt_ps (t, splat (0.41421356237309505f));
            t = choose (folded, _mm_div_ps (_mm_sub_ps (t, one), _mm_add_ps (t, one)), t);

            const auto z = _mm_mul_ps (t, t);
            auto polynomial = _mm_sub_ps (_mm_mul_ps (splat (8.05374449538e-2f), z), splat (1.38776856032e-1f));
            polynomial = _mm_add_ps (_mm_mul_ps (polynomial, z), splat (1.99777106478e-1f));
            polynomial = _mm_sub_ps (_mm_mul_ps (polynomial, z), splat (3.33329491539e-1f));
            auto angle = _mm_add_ps (_mm_mul_ps (_mm_mul_ps (polynomial, z), t), t);
            angle = _mm_add_ps (angle, _mm_and_ps (folded, splat ((float) (pi / 4.0))));

            angle = choose (_mm_cmpgt_ps (y, x), _mm_sub_ps (splat ((float) halfPi), angle), angle);
            // The sign bit, not a comparison, so that re = -0 turns the angle like a negative re.
            const auto reNegative = _mm_castsi128_ps (_mm_srai_epi32 (_mm_castps_si128 (re), 31));
            angle = choose (reNegative, _mm_sub_ps (splat ((float) pi), angle), angle);
            _mm_storeu_ps (phases + k, _mm_or_ps (angle, _mm_and_ps (im, signBit)));
        }
       #endif

        for (; k < count; ++k)
            phases[k] = std::atan2 (bins[2 * k + 1], bins[2 * k]);
    }
}

//==============================================================================
void SpectralEngine::transformFrame (const std::vector<float>& ring, int writePosition) noexcept
{
    // Oldest sample first: the write position is the index of the oldest sample in the ring.
    const auto firstPart = frameSize - writePosition;
    std::copy_n (ring.begin() + writePosition, firstPart, frameSamples.begin());
    std::copy_n (ring.begin(), writePosition, frameSamples.begin() + firstPart);

    window.multiplyWithWindowingTable (frameSamples.data(), (size_t) frameSize);
    fft.forward (frameSamples.data(), fftBuffer.data());

    // Only magnitudes: the frames rescale the complex bins, so no phase is ever taken.
    binMagnitudes (fftBuffer.data(), frameMagnitudes.data());
}

void SpectralEngine::scaleBinsToMagnitudes (const float* magnitudes) noexcept
{
    // New magnitude, own phase: bin k becomes magnitudes[k] x (re, im) / |bin k|, the polar form
    // magnitudes[k] x (cos, sin) of atan2 (im, re) without the round trip.
    for (int k = 0; k < numBins; ++k)
    {
        auto& re = fftBuffer[(size_t) (2 * k)];
        auto& im = fftBuffer[(size_t) (2 * k + 1)];
        const auto magnitude = frameMagnitudes[(size_t) k];

        if (magnitude > smallestDirectionMagnitude)
        {
            const auto inverse = 1.0f / magnitude;
            re = magnitudes[k] * (re * inverse);
            im = magnitudes[k] * (im * inverse);
        }
        else
        {
            // Too small (or zero) for a reliable direction: the polar form's own phase.
            const auto phase = std::atan2 (im, re);
            re = magnitudes[k] * std::cos (phase);
            im = magnitudes[k] * std::sin (phase);
        }
    }
}

void SpectralEngine::computeEnvelopeGains (const float* sourceEnvelope, float* gains) const noexcept
{
    const auto formant = blockFormant;

    for (int k = 0; k < numBins; ++k)
    {
        auto ratio = donorEnvelope[(size_t) k] / std::max (sourceEnvelope[k], minimumSourceEnvelope);

        // Written so that a NaN ratio also takes the floor.
        if (! (ratio >= minimumEnvelopeRatio))
            ratio = minimumEnvelopeRatio;
        else
            ratio = std::min (ratio, maximumEnvelopeRatio);

        gains[k] = std::max (1.0f + formant * (ratio - 1.0f), 0.0f);
    }
}

void SpectralEngine::overlapAddInverse (std::vector<float>& accumulator, std::vector<float>& hopOutput,
                                        int& readPosition) noexcept
{
    // The inverse is unscaled: its division by the frame size is part of the synthesis window.
    fft.inverse (fftBuffer.data(), frameSamples.data());

    synthesisWindow.overlapAdd (frameSamples.data(), accumulator.data());
    std::copy_n (accumulator.begin(), hopSamples, hopOutput.begin());
    std::copy (accumulator.begin() + hopSamples, accumulator.end(), accumulator.begin());
    std::fill (accumulator.end() - hopSamples, accumulator.end(), 0.0f);
    readPosition = 0;
}

//==============================================================================
void SpectralEngine::processMorphFrame (int channel) noexcept
{
    auto& state = channels[channel];
    transformFrame (state.inputRing, state.inputWritePosition);

    if (channel == 0)
    {
        captureSpectrumSnapshot();
        detectInputPitch();
    }

    const auto shapeEnvelope = donorValid && blockFormant > 0.0f;

    if (shapeEnvelope)
        spectralEnvelope (frameMagnitudes.data(), inputEnvelope.data());

    const auto frozen = playsFrozenFrames() && donorValid;

    if (frozen && hopsSinceInputCleared < framesPerFrame)
    {
        // A frame that reaches back to where the ring was cleared holds the live input's start as
        // a step out of silence, whose spectrum spans every bin: under the donor's phases it would
        // sound as a click. The input's share joins from the first frame that lies wholly after it.
        juce::FloatVectorOperations::copyWithMultiply (workMagnitudes.data(), donorMagnitudes.data(),
                                                       blockMorph, numBins);
    }
    else if (donorValid)
    {
        juce::FloatVectorOperations::copyWithMultiply (workMagnitudes.data(), frameMagnitudes.data(),
                                                       1.0f - blockMorph, numBins);
        juce::FloatVectorOperations::addWithMultiply (workMagnitudes.data(), donorMagnitudes.data(),
                                                      blockMorph, numBins);
    }
    else
    {
        std::copy (frameMagnitudes.begin(), frameMagnitudes.end(), workMagnitudes.begin());
    }

    if (shapeEnvelope)
    {
        float gains[numBins];
        computeEnvelopeGains (inputEnvelope.data(), gains);

        const auto energyBefore = dotProduct (workMagnitudes.data(), workMagnitudes.data(), numBins);
        juce::FloatVectorOperations::multiply (workMagnitudes.data(), gains, numBins);
        const auto energyAfter = dotProduct (workMagnitudes.data(), workMagnitudes.data(), numBins);

        if (energyAfter > minimumShapedEnergy)
            juce::FloatVectorOperations::multiply (workMagnitudes.data(),
                                                   std::sqrt (energyBefore / energyAfter), numBins);
    }

    if (frozen)
    {
        if (! freezeUnitsReady)
        {
            refreshDonorPhases();
            computeFreezeUnits();
        }

        for (int k = 0; k < numBins; ++k)
        {
            const auto magnitude = workMagnitudes[(size_t) k];
            fftBuffer[(size_t) (2 * k)] = magnitude * freezeCosines[(size_t) k];
            fftBuffer[(size_t) (2 * k + 1)] = magnitude * freezeSines[(size_t) k];
        }
    }
    else
    {
        // The live frame's own phases: its bins, still in fftBuffer, are rescaled in place.
        scaleBinsToMagnitudes (workMagnitudes.data());
    }

    overlapAddInverse (state.morphAccumulator, state.morphOutput, state.morphReadPosition);
}

void SpectralEngine::computeFreezeUnits() noexcept
{
    // cos and sin in double, rounded once to float: within one float step of the library functions,
    // without a call per bin, two bins at a time. A phase lies within [-pi, pi]; it is brought to
    // within an eighth of a turn of the nearest quarter turn q, with pi / 2 in two parts so that
    // q times the first is exact, and the rest goes through a short series.
    constexpr double twoOverPi = 0.63661977236758134308;
    constexpr double halfPiHigh = 1.5707963267341256141;     // 33 significant bits
    constexpr double halfPiLow = 6.0771005065061922e-11;     // pi / 2 - halfPiHigh
    constexpr double roundingShift = 6755399441055744.0;     // 1.5 x 2^52: adding it rounds to an integer

    // Taylor series to r^11 and r^12; at |r| <= pi / 4 they are within 1e-11 of sin and cos.
    constexpr double s3 = -1.0 / 6.0, s5 = 1.0 / 120.0, s7 = -1.0 / 5040.0, s9 = 1.0 / 362880.0,
                     s11 = -1.0 / 39916800.0;
    constexpr double c2 = -0.5, c4 = 1.0 / 24.0, c6 = -1.0 / 720.0, c8 = 1.0 / 40320.0,
                     c10 = -1.0 / 3628800.0, c12 = 1.0 / 479001600.0;

    const auto* phases = runningPhases.data();
    auto* cosines = freezeCosines.data();
    auto* sines = freezeSines.data();
    int k = 0;

   #if defined (__SSE2__)
    {
        const auto mul = [] (__m128d a, double b) noexcept { return _mm_mul_pd (a, _mm_set1_pd (b)); };
        const auto add = [] (__m128d a, double b) noexcept { return _mm_add_pd (a, _mm_set1_pd (b)); };
        const auto signBit = _mm_castpd_si128 (_mm_set1_pd (-0.0));
        const auto one = _mm_set_epi32 (0, 1, 0, 1);

        for (; k + 2 <= numBins; k += 2)
        {
            const auto pair = _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (phases + k)));
            const auto x = _mm_cvtps_pd (pair);
            const auto shifted = add (mul (x, twoOverPi), roundingShift);
            const auto q = _mm_sub_pd (shifted, _mm_set1_pd (roundingShift));
            const auto r = _mm_sub_pd (_mm_sub_pd (x, mul (q, halfPiHigh)), mul (q, halfPiLow));
            const auto r2 = _mm_mul_pd (r, r);

            auto sinPoly = add (mul (r2, s11), s9);
            sinPoly = add (_mm_mul_pd (r2, sinPoly), s7);
            sinPoly = add (_mm_mul_pd (r2, sinPoly), s5);
            sinPoly = add (_mm_mul_pd (r2, sinPoly), s3);
            const auto sinR = _mm_add_pd (r, _mm_mul_pd (_mm_mul_pd (r, r2), sinPoly));

            auto cosPoly = add (mul (r2, c12), c10);
            cosPoly = add (_mm_mul_pd (r2, cosPoly), c8);
            cosPoly = add (_mm_mul_pd (r2, cosPoly), c6);
            cosPoly = add (_mm_mul_pd (r2, cosPoly), c4);
            cosPoly = add (_mm_mul_pd (r2, cosPoly), c2);
            const auto cosR = add (_mm_mul_pd (r2, cosPoly), 1.0);

            // q sits in the low bits of the shifted value: bit 0 swaps sin and cos, bit 1 of q
            // turns sin over, bit 1 of q + 1 turns cos over.
            const auto quarter = _mm_castpd_si128 (shifted);
            const auto swapHigh = _mm_srai_epi32 (_mm_slli_epi64 (quarter, 63), 31);
            const auto swap = _mm_castsi128_pd (_mm_shuffle_epi32 (swapHigh, _MM_SHUFFLE (3, 3, 1, 1)));
            const auto sinFlip = _mm_castsi128_pd (_mm_and_si128 (_mm_slli_epi64 (quarter, 62), signBit));
            const auto cosFlip = _mm_castsi128_pd (_mm_and_si128 (_mm_slli_epi64 (_mm_add_epi64 (quarter, one), 62),
                                                                  signBit));

            const auto sinValue = _mm_or_pd (_mm_and_pd (swap, cosR), _mm_andnot_pd (swap, sinR));
            const auto cosValue = _mm_or_pd (_mm_and_pd (swap, sinR), _mm_andnot_pd (swap, cosR));

            _mm_storel_epi64 (reinterpret_cast<__m128i*> (sines + k),
                              _mm_castps_si128 (_mm_cvtpd_ps (_mm_xor_pd (sinValue, sinFlip))));
            _mm_storel_epi64 (reinterpret_cast<__m128i*> (cosines + k),
                              _mm_castps_si128 (_mm_cvtpd_ps (_mm_xor_pd (cosValue, cosFlip))));
        }
    }
   #endif

    // The same operations one bin at a time.
    for (; k < numBins; ++k)
    {
        const auto x = (double) phases[k];
        const auto q = (x * twoOverPi + roundingShift) - roundingShift;
        const auto r = (x - q * halfPiHigh) - q * halfPiLow;
        const auto r2 = r * r;

        const auto sinR = r + r * r2 * (s3 + r2 * (s5 + r2 * (s7 + r2 * (s9 + r2 * s11))));
        const auto cosR = 1.0 + r2 * (c2 + r2 * (c4 + r2 * (c6 + r2 * (c8 + r2 * (c10 + r2 * c12)))));

        const auto quarter = (int) q & 3;
        const auto swap = (quarter & 1) != 0;
        const auto sinValue = swap ? cosR : sinR;
        const auto cosValue = swap ? sinR : cosR;
        sines[k] = (float) ((quarter & 2) != 0 ? -sinValue : sinValue);
        cosines[k] = (float) (((quarter + 1) & 2) != 0 ? -cosValue : cosValue);
    }
}

void SpectralEngine::processPhraseFormantFrame (int channel) noexcept
{
    auto& state = phrase.frames (channel);
    transformFrame (state.ring, state.writePosition);
    spectralEnvelope (frameMagnitudes.data(), workMagnitudes.data());

    const auto energyBefore = dotProduct (frameMagnitudes.data(), frameMagnitudes.data(), numBins);

    // A silent frame has no envelope to move: the renderer plays the donor directly instead.
    if (! (energyBefore >= minimumPhraseEnergy))
    {
        state.readPosition = hopSamples;
        return;
    }

    float gains[numBins];
    computeEnvelopeGains (workMagnitudes.data(), gains);

    // A real, non-negative gain keeps each bin's phase, so it scales the complex bin directly.
    for (int k = 0; k < numBins; ++k)
    {
        fftBuffer[(size_t) (2 * k)] *= gains[k];
        fftBuffer[(size_t) (2 * k + 1)] *= gains[k];
    }

    juce::FloatVectorOperations::multiply (gains, frameMagnitudes.data(), numBins);
    const auto energyAfter = dotProduct (gains, gains, numBins);

    if (energyAfter > minimumShapedEnergy)
        juce::FloatVectorOperations::multiply (fftBuffer.data(), std::sqrt (energyBefore / energyAfter),
                                               2 * numBins);

    overlapAddInverse (state.accumulator, state.output, state.readPosition);
}

void SpectralEngine::primePhraseAccumulator (int channel) noexcept
{
    // Formant frames start on a phrase that already sounds: the three earlier frames that the
    // next hops' output would hold are stood in for by the unshaped phrase under their windows,
    // so the shaped output takes over within one frame instead of rising from a bare window.
    auto& state = phrase.frames (channel);
    const auto* weights = synthesisWindow.earlierFramesWeights();

    for (int n = 0; n < frameSize; ++n)
    {
        const auto sample = state.ring[(size_t) ((state.writePosition + n) & (frameSize - 1))];
        state.accumulator[(size_t) n] = weights[n] * sample;
    }
}

//==============================================================================
void SpectralEngine::analyseDonorFrame() noexcept
{
    const auto length = donorLength.load (std::memory_order_relaxed);

    if (length < frameSize)
        return;

    // A frame across the donor's end joins two unrelated parts of it. Where this frame or the one
    // a hop before crosses it, the advance comes from whole frames nearby.
    const auto crossesEnd = [length] (int start) { return (start % length + length) % length + frameSize > length; };

    if (crossesEnd (scanPosition) || crossesEnd (scanPosition - hopSamples))
    {
        analyseDonorFrameOnWholeFrames();
        return;
    }

    // The advance compares with the frame a hop before; while the scan ran on without phases,
    // that frame is analysed now, as the hop before would have.
    if (donorPhasesPending)
    {
        transformDonorFrame (scanPosition - hopSamples);
        readDonorSpectrum (keepDeviations);
    }

    donorPhasesPending = false;
    transformDonorFrame (scanPosition);
    readDonorSpectrum (hopSamples);
    lockPhaseDeviationsToPeaks();
    spectralEnvelope (donorMagnitudes.data(), donorEnvelope.data());
}

void SpectralEngine::analyseDonorMagnitudes() noexcept
{
    if (donorLength.load (std::memory_order_relaxed) < frameSize)
        return;

    // The frames need the donor's magnitudes and envelope every hop; its phases only once a
    // freeze starts, so they wait for refreshDonorPhases().
    transformDonorFrame (scanPosition);
    binMagnitudes (fftBuffer.data(), donorMagnitudes.data());
    spectralEnvelope (donorMagnitudes.data(), donorEnvelope.data());
    donorPhasesPending = true;
}

void SpectralEngine::refreshDonorPhases() noexcept
{
    if (donorPhasesPending)
        analyseDonorFrame();
}

void SpectralEngine::analyseDonorFrameOnWholeFrames() noexcept
{
    donorPhasesPending = false;

    // Two frames that lie wholly inside the donor measure the advance whether or not the donor is
    // a whole number of periods long: the frame a hop before the scan position and the one at
    // it; where the one before would wrap, the one at it and the one a hop after; where neither
    // fits, the nearest pair that does. A donor shorter than a frame and a hop measures over the
    // distance it has.
    const auto length = donorLength.load (std::memory_order_relaxed);
    const auto scan = (scanPosition % length + length) % length;
    const auto distance = std::min (hopSamples, length - frameSize);
    const auto pairFits = [&] (int first) { return first >= 0 && first + distance + frameSize <= length; };

    auto first = scan - distance;

    if (! pairFits (first))
        first = pairFits (scan) ? scan : juce::jlimit (0, length - frameSize - distance, scan);

    transformDonorFrame (first);
    readDonorSpectrum (keepDeviations);
    transformDonorFrame (first + distance);
    readDonorSpectrum (distance);

    // The freeze starts from the frame at the scan position, with the advance just measured.
    if (first + distance != scan)
    {
        transformDonorFrame (scan);
        readDonorSpectrum (keepDeviations);
    }

    lockPhaseDeviationsToPeaks();
    spectralEnvelope (donorMagnitudes.data(), donorEnvelope.data());
}

void SpectralEngine::transformDonorFrame (int start) noexcept
{
    const auto length = donorLength.load (std::memory_order_relaxed);
    const auto* donor = donorBuffer.getReadPointer (0);
    auto index = (start % length + length) % length;

    if (index + frameSize <= length || LoopSeam::lengthFor (length) == 0)
    {
        for (int i = 0; i < frameSize; ++i)
        {
            frameSamples[(size_t) i] = donor[index];

            if (++index == length)
                index = 0;
        }
    }
    else
    {
        // A frame that runs past the donor's end reads on through the loop's seam, as playback
        // does: wrapped plainly, it would join the end to the start with a step, and a freeze
        // of it would click once a hop.
        auto position = (float) index;

        for (int i = 0; i < frameSize; ++i)
        {
            frameSamples[(size_t) i] = seam.read (donor, position, length);
            position = seam.step (position, 1.0f, length);
        }
    }

    window.multiplyWithWindowingTable (frameSamples.data(), (size_t) frameSize);
    fft.forward (frameSamples.data(), fftBuffer.data());
}

void SpectralEngine::readDonorSpectrum (int distance) noexcept
{
    float phases[numBins];
    binPhases (fftBuffer.data(), phases);
    binMagnitudes (fftBuffer.data(), donorMagnitudes.data());

    for (int k = 0; k < numBins; ++k)
    {
        const auto phase = phases[k];

        if (distance > 0)
        {
            // Over `distance` samples bin k turns by k x distance / 2048 whole turns; the rest is
            // its deviation, which scales to one hop. Taken modulo whole turns in integers, so
            // the high bins lose no precision.
            const auto expected = twoPi * (double) ((k * distance) & (frameSize - 1)) / (double) frameSize;
            auto deviation = wrapPhase ((double) phase - (double) previousDonorPhases[(size_t) k] - expected);

            if (distance != hopSamples)
                deviation = wrapPhase (deviation * (double) hopSamples / (double) distance);

            donorPhaseDeviations[(size_t) k] = deviation;
        }
        else if (distance == 0)
        {
            donorPhaseDeviations[(size_t) k] = 0.0;
        }

        previousDonorPhases[(size_t) k] = phase;
        runningPhases[(size_t) k] = phase;
        runningPhaseRemainders[(size_t) k] = 0.0;
    }
}

void SpectralEngine::lockPhaseDeviationsToPeaks() noexcept
{
    // Identity phase locking: every bin turns with the peak of its region, the bins from the
    // lowest point below one peak to the lowest point below the next. The bins of one partial
    // then keep their relative phases, and with them the partial's shape, however long a freeze
    // lasts. A bin's deviation is the peak's plus the quarter turns from the bin up to the peak.
    const auto* magnitudes = donorMagnitudes.data();
    auto* deviations = donorPhaseDeviations.data();

    const auto lockRegion = [deviations] (int begin, int end, int peak) noexcept
    {
        for (int k = begin; k < end; ++k)
        {
            if (k == peak)
                continue;

            // Within -3/2 pi .. 2 pi: one turn at most brings it back.
            auto deviation = deviations[peak] + quarterTurns[(peak - k) & 3];
            deviation -= deviation > pi ? twoPi : 0.0;
            deviation += deviation < -pi ? twoPi : 0.0;
            deviations[k] = deviation;
        }
    };

    int regionStart = 0, peak = -1, valley = -1;

    for (int k = 0; k < numBins; ++k)
    {
        const auto isPeak = (k == 0 || magnitudes[k] > magnitudes[k - 1])
                            && (k == numBins - 1 || magnitudes[k] >= magnitudes[k + 1]);

        if (! isPeak)
        {
            if (peak >= 0 && (valley < 0 || magnitudes[k] < magnitudes[valley]))
                valley = k;

            continue;
        }

        // Two peaks are never neighbours, so a valley lies between them.
        if (peak >= 0)
        {
            lockRegion (regionStart, valley, peak);
            regionStart = valley;
        }

        peak = k;
        valley = -1;
    }

    if (peak >= 0)
        lockRegion (regionStart, numBins, peak);
}

void SpectralEngine::spectralEnvelope (const float* source, float* destination) noexcept
{
    envelopePrefixSums[0] = 0.0f;

    for (int k = 0; k < numBins; ++k)
        envelopePrefixSums[(size_t) k + 1] = envelopePrefixSums[(size_t) k] + source[k];

    const auto* sums = envelopePrefixSums.data();
    const auto mean = [sums] (int k) noexcept
    {
        const auto lo = std::max (k - envelopeHalfWidthBins, 0);
        const auto hi = std::min (k + envelopeHalfWidthBins, numBins - 1);
        return (sums[hi + 1] - sums[lo]) / (float) (hi - lo + 1);
    };

    // The ends, where the window is clipped, apart from the middle, where it always spans 101
    // bins: that loop vectorises.
    constexpr int firstFull = envelopeHalfWidthBins, lastFull = numBins - 1 - envelopeHalfWidthBins;
    constexpr auto fullWidth = (float) (2 * envelopeHalfWidthBins + 1);

    for (int k = 0; k < firstFull; ++k)
        destination[k] = mean (k);

    for (int k = firstFull; k <= lastFull; ++k)
        destination[k] = (sums[k + envelopeHalfWidthBins + 1] - sums[k - envelopeHalfWidthBins]) / fullWidth;

    for (int k = lastFull + 1; k < numBins; ++k)
        destination[k] = mean (k);
}

void SpectralEngine::advanceFreezePhases() noexcept
{
    // Bin k turns by k quarter turns per hop plus its deviation; after the wrap only k mod 4 of
    // the quarter turns count. The sum runs in double: the float phase plus the remainder it
    // could not hold. A step lies within +-2 pi and a phase within [-pi, pi], so one turn added
    // or taken brings the sum back into (-pi, pi]. No trigonometry per bin.
    int k = 0;

   #if defined (__SSE2__)
    // Two bins at a time, the wraps by masks instead of branches that a random phase would
    // mispredict: the same operations in the same order, so the same bits.
    {
        auto* phases = runningPhases.data();
        auto* remainders = runningPhaseRemainders.data();
        const auto* deviations = donorPhaseDeviations.data();
        const auto upper = _mm_set1_pd (pi), lower = _mm_set1_pd (-pi), turn = _mm_set1_pd (twoPi);
        const __m128d turnsOf[2] = { _mm_setr_pd (quarterTurns[0], quarterTurns[1]),
                                     _mm_setr_pd (quarterTurns[2], quarterTurns[3]) };

        for (; k + 2 <= numBins; k += 2)
        {
            const auto stored = _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (phases + k)));
            auto phase = _mm_add_pd (_mm_cvtps_pd (stored), _mm_loadu_pd (remainders + k));
            phase = _mm_add_pd (phase, turnsOf[(k >> 1) & 1]);
            phase = _mm_add_pd (phase, _mm_loadu_pd (deviations + k));
            phase = _mm_sub_pd (phase, _mm_and_pd (_mm_cmpgt_pd (phase, upper), turn));
            phase = _mm_add_pd (phase, _mm_and_pd (_mm_cmple_pd (phase, lower), turn));

            const auto narrowed = _mm_cvtpd_ps (phase);
            _mm_storel_epi64 (reinterpret_cast<__m128i*> (phases + k), _mm_castps_si128 (narrowed));
            _mm_storeu_pd (remainders + k, _mm_sub_pd (phase, _mm_cvtps_pd (narrowed)));
        }
    }
   #endif

    for (; k < numBins; ++k)
    {
        auto phase = (double) runningPhases[(size_t) k] + runningPhaseRemainders[(size_t) k]
                     + quarterTurns[k & 3] + donorPhaseDeviations[(size_t) k];
        phase -= phase > pi ? twoPi : 0.0;
        phase += phase <= -pi ? twoPi : 0.0;

        const auto stored = (float) phase;
        runningPhases[(size_t) k] = stored;
        runningPhaseRemainders[(size_t) k] = phase - (double) stored;
    }
}

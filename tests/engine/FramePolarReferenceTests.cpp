// The morph and phrase frames, checked against a double-precision reference written out in polar
// form: window, DFT, magnitudes and phases, the magnitude changes, then each bin rebuilt as
// magnitude x (cos, sin) of its own phase, summed back by a direct inverse DFT and put under the
// synthesis window.

#include "engine/SpectralEngine.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <vector>

namespace
{
    // The engine's own sizes, so the reference follows them. frameSize must stay a power of two
    // for the ring masks below.
    constexpr double rate = 44100.0;
    constexpr int frameSize = SpectralEngine::frameSize;
    constexpr int hop = SpectralEngine::hopSamples;
    constexpr int numBins = SpectralEngine::numBins;
    // 2π in double, so every angle of the reference is computed wholly in double precision.
    constexpr double twoPi = 6.283185307179586476925286766559;

    using Complex = std::complex<double>;

    const std::vector<double>& cosTable()
    {
        // Built once on first call with angles 2πn/2048 for n in 0..2047. Callers index it by
        // (k·n) mod 2048, since the DFT kernel repeats with that period, which avoids evaluating
        // cos at large angles.
        static const auto table = []
        {
            std::vector<double> values ((size_t) frameSize);
            for (int n = 0; n < frameSize; ++n)
                values[(size_t) n] = std::cos (twoPi * n / frameSize);
            return values;
        }();
        return table;
    }

    const std::vector<double>& sinTable()
    {
        static const auto table = []
        {
            std::vector<double> values ((size_t) frameSize);
            for (int n = 0; n < frameSize; ++n)
                values[(size_t) n] = std::sin (twoPi * n / frameSize);
            return values;
        }();
        return table;
    }

    // Declared ahead because analyse uses it; it is defined further down next to the synthesis
    // window.
    double hann (int n);

    /** Bins 0..1024 of the Hann-windowed frame, oldest ring sample first. */
    std::vector<Complex> analyse (const std::vector<float>& ring, int writePosition)
    {
        // writePosition is the slot the next sample goes into, so it holds the oldest one. The
        // mask wraps the index: writePosition 700 and n 1400 give 2100 & 2047 = 52.
        std::vector<double> frame ((size_t) frameSize);

        for (int n = 0; n < frameSize; ++n)
            frame[(size_t) n] = (double) ring[(size_t) ((writePosition + n) & (frameSize - 1))]
                                * hann (n);

        std::vector<Complex> bins ((size_t) numBins);

        for (int k = 0; k < numBins; ++k)
        {
            double re = 0.0, im = 0.0;

            for (int n = 0; n < frameSize; ++n)
            {
                // k·n is reduced modulo the frame so each term reads the tables. The sine is
                // subtracted for the e^(−iθ) forward kernel.
                const auto index = (size_t) (((long) k * n) % frameSize);
                re += frame[(size_t) n] * cosTable()[index];
                im -= frame[(size_t) n] * sinTable()[index];
            }

            bins[(size_t) k] = { re, im };
        }

        return bins;
    }

    /** The real frame whose spectrum is the given bins 0..1024 (conjugate-symmetric above), / 2048. */
    std::vector<double> resynthesise (const std::vector<Complex>& bins)
    {
        std::vector<double> samples ((size_t) frameSize);

        for (int n = 0; n < frameSize; ++n)
        {
            // Bins 0 and 1024 have no mirror and enter once, bin 1024 as cos(πn): +1 on even n and
            // −1 on odd. Every other bin stands for itself and its conjugate, together
            // 2·Re(X·e^(iθ)).
            auto sum = bins[0].real() + bins[(size_t) numBins - 1].real() * ((n & 1) ? -1.0 : 1.0);

            for (int k = 1; k < numBins - 1; ++k)
            {
                const auto index = (size_t) (((long) k * n) % frameSize);
                sum += 2.0 * (bins[(size_t) k].real() * cosTable()[index] - bins[(size_t) k].imag() * sinTable()[index]);
            }

            // Dividing by 2048 makes analyse followed by resynthesise return the windowed frame.
            samples[(size_t) n] = sum / frameSize;
        }

        return samples;
    }

    std::vector<double> movingMean (const std::vector<double>& values)
    {
        std::vector<double> means (values.size());

        for (int k = 0; k < numBins; ++k)
        {
            // A 101-bin centred mean, cut at the ends: bin 0 averages bins 0..50 (51 values), and
            // bin 1024 averages bins 974..1024.
            const auto lo = std::max (k - 50, 0), hi = std::min (k + 50, numBins - 1);
            double sum = 0.0;
            for (int j = lo; j <= hi; ++j)
                sum += values[(size_t) j];
            means[(size_t) k] = sum / (hi - lo + 1);
        }

        return means;
    }

    /** The envelope transfer: clamped envelope ratios as gains, then the energy put back. */
    void transferEnvelope (std::vector<double>& magnitudes, const std::vector<double>& sourceEnvelope,
                           const std::vector<float>& targetEnvelope, double formant)
    {
        double before = 0.0, after = 0.0;

        for (int k = 0; k < numBins; ++k)
        {
            // The source envelope is floored at 1e-6 against division by zero, then the ratio is
            // kept within 0.1..10.
            const auto ratio = std::clamp ((double) targetEnvelope[(size_t) k] / std::max (sourceEnvelope[(size_t) k], 1.0e-6),
                                           0.1, 10.0);
            before += magnitudes[(size_t) k] * magnitudes[(size_t) k];
            // The gain moves from 1 at formant 0 to the full ratio at formant 1, so ratio 10 at
            // formant 0.5 gives 5.5. It is clamped at zero so a gain cannot turn negative.
            magnitudes[(size_t) k] *= std::max (1.0 + formant * (ratio - 1.0), 0.0);
            after += magnitudes[(size_t) k] * magnitudes[(size_t) k];
        }

        // Rescaling by sqrt(before / after) restores the frame's summed squared magnitude. It is
        // skipped when the gains leave almost nothing, so as not to divide by near zero.
        if (after > 1.0e-12)
            for (auto& magnitude : magnitudes)
                magnitude *= std::sqrt (before / after);
    }

    /** Each bin rebuilt in polar form: new magnitude, its own phase. */
    std::vector<Complex> polar (const std::vector<double>& magnitudes, const std::vector<Complex>& bins)
    {
        std::vector<Complex> result ((size_t) numBins);

        for (int k = 0; k < numBins; ++k)
            result[(size_t) k] = std::polar (magnitudes[(size_t) k], std::arg (bins[(size_t) k]));

        return result;
    }

    std::vector<double> magnitudesOf (const std::vector<Complex>& bins)
    {
        std::vector<double> magnitudes (bins.size());
        std::transform (bins.begin(), bins.end(), magnitudes.begin(), [] (const Complex& c) { return std::abs (c); });
        return magnitudes;
    }

    std::vector<float> testSignal (int seed)
    {
        // Two tones, one between bins, over noise: envelope ratios spread across the clamp range.
        const auto a = signals::sine (440.0, rate, frameSize, 0.4f);
        // The bin spacing is 44100 / 2048 ≈ 21.53 Hz, which puts 3217.3 Hz near bin 149.4.
        const auto b = signals::sine (3217.3, rate, frameSize, 0.2f, 0.7);
        // The seed varies the noise between the two tests.
        const auto noise = signals::noiseBuffer (1, frameSize, 0.05f, seed);
        std::vector<float> samples ((size_t) frameSize);

        for (int n = 0; n < frameSize; ++n)
            samples[(size_t) n] = a[(size_t) n] + b[(size_t) n] + noise.getSample (0, n);

        return samples;
    }

    /** A valid donor whose magnitudes and envelope are then set by hand: bumps the input lacks. */
    std::unique_ptr<SpectralEngine> makeEngine()
    {
        auto engine = std::make_unique<SpectralEngine>();
        engine->prepare (rate);
        const auto donor = signals::noiseBuffer (2, 8192, 0.5f, 3);
        // Loading a noise donor makes the donor valid; its magnitudes and envelope are then
        // overwritten below.
        engine->setDonorFromBuffer (donor, donor.getNumSamples());

        for (int k = 0; k < numBins; ++k)
        {
            // Magnitudes run between 0.5 and 80.5 and the envelope between 3 and 63, both varying
            // slowly over the bins and positive everywhere.
            engine->donorMagnitudes[(size_t) k] = 40.0f * (1.0f + std::sin (0.013f * (float) k)) + 0.5f;
            engine->donorEnvelope[(size_t) k] = 3.0f + 60.0f * std::abs (std::sin (0.004f * (float) k));
        }

        // The frames are checked with the freeze disengaged.
        engine->freeze.setEngaged (false);
        return engine;
    }

    double hann (int n)
    {
        // A symmetric Hann over frameSize − 1, so it is zero at both ends.
        return 0.5 - 0.5 * std::cos (twoPi * n / (frameSize - 1));
    }

    /** The synthesis window: Hann over the summed squares of the four Hann windows that overlap
        at the sample, so that analysis times synthesis adds up to one at every sample. */
    double synthesisWindow (int n)
    {
        double squares = 0.0;
        // Offsets of ±3 hops cover every frame that could overlap. For any n in 0..2047 exactly
        // four land inside the frame: n = 100 counts m = 100, 612, 1124 and 1636.
        for (int frame = -3; frame <= 3; ++frame)
        {
            const auto m = n + frame * hop;
            if (m >= 0 && m < frameSize)
                squares += hann (m) * hann (m);
        }

        // Positions n, n ± 512 and so on share the same set of squares. Each overlapping frame
        // thus divides by the same sum, and their hann² terms add up to exactly that sum.
        return hann (n) / squares;
    }

    /** Output hop and accumulator of one frame into a cleared accumulator, against the frame under
        the synthesis window. */
    void expectOverlapAddOf (const std::vector<double>& frame, const std::vector<float>& output,
                             const std::vector<float>& accumulator)
    {
        double peak = 0.0;
        for (auto value : frame)
            peak = std::max (peak, std::abs (value));

        // A near-silent frame would make the relative tolerance meaningless, so it is refused
        // first.
        ASSERT_GT (peak, 0.01);
        const auto tolerance = 2.0e-5 * peak;

        // With a cleared accumulator, the first hop out is just this frame's first 512 samples
        // under the synthesis window.
        for (int i = 0; i < hop; ++i)
            ASSERT_NEAR (output[(size_t) i], synthesisWindow (i) * frame[(size_t) i], tolerance) << "output sample " << i;

        for (int i = 0; i < frameSize; ++i)
        {
            // The accumulator is left shifted by one hop: slot i holds frame sample i + 512, and
            // its last hop, past the frame's end, is zero.
            const auto expected = i + hop < frameSize ? synthesisWindow (i + hop) * frame[(size_t) (i + hop)] : 0.0;
            ASSERT_NEAR (accumulator[(size_t) i], expected, tolerance) << "accumulator sample " << i;
        }
    }
}

//==============================================================================
TEST (SpectralFramesReference, morphFrameEqualsThePolarMorphAndEnvelopeTransfer)
{
    struct Case { float morph, formant; };

    // Morph 0 with formant 0 must reproduce the input. The other cases exercise the blend alone,
    // the transfer alone and both together.
    for (const auto c : { Case { 0.0f, 0.0f }, Case { 0.6f, 0.0f }, Case { 0.0f, 0.8f },
                          Case { 0.7f, 1.0f }, Case { 1.0f, 0.5f } })
    {
        SCOPED_TRACE (testing::Message() << "morph " << c.morph << ", formant " << c.formant);
        auto engine = makeEngine();
        // The frame functions are called directly, so the per-block values they read are set by
        // hand.
        engine->blockMorph = c.morph;
        engine->blockFormant = c.formant;

        auto& channel = engine->channels[1];
        const auto signal = testSignal (5);
        channel.inputWritePosition = 700;   // the frame wraps around the ring's end

        // Signal sample 0 goes into slot 700, the oldest, matching analyse's order.
        for (int n = 0; n < frameSize; ++n)
            channel.inputRing[(size_t) ((700 + n) & (frameSize - 1))] = signal[(size_t) n];

        const auto bins = analyse (channel.inputRing, channel.inputWritePosition);
        const auto input = magnitudesOf (bins);
        std::vector<double> magnitudes ((size_t) numBins);

        // A linear magnitude blend per bin: morph 0.6 takes 0.4 of the input and 0.6 of the donor.
        for (int k = 0; k < numBins; ++k)
            magnitudes[(size_t) k] = (1.0 - c.morph) * input[(size_t) k] + c.morph * engine->donorMagnitudes[(size_t) k];

        // At formant 0 every gain is 1 and the energy rescale is 1, so skipping the transfer
        // changes nothing. The source envelope is the mean of the input's magnitudes, not of the
        // blended ones.
        if (c.formant > 0.0f)
            transferEnvelope (magnitudes, movingMean (input), engine->donorEnvelope, c.formant);

        const auto expected = resynthesise (polar (magnitudes, bins));

        engine->processMorphFrame (1);

        // After a frame the output hop is fresh, so reading starts again at 0.
        EXPECT_EQ (channel.morphReadPosition, 0);
        expectOverlapAddOf (expected, channel.morphOutput, channel.morphAccumulator);
    }
}

TEST (SpectralFramesReference, phraseFrameEqualsThePolarEnvelopeTransfer)
{
    for (const auto formant : { 0.3f, 1.0f })
    {
        SCOPED_TRACE (formant);
        auto engine = makeEngine();
        engine->blockFormant = formant;

        // Phrase channel 0 has its own ring, written from slot 1500 so that this frame wraps too.
        auto& channel = engine->phrase.frames (0);
        const auto signal = testSignal (9);
        channel.writePosition = 1500;

        for (int n = 0; n < frameSize; ++n)
            channel.ring[(size_t) ((1500 + n) & (frameSize - 1))] = signal[(size_t) n];

        const auto bins = analyse (channel.ring, channel.writePosition);
        auto magnitudes = magnitudesOf (bins);
        // Unlike the morph, the phrase transfers from the frame's own envelope to the donor's,
        // with no blend.
        const auto ownEnvelope = movingMean (magnitudes);
        transferEnvelope (magnitudes, ownEnvelope, engine->donorEnvelope, formant);

        const auto expected = resynthesise (polar (magnitudes, bins));

        engine->processPhraseFormantFrame (0);

        // As with the morph, the phrase's read position returns to 0 once its frame is written.
        EXPECT_EQ (channel.readPosition, 0);
        expectOverlapAddOf (expected, channel.output, channel.accumulator);
    }
}

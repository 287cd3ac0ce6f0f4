#include "engine/SpectralEngine.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

namespace
{
    constexpr double rate = 44100.0;
    constexpr int frameSize = SpectralEngine::frameSize;
    constexpr int hop = SpectralEngine::hopSamples;
    constexpr int numBins = SpectralEngine::numBins;

    std::unique_ptr<SpectralEngine> makeEngine()
    {
        auto engine = std::make_unique<SpectralEngine>();
        engine->prepare (rate);
        return engine;
    }

    void loadDonor (SpectralEngine& engine, const juce::AudioBuffer<float>& donor)
    {
        engine.setDonorFromBuffer (donor, donor.getNumSamples());
    }

    void pushInput (SpectralEngine::ChannelState& channel, float sample)
    {
        channel.inputRing[(size_t) channel.inputWritePosition] = sample;
        channel.inputWritePosition = (channel.inputWritePosition + 1) & (frameSize - 1);
    }

    /** Feeds the input through channel 0's ring, runs a morph frame every hop, and returns the
        morph output placed at the input index it reconstructs (output index = input index + delay). */
    std::vector<float> runMorphFrames (SpectralEngine& engine, const std::vector<float>& input, int delay)
    {
        auto& channel = engine.channels[0];
        std::vector<float> aligned (input.size(), 0.0f);

        for (size_t n = 0; n < input.size(); ++n)
        {
            pushInput (channel, input[n]);

            if ((n + 1) % hop != 0)
                continue;

            engine.processMorphFrame (0);

            for (int j = 0; j < hop; ++j)
            {
                const auto index = (long) n + 1 + j - delay;

                if (index >= 0 && index < (long) input.size())
                    aligned[(size_t) index] = channel.morphOutput[(size_t) j];
            }
        }

        return aligned;
    }

    double bandEnergy (const std::vector<double>& magnitudes, double centreHz, double halfWidthHz, double binHz)
    {
        double sum = 0.0;

        for (size_t k = 0; k < magnitudes.size(); ++k)
            if (std::abs ((double) k * binHz - centreHz) <= halfWidthHz)
                sum += magnitudes[k] * magnitudes[k];

        return sum;
    }

    void fillRingWith (SpectralEngine::ChannelState& channel, const std::vector<float>& samples)
    {
        for (auto sample : samples)
            pushInput (channel, sample);
    }

    struct Case { int previous; int scan; };

    /** a - b brought into [-pi, pi]. */
    double phaseDistance (double a, double b)
    {
        return std::remainder (a - b, juce::MathConstants<double>::twoPi);
    }

    /** What the freeze adds to bin k every hop: k quarter turns plus the bin's deviation. */
    double advancePerHop (const SpectralEngine& engine, int k)
    {
        return (double) k * juce::MathConstants<double>::halfPi + engine.donorPhaseDeviations[(size_t) k];
    }
}

//==============================================================================
TEST (SpectralFrames, unchangedSpectrumComesBackAtUnityGain2048SamplesLater)
{
    auto engine = makeEngine();
    loadDonor (*engine, signals::noiseBuffer (2, 8192, 0.5f, 1));
    engine->blockMorph = 0.0f;
    engine->blockFormant = 0.0f;

    const auto input = signals::sine (440.0, rate, 44100, 0.5f);
    const auto output = runMorphFrames (*engine, input, frameSize);

    // Past the first frames every output sample is the input sample of 2048 samples earlier.
    const auto start = 2 * frameSize;
    const auto count = (int) input.size() - start - frameSize;
    double largestError = 0.0;

    for (int i = start; i < start + count; ++i)
        largestError = std::max (largestError, (double) std::abs (output[(size_t) i] - input[(size_t) i]));

    const auto gain = signals::rms (output.data() + start, count) / signals::rms (input.data() + start, count);
    EXPECT_NEAR (gain, 1.0, 0.001);
    EXPECT_LT (largestError, 0.5 * 0.002);
}

TEST (SpectralFrames, morphMixesInputAndDonorMagnitudesLinearly)
{
    for (const auto morph : { 0.0f, 0.25f, 0.5f, 1.0f })
    {
        SCOPED_TRACE (morph);
        auto engine = makeEngine();
        loadDonor (*engine, signals::sineBuffer (2, 1000.0, rate, 8192, 0.8f));
        engine->blockMorph = morph;
        engine->blockFormant = 0.0f;
        fillRingWith (engine->channels[0], signals::sine (440.0, rate, frameSize, 0.5f));

        engine->processMorphFrame (0);

        for (int k = 0; k < numBins; ++k)
            ASSERT_NEAR (engine->workMagnitudes[(size_t) k],
                         (1.0f - morph) * engine->frameMagnitudes[(size_t) k]
                             + morph * engine->donorMagnitudes[(size_t) k],
                         1.0e-3f * (1.0f + engine->frameMagnitudes[(size_t) k] + engine->donorMagnitudes[(size_t) k]));
    }
}

TEST (SpectralFrames, halfMorphOfTwoSinesHalvesTheInputToneAndBringsInTheDonorBand)
{
    const auto input = signals::sine (440.0, rate, 44100, 0.5f);
    std::vector<double> inputTone, donorTone;

    for (const auto morph : { 0.0f, 0.5f })
    {
        auto engine = makeEngine();
        loadDonor (*engine, signals::sineBuffer (2, 3000.0, rate, 8192, 0.5f));
        engine->blockMorph = morph;
        engine->blockFormant = 0.0f;

        const auto output = runMorphFrames (*engine, input, frameSize);
        const auto start = 2 * frameSize;
        const auto spectrum = signals::magnitudeSpectrum (output.data() + start, 32768);
        const auto binHz = rate / 32768.0;
        inputTone.push_back (bandEnergy (spectrum, 440.0, 20.0, binHz));
        donorTone.push_back (bandEnergy (spectrum, 3000.0, 300.0, binHz));
    }

    // Input phases on the input's own bins: the tone stays coherent at half its magnitude.
    EXPECT_NEAR (signals::decibels (std::sqrt (inputTone[1] / inputTone[0])), -6.02, 1.0);
    // The donor's band appears only with morph.
    EXPECT_GT (signals::decibels (std::sqrt (donorTone[1] / inputTone[1])), -20.0);
    EXPECT_LT (signals::decibels (std::sqrt (donorTone[0] / inputTone[0])), -60.0);
}

TEST (SpectralFrames, envelopeTransferGainFollowsTheClampedRatioAndKeepsTheEnergy)
{
    struct Case { float envelopeRatio; float expectedGainAtFormantOne; };
    // ratio 100 is clamped to 10 and 0.001 to 0.1; within the range the gain is 1 + f (r - 1).
    const Case cases[] = { { 100.0f, 10.0f }, { 0.001f, 0.1f }, { 2.0f, 2.0f }, { 0.5f, 0.5f }, { 1.0f, 1.0f } };

    for (const auto formant : { 0.25f, 0.5f, 1.0f })
    {
        auto engine = makeEngine();
        loadDonor (*engine, signals::noiseBuffer (2, 8192, 0.5f, 2));
        engine->blockMorph = 0.0f;
        engine->blockFormant = formant;
        fillRingWith (engine->channels[0], std::vector<float> ((size_t) frameSize, 0.0f));
        const auto noise = signals::noiseBuffer (1, frameSize, 0.5f, 3);
        fillRingWith (engine->channels[0], std::vector<float> (noise.getReadPointer (0), noise.getReadPointer (0) + frameSize));

        // A first frame gives the input's envelope; the donor's is then set relative to it,
        // bin by bin, cycling through the cases.
        engine->processMorphFrame (0);
        const auto caseCount = (int) std::size (cases);

        for (int k = 0; k < numBins; ++k)
            engine->donorEnvelope[(size_t) k] = engine->inputEnvelope[(size_t) k] * cases[k % caseCount].envelopeRatio;

        engine->processMorphFrame (0);

        const auto& input = engine->frameMagnitudes;
        const auto& shaped = engine->workMagnitudes;
        const auto referenceBin = 4 * 20 + 4;   // a ratio-1 bin
        ASSERT_EQ (referenceBin % caseCount, 4);
        const auto restore = shaped[(size_t) referenceBin] / input[(size_t) referenceBin];

        for (int k = 1; k < numBins - 1; ++k)
        {
            if (input[(size_t) k] < 1.0e-2f)
                continue;

            const auto expected = 1.0f + formant * (cases[k % caseCount].expectedGainAtFormantOne - 1.0f);
            ASSERT_NEAR (shaped[(size_t) k] / input[(size_t) k] / restore, expected, 1.0e-3f * expected)
                << "formant " << formant << " bin " << k;
        }

        double before = 0.0, after = 0.0;

        for (int k = 0; k < numBins; ++k)
        {
            before += (double) input[(size_t) k] * input[(size_t) k];
            after += (double) shaped[(size_t) k] * shaped[(size_t) k];
        }

        EXPECT_NEAR (after / before, 1.0, 1.0e-4) << "formant " << formant;
    }
}

TEST (SpectralFrames, formantZeroLeavesTheInputEnvelopeUntouched)
{
    auto engine = makeEngine();
    loadDonor (*engine, signals::noiseBuffer (2, 8192, 0.5f, 4));
    engine->blockMorph = 0.0f;
    engine->blockFormant = 0.0f;
    std::fill (engine->inputEnvelope.begin(), engine->inputEnvelope.end(), 123.0f);
    fillRingWith (engine->channels[0], signals::sine (440.0, rate, frameSize, 0.5f));

    engine->processMorphFrame (0);

    for (auto value : engine->inputEnvelope)
        ASSERT_EQ (value, 123.0f);
}

TEST (SpectralFrames, spectralEnvelopeIsAMovingMeanOverFiftyBinsEachSide)
{
    auto engine = makeEngine();
    std::mt19937 generator (5);
    std::uniform_real_distribution<float> distribution (0.0f, 100.0f);
    std::vector<float> source ((size_t) numBins), destination ((size_t) numBins);

    for (auto& value : source)
        value = distribution (generator);

    engine->spectralEnvelope (source.data(), destination.data());

    for (int k = 0; k < numBins; ++k)
    {
        const auto lo = std::max (k - 50, 0), hi = std::min (k + 50, numBins - 1);
        double sum = 0.0;

        for (int j = lo; j <= hi; ++j)
            sum += source[(size_t) j];

        ASSERT_NEAR (destination[(size_t) k], sum / (hi - lo + 1), 1.0e-3) << "bin " << k;
    }

    std::fill (source.begin(), source.end(), 7.5f);
    engine->spectralEnvelope (source.data(), destination.data());

    for (auto value : destination)
        ASSERT_NEAR (value, 7.5f, 1.0e-4f);
}

TEST (SpectralFrames, donorAnalysisRecoversTheFrequencyOfASineBetweenBins)
{
    for (const auto bin : { 10.0, 10.3, 10.5, 40.75, 464.4 })
    {
        SCOPED_TRACE (bin);
        auto engine = makeEngine();
        const auto frequency = bin * rate / frameSize;
        loadDonor (*engine, signals::sineBuffer (2, frequency, rate, 16384, 0.5f));

        engine->scanPosition = 1000;
        engine->analyseDonorFrame();
        engine->scanPosition = 1000 + hop;
        engine->analyseDonorFrame();

        // The true advance per hop of a sine at this frequency, on the bins around its peak.
        const auto trueAdvance = juce::MathConstants<double>::twoPi * frequency * hop / rate;
        const auto peakBin = (int) std::floor (bin);

        for (const auto k : { peakBin, peakBin + 1 })
            EXPECT_NEAR (phaseDistance (advancePerHop (*engine, k), trueAdvance), 0.0, 0.02) << "bin " << k;

        EXPECT_NEAR (engine->runningPhases[(size_t) peakBin], engine->previousDonorPhases[(size_t) peakBin], 0.0);
    }
}

// The donor analysis takes each bin's phase four bins at a time; each must stay within a few float
// steps of atan2 taken in double on the same spectrum, in every quadrant, on both axes and at 0.
TEST (SpectralFrames, donorPhasesAreTheBinsAnglesToFloatPrecision)
{
    const auto constant = [] (float value)
    {
        juce::AudioBuffer<float> buffer (2, 8192);

        for (int channel = 0; channel < 2; ++channel)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), value, buffer.getNumSamples());

        return buffer;
    };

    const std::pair<const char*, juce::AudioBuffer<float>> donors[] = {
        { "noise", signals::noiseBuffer (2, 8192, 0.5f, 41) },
        { "sine between bins", signals::sineBuffer (2, 10.3 * rate / frameSize, rate, 8192, 0.5f) },
        { "negative constant", constant (-0.3f) },
        { "silence", constant (0.0f) },
    };

    for (const auto& [name, donor] : donors)
    {
        SCOPED_TRACE (name);
        auto engine = makeEngine();
        loadDonor (*engine, donor);

        // The analysis ends on the frame at the scan position, whose phases it keeps.
        auto largestError = 0.0;

        for (int k = 0; k < numBins; ++k)
        {
            const auto re = (double) engine->fftBuffer[(size_t) (2 * k)];
            const auto im = (double) engine->fftBuffer[(size_t) (2 * k + 1)];
            largestError = std::max (largestError, std::abs (phaseDistance (engine->previousDonorPhases[(size_t) k],
                                                                            std::atan2 (im, re))));
        }

        EXPECT_LT (largestError, 5.0e-7);
    }
}

TEST (SpectralFrames, allBinsOfOnePeakTurnWithThePeak)
{
    // Two partials far apart: each one's bins share its advance exactly, so their relative phases
    // never change however long a freeze lasts.
    auto engine = makeEngine();
    auto donor = signals::sineBuffer (2, 1000.3, rate, 16384, 0.4f);
    const auto second = signals::sine (5222.2, rate, 16384, 0.3f);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 16384; ++i)
            donor.getWritePointer (channel)[i] += second[(size_t) i];

    loadDonor (*engine, donor);
    engine->scanPosition = 4000;
    engine->analyseDonorFrame();
    engine->scanPosition = 4000 + hop;
    engine->analyseDonorFrame();

    for (const auto frequency : { 1000.3, 5222.2 })
    {
        SCOPED_TRACE (frequency);
        const auto trueAdvance = juce::MathConstants<double>::twoPi * frequency * hop / rate;
        const auto centre = (int) std::round (frequency * frameSize / rate);

        for (int k = centre - 3; k <= centre + 3; ++k)
        {
            EXPECT_NEAR (phaseDistance (advancePerHop (*engine, k), advancePerHop (*engine, centre)), 0.0, 1.0e-9) << "bin " << k;
            EXPECT_NEAR (phaseDistance (advancePerHop (*engine, k), trueAdvance), 0.0, 0.01) << "bin " << k;
        }
    }
}

TEST (SpectralFrames, aDonorChangeGivesTheFreezeThisDonorsOwnPhaseAdvance)
{
    // 1 kHz repeats exactly over 44100 samples; 1001.7 Hz does not, so a frame across the donor's
    // end would join two unrelated phases of it. A donor shorter than a frame and a hop has no
    // two whole frames a hop apart, only two closer together.
    struct Case { double frequency; int length; };
    const Case cases[] = { { 1000.0, 44100 }, { 1001.7, 44100 }, { 1001.7, 3000 }, { 1001.7, 2300 } };

    for (const auto& c : cases)
    {
        const auto frequency = c.frequency;
        SCOPED_TRACE (testing::Message() << frequency << " Hz, " << c.length << " samples");
        auto engine = makeEngine();
        // The previous donor's phases are unrelated to the new one's.
        loadDonor (*engine, signals::noiseBuffer (2, 8192, 0.5f, 6));

        loadDonor (*engine, signals::sineBuffer (2, frequency, rate, c.length, 0.5f));

        const auto trueAdvance = juce::MathConstants<double>::twoPi * frequency * hop / rate;
        const auto peakBin = (int) std::round (frequency * frameSize / rate);

        for (const auto k : { peakBin - 1, peakBin, peakBin + 1 })
            EXPECT_NEAR (phaseDistance (advancePerHop (*engine, k), trueAdvance), 0.0, 0.01) << "bin " << k;

        // The freeze starts from the phases of the frame at the scan position.
        ASSERT_EQ (engine->scanPosition, 0);
        const auto startPhases = engine->runningPhases;
        engine->analyseDonorFrame();
        EXPECT_EQ (startPhases, engine->runningPhases);
    }
}

TEST (SpectralFrames, playbackAcrossTheDonorsEndKeepsTheTrueAdvance)
{
    // Unfrozen playback analyses a frame every hop and wraps around the donor's end. Where this
    // frame or the one a hop before crosses it, the advance still comes from whole frames, so a
    // freeze engaged there does not beat.
    constexpr int length = 20000;
    const Case cases[] = { { length - 612, length - 100 }, { length - 212, 300 }, { length - 2560, length - 2048 } };
    const auto frequency = 1001.7;
    const auto trueAdvance = juce::MathConstants<double>::twoPi * frequency * hop / rate;
    const auto peakBin = (int) std::round (frequency * frameSize / rate);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.scan);
        auto engine = makeEngine();
        loadDonor (*engine, signals::sineBuffer (2, frequency, rate, length, 0.5f));

        engine->scanPosition = c.previous;
        engine->analyseDonorFrame();
        engine->scanPosition = c.scan;
        engine->analyseDonorFrame();

        for (const auto k : { peakBin - 1, peakBin, peakBin + 1 })
            EXPECT_NEAR (phaseDistance (advancePerHop (*engine, k), trueAdvance), 0.0, 0.01) << "bin " << k;

        // Magnitudes and phases stay those of the frame at the scan position, wrapped or not.
        const auto magnitudes = engine->donorMagnitudes;
        const auto phases = engine->runningPhases;
        engine->analyseDonorFrame();
        EXPECT_EQ (magnitudes, engine->donorMagnitudes);
        EXPECT_EQ (phases, engine->runningPhases);
        EXPECT_EQ (engine->scanPosition, c.scan);
    }
}

TEST (SpectralFrames, freezePhasesFollowAnExactReferenceForTenMinutes)
{
    auto engine = makeEngine();
    auto donor = signals::sineBuffer (2, 10000.0, rate, 44100, 0.4f);
    const auto low = signals::sine (1000.3, rate, 44100, 0.3f);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 44100; ++i)
            donor.getWritePointer (channel)[i] += low[(size_t) i];

    loadDonor (*engine, donor);
    const auto start = std::vector<double> (engine->runningPhases.begin(), engine->runningPhases.end());

    // Ten minutes at 44.1 kHz. The reference is computed afresh for the last hop: whole quarter
    // turns exactly, in integers, and the deviation times the hop count, in double precision.
    const auto hops = (long) (600.0 * rate / hop);

    for (long h = 0; h < hops; ++h)
        engine->advanceFreezePhases();

    for (int k = 0; k < numBins; ++k)
    {
        const auto quarterTurns = (double) (((long) k * hops) % 4);
        const auto reference = start[(size_t) k] + quarterTurns * juce::MathConstants<double>::halfPi
                               + (double) hops * engine->donorPhaseDeviations[(size_t) k];
        const auto phase = engine->runningPhases[(size_t) k];
        ASSERT_GT (phase, -juce::MathConstants<float>::pi - 1.0e-6f);
        ASSERT_LE (phase, juce::MathConstants<float>::pi + 1.0e-6f);
        ASSERT_NEAR (phaseDistance (phase, reference), 0.0, 1.0e-6) << "bin " << k;
    }
}

TEST (SpectralFrames, silentPhraseFrameLeavesTheOutputAndMarksItEmpty)
{
    auto engine = makeEngine();
    loadDonor (*engine, signals::noiseBuffer (2, 8192, 0.5f, 7));
    engine->blockFormant = 1.0f;
    auto& channel = engine->phrase.frames (1);
    std::fill (channel.accumulator.begin(), channel.accumulator.end(), 0.25f);
    std::fill (channel.output.begin(), channel.output.end(), 0.5f);
    channel.readPosition = 17;

    engine->processPhraseFormantFrame (1);

    EXPECT_EQ (channel.readPosition, hop);
    for (auto value : channel.accumulator) ASSERT_EQ (value, 0.25f);
    for (auto value : channel.output) ASSERT_EQ (value, 0.5f);
}

TEST (SpectralFrames, phraseFrameShapedTowardsItsOwnEnvelopeComesBackUnchanged)
{
    // With the donor's envelope equal to the frame's own, every gain is 1: the phrase passes at
    // unity gain, 2048 samples late, like the morph path.
    auto engine = makeEngine();
    engine->blockFormant = 1.0f;
    auto& channel = engine->phrase.frames (0);
    const auto input = signals::sine (440.0, rate, 32768, 0.5f);
    std::vector<float> aligned (input.size(), 0.0f);

    for (size_t n = 0; n < input.size(); ++n)
    {
        channel.ring[(size_t) channel.writePosition] = input[n];
        channel.writePosition = (channel.writePosition + 1) & (frameSize - 1);

        if ((n + 1) % hop != 0)
            continue;

        // The donor envelope is made to match the frame about to be analysed.
        engine->spectralEnvelope (engine->frameMagnitudes.data(), engine->donorEnvelope.data());
        engine->processPhraseFormantFrame (0);

        for (int j = 0; j < hop; ++j)
            if ((long) n + 1 + j - frameSize >= 0)
                aligned[(size_t) ((long) n + 1 + j - frameSize)] = channel.output[(size_t) j];
    }

    const auto start = 3 * frameSize;
    const auto count = 8192;
    EXPECT_NEAR (signals::rms (aligned.data() + start, count) / signals::rms (input.data() + start, count), 1.0, 0.002);
}

TEST (SpectralFrames, aSteadyCaptureFrozenHoldsItsLevelAndItsPitch)
{
    auto engine = makeEngine();
    // Freeze alone, wholly wet, the donor's magnitudes only.
    engine->snapSmoothedParameters (1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f);
    engine->recordTargetLength = 44100;

    const auto tone = signals::sineBuffer (2, 1000.0, rate, 2 * 44100, 0.5f);
    engine->startRecording();

    for (int start = 0; engine->recording && start + hop <= tone.getNumSamples(); start += hop)
    {
        juce::AudioBuffer<float> block (2, hop);
        for (int channel = 0; channel < 2; ++channel)
            block.copyFrom (channel, 0, tone, channel, start, hop);
        engine->process (block);
    }

    ASSERT_TRUE (engine->donorCaptured.load());
    ASSERT_EQ (engine->donorLength.load(), 44100);
    engine->setFreezeEngaged (true);

    // Ten seconds of silence in: everything out is the freeze.
    constexpr int seconds = 10;
    juce::AudioBuffer<float> output (2, seconds * 44100);
    output.clear();

    for (int start = 0; start < output.getNumSamples(); start += hop)
    {
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, std::min (hop, output.getNumSamples() - start));
        engine->process (block);
    }

    const auto* frozen = output.getReadPointer (0) + 44100;
    const auto count = output.getNumSamples() - 44100;
    // The freeze gives back the captured tone, as the output limiter shapes any steady tone.
    juce::dsp::Limiter<float> limiter;
    limiter.setThreshold (-1.0f);
    limiter.setRelease (50.0f);
    limiter.prepare ({ rate, (juce::uint32) hop, 2 });
    auto limitedTone = signals::sineBuffer (2, 1000.0, rate, 4 * 44100, 0.5f);
    juce::dsp::AudioBlock<float> toneBlock (limitedTone);
    limiter.process (juce::dsp::ProcessContextReplacing<float> (toneBlock));
    const auto toneLevel = signals::rms (limitedTone.getReadPointer (0) + 2 * 44100, 44100);
    double quietest = 1.0e9, loudest = 0.0;

    for (int window = 0; window + 4410 <= count; window += 4410)
    {
        const auto level = (double) signals::rms (frozen + window, 4410);
        quietest = std::min (quietest, level);
        loudest = std::max (loudest, level);
    }

    EXPECT_LT (signals::decibels (loudest / quietest), 1.0);
    EXPECT_NEAR (signals::decibels (loudest / toneLevel), 0.0, 1.0);
    EXPECT_NEAR (signals::peakFrequency (frozen, count, rate), 1000.0, 0.5);
    EXPECT_LT (signals::strongestOtherComponentDb (frozen, count, rate, 5.0), -40.0);
}

// While the scan runs on, the donor's phases are analysed only once a freeze starts; what the
// freeze starts from must be what analysing every hop gives: the frame at the scan position,
// advanced against the frame a hop before, whole or across the donor's end.
TEST (SpectralFrames, aFreezeStartedAfterTheScanRanStartsFromTheFrameAnalysedEveryHop)
{
    constexpr int length = 9000;
    auto donor = signals::noiseBuffer (2, length, 0.3f, 12);
    const auto tone = signals::sineBuffer (2, 733.0, rate, length, 0.3f);

    for (int channel = 0; channel < 2; ++channel)
        donor.addFrom (channel, 0, tone, channel, 0, length);

    // Scans of 2048 (whole frames), 7168 (this frame crosses the end) and 216 (the one before does).
    for (const auto hops : { 4, 14, 18 })
    {
        SCOPED_TRACE (hops);
        auto engine = makeEngine();
        loadDonor (*engine, donor);
        engine->setPhraseEngaged (true);
        juce::AudioBuffer<float> block (2, hop);

        for (int h = 0; h < hops; ++h)
        {
            block.clear();
            engine->process (block);
        }

        const auto scan = engine->scanPosition;
        ASSERT_EQ (scan, (hops * hop) % length);
        engine->setFreezeEngaged (true);

        auto reference = makeEngine();
        loadDonor (*reference, donor);
        reference->scanPosition = (scan - hop + length) % length;
        reference->analyseDonorFrame();
        reference->scanPosition = scan;
        reference->analyseDonorFrame();

        EXPECT_EQ (engine->donorMagnitudes, reference->donorMagnitudes);
        EXPECT_EQ (engine->donorEnvelope, reference->donorEnvelope);
        EXPECT_EQ (engine->previousDonorPhases, reference->previousDonorPhases);
        EXPECT_EQ (engine->donorPhaseDeviations, reference->donorPhaseDeviations);
        EXPECT_EQ (engine->runningPhases, reference->runningPhases);
        EXPECT_EQ (engine->runningPhaseRemainders, reference->runningPhaseRemainders);
    }
}

#include "engine/SpectralEngine.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace
{
    constexpr double rate = 44100.0;
    constexpr int latency = LatencyDelay::latencySamples;
    constexpr int hop = SpectralEngine::hopSamples;

    std::unique_ptr<SpectralEngine> makeEngine()
    {
        auto engine = std::make_unique<SpectralEngine>();
        engine->prepare (rate);
        return engine;
    }

    std::unique_ptr<SpectralEngine> makeEngineWithDonor (int donorSamples = 44100, float amplitude = 0.3f)
    {
        auto engine = makeEngine();
        const auto donor = signals::sineBuffer (2, 441.0, rate, donorSamples, amplitude);
        engine->setDonorFromBuffer (donor, donorSamples);
        return engine;
    }

    // Jumps the parameter smoothers to these values so that nothing ramps.
    struct Settings { float morph = 0.5f, grain = 0.0f, formant = 0.0f, scatter = 0.0f, drywet = 1.0f, pitch = 0.0f; };

    void snap (SpectralEngine& engine, const Settings& s)
    {
        engine.snapSmoothedParameters (s.morph, s.grain, s.formant, s.scatter, s.drywet, s.pitch);
    }

    // Renders the input through the engine in blocks of blockSize and returns the output.
    juce::AudioBuffer<float> render (SpectralEngine& engine, const juce::AudioBuffer<float>& input, int blockSize)
    {
        juce::AudioBuffer<float> output (input);

        for (int start = 0; start < input.getNumSamples(); start += blockSize)
        {
            const auto size = std::min (blockSize, input.getNumSamples() - start);
            juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), start, size);
            engine.process (block);
        }

        return output;
    }

    bool isInputDelayed (const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& input)
    {
        for (int channel = 0; channel < output.getNumChannels(); ++channel)
            for (int i = 0; i < output.getNumSamples(); ++i)
                if (output.getSample (channel, i) != (i >= latency ? input.getSample (channel, i - latency) : 0.0f))
                    return false;

        return true;
    }

    float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from = 0)
    {
        float largest = 0.0f;

        for (int channel = 0; channel < a.getNumChannels(); ++channel)
            for (int i = from; i < a.getNumSamples(); ++i)
                largest = std::max (largest, std::abs (a.getSample (channel, i) - b.getSample (channel, i)));

        return largest;
    }
}

TEST (BlockRendering, pathFollowsModeSwitchesGainsDonorAndCapture)
{
    enum class Path { passThrough, grainsAndLimiter, active };

    struct Case
    {
        const char* name;
        std::function<void (SpectralEngine&)> setUp;
        bool withDonor;
        Path expected;
    };

    const Case cases[] = {
        { "nothing engaged",              [] (SpectralEngine&) {},                                        true,  Path::passThrough },
        { "freeze engaged",               [] (SpectralEngine& e) { e.setFreezeEngaged (true); },           true,  Path::active },
        { "phrase engaged",               [] (SpectralEngine& e) { e.setPhraseEngaged (true); },           true,  Path::active },
        { "freeze gain ramping down",     [] (SpectralEngine& e) { e.freeze.setEngaged (true);
                                                                   e.freeze.jumpTo (1.0f);
                                                                   e.freeze.setEngaged (false); },         true,  Path::active },
        { "phrase gain resting at 0.5",   [] (SpectralEngine& e) { e.phrase.jumpTo (0.5f); },              true,  Path::active },
        { "gain resting below 0.001",     [] (SpectralEngine& e) { e.freeze.jumpTo (0.0005f); },           true,  Path::passThrough },
        { "freeze without a donor",       [] (SpectralEngine& e) { e.setFreezeEngaged (true); },           false, Path::passThrough },
        { "freeze while capturing",       [] (SpectralEngine& e) { e.setFreezeEngaged (true); e.startRecording(); }, true, Path::passThrough },
        { "midi voice sounding",          [] (SpectralEngine& e) { e.setMidiMode (true); e.noteOn (60, 0.0f, 1.0f); }, true, Path::active },
        { "midi freeze but no voice",     [] (SpectralEngine& e) { e.setMidiMode (true); e.setFreezeEngaged (true); }, true, Path::passThrough },
        { "effect switch in midi mode",   [] (SpectralEngine& e) { e.setMidiMode (true); e.setPhraseEngaged (true); }, true, Path::passThrough },
        { "grains with a donor",          [] (SpectralEngine& e) { snap (e, { 0.5f, 0.5f }); },            true,  Path::grainsAndLimiter },
        { "grains without a donor",       [] (SpectralEngine& e) { snap (e, { 0.5f, 0.5f }); },            false, Path::passThrough },
    };

    // Long enough to see the delayed input and several frames.
    const auto input = signals::noiseBuffer (2, 8 * hop + 100, 0.25f, 11);

    for (const auto& c : cases)
    {
        auto engine = c.withDonor ? makeEngineWithDonor() : makeEngine();
        c.setUp (*engine);
        // A donor's arrival publishes its spectrum too; from here on only frames publish one.
        engine->spectrumSnapshot.valid = false;
        const auto output = render (*engine, input, input.getNumSamples());
        const auto passedThrough = isInputDelayed (output, input);
        // Only the active path computes frames, and every channel-0 frame publishes a spectrum.
        const auto framesRan = engine->spectrumSnapshot.valid;

        EXPECT_EQ (passedThrough, c.expected == Path::passThrough) << c.name;
        EXPECT_EQ (framesRan, c.expected == Path::active) << c.name;
    }
}

TEST (BlockRendering, idleGrainsRunTheLimiterOverTheDrySignalToo)
{
    auto engine = makeEngineWithDonor();
    snap (*engine, { 0.5f, 1.0f });

    auto input = signals::sineBuffer (2, 100.0, rate, 3 * latency, 3.0f);
    const auto output = render (*engine, input, 512);

    EXPECT_LE (signals::peakLevel (output.getReadPointer (0), output.getNumSamples()), 1.0f);
    EXPECT_GT (signals::peakLevel (output.getReadPointer (0) + latency, latency), 0.5f);
}

TEST (BlockRendering, morphOutputLinesUpWithTheDelayedDrySignal)
{
    // The morph output of an unchanged spectrum (morph 0, live phases) against the delayed dry
    // signal: they match sample for sample only when both are exactly 2048 samples late.
    const auto input = signals::noiseBuffer (2, 12 * hop * 4, 0.05f, 5);

    auto renderWithMix = [&] (float drywet)
    {
        auto engine = makeEngineWithDonor();
        snap (*engine, { 0.0f, 0.0f, 0.0f, 0.0f, drywet, 0.0f });
        engine->freeze.jumpTo (1.0f);   // freeze level without frozen phases
        return render (*engine, input, 256);
    };

    const auto wet = renderWithMix (1.0f);
    const auto dry = renderWithMix (0.0f);

    const auto from = 2 * latency;
    const auto dryLevel = signals::rms (dry.getReadPointer (0) + from, dry.getNumSamples() - from);
    ASSERT_GT (dryLevel, 0.01f);

    for (int channel = 0; channel < 2; ++channel)
    {
        std::vector<float> difference;

        for (int i = from; i < wet.getNumSamples(); ++i)
            difference.push_back (wet.getSample (channel, i) - dry.getSample (channel, i));

        EXPECT_LT (signals::rms (difference.data(), (int) difference.size()), 0.002f * dryLevel) << channel;
    }
}

TEST (BlockRendering, framesStayOnTheGridOfInputSamplesWhateverPathTheBlocksTook)
{
    auto engine = makeEngineWithDonor();

    // 700 idle samples in odd blocks, then the freeze: the next frame falls on input sample 1024.
    const auto input = signals::noiseBuffer (2, 700, 0.1f, 3);
    render (*engine, input, 97);
    EXPECT_EQ (engine->hopCounter, 700 % hop);

    engine->setFreezeEngaged (true);
    const auto more = signals::noiseBuffer (2, 1024 - 700 - 1, 0.1f, 4);
    render (*engine, more, 50);
    EXPECT_EQ (engine->hopCounter, 1023 % hop);
    EXPECT_EQ (engine->channels[0].morphReadPosition, hop);   // nothing played since the donor load

    const auto last = signals::noiseBuffer (2, 1, 0.1f, 5);
    render (*engine, last, 1);
    EXPECT_EQ (engine->hopCounter, 0);
    EXPECT_EQ (engine->channels[0].morphReadPosition, 0);
}

TEST (BlockRendering, captureReachingItsTargetMidBlockEndsThereAndPlaysAtOnce)
{
    auto engine = makeEngineWithDonor();
    engine->setMidiMode (true);
    engine->setAdsrParameters (0.0f, 0.0f, 1.0f, 0.1f);
    engine->noteOn (60, 0.0f, 1.0f);
    engine->recordTargetLength = 3000;
    engine->startRecording();

    const auto input = signals::noiseBuffer (2, 2048 + 2100, 0.2f, 9);
    juce::AudioBuffer<float> output (input);
    juce::AudioBuffer<float> first (output.getArrayOfWritePointers(), 2, 0, 2048);
    juce::AudioBuffer<float> second (output.getArrayOfWritePointers(), 2, 2048, 2100);

    engine->process (first);
    EXPECT_TRUE (engine->recording);
    EXPECT_EQ (engine->donorLength.load(), 2048);

    // While capturing, the dry signal passes untouched (delayed).
    for (int i = 0; i < 2048; ++i)
        ASSERT_EQ (first.getSample (0, i), 0.0f);

    engine->process (second);
    EXPECT_FALSE (engine->recording);
    EXPECT_EQ (engine->donorLength.load(), 3000);
    EXPECT_TRUE (engine->donorValid);
    EXPECT_TRUE (engine->donorCaptured.load());

    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ (engine->donorBuffer.getSample (1, i), input.getSample (1, i)) << i;

    // The voice kept sounding, so the block that ended the capture already rendered it.
    EXPECT_EQ (engine->channels[0].morphReadPosition, (2048 + 2100) % hop);
}

TEST (BlockRendering, aTargetLoweredBelowWhatIsRecordedCutsTheDonorThere)
{
    auto engine = makeEngine();
    engine->startRecording();

    const auto input = signals::noiseBuffer (2, 2048, 0.2f, 1);
    render (*engine, input, 2048);
    ASSERT_EQ (engine->donorLength.load(), 2048);

    engine->recordTargetLength = 1000;
    render (*engine, input, 64);

    EXPECT_FALSE (engine->recording);
    EXPECT_EQ (engine->donorLength.load(), 1000);
    EXPECT_EQ (engine->storedDonorLength.load(), 1000);
    EXPECT_TRUE (engine->donorCaptured.load());
}

TEST (BlockRendering, anEmptyBlockMovesNothing)
{
    auto engine = makeEngineWithDonor();
    engine->setFreezeEngaged (true);
    engine->drywetSmoother.setTargetValue (0.2f);
    render (*engine, signals::noiseBuffer (2, 300, 0.1f, 2), 300);

    const auto hopCounter = engine->hopCounter;
    const auto writePosition = engine->channels[0].inputWritePosition;
    const auto readPosition = engine->channels[0].morphReadPosition;
    const auto gain = engine->freeze.gain().getCurrentValue();
    const auto mix = engine->drywetSmoother.getCurrentValue();
    const auto position = engine->phrase.reader().position;
    ASSERT_TRUE (engine->freeze.gain().isSmoothing());

    juce::AudioBuffer<float> empty (2, 0);
    engine->process (empty);

    EXPECT_EQ (engine->hopCounter, hopCounter);
    EXPECT_EQ (engine->channels[0].inputWritePosition, writePosition);
    EXPECT_EQ (engine->channels[0].morphReadPosition, readPosition);
    EXPECT_EQ (engine->freeze.gain().getCurrentValue(), gain);
    EXPECT_EQ (engine->drywetSmoother.getCurrentValue(), mix);
    EXPECT_EQ (engine->phrase.reader().position, position);
}

TEST (BlockRendering, steadyFullFreezeAtFullMorphCarriesNoDrySignal)
{
    auto renderInput = [] (const juce::AudioBuffer<float>& input)
    {
        auto engine = makeEngineWithDonor();
        snap (*engine, { 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f });
        engine->setFreezeEngaged (true);
        engine->freeze.jumpTo (1.0f);   // steady from the first sample
        return render (*engine, input, 512);
    };

    const auto loud = renderInput (signals::sineBuffer (2, 1000.0, rate, 20000, 0.5f));
    juce::AudioBuffer<float> silence (2, 20000);
    silence.clear();
    const auto quiet = renderInput (silence);

    EXPECT_GT (signals::rms (quiet.getReadPointer (0) + 8192, 8192), 0.01f);
    EXPECT_EQ (largestDifference (loud, quiet), 0.0f);
}

TEST (BlockRendering, phrasePositionFollowsPitchAndReverseAndWrapsAtBothEnds)
{
    // Past either end, playback goes on where the loop's blended seam leaves off: the last 512
    // samples of a 44100-sample donor already play its first 512, so a wrap moves by 43588.
    constexpr float period = 44100.0f - 512.0f;

    struct Case { float pitch; bool reverse; float start; int samples; float expected; };
    const Case cases[] = {
        { 0.0f,   false, 100.0f,   1000, 1100.0f },
        { 12.0f,  false, 100.0f,   1000, 2100.0f },
        { -12.0f, false, 100.0f,   1000, 600.0f },
        { 0.0f,   true,  5000.0f,  1000, 4000.0f },
        { 12.0f,  true,  5000.0f,  1000, 3000.0f },
        { 0.0f,   false, 43900.0f, 400,  43900.0f + 400.0f - period },   // past the end
        { 12.0f,  true,  1000.0f,  400,  1000.0f - 800.0f + period },    // past the start
    };

    for (const auto& c : cases)
    {
        auto engine = makeEngineWithDonor (44100);
        snap (*engine, { 0.5f, 0.0f, 0.0f, 0.0f, 1.0f, c.pitch });
        engine->blockPitch = c.pitch;
        engine->reverseEnabled = c.reverse;
        engine->setPhraseEngaged (true);
        engine->phrase.reader().position = c.start;

        render (*engine, signals::noiseBuffer (2, c.samples, 0.1f, 1), 128);

        EXPECT_NEAR (engine->phrase.reader().position, c.expected, 0.01f) << c.pitch << " " << c.reverse << " " << c.start;
        // Only scatter jumps crossfade.
        EXPECT_EQ (engine->phrase.reader().crossfadeRemaining, 0);
    }
}

TEST (BlockRendering, thePhraseLoopPassesItsSeamWithoutAStep)
{
    // A 441 Hz sine cut 0.3 of a period short: the donor ends near 0.19 and starts at 0, a step
    // of fifteen times the sine's own largest step.
    constexpr int length = 30030;

    struct Case { bool reverse; float start; float end; };
    const Case cases[] = {
        { false, (float) length - 3000.0f, 3000.0f + 512.0f },
        { true,  3000.0f,                  (float) length - 3000.0f - 512.0f },
    };

    for (const auto& c : cases)
    {
        auto engine = makeEngineWithDonor (length, 0.2f);
        snap (*engine, { 0.5f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f });
        engine->reverseEnabled = c.reverse;
        engine->setPhraseEngaged (true);
        engine->phrase.jumpTo (1.0f);   // the phrase alone, at full level
        engine->phrase.reader().position = c.start;

        // The phrase's reads come out one frame late. The seam's source may start a little past
        // the donor's start, where the two ends line up better: the loop is that much shorter.
        juce::AudioBuffer<float> silence (2, 6000 + latency);
        silence.clear();
        const auto output = render (*engine, silence, 256);
        const auto sourceStart = (float) engine->seam.sourceStart (engine->donorLength);
        ASSERT_NEAR (engine->phrase.reader().position, c.reverse ? c.end - (float) latency - sourceStart
                                                     : c.end + (float) latency + sourceStart, 0.01f) << c.reverse;

        auto largestStep = [&] (int from, int to)
        {
            float largest = 0.0f;

            for (int i = from + 1; i < to; ++i)
                largest = std::max (largest, std::abs (output.getSample (0, i) - output.getSample (0, i - 1)));

            return largest;
        };

        // The first 2000 samples played are the donor as it is, away from the seam.
        const auto ownStep = largestStep (latency, latency + 2000);
        ASSERT_GT (ownStep, 0.005f);
        EXPECT_LT (largestStep (latency + 2000, latency + 6000), 1.5f * ownStep) << c.reverse;
    }
}

TEST (BlockRendering, aPhraseWithFormantIsHeardOnce)
{
    // Noise as the donor: only an echo of the phrase itself correlates at a lag of one frame.
    for (const auto formant : { 0.0f, 0.5f, 1.0f })
    {
        auto engine = makeEngine();
        const auto donor = signals::noiseBuffer (2, 44100, 0.1f, 21);
        engine->setDonorFromBuffer (donor, 44100);
        snap (*engine, { 0.5f, 0.0f, formant, 0.0f, 1.0f, 0.0f });
        engine->setPhraseEngaged (true);
        engine->phrase.jumpTo (1.0f);

        juce::AudioBuffer<float> silence (2, 4 * 44100);
        silence.clear();
        const auto output = render (*engine, silence, 512);

        const auto* x = output.getReadPointer (0);
        double energy = 0.0, lagged = 0.0;

        for (int i = 4 * latency; i + latency < output.getNumSamples(); ++i)
        {
            energy += (double) x[i] * x[i];
            lagged += (double) x[i] * x[i + latency];
        }

        ASSERT_GT (energy, 1.0) << formant;
        EXPECT_LT (std::abs (lagged / energy), 0.05) << formant;
    }
}

TEST (BlockRendering, aPhraseWithFormantStartsWithoutAStep)
{
    // Started at a crest of the donor's sine: the phrase gain's ramp has to reach the delayed
    // direct read and the formant output as well, one frame after the switch.
    for (const auto formant : { 0.0f, 0.5f, 1.0f })
    {
        auto engine = makeEngineWithDonor (44100, 0.2f);
        snap (*engine, { 0.5f, 0.0f, formant, 0.0f, 1.0f, 0.0f });
        engine->scanPosition = 25;   // a quarter period of 441 Hz
        engine->setPhraseEngaged (true);

        juce::AudioBuffer<float> silence (2, 8192);
        silence.clear();
        const auto output = render (*engine, silence, 512);

        auto largestStep = [&] (int from, int to)
        {
            float largest = 0.0f;

            for (int i = from + 1; i < to; ++i)
                largest = std::max (largest, std::abs (output.getSample (0, i) - output.getSample (0, i - 1)));

            return largest;
        };

        const auto ownStep = largestStep (6000, 8192);
        ASSERT_GT (ownStep, 0.005f) << formant;
        EXPECT_LT (largestStep (0, 6000), 1.5f * ownStep) << formant;
    }
}

TEST (BlockRendering, effectMixFollowsDryWetGainsMorphAndFormant)
{
    // One block of 500 samples after 2048 idle ones: the dry signal is the idle input, the morph
    // output is set by hand, the phrase's reads come one frame late (the delay is filled with
    // the donor from sample 1000 on, taken with the phrase gain as the reads are), and no frame
    // falls in the block. The expected mix goes through a limiter of its own, fresh like the
    // engine's.
    struct Case
    {
        const char* name;
        float drywet, morph, formant, freeze, phrase;
        bool idleEnvelope;
        std::function<float (float dry, float morphed, float direct)> expected;
    };

    const Case cases[] = {
        { "freeze alone, full wet", 1.0f, 0.5f, 0.0f, 1.0f, 0.0f, false,
          [] (float, float m, float) { return m; } },
        { "half wet, full formant lifts to equal power", 0.5f, 0.5f, 1.0f, 1.0f, 0.0f, false,
          [] (float d, float m, float) { return (0.5f * m + 0.5f * d) * std::sqrt (2.0f); } },
        { "half wet, half formant lifts half way", 0.5f, 0.5f, 0.5f, 1.0f, 0.0f, false,
          [] (float d, float m, float) { return (0.5f * m + 0.5f * d) * (1.0f + 0.5f * (std::sqrt (2.0f) - 1.0f)); } },
        { "phrase alone without formant", 0.8f, 0.5f, 0.0f, 0.0f, 0.5f, false,
          [] (float d, float, float e) { return 0.8f * (0.5f * e) + (1.0f - 0.8f * 0.5f) * d; } },
        { "both share by the morph amount", 0.7f, 0.25f, 0.0f, 1.0f, 1.0f, false,
          [] (float d, float m, float e) { return 0.7f * (0.25f * m + 0.75f * e) + 0.3f * d; } },
        { "an idle effect envelope leaves the dry signal", 0.7f, 0.5f, 0.5f, 1.0f, 1.0f, true,
          [] (float d, float, float) { return d; } },
    };

    constexpr int blockSize = 500;
    constexpr float start = 1000.0f;
    const auto idleInput = signals::noiseBuffer (2, latency, 0.2f, 31);
    const auto input = signals::noiseBuffer (2, blockSize, 0.2f, 32);

    for (const auto& c : cases)
    {
        auto engine = makeEngineWithDonor (44100, 0.3f);
        render (*engine, idleInput, 512);
        ASSERT_EQ (engine->hopCounter, 0);

        snap (*engine, { c.morph, 0.0f, c.formant, 0.0f, c.drywet, 0.0f });
        engine->freeze.jumpTo (c.freeze);
        engine->phrase.jumpTo (c.phrase);
        engine->setEffectAdsrEnabled (c.idleEnvelope);
        engine->phrase.reader().position = start;
        // The mix as it stands once the limited path runs: no glide from the idle path.
        engine->output.settleOnPath (true);

        // The frames have run long enough to fill the morph output, the delayed reads carry
        // the phrase gain they were taken with, and the freeze gain has come through its delay.
        engine->morphFramesAdded = SpectralEngine::framesPerFrame;
        const auto envelopeLevel = c.idleEnvelope ? 0.0f : 1.0f;
        engine->freeze.settleAt (c.freeze, envelopeLevel);
        engine->phrase.settleAt (c.phrase, envelopeLevel, engine->donorLoop(), 1.0f);

        for (int channel = 0; channel < 2; ++channel)
        {
            auto& state = engine->channels[channel];
            for (int i = 0; i < SpectralEngine::hopSamples; ++i)
                state.morphOutput[(size_t) i] = 0.3f * std::sin (0.05f * (float) i + (float) channel);
            state.morphReadPosition = 0;
        }

        juce::AudioBuffer<float> expected (2, blockSize);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
            {
                const auto morphed = i < SpectralEngine::hopSamples
                                         ? 0.3f * std::sin (0.05f * (float) i + (float) channel) : 0.0f;
                const auto direct = engine->donorBuffer.getSample (channel, (int) start + i);
                expected.setSample (channel, i, c.expected (idleInput.getSample (channel, i), morphed, direct));
            }

        juce::dsp::Limiter<float> limiter;
        limiter.setThreshold (-1.0f);
        limiter.setRelease (50.0f);
        limiter.prepare ({ rate, 512, 2 });
        juce::dsp::AudioBlock<float> block (expected);
        limiter.process (juce::dsp::ProcessContextReplacing<float> (block));

        const auto output = render (*engine, input, blockSize);
        EXPECT_LT (largestDifference (output, expected), 1.0e-5f) << c.name;
    }
}

TEST (BlockRendering, readsStayInsideADonorThatShrankUnderThePlayPosition)
{
    for (const auto midi : { false, true })
    {
        // As quiet as the short donor: the reads fade over from it.
        auto engine = makeEngineWithDonor (44100, 0.01f);
        snap (*engine, { 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f });

        if (midi)
        {
            engine->setMidiMode (true);
            engine->noteOn (60, 0.0f, 1.0f);
            engine->voices[0].reader.position = 30000.0f;
        }
        else
        {
            engine->setPhraseEngaged (true);
            engine->phrase.reader().position = 30000.0f;
        }

        // A short donor arrives; what lies beyond its end must never be read.
        const auto shortDonor = signals::sineBuffer (2, 441.0, rate, 5000, 0.01f);
        engine->setDonorFromBuffer (shortDonor, 5000);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 5000; i < 20000; ++i)
                engine->donorBuffer.setSample (channel, i, 100.0f);

        juce::AudioBuffer<float> silence (2, 4096);
        silence.clear();
        const auto output = render (*engine, silence, 256);

        EXPECT_LT (signals::peakLevel (output.getReadPointer (0), 4096), 0.05f) << midi;
        const auto position = midi ? engine->voices[0].reader.position : engine->phrase.reader().position;
        EXPECT_GE (position, 0.0f);
        EXPECT_LT (position, 5000.0f);
    }
}

TEST (BlockRendering, voicesPitchedBeyondAShortDonorWrapInsideIt)
{
    for (const auto reverse : { false, true })
    {
        auto engine = makeEngine();
        constexpr int length = 1000;   // a short capture may leave such a donor valid

        for (int channel = 0; channel < 2; ++channel)
        {
            for (int i = 0; i < length; ++i)
                engine->donorBuffer.setSample (channel, i, 0.01f);
            for (int i = length; i < 40000; ++i)
                engine->donorBuffer.setSample (channel, i, 100.0f);
        }

        engine->donorLength = length;
        engine->storedDonorLength = length;
        engine->donorValid = true;
        engine->reverseEnabled = reverse;
        engine->setMidiMode (true);
        engine->noteOn (127, 127.0f, 1.0f);                      // 2^(127/12), about 1534 per sample

        juce::AudioBuffer<float> silence (2, 2000);
        silence.clear();

        for (int block = 0; block < 20; ++block)
        {
            const auto output = render (*engine, silence, 100);
            ASSERT_LT (signals::peakLevel (output.getReadPointer (0), 2000), 0.05f);
            ASSERT_GE (engine->voices[0].reader.position, 0.0f);
            ASSERT_LT (engine->voices[0].reader.position, (float) length);
        }

        ASSERT_GT (engine->voices[0].pitchRatio, (float) length);
    }
}

TEST (BlockRendering, scatterJumpsHappenOnlyOnHopsAndFollowTheSeededRandom)
{
    constexpr int length = 44100;
    auto engine = makeEngineWithDonor (length);
    snap (*engine, { 0.5f, 0.0f, 0.0f, 0.5f, 1.0f, 0.0f });
    engine->setPhraseEngaged (true);
    engine->random.setSeed (2024);

    juce::Random reference (2024);
    const auto range = (int) (0.5f * (float) length * 0.25f);
    auto expected = engine->phrase.reader().position;
    const auto input = signals::noiseBuffer (2, 3000, 0.1f, 8);
    int jumps = 0;

    for (int n = 0; n < 3000; ++n)
    {
        juce::AudioBuffer<float> one (2, 1);
        one.copyFrom (0, 0, input, 0, n, 1);
        one.copyFrom (1, 0, input, 1, n, 1);
        engine->process (one);

        expected += 1.0f;
        if (expected >= (float) length)
            expected -= (float) length;

        if ((n + 1) % hop == 0)
        {
            const auto u = reference.nextFloat();
            expected += (2.0f * u - 1.0f) * (float) range;
            if (expected < 0.0f)
                expected += (float) length;
            else if (expected >= (float) length)
                expected -= (float) length;
            ++jumps;
            ASSERT_EQ (engine->phrase.reader().crossfadeRemaining, 512) << n;
        }

        ASSERT_NEAR (engine->phrase.reader().position, expected, 0.01f) << n;
    }

    EXPECT_EQ (jumps, 5);
}

TEST (BlockRendering, nonFiniteSamplesNeverLatchTheLimiter)
{
    // Block processing clears bad input before it gets here; the guard before the limiter is
    // the last line for anything non-finite that reaches the engine all the same: a NaN reaching
    // JUCE's limiter would hold its output at full scale until the next prepare.
    auto renderWith = [] (float poison)
    {
        auto engine = makeEngineWithDonor (44100, 0.2f);
        snap (*engine, { 0.5f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f });
        engine->setFreezeEngaged (true);

        auto input = signals::sineBuffer (2, 300.0, rate, 44100, 0.2f);
        input.setSample (0, 1000, poison);
        input.setSample (1, 1500, -poison);
        return render (*engine, input, 512);
    };

    const auto poisoned = renderWith (std::numeric_limits<float>::quiet_NaN());
    const auto infinite = renderWith (std::numeric_limits<float>::infinity());
    const auto clean = renderWith (0.0f);

    EXPECT_TRUE (signals::allFinite (poisoned));
    EXPECT_TRUE (signals::allFinite (infinite));

    // The bad samples have left the dry delay and the last frame that saw them by sample
    // 1500 + 2048 + 2048 (one frame after the next hop): from there on the output is what it would
    // have been.
    constexpr int settled = 1500 + 2 * latency + hop;
    EXPECT_LT (largestDifference (poisoned, clean, settled), 1.0e-4f);
    EXPECT_LT (largestDifference (infinite, clean, settled), 1.0e-4f);
}

TEST (BlockRendering, clearingAtRestLeavesSilenceUntilTheNextFrame)
{
    auto engine = makeEngineWithDonor();
    engine->setFreezeEngaged (true);
    render (*engine, signals::noiseBuffer (2, 4096, 0.1f, 1), 256);
    engine->grains[3].active = true;

    // The released freeze is heard one latency after its switch, and fades out after that.
    engine->setFreezeEngaged (false);
    render (*engine, signals::noiseBuffer (2, latency + 2048, 0.1f, 2), 256);

    for (int c = 0; c < 2; ++c)
    {
        const auto& channel = engine->channels[c];
        EXPECT_EQ (channel.morphReadPosition, hop);
        EXPECT_EQ (engine->phrase.frames (c).readPosition, hop);
        EXPECT_EQ (signals::peakLevel (channel.morphAccumulator.data(), 2048), 0.0f);
    }

    EXPECT_FALSE (engine->grains[3].active);
    // The input ring keeps the latest input.
    EXPECT_GT (signals::peakLevel (engine->channels[0].inputRing.data(), 2048), 0.0f);
}

TEST (BlockRendering, midiVoicesLeaveTheIdlePathOnceTheirReleaseEnds)
{
    auto engine = makeEngineWithDonor();
    snap (*engine, { 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f });
    engine->setMidiMode (true);
    engine->setAdsrParameters (0.0f, 0.0f, 1.0f, 0.01f);
    engine->noteOn (60, 0.0f, 1.0f);

    const auto input = signals::sineBuffer (2, 2000.0, rate, 4096, 0.1f);
    const auto playing = render (*engine, input, 512);

    // One voice at level 1, no dry: the output is the donor read at the voice's position.
    EXPECT_GT (signals::rms (playing.getReadPointer (0) + 2048, 2048), 0.1f);

    engine->noteOff (60);
    render (*engine, input, 1024);
    EXPECT_FALSE (engine->isAnyVoiceActive());
    EXPECT_FALSE (engine->voices[0].active);

    // Cleared at the end of that block; the next one passes the input through.
    EXPECT_EQ (engine->channels[0].morphReadPosition, hop);
    render (*engine, input, 4096);
    EXPECT_EQ (engine->channels[0].morphReadPosition, hop);
}

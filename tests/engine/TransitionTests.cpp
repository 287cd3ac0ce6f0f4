// Transitions as musicians play them: a freeze let go, a donor changed under a phrase or a held
// note, the formant taken across 0, the loop's seam, reverse at the loop's start. Each is measured
// on the output against the steady material's own largest sample-to-sample step.

#include "engine/SpectralEngine.h"
#include "support/LiveInput.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace
{
    using liveinput::largestStep;
    using liveinput::render;

    constexpr double rate = 44100.0;
    constexpr int latency = LatencyDelay::latencySamples;

    std::unique_ptr<SpectralEngine> makeEngine (const juce::AudioBuffer<float>& donor, double sampleRate = rate)
    {
        auto engine = std::make_unique<SpectralEngine>();
        engine->prepare (sampleRate);
        engine->loadDonorIntoActiveSlot (donor, donor.getNumSamples());
        return engine;
    }

    void snap (SpectralEngine& engine, float morph, float formant)
    {
        engine.snapSmoothedParameters (morph, 0.0f, formant, 0.0f, 1.0f, 0.0f);
    }

    juce::AudioBuffer<float> silence (int numSamples)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        buffer.clear();
        return buffer;
    }

    // A 441 Hz sine of `length` samples: ends that do not line up unless the length is whole periods.
    juce::AudioBuffer<float> tone (int length, double frequencyHz = 441.0, float amplitude = 0.3f)
    {
        return signals::sineBuffer (2, frequencyHz, rate, length, amplitude);
    }

    // A rich steady tone: the first twelve harmonics of 110 Hz at 1/k, peak about 0.4.
    juce::AudioBuffer<float> harmonics (int length)
    {
        return signals::harmonicBuffer (2, 110.0, rate, length, 12, 0.13f, 0.7);
    }
}

TEST (Transitions, releasingTheFreezeFadesItWithoutAStep)
{
    // Released one block before a hop, so that the hop comes while the freeze still sounds;
    // at 96 kHz its ramp spans nearly three hops.
    struct Case { bool liveInput; int blockSize; double sampleRate; };
    const Case cases[] = { { false, 64, rate }, { false, 512, rate }, { true, 64, rate }, { true, 512, rate },
                           { false, 512, 96000.0 }, { true, 512, 96000.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "live " << c.liveInput << ", block " << c.blockSize << ", " << c.sampleRate);
        auto engine = makeEngine (harmonics (44100), c.sampleRate);
        snap (*engine, 0.7f, 0.0f);

        const auto release = 86 * 512 - c.blockSize;
        constexpr int length = 2 * 44100;
        const auto input = c.liveInput ? signals::sineBuffer (2, 220.0, c.sampleRate, length, 0.2f) : silence (length);
        const auto output = render (*engine, input, c.blockSize, [&] (int start)
        {
            engine->setFreezeEngaged (start < release);
        });

        // Steady freeze before, steady dry (or silence) after. The transition is the freeze's fade;
        // the block after it leaves the limiter's make-up gain with the path that plays nothing.
        const auto ownStep = std::max (largestStep (output, release - 16384, release),
                                       largestStep (output, release + 8192, length));
        ASSERT_GT (ownStep, 0.005f);
        const auto fade = (int) std::floor (SpectralEngine::gainRampSeconds * c.sampleRate);
        const auto transition = largestStep (output, release - 16, release + fade + 1);
        EXPECT_LE (transition, 3.0f * ownStep) << transition / ownStep << " times the own step";
    }
}

TEST (Transitions, theFormantTakenAcrossZeroKeepsThePhraseInTimeAndWithoutAStep)
{
    // The phrase comes one frame after its reads, in line with the delayed dry signal, at any
    // formant amount: a 441 Hz donor delayed by 2048 samples is nearly opposite in phase.
    constexpr int length = 3 * 22016;
    constexpr int toHalf = 22016, backToZero = 44032;

    for (const auto blockSize : { 64, 512 })
    {
        SCOPED_TRACE (blockSize);
        const auto donor = tone (44100);
        auto engine = makeEngine (donor);
        snap (*engine, 0.5f, 0.0f);
        engine->scanPosition = 1000;
        engine->setPhraseEngaged (true);
        engine->phrase.jumpTo (1.0f);

        const auto output = render (*engine, silence (length), blockSize, [&] (int start)
        {
            if (start == toHalf || start == backToZero)
                engine->formantSmoother.setTargetValue (start == toHalf ? 0.5f : 0.0f);
        });

        const auto inTime = [&] (int from, int to)
        {
            double product = 0.0, outputEnergy = 0.0, referenceEnergy = 0.0;

            for (int i = from; i < to; ++i)
            {
                // Past the donor's end the loop goes on just past its blended start.
                const auto position = 1000 + i - latency;
                const auto reference = (double) donor.getSample (0, position < 44100 ? position : position - (44100 - 512));
                product += reference * output.getSample (0, i);
                outputEnergy += (double) output.getSample (0, i) * output.getSample (0, i);
                referenceEnergy += reference * reference;
            }

            return product / std::sqrt (outputEnergy * referenceEnergy + 1.0e-30);
        };

        EXPECT_GT (inTime (6000, toHalf), 0.95);
        EXPECT_GT (inTime (toHalf + 8192, backToZero), 0.95);
        EXPECT_GT (inTime (backToZero + 8192, length), 0.95);

        const auto ownStep = std::max ({ largestStep (output, 6000, toHalf), largestStep (output, toHalf + 8192, backToZero),
                                         largestStep (output, backToZero + 8192, length) });
        ASSERT_GT (ownStep, 0.005f);
        const auto transition = largestStep (output, 4096, length);
        EXPECT_LE (transition, 3.0f * ownStep) << transition / ownStep << " times the own step";
    }
}

TEST (Transitions, aDonorChangeUnderAPhraseOrAHeldNoteFadesAcross)
{
    // The active slot holds a 441 Hz donor, slot 1 a 300 Hz one; the change comes as a slot
    // switch or as an import into the working donor, at several instants.
    struct Case { bool voice; bool slotSwitch; int change; };
    const Case cases[] = { { false, true, 20480 }, { false, true, 20544 + 64 }, { false, false, 20544 },
                           { true, true, 20480 }, { true, true, 20544 + 64 }, { true, false, 20544 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << (c.voice ? "voice" : "phrase") << (c.slotSwitch ? ", slot switch at " : ", import at ") << c.change);
        auto engine = std::make_unique<SpectralEngine>();
        engine->prepare (rate);
        const auto other = tone (30000, 300.0);
        engine->selectDonorSlot (1);
        engine->loadDonorIntoActiveSlot (other, other.getNumSamples());
        engine->selectDonorSlot (0);
        engine->loadDonorIntoActiveSlot (tone (44100), 44100);
        snap (*engine, 0.0f, 0.0f);   // morph 0: the voices alone

        if (c.voice)
        {
            engine->setMidiMode (true);
            engine->setAdsrParameters (0.01f, 0.1f, 1.0f, 0.1f);
            engine->noteOn (60, 0.0f, 1.0f);
        }
        else
        {
            engine->setPhraseEngaged (true);
        }

        // Short of the new donor's end, which has its own test.
        const auto length = c.change + latency + 6144;
        const auto output = render (*engine, silence (length), 64, [&] (int start)
        {
            if (start != c.change)
                return;

            if (c.slotSwitch)
                engine->selectDonorSlot (1);
            else
                engine->setDonorFromBuffer (other, other.getNumSamples());
        });

        // The phrase and the voices are heard one frame after their reads.
        const auto heard = c.change + latency;
        const auto ownStep = std::max (largestStep (output, heard - 8192, heard - 64), largestStep (output, heard + 4096, length));
        ASSERT_GT (ownStep, 0.005f);
        const auto transition = largestStep (output, heard - 64, heard + 4096);
        EXPECT_LE (transition, 3.0f * ownStep) << transition / ownStep << " times the own step";
    }
}

TEST (Transitions, aHeldNoteCrossesTheDonorsEndLikeThePhrase)
{
    // A 441 Hz sine cut 0.3 of a period short: its end and its start do not line up.
    constexpr int length = 30030;

    for (const auto reverse : { false, true })
    {
        SCOPED_TRACE (reverse ? "reverse" : "forwards");
        auto engine = makeEngine (tone (length));
        snap (*engine, 0.0f, 0.0f);   // morph 0: the voice alone
        engine->reverseEnabled = reverse;
        engine->setMidiMode (true);
        engine->setAdsrParameters (0.01f, 0.1f, 1.0f, 0.1f);
        engine->noteOn (60, 0.0f, 1.0f);
        engine->voices[0].reader.position = reverse ? 3000.0f : (float) length - 3000.0f;

        // The voice is heard one frame after its reads.
        const auto output = render (*engine, silence (latency + 6000), 64);
        const auto position = engine->voices[0].reader.position;
        ASSERT_TRUE (reverse ? position > 20000.0f : position < 10000.0f);   // the end was crossed

        const auto ownStep = largestStep (output, latency + 1000, latency + 2500);
        ASSERT_GT (ownStep, 0.005f);
        const auto crossing = largestStep (output, latency + 2500, latency + 6000);
        EXPECT_LE (crossing, 2.5f * ownStep) << crossing / ownStep << " times the own step";
    }
}

TEST (Transitions, theLoopSeamHoldsTheLoopsLevel)
{
    // Steady tones whose ends meet in phase or opposed across the blend, and noise; the level
    // across the seam, in windows of whole periods near 10 ms, stays within +1.5 / -3 dB of the
    // loop's own.
    struct Case { double frequencyHz; double phaseTurns; };   // 0: in phase, 0.5: opposed
    const Case cases[] = { { 100.0, 0.0 }, { 100.0, 0.5 }, { 441.0, 0.0 }, { 441.0, 0.5 }, { 1001.7, 0.0 },
                           { 1000.0, 0.5 }, { 5000.0, 0.0 }, { 5000.0, 0.5 }, { 0.0, 0.0 } };   // 0 Hz: noise

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.frequencyHz << " Hz, " << c.phaseTurns);
        const auto noise = c.frequencyHz == 0.0;
        // The blend lays the last 512 samples over the first 512: their phases differ by the
        // periods in between.
        const auto periods = noise ? 0.0 : std::floor (43000.0 * c.frequencyHz / rate) + c.phaseTurns;
        const auto length = noise ? 44100 : 512 + (int) std::lround (periods * rate / c.frequencyHz);
        // Quiet enough to stay below the limiter's first stage, which would flatten the levels.
        const auto donor = noise ? signals::noiseBuffer (2, length, 0.1f, 5) : tone (length, c.frequencyHz, 0.1f);

        auto engine = makeEngine (donor);
        snap (*engine, 0.5f, 0.0f);
        engine->setPhraseEngaged (true);
        engine->phrase.jumpTo (1.0f);
        engine->phrase.reader().position = (float) length - 3000.0f;
        const auto output = render (*engine, silence (latency + 6000), 256);

        const auto window = noise ? 441 : (int) std::lround (std::max (1.0, std::round (0.01 * c.frequencyHz)) * rate / c.frequencyHz);
        const auto own = signals::rms (output.getReadPointer (0) + latency + 200, noise ? 2000 : window);
        ASSERT_GT (own, 0.05f);

        // The blend is heard from 2488 to 3000 samples after the start.
        auto lowest = 100.0, highest = -100.0;

        for (int start = latency + 2488 - window; start < latency + 3000; start += 8)
        {
            const auto level = signals::decibels (signals::rms (output.getReadPointer (0) + start, window) / own);
            lowest = std::min (lowest, level);
            highest = std::max (highest, level);
        }

        EXPECT_LE (highest, 1.5);
        EXPECT_GE (lowest, -3.0);
    }
}

TEST (Transitions, reverseInsideTheLoopsLeadInGoesOnWithoutAStep)
{
    // The phrase starts at the donor's first sample, in the lead-in that the loop itself only
    // plays blended under its end; reverse comes on while it is still there. The donor's end is
    // at 441 Hz and its start at 300 Hz, so that the blend there is unlike the lead-in.
    constexpr int length = 30000;
    auto donor = tone (length);
    const auto lowerStart = signals::sineBuffer (2, 300.0, rate, length / 2, 0.3f);

    for (int channel = 0; channel < 2; ++channel)
        donor.copyFrom (channel, 0, lowerStart, channel, 0, length / 2);

    for (const auto reverseAt : { 128, 448 })
    {
        SCOPED_TRACE (reverseAt);
        auto engine = makeEngine (donor);
        snap (*engine, 0.5f, 0.0f);
        engine->scanPosition = 0;
        engine->setPhraseEngaged (true);
        engine->phrase.jumpTo (1.0f);

        const auto output = render (*engine, silence (latency + 4096), 64, [&] (int start)
        {
            engine->reverseEnabled = start >= reverseAt;
        });

        const auto ownStep = largestStep (output, latency + reverseAt + 2048, latency + 4096);
        ASSERT_GT (ownStep, 0.005f);
        const auto transition = largestStep (output, latency + 1, latency + reverseAt + 2048);
        EXPECT_LE (transition, 3.0f * ownStep) << transition / ownStep << " times the own step";
    }
}

TEST (Transitions, aReverseReadLeavingTheLeadInGoesOnInsideTheBlendAtEveryDonorLength)
{
    // Backwards, the read that passes the lead-in's end goes on from the blend's end. On a long
    // donor the sum lands within a rounding step of the donor's end, and must stay below it:
    // rounded up to the end, the read would start over from the loop's far side.
    const float steps[] = { -0.840896f, -1.0f, -0.5f, -2.37841f };

    for (const auto length : { 30000, 192000, 220500, 480000 })
    {
        std::vector<float> donor ((size_t) length, 0.0f);
        LoopSeam seam;
        LoopSeam::Kept kept { 199, 1.0f, rate, true };
        seam.update (donor.data(), length, rate, &kept);
        ASSERT_EQ (seam.sourceStart (length), 199);

        const auto leadInEnd = 199.0 + LoopSeam::seamSamples;
        const auto period = (double) (length - LoopSeam::seamSamples - 199);
        const auto rounding = 2.0 * (double) (std::nextafter ((float) length, 1.0e9f) - (float) length);

        for (const auto step : steps)
        {
            for (int k = 0; k < 4000; ++k)
            {
                const auto position = (float) (leadInEnd + k * 0.000731);
                const auto exact = (double) position + (double) step;
                const auto expected = exact < leadInEnd ? exact + period : exact;
                const auto stepped = seam.step (position, step, length);
                SCOPED_TRACE (testing::Message() << "length " << length << ", step " << step << ", from " << position);
                ASSERT_LT (stepped, (float) length);
                ASSERT_NEAR (stepped, expected, rounding);
            }
        }
    }
}

namespace
{
    // One transition of the voices or the effect envelope, with live input running: the set-up
    // before the first block, the change at the block edge `at`, and where the output is steady.
    struct VoiceTransition
    {
        const char* name;
        std::function<juce::AudioBuffer<float>()> donor;
        std::function<void (SpectralEngine&)> setUp;
        std::function<void (SpectralEngine&)> change;
        int at;
    };

    // A 441 Hz tone whose first half is at 300 Hz: the loop's blend at its end is unlike its lead-in.
    juce::AudioBuffer<float> toneWithLowerStart()
    {
        constexpr int length = 30000;
        auto donor = tone (length);
        const auto lowerStart = signals::sineBuffer (2, 300.0, rate, length / 2, 0.3f);

        for (int channel = 0; channel < 2; ++channel)
            donor.copyFrom (channel, 0, lowerStart, channel, 0, length / 2);

        return donor;
    }

    // The same with a rich start: the harmonics of 110 Hz, then the 441 Hz tone.
    juce::AudioBuffer<float> toneWithRichStart()
    {
        constexpr int length = 30000;
        auto donor = tone (length);
        const auto richStart = harmonics (length / 2);

        for (int channel = 0; channel < 2; ++channel)
            donor.copyFrom (channel, 0, richStart, channel, 0, length / 2);

        return donor;
    }
}

TEST (Transitions, voiceAndEnvelopeChangesUnderLiveInputStepNoMoreThanTheMaterial)
{
    const VoiceTransition cases[] = {
        { "a ninth note steals a voice", [] { return tone (44100); },
          [] (SpectralEngine& engine)
          {
              engine.setMidiMode (true);
              engine.setAdsrParameters (0.01f, 0.1f, 0.8f, 0.5f);

              for (int v = 0; v < 8; ++v)
                  engine.noteOn (60 + v, (float) v * 0.5f, 1.0f);
          },
          [] (SpectralEngine& engine)
          {
              engine.setAdsrParameters (0.05f, 0.1f, 0.8f, 0.5f);
              engine.noteOn (72, 3.0f, 1.0f);
          },
          12288 },
        { "effect envelope switched off at its sustain", [] { return harmonics (44100); },
          [] (SpectralEngine& engine)
          {
              snap (engine, 1.0f, 0.0f);
              engine.setAdsrParameters (0.01f, 0.05f, 0.3f, 0.2f);
              engine.setEffectAdsrEnabled (true);
              engine.setFreezeEngaged (true);
          },
          [] (SpectralEngine& engine) { engine.setEffectAdsrEnabled (false); },
          12288 },
        { "effect envelope switched off in its attack", [] { return harmonics (44100); },
          [] (SpectralEngine& engine)
          {
              snap (engine, 0.0f, 0.0f);
              engine.setAdsrParameters (1.0f, 0.05f, 0.3f, 0.2f);
              engine.setEffectAdsrEnabled (true);
              engine.setPhraseEngaged (true);
          },
          [] (SpectralEngine& engine) { engine.setEffectAdsrEnabled (false); },
          12288 },
        // The voice starts at the donor's first sample and is 300 or 448 samples into the
        // lead-in when reverse comes on.
        { "reverse early in the loop's lead-in under a voice", [] { return toneWithRichStart(); },
          [] (SpectralEngine& engine)
          {
              engine.scanPosition = 0;
              engine.setMidiMode (true);
              engine.setAdsrParameters (0.01f, 0.1f, 1.0f, 0.2f);
              engine.noteOn (60, 12.0f * std::log2 (300.0f / 512.0f), 1.0f);
          },
          [] (SpectralEngine& engine) { engine.reverseEnabled = true; },
          512 },
        { "reverse late in the loop's lead-in under a voice", [] { return toneWithRichStart(); },
          [] (SpectralEngine& engine)
          {
              engine.scanPosition = 0;
              engine.setMidiMode (true);
              engine.setAdsrParameters (0.01f, 0.1f, 1.0f, 0.2f);
              engine.noteOn (60, 12.0f * std::log2 (448.0f / 512.0f), 1.0f);
          },
          [] (SpectralEngine& engine) { engine.reverseEnabled = true; },
          512 },
    };

    for (const auto& c : cases)
    {
        for (const auto blockSize : { 64, 512 })
        {
            for (const auto inputPhase : { 0.0, 2.1 })
            {
                SCOPED_TRACE (testing::Message() << c.name << ", blocks of " << blockSize << ", input phase " << inputPhase);
                auto engine = makeEngine (c.donor());
                snap (*engine, 0.0f, 0.0f);
                c.setUp (*engine);

                const auto at = c.at / blockSize * blockSize;
                const auto length = at + latency + 6144;
                juce::AudioBuffer<float> input (2, length);

                // The input comes in over 1024 samples, as a player's does, so that its own start
                // through the delayed dry path is no step.
                auto live = signals::sine (220.0, rate, length, 0.2f, inputPhase);

                for (int i = 0; i < 1024; ++i)
                    live[(size_t) i] *= (float) i / 1024.0f;

                for (int channel = 0; channel < 2; ++channel)
                    input.copyFrom (channel, 0, live.data(), length);

                const auto output = render (*engine, input, blockSize, [&] (int start)
                {
                    if (start == at)
                        c.change (*engine);
                });

                // The change may be heard at once or a frame later; the material is steady before
                // the one and after the other.
                const auto settled = at + latency + 2048;
                const auto ownStep = std::max (at > 8192 ? largestStep (output, at - 6144, at - 64) : 0.0f,
                                               largestStep (output, settled, length));
                ASSERT_GT (ownStep, 0.005f);
                const auto transition = largestStep (output, std::max (1, at - 64), settled);
                EXPECT_LE (transition, 2.0f * ownStep) << transition / ownStep << " times the own step";
            }
        }
    }
}

TEST (Transitions, thePhraseFadesFromAnOldDonorOnlyWhenItsOwnReadsWereKept)
{
    // A loud donor fades out under the phrase; later, with a note held in MIDI mode, a quiet donor
    // replaces another, and effect mode returns with the phrase at once. The phrase's fade has
    // nothing of its own to fade from: it must not bring back the loud donor.
    auto engine = std::make_unique<SpectralEngine>();
    engine->prepare (rate);
    const auto quiet = [] (double frequencyHz) { return tone (30000, frequencyHz, 0.02f); };
    engine->selectDonorSlot (1);
    engine->loadDonorIntoActiveSlot (quiet (300.0), 30000);
    engine->selectDonorSlot (2);
    engine->loadDonorIntoActiveSlot (quiet (350.0), 30000);
    engine->selectDonorSlot (0);
    engine->loadDonorIntoActiveSlot (tone (44100, 441.0, 0.9f), 44100);
    snap (*engine, 0.0f, 0.0f);
    engine->setPhraseEngaged (true);

    constexpr int loudFades = 4096, noteOn = 8192, quietChange = 12288, phraseBack = quietChange + 64;
    const auto output = render (*engine, silence (phraseBack + latency + 8192), 64, [&] (int start)
    {
        if (start == loudFades)
            engine->selectDonorSlot (1);
        else if (start == noteOn)
        {
            engine->setPhraseEngaged (false);
            engine->setMidiMode (true);
            engine->setAdsrParameters (0.01f, 0.1f, 1.0f, 0.2f);
            engine->noteOn (60, 0.0f, 1.0f);
        }
        else if (start == quietChange)
            engine->selectDonorSlot (2);
        else if (start == phraseBack)
        {
            engine->setMidiMode (false);
            engine->setPhraseEngaged (true);
        }
    });

    const auto heard = phraseBack + latency;
    const auto steady = signals::peakLevel (output.getReadPointer (0) + heard + 4096, 4096);
    ASSERT_GT (steady, 0.01f);
    const auto start = signals::peakLevel (output.getReadPointer (0) + heard, 2048);
    EXPECT_LE (start, 1.1f * steady) << start << " against the phrase's own " << steady;
}

TEST (Transitions, aDonorChangeWithReverseInTheLoopsLeadInFadesAcross)
{
    // Reverse and a slot switch come in the same block while the phrase is in the loop's lead-in:
    // the old donor's reads kept for the fade follow the phrase's crossfade into the blend.
    for (const auto changeAt : { 128, 448 })
    {
        SCOPED_TRACE (changeAt);
        auto engine = std::make_unique<SpectralEngine>();
        engine->prepare (rate);
        engine->selectDonorSlot (1);
        engine->loadDonorIntoActiveSlot (tone (30000, 350.0), 30000);
        engine->selectDonorSlot (0);
        engine->loadDonorIntoActiveSlot (toneWithLowerStart(), 30000);
        snap (*engine, 0.5f, 0.0f);
        engine->scanPosition = 0;
        engine->setPhraseEngaged (true);
        engine->phrase.jumpTo (1.0f);

        const auto output = render (*engine, silence (latency + 6144), 64, [&] (int start)
        {
            if (start == changeAt)
            {
                engine->reverseEnabled = true;
                engine->selectDonorSlot (1);
            }
        });

        const auto ownStep = largestStep (output, latency + changeAt + 2048, latency + 6144);
        ASSERT_GT (ownStep, 0.005f);
        const auto transition = largestStep (output, latency + 1, latency + changeAt + 2048);
        EXPECT_LE (transition, 2.0f * ownStep) << transition / ownStep << " times the own step";
    }
}

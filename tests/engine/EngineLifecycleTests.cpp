/*
 * Checks SpectralEngine's lifecycle: what construction allocates and sets, how long each smoother
 * ramps after prepare at a given rate, which state a second prepare clears and which it keeps, the
 * defaults a prepare restores after a snap, and that the output limiter starts at a fixed gain.
 * The tests reach straight into the engine's public members. Most call prepare first, while two
 * check the engine as constructed.
 */
#include "engine/SpectralEngine.h"

#include <gtest/gtest.h>

namespace
{
    // Samples a linear smoother needs to reach a new target.
    template <typename Smoother>
    int rampLength (Smoother smoother)
    {
        // Taking the smoother by value lets the count run on a copy, so the engine's own smoother
        // is untouched. Aiming one above the current value makes the target differ, so a ramp
        // really starts; a target equal to the current value would start none.
        smoother.setTargetValue (smoother.getCurrentValue() + 1.0f);
        int samples = 0;

        // Each getNextValue advances one sample. A smoother with zero ramp steps never reports
        // smoothing, so the count comes out 0.
        while (smoother.isSmoothing())
        {
            smoother.getNextValue();
            ++samples;
        }

        return samples;
    }
}

TEST (SpectralEngineLifecycle, rampsLastFloorOfSecondsTimesRate)
{
    // The expected counts are floor(0.015 × rate) for the gain ramps and floor(0.02 × rate) for
    // the parameter smoothers. 22050 Hz shows the floor: 0.015 × 22050 = 330.75 gives 330, and
    // 44100 Hz gives 661.5, so 661.
    struct Case { double rate; int gainRamp, parameterRamp; };
    const Case cases[] = {
        { 44100.0, 661, 882 },
        { 48000.0, 720, 960 },
        { 96000.0, 1440, 1920 },
        { 22050.0, 330, 441 },
        { 88200.0, 1323, 1764 },
    };

    // One engine serves every rate, in an order that goes down as well as up (96000 then 22050).
    // Each prepare must therefore derive the ramps afresh rather than keep the previous rate's.
    SpectralEngine engine;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        engine.prepare (c.rate);
        EXPECT_EQ (rampLength (engine.freeze.gain()), c.gainRamp);
        // The freeze's and the phrase's gain ramps share the shorter length.
        EXPECT_EQ (rampLength (engine.phrase.gainRamp()), c.gainRamp);

        for (auto* smoother : { &engine.morphSmoother, &engine.drywetSmoother, &engine.grainSmoother,
                                &engine.formantSmoother, &engine.scatterSmoother, &engine.pitchSmoother })
            EXPECT_EQ (rampLength (*smoother), c.parameterRamp);
    }
}

TEST (SpectralEngineLifecycle, beforeTheFirstPrepareTargetsAreTakenAtOnce)
{
    SpectralEngine engine;
    // Before any prepare a smoother has no ramp length, so a new target becomes the current value
    // at once.
    engine.morphSmoother.setTargetValue (0.9f);
    EXPECT_FALSE (engine.morphSmoother.isSmoothing());
    EXPECT_FLOAT_EQ (engine.morphSmoother.getCurrentValue(), 0.9f);
}

TEST (SpectralEngineLifecycle, constructionSizesEveryBufferOnce)
{
    SpectralEngine engine;

    // Construction alone allocates: every buffer already has its final size with no prepare
    // called.
    EXPECT_EQ (engine.donorBuffer.getNumChannels(), 2);
    EXPECT_EQ (engine.donorBuffer.getNumSamples(), maxDonorSamples);

    for (auto& slot : engine.donorSlots)
    {
        EXPECT_EQ (slot.buffer.getNumChannels(), 2);
        EXPECT_EQ (slot.buffer.getNumSamples(), maxDonorSamples);
        // Each donor slot starts silent and marked empty.
        EXPECT_EQ (slot.buffer.getMagnitude (0, maxDonorSamples), 0.0f);
        EXPECT_FALSE (slot.hasData.load());
    }

    // 4096 is twice the 2048-sample frame. The per-bin arrays hold 1025 bins (frameSize / 2 + 1),
    // and the prefix sums hold one more, as a running sum over 1025 bins needs.
    EXPECT_EQ (engine.fftBuffer.size(), 4096u);
    EXPECT_EQ (engine.envelopePrefixSums.size(), 1026u);

    for (auto* array : { &engine.frameMagnitudes, &engine.framePhases, &engine.inputEnvelope,
                         &engine.donorMagnitudes, &engine.donorEnvelope, &engine.workMagnitudes,
                         &engine.previousDonorPhases, &engine.runningPhases })
        EXPECT_EQ (array->size(), 1025u);

    EXPECT_EQ (engine.donorPhaseDeviations.size(), 1025u);

    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (engine.channels[c].inputRing.size(), 2048u);
        EXPECT_EQ (engine.channels[c].morphOutput.size(), 512u);
        // The phrase's frame read position starts at 512, one hop, while the morph's starts at 0.
        EXPECT_EQ (engine.phrase.frames (c).readPosition, 512);
        EXPECT_EQ (engine.channels[c].morphReadPosition, 0);
    }

    // The record length starts at the whole donor capacity, slot 0 is active, no pitch is detected
    // (MIDI note -1) and no spectrum snapshot is valid.
    EXPECT_EQ (engine.recordTargetLength, maxDonorSamples);
    EXPECT_EQ (engine.activeSlot.load(), 0);
    EXPECT_EQ (engine.detectedPitch.midiNote, -1);
    EXPECT_FALSE (engine.spectrumSnapshot.valid);
}

TEST (SpectralEngineLifecycle, prepareClearsPlaybackStateAndKeepsSettings)
{
    SpectralEngine engine;
    engine.prepare (44100.0);

    // Dirty everything prepare is meant to clear, and everything it is meant to keep.
    engine.donorBuffer.setSample (1, 10, 0.5f);
    engine.recordWritePosition = 300;
    engine.donorLength = 300;
    engine.storedDonorLength = 300;
    engine.scanPosition = 100;
    engine.donorValid = true;
    engine.hopCounter = 17;
    engine.grains.clock = 99;
    engine.grains[3].active = true;
    engine.channels[1].inputRing[5] = 1.0f;
    engine.phrase.frames (0).readPosition = 3;
    engine.donorMagnitudes[7] = engine.runningPhases[7] = 1.0f;
    engine.donorPhaseDeviations[7] = 1.0;
    // The enable flag is a setting and must survive prepare, while the envelope's gate must end
    // closed.
    engine.setEffectAdsrEnabled (true);
    engine.freeze.engageOnly();
    engine.setPhraseEngaged (true);
    engine.midiModeActive = true;
    engine.phrase.reader().crossfadeRemaining = 40;
    engine.voices[2].active = true;
    engine.voices[2].note = 64;
    engine.voices[2].pitchRatio = 2.0f;
    // Set off its default so that prepare is seen to restore 0.5.
    engine.morphSmoother.setCurrentAndTargetValue (0.1f);

    // From here on, values that prepare must leave alone.
    engine.recordTargetLength = 1234;
    engine.reverseEnabled = true;
    // The phrase reader keeps its position though its crossfade count is cleared. Likewise a voice
    // keeps pitchRatio while losing active and note, and frameMagnitudes survive while
    // donorMagnitudes are zeroed.
    engine.phrase.reader().position = 77.0f;
    engine.blockMorph = 0.9f;
    engine.adsrParameters.attack = 2.0f;
    engine.frameMagnitudes[4] = 3.0f;
    engine.donorCaptured = true;
    engine.parametersReloaded = true;

    // A different rate from the first prepare, so the new sampleRate is seen to take effect.
    engine.prepare (48000.0);

    EXPECT_EQ (engine.donorBuffer.getSample (1, 10), 0.0f);
    EXPECT_EQ (engine.donorLength.load(), 0);
    EXPECT_EQ (engine.storedDonorLength.load(), 0);
    EXPECT_EQ (engine.recordWritePosition, 0);
    EXPECT_EQ (engine.scanPosition, 0);
    EXPECT_FALSE (engine.donorValid);
    EXPECT_EQ (engine.hopCounter, 0);
    EXPECT_EQ (engine.grains.clock, 0);
    EXPECT_FALSE (engine.grains[3].active);
    EXPECT_EQ (engine.channels[1].inputRing[5], 0.0f);
    EXPECT_EQ (engine.phrase.frames (0).readPosition, 512);
    EXPECT_EQ (engine.donorMagnitudes[7], 0.0f);
    EXPECT_EQ (engine.runningPhases[7], 0.0f);
    EXPECT_EQ (engine.donorPhaseDeviations[7], 0.0);
    EXPECT_FALSE (engine.freeze.isEngaged() || engine.phrase.isEngaged() || engine.midiModeActive || engine.effectEnvelope.isGateOpen());
    EXPECT_EQ (engine.phrase.reader().crossfadeRemaining, 0);
    EXPECT_FALSE (engine.voices[2].active);
    EXPECT_EQ (engine.voices[2].note, -1);
    EXPECT_FLOAT_EQ (engine.morphSmoother.getCurrentValue(), 0.5f);
    EXPECT_EQ (engine.sampleRate, 48000.0);

    EXPECT_EQ (engine.recordTargetLength, 1234);
    EXPECT_TRUE (engine.reverseEnabled && engine.effectEnvelope.isEnabled());
    EXPECT_EQ (engine.phrase.reader().position, 77.0f);
    EXPECT_EQ (engine.blockMorph, 0.9f);
    EXPECT_EQ (engine.adsrParameters.attack, 2.0f);
    EXPECT_EQ (engine.voices[2].pitchRatio, 2.0f);
    EXPECT_EQ (engine.frameMagnitudes[4], 3.0f);
    EXPECT_TRUE (engine.donorCaptured.load() && engine.parametersReloaded.load());
}

TEST (SpectralEngineLifecycle, prepareResetsParameterSmoothersToDefaultsAndSnapJumpsThem)
{
    SpectralEngine engine;
    engine.prepare (44100.0);

    // Arguments map to the smoothers out of list order: the second to fourth go to grain, formant
    // and scatter, and the fifth to drywet. So 0.6 lands on drywetSmoother and 0.2 on
    // grainSmoother.
    engine.snapSmoothedParameters (0.1f, 0.2f, 0.3f, 0.4f, 0.6f, 7.0f);
    const float snapped[] = { 0.1f, 0.6f, 0.2f, 0.3f, 0.4f, 7.0f };
    const float defaults[] = { 0.5f, 0.8f, 0.0f, 0.5f, 0.3f, 0.0f };
    decltype (&engine.morphSmoother) smoothers[] = { &engine.morphSmoother, &engine.drywetSmoother,
                                                     &engine.grainSmoother, &engine.formantSmoother,
                                                     &engine.scatterSmoother, &engine.pitchSmoother };

    for (int i = 0; i < 6; ++i)
    {
        // A snap sets current and target together, so nothing ramps.
        EXPECT_FALSE (smoothers[i]->isSmoothing());
        EXPECT_FLOAT_EQ (smoothers[i]->getCurrentValue(), snapped[i]);
    }

    // Re-preparing at the same rate still replaces the snapped values with the defaults.
    engine.prepare (44100.0);

    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ (smoothers[i]->getCurrentValue(), defaults[i]);
}

TEST (SpectralEngineLifecycle, limiterStartsAtItsSteadyGain)
{
    // A quiet constant passes with one fixed gain from the first sample on: no burst from a gain
    // computed for another threshold, no ramp.
    SpectralEngine engine;
    engine.prepare (44100.0);

    juce::AudioBuffer<float> buffer (2, 2048);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 2048; ++i)
            buffer.setSample (channel, i, 0.01f);

    juce::dsp::AudioBlock<float> block (buffer);
    engine.output.limiter().process (juce::dsp::ProcessContextReplacing<float> (block));

    // Any ramp or start-up burst across the block would open a gap larger than 1e-4 between an
    // early sample and the last one.
    EXPECT_NEAR (buffer.getSample (0, 0), buffer.getSample (0, 2047), 1.0e-4f);
    EXPECT_NEAR (buffer.getSample (1, 44), buffer.getSample (1, 2047), 1.0e-4f);
}

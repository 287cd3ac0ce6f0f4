#include "engine/SpectralEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
    using Smoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    // A ramp of R seconds lasts floor(R x rate) samples.
    void resetSmoother (Smoother& smoother, double rate, double rampSeconds, float value)
    {
        smoother.reset ((int) std::floor (rampSeconds * rate));
        smoother.setCurrentAndTargetValue (value);
    }

    void zero (std::vector<float>& array) { std::fill (array.begin(), array.end(), 0.0f); }
}

void SpectralEngine::ChannelState::reset()
{
    // assign() keeps the capacity reserved at construction, so this never allocates afterwards.
    inputRing.assign ((size_t) frameSize, 0.0f);
    morphAccumulator.assign ((size_t) frameSize, 0.0f);
    phraseRing.assign ((size_t) frameSize, 0.0f);
    phraseAccumulator.assign ((size_t) frameSize, 0.0f);
    morphOutput.assign ((size_t) hopSamples, 0.0f);
    phraseOutput.assign ((size_t) hopSamples, 0.0f);
    inputWritePosition = 0;
    morphReadPosition = 0;
    phraseWritePosition = 0;
    phraseReadPosition = hopSamples;
    phraseFramesRunning = false;
}

SpectralEngine::SpectralEngine()
{
    freezeGain.setCurrentAndTargetValue (0.0f);
    phraseGain.setCurrentAndTargetValue (0.0f);
    effectLevelAfterEnvelope.setCurrentAndTargetValue (1.0f);
    effectEnvelope.setSampleRate (44100.0);
    effectEnvelope.setParameters (adsrParameters);

    for (auto& voice : voices)
    {
        voice.envelope.setSampleRate (44100.0);
        voice.envelope.setParameters (adsrParameters);
    }

    morphSmoother.setCurrentAndTargetValue (0.5f);
    drywetSmoother.setCurrentAndTargetValue (0.8f);
    grainSmoother.setCurrentAndTargetValue (0.0f);
    formantSmoother.setCurrentAndTargetValue (0.5f);
    scatterSmoother.setCurrentAndTargetValue (0.3f);
    pitchSmoother.setCurrentAndTargetValue (0.0f);

    for (auto* array : { &frameMagnitudes, &framePhases, &inputEnvelope, &donorMagnitudes,
                         &donorEnvelope, &workMagnitudes, &previousDonorPhases, &runningPhases,
                         &freezeCosines, &freezeSines })
        array->assign ((size_t) numBins, 0.0f);

    donorPhaseDeviations.assign ((size_t) numBins, 0.0);
    runningPhaseRemainders.assign ((size_t) numBins, 0.0);

    frameSamples.assign ((size_t) frameSize, 0.0f);
    fftBuffer.assign ((size_t) frameSize * 2, 0.0f);
    seamFadeOut.assign ((size_t) seamSamples, 0.0f);
    seamFadeIn.assign ((size_t) seamSamples, 0.0f);
    donorFadeReads.assign ((size_t) ((2 + numVoices) * 2 * donorFadeSamples), 0.0f);
    voiceDelayLines.assign ((size_t) ((numVoices + 1) * voiceDelaySamples * 3), 0.0f);
    envelopePrefixSums.assign ((size_t) numBins + 1, 0.0f);

    limiterFadeBuffer.setSize (2, maxLimiterFadeSamples);
    limiterFadeBuffer.clear();

    donorBuffer.setSize (2, maxDonorSamples);
    donorBuffer.clear();
    captureSlotBuffer.setSize (2, maxDonorSamples);
    captureSlotBuffer.clear();
    capturePeaks.assign ((size_t) ((maxDonorSamples + overviewChunkSamples - 1) / overviewChunkSamples), 0.0f);

    for (int i = 0; i < seamSamples; ++i)
    {
        const auto angle = (float) i / (float) seamSamples * juce::MathConstants<float>::halfPi;
        seamCosines.push_back (std::cos (angle));
        seamSines.push_back (std::sin (angle));
    }

    for (auto& slot : donorSlots)
    {
        slot.buffer.setSize (2, maxDonorSamples);
        slot.buffer.clear();

        for (auto* array : { &slot.startMagnitudes, &slot.startEnvelope, &slot.startPhases })
            array->assign ((size_t) numBins, 0.0f);

        slot.startPhaseDeviations.assign ((size_t) numBins, 0.0);
    }

    for (auto& channel : channels)
        channel.reset();
}

SpectralEngine::~SpectralEngine() = default;

void SpectralEngine::prepare (double newSampleRate)
{
    // No block runs during a prepare, but a reader or a writer on another thread may.
    const DonorHandover::WriteScope scope (handover);

    // Slot requests and capture starts a block had to postpone come first.
    runPendingWork();

    // The reloaded donor keeps its place: a host that prepares again (every offline bounce does)
    // would otherwise throw the freeze back to the donor's first frame.
    const auto previousScanPosition = scanPosition;

    // Threshold and release go in before prepare so the first block already limits at -1 dB.
    limiter.setThreshold (-1.0f);
    limiter.setRelease (50.0f);
    limiter.prepare ({ newSampleRate, 4096, 2 });
    limiterFadeSamples = juce::jlimit (1, maxLimiterFadeSamples, (int) std::floor (gainRampSeconds * newSampleRate));
    limiterFadePosition = 0;

    resetSmoother (freezeGain, newSampleRate, gainRampSeconds, 0.0f);
    resetSmoother (phraseGain, newSampleRate, gainRampSeconds, 0.0f);
    resetSmoother (effectLevelAfterEnvelope, newSampleRate, gainRampSeconds, 1.0f);

    resetSmoother (morphSmoother,   newSampleRate, parameterRampSeconds, 0.5f);
    resetSmoother (drywetSmoother,  newSampleRate, parameterRampSeconds, 0.8f);
    resetSmoother (grainSmoother,   newSampleRate, parameterRampSeconds, 0.0f);
    resetSmoother (formantSmoother, newSampleRate, parameterRampSeconds, 0.5f);
    resetSmoother (scatterSmoother, newSampleRate, parameterRampSeconds, 0.3f);
    resetSmoother (pitchSmoother,   newSampleRate, parameterRampSeconds, 0.0f);

    // Through the channel pointers: clear() skips a buffer whose "is clear" flag is stale.
    for (int channel = 0; channel < donorBuffer.getNumChannels(); ++channel)
        juce::FloatVectorOperations::clear (donorBuffer.getWritePointer (channel), donorBuffer.getNumSamples());
    recordWritePosition = 0;
    donorLength = 0;
    storedDonorLength = 0;
    scanPosition = 0;
    recording = false;
    donorValid = false;
    hopCounter = 0;
    grainClock = 0;
    grainDelay.reset();
    grainDelayTail = 0;
    grainDonorFadeRemaining = 0;

    for (auto& channel : channels)
        channel.reset();

    morphFramesAdded = 0;

    for (auto& grain : grains)
        grain.active = false;

    for (auto* array : { &donorMagnitudes, &donorEnvelope, &previousDonorPhases, &runningPhases })
        zero (*array);

    std::fill (donorPhaseDeviations.begin(), donorPhaseDeviations.end(), 0.0);
    std::fill (runningPhaseRemainders.begin(), runningPhaseRemainders.end(), 0.0);
    donorPhasesPending = false;

    sampleRate = newSampleRate;
    freezeEngaged = false;
    phraseEngaged = false;

    for (auto* voice : allVoices())
    {
        voice->envelope.setSampleRate (newSampleRate);
        voice->envelope.reset();
        voice->active = false;
        voice->note = -1;
    }

    effectEnvelope.setSampleRate (newSampleRate);
    effectEnvelope.reset();
    effectEnvelopeLevel = 0.0f;
    effectGateOn = false;
    midiModeActive = false;
    crossfadeFromPosition = 0.0f;
    crossfadeRemaining = 0;
    donorFadeRemaining = 0;
    slotEmptyingPending = false;

    dryDelay.reset();
    silenceDelayedVoices();
    silenceDelayedFreeze();

    // The working donor comes back from the active slot: a host that restores state and then
    // prepares still plays, saves and exports it.
    auto& slot = donorSlots[activeSlot.load (std::memory_order_relaxed)];

    if (slot.hasData)
        replaceDonor (slot.buffer, slot.length, previousScanPosition);
}

void SpectralEngine::snapSmoothedParameters (float morph, float grain, float formant,
                                             float scatter, float drywet, float pitch) noexcept
{
    morphSmoother.setCurrentAndTargetValue (morph);
    grainSmoother.setCurrentAndTargetValue (grain);
    formantSmoother.setCurrentAndTargetValue (formant);
    scatterSmoother.setCurrentAndTargetValue (scatter);
    drywetSmoother.setCurrentAndTargetValue (drywet);
    pitchSmoother.setCurrentAndTargetValue (pitch);
}

void SpectralEngine::reset() noexcept
{
    // What comes back after the reset comes in over a gain ramp: the live input once the delay
    // has filled again, and whatever is engaged.
    dryDelay.resetWithFadeIn ((int) std::floor (gainRampSeconds * sampleRate));
    phraseDirectDelay.reset();
    silenceDelayedVoices();
    silenceDelayedFreeze();
    limiter.reset();

    for (auto& channel : channels)
        channel.reset();

    morphFramesAdded = 0;
    hopCounter = 0;
    grainClock = 0;
    grainDelay.reset();
    grainDelayTail = 0;
    grainDonorFadeRemaining = 0;

    for (auto& grain : grains)
        grain.active = false;

    for (auto* voice : allVoices())
    {
        voice->envelope.reset();
        voice->active = false;
        voice->note = -1;
    }

    // No ramp is left running: every smoother stands at its target, and an engaged freeze or
    // phrase starts again from silence.
    for (auto* smoother : { &freezeGain, &phraseGain, &effectLevelAfterEnvelope, &morphSmoother, &drywetSmoother, &grainSmoother,
                            &formantSmoother, &scatterSmoother, &pitchSmoother })
        smoother->setCurrentAndTargetValue (smoother->getTargetValue());

    if (! midiModeActive)
    {
        for (auto* gain : { &freezeGain, &phraseGain })
        {
            const auto target = gain->getTargetValue();
            gain->setCurrentAndTargetValue (0.0f);
            gain->setTargetValue (target);
        }
    }

    // Playback starts again at the analysed frame, with the frame's own phases.
    playPosition = (float) scanPosition;
    crossfadeFromPosition = 0.0f;
    crossfadeRemaining = 0;
    refreshDonorPhases();
    donorFadeRemaining = 0;
    // A change to an empty slot has nothing left to fade: the next block empties the donor.
    slotEmptyingRemaining = 0;
    std::copy (previousDonorPhases.begin(), previousDonorPhases.end(), runningPhases.begin());

    // The effect envelope starts from silence; an engaged freeze or phrase opens it again.
    effectEnvelope.reset();
    effectEnvelopeLevel = 0.0f;
    effectGateOn = false;

    if (effectAdsrEnabled && ! midiModeActive && (freezeEngaged || phraseEngaged))
    {
        effectEnvelope.setParameters (adsrParameters);
        effectEnvelope.noteOn();
        effectGateOn = true;
    }
}

void SpectralEngine::chokeVoices (int note) noexcept
{
    // A stolen voice's fading sound belongs to no key; only choking every note ends it. What a
    // choked voice has on its way through its delay line goes with it.
    for (int v = 0; v <= numVoices; ++v)
    {
        auto& voice = voiceOrStolen (v);

        if (note >= 0 && voice.note != note)
            continue;

        voice.envelope.reset();
        voice.active = false;
        voice.note = -1;
        silenceDelayedVoices (v);
    }
}

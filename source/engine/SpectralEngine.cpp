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
    morphOutput.assign ((size_t) hopSamples, 0.0f);
    inputWritePosition = 0;
    morphReadPosition = 0;
}

SpectralEngine::SpectralEngine()
{
    donorLevel.reset (donorFadeSamples);
    donorLevel.setCurrentAndTargetValue (0.0f);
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
    envelopePrefixSums.assign ((size_t) numBins + 1, 0.0f);

    donorBuffer.setSize (2, maxDonorSamples);
    donorBuffer.clear();
    captureSlotBuffer.setSize (2, maxDonorSamples);
    captureSlotBuffer.clear();
    capturePeaks.assign ((size_t) ((maxDonorSamples + overviewChunkSamples - 1) / overviewChunkSamples), 0.0f);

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

    output.prepare (newSampleRate);
    freeze.prepare (newSampleRate);
    phrase.prepare (newSampleRate);
    voices.prepare (newSampleRate);
    grains.reset();
    effectEnvelope.prepare (newSampleRate);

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
    hopsSinceInputCleared = 0;

    for (auto& channel : channels)
        channel.reset();

    morphFramesAdded = 0;

    for (auto* array : { &donorMagnitudes, &donorEnvelope, &previousDonorPhases, &runningPhases })
        zero (*array);

    std::fill (donorPhaseDeviations.begin(), donorPhaseDeviations.end(), 0.0);
    std::fill (runningPhaseRemainders.begin(), runningPhaseRemainders.end(), 0.0);
    donorPhasesPending = false;

    sampleRate = newSampleRate;
    midiModeActive = false;
    dropDonorLevel();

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
    output.resetDry();
    resetPlayback();
}

void SpectralEngine::resetPlayback() noexcept
{
    output.resetLimiter();

    // No ramp is left running: every smoother stands at its target, and an engaged freeze or
    // phrase starts again from silence. Playback starts again at the analysed frame, with the
    // frame's own phases.
    freeze.reset (! midiModeActive);
    phrase.reset (! midiModeActive, (float) scanPosition);
    voices.reset();
    grains.reset();

    for (auto* smoother : { &morphSmoother, &drywetSmoother, &grainSmoother, &formantSmoother,
                            &scatterSmoother, &pitchSmoother, &donorLevel })
        smoother->setCurrentAndTargetValue (smoother->getTargetValue());

    for (auto& channel : channels)
        channel.reset();

    morphFramesAdded = 0;
    hopCounter = 0;
    hopsSinceInputCleared = 0;

    refreshDonorPhases();
    // A change to an empty slot has nothing left to fade: the next block empties the donor.
    slotEmptyingRemaining = 0;
    std::copy (previousDonorPhases.begin(), previousDonorPhases.end(), runningPhases.begin());

    // The effect envelope starts from silence; an engaged freeze or phrase opens it again.
    effectEnvelope.reset();

    if (effectEnvelope.isEnabled() && ! midiModeActive && (freeze.isEngaged() || phrase.isEngaged()))
        effectEnvelope.open (adsrParameters);
}

void SpectralEngine::chokeVoices (int note) noexcept
{
    voices.choke (note);
}

#include "engine/SpectralEngine.h"

#include <algorithm>
#include <utility>

// Buffers are cleared and copied through raw channel pointers: juce::AudioBuffer's "is clear"
// flag would otherwise turn a clear() into a no-op and a copyFrom() of a flagged buffer into zeros.
namespace
{
    void clearSamples (juce::AudioBuffer<float>& buffer, int startSample, int endSample)
    {
        startSample = juce::jlimit (0, buffer.getNumSamples(), startSample);
        endSample = juce::jlimit (startSample, buffer.getNumSamples(), endSample);

        if (endSample > startSample)
            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                juce::FloatVectorOperations::clear (buffer.getWritePointer (channel) + startSample,
                                                    endSample - startSample);
    }

    void copySamples (juce::AudioBuffer<float>& destination, const juce::AudioBuffer<float>& source,
                      int numChannels, int numSamples)
    {
        if (numSamples <= 0)
            return;

        for (int channel = 0; channel < numChannels; ++channel)
            juce::FloatVectorOperations::copy (destination.getWritePointer (channel),
                                               source.getReadPointer (channel), numSamples);
    }

    void zero (std::vector<float>& array) { std::fill (array.begin(), array.end(), 0.0f); }
}

//==============================================================================
void SpectralEngine::startRecording() noexcept
{
    if (recording)
        return;

    if (! handover.tryBeginDestructiveWrite())
    {
        // A reader is copying the donor that this would clear.
        if (! recordStartPending)
        {
            recordStartPending = true;
            slotPendingBeforeStart = pendingSlot >= 0;
        }

        return;
    }

    runPendingWork();
    beginRecording();
    handover.endDestructiveWrite();
}

void SpectralEngine::finishRecording() noexcept
{
    // A falling edge cancels a start that never got going.
    recordStartPending = false;

    if (! recording)
        return;

    recording = false;
    scanPosition = 0;
    freeze.stop();
    phrase.stop();

    const auto length = donorLength.load (std::memory_order_relaxed);
    donorValid = length > 0;
    phrase.reader().position = 0.0f;

    if (donorValid)
        raiseDonorLevel();

    if (length == 0)
        return;

    // Analysis starts on the last 4096 recorded samples.
    constexpr int analysisTailSamples = 2 * frameSize;
    scanPosition = length > analysisTailSamples ? length - analysisTailSamples : 0;
    analyseNewDonor();
    captureSpectrumSnapshot();
    computeWaveform();

    donorCaptured.store (true);

    // A reader copying the slots gets the capture in a later block.
    if (handover.tryBeginDestructiveWrite())
    {
        storeCaptureInActiveSlot();
        handover.endDestructiveWrite();
    }
    else
    {
        captureStorePending = true;
    }
}

void SpectralEngine::selectDonorSlot (int slot) noexcept
{
    if ((unsigned) slot >= (unsigned) numSlots)
        return;

    if (! handover.tryBeginDestructiveWrite())
    {
        // A reader is copying the donor; the latest request wins.
        pendingSlot = slot;
        slotPendingBeforeStart = false;
        return;
    }

    runPendingWork();
    changeSlot (slot);
    handover.endDestructiveWrite();
}

void SpectralEngine::setDonorFromBuffer (const juce::AudioBuffer<float>& source, int numSamples) noexcept
{
    // Requests the audio thread had postponed happened first.
    runPendingWork();
    replaceDonor (source, numSamples);
}

void SpectralEngine::loadDonorIntoActiveSlot (const juce::AudioBuffer<float>& source, int numSamples) noexcept
{
    setDonorFromBuffer (source, numSamples);

    const auto length = donorLength.load (std::memory_order_relaxed);
    auto& slot = donorSlots[activeSlot.load (std::memory_order_relaxed)];
    copySamples (slot.buffer, donorBuffer, 2, length);
    forgetKeptAnalysis (slot);
    slot.length = length;
    // Any stored audio makes a filled slot, so a short donor survives the next save.
    slot.hasData = length > 0;
}

void SpectralEngine::applyPendingDonorWork() noexcept
{
    if ((captureStorePending || recordStartPending || pendingSlot >= 0) && handover.tryBeginDestructiveWrite())
    {
        runPendingWork();
        handover.endDestructiveWrite();
    }

    if (waveformPending)
    {
        waveformPending = false;
        computeWaveform();
    }
}

//==============================================================================
void SpectralEngine::runPendingWork() noexcept
{
    // A finished capture belongs to the slot that was active when it ended; nothing has changed
    // the working donor since, as every such change runs the pending work first.
    if (std::exchange (captureStorePending, false))
        storeCaptureInActiveSlot();

    const auto slot = std::exchange (pendingSlot, -1);
    const auto start = std::exchange (recordStartPending, false);
    const auto slotFirst = std::exchange (slotPendingBeforeStart, false);

    if (slot >= 0 && slotFirst)
        changeSlot (slot);

    if (start)
        beginRecording();

    if (slot >= 0 && ! slotFirst)
        changeSlot (slot);
}

void SpectralEngine::storeCaptureInActiveSlot() noexcept
{
    // The capture was written into captureSlotBuffer as it arrived: the slot takes that buffer
    // whole, and its old one waits for the next capture. Moving the buffers only swaps their
    // channel pointers, and readers are kept out meanwhile. Writing marks the buffer as not
    // clear, which a reader copying the slot through the framework would trust.
    const auto length = donorLength.load (std::memory_order_relaxed);
    auto& slot = donorSlots[activeSlot.load (std::memory_order_relaxed)];
    captureSlotBuffer.getWritePointer (0);
    std::swap (slot.buffer, captureSlotBuffer);
    forgetKeptAnalysis (slot);
    slot.length = length;
    slot.hasData = true;
}

void SpectralEngine::beginRecording() noexcept
{
    if (recording)
        return;

    emptyWorkingDonor();
    recording = true;
}

void SpectralEngine::changeSlot (int slot) noexcept
{
    if (slot == activeSlot.load (std::memory_order_relaxed))
        return;

    activeSlot = slot;
    const auto& stored = donorSlots[slot];

    if (stored.hasData && stored.length >= frameSize)
    {
        loadActiveSlot();
    }
    else if (donorValid && somethingIsHeard())
    {
        // A slot with nothing to play (empty, or a capture too short to play): what plays fades
        // out first, from the level it has, and the cloud's grains fade out on the donor they
        // read; the slot is loaded after that. A change that is already fading out runs on.
        if (! slotEmptyingPending)
        {
            slotEmptyingPending = true;
            slotEmptyingRemaining = donorFadeSamples + LatencyDelay::latencySamples;
            donorLevel.setTargetValue (0.0f);
            grains.fadeOutFrom (donorLoop());
        }
    }
    else
    {
        loadActiveSlot();
    }
}

void SpectralEngine::loadActiveSlot() noexcept
{
    auto& stored = donorSlots[activeSlot.load (std::memory_order_relaxed)];

    if (! stored.hasData)
    {
        emptyWorkingDonor();
        return;
    }

    slotBeingLoaded = &stored;
    replaceDonor (stored.buffer, stored.length);
    slotBeingLoaded = nullptr;
}

void SpectralEngine::raiseDonorLevel() noexcept
{
    slotEmptyingPending = false;

    if (somethingIsHeard())
        donorLevel.setTargetValue (1.0f);
    else
        donorLevel.setCurrentAndTargetValue (1.0f);
}

void SpectralEngine::dropDonorLevel() noexcept
{
    slotEmptyingPending = false;
    donorLevel.setCurrentAndTargetValue (0.0f);
}

void SpectralEngine::finishSlotEmptying (bool somethingPlays) noexcept
{
    if (! slotEmptyingPending || (somethingPlays && slotEmptyingRemaining > 0))
        return;

    if (! handover.tryBeginDestructiveWrite())
        return;

    loadActiveSlot();
    handover.endDestructiveWrite();
}

void SpectralEngine::replaceDonor (const juce::AudioBuffer<float>& source, int numSamples, int scan) noexcept
{
    const auto count = juce::jlimit (0, std::min (source.getNumSamples(), maxDonorSamples), numSamples);

    keepOldDonorReads();
    fillWorkingDonor (source, count);

    recordWritePosition = count;
    donorLength = count;
    storedDonorLength = count;
    scanPosition = scan >= 0 && scan < count ? scan : 0;
    recording = false;
    recordStartPending = false;
    donorValid = count >= frameSize;

    if (donorValid)
        raiseDonorLevel();
    else
        dropDonorLevel();

    // Frames still sounding stay when the new donor can play: its first frames add onto their
    // tails, so a freeze playing through the change crossfades instead of dropping out. Otherwise
    // the outputs start clean, as after a capture.
    if (! donorValid || ! frameOutputsHoldSound())
        clearFrameOutputs();

    analyseNewDonor();
    computeWaveform();
}

void SpectralEngine::fillWorkingDonor (const juce::AudioBuffer<float>& source, int count) noexcept
{
    // Past the high-water mark the donor is all zeros, so only what earlier donors used is
    // cleared, not the whole capacity.
    const auto used = std::max (donorHighWater, donorLength.load (std::memory_order_relaxed));

    if (&source != &donorBuffer)
    {
        const auto numChannels = std::min (source.getNumChannels(), 2);
        copySamples (donorBuffer, source, numChannels, count);

        // A source with fewer channels leaves the others silent.
        for (int channel = numChannels; channel < donorBuffer.getNumChannels(); ++channel)
            juce::FloatVectorOperations::clear (donorBuffer.getWritePointer (channel), std::min (count, used));
    }

    clearSamples (donorBuffer, count, used);
    donorHighWater = count;
    capturePeaksLength = 0;
}

void SpectralEngine::emptyWorkingDonor() noexcept
{
    // Grains still sounding fade out on what they read of the donor before it goes.
    grains.fadeOutFrom (donorLoop());
    dropDonorLevel();
    clearSamples (donorBuffer, 0, std::max (donorHighWater, donorLength.load (std::memory_order_relaxed)));
    donorHighWater = 0;
    capturePeaksLength = 0;
    recordWritePosition = 0;
    donorLength = 0;
    storedDonorLength = 0;
    scanPosition = 0;
    donorValid = false;
    clearDonorAnalysis();
    clearFrameOutputs();
}

void SpectralEngine::analyseNewDonor() noexcept
{
    const auto length = donorLength.load (std::memory_order_relaxed);

    if (length < frameSize)
    {
        clearDonorAnalysis();
        return;
    }

    // The seam first: a frame that runs past the donor's end reads through it.
    seam.update (donorBuffer.getReadPointer (0), length, sampleRate, slotBeingLoaded != nullptr ? &slotBeingLoaded->seam : nullptr);

    // A slot's analysis at its start depends on its audio alone: a change back to the slot takes
    // what its first load worked out.
    auto* slot = scanPosition == 0 ? slotBeingLoaded : nullptr;

    if (slot != nullptr && slot->analysisKept)
    {
        std::copy (slot->startMagnitudes.begin(), slot->startMagnitudes.end(), donorMagnitudes.begin());
        std::copy (slot->startEnvelope.begin(), slot->startEnvelope.end(), donorEnvelope.begin());
        std::copy (slot->startPhases.begin(), slot->startPhases.end(), previousDonorPhases.begin());
        std::copy (slot->startPhases.begin(), slot->startPhases.end(), runningPhases.begin());
        std::copy (slot->startPhaseDeviations.begin(), slot->startPhaseDeviations.end(), donorPhaseDeviations.begin());
        std::fill (runningPhaseRemainders.begin(), runningPhaseRemainders.end(), 0.0);
        donorPhasesPending = false;
    }
    else
    {
        // The phase advance compares two frames of this donor, so that a freeze starting now runs
        // on its own increments.
        analyseDonorFrameOnWholeFrames();

        if (slot != nullptr)
        {
            std::copy (donorMagnitudes.begin(), donorMagnitudes.end(), slot->startMagnitudes.begin());
            std::copy (donorEnvelope.begin(), donorEnvelope.end(), slot->startEnvelope.begin());
            std::copy (previousDonorPhases.begin(), previousDonorPhases.end(), slot->startPhases.begin());
            std::copy (donorPhaseDeviations.begin(), donorPhaseDeviations.end(), slot->startPhaseDeviations.begin());
            slot->analysisKept = true;
        }
    }
}

void SpectralEngine::forgetKeptAnalysis (DonorSlot& slot) noexcept
{
    slot.analysisKept = false;
    slot.overviewKept = false;
    slot.seam.valid = false;
}

void SpectralEngine::clearDonorAnalysis() noexcept
{
    for (auto* array : { &donorMagnitudes, &donorEnvelope, &previousDonorPhases, &runningPhases })
        zero (*array);

    std::fill (donorPhaseDeviations.begin(), donorPhaseDeviations.end(), 0.0);
    std::fill (runningPhaseRemainders.begin(), runningPhaseRemainders.end(), 0.0);
    donorPhasesPending = false;
}

bool SpectralEngine::frameOutputsHoldSound() const noexcept
{
    const auto holdsSound = [] (const std::vector<float>& samples)
    {
        return std::any_of (samples.begin(), samples.end(), [] (float sample) { return sample != 0.0f; });
    };

    for (const auto& channel : channels)
        if (holdsSound (channel.morphAccumulator) || holdsSound (channel.morphOutput))
            return true;

    return phrase.frameOutputsHoldSound();
}

void SpectralEngine::clearFrameOutputs() noexcept
{
    morphFramesAdded = 0;

    for (auto& channel : channels)
    {
        zero (channel.morphAccumulator);
        zero (channel.morphOutput);
        channel.morphReadPosition = hopSamples;
    }

    phrase.clearFrameOutputs();
}

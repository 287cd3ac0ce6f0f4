#include "engine/SpectralEngine.h"

#include <algorithm>
#include <cmath>

//==============================================================================
bool SpectralEngine::isAnyVoiceActive() const noexcept
{
    return voices.isAnyVoiceActive();
}

bool SpectralEngine::somethingIsHeard() const noexcept
{
    return midiModeActive ? voices.isHeard() : freeze.isHeard() || phrase.isHeard();
}

DonorLoop SpectralEngine::donorLoop() const noexcept
{
    return { { donorBuffer.getReadPointer (0), donorBuffer.getReadPointer (1) },
             donorLength.load (std::memory_order_relaxed), &seam };
}

GrainCloud::SpawnPoint SpectralEngine::grainSpawnPoint() const noexcept
{
    return { phrase.isEngaged() ? &phrase.reader().position : nullptr, scanPosition, blockScatter };
}

float SpectralEngine::phraseStep() const noexcept
{
    const auto step = std::pow (2.0f, blockPitch * 0.083333336f);
    return reverseEnabled ? -step : step;
}

float SpectralEngine::nextMorphSample (ChannelState& channel) noexcept
{
    if (channel.morphReadPosition < hopSamples)
        return channel.morphOutput[(size_t) channel.morphReadPosition++];

    return 0.0f;
}

void SpectralEngine::writeInputSample (int channel, float sample) noexcept
{
    auto& state = channels[channel];
    state.inputRing[(size_t) state.inputWritePosition] = sample;
    state.inputWritePosition = (state.inputWritePosition + 1) & (frameSize - 1);
}

bool SpectralEngine::advanceHopCounter() noexcept
{
    if (++hopCounter < hopSamples)
        return false;

    hopCounter = 0;
    hopsSinceInputCleared += hopsSinceInputCleared < framesPerFrame ? 1 : 0;
    return true;
}

//==============================================================================
void SpectralEngine::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto numChannels = juce::jmin (buffer.getNumChannels(), 2);
    const auto numSamples = buffer.getNumSamples();

    appendCapture (buffer, numChannels, numSamples);

    blockMorphStart = morphSmoother.getCurrentValue();
    blockMorph = morphSmoother.skip (numSamples);
    blockGrainStart = grainSmoother.getCurrentValue();
    blockGrain = grainSmoother.skip (numSamples);
    grains.beginBlock (blockGrainStart, blockGrain, numSamples);
    blockFormantStart = formantSmoother.getCurrentValue();
    blockFormant = formantSmoother.skip (numSamples);
    blockScatter = scatterSmoother.skip (numSamples);
    blockPitch = pitchSmoother.skip (numSamples);

    const auto somethingPlays = somethingIsHeard();
    finishSlotEmptying (somethingPlays);

    if (! somethingPlays || ! donorValid || recording)
        renderIdle (buffer, numChannels, numSamples);
    else
        renderActive (buffer, numChannels, numSamples);
}

void SpectralEngine::appendCapture (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    if (! recording)
        return;

    const auto target = juce::jmin (recordTargetLength, maxDonorSamples);
    const auto count = juce::jmin (target - recordWritePosition, numSamples);

    // Raw pointers, as everywhere the donor is written: the buffers' clear flags are not relied on.
    // The slot's copy takes the same samples, silence in a channel the block lacks.
    if (count > 0)
    {
        for (int channel = 0; channel < 2; ++channel)
        {
            auto* slotCopy = captureSlotBuffer.getWritePointer (channel, recordWritePosition);

            if (channel < numChannels)
            {
                juce::FloatVectorOperations::copy (donorBuffer.getWritePointer (channel, recordWritePosition),
                                                   buffer.getReadPointer (channel), count);
                juce::FloatVectorOperations::copy (slotCopy, buffer.getReadPointer (channel), count);
            }
            else
            {
                juce::FloatVectorOperations::clear (slotCopy, count);
            }
        }

        gatherCapturePeaks (recordWritePosition, recordWritePosition + count);
    }

    // A target lowered below what is already recorded cuts the donor back to it.
    recordWritePosition += count;
    capturePeaksLength = recordWritePosition;
    donorHighWater = juce::jmax (donorHighWater, recordWritePosition);
    donorLength = recordWritePosition;
    storedDonorLength = recordWritePosition;

    if (recordWritePosition >= target)
        finishRecording();
}

void SpectralEngine::renderIdle (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    // Nothing reads the donor here: a fade from an old one has nothing left to fade.
    phrase.stopDonorFade();
    voices.skip (numSamples, donorValid && ! recording, donorLevel.getCurrentValue());
    freeze.skip (numSamples);
    phrase.skip (numSamples);
    donorLevel.skip (numSamples);
    drywetSmoother.skip (numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        for (int channel = 0; channel < numChannels; ++channel)
            writeInputSample (channel, buffer.getSample (channel, i));

        advanceHopCounter();
    }

    for (int channel = 0; channel < numChannels; ++channel)
        output.delayDryInPlace (channel, buffer.getWritePointer (channel), numSamples);

    const auto withGrains = grains.sounds (donorValid);

    if (withGrains)
        addGrainCloud (buffer, numChannels, numSamples);

    output.finish (buffer, withGrains);
}

void SpectralEngine::renderActive (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    float* samples[2] = { numChannels > 0 ? buffer.getWritePointer (0) : nullptr,
                          numChannels > 1 ? buffer.getWritePointer (1) : nullptr };
    const auto step = phraseStep();
    const auto withGrains = grainsAdvance();
    const auto spawnPeriod = grains.spawnPeriod();
    const auto spawnPoint = grainSpawnPoint();
    int grainsRenderedUpTo = 0;
    // The mix's formant and morph shares follow their smoothers' ramps through the block: a share
    // that moved by whole blocks would step the output's level at each block edge.
    const auto formantStep = numSamples > 0 ? (blockFormant - blockFormantStart) / (float) numSamples : 0.0f;
    const auto morphStep = numSamples > 0 ? (blockMorph - blockMorphStart) / (float) numSamples : 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        float dry[2] = { 0.0f, 0.0f };

        for (int channel = 0; channel < numChannels; ++channel)
        {
            const auto input = samples[channel][i];
            writeInputSample (channel, input);
            dry[channel] = output.delayDry (channel, input);
        }

        const auto hopDue = advanceHopCounter();
        const auto mix = drywetSmoother.getNextValue();
        const auto morphNow = blockMorphStart + morphStep * (float) (i + 1);

        if (midiModeActive)
            renderVoiceSample (samples, dry, numChannels, i, mix, morphNow);
        else
            renderEffectSample (samples, dry, numChannels, i, mix, morphNow, step,
                                blockFormantStart + formantStep * (float) (i + 1));

        // The hop runs after the sample that completes its frame, so the morph output comes out
        // exactly one frame (2048 samples) after its input, in line with the delayed dry signal.
        if (hopDue)
            runFrameHop (numChannels);

        // Grains spawn in step with the playback, so that they start where playback is at their
        // spawn and draw from the shared random in time order, whatever the block size; between
        // spawns they are rendered grain by grain.
        if (withGrains)
            grains.tick (samples, numChannels, i, spawnPeriod, grainsRenderedUpTo, donorLoop(), spawnPoint);
    }

    if (withGrains)
        grains.render (samples, numChannels, grainsRenderedUpTo, numSamples, donorLoop());
    else
        grains.drain (samples, numChannels, numSamples);

    if (! somethingIsHeard())
        clearFrameState();

    output.finish (buffer, true);
}

void SpectralEngine::runFrameHop (int numChannels) noexcept
{
    // The channels' frozen frames share one set of phases: the first works out their cos and sin,
    // the others reuse them until the phases advance.
    freezeUnitsReady = false;

    for (int channel = 0; channel < numChannels; ++channel)
    {
        processMorphFrame (channel);
        freezeUnitsReady = playsFrozenFrames() && donorValid;
    }

    if (numChannels > 0)
        morphFramesAdded = std::min (morphFramesAdded + 1, framesPerFrame);

    freezeUnitsReady = false;

    // Phases still waiting for their analysis are replaced whole when it runs.
    if (! donorPhasesPending)
        advanceFreezePhases();

    const auto length = donorLength.load (std::memory_order_relaxed);

    if (length <= 0)
        return;

    // The scan waits for a released freeze's fade: a new analysis would change its spectrum.
    if (! playsFrozenFrames())
    {
        scanPosition = (scanPosition + hopSamples) % length;
        analyseDonorMagnitudes();
    }

    if (phrase.isEngaged())
        phrase.scatter (blockScatter, length);

    // The formant frames run as long as the phrase is heard, so that its end is shaped too.
    if (phrase.isHeard())
    {
        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto& frames = phrase.frames (channel);

            if (blockFormant > 0.0f)
            {
                if (! frames.framesRunning)
                    primePhraseAccumulator (channel);

                processPhraseFormantFrame (channel);
                frames.framesRunning = frames.readPosition == 0;
            }
            else
            {
                // What is left of the last shaped hop would be stale when the formant comes back.
                frames.framesRunning = false;
                frames.readPosition = hopSamples;
            }
        }
    }

    playPositionNormalised = phrase.reader().position / (float) length;
}

[[gnu::flatten]] void SpectralEngine::renderEffectSample (float* const* samples, const float* dry, int numChannels,
                                                          int index, float mix, float morphNow, float step,
                                                          float formantNow) noexcept
{
    // The envelope and the donor's level shape the freeze and the phrase where their switches
    // are; both reach the mix one latency later, as their switches do.
    const auto envelopeLevel = effectEnvelope.next();
    const auto donorGain = donorLevel.getNextValue();
    const auto formant = juce::jlimit (0.0f, 1.0f, formantNow);
    const auto frozen = freeze.next (envelopeLevel, donorGain);

    float phraseHeard[2] = { 0.0f, 0.0f };
    const auto phrased = phrase.render (donorLoop(), step, envelopeLevel, donorGain, std::sqrt (1.0f - formant),
                                        std::sqrt (formant), numChannels, phraseHeard);

    // What reaches the output of each: the phrase one frame after its reads, which were taken
    // with the gain of their time; the freeze as its frames build up in a cleared accumulator.
    // The dry makes room for these, not for gains whose sound is still on its way.
    const auto buildUp = morphLevelShare();
    const auto freezeArrived = frozen.level * buildUp;
    const auto phraseArrived = phrased.level;

    // Where both take part they share the wet by the morph amount; either alone takes it all. The
    // shares follow how far each takes part, so that one coming or going glides the other's.
    const auto freezeWeight = 1.0f - phrased.presence * (1.0f - morphNow);
    const auto phraseWeight = 1.0f - frozen.presence * buildUp * morphNow;

    // Equal-power lift, growing with the formant amount.
    const auto wetAmount = mix * juce::jmax (freezeArrived, phraseArrived);

    if (wetAmount != liftWetAmount)
    {
        const auto power = (1.0f - wetAmount) * (1.0f - wetAmount) + wetAmount * wetAmount;
        liftWetAmount = wetAmount;
        liftNorm = power > 0.0001f ? 1.0f / std::sqrt (power) : 1.0f;
    }

    const auto lift = (liftNorm - 1.0f) * formant + 1.0f;

    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto morph = nextMorphSample (channels[channel]);
        const auto wet = phraseHeard[channel] * phraseWeight + morph * frozen.level * freezeWeight;
        samples[channel][index] = (mix * wet + (1.0f - wetAmount) * dry[channel]) * lift;
    }

    if (slotEmptyingRemaining > 0)
        --slotEmptyingRemaining;
}

void SpectralEngine::renderVoiceSample (float* const* samples, const float* dry, int numChannels,
                                        int index, float mix, float morphNow) noexcept
{
    float heardSum[2] = { 0.0f, 0.0f };
    const auto heardLevel = voices.render (donorLoop(), reverseEnabled, donorLevel.getNextValue(), numChannels, heardSum);

    if (slotEmptyingRemaining > 0)
        --slotEmptyingRemaining;

    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto morph = nextMorphSample (channels[channel]);
        samples[channel][index] = ((1.0f - morphNow) * heardSum[channel] + morphNow * morph) * mix * heardLevel
                                  + (1.0f - mix * heardLevel) * dry[channel];
    }
}

float SpectralEngine::morphLevelShare() const noexcept
{
    if (morphFramesAdded >= framesPerFrame)
        return 1.0f;

    const auto index = channels[0].morphReadPosition;

    if (morphFramesAdded == 0 || index >= hopSamples)
        return 0.0f;

    return morphBuildUp[(size_t) ((morphFramesAdded - 1) * hopSamples + index)];
}

std::vector<float> SpectralEngine::makeMorphBuildUp()
{
    // Sample j of the hop after n frames holds the weights at j, j + 512, ... of the last n
    // frames; all four together make the full level.
    std::vector<float> shares ((size_t) ((framesPerFrame - 1) * hopSamples));

    for (int j = 0; j < hopSamples; ++j)
    {
        auto full = 0.0;

        for (int m = 0; m < framesPerFrame; ++m)
            full += SynthesisWindow::overlapWeight (j + m * hopSamples);

        auto added = 0.0;

        for (int frames = 1; frames < framesPerFrame; ++frames)
        {
            added += SynthesisWindow::overlapWeight (j + (frames - 1) * hopSamples);
            shares[(size_t) ((frames - 1) * hopSamples + j)] = (float) (added / full);
        }
    }

    return shares;
}

void SpectralEngine::keepOldDonorReads() noexcept
{
    // Swapping the samples under a sounding phrase or voice would step. What each would read of
    // the old donor over the fade is worked out now, by a copy of its reader stepped as the
    // renderer will step it; the new donor's reads then fade in against it.
    const auto valid = donorValid && donorLength.load (std::memory_order_relaxed) > 0;
    const auto oldDonor = valid ? donorLoop() : DonorLoop {};

    if (valid && ! midiModeActive && phrase.isHeard())
        phrase.keepOldDonorReads (oldDonor, phraseStep());
    else
        phrase.stopDonorFade();

    if (valid && midiModeActive)
        voices.keepOldDonorReads (oldDonor, reverseEnabled);
    else
        voices.stopDonorFades();

    grains.keepOldDonorReads (oldDonor);
}

void SpectralEngine::clearFrameState() noexcept
{
    clearFrameOutputs();
    grains.endAll();
}

#include "engine/SpectralEngine.h"
#include "engine/VectorSums.h"

#include <algorithm>
#include <cmath>

namespace
{
    using Smoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    constexpr float restLevel = 0.001f;
    constexpr int crossfadeSamples = 512;

    bool isSounding (const Smoother& gain, bool engaged) noexcept
    {
        return engaged || gain.isSmoothing() || gain.getCurrentValue() > restLevel;
    }

    bool isAtRest (const Smoother& gain) noexcept
    {
        return ! gain.isSmoothing() && gain.getCurrentValue() < restLevel;
    }

    // Brings a read position back into [0, length); exact for the small steps of playback, and
    // safe for any position a shortened donor or a far-off voice can leave behind.
    float wrapPosition (float position, int length) noexcept
    {
        const auto size = (float) length;

        if (position >= 0.0f && position < size)
            return position;

        if (! std::isfinite (position))
            return 0.0f;

        position = std::fmod (position, size);

        if (position < 0.0f)
            position += size;

        return position < size ? position : 0.0f;
    }

    // The phrase loop's seam: its last samples blend into a stretch near its start (from
    // sourceStart on), so the loop runs on from there and the seam never jumps from the donor's
    // end to its start.
    int seamLength (int length) noexcept
    {
        return length >= 4 * SpectralEngine::seamSamples ? SpectralEngine::seamSamples : length / 4;
    }

    // Steps a phrase read position on. Forwards, the end leads back to just past the blend's
    // source; backwards, the source's start leads on into the blend at the end.
    float stepLoopPosition (float position, float step, int length, int sourceStart) noexcept
    {
        const auto seam = seamLength (length);
        const auto period = (float) (length - seam - sourceStart);
        position += step;

        if (step >= 0.0f && position >= (float) length)
            position -= period;
        else if (step < 0.0f && position < (float) (sourceStart + seam))
            position += period;

        return wrapPosition (position, length);
    }

    // A NaN or infinity latches the limiter at full scale until the next prepare.
    void replaceNonFinite (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
    {
        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto* samples = buffer.getWritePointer (channel);

            for (int i = 0; i < numSamples; ++i)
                if (! std::isfinite (samples[i]))
                    samples[i] = 0.0f;
        }
    }
}

//==============================================================================
bool SpectralEngine::isAnyVoiceActive() const noexcept
{
    for (const auto& voice : voices)
        if (voice.envelope.isActive())
            return true;

    return false;
}

float SpectralEngine::readDonor (int channel, float position, int length) const noexcept
{
    // Positions are nearly always within the donor already: the divisions only where they are not.
    const auto whole = (int) position;
    const auto i0 = (unsigned) whole < (unsigned) length ? whole : whole % length;
    const auto i1 = (unsigned) (i0 + 1) < (unsigned) length ? i0 + 1 : (i0 + 1) % length;
    const auto fraction = position - (float) whole;
    const auto* donor = donorBuffer.getReadPointer (channel);

    return (1.0f - fraction) * donor[i0] + fraction * donor[i1];
}

float SpectralEngine::readPhrase (int channel, float position, int length) const noexcept
{
    auto value = readDonor (channel, position, length);
    const auto seam = seamLength (length);
    const auto blendStart = (float) (length - seam);

    if (seam > 0 && position >= blendStart && position < (float) length)
    {
        const auto offset = position - blendStart;

        if (length == seamDonorLength)
        {
            const auto index = std::min ((int) offset, seam - 1);
            value = seamFadeOut[(size_t) index] * value
                    + seamFadeIn[(size_t) index] * readDonor (channel, (float) seamSourceStart + offset, length);
        }
        else
        {
            // Equal power, for a donor whose seam is not worked out (never while it plays).
            const auto angle = offset / (float) seam * juce::MathConstants<float>::halfPi;
            value = std::cos (angle) * value + std::sin (angle) * readDonor (channel, offset, length);
        }
    }

    return value;
}

SpectralEngine::LoopReader SpectralEngine::phraseReader() noexcept
{
    return { playPosition, crossfadeFromPosition, crossfadeRemaining, crossfadeLength, crossfadeFromLeadIn };
}

SpectralEngine::LoopReader SpectralEngine::voiceReader (MidiVoice& voice) noexcept
{
    return { voice.position, voice.crossfadeFromPosition, voice.crossfadeRemaining, voice.crossfadeLength,
             voice.crossfadeFromLeadIn };
}

void SpectralEngine::leaveLeadIn (const LoopReader& reader, float step, int length) noexcept
{
    const auto sourceStart = (float) loopSourceStart (length);
    const auto seam = seamLength (length);

    if (step >= 0.0f || reader.crossfadeRemaining != 0 || reader.position < sourceStart
        || reader.position >= sourceStart + (float) seam)
        return;

    reader.fromPosition = reader.position;
    reader.crossfadeRemaining = reader.crossfadeLength = std::min (crossfadeSamples, (int) ((reader.position - sourceStart) / -step));
    reader.fromLeadIn = true;
    reader.position += (float) (length - seam) - sourceStart;
}

float SpectralEngine::readLoop (const LoopReader& reader, int channel, int length) const noexcept
{
    const auto value = readPhrase (channel, reader.position, length);

    if (reader.crossfadeRemaining <= 0)
        return value;

    const auto weight = (float) reader.crossfadeRemaining / (float) reader.crossfadeLength;
    return weight * readPhrase (channel, reader.fromPosition, length) + (1.0f - weight) * value;
}

void SpectralEngine::stepLoop (const LoopReader& reader, float step, int length) noexcept
{
    const auto sourceStart = loopSourceStart (length);
    reader.position = stepLoopPosition (reader.position, step, length, sourceStart);

    // Only a crossfade's old position steps on; the loop's seam is blended into the donor reads.
    if (reader.crossfadeRemaining > 0)
    {
        reader.fromPosition = reader.fromLeadIn ? wrapPosition (reader.fromPosition + step, length)
                                                : stepLoopPosition (reader.fromPosition, step, length, sourceStart);
        --reader.crossfadeRemaining;
    }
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
    grainGainStep = numSamples > 0 ? (blockGrain - blockGrainStart) / (float) numSamples : 0.0f;
    grainBlockSamples = numSamples;
    blockFormantStart = formantSmoother.getCurrentValue();
    blockFormant = formantSmoother.skip (numSamples);
    blockScatter = scatterSmoother.skip (numSamples);
    blockPitch = pitchSmoother.skip (numSamples);

    const auto somethingPlays = midiModeActive
                                    ? isAnyVoiceActive() || isAnyVoiceStillHeard()
                                    : (isSounding (freezeGain, freezeEngaged) || freezeHeardRemaining > 0
                                       || isSounding (phraseGain, phraseEngaged));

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
    donorFadeRemaining = 0;
    silenceDelayedVoices();

    // A freeze cut off by a capture or a missing donor does not come back late.
    if (freezeHeardRemaining > 0)
        silenceDelayedFreeze();

    freezeGain.skip (numSamples);
    phraseGain.skip (numSamples);
    drywetSmoother.skip (numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        for (int channel = 0; channel < numChannels; ++channel)
            writeInputSample (channel, buffer.getSample (channel, i));

        advanceHopCounter();
    }

    for (int channel = 0; channel < numChannels; ++channel)
        dryDelay.processInPlace (channel, buffer.getWritePointer (channel), numSamples);

    const auto withGrains = grainsSound();

    if (withGrains)
        addGrainCloud (buffer, numChannels, numSamples);

    limitBlock (buffer, withGrains);
}

void SpectralEngine::renderActive (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    float* samples[2] = { numChannels > 0 ? buffer.getWritePointer (0) : nullptr,
                          numChannels > 1 ? buffer.getWritePointer (1) : nullptr };
    const auto phraseStep = std::pow (2.0f, blockPitch * 0.083333336f);
    const auto withGrains = grainsPlay();
    const auto spawnPeriod = grainSpawnPeriod();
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
            dry[channel] = dryDelay.process (channel, input);
        }

        const auto hopDue = advanceHopCounter();
        const auto mix = drywetSmoother.getNextValue();
        const auto morphNow = blockMorphStart + morphStep * (float) (i + 1);

        if (midiModeActive)
            renderVoiceSample (samples, dry, numChannels, i, mix, morphNow);
        else
            renderEffectSample (samples, dry, numChannels, i, mix, morphNow, phraseStep,
                                blockFormantStart + formantStep * (float) (i + 1));

        // The hop runs after the sample that completes its frame, so the morph output comes out
        // exactly one frame (2048 samples) after its input, in line with the delayed dry signal.
        if (hopDue)
            runFrameHop (numChannels);

        // Grains spawn in step with the playback, so that they start where playback is at their
        // spawn and draw from the shared random in time order, whatever the block size; between
        // spawns they are rendered grain by grain.
        if (withGrains)
            tickGrainClock (samples, numChannels, i, spawnPeriod, grainsRenderedUpTo);
    }

    if (withGrains)
        renderGrains (samples, numChannels, grainsRenderedUpTo, numSamples);
    else
        drainGrainDelay (samples, numChannels, numSamples);

    if (midiModeActive ? ! isAnyVoiceActive() && ! isAnyVoiceStillHeard()
                       : (! freezeEngaged && ! phraseEngaged && isAtRest (freezeGain) && freezeHeardRemaining == 0
                          && isAtRest (phraseGain)))
        clearFrameState();

    limitBlock (buffer, true);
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

    if (phraseEngaged)
    {
        if (blockScatter > 0.0f)
        {
            const auto jumpRange = (int) (blockScatter * (float) length * 0.25f);

            if (jumpRange > 0)
            {
                crossfadeFromPosition = playPosition;
                crossfadeRemaining = crossfadeLength = crossfadeSamples;
                crossfadeFromLeadIn = false;
                const auto u = random.nextFloat();
                playPosition = wrapPosition ((2.0f * u - 1.0f) * (float) jumpRange + playPosition, length);
            }
        }

        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto& state = channels[channel];

            if (blockFormant > 0.0f)
            {
                if (! state.phraseFramesRunning)
                    primePhraseAccumulator (channel);

                processPhraseFormantFrame (channel);
                state.phraseFramesRunning = state.phraseReadPosition == 0;
            }
            else
            {
                // What is left of the last shaped hop would be stale when the formant comes back.
                state.phraseFramesRunning = false;
                state.phraseReadPosition = hopSamples;
            }
        }
    }

    playPositionNormalised = playPosition / (float) length;
}

// The per-sample renderers take their loop reads and steps inline: called per sample, voice and
// channel, those calls cost more than the reads themselves.
[[gnu::flatten]] void SpectralEngine::renderEffectSample (float* const* samples, const float* dry, int numChannels,
                                         int index, float mix, float morphNow, float phraseStep,
                                         float formantNow) noexcept
{
    const auto length = donorLength.load (std::memory_order_relaxed);
    const auto envelopeLevel = effectAdsrEnabled ? (effectEnvelopeLevel = effectEnvelope.getNextSample())
                                                 : effectLevelAfterEnvelope.getNextValue();
    const auto emptying = slotEmptyingGain();
    const auto freezeRamp = freezeGain.getNextValue();
    const auto freezeLevel = freezeGainDelay.process (0, freezeRamp) * envelopeLevel * emptying;
    freezeHeardRemaining = isSounding (freezeGain, freezeEngaged) ? LatencyDelay::latencySamples
                                                                  : std::max (0, freezeHeardRemaining - 1);
    const auto phraseRamp = phraseGain.getNextValue();
    // The phrase's reads go into its delay with the gain of a change to an empty slot, so that
    // they fade out where the change's fade puts them.
    const auto phraseIntake = phraseRamp * emptying;
    const auto phraseLevel = phraseRamp * envelopeLevel;
    const auto formant = juce::jlimit (0.0f, 1.0f, formantNow);
    const auto step = reverseEnabled ? -phraseStep : phraseStep;
    const auto phrase = phraseReader();

    if (phraseRamp != 0.0f)
        leaveLeadIn (phrase, step, length);

    // What reaches the output of each: the phrase one frame after its reads, which were taken
    // with the gain of their time (so no more than that gain, nor more than the gain now); the
    // freeze as its frames build up in a cleared accumulator. The dry makes room for these, not
    // for gains whose sound is still on its way.
    const auto phraseArrived = envelopeLevel * std::min (phraseRamp, phraseDirectDelay.process (phraseGainLine, phraseIntake));
    const auto freezeArrived = freezeLevel * morphLevelShare();

    auto freezeWeight = 0.0f, phraseWeight = 0.0f;

    if (freezeArrived > restLevel && phraseArrived > restLevel)
    {
        freezeWeight = morphNow;
        phraseWeight = 1.0f - morphNow;
    }
    else if (freezeArrived > restLevel)
    {
        freezeWeight = 1.0f;
    }
    else if (phraseArrived > restLevel)
    {
        phraseWeight = 1.0f;
    }

    // Equal-power lift, growing with the formant amount.
    const auto wetAmount = mix * juce::jmax (freezeArrived, phraseArrived);

    if (wetAmount != liftWetAmount)
    {
        const auto power = (1.0f - wetAmount) * (1.0f - wetAmount) + wetAmount * wetAmount;
        liftWetAmount = wetAmount;
        liftNorm = power > 0.0001f ? 1.0f / std::sqrt (power) : 1.0f;
    }

    const auto lift = (liftNorm - 1.0f) * formant + 1.0f;
    const auto directShare = std::sqrt (1.0f - formant);
    const auto shapedShare = std::sqrt (formant);

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto& state = channels[channel];
        const auto morph = nextMorphSample (state);
        // A phrase at rest adds nothing anywhere below (its reads go in times a zero gain), so
        // it is not read.
        auto direct = phraseRamp != 0.0f ? readLoop (phrase, channel, length) : 0.0f;

        if (donorFadeRemaining > 0 && phraseFadesFromOldDonor && phraseRamp != 0.0f)
            direct = fadeFromOldDonor (0, channel, direct);

        // The formant-shaped output comes one frame after the reads it was made of; the direct
        // read joins it as late, at every formant amount, so that the phrase keeps one timing
        // (in line with the delayed dry signal) as the formant crosses 0. Both late paths take
        // the reads with the phrase gain's ramp, so that a start still fades in one frame later.
        // The ring is kept while the phrase plays, so that formant frames starting on it find
        // the phrase's last frame.
        const auto entering = direct * phraseIntake;
        const auto delayedDirect = phraseDirectDelay.process (channel, entering);

        if (phraseEngaged)
        {
            state.phraseRing[(size_t) state.phraseWritePosition] = entering;
            state.phraseWritePosition = (state.phraseWritePosition + 1) & (frameSize - 1);
        }

        const auto unshaped = delayedDirect;
        auto shaped = delayedDirect;

        if (state.phraseReadPosition < hopSamples)
            shaped = state.phraseOutput[(size_t) state.phraseReadPosition++];

        const auto wet = (directShare * unshaped + shapedShare * shaped) * phraseLevel * phraseWeight
                         + morph * freezeLevel * freezeWeight;

        samples[channel][index] = (mix * wet + (1.0f - wetAmount) * dry[channel]) * lift;
    }

    stepLoop (phrase, step, length);

    if (donorFadeRemaining > 0)
        --donorFadeRemaining;

    if (slotEmptyingRemaining > 0)
        --slotEmptyingRemaining;
}

[[gnu::flatten]] void SpectralEngine::renderVoiceSample (float* const* samples, const float* dry, int numChannels,
                                        int index, float mix, float morphNow) noexcept
{
    // The eight voices, then the sound of a stolen one while it fades.
    constexpr int numReaders = numVoices + 1;
    const auto length = donorLength.load (std::memory_order_relaxed);
    const auto emptying = slotEmptyingGain();
    auto heardLevel = 0.0f;
    float heardSum[2] = { 0.0f, 0.0f };

    for (int v = 0; v < numReaders; ++v)
    {
        auto& voice = voiceOrStolen (v);
        auto gain = 0.0f;

        if (voice.active || voice.envelope.isActive())
        {
            gain = voice.envelope.getNextSample() * voice.velocity * emptying;

            if (! voice.envelope.isActive())
                voice.active = false;
        }

        if (gain == 0.0f && voiceHeardRemaining[v] == 0)
            continue;

        float entering[3] = { gain, 0.0f, 0.0f };

        if (gain != 0.0f)
        {
            const auto step = reverseEnabled ? -voice.pitchRatio : voice.pitchRatio;
            const auto reader = voiceReader (voice);
            leaveLeadIn (reader, step, length);

            for (int channel = 0; channel < numChannels; ++channel)
            {
                auto read = readLoop (reader, channel, length);

                if (donorFadeRemaining > 0 && voice.fadesFromOldDonor)
                    read = fadeFromOldDonor (1 + v, channel, read);

                entering[1 + channel] = gain * read;
            }

            // Across the donor's end with the phrase loop's seam.
            stepLoop (reader, step, length);
        }

        // The voice is heard one frame after its reads, through its own line.
        auto* slot = voiceDelayLine (v) + voiceDelayPosition * 3;
        heardLevel = juce::jmax (heardLevel, slot[0]);
        heardSum[0] += slot[1];
        heardSum[1] += slot[2];
        std::copy (entering, entering + 3, slot);
        voiceHeardRemaining[v] = gain != 0.0f ? voiceDelaySamples : voiceHeardRemaining[v] - 1;
    }

    voiceDelayPosition = (voiceDelayPosition + 1) & (voiceDelaySamples - 1);

    if (donorFadeRemaining > 0)
        --donorFadeRemaining;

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

bool SpectralEngine::playsFrozenFrames() const noexcept
{
    // A released freeze fades out as itself: live phases under a gain still near full would
    // step (a silent input gives every bin phase 0, a pulse). Its fade is heard one latency
    // after the gain's own ramp.
    return freezeEngaged
           || (! midiModeActive && (freezeGain.isSmoothing() || (freezeHeardRemaining > 0 && isAtRest (freezeGain))));
}

void SpectralEngine::silenceDelayedFreeze() noexcept
{
    freezeGainDelay.reset();
    freezeHeardRemaining = 0;
}

void SpectralEngine::captureDonorFade() noexcept
{
    // Swapping the samples under a sounding phrase or voice would step. What each would read of
    // the old donor over the fade is worked out now, by a copy of its reader stepped as the
    // renderer will step it; the new donor's reads then fade in against it. Only readers whose
    // reads were kept fade.
    donorFadeRemaining = 0;
    phraseFadesFromOldDonor = false;

    const auto length = donorLength.load (std::memory_order_relaxed);

    if (! donorValid || length <= 0)
        return;

    const auto phraseSounds = ! midiModeActive && (phraseEngaged || phraseGain.isSmoothing()
                                                   || phraseGain.getCurrentValue() > 0.0f);
    auto anyVoiceSounds = false;

    for (auto* voice : allVoices())
    {
        voice->fadesFromOldDonor = midiModeActive && voice->envelope.isActive();
        anyVoiceSounds = anyVoiceSounds || voice->fadesFromOldDonor;
    }

    if (! phraseSounds && ! anyVoiceSounds)
        return;

    const auto keepReads = [this, length] (int reader, const LoopReader& source, float step)
    {
        auto position = source.position, fromPosition = source.fromPosition;
        auto remaining = source.crossfadeRemaining, fadeLength = source.crossfadeLength;
        auto fromLeadIn = source.fromLeadIn;
        const LoopReader ahead { position, fromPosition, remaining, fadeLength, fromLeadIn };
        auto* reads = donorFadeReads.data() + reader * 2 * donorFadeSamples;

        for (int i = 0; i < donorFadeSamples; ++i)
        {
            leaveLeadIn (ahead, step, length);

            for (int channel = 0; channel < 2; ++channel)
                reads[channel * donorFadeSamples + i] = readLoop (ahead, channel, length);

            stepLoop (ahead, step, length);
        }
    };

    if (phraseSounds)
    {
        const auto pitchStep = std::pow (2.0f, blockPitch * 0.083333336f);
        keepReads (0, phraseReader(), reverseEnabled ? -pitchStep : pitchStep);
        phraseFadesFromOldDonor = true;
    }

    for (int v = 0; v <= numVoices; ++v)
    {
        auto& voice = voiceOrStolen (v);

        if (voice.fadesFromOldDonor)
            keepReads (1 + v, voiceReader (voice), reverseEnabled ? -voice.pitchRatio : voice.pitchRatio);
    }

    donorFadeRemaining = donorFadeSamples;
}

float SpectralEngine::fadeFromOldDonor (int reader, int channel, float newRead) const noexcept
{
    const auto done = donorFadeSamples - donorFadeRemaining;
    const auto oldRead = donorFadeReads[(size_t) ((reader * 2 + channel) * donorFadeSamples + done)];
    const auto weight = (float) donorFadeRemaining / (float) donorFadeSamples;
    return weight * oldRead + (1.0f - weight) * newRead;
}

void SpectralEngine::updateLoopSeam() noexcept
{
    // Equal-power gains suit ends that are unalike; ends in phase add up to +3 dB and opposed
    // ones cancel. The gains are scaled so that the blend keeps the ends' power for their
    // correlation, and where the ends are opposed the blend's source moves to where they line
    // up, within about one period of the lowest tones (a search made only for opposed ends).
    const auto length = donorLength.load (std::memory_order_relaxed);
    const auto seam = seamLength (length);
    seamDonorLength = 0;

    // Only a donor of at least a frame is analysed, and its seam is always a full one; a shorter
    // donor, which never plays, keeps the plain equal-power blend.
    if (seam != seamSamples)
        return;

    const auto* donor = donorBuffer.getReadPointer (0);
    const auto* tail = donor + (length - seam);

    const auto normalised = [] (double product, double energies)
    {
        return (float) (product / std::sqrt (std::max (energies, 1.0e-20)));
    };

    const auto correlation = [&] (int sourceStart)
    {
        const auto* source = donor + sourceStart;
        return normalised (dotProduct (tail, source, seam),
                           (double) dotProduct (tail, tail, seam) * (double) dotProduct (source, source, seam));
    };

    auto sourceStart = 0;
    auto alike = 0.0f;
    auto* slot = slotBeingLoaded;

    if (slot != nullptr && slot->seamKept && slot->seamSampleRate == sampleRate)
    {
        sourceStart = slot->seamSourceStart;
        alike = slot->seamAlike;
    }
    else if ((alike = correlation (0)) < 0.0f)
    {
        // The search compares the blend's middle quarter only: enough for a tone's phase, and
        // cheap enough for the block that changes the donor. The source's energy slides along
        // with the start, one sample in and one out; in double, where the squares of samples
        // are exact, so that it stays as good as a sum taken afresh.
        const auto latestStart = std::min (length - 2 * seam - 1, (int) (sampleRate / 80.0));
        const auto from = 3 * seam / 8, count = seam / 4;
        const auto* tailPart = tail + from;
        const auto tailEnergy = (double) dotProduct (tailPart, tailPart, count);
        const auto square = [] (float x) { return (double) x * (double) x; };
        auto sourceEnergy = 0.0;

        for (int i = 0; i < count; ++i)
            sourceEnergy += square (donor[1 + from + i]);

        auto best = alike;

        for (int start = 1; start <= latestStart; ++start)
        {
            const auto* sourcePart = donor + start + from;

            if (start > 1)
                sourceEnergy += square (sourcePart[count - 1]) - square (sourcePart[-1]);

            const auto candidate = normalised (dotProduct (tailPart, sourcePart, count), tailEnergy * sourceEnergy);

            if (candidate > best)
            {
                best = candidate;
                sourceStart = start;
            }
        }

        if (sourceStart > 0)
            alike = correlation (sourceStart);
    }

    alike = juce::jlimit (0.0f, 1.0f, alike);

    if (slot != nullptr)
    {
        slot->seamSourceStart = sourceStart;
        slot->seamAlike = alike;
        slot->seamSampleRate = sampleRate;
        slot->seamKept = true;
    }

    for (int i = 0; i < seam; ++i)
    {
        const auto fadeOut = seamCosines[(size_t) i], fadeIn = seamSines[(size_t) i];
        const auto norm = 1.0f / std::sqrt (1.0f + 2.0f * alike * fadeOut * fadeIn);
        seamFadeOut[(size_t) i] = fadeOut * norm;
        seamFadeIn[(size_t) i] = fadeIn * norm;
    }

    seamSourceStart = sourceStart;
    seamDonorLength = length;
}

void SpectralEngine::clearFrameState() noexcept
{
    clearFrameOutputs();
    endGrains();
}

void SpectralEngine::limitBlock (juce::AudioBuffer<float>& buffer, bool limited) noexcept
{
    const auto target = limited ? limiterFadeSamples : 0;

    if (limiterFadePosition == target)
    {
        if (limited)
            runLimiter (buffer, buffer.getNumSamples());

        return;
    }

    // The path has changed: over the first samples the output moves from the old path's
    // treatment to the new one's, the limited and the unlimited block weighed by the share.
    const auto numChannels = juce::jmin (buffer.getNumChannels(), 2);
    const auto moving = juce::jmin (buffer.getNumSamples(), std::abs (target - limiterFadePosition));
    replaceNonFinite (buffer, numChannels, moving);

    for (int channel = 0; channel < numChannels; ++channel)
        limiterFadeBuffer.copyFrom (channel, 0, buffer, channel, 0, moving);

    runLimiter (buffer, limited ? buffer.getNumSamples() : moving);

    const auto direction = limited ? 1 : -1;
    const auto scale = 1.0f / (float) limiterFadeSamples;
    auto position = limiterFadePosition;

    for (int i = 0; i < moving; ++i)
    {
        position += direction;
        const auto share = (float) position * scale;

        for (int channel = 0; channel < numChannels; ++channel)
        {
            const auto unlimited = limiterFadeBuffer.getSample (channel, i);
            auto* out = buffer.getWritePointer (channel);
            out[i] = unlimited + share * (out[i] - unlimited);
        }
    }

    limiterFadePosition = position;
}

void SpectralEngine::runLimiter (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const auto numChannels = juce::jmin (buffer.getNumChannels(), 2);
    replaceNonFinite (buffer, numChannels, numSamples);

    juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), (size_t) numChannels, (size_t) numSamples);
    limiter.process (juce::dsp::ProcessContextReplacing<float> (block));
}

#include "processor/PluginProcessor.h"

#include "processor/ParameterIds.h"
#include "processor/ParameterLayout.h"
#include "processor/PluginStateBlock.h"

#include "editor/PluginEditor.h"

#include <cmath>

namespace
{
    // One NaN or infinity from the host would otherwise reach the donor, the rings and every
    // frame that sees it, and the state and export after that.
    void replaceNonFiniteInput (juce::AudioBuffer<float>& buffer) noexcept
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        {
            auto* samples = buffer.getWritePointer (channel);

            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (samples[i]))
                    samples[i] = 0.0f;
        }
    }
}

PluginProcessor::PluginProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "Parameters", createParameterLayout()),
      presetManager (apvts, engine),
      liveness (std::make_shared<PluginProcessor*> (this))
{
}

PluginProcessor::~PluginProcessor()
{
    *liveness = nullptr;
}

const juce::String PluginProcessor::getName() const
{
    return "VELTRAMOR";
}

void PluginProcessor::prepareToPlay (double sampleRate, int)
{
    engine.prepare (sampleRate);

    // The engine dropped its freeze and voices; nothing from before may bring them back.
    engagePending = false;
    numHeldNoteEvents = 0;

    if (getLatencySamples() != latencySamples)
        setLatencySamples (latencySamples);

    bypassFadeSamples = juce::jlimit (1, LatencyDelay::latencySamples,
                                      (int) std::floor (bypassFadeSeconds * sampleRate));
    bypassFadePosition = 0;
}

void PluginProcessor::releaseResources()
{
}

void PluginProcessor::reset()
{
    numHeldNoteEvents = 0;
    // The reset cuts every voice; a key it cut whose note-off never comes must not hold one later.
    keysDown.fill (0);

    if (engine.handover.tryEnterAudio())
    {
        engine.reset();
        engine.handover.exitAudio();
        return;
    }

    // A donor writer holds the engine: the dry path is ours to clear now, the rest waits.
    engine.output.resetDry();
    resetPending.store (true, std::memory_order_release);
}

void PluginProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    if (bypassFadePosition == 0)
        processEffect (buffer, midiMessages);
    else
        crossfadeBypass (buffer, midiMessages, false);
}

void PluginProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    // Bypassed audio keeps the reported latency and the mono-to-stereo copy, so switching the
    // bypass does not jump in time.
    if (bypassFadePosition == bypassFadeSamples)
    {
        prepareChannels (buffer);
        passThroughDelayed (buffer);
    }
    else
    {
        crossfadeBypass (buffer, midiMessages, true);
    }
}

void PluginProcessor::crossfadeBypass (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages,
                                       bool bypassed) noexcept
{
    // The effect plays on under the switch, and its output and the bypassed one (the delayed
    // input) are weighed against each other over the first samples of the block.
    prepareChannels (buffer);
    replaceNonFiniteInput (buffer);

    // Coming back from a full bypass the effect starts afresh, as after a host's reset: what it
    // held from before the bypass would come out a latency late, and notes released meanwhile
    // were never heard. The dry path ran on through the bypass.
    if (! bypassed && bypassFadePosition == bypassFadeSamples)
    {
        numHeldNoteEvents = 0;
        keysDown.fill (0);
        resetPending.store (true, std::memory_order_release);
    }

    const auto numChannels = juce::jmin (buffer.getNumChannels(), LatencyDelay::numChannels);
    const auto target = bypassed ? bypassFadeSamples : 0;
    const auto moving = juce::jmin (buffer.getNumSamples(), std::abs (target - bypassFadePosition));

    // Once bypassed, the rest of the block is bypassed audio.
    if (bypassed && moving < buffer.getNumSamples())
    {
        juce::AudioBuffer<float> head (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), 0, moving);
        juce::AudioBuffer<float> rest (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), moving,
                                       buffer.getNumSamples() - moving);
        crossfadeBypass (head, midiMessages, true);
        passThroughDelayed (rest);
        return;
    }

    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < moving; ++i)
            bypassedSamples[(size_t) channel][(size_t) i] = engine.output.peekDry (channel, i);

    processEffect (buffer, midiMessages);

    const auto direction = bypassed ? 1 : -1;
    const auto scale = 1.0f / (float) bypassFadeSamples;
    auto position = bypassFadePosition;

    for (int i = 0; i < moving; ++i)
    {
        position += direction;
        const auto share = (float) position * scale;

        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto* out = buffer.getWritePointer (channel);
            out[i] += share * (bypassedSamples[(size_t) channel][(size_t) i] - out[i]);
        }
    }

    bypassFadePosition = position;
}

void PluginProcessor::processEffect (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;

    lastNumInputChannels.exchange (getTotalNumInputChannels());
    lastBlockSize.exchange (buffer.getNumSamples());

    prepareChannels (buffer);
    replaceNonFiniteInput (buffer);

    // While a donor is being replaced on another thread the engine is not ours: the block passes
    // through, and its notes, record edges and slot requests wait for the next block. The output
    // stage, which no writer touches, glides from the limited path as on the engine's own idle path.
    if (! engine.handover.tryEnterAudio())
    {
        holdNoteEvents (midiMessages);
        passThroughDelayed (buffer);
        engine.output.finish (buffer, false);
        return;
    }

    // The dry path was reset with the host's reset already, and its input may have come back.
    if (resetPending.exchange (false, std::memory_order_acq_rel))
        engine.resetPlayback();

    applyRecordTarget();

    if (engine.parametersReloaded.exchange (false))
    {
        engine.snapSmoothedParameters (rawValue (raw.morph), rawValue (raw.grain), rawValue (raw.formant),
                                       rawValue (raw.scatter), rawValue (raw.drywet), rawValue (raw.pitch));
        // A loaded "recTrigger" that is on is a restored state, not a press of REC; one that is
        // off ends a running capture like a release of REC (the edge below sees it).
        if (isOn (raw.recTrigger))
            recTriggerWasOn = true;
        engagePending = false;
    }

    engine.morphSmoother.setTargetValue (rawValue (raw.morph));
    engine.drywetSmoother.setTargetValue (rawValue (raw.drywet));
    engine.grainSmoother.setTargetValue (rawValue (raw.grain));
    engine.formantSmoother.setTargetValue (rawValue (raw.formant));
    engine.scatterSmoother.setTargetValue (rawValue (raw.scatter));

    engine.reverseEnabled = isOn (raw.reverse);

    // Work that an earlier block had to postpone goes first, in the order it was asked for.
    engine.applyPendingDonorWork();
    applyRecordEdges();
    applySlotRequest();

    const auto midiMode = isOn (raw.midiMode);

    // Keys released while MIDI was not read are not known to be up: start counting afresh.
    if (midiMode && ! engine.midiModeActive)
        keysDown.fill (0);

    engine.setMidiMode (midiMode);

    if (midiMode)
        applyMidiModeSettings (midiMessages);
    else
        applyEffectModeSettings (buffer.getNumSamples());

    numHeldNoteEvents = 0;

    applyAutoEngage (midiMode);

    engine.process (buffer);
    engine.handover.exitAudio();
}

float PluginProcessor::rawValue (const std::atomic<float>& value) noexcept
{
    return value.load (std::memory_order_relaxed);
}

bool PluginProcessor::isOn (const std::atomic<float>& value) noexcept
{
    return rawValue (value) > 0.5f;
}

namespace
{
    const std::atomic<float>& rawParameterValue (const juce::AudioProcessorValueTreeState& apvts,
                                                 const char* parameterId)
    {
        auto* value = apvts.getRawParameterValue (parameterId);
        jassert (value != nullptr);
        return *value;
    }
}

PluginProcessor::RawParameterValues::RawParameterValues (const juce::AudioProcessorValueTreeState& apvts)
    : morph (rawParameterValue (apvts, ParameterIds::morph)),
      grain (rawParameterValue (apvts, ParameterIds::grain)),
      formant (rawParameterValue (apvts, ParameterIds::formant)),
      scatter (rawParameterValue (apvts, ParameterIds::scatter)),
      drywet (rawParameterValue (apvts, ParameterIds::drywet)),
      recTrigger (rawParameterValue (apvts, ParameterIds::recTrigger)),
      engage (rawParameterValue (apvts, ParameterIds::engage)),
      pitch (rawParameterValue (apvts, ParameterIds::pitch)),
      reverse (rawParameterValue (apvts, ParameterIds::reverse)),
      midiMode (rawParameterValue (apvts, ParameterIds::midiMode)),
      rootNote (rawParameterValue (apvts, ParameterIds::rootNote)),
      recLength (rawParameterValue (apvts, ParameterIds::recLength)),
      latch (rawParameterValue (apvts, ParameterIds::latch)),
      phraseEngage (rawParameterValue (apvts, ParameterIds::phraseEngage)),
      effectAdsr (rawParameterValue (apvts, ParameterIds::effectAdsr)),
      adsrAttack (rawParameterValue (apvts, ParameterIds::adsrAttack)),
      adsrDecay (rawParameterValue (apvts, ParameterIds::adsrDecay)),
      adsrSustain (rawParameterValue (apvts, ParameterIds::adsrSustain)),
      adsrRelease (rawParameterValue (apvts, ParameterIds::adsrRelease))
{
}

void PluginProcessor::applyRecordTarget() noexcept
{
    const auto value = rawValue (raw.recLength);
    const auto seconds = value <= 1.5f ? 1 : value <= 2.5f ? 2 : value <= 4.0f ? 3 : 5;
    const auto samples = (juce::int64) ((double) seconds * getSampleRate());

    engine.recordTargetLength = (int) juce::jlimit ((juce::int64) 1, (juce::int64) maxDonorSamples, samples);
}

void PluginProcessor::applyRecordEdges() noexcept
{
    const auto on = isOn (raw.recTrigger);
    const auto wasOn = recTriggerWasOn.load (std::memory_order_relaxed);

    if (on && ! wasOn && ! engine.recording)
        engine.startRecording();
    else if (! on && wasOn && (engine.recording || engine.isRecordStartPending()))
        engine.finishRecording();   // also cancels a start still waiting for a donor copy

    recTriggerWasOn = on;
}

void PluginProcessor::applySlotRequest() noexcept
{
    const auto slot = requestedSlot.load();

    if (slot != appliedSlot.load (std::memory_order_relaxed))
    {
        engine.selectDonorSlot (slot);
        appliedSlot = slot;
        noteStateChanged();
    }
}

void PluginProcessor::applyMidiModeSettings (const juce::MidiBuffer& midiMessages) noexcept
{
    // A capture only engages the freeze in effect mode.
    engagePending = false;

    engine.setAdsrParameters (rawValue (raw.adsrAttack), rawValue (raw.adsrDecay),
                              rawValue (raw.adsrSustain), rawValue (raw.adsrRelease));
    engine.setFreezeEngaged (isOn (raw.engage));
    engine.setPhraseEngaged (isOn (raw.phraseEngage));

    const auto root = (int) rawValue (raw.rootNote);
    const auto latch = isOn (raw.latch);

    for (int i = 0; i < numHeldNoteEvents; ++i)
        handleNoteEvent (heldNoteEvents[(size_t) i].bytes, root, latch);

    // Raw event bytes: no MidiMessage is built, so nothing allocates. JUCE keeps truncated
    // channel messages, hence the length check.
    for (const auto event : midiMessages)
        if (event.numBytes >= 3)
            handleNoteEvent (event.data, root, latch);

    // Latched voices whose keys are up would otherwise never hear their note-off.
    if (latchWasOn && ! latch)
        engine.releaseVoicesNotHeld (keysDown);

    latchWasOn = latch;
}

void PluginProcessor::handleNoteEvent (const juce::uint8* data, int root, bool latch) noexcept
{
    const auto kind = data[0] & 0xf0;
    const auto note = data[1] & 0x7f;
    const auto velocity = data[2] & 0x7f;

    if ((kind == 0x80 && (data[2] & chokeFlag) != 0) || (kind == 0xb0 && note == 120))
    {
        // A choked voice is gone whatever the keys say; its keys count as up.
        if (kind == 0xb0)
            keysDown.fill (0);
        else
            keysDown[(size_t) note] = 0;

        engine.chokeVoices (kind == 0xb0 ? -1 : note);
    }
    else if (kind == 0x90 && velocity > 0)
    {
        auto& count = keysDown[(size_t) note];
        count = (std::uint8_t) juce::jmin (count + 1, 255);
        engine.noteOn (note, (float) (note - root), (float) velocity / 127.0f);
    }
    else if (kind == 0x80 || kind == 0x90)
    {
        auto& count = keysDown[(size_t) note];
        count = (std::uint8_t) juce::jmax (count - 1, 0);

        if (! latch)
            engine.noteOff (note);
    }
}

void PluginProcessor::holdNoteEvents (const juce::MidiBuffer& midiMessages) noexcept
{
    for (const auto event : midiMessages)
    {
        if (event.numBytes < 3 || numHeldNoteEvents >= maxHeldNoteEvents)
            continue;

        const auto kind = event.data[0] & 0xf0;

        if (kind == 0x80 || kind == 0x90 || (kind == 0xb0 && event.data[1] == 120))
        {
            auto& held = heldNoteEvents[(size_t) numHeldNoteEvents++];
            std::copy (event.data, event.data + 3, held.bytes);
        }
    }
}

void PluginProcessor::applyEffectModeSettings (int numSamples) noexcept
{
    const auto effectAdsr = isOn (raw.effectAdsr);

    // The settings first, so that an envelope switched on during playback starts with them.
    if (effectAdsr)
        engine.setAdsrParameters (rawValue (raw.adsrAttack), rawValue (raw.adsrDecay),
                                  rawValue (raw.adsrSustain), rawValue (raw.adsrRelease));

    engine.setEffectAdsrEnabled (effectAdsr);

    // The served count is read before "engage": a request served by then has already set it.
    const auto served = engageRequestsServed.load (std::memory_order_acquire);
    const auto engage = isOn (raw.engage);

    if (engagePending)
    {
        engagePendingSamplesLeft -= numSamples;

        if (engage || served != engageServedAtRequest || engagePendingSamplesLeft <= 0)
            engagePending = false;
    }

    engine.setFreezeEngaged (engage || engagePending);
    engine.setPhraseEngaged (isOn (raw.phraseEngage));
    engine.pitchSmoother.setTargetValue (rawValue (raw.pitch));
}

void PluginProcessor::applyAutoEngage (bool midiMode) noexcept
{
    if (! engine.donorCaptured.exchange (false))
        return;

    noteStateChanged();

    if (midiMode)
        return;

    engine.setFreezeEngaged (true);

    // Until "engage" reads on, later blocks keep the freeze that this capture engaged.
    engagePending = true;
    engageServedAtRequest = engageRequestsServed.load (std::memory_order_acquire);
    engagePendingSamplesLeft = (juce::int64) (engagePendingLimitSeconds * getSampleRate());

    requestEngageOnMessageThread();
}

void PluginProcessor::requestEngageOnMessageThread() noexcept
{
    engageRequested.store (true, std::memory_order_release);
}

void PluginProcessor::setEngageOnMessageThread()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (auto* engage = apvts.getParameter (ParameterIds::engage))
    {
        engage->beginChangeGesture();
        engage->setValueNotifyingHost (1.0f);
        engage->endChangeGesture();
    }

    engageRequestsServed.fetch_add (1, std::memory_order_acq_rel);
}

bool PluginProcessor::deliverEngageRequest()
{
    if (! engageRequested.exchange (false, std::memory_order_acq_rel))
        return false;

    setEngageOnMessageThread();
    return true;
}

void PluginProcessor::passThroughDelayed (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto numChannels = juce::jmin (buffer.getNumChannels(), LatencyDelay::numChannels);

    for (int channel = 0; channel < numChannels; ++channel)
        engine.output.delayDryInPlace (channel, buffer.getWritePointer (channel), buffer.getNumSamples());
}

void PluginProcessor::prepareChannels (juce::AudioBuffer<float>& buffer) const noexcept
{
    const auto numInputs = getTotalNumInputChannels();
    const auto numOutputs = getTotalNumOutputChannels();

    for (auto channel = numInputs; channel < numOutputs; ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());

    if (numInputs == 1 && numOutputs == 2)
        buffer.copyFrom (1, 0, buffer, 0, 0, buffer.getNumSamples());
}

double PluginProcessor::getTailLengthSeconds() const
{
    return engine.storedDonorLength.load (std::memory_order_relaxed) > 0 ? 30.0 : 0.0;
}

bool PluginProcessor::acceptsMidi() const   { return true; }
bool PluginProcessor::producesMidi() const  { return false; }
bool PluginProcessor::isMidiEffect() const  { return false; }

juce::AudioProcessorEditor* PluginProcessor::createEditor()
{
    return new PluginEditor (*this);
}

bool PluginProcessor::hasEditor() const { return true; }

int PluginProcessor::getNumPrograms()                                  { return 1; }
int PluginProcessor::getCurrentProgram()                               { return 0; }
void PluginProcessor::setCurrentProgram (int)                          {}
const juce::String PluginProcessor::getProgramName (int)               { return {}; }
void PluginProcessor::changeProgramName (int, const juce::String&)     {}

void PluginProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    PluginStateBlock::write (*this, destData);
}

void PluginProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    PluginStateBlock::read (*this, data, sizeInBytes);
}

bool PluginProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    const auto input = layouts.getMainInputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    if (input.isDisabled())
        return true;

    if (input == output)
        return true;

    return input == juce::AudioChannelSet::mono() && output == juce::AudioChannelSet::stereo();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PluginProcessor();
}

#include "engine/VoiceBank.h"

#include <algorithm>
#include <cmath>

namespace
{
    void releaseVoice (VoiceBank::MidiVoice& voice) noexcept
    {
        if (voice.envelope.isActive())
            voice.envelope.noteOff();

        voice.note = -1;
    }

    void freeVoice (VoiceBank::MidiVoice& voice) noexcept
    {
        voice.envelope.reset();
        voice.active = false;
        voice.note = -1;
        voice.oldDonor.stop();
    }

    bool sounds (const VoiceBank::MidiVoice& voice) noexcept
    {
        return voice.active || voice.envelope.isActive();
    }

    // The envelope's level, without moving it on.
    float levelOf (const juce::ADSR& envelope) noexcept
    {
        auto copy = envelope;
        return copy.getNextSample();
    }
}

VoiceBank::VoiceBank()
{
    const juce::ADSR::Parameters defaults { 0.1f, 0.1f, 1.0f, 0.1f };

    for (int v = 0; v < numAllVoices; ++v)
    {
        anyVoice (v).envelope.setSampleRate (sampleRate);
        anyVoice (v).envelope.setParameters (defaults);
    }
}

void VoiceBank::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;

    for (int v = 0; v < numAllVoices; ++v)
        anyVoice (v).envelope.setSampleRate (sampleRate);

    reset();
}

void VoiceBank::reset() noexcept
{
    for (int v = 0; v < numAllVoices; ++v)
        freeVoice (anyVoice (v));

    firstPending = numPending = numPendingOns = 0;
    now = 0;
    donorGainLine.fill (0.0f);
    lastDonorGain = 0.0f;
    donorGainSteadyFor = noteDelaySamples;
}

bool VoiceBank::isAnyVoiceActive() const noexcept
{
    return std::any_of (voices.begin(), voices.end(), [] (const MidiVoice& voice) { return voice.envelope.isActive(); });
}

bool VoiceBank::isHeard() const noexcept
{
    return numPendingOns > 0 || isAnyVoiceActive()
           || std::any_of (takenVoices.begin(), takenVoices.end(), [] (const MidiVoice& voice) { return voice.envelope.isActive(); });
}

//==============================================================================
void VoiceBank::noteOn (int note, float semitones, float velocity, float position,
                        const juce::ADSR::Parameters& parameters) noexcept
{
    Note on;
    on.kind = Note::Kind::on;
    on.note = note;
    on.semitones = semitones;
    on.velocity = velocity;
    on.position = position;
    on.parameters = parameters;
    send (on);
}

void VoiceBank::noteOff (int note) noexcept
{
    Note off;
    off.kind = Note::Kind::off;
    off.note = note;
    send (off);
}

void VoiceBank::releaseNotHeld (const std::array<std::uint8_t, 128>& keysDown) noexcept
{
    Note release;
    release.kind = Note::Kind::releaseNotHeld;
    release.keysDown = keysDown;
    send (release);
}

void VoiceBank::choke (int note) noexcept
{
    // A taken-over voice's fading sound belongs to no key; only choking every note ends it.
    for (int v = 0; v < numAllVoices; ++v)
    {
        auto& voice = anyVoice (v);

        if (note < 0 || voice.note == note)
            freeVoice (voice);
    }

    // The choked notes still on their way never arrive; the others keep their order.
    auto kept = 0;

    for (int i = 0; i < numPending; ++i)
    {
        const auto& candidate = pending[(size_t) ((firstPending + i) % maxPending)];

        if (note >= 0 && (candidate.kind == Note::Kind::releaseNotHeld || candidate.note != note))
            pending[(size_t) ((firstPending + kept++) % maxPending)] = candidate;
    }

    numPending = kept;
    numPendingOns = 0;

    for (int i = 0; i < numPending; ++i)
        if (pending[(size_t) ((firstPending + i) % maxPending)].kind == Note::Kind::on)
            ++numPendingOns;
}

void VoiceBank::send (const Note& note) noexcept
{
    // A host that sends more notes within one latency than the ring holds gets the oldest early.
    if (numPending == maxPending)
        arriveFirst (true);

    auto& slot = pending[(size_t) ((firstPending + numPending) % maxPending)];
    slot = note;
    slot.due = now + noteDelaySamples;
    ++numPending;

    if (note.kind == Note::Kind::on)
        ++numPendingOns;
}

void VoiceBank::arriveFirst (bool donorPlayable) noexcept
{
    const auto& note = pending[(size_t) firstPending];
    firstPending = (firstPending + 1) % maxPending;
    --numPending;

    if (note.kind == Note::Kind::on)
        --numPendingOns;

    arrive (note, donorPlayable);
}

void VoiceBank::arrive (const Note& note, bool donorPlayable) noexcept
{
    switch (note.kind)
    {
        case Note::Kind::on:
            if (donorPlayable)
                start (note);
            break;

        case Note::Kind::off:
            for (auto& voice : voices)
            {
                if (voice.note == note.note && voice.active)
                {
                    releaseVoice (voice);
                    break;
                }
            }
            break;

        case Note::Kind::releaseNotHeld:
        {
            // A key keeps as many voices as it has note-ons awaiting their note-off; its later
            // note-offs then release those. Counted from the last voice, as a note-off takes the first.
            auto keep = note.keysDown;

            for (int v = numVoices - 1; v >= 0; --v)
            {
                auto& voice = voices[(size_t) v];

                if (! voice.active || voice.note < 0 || voice.note > 127)
                    continue;

                if (keep[(size_t) voice.note] > 0)
                    --keep[(size_t) voice.note];
                else
                    releaseVoice (voice);
            }
            break;
        }
    }
}

void VoiceBank::start (const Note& note) noexcept
{
    auto* voice = &voices[0];   // taken over when every voice is busy

    for (auto& candidate : voices)
    {
        if (! sounds (candidate))
        {
            voice = &candidate;
            break;
        }
    }

    if (sounds (*voice))
        fadeOutTakenVoice (*voice);

    voice->note = note.note;
    voice->pitchRatio = std::pow (2.0f, note.semitones / 12.0f);
    voice->reader.restartAt (note.position);
    voice->velocity = juce::jlimit (0.0f, 1.0f, note.velocity);
    voice->active = true;
    voice->oldDonor.stop();

    voice->envelope.setSampleRate (sampleRate);
    voice->envelope.setParameters (note.parameters);
    voice->envelope.reset();
    voice->envelope.noteOn();
}

void VoiceBank::fadeOutTakenVoice (const MidiVoice& voice) noexcept
{
    // The taken-over sound goes on from where it was and releases in a few milliseconds, as a
    // synthesizer's does; a fade from an old donor that its reads were in goes on with it. A slot
    // whose sound has ended takes it, else the quietest.
    auto* slot = &takenVoices[0];

    for (auto& candidate : takenVoices)
    {
        if (! candidate.envelope.isActive())
        {
            slot = &candidate;
            break;
        }

        if (levelOf (candidate.envelope) < levelOf (slot->envelope))
            slot = &candidate;
    }

    *slot = voice;
    slot->note = -1;
    anyTakenSounding = true;

    auto fade = slot->envelope.getParameters();
    fade.release = takeOverFadeSeconds;
    slot->envelope.setParameters (fade);
    slot->envelope.noteOff();
}

//==============================================================================
void VoiceBank::skip (int numSamples, bool donorPlayable, float donorGain) noexcept
{
    const auto end = now + numSamples;

    while (numPending > 0 && pending[(size_t) firstPending].due < end)
        arriveFirst (donorPlayable);

    for (int i = 0; i < numSamples; ++i)
        if (hearDonorGain (donorGain) == donorGain && donorGainSteadyFor >= noteDelaySamples)
            break;

    stopDonorFades();
    now = end;
}

void VoiceBank::keepOldDonorReads (const DonorLoop& oldDonor, bool reverse) noexcept
{
    for (int v = 0; v < numAllVoices; ++v)
    {
        auto& voice = anyVoice (v);

        if (voice.envelope.isActive())
            voice.oldDonor.keep (voice.reader, oldDonor, reverse ? -voice.pitchRatio : voice.pitchRatio);
        else
            voice.oldDonor.stop();
    }
}

void VoiceBank::stopDonorFades() noexcept
{
    for (int v = 0; v < numAllVoices; ++v)
        anyVoice (v).oldDonor.stop();
}

// The per-sample renderer takes its loop reads and steps inline: called per sample, voice and
// channel, those calls cost more than the reads themselves. Most samples of a voice read a plain
// stretch of the donor, away from the loop's seam and from any crossfade: those take a short way.
[[gnu::flatten]] float VoiceBank::render (const DonorLoop& loop, bool reverse, float donorGain, int numChannels,
                                          float* heardSum) noexcept
{
    arriveDue (true);

    const auto heardGain = hearDonorGain (donorGain);
    auto heardLevel = 0.0f;
    heardSum[0] = heardSum[1] = 0.0f;

    // Reads in [plainStart, plainEnd) touch neither the seam's blend nor, backwards, its lead-in.
    const auto seamLength = loop.seamLength();
    const auto plainEnd = (float) std::min (loop.length - seamLength, loop.length - 1);
    const auto plainStart = reverse ? (float) (loop.sourceStart() + seamLength) : 0.0f;

    const auto renderVoice = [&] (MidiVoice& voice)
    {
        const auto gain = voice.envelope.getNextSample() * voice.velocity * heardGain;

        if (! voice.envelope.isActive())
            voice.active = false;

        if (gain != 0.0f)
        {
            const auto step = reverse ? -voice.pitchRatio : voice.pitchRatio;
            auto& reader = voice.reader;
            const auto next = reader.position + step;

            if (reader.crossfadeRemaining == 0 && reader.olderRemaining == 0 && ! voice.oldDonor.isFading()
                && std::min (reader.position, next) >= plainStart && std::max (reader.position, next) < plainEnd)
            {
                const auto whole = (int) reader.position;
                const auto fraction = reader.position - (float) whole;

                for (int channel = 0; channel < numChannels; ++channel)
                {
                    const auto* donor = loop.samples[channel] + whole;
                    heardSum[channel] += gain * ((1.0f - fraction) * donor[0] + fraction * donor[1]);
                }

                reader.position = next;
            }
            else
            {
                reader.leaveLeadIn (loop, step);

                for (int channel = 0; channel < numChannels; ++channel)
                {
                    auto read = reader.read (loop, channel);

                    if (voice.oldDonor.isFading())
                        read = voice.oldDonor.blend (channel, read);

                    heardSum[channel] += gain * read;
                }

                // Across the donor's end with the phrase loop's seam.
                reader.advance (loop, step);
            }

            heardLevel = std::max (heardLevel, gain);
        }

        voice.oldDonor.advance();
    };

    for (auto& voice : voices)
        if (sounds (voice))
            renderVoice (voice);

    if (anyTakenSounding)
    {
        anyTakenSounding = false;

        for (auto& voice : takenVoices)
        {
            if (sounds (voice))
            {
                renderVoice (voice);
                anyTakenSounding = true;
            }
        }
    }

    ++now;
    return heardLevel;
}

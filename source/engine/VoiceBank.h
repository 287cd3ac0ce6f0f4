#pragma once

#include "engine/GainRamp.h"
#include "engine/LatencyDelay.h"
#include "engine/LoopReader.h"
#include "engine/OldDonorReads.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

/** The eight MIDI voices that play the donor in MIDI mode, each through the phrase loop under its
    own envelope, and the sounds of voices that new notes took over while those fade out.

    The voices are heard one reported latency after their notes, in line with the morph frames
    they mix with and with the delayed dry signal: a note-on, a note-off and a latch's release
    reach the voices that much later, and the voices render as they are heard. What the latency
    puts off is the notes, not the audio, so that nothing per voice goes through a delay line. A
    choke acts at once, on the voices and on the notes still on their way.
*/
class VoiceBank
{
public:
    static constexpr int numVoices = 8;
    /** Samples a note takes to reach the voices. */
    static constexpr int noteDelaySamples = LatencyDelay::latencySamples;

    struct MidiVoice
    {
        juce::ADSR envelope;         // parameters copied from the settings at note-on
        float pitchRatio = 1.0f;     // read increment per output sample
        float velocity = 1.0f;       // note-on velocity / 127
        int note = -1;               // -1 = none
        bool active = false;         // cleared by the renderer once the envelope is idle
        LoopReader reader;           // where the voice reads the donor
        OldDonorReads oldDonor;      // its reads of a donor just replaced, while they fade out
    };

    VoiceBank();

    /** A new sample rate: every voice free and silent, no note on its way. */
    void prepare (double sampleRate) noexcept;
    /** Every voice free and silent, no note on its way. */
    void reset() noexcept;

    /** True when any of the eight voices' envelopes is not idle (the active flags do not count). */
    bool isAnyVoiceActive() const noexcept;
    /** True while the voices are, or may still be, heard: an envelope runs (a taken-over sound's
        included), or a note-on is on its way. */
    bool isHeard() const noexcept;

    /** A note-on: a voice (a free one, else voice 0, whose sound fades out) starts at `position`
        with these settings once the note arrives. */
    void noteOn (int note, float semitones, float velocity, float position,
                 const juce::ADSR::Parameters& parameters) noexcept;
    /** A note-off: once it arrives, the first active voice holding this note releases. */
    void noteOff (int note) noexcept;
    /** Once it arrives, the voices whose keys are up release: each key keeps as many voices as it
        counts here. */
    void releaseNotHeld (const std::array<std::uint8_t, 128>& keysDown) noexcept;
    /** At once: the voices holding this note stop without a release and its notes on their way
        are dropped; -1 stops every voice, every taken-over sound and every note on its way. */
    void choke (int note) noexcept;

    /** One sample of the voices: the notes due arrive, the envelopes advance, the reads step
        through the loop, and what is heard now goes into heardSum[] per channel. donorGain is the
        gain of what reads the donor at this sample's time; the voices hear it one latency later.
        Returns the largest voice gain. */
    float render (const DonorLoop& loop, bool reverse, float donorGain, int numChannels, float* heardSum) noexcept;
    /** A block of numSamples in which nothing renders the voices: the notes due arrive (a note-on
        only with a playable donor), and the envelopes stand still. */
    void skip (int numSamples, bool donorPlayable, float donorGain) noexcept;

    /** Before the donor is replaced under sounding voices: their next reads of the old donor. */
    void keepOldDonorReads (const DonorLoop& oldDonor, bool reverse) noexcept;
    /** Ends every fade from an old donor. */
    void stopDonorFades() noexcept;

    MidiVoice& operator[] (int index) noexcept { return voices[(size_t) index]; }
    const MidiVoice& operator[] (int index) const noexcept { return voices[(size_t) index]; }
    auto begin() noexcept { return voices.begin(); }
    auto end() noexcept { return voices.end(); }
    auto begin() const noexcept { return voices.begin(); }
    auto end() const noexcept { return voices.end(); }

private:
    struct Note
    {
        enum class Kind : std::uint8_t { on, off, releaseNotHeld };

        std::int64_t due = 0;                   // the sample at which it arrives
        Kind kind = Kind::on;
        int note = -1;
        float semitones = 0.0f, velocity = 0.0f, position = 0.0f;
        juce::ADSR::Parameters parameters;
        std::array<std::uint8_t, 128> keysDown {};
    };

    // Arrivals ------------------------------------------------------------------------------
    void send (const Note& note) noexcept;
    void arrive (const Note& note, bool donorPlayable) noexcept;
    void arriveDue (bool donorPlayable) noexcept
    {
        while (numPending > 0 && pending[(size_t) firstPending].due <= now)
            arriveFirst (donorPlayable);
    }
    void arriveFirst (bool donorPlayable) noexcept;

    // Voices --------------------------------------------------------------------------------
    void start (const Note& note) noexcept;
    // Moves the sound of a voice that a new note takes into a taken-over slot, releasing quickly.
    void fadeOutTakenVoice (const MidiVoice& voice) noexcept;
    // The voices, then the taken-over sounds.
    MidiVoice& anyVoice (int index) noexcept { return index < numVoices ? voices[(size_t) index] : takenVoices[(size_t) (index - numVoices)]; }
    static constexpr int numTakenVoices = numVoices;
    static constexpr int numAllVoices = numVoices + numTakenVoices;

    //==============================================================================
    std::array<MidiVoice, numVoices> voices;
    // The sounds of voices that new notes took over, each fading out from where it was in
    // takeOverFadeSeconds: a voice is not cut off. When every slot still sounds, the quietest
    // makes room.
    static constexpr float takeOverFadeSeconds = 0.005f;
    std::array<MidiVoice, numTakenVoices> takenVoices;
    bool anyTakenSounding = false;   // a taken-over sound may still be heard
    double sampleRate = 44100.0;

    // The notes on their way, oldest first, in a ring. When it is full the oldest arrives early.
    static constexpr int maxPending = 512;
    std::array<Note, maxPending> pending;
    int firstPending = 0, numPending = 0, numPendingOns = 0;
    std::int64_t now = 0;   // samples since the last reset, on the voices' side of the latency

    // The gain of what reads the donor, as the voices hear it: one latency after the sample it
    // was set at, like the notes. It nearly always stands still: once it has for a latency, the
    // line holds nothing else and is left alone.
    float hearDonorGain (float gain) noexcept
    {
        if (gain == lastDonorGain && donorGainSteadyFor >= noteDelaySamples)
            return gain;

        donorGainSteadyFor = gain == lastDonorGain ? donorGainSteadyFor + 1 : 0;
        lastDonorGain = gain;
        auto& slot = donorGainLine[(size_t) donorGainPosition];
        const auto heard = slot;
        slot = gain;
        donorGainPosition = (donorGainPosition + 1) & (noteDelaySamples - 1);
        return heard;
    }

    std::array<float, noteDelaySamples> donorGainLine {};
    int donorGainPosition = 0;
    float lastDonorGain = 0.0f;
    int donorGainSteadyFor = noteDelaySamples;   // the line holds lastDonorGain throughout
};

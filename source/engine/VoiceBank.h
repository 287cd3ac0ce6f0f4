#pragma once

#include "engine/LatencyDelay.h"
#include "engine/LoopReader.h"
#include "engine/OldDonorReads.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <vector>

/** The eight MIDI voices that play the donor in MIDI mode, each through the phrase loop under its
    own envelope, and the sound of a voice that a new note took over while it fades out. What the
    voices give the mix is heard one reported latency after their notes, in line with the morph
    frames they mix with and with the delayed dry signal.
*/
class VoiceBank
{
public:
    static constexpr int numVoices = 8;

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

    /** A new sample rate: every voice free and silent. */
    void prepare (double sampleRate) noexcept;
    /** Every voice free and silent, nothing on its way. */
    void reset() noexcept;

    /** True when any of the eight voices' envelopes is not idle (the active flags do not count). */
    bool isAnyVoiceActive() const noexcept;
    /** True while the voices are, or may still be, heard: an envelope runs, or a voice's sound is
        still on its way to the output. */
    bool isHeard() const noexcept;

    /** Starts a voice (a free one, else voice 0, whose sound fades out) at `position`. */
    void start (int note, float semitones, float velocity, float position,
                const juce::ADSR::Parameters& parameters, double sampleRate) noexcept;
    /** Releases the first active voice holding this note. */
    void release (int note) noexcept;
    /** Releases the voices whose keys are up: each key keeps as many voices as it counts here. */
    void releaseNotHeld (const std::array<std::uint8_t, 128>& keysDown) noexcept;
    /** Stops the voices holding this note at once, without a release; -1 stops every voice and
        the sound of a taken-over one. */
    void choke (int note) noexcept;

    /** One sample of the voices: the envelopes advance, the reads step through the loop, and what
        is heard now goes into heardSum[] per channel. Returns the largest voice gain heard now. */
    float render (const DonorLoop& loop, bool reverse, float donorGain, int numChannels, float* heardSum) noexcept;
    /** A block in which nothing renders the voices: what is on its way is dropped and a fade from
        an old donor has nothing left to fade. */
    void skip() noexcept;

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
    MidiVoice& voiceOrTaken (int index) noexcept { return index < numVoices ? voices[(size_t) index] : takenVoice; }
    // Moves the sound of a voice that a new note takes into takenVoice, releasing quickly.
    void fadeOutTakenVoice (const MidiVoice& voice) noexcept;
    // Drops what the delay lines still hold (one voice's, or every line for -1).
    void silence (int voiceIndex = -1) noexcept;
    float* delayLine (int voiceIndex) noexcept { return delayLines.data() + voiceIndex * delaySamples * 3; }

    //==============================================================================
    std::array<MidiVoice, numVoices> voices;
    // The sound of a voice that a new note took over, fading out from where it was, in
    // takeOverFadeSeconds: a voice is not cut off.
    static constexpr float takeOverFadeSeconds = 0.005f;
    MidiVoice takenVoice;

    // What each voice (and a taken-over one) gives the mix, delayed by one frame to meet the
    // morph frames it mixes with and the delayed dry signal, so that a note sounds where the
    // reported latency puts it at every morph amount: per voice a line of delaySamples entries of
    // (gain, gain x read of channel 0, of channel 1), all lines written at delayPosition. Each
    // voice has its own line so that a choke silences that voice alone at once.
    static constexpr int delaySamples = LatencyDelay::latencySamples;
    std::vector<float> delayLines;
    int delayPosition = 0;
    // Per line, the samples it still holds sound for; 0 = silent through and through.
    int heardRemaining[numVoices + 1] {};
};

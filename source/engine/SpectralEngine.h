#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "engine/DonorHandover.h"
#include "engine/DonorLoop.h"
#include "engine/EffectEnvelope.h"
#include "engine/FreezePath.h"
#include "engine/GrainCloud.h"
#include "engine/LatencyDelay.h"
#include "engine/LoopSeam.h"
#include "engine/OutputStage.h"
#include "engine/PhrasePlayer.h"
#include "engine/RealFft.h"
#include "engine/SynthesisWindow.h"
#include "engine/VoiceBank.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

/** Capacity per channel of the donor and of every donor slot: five seconds at 44.1 kHz. */
inline constexpr int maxDonorSamples = 220500;

/** The display records the editor copies; written on the audio thread under try-locks. */
struct SpectrumSnapshot
{
    float inputLevels[256] {};   // live input (channel 0), largest band magnitude / 2048
    float donorLevels[256] {};   // donor frame at the scan position, same scale
    bool valid = false;          // the record has been filled
};

struct DetectedPitch
{
    float frequencyHz = 0.0f;    // detected input frequency, above 20 Hz once found
    int midiNote = -1;           // nearest MIDI note, -1 before the first detection
    float cents = 0.0f;          // distance from midiNote, -50..50, positive when sharp
    bool valid = false;          // the last completed search found a pitch
};

struct WaveformSnapshot
{
    float peaks[512] {};               // per column, largest |sample| of donor channel 0, normalised
    float playPositionNormalised = 0;  // filled into copies by getWaveformSnapshot
    bool valid = false;                // the record has been filled
};

/** The real-time engine: records the donor, analyses it with a 2048-point STFT, replays it as
    freeze, phrase loop, grain cloud or MIDI voices, mixes it with the live input and limits the
    result. Every buffer is allocated in the constructor; nothing on the audio thread allocates.

    Fields marked "atomic" are written on the audio thread (or under the donor hand-over) and read
    by the editor for display, with relaxed order.
*/
class SpectralEngine
{
public:
    //==============================================================================
    /** Per-channel frame state of the morph frames; the first two channels of a block use
        entries 0 and 1. The phrase's frame state is the phrase's own. */
    struct ChannelState
    {
        std::vector<float> inputRing;          // live input, mask 2047
        int inputWritePosition = 0;
        std::vector<float> morphAccumulator;   // overlap-add of the morph frames
        std::vector<float> morphOutput;        // latest hop of morphed output
        int morphReadPosition = 0;             // 512 = used up

        /** Gives the arrays their sizes and clears them. */
        void reset();
    };

    using MidiVoice = VoiceBank::MidiVoice;
    using Grain = GrainCloud::Grain;

    struct DonorSlot
    {
        juce::AudioBuffer<float> buffer;     // 2 x maxDonorSamples
        std::atomic<int> length { 0 };       // samples stored (atomic: display)
        std::atomic<bool> hasData { false }; // atomic: display

        // What loading this slot works out from its audio, kept from its first load so that a
        // change back to it need not work it out again: the analysis at the donor's start, the
        // overview and the loop's seam (whose search spans a time, so it is kept with its rate).
        // Audio thread and writers inside the hand-over; dropped whenever the audio changes.
        std::vector<float> startMagnitudes, startEnvelope, startPhases;
        std::vector<double> startPhaseDeviations;
        bool analysisKept = false;
        float overviewPeaks[512] {};
        bool overviewKept = false;
        LoopSeam::Kept seam;
    };

    //==============================================================================
    SpectralEngine();
    ~SpectralEngine();

    /** Resets all processing state for a new sample rate; keeps the three slots. */
    void prepare (double newSampleRate);

    /** Inside a block's engine access (or while no block can run): silences what sounds or waits
        in a buffer (dry and phrase delays, frame rings and accumulators, grains, voices, the effect
        envelope, fades, a phrase crossfade, the limiter) and starts an engaged freeze or phrase
        again from the analysed frame. Keeps the donor, the slots, the switches, a running capture
        and the parameter values. Never allocates or waits. */
    void reset() noexcept;
    /** reset() but for the dry path: for a reset whose dry path was reset on its own already,
        while a donor writer held the engine, so that the live input that has come back since
        is not faded in again. */
    void resetPlayback() noexcept;

    /** Jumps the six parameter smoothers to these values without a ramp. */
    void snapSmoothedParameters (float morph, float grain, float formant,
                                 float scatter, float drywet, float pitch) noexcept;

    // Block rendering ------------------------------------------------------------
    /** Audio thread: renders one block in place. Records while a capture runs; when nothing
        plays the input passes through delayed by the reported latency (plus the grain cloud);
        otherwise freeze, phrase loop or voices are mixed with the delayed dry signal, then the
        grains and the limiter. The block's channels beyond the second are left alone. */
    void process (juce::AudioBuffer<float>& buffer) noexcept;
    /** True when any voice's envelope is not idle (the voices' active flags do not count). */
    bool isAnyVoiceActive() const noexcept;
    /** The working donor as the loop's readers see it. */
    DonorLoop donorLoop() const noexcept;

    // Spectral frames -------------------------------------------------------------
    /** Turns the channel's last 2048 input samples into its next 512 morph output samples;
        channel 0 also refreshes the spectrum snapshot and the detected pitch. */
    void processMorphFrame (int channel) noexcept;
    void computeFreezeUnits() noexcept;
    /** Moves the spectral envelope of the channel's last 2048 phrase samples towards the donor's. */
    void processPhraseFormantFrame (int channel) noexcept;
    /** Analyses donor channel 0 at scanPosition: magnitudes, envelope, phases, and the phase
        advance per hop since the frame a hop before, locked to the spectral peaks. */
    void analyseDonorFrame() noexcept;
    /** Destination = source smoothed by a moving mean over +-50 bins (1025 bins each). */
    void spectralEnvelope (const float* source, float* destination) noexcept;
    /** Audio thread, once per hop: advances the freeze phases by one hop in double precision and
        wraps them into (-pi, pi], so that a freeze of any length keeps its precision. */
    void advanceFreezePhases() noexcept;

    // Grain cloud -----------------------------------------------------------------
    /** Advances the cloud by numSamples and adds it, one latency late, to the block's first
        numChannels channels. Without a valid donor the grains stand still, and only what the
        cloud's delay still holds comes out. */
    void processGrains (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;
    /** Starts the first free grain near the playback point; drops the spawn when all 16 sound. */
    void spawnGrain() noexcept;

    // Display data ----------------------------------------------------------------
    /** Audio thread: publishes the input and donor spectra in 256 bands; skips when the editor
        holds spectrumLock. */
    void captureSpectrumSnapshot() noexcept;
    /** Audio thread: finds the input pitch below 2 kHz in frameMagnitudes; skips when the
        editor holds pitchLock. */
    void detectInputPitch() noexcept;
    /** Publishes the donor's 512-column overview, and its spectrum with it, so that a new donor
        shows at once even while no frame runs. The audio thread only tries each lock and, when
        the editor holds one, leaves the update pending for applyPendingDonorWork(); a writer
        inside a WriteScope waits for the locks. */
    void computeWaveform() noexcept;
    /** Message thread: copy the record when it is valid; the destination is untouched otherwise. */
    bool getSpectrumSnapshot (SpectrumSnapshot& destination) const;
    bool getDetectedPitch (DetectedPitch& destination) const;
    bool getWaveformSnapshot (WaveformSnapshot& destination) const;
    /** Donor length as a fraction of the capacity. */
    float getDonorFill() const noexcept;

    // Donor capture and slots -----------------------------------------------------
    /** Audio thread: empties the working donor and starts a capture. While a reader copies the
        donor the start waits for applyPendingDonorWork() in a later block. */
    void startRecording() noexcept;
    /** Audio thread: ends a capture; analyses it, publishes it, raises donorCaptured and stores
        it in the active slot (in a later block while a reader copies the slots). Also drops a
        capture start that is still pending. */
    void finishRecording() noexcept;
    /** True while a capture start waits for a reader's donor copy to end (audio thread). */
    bool isRecordStartPending() const noexcept { return recordStartPending; }
    /** Audio thread (slot requests) or a writer (state restore): makes another slot active and
        loads it into the working donor. On the audio thread it waits for a later block while a
        reader copies the donor. */
    void selectDonorSlot (int slot) noexcept;
    /** A writer inside a WriteScope (or selectDonorSlot): replaces the working donor with up to
        220500 samples of the source's first two channels and analyses it. */
    void setDonorFromBuffer (const juce::AudioBuffer<float>& source, int numSamples) noexcept;
    /** A writer inside a WriteScope: setDonorFromBuffer, then stores the donor in the active slot. */
    void loadDonorIntoActiveSlot (const juce::AudioBuffer<float>& source, int numSamples) noexcept;
    /** Audio thread, once per admitted block before record edges and slot requests: carries out
        the storing of a capture, a capture start, a slot change or a waveform update that an
        earlier block had to postpone. */
    void applyPendingDonorWork() noexcept;

    // Voices and playback switches (audio thread) ---------------------------------
    /** Starts a voice (a free one, else voice 0) at the scan position once the note has crossed
        the reported latency; engages the freeze at once when it is off. Dropped without a valid
        donor, now or when it arrives. */
    void noteOn (int note, float semitones, float velocity) noexcept;
    /** Releases the first active voice holding this note, once the note-off has crossed the latency. */
    void noteOff (int note) noexcept;
    /** Releases the voices whose keys are up, a latency later: each key keeps as many voices as it
        counts here. Used when latch turns off. */
    void releaseVoicesNotHeld (const std::array<std::uint8_t, 128>& keysDown) noexcept;
    /** Stops the voices holding this note at once, without a release, with its notes still on
        their way; -1 stops every voice. */
    void chokeVoices (int note) noexcept;
    /** Stores the envelope settings for the next note-on or effect gate. */
    void setAdsrParameters (float attack, float decay, float sustain, float release) noexcept;
    /** Switches between effect mode and MIDI mode; acts only on a change. Leaving MIDI mode frees
        the voices and stops phrase and freeze at once. */
    void setMidiMode (bool on) noexcept;
    /** Effect envelope on or off (effect mode). Switched on while freeze or phrase is engaged,
        it opens its gate at once, so the playing effect goes on sounding through it; either way
        the level glides over. */
    void setEffectAdsrEnabled (bool on) noexcept;
    /** Phrase loop on (restarts at the scan position, crossfading while it still sounds) or off
        (its release plays out); the gain ramps from where it is. */
    void setPhraseEngaged (bool on) noexcept;
    /** Freeze on (from the scan position) or off; both ramp the freeze gain. */
    void setFreezeEngaged (bool on) noexcept;

    //==============================================================================
    // Ramp lengths of the gains and of the parameter smoothers.
    static constexpr double gainRampSeconds = ::gainRampSeconds;
    static constexpr double parameterRampSeconds = 0.02;
    // Frame geometry.
    static constexpr int fftOrder = 11;
    static constexpr int frameSize = 1 << fftOrder;   // 2048
    static constexpr int hopSamples = 512;
    static constexpr int numBins = frameSize / 2 + 1; // 1025
    static constexpr int numVoices = VoiceBank::numVoices;
    static constexpr int numGrains = GrainCloud::numGrains;
    static constexpr int numSlots = 3;

    //==============================================================================
    // The engine's state stays public: block processing, the editor, the state block, presets,
    // export and the tests use several members directly. The groups say who touches what.
    // Declaration order is construction order; no member's construction reads another's.

    // Set by block processing at the start of every block (audio thread) ---------------------
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> morphSmoother;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> drywetSmoother;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> grainSmoother;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> formantSmoother;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> scatterSmoother;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> pitchSmoother;
    bool reverseEnabled = false;
    int recordTargetLength = maxDonorSamples;

    // Read by the editor, the state block, presets and export ------------------------------
    // The display records, each behind its lock: the audio thread only tries the locks, the
    // editor's timer waits for them.
    juce::CriticalSection spectrumLock;
    SpectrumSnapshot spectrumSnapshot;
    juce::CriticalSection pitchLock;
    DetectedPitch detectedPitch;
    juce::CriticalSection waveformLock;
    WaveformSnapshot waveformSnapshot;
    // Single values the audio thread writes and the editor reads for display, relaxed.
    std::atomic<float> playPositionNormalised { 0.0f };
    std::atomic<int> donorLength { 0 };
    std::atomic<int> storedDonorLength { 0 };   // also the tail length
    std::atomic<bool> recording { false };
    std::atomic<int> activeSlot { 0 };
    // The working donor and the slots: copied by state saves, preset saves and export through
    // the hand-over's readers; replaced by loads through its writers.
    juce::AudioBuffer<float> donorBuffer;
    DonorSlot donorSlots[numSlots];

    // The cross-thread hand-over -------------------------------------------------------------
    // How donor replacements from other threads reach the audio thread.
    DonorHandover handover;
    std::atomic<bool> donorCaptured { false };      // the audio thread raises, block processing takes
    std::atomic<bool> parametersReloaded { false }; // state and preset loads raise, block processing takes

    // Audio-thread working state (public for the tests) --------------------------------------
    RealFft fft { frameSize };
    juce::dsp::WindowingFunction<float> window { (size_t) frameSize,
                                                 juce::dsp::WindowingFunction<float>::hann, false };
    const SynthesisWindow synthesisWindow;
    static_assert (SynthesisWindow::frameSize == frameSize && SynthesisWindow::hopSamples == hopSamples,
                   "the synthesis window fits the frames");
    double sampleRate = 44100.0;

    // The sound sources and the ends of the chain ----------------------------------------------
    // Each source keeps its switch, its fades and its place on the reported latency, and answers
    // whether it is still heard; the engine composes them.
    juce::Random random;                 // scatter jumps and grain offsets, drawn in time order
    OutputStage output;                  // the dry signal's delay and the limiter
    FreezePath freeze;                   // the freeze's gain path
    PhrasePlayer phrase { random };      // the phrase loop
    VoiceBank voices;                    // the MIDI voices
    GrainCloud grains { random };        // the grain cloud
    EffectEnvelope effectEnvelope;       // the envelope over the effect
    LoopSeam seam;                       // the loop's seam of the working donor
    juce::ADSR::Parameters adsrParameters { 0.1f, 0.1f, 1.0f, 0.1f };
    bool midiModeActive = false;

    // A donor replaced under a sounding phrase or voice fades over from the old one in this many
    // samples.
    static constexpr int donorFadeSamples = OldDonorReads::fadeSamples;
    // The level of what reads the donor, at the sources' end of the latency: 1 while a donor
    // plays, 0 without one. A change to a slot with nothing to play, under something playing,
    // ramps it down over a donor fade while the working donor plays on, and loads the slot once
    // the fade has been heard (the delayed reads then play out); a donor that arrives while
    // something is switched on ramps it up from wherever it is. Only a capture's start drops it
    // at once.
    LinearSmoother donorLevel;
    bool slotEmptyingPending = false;
    int slotEmptyingRemaining = 0;
    // The output lift's normalisation for the last wet amount: it changes only while a gain moves.
    float liftWetAmount = 0.0f, liftNorm = 1.0f;

    // This block's smoothed parameter values.
    float blockMorph = 0.5f;
    float blockMorphStart = 0.5f;     // the morph smoother's value before this block
    float blockGrain = 0.0f;
    float blockGrainStart = 0.0f;     // the grain smoother's value before this block
    float blockFormant = 0.5f;
    float blockFormantStart = 0.5f;   // the formant smoother's value before this block
    float blockScatter = 0.3f;
    float blockPitch = 0.0f;

    // Frames: per-channel rings and accumulators, the hop clock and the transform work arrays.
    ChannelState channels[2];
    int hopCounter = 0;
    static constexpr int framesPerFrame = frameSize / hopSamples;
    // Hops since the input rings were cleared, up to a frame's worth: until then a frame of the
    // live input reaches back to where its ring was cleared.
    int hopsSinceInputCleared = 0;
    // Morph frames overlap-added since the morph outputs were last cleared, up to a full frame's
    // worth: until then the morph output holds only part of its level.
    int morphFramesAdded = 0;
    RealFft::Buffer frameSamples;   // the windowed frame going in, the inverse coming out
    RealFft::Buffer fftBuffer;      // bins 0..1024 of the frame, interleaved (re, im)
    std::vector<float> frameMagnitudes;
    std::vector<float> framePhases;
    std::vector<float> inputEnvelope;
    std::vector<float> donorMagnitudes;
    std::vector<float> donorEnvelope;
    std::vector<float> workMagnitudes;
    std::vector<float> envelopePrefixSums;

    // Donor analysis and the freeze phases.
    std::vector<float> previousDonorPhases;
    // Per bin, what the phase advances per hop beyond the bin's whole quarter turns, wrapped into
    // [-pi, pi] and shared by all bins of one spectral peak. Double: a freeze adds it up for minutes.
    std::vector<double> donorPhaseDeviations;
    std::vector<float> runningPhases;
    // What runningPhases cannot hold of the exact freeze phases, so that they advance in double
    // precision; a writer of runningPhases may leave it, as it is below a float step.
    std::vector<double> runningPhaseRemainders;
    // cos and sin of runningPhases, worked out once per hop for all channels' frozen frames; only
    // valid while freezeUnitsReady is set, within one hop.
    std::vector<float> freezeCosines, freezeSines;
    bool freezeUnitsReady = false;

    // Capture and the working donor.
    int recordWritePosition = 0;
    int scanPosition = 0;
    bool donorValid = false;

private:
    //==============================================================================
    // Rendering helpers.
    void appendCapture (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;
    void renderIdle (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;
    void renderActive (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;
    void renderEffectSample (float* const* samples, const float* dry, int numChannels, int index,
                             float mix, float morphNow, float step, float formantNow) noexcept;
    void renderVoiceSample (float* const* samples, const float* dry, int numChannels, int index,
                            float mix, float morphNow) noexcept;
    void runFrameHop (int numChannels) noexcept;
    // True while anything is, or may still be, heard of what the mode plays: the freeze or the
    // phrase in effect mode, the voices in MIDI mode.
    bool somethingIsHeard() const noexcept;
    // True while the morph frames take the frozen phases.
    bool playsFrozenFrames() const noexcept { return freeze.playsFrozenFrames (midiModeActive); }
    void writeInputSample (int channel, float sample) noexcept;
    bool advanceHopCounter() noexcept;
    float nextMorphSample (ChannelState& channel) noexcept;
    // Where a new grain starts now.
    GrainCloud::SpawnPoint grainSpawnPoint() const noexcept;
    // The phrase's read increment for this block's pitch, backwards in reverse.
    float phraseStep() const noexcept;
    void clearFrameState() noexcept;
    // A donor has arrived: the level rises to full, over a donor fade while anything is heard.
    void raiseDonorLevel() noexcept;
    // The donor is gone: the level drops to 0 at once.
    void dropDonorLevel() noexcept;
    // Playback's read position goes to the scan position, where a freeze starts.
    void restartPlaybackAtScan() noexcept;
    // True while the grains advance and spawn: the amount is up with a donor to read.
    bool grainsAdvance() const noexcept;
    // The renderer's grain step on the idle path: the cloud while it plays with a valid donor,
    // else what its delay still holds.
    void addGrainCloud (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;

    // Donor helpers.
    void runPendingWork() noexcept;
    void storeCaptureInActiveSlot() noexcept;
    void beginRecording() noexcept;
    void changeSlot (int slot) noexcept;
    // The active slot's audio into the working donor, or an empty donor for an empty slot.
    void loadActiveSlot() noexcept;
    void replaceDonor (const juce::AudioBuffer<float>& source, int numSamples, int scan = 0) noexcept;
    void fillWorkingDonor (const juce::AudioBuffer<float>& source, int count) noexcept;
    void emptyWorkingDonor() noexcept;
    // Loads the slot that a change to a slot with nothing to play went to, once what played has
    // faded out, or at once when nothing plays any longer; waits for a later block while a
    // reader copies the donor.
    void finishSlotEmptying (bool somethingPlays) noexcept;
    void analyseNewDonor() noexcept;
    void clearDonorAnalysis() noexcept;
    void forgetKeptAnalysis (DonorSlot& slot) noexcept;
    void clearFrameOutputs() noexcept;
    bool frameOutputsHoldSound() const noexcept;
    // Before the donor is replaced: what the sounding phrase, voices and grains read of it, kept
    // for their fades over to the new one.
    void keepOldDonorReads() noexcept;
    void writeWaveform() noexcept;
    // The largest |sample| of donor channel 0 in [start, end), from the capture's chunk peaks
    // where they cover whole chunks.
    float overviewColumnPeak (const float* donor, int start, int end) const noexcept;
    // Gathers the chunk peaks of donor channel 0 over [start, end) of a running capture.
    void gatherCapturePeaks (int start, int end) noexcept;
    void writeSpectrumSnapshot() noexcept;

    // Frame helpers.
    void transformFrame (const std::vector<float>& ring, int writePosition) noexcept;
    void scaleBinsToMagnitudes (const float* magnitudes) noexcept;
    void computeEnvelopeGains (const float* sourceEnvelope, float* gains) const noexcept;
    void overlapAddInverse (std::vector<float>& accumulator, std::vector<float>& hopOutput,
                            int& readPosition) noexcept;
    // Fills the channel's phrase accumulator as if formant frames had run on its phrase ring
    // before, without shaping it.
    void primePhraseAccumulator (int channel) noexcept;
    // analyseDonorFrame with the advance measured between two frames that lie wholly inside the
    // donor; needs a donor of at least one frame.
    void analyseDonorFrameOnWholeFrames() noexcept;
    // Once per hop while the scan runs: the magnitudes and the envelope of the frame at the scan
    // position; its phases are left pending.
    void analyseDonorMagnitudes() noexcept;
    // Before anything reads the donor phases: the analysis of the frame at the scan position,
    // phases and advance, when the scan has run on without it. The same values as analysing
    // every hop.
    void refreshDonorPhases() noexcept;
    // Fills fftBuffer with the spectrum of the donor frame (channel 0) that starts there; the
    // frame wraps around the donor's end.
    void transformDonorFrame (int start) noexcept;
    // Takes the donor spectrum in fftBuffer: magnitudes and phases, and the phase deviations per
    // hop against previousDonorPhases, taken `distance` samples earlier; keepDeviations leaves them.
    void readDonorSpectrum (int distance) noexcept;
    static constexpr int keepDeviations = -1;
    void lockPhaseDeviationsToPeaks() noexcept;

    //==============================================================================
    // Work a block had to postpone while a reader copied the donor or the editor held a display
    // lock. Touched by the audio thread, and by writers only inside a WriteScope.
    bool captureStorePending = false;
    bool recordStartPending = false;
    int pendingSlot = -1;               // -1 = none
    bool slotPendingBeforeStart = false;
    bool waveformPending = false;

    // The donor phases, their advance and the running phases belong to an earlier scan position
    // than the magnitudes (audio thread).
    bool donorPhasesPending = false;

    // The slot whose audio is being loaded into the working donor by a slot change; its kept
    // analysis and overview stand in for working them out. Null otherwise.
    DonorSlot* slotBeingLoaded = nullptr;

    // Every donorBuffer sample at or past this index is zero; the writers that clear the donor
    // clear only up to it (or up to donorLength, should that be further).
    int donorHighWater = 0;

    // A running capture is written twice as it arrives: into the working donor and into this
    // buffer, which becomes the active slot's buffer when the capture is stored (the slot's old
    // buffer takes its place for the next capture). Storing a capture then costs no copy.
    juce::AudioBuffer<float> captureSlotBuffer;

    // The largest |sample| of donor channel 0 in each run of overviewChunkSamples samples,
    // gathered while a capture runs, so that its end builds the overview from them instead of
    // reading the whole donor. They describe the working donor's first capturePeaksLength
    // samples; a chunk cut by the end of those is read from the donor itself.
    static constexpr int overviewChunkSamples = 16;
    std::vector<float> capturePeaks;
    int capturePeaksLength = 0;

    // The share of its full level that the morph output holds after 1, 2 and 3 frames added to a
    // cleared accumulator, per sample of the hop: the windows added so far over all four.
    static std::vector<float> makeMorphBuildUp();
    const std::vector<float> morphBuildUp = makeMorphBuildUp();
    // The share at the morph sample that plays next.
    float morphLevelShare() const noexcept;


    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectralEngine)
};

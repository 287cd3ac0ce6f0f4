#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/SpectralEngine.h"
#include "presets/PresetManager.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

/** The plug-in's audio processor: the one object every wrapper (standalone, VST3, CLAP) creates
    through createPluginFilter and drives. Owns the parameters, the engine and the preset manager.
*/
class PluginProcessor : public juce::AudioProcessor
{
public:
    PluginProcessor();
    ~PluginProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    /** Where the host resets (never alongside a block): silences every buffer and voice, counts
        every key as up, keeps the donor, the slots, the switches and the parameters. Never allocates or waits. */
    void reset() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    /** Message thread: opens a dialog whose chosen audio file becomes the active slot's donor. */
    void importDonorFromFile();
    /** Message thread: copies the working donor and opens a dialog to save it as a WAV file. */
    void exportActiveDonorSlotToWav();

    //==============================================================================
    /** Held by completions and posted calls; reads nullptr once the processor is gone.
        Created and cleared on the message thread only.
    */
    using LivenessToken = std::shared_ptr<PluginProcessor*>;
    LivenessToken getLivenessToken() const { return liveness; }

    /** Any thread, never waits or allocates: asks the message thread to switch "engage" on
        through the host-notifying path. Used after a capture and by donor import. */
    void requestEngageOnMessageThread() noexcept;
    /** Message thread: switches "engage" on as one host-notified change gesture. */
    void setEngageOnMessageThread();
    /** Message thread: carries out a pending engage request; the processor's timer calls this.
        Returns true when there was one. */
    bool deliverEngageRequest();

    /** A note-off whose velocity byte carries this bit chokes the note: its voices stop at once,
        latched or not. Real MIDI data bytes never carry it; the CLAP wrapper sends it for a
        host's note choke. Controller 120 (all sound off) chokes every voice. */
    static constexpr juce::uint8 chokeFlag = 0x80;

    /** Any thread, never waits: counts a change of the saved state that no parameter carries
        (a slot selected, a capture or an import finished), so wrappers can tell the host. */
    void noteStateChanged() noexcept { stateChanges.fetch_add (1, std::memory_order_release); }
    std::uint32_t getStateChangeCount() const noexcept { return stateChanges.load (std::memory_order_acquire); }

    /** The latency every prepared processor reports, in samples. */
    static constexpr int latencySamples = LatencyDelay::latencySamples;
    /** The editor's default size. */
    static constexpr int defaultEditorWidth = 540, defaultEditorHeight = 600;

    //==============================================================================
    juce::AudioProcessorValueTreeState apvts;
    // Written by the editor's layout and the state restore; read by the editor and the state save.
    std::atomic<int> editorWidth { defaultEditorWidth };
    std::atomic<int> editorHeight { defaultEditorHeight };
    // Written by every block (audio thread); read by the editor's paint.
    std::atomic<int> lastNumInputChannels { 0 };
    std::atomic<int> lastBlockSize { 0 };
    SpectralEngine engine;
    PresetManager presetManager;
    // Audio thread (edge detection); the state restore clears it.
    std::atomic<bool> recTriggerWasOn { false };
    // Written by the editor's slot buttons and the state restore; read by the audio thread.
    std::atomic<int> requestedSlot { 0 };
    // Audio thread; the state restore sets it too.
    std::atomic<int> appliedSlot { 0 };

private:
    /** Clears outputs beyond the inputs and copies a mono input to the second output. */
    void prepareChannels (juce::AudioBuffer<float>&) const noexcept;
    /** Passes the block on through the latency delay, leaving the engine's state alone. */
    void passThroughDelayed (juce::AudioBuffer<float>&) noexcept;
    /** The block through the effect: control settings, then the engine. */
    void processEffect (juce::AudioBuffer<float>&, juce::MidiBuffer&);
    /** A block while the host's bypass switches: the effect, crossfaded towards the bypassed
        output (bypassed true) or from it. */
    void crossfadeBypass (juce::AudioBuffer<float>&, juce::MidiBuffer&, bool bypassed) noexcept;

    // Block processing steps (audio thread).
    static float rawValue (const std::atomic<float>&) noexcept;
    static bool isOn (const std::atomic<float>&) noexcept;
    void applyRecordTarget() noexcept;
    void applyRecordEdges() noexcept;
    void applySlotRequest() noexcept;
    void applyMidiModeSettings (const juce::MidiBuffer&) noexcept;
    void applyEffectModeSettings (int numSamples) noexcept;
    void applyAutoEngage (bool midiMode) noexcept;
    void handleNoteEvent (const juce::uint8* data, int root, bool latch) noexcept;
    void holdNoteEvents (const juce::MidiBuffer&) noexcept;

    /** The raw values block processing reads, looked up once: a look-up by identifier searches
        the parameter tree every time. Declared after apvts, which owns them. */
    struct RawParameterValues
    {
        explicit RawParameterValues (const juce::AudioProcessorValueTreeState&);
        const std::atomic<float>& morph, &grain, &formant, &scatter, &drywet, &recTrigger, &engage,
                                 &pitch, &reverse, &midiMode, &rootNote, &recLength, &latch,
                                 &phraseEngage, &effectAdsr, &adsrAttack, &adsrDecay, &adsrSustain,
                                 &adsrRelease;
    };
    const RawParameterValues raw { apvts };

    //==============================================================================
    LivenessToken liveness;

    //==============================================================================
    // The engage notification: the audio thread raises a flag, a message-thread timer serves it.
    struct EngageTimer : private juce::Timer
    {
        explicit EngageTimer (PluginProcessor& p) : processor (p) { startTimer (intervalMs); }
        ~EngageTimer() override { stopTimer(); }
        void timerCallback() override { processor.deliverEngageRequest(); }

        static constexpr int intervalMs = 25;
        PluginProcessor& processor;
    };

    std::atomic<std::uint32_t> stateChanges { 0 };

    // Audio thread: the bypass's share of the output, in steps of bypassFadeSamples: 0 while the
    // effect plays, all of them while bypassed. A switch of the host's bypass moves it one step
    // per sample; bypassedSamples holds the delayed input of the samples it moves over.
    static constexpr double bypassFadeSeconds = 0.015;
    int bypassFadeSamples = 1;
    int bypassFadePosition = 0;
    std::array<std::array<float, LatencyDelay::latencySamples>, LatencyDelay::numChannels> bypassedSamples {};

    // A reset that found a donor writer holding the engine, or a return from a full bypass; the
    // next block that gets the engine resets its playback (the dry path has run on).
    std::atomic<bool> resetPending { false };

    // Any thread raises it, the message thread takes it.
    std::atomic<bool> engageRequested { false };
    // Message thread counts served requests; the audio thread reads it.
    std::atomic<std::uint32_t> engageRequestsServed { 0 };

    // Audio thread: a captured donor keeps the freeze engaged until "engage" reads on, the host
    // answers the request otherwise, or this much audio has passed without an answer.
    static constexpr double engagePendingLimitSeconds = 10.0;
    bool engagePending = false;
    std::uint32_t engageServedAtRequest = 0;
    juce::int64 engagePendingSamplesLeft = 0;

    // Audio thread: note events of blocks the donor hand-over turned away, replayed next block.
    struct HeldNoteEvent { juce::uint8 bytes[3]; };
    static constexpr int maxHeldNoteEvents = 128;
    std::array<HeldNoteEvent, maxHeldNoteEvents> heldNoteEvents {};
    int numHeldNoteEvents = 0;

    // Audio thread: how many note-ons of each key await their note-off (latch or not), and the
    // latch switch of the previous MIDI-mode block.
    std::array<std::uint8_t, 128> keysDown {};
    bool latchWasOn = false;

    EngageTimer engageTimer { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginProcessor)
};

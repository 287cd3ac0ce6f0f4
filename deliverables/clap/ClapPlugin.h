#pragma once

#include "ClapAbi.h"
#include "ClapEditor.h"
#include "ClapParameters.h"
#include "HostEventLoop.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>

class PluginProcessor;

/** One CLAP plug-in instance: drives one processor from createPluginFilter through the CLAP
    lifecycle and answers the extensions (audio and note ports, params, state, latency, tail, gui,
    timer and file-descriptor callbacks).

    Threads as CLAP defines them: process (and flush while active) on the audio thread, without
    locks or allocation; everything else on the host's main thread, which is JUCE's message thread.
*/
class ClapPlugin
{
public:
    ClapPlugin (const clapabi::Host&, const clapabi::PluginDescriptor&);
    ~ClapPlugin();

    /** The table handed to the host; its pluginData points back here. */
    const clapabi::Plugin* getClapPlugin() const noexcept { return &clapPlugin; }

    static constexpr int maxChannels = 2;
    /** The processor runs blocks of at most this many frames (its limiter is prepared for it);
        longer host blocks are processed in pieces. */
    static constexpr std::uint32_t maxChunkFrames = 4096;
    /** Far beyond any audio rate; keeps every sample count derived from the rate in range. */
    static constexpr double maxSampleRate = 1.0e7;

private:
    static ClapPlugin& from (const clapabi::Plugin*) noexcept;

    //==============================================================================
    bool init();
    bool activate (double sampleRate, std::uint32_t minFrames, std::uint32_t maxFrames);
    void deactivate();
    bool startProcessing();
    void stopProcessing();
    void reset();
    clapabi::ProcessStatus process (const clapabi::Process&) noexcept;
    const void* getExtension (const char* id) const;
    void onMainThread();

    void collectInputEvents (const clapabi::InputEvents*, std::uint32_t numFrames) noexcept;
    void addNoteEvent (const clapabi::EventNote&, std::uint16_t type, int sampleOffset) noexcept;
    void processChunk (const clapabi::AudioBuffer*, clapabi::AudioBuffer*, std::uint32_t start,
                       std::uint32_t numFrames, juce::MidiBuffer&) noexcept;
    void addMidiEvent (const clapabi::EventMidi&, int sampleOffset) noexcept;
    void addMidiBytes (const std::uint8_t* bytes, int numBytes, int sampleOffset) noexcept;
    void afterBlock() noexcept;
    void flush (const clapabi::InputEvents*, const clapabi::OutputEvents*) noexcept;
    void idle();
    /** Main thread: tells the host when the plug-in's state changed other than by a parameter. */
    void reportStateChanges();
    void forgetStateChanges();

    std::uint32_t countAudioPorts (bool isInput) const;
    bool getAudioPort (std::uint32_t index, bool isInput, clapabi::AudioPortInfo&) const;
    std::uint32_t countPortConfigs() const;
    bool getPortConfig (std::uint32_t index, clapabi::AudioPortsConfig&) const;
    bool selectPortConfig (clapabi::Id);
    bool saveState (const clapabi::OutputStream&);
    bool loadState (const clapabi::InputStream&);
    std::uint32_t getTailSamples() const noexcept;

    //==============================================================================
    clapabi::Plugin clapPlugin {};
    const clapabi::Host& host;

    const clapabi::HostParams* hostParams = nullptr;
    const clapabi::HostLatency* hostLatency = nullptr;
    const clapabi::HostTail* hostTail = nullptr;
    const clapabi::HostState* hostState = nullptr;

    std::unique_ptr<juce::AudioProcessor> processor;
    PluginProcessor* ours = nullptr;
    std::unique_ptr<ClapParameters> parameters;
    std::unique_ptr<ClapEditor> editor;
    std::unique_ptr<HostEventLoop> eventLoop;
    bool juceAcquired = false;

    // Main thread writes (activate, deactivate); the audio thread reads it in process and flush.
    std::atomic<bool> isActive { false };
    bool isActivating = false;
    double currentSampleRate = 44100.0;
    std::uint32_t maxBlockFrames = 0;

    //==============================================================================
    // Audio thread: sized in activate.
    juce::MidiBuffer midi, chunkMidi;
    int midiCapacityEvents = 0;
    int midiEventsInBlock = 0;
    juce::AudioBuffer<float> spareChannels;
    // Notes sounding per channel and key, so a note-off for "any key" can be spelled out.
    std::array<std::array<bool, 128>, 16> heldNotes {};
    double lastTailSeconds = 0.0;
    // Without host timers, the audio thread asks for a main-thread callback now and then.
    std::uint32_t framesSinceCallbackRequest = 0;

    // Main thread: the state as the host last heard of it (see reportStateChanges).
    std::uint32_t reportedStateChanges = 0;
    int reportedEditorWidth = 0, reportedEditorHeight = 0;

    JUCE_DECLARE_NON_COPYABLE (ClapPlugin)
};

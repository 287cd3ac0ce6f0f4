#pragma once

#include "ClapAbi.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

/** The processor's parameters as CLAP sees them: ids, infos, values in the parameters' own units,
    host changes applied without locks, and the plug-in's own changes queued for the host.

    Threads: the host's main thread calls everything except applyHostValue and writeOutputEvents,
    which the audio thread calls inside process (or the main thread in flush while deactivated).
    syncListeners runs on the main thread and tells the parameter's listeners (tree, editor) about
    values the audio thread applied.
*/
class ClapParameters : private juce::AudioProcessorListener
{
public:
    /** Hooks into the processor; apvts is where the processor reads its raw values. */
    ClapParameters (juce::AudioProcessor&, juce::AudioProcessorValueTreeState&);
    ~ClapParameters() override;

    /** JUCE's 32-bit string hash of the parameter identifier. */
    static clapabi::Id idFor (const juce::String& parameterId) noexcept;

    std::uint32_t count() const noexcept { return (std::uint32_t) entries.size(); }
    bool getInfo (std::uint32_t index, clapabi::ParamInfo&) const;
    bool getValue (clapabi::Id, double& value) const;
    /** The value of the parameter at this index, in its own units. */
    double getValueAt (std::uint32_t index) const;
    bool valueToText (clapabi::Id, double value, char* buffer, std::uint32_t capacity) const;
    bool textToValue (clapabi::Id, const char* text, double& value) const;

    /** Applies one host event if it is a parameter value; true when it was. Lock- and allocation-free. */
    bool applyHostEvent (const clapabi::EventHeader&) noexcept;
    /** Sets a parameter from the host, in its own units; lock- and allocation-free. */
    void applyHostValue (clapabi::Id, double value) noexcept;
    /** True when values applied by the host still wait for syncListeners. */
    bool needsListenerSync() const noexcept { return anyDirty.load (std::memory_order_acquire); }
    /** Main thread: brings the parameter tree and the parameters' listeners up to the applied values. */
    void syncListeners();

    /** Hands the plug-in's own parameter changes to the host, with gesture begin and end. */
    void writeOutputEvents (const clapabi::OutputEvents*) noexcept;

    /** While alive on a thread, parameter changes on that thread are not reported to the host. */
    struct ScopedHostChange
    {
        ScopedHostChange();
        ~ScopedHostChange();
        bool previous;
    };

    /** Main thread: called after a change from the plug-in was queued (the host should flush). */
    std::function<void()> onOutputQueued;
    /** Main thread: called when the processor's latency changed. */
    std::function<void()> onLatencyChanged;

private:
    struct Entry
    {
        juce::RangedAudioParameter* parameter = nullptr;
        juce::String parameterId;
        clapabi::Id id = 0;
        std::atomic<float>* rawValue = nullptr;
        bool stepped = false;
    };

    enum class ChangeKind : std::uint8_t { value, gestureBegin, gestureEnd };

    struct Change
    {
        std::uint32_t index = 0;
        ChangeKind kind = ChangeKind::value;
        float normalisedValue = 0.0f;
    };

    /** Single-producer, single-consumer queue of the plug-in's own changes. */
    struct ChangeQueue
    {
        bool push (const Change&) noexcept;
        bool pop (Change&) noexcept;

        static constexpr int capacity = 512;
        juce::AbstractFifo fifo { capacity };
        std::array<Change, capacity> changes {};
    };

    const Entry* find (clapabi::Id) const noexcept;
    /** A value the host sends, as the parameter takes it: a stepped one is cut to a whole number
        (CLAP's rule), then any value is brought into the range. */
    static double hostValueFor (const Entry&, double value) noexcept;
    void queueChange (int parameterIndex, ChangeKind, float normalisedValue);
    bool pushEvent (const clapabi::OutputEvents*, const Entry&, ChangeKind, float normalisedValue) noexcept;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override;

    //==============================================================================
    juce::AudioProcessor& processor;
    juce::AudioProcessorValueTreeState& apvts;
    juce::ValueTree::Listener* treeListener;
    std::vector<Entry> entries;
    // Position in entries by processor parameter index (the listener callbacks give indices).
    std::vector<int> entryByParameterIndex;

    // Set by the audio thread (or flush) per applied value; cleared by syncListeners on the main thread.
    std::unique_ptr<std::atomic<bool>[]> dirty;
    std::atomic<bool> anyDirty { false };

    // The plug-in's own changes: made on the main thread, and made on the audio thread inside process.
    ChangeQueue fromMainThread, fromAudioThread;
    // Consumer side only (audio thread, or flush while deactivated): gestures the host was told of.
    std::vector<std::uint8_t> gestureOpen;

    JUCE_DECLARE_NON_COPYABLE (ClapParameters)
};

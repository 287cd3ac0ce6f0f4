#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/SpectralEngine.h"
#include "presets/PresetManager.h"

#include <atomic>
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
    /** Message thread: copies the working donor and opens a dialog to save it as a WAV file. */
    void exportActiveDonorSlotToWav();

    //==============================================================================
    /** Held by completions and posted calls; reads nullptr once the processor is gone.
        Created and cleared on the message thread only.
    */
    using LivenessToken = std::shared_ptr<PluginProcessor*>;
    LivenessToken getLivenessToken() const { return liveness; }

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

    //==============================================================================
    LivenessToken liveness;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginProcessor)
};

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "presets/BuiltInPresets.h"

#include <functional>
#include <memory>

class SpectralEngine;

/** The processor's preset list: the 12 built-in presets, then the user's preset files from the
    presets folder. Keeps the current position and name, loads presets into the parameter tree
    (and a file's donor into the engine) and saves the current state through a save dialog.
    Every operation runs on the message thread.
*/
class PresetManager
{
public:
    PresetManager (juce::AudioProcessorValueTreeState& parameters, SpectralEngine& engine);
    ~PresetManager();

    //==============================================================================
    /** Documents/Tamsk Audio/VELTRAMOR/Presets; not created here. */
    static juce::File getPresetsFolder();
    /** Lists the preset files directly inside the presets folder, sorted by full path without
        regard to case. */
    void refreshUserPresets();

    /** The number of built-in presets: 12. */
    static int getNumFactoryPresets() noexcept { return numFactoryPresets; }
    /** Built-in presets plus user files; never 0. */
    int getNumPresets() const noexcept { return numFactoryPresets + userPresetPaths.size(); }
    /** The built-in table, in list order. */
    static const std::array<FactoryPreset, numFactoryPresets>& getFactoryPresets() { return getFactoryPresetTable(); }
    /** The user's preset files in list order (position 12 onwards). */
    const juce::Array<juce::File>& getUserPresetPaths() const noexcept { return userPresetPaths; }

    //==============================================================================
    /** Moves to a position (clamped into the list) and loads the preset there. */
    void loadPreset (int index);
    /** Loads the previous preset, wrapping from the first to the last. */
    void previousPreset();
    /** Loads the next preset, wrapping from the last to the first. */
    void nextPreset();
    /** Applies a built-in preset to the parameters it names; the donor stays as it is. */
    void loadFactoryPreset (int index);

    /** Name of the preset last loaded or saved. */
    juce::String getCurrentPresetName() const { return currentPresetName; }
    /** Position of that preset in the list. */
    int getCurrentIndex() const noexcept { return currentIndex; }

    //==============================================================================
    /** Opens the save dialog and returns at once; the editor argument is not used. */
    void promptSavePreset (juce::Component* editor);
    /** Completion of the save dialog. */
    void onPresetFileChosen (const juce::FileChooser& chooser);
    /** What the save dialog's completion does with the file the user chose (an empty file means
        cancelled); callable without a dialog. */
    void savePresetAs (const juce::File& chosen);

    /** Writes the current parameters and working donor as a preset file. */
    void savePresetToFile (const juce::File& target);
    /** Reads a preset file: its name, then its parameters, then its donor, each when valid. */
    void loadPresetFromFile (const juce::File& file);

    /** Asks whether an existing file may be replaced and calls back with the answer (possibly
        later). Asked only when the chosen name had to get the preset extension and a file of
        the resulting name exists, which the user never saw in the dialog.
    */
    using ReplaceQuestion = std::function<void (const juce::File& existing, std::function<void (bool replace)> answer)>;
    /** Replaces the question (an asynchronous message box by default). */
    void setReplaceQuestion (ReplaceQuestion question) { replaceQuestion = std::move (question); }

    static constexpr const char* presetExtension = ".veltramor";

private:
    /** Writes target, then takes its name and its place in the refreshed list. */
    void completeSave (const juce::File& target);
    static void askBeforeReplacing (const juce::File& existing, std::function<void (bool)> answer);

    //==============================================================================
    juce::AudioProcessorValueTreeState& apvts;
    SpectralEngine& engine;
    juce::Array<juce::File> userPresetPaths;
    int currentIndex = 0;
    juce::String currentPresetName { "Init" };
    std::unique_ptr<juce::FileChooser> fileChooser;

    ReplaceQuestion replaceQuestion { askBeforeReplacing };
    // Reads nullptr once the manager is gone, for answers that arrive after it.
    std::shared_ptr<PresetManager*> liveness { std::make_shared<PresetManager*> (this) };

    JUCE_DECLARE_NON_COPYABLE (PresetManager)
};

/*
 * Keeps one list of the built-in presets followed by the preset files found in the presets folder,
 * tracks the current position and name, and steps through the list with clamping and wrap-around.
 * A built-in preset overwrites named values in a copy of the live state. A file goes through
 * PresetFile::read, and its document and donor are applied separately. Saving opens an
 * asynchronous file chooser and, when needed, asks a replace question guarded by the liveness
 * token. It then writes through PresetFile and refreshes the list to find where the saved file now
 * sits.
 */
#include "presets/PresetManager.h"

#include "engine/SpectralEngine.h"
#include "presets/PresetFile.h"
#include "processor/ParameterDocument.h"
#include "processor/ParameterIds.h"

#include <algorithm>

namespace
{
    void setValue (juce::ValueTree& tree, const char* parameterId, float value)
    {
        // When no child has this id, the lookup gives an invalid tree, and setting a property on
        // an invalid tree does nothing.
        tree.getChildWithProperty ("id", parameterId).setProperty ("value", (double) value, nullptr);
    }

    float flag (bool on) { return on ? 1.0f : 0.0f; }
}

PresetManager::PresetManager (juce::AudioProcessorValueTreeState& parameters, SpectralEngine& e)
    : apvts (parameters), engine (e)
{
    refreshUserPresets();
}

// Replace answers that arrive later lock the token, find nullptr and do nothing.
PresetManager::~PresetManager()
{
    *liveness = nullptr;
}

//==============================================================================
juce::File PresetManager::getPresetsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
               .getChildFile ("Tamsk Audio")
               .getChildFile ("VELTRAMOR")
               .getChildFile ("Presets");
}

void PresetManager::refreshUserPresets()
{
    userPresetPaths.clear();

    const auto folder = getPresetsFolder();

    // A missing folder leaves only the built-in presets in the list.
    if (! folder.isDirectory())
        return;

    auto files = folder.findChildFiles (juce::File::findFiles, false, juce::String ("*") + presetExtension);

    // Hidden files are not the user's presets: a save interrupted by a crash leaves its temporary
    // ".Name_tempXXXX.veltramor" behind.
    files.removeIf ([] (const juce::File& file) { return file.getFileName().startsWithChar ('.'); });

    // Upper-cased code points, so the order is the same on every system.
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
    {
        return a.getFullPathName().toUpperCase().compare (b.getFullPathName().toUpperCase()) < 0;
    });

    // User files come after the built-in presets, so the file at list position numFactoryPresets +
    // i is userPresetPaths[i].
    userPresetPaths.addArray (files);
}

//==============================================================================
void PresetManager::loadPreset (int index)
{
    // The list is never empty, so the upper bound is valid: -3 becomes 0, and an index past the
    // end becomes the last position.
    const auto position = index < 0 ? 0 : juce::jmin (index, getNumPresets() - 1);
    // The position changes even if the file at that position later fails to read.
    currentIndex = position;

    if (position < numFactoryPresets)
        loadFactoryPreset (position);
    else
        loadPresetFromFile (userPresetPaths[position - numFactoryPresets]);
}

void PresetManager::previousPreset()
{
    const auto total = getNumPresets();
    // Adding total keeps the left operand non-negative: with 14 presets and position 0, (0 + 14 -
    // 1) % 14 gives 13.
    loadPreset ((currentIndex + total - 1) % total);
}

void PresetManager::nextPreset()
{
    const auto total = getNumPresets();
    // With 14 presets, position 13 wraps to 0.
    loadPreset ((currentIndex + 1) % total);
}

void PresetManager::loadFactoryPreset (int index)
{
    if (index < 0 || index >= numFactoryPresets)
        return;

    const auto& preset = getFactoryPresetTable()[(size_t) index];
    currentPresetName = preset.name;

    // The live tree with the named values overwritten: a tree that left parameters out would
    // reset them to their defaults on replace, and those must keep their values.
    auto tree = apvts.copyState();
    setValue (tree, ParameterIds::morph, preset.morph);
    setValue (tree, ParameterIds::grain, preset.grain);
    setValue (tree, ParameterIds::formant, preset.formant);
    setValue (tree, ParameterIds::scatter, preset.scatter);
    setValue (tree, ParameterIds::drywet, preset.drywet);
    // Record trigger and engage are switched off whatever the preset holds.
    setValue (tree, ParameterIds::recTrigger, 0.0f);
    setValue (tree, ParameterIds::engage, 0.0f);
    setValue (tree, ParameterIds::pitch, preset.pitch);
    setValue (tree, ParameterIds::reverse, flag (preset.reverse));
    setValue (tree, ParameterIds::phraseEngage, flag (preset.phraseEngage));
    setValue (tree, ParameterIds::midiMode, flag (preset.midiMode));
    setValue (tree, ParameterIds::adsrAttack, preset.adsrAttack);
    setValue (tree, ParameterIds::adsrDecay, preset.adsrDecay);
    setValue (tree, ParameterIds::adsrSustain, preset.adsrSustain);
    setValue (tree, ParameterIds::adsrRelease, preset.adsrRelease);

    apvts.replaceState (tree);
    // Raised only after the new state has replaced the old one.
    engine.parametersReloaded.store (true);
}

//==============================================================================
void PresetManager::promptSavePreset (juce::Component*)
{
    const auto folder = getPresetsFolder();
    // The dialog's proposed file sits in this folder, so the folder is created before the dialog
    // opens.
    folder.createDirectory();

    const auto pattern = juce::String ("*") + presetExtension;
    const auto proposed = folder.getChildFile (currentPresetName + presetExtension);

    // The old chooser is destroyed only after the new one has taken its place in the member.
    auto previous = std::exchange (fileChooser, std::make_unique<juce::FileChooser> ("Save Preset", proposed, pattern,
                                                                                     true, false, nullptr));
    previous.reset();

    fileChooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                              [manager = this] (const juce::FileChooser& chooser) { manager->onPresetFileChosen (chooser); });
}

void PresetManager::onPresetFileChosen (const juce::FileChooser& chooser)
{
    savePresetAs (chooser.getResult());
}

void PresetManager::savePresetAs (const juce::File& chosen)
{
    // The dialog gives an empty file when it is cancelled.
    if (chosen == juce::File())
        return;

    // "Pad" becomes "Pad.veltramor", and "Pad.txt" also becomes "Pad.veltramor".
    const auto target = chosen.withFileExtension (presetExtension);

    // The dialog asked about the name the user typed; a file that only the added extension
    // points at is another file, which the user has not agreed to lose.
    if (target.getFullPathName() != chosen.getFullPathName() && target.exists())
    {
        // The answer holds only a weak reference to the liveness token, and it saves only if the
        // manager still exists and the user chose to replace.
        replaceQuestion (target, [token = std::weak_ptr<PresetManager*> (liveness), target] (bool replace)
        {
            if (auto alive = token.lock(); alive != nullptr && *alive != nullptr && replace)
                (*alive)->completeSave (target);
        });

        return;
    }

    completeSave (target);
}

void PresetManager::completeSave (const juce::File& target)
{
    savePresetToFile (target);
    currentPresetName = target.getFileNameWithoutExtension();
    refreshUserPresets();

    // The path is compared without regard to case, as in the sort. If the saved file is not in the
    // refreshed list, currentIndex stays as it was.
    for (int i = 0; i < userPresetPaths.size(); ++i)
        if (userPresetPaths.getReference (i).getFullPathName().equalsIgnoreCase (target.getFullPathName()))
            currentIndex = numFactoryPresets + i;
}

void PresetManager::askBeforeReplacing (const juce::File& existing, std::function<void (bool)> answer)
{
    // Returns at once; answer is called when the box closes.
    const auto options = juce::MessageBoxOptions()
                             .withIconType (juce::MessageBoxIconType::QuestionIcon)
                             .withTitle ("Save Preset")
                             .withMessage ("\"" + existing.getFileName() + "\" already exists. Replace it?")
                             .withButton ("Replace")
                             .withButton ("Cancel");

    // With two buttons the first one answers 1.
    juce::AlertWindow::showAsync (options, [answer = std::move (answer)] (int result) { answer (result == 1); });
}

//==============================================================================
void PresetManager::savePresetToFile (const juce::File& target)
{
    const auto bytes = PresetFile::create (apvts, engine);
    // The target can be anywhere the user chose, so its folder is created before the write.
    target.getParentDirectory().createDirectory();
    PresetFile::writeReplacing (target, bytes);
}

void PresetManager::loadPresetFromFile (const juce::File& file)
{
    // Everything is read and checked before anything is applied.
    const auto contents = PresetFile::read (file, apvts);

    if (! contents.wasRead)
        return;

    // The name is taken as soon as the bytes were read, even if neither the document nor the donor
    // turns out usable.
    currentPresetName = file.getFileNameWithoutExtension();

    if (contents.document != nullptr)
    {
        apvts.replaceState (ParameterDocument::buildTree (apvts, *contents.document,
                                                          ParameterDocument::Unnamed::keepCurrent));
        engine.parametersReloaded.store (true);
    }

    if (contents.donorNumSamples > 0)
    {
        // The donor is set inside the handover's write scope, which ends at the closing brace.
        DonorHandover::WriteScope scope (engine.handover);
        engine.setDonorFromBuffer (contents.donor, contents.donorNumSamples);
    }
}

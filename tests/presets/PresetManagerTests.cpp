/*
 * Tests the preset manager's list and position: twelve built-in presets followed by the .veltramor
 * files from the preset folder, with a current index and name, wrap-around stepping and saving
 * under a chosen name. Built-in presets are checked against expectedTable through onGrid, so each
 * expected value is compared at the value a parameter can actually hold. File tests use
 * PresetFolderTest's folder and writeFile and write their files before creating the processor
 * whose list they check. One test deletes a listed file after the processor is built and still
 * finds its position in the list.
 */
#include "processor/PluginProcessor.h"
#include "support/DonorFixtures.h"
#include "support/PresetFolder.h"

#include <gtest/gtest.h>

namespace
{
    // Converts a plain value to the 0-to-1 range before setting it, so values here are in each
    // parameter's own units.
    void setParameter (PluginProcessor& processor, const char* id, float value)
    {
        auto* parameter = processor.apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    float parameter (PluginProcessor& processor, const char* id)
    {
        return processor.apvts.getRawParameterValue (id)->load();
    }

    /** The value a parameter holds once given v: the framework snaps it to the parameter's grid. */
    float onGrid (PluginProcessor& processor, const char* id, float v)
    {
        // snapToLegalValue applies the parameter's range, so the expected value is the one a
        // parameter given v would actually store.
        return processor.apvts.getParameter (id)->getNormalisableRange().snapToLegalValue (v);
    }

    // Each row holds the thirteen values a built-in preset sets. phrase, midi and reverse are
    // booleans, compared as 0 or 1.
    struct TableRow
    {
        const char* name;
        float morph, grain, formant, scatter, drywet, pitch;
        bool phrase, midi, reverse;
        float attack, decay, sustain, release;
    };

    // The built-in presets as the product defines them, in list order.
    const TableRow expectedTable[] = {
        { "Init",           0.5f, 0.0f, 0.5f, 0.3f, 0.8f,   0.0f,  false, false, false, 0.01f,  0.2f,  1.0f, 0.5f },
        { "Deep Freeze",    1.0f, 0.0f, 0.8f, 0.0f, 1.0f,   0.0f,  false, false, false, 0.01f,  0.2f,  1.0f, 0.5f },
        { "Shimmer Freeze", 1.0f, 0.0f, 0.7f, 0.1f, 1.0f,   0.0f,  false, false, false, 0.01f,  0.2f,  1.0f, 0.5f },
        { "Glitch Freeze",  1.0f, 0.4f, 0.2f, 1.0f, 1.0f,   0.0f,  false, false, false, 0.01f,  0.2f,  1.0f, 0.5f },
        { "Phrase Loop",    0.3f, 0.0f, 0.3f, 0.1f, 0.9f,   0.0f,  true,  false, false, 0.01f,  0.2f,  1.0f, 0.5f },
        { "Phrase+Formant", 0.3f, 0.0f, 0.8f, 0.1f, 0.9f,   0.0f,  true,  false, false, 0.01f,  0.2f,  1.0f, 0.5f },
        { "Phrase Scatter", 0.3f, 0.2f, 0.4f, 0.8f, 0.85f,  0.0f,  true,  false, false, 0.01f,  0.2f,  1.0f, 0.5f },
        { "Grain Cloud",    0.5f, 0.9f, 0.3f, 0.8f, 0.9f,   0.0f,  false, false, false, 0.01f,  0.2f,  1.0f, 0.5f },
        { "Octave Shimmer", 0.7f, 0.0f, 0.6f, 0.1f, 0.9f,  12.0f,  false, false, false, 0.01f,  0.2f,  1.0f, 0.5f },
        { "Pitch Down",     0.7f, 0.0f, 0.6f, 0.1f, 0.9f, -12.0f,  false, false, false, 0.01f,  0.2f,  1.0f, 0.5f },
        { "MIDI Pad",       0.5f, 0.0f, 0.6f, 0.1f, 1.0f,   0.0f,  false, true,  false, 0.5f,   0.3f,  0.8f, 1.5f },
        { "MIDI Pluck",     0.4f, 0.2f, 0.4f, 0.2f, 1.0f,   0.0f,  false, true,  false, 0.005f, 0.15f, 0.0f, 0.3f },
    };

    using PresetManagerFiles = PresetFolderTest;
}

TEST (PresetManager, startsAtInitWithTwelveBuiltInPresets)
{
    PluginProcessor processor;
    auto& presets = processor.presetManager;

    EXPECT_EQ (presets.getCurrentIndex(), 0);
    EXPECT_EQ (presets.getCurrentPresetName(), "Init");
    EXPECT_EQ (presets.getNumFactoryPresets(), 12);
    EXPECT_EQ (presets.getFactoryPresets().size(), 12u);
}

TEST (PresetManager, eachBuiltInPresetSetsWhatItNamesAndKeepsTheRest)
{
    // Every index gets a fresh processor with all parameters moved off the values a preset could
    // set. A value the preset failed to set would therefore show.
    for (int index = 0; index < 12; ++index)
    {
        const auto& row = expectedTable[index];
        SCOPED_TRACE (row.name);

        PluginProcessor processor;
        // Away from every value a preset could set, and the five unnamed ones away from their defaults.
        for (auto [id, value] : { std::pair { "morph", 0.11f }, { "grain", 0.12f }, { "formant", 0.13f },
                                  { "scatter", 0.14f }, { "drywet", 0.15f }, { "pitch", 3.0f },
                                  { "reverse", 1.0f }, { "phraseEngage", 0.0f }, { "midiMode", 0.0f },
                                  { "adsrAttack", 2.0f }, { "adsrDecay", 2.0f }, { "adsrSustain", 0.5f },
                                  { "adsrRelease", 4.0f }, { "recTrigger", 1.0f }, { "engage", 1.0f },
                                  { "rootNote", 48.0f }, { "recLength", 2.0f }, { "autoEngage", 1.0f },
                                  { "latch", 1.0f }, { "effectAdsr", 1.0f } })
            setParameter (processor, id, value);

        // Slot 1 is active with seed-3 content of 3000 samples, so the donor checks below can show
        // whether a built-in preset touched it.
        DonorFixtures::fillSlot (processor.engine, 1, 3, 3000);
        processor.engine.parametersReloaded = false;

        processor.presetManager.loadPreset (index);

        EXPECT_EQ (processor.presetManager.getCurrentPresetName(), row.name);
        EXPECT_EQ (processor.presetManager.getCurrentIndex(), index);
        EXPECT_TRUE (processor.engine.parametersReloaded.load());

        // A built-in preset sets the thirteen row values and also turns recTrigger and engage off.
        // rootNote, recLength, autoEngage, latch and effectAdsr keep the values set above.
        for (auto [id, value] : { std::pair { "morph", row.morph }, { "grain", row.grain }, { "formant", row.formant },
                                  { "scatter", row.scatter }, { "drywet", row.drywet }, { "pitch", row.pitch },
                                  { "reverse", row.reverse ? 1.0f : 0.0f }, { "phraseEngage", row.phrase ? 1.0f : 0.0f },
                                  { "midiMode", row.midi ? 1.0f : 0.0f }, { "adsrAttack", row.attack },
                                  { "adsrDecay", row.decay }, { "adsrSustain", row.sustain }, { "adsrRelease", row.release },
                                  { "recTrigger", 0.0f }, { "engage", 0.0f },
                                  { "rootNote", 48.0f }, { "recLength", 2.0f }, { "autoEngage", 1.0f },
                                  { "latch", 1.0f }, { "effectAdsr", 1.0f } })
            EXPECT_NEAR (parameter (processor, id), onGrid (processor, id, value), 1.0e-6f) << id;

        // The donor and the slots are not a built-in preset's business.
        EXPECT_EQ (processor.engine.activeSlot.load(), 1);
        EXPECT_TRUE (DonorFixtures::slotHolds (processor.engine, 1, 3, 3000));
        EXPECT_EQ (processor.engine.storedDonorLength.load(), 3000);
        EXPECT_TRUE (DonorFixtures::holds (processor.engine.donorBuffer, 3, 3000));
    }
}

TEST (PresetManager, steppingWrapsBothWaysWithoutPresetFiles)
{
    PluginProcessor processor;
    auto& presets = processor.presetManager;
    ASSERT_EQ (presets.getNumPresets(), 12);

    // Index 11 is the last of the twelve. Next wraps to 0, previous from 0 wraps to 11 (MIDI
    // Pluck), and previous again gives 10.
    presets.loadPreset (11);
    presets.nextPreset();
    EXPECT_EQ (presets.getCurrentIndex(), 0);
    EXPECT_EQ (presets.getCurrentPresetName(), "Init");

    presets.previousPreset();
    EXPECT_EQ (presets.getCurrentIndex(), 11);
    EXPECT_EQ (presets.getCurrentPresetName(), "MIDI Pluck");

    presets.previousPreset();
    EXPECT_EQ (presets.getCurrentPresetName(), "MIDI Pad");
}

TEST_F (PresetManagerFiles, positionsAreClampedAndSteppingRunsThroughTheFiles)
{
    writeFile ("one.veltramor");
    writeFile ("two.veltramor");
    writeFile ("three.veltramor");

    PluginProcessor processor;
    auto& presets = processor.presetManager;
    // Three files make 15 positions: 12 built-in presets, then the files sorted by upper-cased
    // name as ONE, THREE, TWO at indices 12, 13 and 14.
    ASSERT_EQ (presets.getNumPresets(), 15);

    // loadPreset clamps -5 to 0 and 1000 to the last index, 14, which is the file named two.
    presets.loadPreset (-5);
    EXPECT_EQ (presets.getCurrentIndex(), 0);
    EXPECT_EQ (presets.getCurrentPresetName(), "Init");

    presets.loadPreset (1000);
    EXPECT_EQ (presets.getCurrentIndex(), 14);
    EXPECT_EQ (presets.getCurrentPresetName(), "two");

    // Stepping wraps across the whole list, files included: 14 goes to 0, 0 goes back to 14, and
    // 11 steps into the first file at 12.
    presets.nextPreset();
    EXPECT_EQ (presets.getCurrentIndex(), 0);

    presets.previousPreset();
    EXPECT_EQ (presets.getCurrentIndex(), 14);

    presets.loadPreset (11);
    presets.nextPreset();
    EXPECT_EQ (presets.getCurrentIndex(), 12);
    EXPECT_EQ (presets.getCurrentPresetName(), "one");
}

TEST_F (PresetManagerFiles, filesAreSortedByUpperCasedPath)
{
    // Worked case: B2, ab and a_x upper-case to B2, AB and A_X. AB and A_X differ at 'B' (0x42)
    // versus '_', so the order is ab, a_x, B2. In the second case, A, A2 and B give A, a2, b.
    struct Case { std::vector<const char*> names; std::vector<const char*> expected; };

    // Upper-casing puts "_" (0x5F) after every letter: neither byte order nor lower-casing does.
    for (const auto& c : { Case { { "B2", "ab", "a_x" }, { "ab", "a_x", "B2" } },
                           Case { { "b", "a2", "A" }, { "A", "a2", "b" } } })
    {
        // The folder is cleared between cases, so each list holds only that case's files.
        folder().deleteRecursively();

        for (auto* name : c.names)
            writeFile (juce::String (name) + ".veltramor");

        PluginProcessor processor;
        const auto& paths = processor.presetManager.getUserPresetPaths();
        ASSERT_EQ (paths.size(), (int) c.expected.size());

        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ (paths[(int) i].getFileNameWithoutExtension(), c.expected[i]);
    }
}

TEST_F (PresetManagerFiles, onlyVisiblePresetFilesDirectlyInTheFolderAreListed)
{
    writeFile ("listed.veltramor");
    writeFile ("notes.txt");
    writeFile ("sub/nested.veltramor");
    folder().getChildFile ("folder.veltramor").createDirectory();

    // What a save interrupted by a crash leaves behind, and any other hidden file.
    writeFile (".Deep Freeze_temp5f3a91c2.veltramor");
    writeFile (".hidden.veltramor");

    PluginProcessor processor;
    const auto& paths = processor.presetManager.getUserPresetPaths();

    // Only listed.veltramor counts. Other extensions, files in subfolders, a directory named like
    // a preset and hidden files are all left out.
    ASSERT_EQ (paths.size(), 1);
    EXPECT_EQ (paths[0].getFileName(), "listed.veltramor");
}

TEST_F (PresetManagerFiles, aListedFileThatHasGoneMovesThePositionAndLoadsNothing)
{
    const auto file = writeFile ("gone.veltramor");
    PluginProcessor processor;
    file.deleteFile();
    setParameter (processor, "morph", 0.25f);

    // The file was deleted after the processor built its list, so index 12 still exists. Loading
    // it moves the position there, but the name stays Init and morph stays 0.25.
    processor.presetManager.loadPreset (12);

    EXPECT_EQ (processor.presetManager.getCurrentIndex(), 12);
    EXPECT_EQ (processor.presetManager.getCurrentPresetName(), "Init");
    EXPECT_EQ (parameter (processor, "morph"), 0.25f);
}

//==============================================================================
TEST_F (PresetManagerFiles, savingUnderAChosenNameWritesAPresetFileAndPointsAtIt)
{
    // chosen is the name passed to savePresetAs and written is the file that must appear. A
    // missing or different extension becomes .veltramor.
    struct Case { const char* chosen; const char* written; };

    for (const auto& c : { Case { "Mine", "Mine.veltramor" },
                           Case { "Other.txt", "Other.veltramor" },
                           Case { "Third.veltramor", "Third.veltramor" } })
    {
        SCOPED_TRACE (c.chosen);
        folder().deleteRecursively();
        // aaa and zzz sort on either side of the new file, so after saving the list has 15 entries
        // and the new file sits at 13.
        writeFile ("aaa.veltramor");
        writeFile ("zzz.veltramor");

        PluginProcessor processor;
        setParameter (processor, "morph", 0.25f);
        processor.engine.parametersReloaded = false;

        processor.presetManager.savePresetAs (folder().getChildFile (c.chosen));

        const auto written = folder().getChildFile (c.written);
        EXPECT_TRUE (written.existsAsFile());
        EXPECT_EQ (processor.presetManager.getCurrentPresetName(), written.getFileNameWithoutExtension());
        EXPECT_EQ (processor.presetManager.getNumPresets(), 15);
        EXPECT_EQ (processor.presetManager.getCurrentIndex(), 13);
        EXPECT_EQ (parameter (processor, "morph"), 0.25f);
        // Saving does not reload the parameters, so morph keeps 0.25 and the reload flag stays
        // false.
        EXPECT_FALSE (processor.engine.parametersReloaded.load());
        // A file under the chosen name may exist only when that name is also the written one;
        // Other.txt must not appear.
        EXPECT_FALSE (folder().getChildFile (c.chosen).existsAsFile() && juce::String (c.chosen) != c.written);
    }
}

TEST_F (PresetManagerFiles, savingIntoAnotherFolderKeepsTheListAndThePosition)
{
    writeFile ("listed.veltramor");
    PluginProcessor processor;
    processor.presetManager.loadPreset (3);

    // This target lies outside the preset folder. The file is written there and its name becomes
    // current, but the list stays at 13 (12 built-in plus listed) and the position stays at 3.
    const auto elsewhere = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("elsewhere/Away");
    processor.presetManager.savePresetAs (elsewhere);

    EXPECT_TRUE (elsewhere.withFileExtension (".veltramor").existsAsFile());
    EXPECT_EQ (processor.presetManager.getCurrentPresetName(), "Away");
    EXPECT_EQ (processor.presetManager.getNumPresets(), 13);
    EXPECT_EQ (processor.presetManager.getCurrentIndex(), 3);
    elsewhere.getParentDirectory().deleteRecursively();
}

TEST_F (PresetManagerFiles, cancellingTheSaveDialogChangesNothing)
{
    PluginProcessor processor;
    processor.presetManager.loadPreset (2);

    // An empty File is handled as a cancelled dialog. Nothing is written, and the name and index
    // stay.
    processor.presetManager.savePresetAs (juce::File());

    EXPECT_FALSE (folder().exists() && folder().getNumberOfChildFiles (juce::File::findFiles) > 0);
    EXPECT_EQ (processor.presetManager.getCurrentPresetName(), "Shimmer Freeze");
    EXPECT_EQ (processor.presetManager.getCurrentIndex(), 2);
}

TEST_F (PresetManagerFiles, aFileOnlyTheAddedExtensionPointsAtIsReplacedOnlyWhenTheUserAgrees)
{
    const RawBlock original = RawBlock().text ("keep me");

    for (auto agree : { false, true })
    {
        SCOPED_TRACE (agree);
        folder().deleteRecursively();
        const auto existing = writeFile ("Song.veltramor", original);

        PluginProcessor processor;
        juce::File asked;
        // The question hook records which file it was asked about and answers at once with agree.
        processor.presetManager.setReplaceQuestion ([&] (const juce::File& file, std::function<void (bool)> answer)
        {
            asked = file;
            answer (agree);
        });

        // Song has no extension, and adding .veltramor lands on the existing file, which is what
        // raises the question.
        processor.presetManager.savePresetAs (folder().getChildFile ("Song"));

        EXPECT_EQ (asked, existing);
        juce::MemoryBlock content;
        existing.loadFileAsData (content);
        // The old content survives only when the user refuses. On agree the file is replaced and
        // becomes index 12, the only file in the list; otherwise the position stays at Init, index
        // 0.
        EXPECT_EQ (content == original.block(), ! agree);
        EXPECT_EQ (processor.presetManager.getCurrentPresetName(), agree ? "Song" : "Init");
        EXPECT_EQ (processor.presetManager.getCurrentIndex(), agree ? 12 : 0);
    }
}

TEST_F (PresetManagerFiles, aReplaceAnswerArrivingAfterTheManagerIsGoneDoesNothing)
{
    const auto existing = writeFile ("Late.veltramor", RawBlock().text ("keep me"));
    std::function<void (bool)> pending;

    {
        PluginProcessor processor;
        processor.presetManager.setReplaceQuestion ([&] (const juce::File&, std::function<void (bool)> answer)
        {
            // The answer callback is kept beyond the processor's lifetime, so it can be called
            // after the manager has been destroyed.
            pending = std::move (answer);
        });
        processor.presetManager.savePresetAs (folder().getChildFile ("Late"));
    }

    ASSERT_TRUE (pending != nullptr);
    // Answering yes late must leave the existing file's text unchanged.
    pending (true);
    EXPECT_EQ (existing.loadFileAsString(), "keep me");
}

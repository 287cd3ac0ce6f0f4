#pragma once

#include "presets/PresetManager.h"
#include "support/RawBlock.h"

#include <gtest/gtest.h>

/** Gives each test an empty presets folder (under the scratch home) and removes it afterwards. */
class PresetFolderTest : public ::testing::Test
{
protected:
    void SetUp() override    { folder().deleteRecursively(); }
    void TearDown() override { folder().deleteRecursively(); }

    static juce::File folder() { return PresetManager::getPresetsFolder(); }

    /** Writes a file into the presets folder (or anywhere, given a full path). */
    static juce::File writeFile (const juce::String& name, const RawBlock& content = RawBlock().int32 (0))
    {
        const auto file = juce::File::isAbsolutePath (name) ? juce::File (name) : folder().getChildFile (name);
        file.getParentDirectory().createDirectory();
        file.replaceWithData (content.data(), (size_t) content.size());
        return file;
    }
};

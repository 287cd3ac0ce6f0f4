#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

TEST (EditorConstruction, aFreshEditorOpensAtTheDefaultSizeWithItsLogo)
{
    PluginProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    auto* pluginEditor = dynamic_cast<PluginEditor*> (editor.get());
    ASSERT_NE (pluginEditor, nullptr);

    EXPECT_EQ (pluginEditor->getWidth(), 540);
    EXPECT_EQ (pluginEditor->getHeight(), 600);
    EXPECT_NE (pluginEditor->logo, nullptr);
}

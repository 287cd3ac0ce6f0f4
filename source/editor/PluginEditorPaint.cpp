#include "editor/PluginEditor.h"

#include "processor/PluginProcessor.h"

void PluginEditor::timerCallback()
{
    repaintPresetBandIfChanged();
}

void PluginEditor::paint (juce::Graphics&)
{
}

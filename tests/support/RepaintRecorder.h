#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/** Records the areas a component asks to repaint, and repaints of children passed up to it. The
    component owns it once installed; remove it again (setCachedComponentImage (nullptr)) before
    rendering the component.
*/
struct RepaintRecorder : juce::CachedComponentImage
{
    static RepaintRecorder& installOn (juce::Component& component)
    {
        auto* recorder = new RepaintRecorder();
        component.setCachedComponentImage (recorder);
        recorder->clear();   // installing it repaints the component once
        return *recorder;
    }

    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { ++wholeRepaints; return true; }
    bool invalidate (const juce::Rectangle<int>& area) override { areas.push_back (area); return true; }
    void releaseResources() override {}

    void clear()
    {
        areas.clear();
        wholeRepaints = 0;
    }

    std::vector<juce::Rectangle<int>> areas;
    int wholeRepaints = 0;
};

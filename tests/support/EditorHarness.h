#pragma once

#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"
#include "support/GlyphRecorder.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <utility>

/** A processor with an open editor, and the few moves a user or a host makes on them. */
struct EditorHarness
{
    EditorHarness() = default;

    /** An editor at the given size, shown, so that its repaint requests are passed on. */
    EditorHarness (int width, int height)
    {
        editor->setSize (width, height);
        editor->setVisible (true);
    }

    PluginProcessor processor;
    std::unique_ptr<PluginEditor> editor = std::make_unique<PluginEditor> (processor);

    /** One tick of the editor's display timer, without waiting for it. */
    void tick() { editor->timerCallback(); }

    /** Sets a parameter the way a host does, in its own units. */
    void setParameter (const juce::String& id, float value)
    {
        auto* parameter = processor.apvts.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    float rawValue (const juce::String& id) const
    {
        return processor.apvts.getRawParameterValue (id)->load();
    }

    /** A click as triggerClick delivers it, without waiting for the message loop. */
    static void click (juce::Button& button)
    {
        constexpr int buttonClickCommand = 0x2f3f4f99;
        static_cast<juce::Component&> (button).handleCommandMessage (buttonClickCommand);
    }

    /** The editor's panel painted whole in one pass, without its controls, with its texts. */
    static GlyphRecorder::Snapshot renderPanel (PluginEditor& editor)
    {
        return GlyphRecorder::render (editor.getWidth(), editor.getHeight(), [&] (juce::Graphics& g) { editor.paintWholePanel (g); });
    }

    /** The panel painted whole, then the visible controls over it, as the window shows them. Its
        texts include those that paint() takes from its image of the panel's fixed parts. */
    static GlyphRecorder::Snapshot renderWindow (PluginEditor& editor)
    {
        return GlyphRecorder::render (editor.getWidth(), editor.getHeight(), [&] (juce::Graphics& g)
        {
            editor.paintWholePanel (g);

            for (auto* child : editor.getChildren())
            {
                if (! child->isVisible())
                    continue;

                juce::Graphics::ScopedSaveState state (g);
                g.reduceClipRegion (child->getBounds());
                g.setOrigin (child->getPosition());
                child->paintEntireComponent (g, false);
            }
        });
    }

    /** Every size the editor's constrainer lets a user or a host give it, dragging either edge. */
    static std::set<std::pair<int, int>> allowedSizes (PluginEditor& editor)
    {
        auto& constrainer = *editor.getConstrainer();
        const juce::Rectangle<int> noScreenLimit (1 << 20, 1 << 20);
        std::set<std::pair<int, int>> sizes;

        for (int extent = 300; extent <= 1200; ++extent)
        {
            juce::Rectangle<int> wider (0, 0, extent, editor.getHeight());
            constrainer.checkBounds (wider, editor.getBounds(), noScreenLimit, false, false, false, true);
            sizes.insert ({ wider.getWidth(), wider.getHeight() });

            juce::Rectangle<int> taller (0, 0, editor.getWidth(), extent);
            constrainer.checkBounds (taller, editor.getBounds(), noScreenLimit, false, false, true, false);
            sizes.insert ({ taller.getWidth(), taller.getHeight() });
        }

        return sizes;
    }

    void reopenEditor()
    {
        editor.reset();
        editor = std::make_unique<PluginEditor> (processor);
    }
};

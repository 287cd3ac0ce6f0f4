#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
    /** Fills the engine's display records as a captured donor with a live input would. */
    void publishDisplayData (PluginProcessor& processor)
    {
        auto& engine = processor.engine;
        engine.spectrumSnapshot.valid = true;
        engine.waveformSnapshot.valid = true;
        engine.detectedPitch = { 220.0f, 57, -12.0f, true };

        for (int band = 0; band < 256; ++band)
        {
            engine.spectrumSnapshot.donorLevels[band] = 0.3f / (1.0f + 0.05f * (float) band);
            engine.spectrumSnapshot.inputLevels[band] = 0.1f / (1.0f + 0.1f * (float) band);
        }

        for (int column = 0; column < 512; ++column)
            engine.waveformSnapshot.peaks[column] = std::abs (std::sin (0.05f * (float) column));

        engine.donorLength = maxDonorSamples / 2;
        engine.storedDonorLength = maxDonorSamples / 2;
        engine.playPositionNormalised = 0.3f;
    }

    /** Collects the areas a child asks its parent to repaint. */
    struct RepaintCollector : juce::CachedComponentImage
    {
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { areas.clear(); areas.add (owner->getLocalBounds()); return true; }
        bool invalidate (const juce::Rectangle<int>& area) override { areas.add (area); return true; }
        void releaseResources() override {}

        juce::Component* owner = nullptr;
        juce::RectangleList<int> areas;
    };
}

// One full paint of the largest window with every part of the donor display drawn; the panel is
// painted whole on resizes, preset changes and long-slider moves. The benchmarks' main sets up
// the message manager the editor needs.
static void BM_EditorFullPaintAtLargestSize (benchmark::State& state)
{
    PluginProcessor processor;
    std::unique_ptr<PluginEditor> editor (dynamic_cast<PluginEditor*> (processor.createEditorIfNeeded()));
    editor->stopTimer();
    editor->setSize (900, 1000);

    publishDisplayData (processor);
    processor.apvts.getParameter ("phraseEngage")->setValueNotifyingHost (1.0f);
    processor.apvts.getParameter ("midiMode")->setValueNotifyingHost (1.0f);
    editor->timerCallback();

    juce::Image image (juce::Image::ARGB, 900, 1000, true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        editor->paintEntireComponent (g, false);
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_EditorFullPaintAtLargestSize)->Unit (benchmark::kMillisecond);

// What one timer tick costs while a freeze plays: the tick itself, then the areas it asked to
// repaint, painted with the controls inside them. The spectrum and the play position move on
// every tick, as they do while the engine runs its frames.
static void BM_EditorTimerTickRepaintWhileFreezePlays (benchmark::State& state)
{
    const auto width = (int) state.range (0), height = (int) state.range (1);

    PluginProcessor processor;
    std::unique_ptr<PluginEditor> editor (dynamic_cast<PluginEditor*> (processor.createEditorIfNeeded()));
    editor->stopTimer();

    juce::Component window;
    window.setSize (width, height);
    window.addAndMakeVisible (*editor);
    editor->setBounds (0, 0, width, height);
    window.setVisible (true);

    auto* collector = new RepaintCollector();
    collector->owner = &window;
    window.setCachedComponentImage (collector);

    publishDisplayData (processor);
    processor.apvts.getParameter ("engage")->setValueNotifyingHost (1.0f);
    processor.apvts.getParameter ("phraseEngage")->setValueNotifyingHost (1.0f);
    editor->timerCallback();

    juce::Image image (juce::Image::ARGB, width, height, true);
    {
        juce::Graphics g (image);
        editor->paintEntireComponent (g, false);
    }

    auto& engine = processor.engine;
    int tick = 0;

    for (auto _ : state)
    {
        ++tick;

        state.PauseTiming();
        for (int band = 0; band < 256; ++band)
        {
            const auto wobble = 1.0f + 0.5f * std::sin (0.3f * (float) (band + tick));
            engine.spectrumSnapshot.inputLevels[band] = 0.1f * wobble / (1.0f + 0.1f * (float) band);
            engine.spectrumSnapshot.donorLevels[band] = 0.3f * wobble / (1.0f + 0.05f * (float) band);
        }
        engine.playPositionNormalised = std::fmod (0.01f * (float) tick, 1.0f);
        collector->areas.clear();
        state.ResumeTiming();

        editor->timerCallback();

        juce::Graphics g (image);
        if (g.reduceClipRegion (collector->areas))
            editor->paintEntireComponent (g, false);

        benchmark::ClobberMemory();
    }

    window.setCachedComponentImage (nullptr);
    window.removeChildComponent (editor.get());
}
BENCHMARK (BM_EditorTimerTickRepaintWhileFreezePlays)
    ->Args ({ 540, 600 })
    ->Args ({ 900, 1000 })
    ->Unit (benchmark::kMillisecond);

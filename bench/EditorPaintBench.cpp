#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>

// One full paint of the largest window with every part of the donor display drawn; the timer
// asks for about 15 of these a second while the window is open. The benchmarks' main sets up the
// message manager the editor needs.
static void BM_EditorFullPaintAtLargestSize (benchmark::State& state)
{
    PluginProcessor processor;
    std::unique_ptr<PluginEditor> editor (dynamic_cast<PluginEditor*> (processor.createEditorIfNeeded()));
    editor->stopTimer();
    editor->setSize (900, 1000);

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
    engine.playPositionNormalised = 0.3f;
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

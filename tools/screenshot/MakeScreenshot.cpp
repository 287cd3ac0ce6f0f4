// Renders the editor with a captured phrase frozen and looping into a PNG, without a display: the
// README's picture of the window. Usage: VeltramorScreenshot <output.png> [width height]

#include "editor/PluginEditor.h"
#include "processor/ParameterIds.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <iostream>

namespace
{
    constexpr double sampleRate = 44100.0;
    constexpr int blockSize = 512;

    void setParameter (PluginProcessor& processor, const char* id, float value)
    {
        auto* parameter = processor.apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    /** A swelling chord with a little noise, so that the spectrum and waveform have something to show. */
    void runChord (PluginProcessor& processor, int numBlocks, juce::int64& position)
    {
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (7);

        for (int b = 0; b < numBlocks; ++b)
        {
            for (int i = 0; i < blockSize; ++i, ++position)
            {
                const auto t = (double) position / sampleRate;
                const auto swell = 0.55 + 0.45 * std::sin (2.0 * juce::MathConstants<double>::pi * 0.7 * t);
                auto value = 0.0;

                for (const auto root : { 110.0, 164.8, 277.2 })
                    for (int harmonic = 1; harmonic <= 24; ++harmonic)
                        value += std::sin (2.0 * juce::MathConstants<double>::pi * root * harmonic * t) / (harmonic * 1.5);

                const auto sample = (float) (0.12 * swell * value) + 0.01f * (random.nextFloat() - 0.5f);
                block.setSample (0, i, sample);
                block.setSample (1, i, sample);
            }

            processor.processBlock (block, midi);
        }
    }
}

int main (int argc, char* argv[])
{
    if (argc != 2 && argc != 4)
    {
        std::cerr << "usage: VeltramorScreenshot <output.png> [width height]\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    const auto output = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    const auto width = argc == 4 ? std::atoi (argv[2]) : 540;
    const auto height = argc == 4 ? std::atoi (argv[3]) : 600;

    PluginProcessor processor;
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    // The phrase's scatter jumps draw from a generator seeded by the clock; a fixed seed gives
    // the same play position, and so the same picture, on every run.
    processor.engine.random.setSeed (2049);

    // Capture two seconds, then let the freeze and the phrase loop play a while.
    juce::int64 position = 0;
    setParameter (processor, ParameterIds::recLength, 2.0f);
    setParameter (processor, ParameterIds::formant, 0.5f);
    setParameter (processor, ParameterIds::scatter, 0.3f);
    setParameter (processor, ParameterIds::recTrigger, 1.0f);
    runChord (processor, (int) (2.2 * sampleRate) / blockSize, position);
    setParameter (processor, ParameterIds::recTrigger, 0.0f);
    setParameter (processor, ParameterIds::engage, 1.0f);
    setParameter (processor, ParameterIds::phraseEngage, 1.0f);
    runChord (processor, (int) (1.3 * sampleRate) / blockSize, position);

    PluginEditor editor (processor);
    editor.setSize (width, height);
    editor.setVisible (true);

    for (int tick = 0; tick < 4; ++tick)
    {
        runChord (processor, 3, position);
        editor.timerCallback();
    }

    // The window as it shows: paint() with the image of the panel's fixed parts, then the controls.
    const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);

    output.deleteFile();
    juce::FileOutputStream stream (output);
    juce::PNGImageFormat png;

    if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
    {
        std::cerr << "could not write " << output.getFullPathName() << "\n";
        return 1;
    }

    std::cout << "wrote " << output.getFullPathName() << " (" << width << " x " << height << ")\n";
    return 0;
}

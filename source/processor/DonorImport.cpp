#include "processor/DonorImport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace
{
    // A damaged header can declare a negative length or thousands of channels; such a file is
    // refused like any unreadable one rather than emptying the slot or hanging the reader.
    bool isPlausible (const juce::AudioFormatReader& reader)
    {
        return reader.lengthInSamples >= 0
            && reader.numChannels > 0
            && reader.numChannels <= DonorImport::maxPlausibleChannels
            && reader.bitsPerSample <= DonorImport::maxPlausibleBitsPerSample;
    }

    // One NaN in the donor would reach the limiter and latch it at full scale.
    void replaceNonFiniteSamples (juce::AudioBuffer<float>& audio)
    {
        for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        {
            auto* samples = audio.getWritePointer (channel);

            for (int i = 0; i < audio.getNumSamples(); ++i)
                if (! std::isfinite (samples[i]))
                    samples[i] = 0.0f;
        }
    }
}

std::optional<juce::AudioBuffer<float>> DonorImport::readDonorFile (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr || ! isPlausible (*reader))
        return std::nullopt;

    const auto numSamples = (int) juce::jlimit ((juce::int64) 0, (juce::int64) maxDonorSamples, reader->lengthInSamples);
    const auto numChannels = (int) juce::jmin (reader->numChannels, 2u);

    juce::AudioBuffer<float> audio (numChannels, numSamples);
    audio.clear();

    // Samples the reader cannot deliver stay silent.
    if (numSamples > 0)
        reader->read (audio.getArrayOfWritePointers(), numChannels, 0, numSamples);

    replaceNonFiniteSamples (audio);
    return audio;
}

bool DonorImport::importDonorFile (PluginProcessor& processor, const juce::File& file)
{
    const auto audio = readDonorFile (file);

    if (! audio.has_value())
        return false;

    auto& engine = processor.engine;
    const auto midiMode = processor.apvts.getRawParameterValue ("midiMode")->load() > 0.5f;

    {
        DonorHandover::WriteScope scope (engine.handover);

        engine.loadDonorIntoActiveSlot (*audio, audio->getNumSamples());

        if (! midiMode)
            engine.setFreezeEngaged (true);
    }

    processor.noteStateChanged();

    // Already on the message thread: switch "engage" on now rather than after a timer tick, so
    // no block in between reads it off and fades the new freeze out again.
    if (! midiMode)
        processor.setEngageOnMessageThread();

    return true;
}

void DonorImport::importChosenFile (const PluginProcessor::LivenessToken& liveness, const juce::File& file)
{
    if (liveness == nullptr || *liveness == nullptr)
        return;

    importDonorFile (**liveness, file);
}

void DonorImport::onDonorFileChosen (const juce::FileChooser& chooser, const PluginProcessor::LivenessToken& liveness)
{
    const auto results = chooser.getResults();

    if (results.isEmpty())
        return;

    importChosenFile (liveness, results.getReference (0));
}

//==============================================================================
// The import's dialog, launched per press; its completion holds the processor only through the
// liveness token.
void PluginProcessor::importDonorFromFile()
{
    auto chooser = std::make_shared<juce::FileChooser> ("Import audio as donor",
                                                        juce::File::getSpecialLocation (juce::File::userDocumentsDirectory),
                                                        DonorImport::filePatterns, true);

    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [chooser, liveness = getLivenessToken()] (const juce::FileChooser& finished)
                          {
                              DonorImport::onDonorFileChosen (finished, liveness);
                          });
}

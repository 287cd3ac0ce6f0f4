#include "processor/DonorImport.h"

#include "processor/DonorSamples.h"
#include "processor/ParameterIds.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/stat.h>

namespace
{
    // Opening a named pipe waits until something writes to it, and a device may never end: only a
    // regular file (after following links) that holds bytes is opened at all.
    bool isNonEmptyRegularFile (const juce::File& file)
    {
       #if JUCE_WINDOWS
        return file.existsAsFile() && file.getSize() > 0;
       #else
        struct stat info {};
        return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0
            && S_ISREG (info.st_mode)
            && info.st_size > 0;
       #endif
    }

    // A damaged header can declare a negative length or thousands of channels; such a file is
    // refused like any unreadable one rather than emptying the slot or hanging the reader.
    bool isPlausible (const juce::AudioFormatReader& reader)
    {
        return reader.lengthInSamples >= 0
            && reader.numChannels > 0
            && reader.numChannels <= DonorImport::maxPlausibleChannels
            && reader.bitsPerSample <= DonorImport::maxPlausibleBitsPerSample;
    }

    // The framework makes WAV and AIFF readers for any depth but copies samples only for these;
    // any other depth (12 or 20 bits, 64-bit float) would read as silence. The compressed formats
    // decode every depth they accept through their own libraries.
    bool decodesSamples (const juce::AudioFormatReader& reader)
    {
        static const juce::String wavName = juce::WavAudioFormat().getFormatName();
        static const juce::String aiffName = juce::AiffAudioFormat().getFormatName();

        if (reader.getFormatName() != wavName && reader.getFormatName() != aiffName)
            return true;

        if (reader.usesFloatingPointData)
            return reader.bitsPerSample == 32;

        return reader.bitsPerSample == 8 || reader.bitsPerSample == 16
            || reader.bitsPerSample == 24 || reader.bitsPerSample == 32;
    }
}

std::optional<juce::AudioBuffer<float>> DonorImport::readDonorFile (const juce::File& file)
{
    if (! isNonEmptyRegularFile (file))
        return std::nullopt;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    // A file without audio is refused too: it would empty the slot for nothing.
    if (reader == nullptr || ! isPlausible (*reader) || ! decodesSamples (*reader) || reader->lengthInSamples == 0)
        return std::nullopt;

    const auto numSamples = (int) juce::jlimit ((juce::int64) 0, (juce::int64) maxDonorSamples, reader->lengthInSamples);
    const auto numChannels = (int) juce::jmin (reader->numChannels, 2u);

    juce::AudioBuffer<float> audio (numChannels, numSamples);
    audio.clear();

    // Samples the reader cannot deliver stay silent.
    reader->read (audio.getArrayOfWritePointers(), numChannels, 0, numSamples);

    sanitiseDonorSamples (audio);
    return audio;
}

bool DonorImport::importDonorFile (PluginProcessor& processor, const juce::File& file)
{
    const auto audio = readDonorFile (file);

    if (! audio.has_value())
        return false;

    auto& engine = processor.engine;
    const auto midiMode = processor.apvts.getRawParameterValue (ParameterIds::midiMode)->load() > 0.5f;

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

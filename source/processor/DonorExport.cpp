#include "processor/DonorExport.h"

#include "engine/SpectralEngine.h"
#include "processor/FileReplacement.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
    constexpr int writeBufferBytes = 16384;
    constexpr int bitsPerSample = 32;
}

std::optional<DonorExport::Snapshot> DonorExport::takeSnapshot (SpectralEngine& engine, double processorSampleRate)
{
    const auto numChannels = engine.donorBuffer.getNumChannels();

    if (numChannels <= 0 || engine.storedDonorLength.load (std::memory_order_relaxed) <= 0)
        return std::nullopt;

    Snapshot snapshot;
    snapshot.sampleRate = processorSampleRate > 0.0 ? processorSampleRate : defaultSampleRate;

    // Sized for the largest donor before the copy: the copy may run more than once and must not allocate.
    snapshot.donor.setSize (numChannels, maxDonorSamples, false, false, true);
    int numSamples = 0;

    engine.handover.readConsistently ([&]
    {
        numSamples = juce::jlimit (0, maxDonorSamples, engine.storedDonorLength.load (std::memory_order_acquire));

        for (int channel = 0; channel < numChannels; ++channel)
            juce::FloatVectorOperations::copy (snapshot.donor.getWritePointer (channel),
                                               engine.donorBuffer.getReadPointer (channel), numSamples);
    });

    if (numSamples <= 0)
        return std::nullopt;

    snapshot.donor.setSize (numChannels, numSamples, true, false, false);
    return snapshot;
}

juce::File DonorExport::proposedFile()
{
    // On Linux the lookup names ~/Desktop whether or not it exists, and a dialog opened in a
    // missing folder hands back a file that cannot be written.
    for (const auto location : { juce::File::userDesktopDirectory, juce::File::userHomeDirectory })
        if (const auto folder = juce::File::getSpecialLocation (location); folder.isDirectory())
            return folder.getChildFile (proposedFileName);

    return {};
}

juce::File DonorExport::withWavExtension (const juce::File& chosen)
{
    if (chosen.getFileExtension().toLowerCase() == ".wav")
        return chosen;

    return chosen.withFileExtension ("wav");
}

bool DonorExport::writeDonorWavFile (const Snapshot& snapshot, const juce::File& target)
{
    const auto numChannels = snapshot.donor.getNumChannels();
    const auto numSamples = snapshot.donor.getNumSamples();

    if (numChannels <= 0 || numSamples <= 0 || target == juce::File())
        return false;

    // Written beside the target and moved over it once complete; a write-protected file, or one
    // that is no regular file, is left alone.
    FileReplacement replacement (target);

    if (! replacement.isAllowed())
        return false;

    {
        auto stream = std::make_unique<juce::FileOutputStream> (replacement.getTemporaryFile(), writeBufferBytes);

        if (! stream->openedOk())
            return false;

        juce::WavAudioFormat wav;
        auto* const rawStream = stream.get();
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (rawStream, snapshot.sampleRate,
                                                                              (unsigned int) numChannels,
                                                                              bitsPerSample, {}, 0));

        // Without a writer the stream is still ours and closes here.
        if (writer == nullptr)
            return false;

        stream.release();

        if (! writer->writeFromFloatArrays (snapshot.donor.getArrayOfReadPointers(), numChannels, numSamples))
            return false;

        writer->flush();

        if (rawStream->getStatus().failed())
            return false;
    }

    return replacement.commit();
}

void DonorExport::exportToChosenFile (std::shared_ptr<const Snapshot> snapshot, const juce::File& chosen,
                                      const ReplaceQuestion& askBeforeReplacing)
{
    if (snapshot == nullptr)
        return;

    const auto target = withWavExtension (chosen);

    // The user chose a different name; replacing a file under the name we made up needs their word.
    if (target != chosen && target.exists() && askBeforeReplacing != nullptr)
    {
        askBeforeReplacing (target, [snapshot, target] (bool replace)
        {
            if (replace)
                writeDonorWavFile (*snapshot, target);
        });
        return;
    }

    writeDonorWavFile (*snapshot, target);
}

void DonorExport::onExportFileChosen (const juce::FileChooser& chooser, std::shared_ptr<const Snapshot> snapshot)
{
    const auto results = chooser.getResults();

    if (results.isEmpty())
        return;

    exportToChosenFile (std::move (snapshot), results.getReference (0), askUserBeforeReplacing);
}

void DonorExport::askUserBeforeReplacing (const juce::File& file, std::function<void (bool replace)> answer)
{
    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon,
                                        "Replace existing file?",
                                        "\"" + file.getFileName() + "\" already exists. Replace it with the donor?",
                                        "Replace", "Cancel", nullptr,
                                        juce::ModalCallbackFunction::create ([answer = std::move (answer)] (int result)
                                        {
                                            answer (result != 0);
                                        }));
}

//==============================================================================
// The export's dialog, launched per press; its completion holds the copy and nothing of the
// processor, so it still writes when the processor is gone.
void PluginProcessor::exportActiveDonorSlotToWav()
{
    auto snapshot = DonorExport::takeSnapshot (engine, getSampleRate());

    if (! snapshot.has_value())
        return;

    auto chooser = std::make_shared<juce::FileChooser> ("Export donor audio as WAV", DonorExport::proposedFile(),
                                                        "*.wav", true);
    auto copy = std::make_shared<const DonorExport::Snapshot> (std::move (*snapshot));

    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                          [chooser, copy] (const juce::FileChooser& finished)
                          {
                              DonorExport::onExportFileChosen (finished, copy);
                          });
}

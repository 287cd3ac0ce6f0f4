#include "processor/DonorImport.h"

#include "processor/DonorSamples.h"
#include "processor/ParameterIds.h"

#include <sndfile.h>

#include <limits>
#include <memory>
#include <sys/stat.h>
#include <vector>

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

    // libsndfile recognises a format by the file's bytes; the extension still decides whether the
    // file is one the dialog offers at all, so a WAV file renamed to .txt stays unread.
    bool hasOfferedExtension (const juce::File& file)
    {
        return file.hasFileExtension (juce::String (DonorImport::filePatterns).removeCharacters ("*"));
    }

    /** libsndfile reads through this stream rather than by path, so the file is opened once, by
        the framework, on every platform. */
    struct StreamIo
    {
        static sf_count_t length (void* stream)
        {
            return static_cast<juce::FileInputStream*> (stream)->getTotalLength();
        }

        static sf_count_t seek (sf_count_t offset, int whence, void* stream)
        {
            auto& in = *static_cast<juce::FileInputStream*> (stream);
            const auto base = whence == SEEK_CUR ? in.getPosition()
                            : whence == SEEK_END ? in.getTotalLength()
                                                 : (juce::int64) 0;

            // A damaged header can ask for any offset; one outside the file is refused, not wrapped.
            if (offset > std::numeric_limits<juce::int64>::max() - base || base + offset < 0)
                return -1;

            in.setPosition (base + offset);
            return in.getPosition();
        }

        static sf_count_t read (void* destination, sf_count_t numBytes, void* stream)
        {
            auto& in = *static_cast<juce::FileInputStream*> (stream);
            sf_count_t total = 0;

            // The stream reads at most an int's worth of bytes per call.
            while (total < numBytes)
            {
                const auto chunk = (int) juce::jmin (numBytes - total, (sf_count_t) std::numeric_limits<int>::max());
                const auto got = in.read (static_cast<char*> (destination) + total, chunk);

                if (got <= 0)
                    break;

                total += got;
            }

            return total;
        }

        static sf_count_t write (const void*, sf_count_t, void*) { return 0; }

        static sf_count_t tell (void* stream)
        {
            return static_cast<juce::FileInputStream*> (stream)->getPosition();
        }
    };

    struct SndfileCloser
    {
        void operator() (SNDFILE* file) const noexcept { sf_close (file); }
    };

    // Frames decoded per read: the interleaved buffer holds this many of every channel.
    constexpr sf_count_t framesPerRead = 1024;
}

std::optional<juce::AudioBuffer<float>> DonorImport::readDonorFile (const juce::File& file)
{
    if (! hasOfferedExtension (file) || ! isNonEmptyRegularFile (file))
        return std::nullopt;

    juce::FileInputStream stream (file);

    if (stream.failedToOpen())
        return std::nullopt;

    SF_VIRTUAL_IO io { StreamIo::length, StreamIo::seek, StreamIo::read, StreamIo::write, StreamIo::tell };
    SF_INFO info {};
    std::unique_ptr<SNDFILE, SndfileCloser> decoder (sf_open_virtual (&io, SFM_READ, &info, &stream));

    if (decoder == nullptr || info.frames <= 0 || info.channels <= 0 || info.channels > maxPlausibleChannels)
        return std::nullopt;

    // A stream whose header leaves its length open (a FLAC file written by a streaming encoder)
    // is as long as what decodes of it.
    const auto lengthKnown = info.frames != SF_COUNT_MAX;
    const auto numSamples = (int) juce::jmin ((sf_count_t) maxDonorSamples, info.frames);
    const auto numChannels = juce::jmin (info.channels, 2);

    juce::AudioBuffer<float> audio (numChannels, numSamples);
    audio.clear();

    // Samples the decoder cannot deliver stay silent.
    std::vector<float> interleaved ((size_t) (framesPerRead * info.channels));
    int numDecoded = 0;

    while (numDecoded < numSamples)
    {
        const auto wanted = juce::jmin (framesPerRead, (sf_count_t) (numSamples - numDecoded));
        const auto got = (int) sf_readf_float (decoder.get(), interleaved.data(), wanted);

        if (got <= 0)
            break;

        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto* destination = audio.getWritePointer (channel, numDecoded);

            for (int i = 0; i < got; ++i)
                destination[i] = interleaved[(size_t) (i * info.channels + channel)];
        }

        numDecoded += got;
    }

    // A file without audio is refused: it would empty the slot for nothing.
    if (numDecoded == 0)
        return std::nullopt;

    if (! lengthKnown)
        audio.setSize (numChannels, numDecoded, true);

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

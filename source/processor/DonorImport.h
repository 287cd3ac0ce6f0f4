#pragma once

#include "processor/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

/** Makes the start of a chosen audio file the donor of the active slot, in place of a recording.

    Message thread only. The file is read, decoded and cleaned before the engine is touched; only
    the donor replacement and the freeze engagement run under the engine's donor hand-over.
*/
class DonorImport
{
public:
    /** The files the import dialog offers. */
    static constexpr const char* filePatterns = "*.wav;*.aiff;*.aif;*.flac;*.ogg;*.mp3";

    /** Files with more channels than this are refused unread: every decoded frame carries all of
        them, and a damaged header can declare thousands.
    */
    static constexpr int maxPlausibleChannels = 64;

    /** Decodes the first maxDonorSamples frames of the file's first one or two channels through
        libsndfile, without resampling; each sample passes sanitiseDonorSample. Nothing when the
        file does not carry an offered extension, is not a regular file holding bytes, libsndfile
        refuses it, it declares implausibly many channels, or no audio frame of it decodes.
    */
    static std::optional<juce::AudioBuffer<float>> readDonorFile (const juce::File&);

    /** Makes the file's start the active slot's donor and, in effect mode, engages the freeze and
        switches "engage" on. Returns false, changing nothing, when the file gave no audio.
    */
    static bool importDonorFile (PluginProcessor&, const juce::File&);

    /** The import of a chosen file for a processor that may have gone meanwhile: then nothing. */
    static void importChosenFile (const PluginProcessor::LivenessToken&, const juce::File&);

    /** The completion of the open dialog: nothing when it was cancelled. */
    static void onDonorFileChosen (const juce::FileChooser&, const PluginProcessor::LivenessToken&);
};

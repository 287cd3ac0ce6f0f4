#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

class SpectralEngine;

/** Writes the working donor to a two-channel 32-bit float WAV file, the exported donor.

    The press takes a copy of the donor; everything after it (the save dialog, the optional
    replace question and the write) works on that copy alone, so it needs no processor and no
    synchronisation with the audio thread. Message thread only.
*/
class DonorExport
{
public:
    /** The donor as it was at the press, and the rate the file declares. */
    struct Snapshot
    {
        juce::AudioBuffer<float> donor;   // every donor channel, storedDonorLength samples
        double sampleRate = defaultSampleRate;
    };

    /** Asks whether an existing file may be replaced and answers later, through the callback. */
    using ReplaceQuestion = std::function<void (const juce::File&, std::function<void (bool replace)>)>;

    /** The rate written when the processor has none yet. */
    static constexpr double defaultSampleRate = 44100.0;
    /** The name the save dialog proposes. */
    static constexpr const char* proposedFileName = "veltramor_donor.wav";

    /** The file the save dialog proposes: proposedFileName on the user's Desktop, or in the home
        folder where there is no Desktop folder; without a folder when neither exists.
    */
    static juce::File proposedFile();

    /** Copies the working donor without stalling the audio thread; nothing when it is empty.
        processorSampleRate at or below 0 becomes defaultSampleRate.
    */
    static std::optional<Snapshot> takeSnapshot (SpectralEngine&, double processorSampleRate);

    /** The file a chosen name is written to: ".wav" (any case) stays, any other extension is
        replaced and a missing one added.
    */
    static juce::File withWavExtension (const juce::File& chosen);

    /** Writes the snapshot as a WAV file, replacing the file at target (or, through a link, the
        file it points at) only once the new file is complete; the new file keeps the old one's
        permission bits. Returns false, leaving any old file untouched, when it could not be written
        or the old file is write-protected or no regular file.
    */
    static bool writeDonorWavFile (const Snapshot&, const juce::File& target);

    /** The save dialog's choice: writes the snapshot to the chosen file. When the chosen name had to
        get the ".wav" extension and that file already exists, asks first and writes only on yes.
    */
    static void exportToChosenFile (std::shared_ptr<const Snapshot>, const juce::File& chosen,
                                    const ReplaceQuestion& askBeforeReplacing);

    /** The completion of the save dialog: nothing when it was cancelled. */
    static void onExportFileChosen (const juce::FileChooser&, std::shared_ptr<const Snapshot>);

    /** The question shown to the user: an asynchronous OK/Cancel box. */
    static void askUserBeforeReplacing (const juce::File&, std::function<void (bool replace)>);
};

#pragma once

/*  A user preset file (".veltramor"). Little-endian, no magic number, no version field:

        int32    xmlLength          bytes of the text that follows
        bytes    xmlText            parameter tree, one-line XML, UTF-8, no terminating zero
        int32    donorNumSamples    samples per channel of the working donor; 0 = no donor,
                                    and the file ends here
        int32    donorNumChannels   only when donorNumSamples > 0; written as 2, read as 1 or 2
        float32  donorNumChannels x donorNumSamples, channel 0 first, then channel 1

    A file without donor is 8 + xmlLength bytes, with one 12 + xmlLength + 4 x channels x samples.
    Readers ignore anything after the samples.
*/

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class SpectralEngine;

/** Makes and takes apart preset files. Message thread. */
class PresetFile
{
public:
    /** The largest file a reader takes: a document of the largest accepted size and a full
        two-channel donor. Anything larger is refused unread.
    */
    static const juce::int64 maxFileBytes;

    /** The bytes of a file holding the current parameters and the engine's working donor. */
    static juce::MemoryBlock create (juce::AudioProcessorValueTreeState& apvts, SpectralEngine& engine);

    /** Writes bytes to a hidden temporary file beside target, checks what landed on disk, then
        moves it over target (through a link, over the file it points at, keeping its permission
        bits); a failed write, or a target that is write-protected or no regular file, leaves target
        as it was. False on failure.
    */
    static bool writeReplacing (const juce::File& target, const juce::MemoryBlock& bytes);

    /** What a file holds, read and checked before anything is applied. */
    struct Contents
    {
        /** The file was read; its name becomes the current preset's even when nothing else is used. */
        bool wasRead = false;
        /** A "Parameters" document, or nullptr when the file carries none that may be applied. */
        std::unique_ptr<juce::XmlElement> document;
        /** Samples per channel of the donor section; 0 when there is none to load. */
        int donorNumSamples = 0;
        juce::AudioBuffer<float> donor;
    };

    /** Reads exactly the file's size, field by field; stops at the first field that is cut or out
        of range, keeping what came before it.
    */
    static Contents read (const juce::File& file, juce::AudioProcessorValueTreeState& apvts);
};

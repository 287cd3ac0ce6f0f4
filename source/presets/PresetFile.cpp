/*
 * Turns the current parameters and the engine's working donor into one little-endian byte block,
 * writes such a block to disk, and parses a file back into a Contents value without applying
 * anything. create renders the parameter text first, then copies the donor length and samples
 * inside the engine's handover read, so the length and the samples it writes belong together.
 * writeReplacing writes to a hidden temporary file and replaces the target only after the bytes
 * read back equal the block. read checks each field against the file size and the donor limits,
 * and it stops at the first field that fails.
 */
#include "presets/PresetFile.h"

#include "engine/SpectralEngine.h"
#include "processor/FileReplacement.h"
#include "processor/LittleEndianReader.h"
#include "processor/LittleEndianWriter.h"
#include "processor/ParameterDocument.h"

// Three int32 fields (12 bytes), the largest accepted document, and 4 bytes for each of 2 channels
// times maxDonorSamples.
const juce::int64 PresetFile::maxFileBytes = 12 + ParameterDocument::maxDocumentBytes + 4 * 2 * (juce::int64) maxDonorSamples;

juce::MemoryBlock PresetFile::create (juce::AudioProcessorValueTreeState& apvts, SpectralEngine& engine)
{
    const auto xmlText = ParameterDocument::render (apvts);

    // Sized for a full donor up front, so the copy under the hand-over never allocates.
    juce::MemoryBlock bytes (12 + xmlText.getSize() + 4 * 2 * (size_t) maxDonorSamples);
    LittleEndianWriter out (bytes);
    out.writeInt32 ((int) xmlText.getSize());
    out.writeBytes (xmlText.getData(), xmlText.getSize());

    engine.handover.readConsistently ([&]
    {
        // An out-of-range stored length is clamped, so the write never goes past the space
        // reserved above.
        const auto numSamples = juce::jlimit (0, maxDonorSamples, engine.storedDonorLength.load());
        out.writeInt32 (numSamples);

        if (numSamples > 0)
        {
            // The writer always stores two channels.
            out.writeInt32 (2);

            for (int channel = 0; channel < 2; ++channel)
                out.writeFloats (engine.donorBuffer.getReadPointer (channel), numSamples);
        }
    });

    // Trims the reserved space to what was written: with no donor this is 4 + text + 4 bytes.
    bytes.setSize (out.getPosition());
    return bytes;
}

bool PresetFile::writeReplacing (const juce::File& target, const juce::MemoryBlock& bytes)
{
    FileReplacement replacement (target, juce::TemporaryFile::useHiddenFile);

    // isAllowed refuses a target that is write-protected or not a regular file, and the target
    // stays untouched.
    if (! replacement.isAllowed())
        return false;

    {
        juce::FileOutputStream stream (replacement.getTemporaryFile());

        if (! stream.openedOk() || ! stream.write (bytes.getData(), bytes.getSize()))
            return false;

        // Buffered bytes are pushed out before the status check, so a late write failure still
        // returns false.
        stream.flush();

        if (stream.getStatus().failed())
            return false;
    }

    // A full disk can fail silently on the way; only what reads back whole replaces the target.
    juce::MemoryBlock written;

    if (! replacement.getTemporaryFile().loadFileAsData (written) || written != bytes)
        return false;

    return replacement.commit();
}

PresetFile::Contents PresetFile::read (const juce::File& file, juce::AudioProcessorValueTreeState& apvts)
{
    Contents contents;

    if (! file.existsAsFile())
        return contents;

    // Pipes and devices report size 0, and a huge file cannot be a preset: neither is opened.
    const auto fileSize = file.getSize();

    if (fileSize <= 0 || fileSize > maxFileBytes)
        return contents;

    juce::MemoryBlock bytes ((size_t) fileSize);

    {
        juce::FileInputStream stream (file);

        if (! stream.openedOk() || stream.read (bytes.getData(), (int) fileSize) != (int) fileSize)
            return contents;
    }

    // Set once the bytes are in memory, before any field is checked, so a file with bad contents
    // still gives its name.
    contents.wasRead = true;
    LittleEndianReader in (bytes.getData(), bytes.getSize());

    int xmlLength = 0;

    // The length must be positive and smaller than the file; for a 100-byte file, values 1 to 99
    // pass.
    if (! in.readInt32 (xmlLength) || xmlLength <= 0 || (juce::int64) xmlLength >= fileSize)
        return contents;

    // xmlLength can still run up to 3 bytes past the end, because the length field itself uses 4
    // bytes. For example, with a 100-byte file and xmlLength 98, only the 96 remaining bytes are
    // parsed.
    const auto textBytes = juce::jmin ((size_t) xmlLength, in.remaining());
    contents.document = ParameterDocument::parse (apvts, in.current(), textBytes);
    in.skip (textBytes);

    int numSamples = 0, numChannels = 0;

    // A file that ends right after the text, or that stores 0 samples, has no donor; contents
    // keeps only the document.
    if (in.remaining() == 0 || ! in.readInt32 (numSamples) || numSamples < 1 || numSamples > maxDonorSamples)
        return contents;

    if (in.remaining() == 0 || ! in.readInt32 (numChannels) || (numChannels != 1 && numChannels != 2))
        return contents;

    contents.donor.setSize (numChannels, numSamples);
    contents.donor.clear();   // samples past the file's end stay silent

    for (int channel = 0; channel < numChannels; ++channel)
        in.readFloats (contents.donor.getWritePointer (channel), numSamples);

    // Set only after both header fields have passed, so a value of 0 here means nothing should be
    // loaded.
    contents.donorNumSamples = numSamples;
    return contents;
}

// Imports arbitrary bytes as an audio file under each of the six extensions the import dialog
// offers, then checks that the plug-in is intact and that the active slot either kept what it held
// or now holds audio: a refused file changes nothing, and no file empties the slot.
#include "FuzzHarness.h"

#include "processor/DonorImport.h"

#include <cstdint>
#include <unistd.h>
#include <vector>

namespace
{
    /** The active slot as it was before an import. */
    struct SlotContents
    {
        int slot = 0, length = 0;
        bool hasData = false;
        std::vector<float> samples;

        static SlotContents of (const SpectralEngine& engine)
        {
            SlotContents contents;
            contents.slot = engine.activeSlot.load();
            const auto& slot = engine.donorSlots[contents.slot];
            contents.length = slot.length.load();
            contents.hasData = slot.hasData.load();

            for (int channel = 0; channel < slot.buffer.getNumChannels(); ++channel)
                contents.samples.insert (contents.samples.end(), slot.buffer.getReadPointer (channel),
                                         slot.buffer.getReadPointer (channel) + contents.length);

            return contents;
        }

        bool operator== (const SlotContents& other) const
        {
            return slot == other.slot && length == other.length && hasData == other.hasData && samples == other.samples;
        }
    };
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& harness = FuzzHarness::get();
    auto& processor = harness.processor();
    auto& engine = processor.engine;

    static const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                   .getChildFile ("veltramor-import-fuzz-" + juce::String ((int) getpid()));
    static const auto liveness = processor.getLivenessToken();
    folder.createDirectory();

    for (const auto* extension : { ".wav", ".aiff", ".aif", ".flac", ".ogg", ".mp3" })
    {
        const auto input = folder.getChildFile (juce::String ("input") + extension);
        FuzzHarness::require (input.replaceWithData (data, size) || size == 0, "cannot write the input file");

        if (size == 0)
            input.create();

        const auto before = SlotContents::of (engine);
        DonorImport::importChosenFile (liveness, input);
        harness.checkInvariants();

        const auto after = SlotContents::of (engine);
        FuzzHarness::require (after == before || (after.slot == before.slot && after.length > 0),
                              "an import emptied the slot or changed another one");
        FuzzHarness::require (after == before || engine.storedDonorLength.load() == after.length,
                              "the working donor is not the imported one");

        input.deleteFile();
    }

    return 0;
}

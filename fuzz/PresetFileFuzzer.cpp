// Loads arbitrary bytes as a preset file, then checks that the plug-in is intact and that a preset
// saved from the result loads back to the same file.
#include "FuzzHarness.h"

#include <cstdint>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& harness = FuzzHarness::get();
    auto& presets = harness.processor().presetManager;

    static const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                   .getChildFile ("veltramor-fuzz-" + juce::String ((int) getpid()));
    static const auto input = folder.getChildFile ("Input.veltramor");
    static const auto saved = folder.getChildFile ("Saved.veltramor");
    folder.createDirectory();

    FuzzHarness::require (input.replaceWithData (data, size) || size == 0, "cannot write the input file");

    if (size == 0)
        input.create();

    presets.loadPresetFromFile (input);
    harness.checkInvariants();

    presets.savePresetToFile (saved);
    juce::MemoryBlock first, second;
    FuzzHarness::require (saved.loadFileAsData (first), "cannot read the saved preset");
    presets.loadPresetFromFile (saved);
    presets.savePresetToFile (saved);
    FuzzHarness::require (saved.loadFileAsData (second), "cannot read the saved preset");
    FuzzHarness::require (first == second, "preset does not survive a save and load");

    return 0;
}

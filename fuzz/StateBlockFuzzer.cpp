// Feeds arbitrary bytes to the state block reader, then checks that the plug-in is intact and that
// what it saves reads back to the same bytes.
#include "FuzzHarness.h"

#include <climits>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& harness = FuzzHarness::get();
    auto& processor = harness.processor();

    processor.setStateInformation (data, (int) std::min (size, (std::size_t) INT_MAX));
    harness.checkInvariants();

    juce::MemoryBlock saved, savedAgain;
    processor.getStateInformation (saved);
    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    processor.getStateInformation (savedAgain);
    FuzzHarness::require (saved == savedAgain, "state does not survive a save and restore");

    return 0;
}

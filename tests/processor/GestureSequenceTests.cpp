// Gestures at random moments, many of them inside another gesture's fade, on live input of
// several materials, rates and block sizes: no step beyond twice the material's own, nothing
// non-finite, and once everything is at rest the output is the delayed input again. A short run
// of the seeded sequences; bench/GestureSoak plays many more of them.

#include "support/GestureSequence.h"

#include <gtest/gtest.h>

TEST (GestureSequences, gesturesAtRandomMomentsDoNotStepAndComeToRestWhereTheyWouldHave)
{
    constexpr std::uint64_t seed = 7321;
    constexpr int numSequences = 12;

    for (int index = 0; index < numSequences; ++index)
    {
        const auto sequence = gesturesequence::generate (seed, index);
        const auto result = gesturesequence::play (sequence);
        EXPECT_TRUE (result.passed()) << gesturesequence::report (sequence, result);
    }
}

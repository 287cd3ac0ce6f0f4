#pragma once

#include "support/LiveInput.h"

#include <cstdint>
#include <string>
#include <vector>

/** Seeded sequences of gestures at random moments, played through processBlock on live input the
    way a musician plays: bursts of one to four gestures close enough together to land in each
    other's fades, each followed by a steady stretch. A played sequence is judged on its output:

    - no step in a burst's stretch (from its first gesture to one latency and the longest fade
      after its last) beyond twice the material's own largest step: the output's in the steady
      stretches around the burst, or the live input's or the donors' own (what the output may pass
      through between two gestures). A burst that switches between effect and MIDI mode or starts
      a capture is not judged, as both act at once; the one sample where a host's reset or
      prepare empties what is on its way is left out;
    - nothing non-finite;
    - once everything is brought to rest at the end, the output is the input delayed by the
      reported latency, where it would have been without the sequence.

    A sequence is made from (seed, index) alone, so any failure can be played again.
*/
namespace gesturesequence
{
    /** What a musician (or the host) does. */
    enum class Kind
    {
        freezeOn, freezeOff, phraseOn, phraseOff,
        filledSlot,      // a change to a slot that holds a donor
        emptySlot,       // a change to a slot that holds none
        captureStart, captureEnd,
        grainJump, morphJump, formantJump,
        bypassOn, bypassOff,
        reset,           // the host's reset
        prepareAgain,    // releaseResources, then prepareToPlay
        noteOn, noteOff, latchOn, latchOff,
        effectAdsrOn, effectAdsrOff,
        modeSwitch,      // between effect mode and MIDI mode
        donorLoadStart,  // another thread takes the engine to load a donor...
        donorLoadEnd,    // ...loads it and lets the engine go
        numKinds
    };

    const char* name (Kind);

    struct Gesture
    {
        Kind kind;
        int sampleIndex;        // where it is meant; it lands on the first block edge at or after it
        float value = 0.0f;     // a jump's new value, a note's velocity
        std::vector<int> keys;  // the keys a note gesture plays or releases (a chord when several)
    };

    struct Burst
    {
        std::vector<Gesture> gestures;   // in time order
        bool final = false;              // brings everything to rest
    };

    struct Sequence
    {
        std::uint64_t seed = 0;
        int index = 0;
        double sampleRate = 44100.0;
        liveinput::Material material = liveinput::Material::sine;
        std::vector<int> blockSizes;     // taken in turn; one size, or many for blocks that vary
        // Settings that hold for the whole sequence.
        float drywet = 0.8f, scatter = 0.3f, pitch = 0.0f;
        bool reverse = false;
        float attack = 0.01f, decay = 0.1f, sustain = 1.0f, release = 0.1f;
        // The state the sequence starts in, set before the first block.
        std::vector<Gesture> initial;
        std::vector<Burst> bursts;       // the last one is final
        int length = 0;                  // samples of input
        int settledFrom = 0;             // from here on the output must be the delayed input
    };

    /** The sequence of this index for this seed. */
    Sequence generate (std::uint64_t seed, int index);

    /** A burst whose step went beyond twice the material's own. */
    struct StepFinding
    {
        int burst;
        float ratio;                     // the largest step over the material's own
        int at;                          // where, in samples after the burst's first gesture
    };

    struct Result
    {
        std::vector<StepFinding> steps;
        bool nonFinite = false;
        bool settled = true;
        float settleError = 0.0f;        // the largest |output - delayed input| once at rest
        std::vector<bool> judged;        // per burst: judged for steps
        // Where each gesture landed (sample index of the block edge), per burst.
        std::vector<std::vector<int>> landedAt;

        bool passed() const { return steps.empty() && ! nonFinite && settled; }
    };

    /** Plays the sequence through a new processor and judges its output, which it also leaves in
        `output` when given one. */
    Result play (const Sequence&, juce::AudioBuffer<float>* output = nullptr);

    /** The sequence's settings, for a report. */
    std::string describe (const Sequence&);
    /** One burst's gestures with the times they landed at, for a report. */
    std::string describe (const Sequence&, const Result&, int burst);
    /** Everything that failed, with what it takes to play the sequence again. */
    std::string report (const Sequence&, const Result&);

    /** The gesture kinds of a burst, each once, in the order of the enum. */
    std::vector<Kind> kindsOf (const Burst&);
}

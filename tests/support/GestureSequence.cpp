#include "support/GestureSequence.h"

#include "processor/ParameterIds.h"
#include "support/Signals.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <sstream>

namespace gesturesequence
{
namespace
{
    namespace Id = ParameterIds;

    constexpr int latency = PluginProcessor::latencySamples;
    constexpr int rootNote = 60;
    // Notes lie within this many semitones of the root: the voices read at most 1.5 times as fast.
    constexpr int noteSpan = 7;
    // After a burst's last gesture and the reported latency, the longest fade it may start: the
    // envelopes' times (0.2 s at most here) and the gain ramps.
    constexpr double fadeSeconds = 0.25;
    // Between bursts: longer than the drums' pattern of a kick and a snare.
    constexpr double steadySeconds = 0.6;
    // Gestures of one burst lie within this of its first.
    constexpr double burstSeconds = 0.15;
    // A capture's end engages the freeze once the message thread answers, after the block it ends
    // in; a gesture this far after it lands in a later block whatever the block size.
    constexpr int afterCaptureEnd = 4097;
    // Once at rest, the output is the delayed input to within this.
    constexpr float settleTolerance = 1.0e-5f;

    // Platform-independent draws (the standard distributions differ between libraries).
    struct Dice
    {
        explicit Dice (std::uint64_t seed) : engine (seed) {}

        double uniform() { return (double) (engine() >> 11) * 0x1.0p-53; }
        double between (double low, double high) { return low + (high - low) * uniform(); }
        int below (int n) { return (int) (engine() % (std::uint64_t) n); }
        bool chance (double p) { return uniform() < p; }

        std::mt19937_64 engine;
    };

    // What the generator knows of the processor's state, to pick gestures that mean something.
    struct Model
    {
        bool midi = false, freeze = false, phrase = false, bypassed = false, latch = false, effectAdsr = false;
        bool capturing = false;
        float grain = 0.0f;
        std::vector<int> keysDown;       // pressed in earlier bursts
        int slot = 0;
        bool filled[3] { true, false, true };

        bool idle() const { return ! midi && ! freeze && ! phrase && grain == 0.0f && ! capturing && ! bypassed; }
    };

    // One well-mixed seed per sequence (splitmix64), so that neighbouring indices differ wholly.
    std::uint64_t mix (std::uint64_t seed, int index)
    {
        auto x = seed + std::uint64_t { 0x9e3779b97f4a7c15 } * (std::uint64_t) (index + 1);
        x = (x ^ (x >> 30)) * std::uint64_t { 0xbf58476d1ce4e5b9 };
        x = (x ^ (x >> 27)) * std::uint64_t { 0x94d049bb133111eb };
        return x ^ (x >> 31);
    }

    // A slot other than the current one that does (or does not) hold a donor; -1 when none.
    int otherSlot (const Model& model, bool filled)
    {
        for (int slot = 0; slot < 3; ++slot)
            if (slot != model.slot && model.filled[slot] == filled)
                return slot;

        return -1;
    }

    void apply (Model& model, const Gesture& g)
    {
        switch (g.kind)
        {
            case Kind::freezeOn:      model.freeze = true; break;
            case Kind::freezeOff:     model.freeze = false; break;
            case Kind::phraseOn:      model.phrase = true; break;
            case Kind::phraseOff:     model.phrase = false; break;
            case Kind::captureStart:  model.capturing = true; break;
            case Kind::captureEnd:
                model.capturing = false;
                model.filled[model.slot] = true;
                model.freeze = model.freeze || ! model.midi;   // a capture engages the freeze in effect mode
                break;
            case Kind::grainJump:     model.grain = g.value; break;
            case Kind::bypassOn:      model.bypassed = true; break;
            case Kind::bypassOff:     model.bypassed = false; break;
            case Kind::reset:
            case Kind::prepareAgain:  model.keysDown.clear(); break;
            case Kind::noteOff:
                for (auto key : g.keys)
                    if (auto it = std::find (model.keysDown.begin(), model.keysDown.end(), key); it != model.keysDown.end())
                        model.keysDown.erase (it);
                break;
            case Kind::latchOn:       model.latch = true; break;
            case Kind::latchOff:      model.latch = false; break;
            case Kind::effectAdsrOn:  model.effectAdsr = true; break;
            case Kind::effectAdsrOff: model.effectAdsr = false; break;
            case Kind::modeSwitch:    model.midi = ! model.midi; model.keysDown.clear(); break;
            case Kind::filledSlot:
            case Kind::emptySlot:
                // The processor takes the first such slot, as the player does.
                if (const auto slot = otherSlot (model, g.kind == Kind::filledSlot); slot >= 0)
                    model.slot = slot;
                break;
            case Kind::donorLoadEnd:
                model.filled[model.slot] = model.filled[model.slot] || g.value < 0.5f;   // an import fills the slot
                break;
            case Kind::noteOn:        // its keys count as down from the next burst on
            case Kind::morphJump:
            case Kind::formantJump:
            case Kind::donorLoadStart:
            case Kind::numKinds:      break;
        }
    }

    // One gesture that the model allows, drawn by weight.
    Gesture drawGesture (Dice& dice, const Model& model, int at)
    {
        struct Option { Kind kind; double weight; };
        std::vector<Option> options;
        const auto add = [&] (Kind kind, double weight, bool allowed = true)
        {
            if (allowed)
                options.push_back ({ kind, weight });
        };

        add (model.freeze ? Kind::freezeOff : Kind::freezeOn, 3.0);
        add (model.phrase ? Kind::phraseOff : Kind::phraseOn, 3.0);
        add (Kind::filledSlot, 1.5, otherSlot (model, true) >= 0);
        add (Kind::emptySlot, 1.5, otherSlot (model, false) >= 0);
        // The record switch is read only by blocks that are not bypassed: a capture and the
        // host's bypass do not overlap, so that the capture ends where its gesture lands.
        add (Kind::captureStart, 0.5, ! model.capturing && model.filled[model.slot] && ! model.bypassed);
        add (Kind::captureEnd, 2.0, model.capturing);
        add (Kind::grainJump, 1.5);
        add (Kind::morphJump, 1.0);
        add (Kind::formantJump, 1.0);
        add (model.bypassed ? Kind::bypassOff : Kind::bypassOn, 0.6, ! model.capturing);
        add (Kind::reset, 0.6);
        add (Kind::prepareAgain, 0.4);
        // Notes pile up past the eight voices now and then, so that new notes steal.
        add (Kind::noteOn, 4.0, model.midi);
        add (Kind::noteOff, model.keysDown.size() >= 6 ? 3.0 : 1.0, model.midi && ! model.keysDown.empty());
        add (model.latch ? Kind::latchOff : Kind::latchOn, model.midi ? 0.8 : 0.2);
        add (model.effectAdsr ? Kind::effectAdsrOff : Kind::effectAdsrOn, model.midi ? 0.2 : 1.0);
        add (Kind::modeSwitch, 0.25);

        auto total = 0.0;

        for (const auto& option : options)
            total += option.weight;

        auto pick = dice.uniform() * total;
        auto kind = options.back().kind;

        for (const auto& option : options)
        {
            if (pick < option.weight)
            {
                kind = option.kind;
                break;
            }

            pick -= option.weight;
        }

        Gesture gesture { kind, at, 0.0f, {} };

        if (kind == Kind::grainJump)
        {
            gesture.value = model.grain > 0.0f && dice.chance (0.5) ? 0.0f : (float) dice.between (0.1, 1.0);
        }
        else if (kind == Kind::morphJump || kind == Kind::formantJump)
        {
            gesture.value = (float) dice.uniform();
        }
        else if (kind == Kind::noteOn)
        {
            // One note, or a chord of two or three played at once.
            const auto count = 1 + (dice.chance (0.35) ? 1 + dice.below (2) : 0);
            gesture.value = (float) dice.between (0.3, 0.6);

            for (int k = 0; k < count; ++k)
                gesture.keys.push_back (rootNote - noteSpan + dice.below (2 * noteSpan + 1));
        }
        else if (kind == Kind::noteOff)
        {
            const auto count = 1 + (dice.chance (0.3) ? 1 : 0);

            for (int k = 0; k < count && k < (int) model.keysDown.size(); ++k)
                gesture.keys.push_back (model.keysDown[(size_t) dice.below ((int) model.keysDown.size())]);
        }

        return gesture;
    }

    // The gap to the next gesture of a burst: often inside a gain ramp or a donor fade, often
    // within the latency, sometimes later.
    int drawGap (Dice& dice, double rate)
    {
        const auto scale = rate / 44100.0;
        const auto u = dice.uniform();
        const auto samples = u < 0.4 ? dice.between (0.0, 700.0) : u < 0.75 ? dice.between (700.0, 3000.0)
                                                                            : dice.between (3000.0, 6000.0);
        return (int) (samples * scale);
    }

    Burst drawBurst (Dice& dice, Model& model, int start, double rate)
    {
        Burst burst;
        auto at = start;

        // A donor load comes while nothing plays: blocks it turns away pass the input on, which
        // is then all that would have sounded. A reset may land while it holds the engine.
        if (model.idle() && dice.chance (0.12))
        {
            const auto hold = (int) (dice.between (256.0, 8192.0) * rate / 44100.0);
            burst.gestures.push_back ({ Kind::donorLoadStart, at, 0.0f, {} });

            if (dice.chance (0.6))
                burst.gestures.push_back ({ Kind::reset, at + dice.below (hold), 0.0f, {} });

            burst.gestures.push_back ({ Kind::donorLoadEnd, at + hold, (float) dice.uniform(), {} });
            return burst;
        }

        const auto count = 1 + dice.below (4);
        std::vector<int> pressed;

        const auto step = [&] (Gesture gesture)
        {
            apply (model, gesture);
            at += gesture.kind == Kind::captureEnd ? std::max (afterCaptureEnd, drawGap (dice, rate)) : drawGap (dice, rate);

            if (gesture.kind == Kind::noteOn)
                pressed.insert (pressed.end(), gesture.keys.begin(), gesture.keys.end());

            burst.gestures.push_back (std::move (gesture));
        };

        // A capture left running by the last burst ends first.
        if (model.capturing)
            step ({ Kind::captureEnd, at, 0.0f, {} });

        for (int g = 0; g < count && at - start <= (int) (burstSeconds * rate); ++g)
            step (drawGesture (dice, model, at));

        // Notes pressed now are held into the steady stretch, and released by a later burst.
        if (model.midi)
            model.keysDown.insert (model.keysDown.end(), pressed.begin(), pressed.end());

        return burst;
    }

    Burst finalBurst (Dice& dice, const Model& model, int start, double rate)
    {
        std::vector<Gesture> rest;

        if (model.capturing)         rest.push_back ({ Kind::captureEnd, 0, 0.0f, {} });
        if (! model.keysDown.empty()) rest.push_back ({ Kind::noteOff, 0, 0.0f, model.keysDown });
        if (model.latch)             rest.push_back ({ Kind::latchOff, 0, 0.0f, {} });
        rest.push_back ({ Kind::freezeOff, 0, 0.0f, {} });
        rest.push_back ({ Kind::phraseOff, 0, 0.0f, {} });
        if (model.grain > 0.0f)      rest.push_back ({ Kind::grainJump, 0, 0.0f, {} });
        if (model.effectAdsr)        rest.push_back ({ Kind::effectAdsrOff, 0, 0.0f, {} });
        if (model.midi)              rest.push_back ({ Kind::modeSwitch, 0, 0.0f, {} });
        if (model.bypassed)          rest.push_back ({ Kind::bypassOff, 0, 0.0f, {} });

        // In a random order, spread over a burst's length; a capture ends first, as its end
        // engages the freeze.
        const auto first = model.capturing ? 1 : 0;

        for (auto i = rest.size(); i > (size_t) first + 1; --i)
            std::swap (rest[i - 1], rest[(size_t) first + (size_t) dice.below ((int) i - first)]);

        for (auto& gesture : rest)
            gesture.sampleIndex = start + (&gesture - rest.data() < first ? 0 : first * afterCaptureEnd + dice.below ((int) (0.1 * rate)));

        std::stable_sort (rest.begin(), rest.end(), [] (const Gesture& a, const Gesture& b) { return a.sampleIndex < b.sampleIndex; });
        return { rest, true };
    }

    //==============================================================================
    // Two low tones: a donor whose own steps are small beside its level, so that a cut shows.
    juce::AudioBuffer<float> lowTones (double rate, int length)
    {
        auto buffer = signals::sineBuffer (2, 110.0, rate, length, 0.18f);
        const auto fifth = signals::sine (164.8, rate, length, 0.12f, 0.5);

        for (int channel = 0; channel < 2; ++channel)
            juce::FloatVectorOperations::add (buffer.getWritePointer (channel), fifth.data(), length);

        return buffer;
    }

    // The live material itself, from further on, as a capture of it would hold.
    juce::AudioBuffer<float> materialDonor (liveinput::Material material, double rate, int length)
    {
        const auto longer = liveinput::make (material, rate, length + (int) rate);
        juce::AudioBuffer<float> donor (2, length);

        for (int channel = 0; channel < 2; ++channel)
            donor.copyFrom (channel, 0, longer, channel, (int) rate, length);

        return donor;
    }

    // The largest step over [from, to), leaving out the steps into `skipped` samples; its place.
    float largestStepSkipping (const juce::AudioBuffer<float>& buffer, int from, int to, const std::vector<int>& skipped,
                               int& where)
    {
        auto largest = 0.0f;
        where = from;

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        {
            const auto* samples = buffer.getReadPointer (channel);

            for (int i = std::max (from, 1); i < std::min (to, buffer.getNumSamples()); ++i)
            {
                const auto step = std::abs (samples[i] - samples[i - 1]);

                if (step > largest && std::find (skipped.begin(), skipped.end(), i) == skipped.end())
                {
                    largest = step;
                    where = i;
                }
            }
        }

        return largest;
    }

    bool actsAtOnce (const Burst& burst)
    {
        return std::any_of (burst.gestures.begin(), burst.gestures.end(), [] (const Gesture& g)
        {
            return g.kind == Kind::modeSwitch || g.kind == Kind::captureStart;
        });
    }
}

//==============================================================================
const char* name (Kind kind)
{
    switch (kind)
    {
        case Kind::freezeOn:       return "freeze on";
        case Kind::freezeOff:      return "freeze off";
        case Kind::phraseOn:       return "phrase on";
        case Kind::phraseOff:      return "phrase off";
        case Kind::filledSlot:     return "to a filled slot";
        case Kind::emptySlot:      return "to an empty slot";
        case Kind::captureStart:   return "capture start";
        case Kind::captureEnd:     return "capture end";
        case Kind::grainJump:      return "grain jump";
        case Kind::morphJump:      return "morph jump";
        case Kind::formantJump:    return "formant jump";
        case Kind::bypassOn:       return "bypass on";
        case Kind::bypassOff:      return "bypass off";
        case Kind::reset:          return "reset";
        case Kind::prepareAgain:   return "prepare again";
        case Kind::noteOn:         return "note on";
        case Kind::noteOff:        return "note off";
        case Kind::latchOn:        return "latch on";
        case Kind::latchOff:       return "latch off";
        case Kind::effectAdsrOn:   return "effect ADSR on";
        case Kind::effectAdsrOff:  return "effect ADSR off";
        case Kind::modeSwitch:     return "mode switch";
        case Kind::donorLoadStart: return "donor load holds the engine";
        case Kind::donorLoadEnd:   return "donor load ends";
        case Kind::numKinds:       break;
    }

    return "";
}

Sequence generate (std::uint64_t seed, int index)
{
    Dice dice (mix (seed, index));
    Sequence s;
    s.seed = seed;
    s.index = index;

    const double rates[] = { 44100.0, 48000.0, 44100.0, 48000.0, 96000.0, 22050.0 };
    s.sampleRate = rates[dice.below ((int) std::size (rates))];
    s.material = liveinput::allMaterials[dice.below ((int) std::size (liveinput::allMaterials))];

    const int fixedSizes[] = { 64, 512, 17, 333, 1024, 4096 };
    const auto scheme = dice.below ((int) std::size (fixedSizes) + 2);

    if (scheme < (int) std::size (fixedSizes))
    {
        s.blockSizes = { fixedSizes[scheme] };
    }
    else
    {
        // Blocks that vary from one to the next, as some hosts run them.
        for (int i = 0; i < 97; ++i)
            s.blockSizes.push_back (1 + dice.below (dice.chance (0.2) ? 32 : 1500));
    }

    s.drywet = (float) dice.between (0.4, 1.0);
    const float scatters[] = { 0.0f, 0.3f, 0.6f };
    s.scatter = scatters[dice.below (3)];
    s.pitch = (float) (dice.below (11) - 5);
    s.reverse = dice.chance (0.25);
    s.attack = (float) dice.between (0.002, 0.2);
    s.decay = (float) dice.between (0.01, 0.2);
    s.sustain = (float) dice.between (0.3, 1.0);
    s.release = (float) dice.between (0.01, 0.2);

    const auto rate = s.sampleRate;
    Model model;

    // Where the sequence starts: a mode, what is engaged, notes held.
    const auto initially = [&] (Kind kind, float value = 0.0f, std::vector<int> keys = {})
    {
        s.initial.push_back ({ kind, 0, value, std::move (keys) });
        apply (model, s.initial.back());
    };

    if (dice.chance (0.4))              initially (Kind::modeSwitch);
    if (dice.chance (0.4))              initially (Kind::freezeOn);
    if (dice.chance (0.4))              initially (Kind::phraseOn);
    if (dice.chance (0.3))              initially (Kind::grainJump, (float) dice.between (0.1, 1.0));
    if (dice.chance (0.25))             initially (Kind::effectAdsrOn);
    if (model.midi && dice.chance (0.3)) initially (Kind::latchOn);

    if (model.midi)
    {
        std::vector<int> keys;

        for (int n = dice.below (9); --n >= 0;)
            keys.push_back (rootNote - noteSpan + dice.below (2 * noteSpan + 1));

        if (! keys.empty())
        {
            initially (Kind::noteOn, (float) dice.between (0.3, 0.6), keys);
            model.keysDown = keys;
        }
    }

    auto at = (int) ((0.8 + dice.between (0.0, 0.1)) * rate);
    const auto numBursts = 4 + dice.below (4);

    for (int b = 0; b < numBursts; ++b)
    {
        s.bursts.push_back (drawBurst (dice, model, at, rate));
        at = s.bursts.back().gestures.back().sampleIndex + latency + (int) ((fadeSeconds + steadySeconds) * rate);
    }

    s.bursts.push_back (finalBurst (dice, model, at, rate));
    s.settledFrom = s.bursts.back().gestures.back().sampleIndex + latency + (int) ((fadeSeconds + 0.5) * rate);
    s.length = s.settledFrom + (int) (0.3 * rate);
    return s;
}

std::vector<Kind> kindsOf (const Burst& burst)
{
    std::vector<Kind> kinds;

    for (const auto& g : burst.gestures)
        if (std::find (kinds.begin(), kinds.end(), g.kind) == kinds.end())
            kinds.push_back (g.kind);

    std::sort (kinds.begin(), kinds.end());
    return kinds;
}

//==============================================================================
Result play (const Sequence& s, juce::AudioBuffer<float>* keptOutput)
{
    const auto rate = s.sampleRate;
    ProcessorHarness harness (rate);
    auto& processor = *harness.processor;
    auto& engine = processor.engine;

    const auto donorLength = (int) (2.0 * rate);
    const auto tones = lowTones (rate, donorLength);
    const auto material = materialDonor (s.material, rate, donorLength);

    {
        // Slot A holds the tones, slot C the material, slot B nothing.
        const DonorHandover::WriteScope scope (engine.handover);
        engine.selectDonorSlot (2);
        engine.loadDonorIntoActiveSlot (material, donorLength);
        engine.selectDonorSlot (0);
        engine.loadDonorIntoActiveSlot (tones, donorLength);
    }

    engine.random.setSeed ((juce::int64) mix (s.seed, s.index));

    harness.setParameter (Id::drywet, s.drywet);
    harness.setParameter (Id::scatter, s.scatter);
    harness.setParameter (Id::pitch, s.pitch);
    harness.setParameter (Id::reverse, s.reverse ? 1.0f : 0.0f);
    harness.setParameter (Id::adsrAttack, s.attack);
    harness.setParameter (Id::adsrDecay, s.decay);
    harness.setParameter (Id::adsrSustain, s.sustain);
    harness.setParameter (Id::adsrRelease, s.release);
    harness.setParameter (Id::rootNote, (float) rootNote);
    harness.setParameter (Id::recLength, 5.0f);

    std::unique_ptr<DonorHandover::WriteScope> writer;

    const auto perform = [&] (const Gesture& g)
    {
        const auto toSlot = [&] (bool filled)
        {
            for (int slot = 0; slot < SpectralEngine::numSlots; ++slot)
            {
                if (slot != processor.requestedSlot.load() && engine.donorSlots[slot].hasData.load() == filled)
                {
                    processor.requestedSlot = slot;
                    return;
                }
            }
        };

        const auto notes = [&] (bool on)
        {
            for (auto key : g.keys)
                harness.addMidi (on ? juce::MidiMessage::noteOn (1, key, g.value) : juce::MidiMessage::noteOff (1, key),
                                 harness.getSamplesRun());
        };

        switch (g.kind)
        {
            case Kind::freezeOn:       harness.setParameter (Id::engage, 1.0f); break;
            case Kind::freezeOff:      harness.setParameter (Id::engage, 0.0f); break;
            case Kind::phraseOn:       harness.setParameter (Id::phraseEngage, 1.0f); break;
            case Kind::phraseOff:      harness.setParameter (Id::phraseEngage, 0.0f); break;
            case Kind::filledSlot:     toSlot (true); break;
            case Kind::emptySlot:      toSlot (false); break;
            case Kind::captureStart:   harness.setParameter (Id::recTrigger, 1.0f); break;
            case Kind::captureEnd:     harness.setParameter (Id::recTrigger, 0.0f); break;
            case Kind::grainJump:      harness.setParameter (Id::grain, g.value); break;
            case Kind::morphJump:      harness.setParameter (Id::morph, g.value); break;
            case Kind::formantJump:    harness.setParameter (Id::formant, g.value); break;
            case Kind::bypassOn:       harness.setBypassed (true); break;
            case Kind::bypassOff:      harness.setBypassed (false); break;
            case Kind::reset:          processor.reset(); break;
            case Kind::prepareAgain:   processor.releaseResources(); harness.prepare (rate, 4096); break;
            case Kind::noteOn:         notes (true); break;
            case Kind::noteOff:        notes (false); break;
            case Kind::latchOn:        harness.setParameter (Id::latch, 1.0f); break;
            case Kind::latchOff:       harness.setParameter (Id::latch, 0.0f); break;
            case Kind::effectAdsrOn:   harness.setParameter (Id::effectAdsr, 1.0f); break;
            case Kind::effectAdsrOff:  harness.setParameter (Id::effectAdsr, 0.0f); break;
            case Kind::modeSwitch:
                harness.setParameter (Id::midiMode, harness.getParameter (Id::midiMode) > 0.5f ? 0.0f : 1.0f);
                break;
            case Kind::donorLoadStart:
                writer = std::make_unique<DonorHandover::WriteScope> (engine.handover);
                break;
            case Kind::donorLoadEnd:
                // An import into the active slot, or a preset's audio into the working donor.
                if (writer == nullptr)
                    writer = std::make_unique<DonorHandover::WriteScope> (engine.handover);

                if (g.value < 0.5f)
                    engine.loadDonorIntoActiveSlot (g.value < 0.25f ? tones : material, donorLength);
                else
                    engine.setDonorFromBuffer (g.value < 0.75f ? tones : material, donorLength);

                writer.reset();
                break;
            case Kind::numKinds:       break;
        }
    };

    for (const auto& g : s.initial)
        perform (g);

    // Every gesture, in time order, with its burst.
    struct Due { const Gesture* gesture; int burst; int position; };
    std::vector<Due> due;
    Result result;
    result.landedAt.resize (s.bursts.size());

    for (int b = 0; b < (int) s.bursts.size(); ++b)
    {
        result.landedAt[(size_t) b].assign (s.bursts[(size_t) b].gestures.size(), 0);

        for (int g = 0; g < (int) s.bursts[(size_t) b].gestures.size(); ++g)
            due.push_back ({ &s.bursts[(size_t) b].gestures[(size_t) g], b, g });
    }

    std::stable_sort (due.begin(), due.end(), [] (const Due& a, const Due& b)
    {
        return a.gesture->sampleIndex < b.gesture->sampleIndex;
    });

    const auto input = liveinput::make (s.material, rate, s.length);
    juce::AudioBuffer<float> output (2, s.length);
    size_t next = 0, nextBlock = 0;

    for (int start = 0; start < s.length;)
    {
        for (; next < due.size() && due[next].gesture->sampleIndex <= start; ++next)
        {
            perform (*due[next].gesture);
            result.landedAt[(size_t) due[next].burst][(size_t) due[next].position] = start;
        }

        const auto size = std::min (s.blockSizes[nextBlock++ % s.blockSizes.size()], s.length - start);
        juce::AudioBuffer<float> part (2, size);

        for (int channel = 0; channel < 2; ++channel)
            part.copyFrom (channel, 0, input, channel, start, size);

        const auto rendered = harness.run (part, size);

        for (int channel = 0; channel < 2; ++channel)
            output.copyFrom (channel, start, rendered, channel, 0, size);

        start += size;

        // The message thread answers a capture's request to switch "engage" on, as the
        // processor's timer does within a few blocks.
        processor.deliverEngageRequest();
    }

    result.nonFinite = ! signals::allFinite (output);

    // The materials' own steps: the live input's near each burst, and the donors' at the fastest
    // read any voice or the phrase makes of them. On its way between dry and wet the mix lifts
    // both towards equal power, by up to the square root of 2 (wet and dry at half each, the
    // formant at 1).
    const auto lift = std::sqrt (2.0f);
    const auto fastest = std::pow (2.0, std::max ({ 0.0, (double) s.pitch, (double) noteSpan }) / 12.0);
    const auto donorStep = lift * (float) fastest * std::max (liveinput::largestStep (tones, 0, donorLength),
                                                              liveinput::largestStep (material, 0, donorLength));
    const auto fade = latency + (int) (fadeSeconds * rate);
    const auto margin = (int) (0.3 * rate);

    for (int b = 0; b < (int) s.bursts.size(); ++b)
    {
        const auto& burst = s.bursts[(size_t) b];
        const auto& landed = result.landedAt[(size_t) b];
        const auto from = landed.front(), to = landed.back() + fade;

        result.judged.push_back (! actsAtOnce (burst));

        if (! result.judged.back())
            continue;

        const auto steadyFrom = b == 0 ? latency + (int) (fadeSeconds * rate) : result.landedAt[(size_t) b - 1].back() + fade;
        const auto steadyTo = b + 1 < (int) s.bursts.size() ? result.landedAt[(size_t) b + 1].front() : s.length;
        const auto own = std::max ({ liveinput::largestStep (output, steadyFrom, from),
                                     liveinput::largestStep (output, to, steadyTo),
                                     lift * liveinput::largestStep (input, from - latency - margin, to - latency + margin),
                                     donorStep, 1.0e-6f });

        // A host's reset or prepare may empty what is on its way at once.
        std::vector<int> cuts;

        for (size_t g = 0; g < burst.gestures.size(); ++g)
            if (burst.gestures[g].kind == Kind::reset || burst.gestures[g].kind == Kind::prepareAgain)
                cuts.push_back (landed[g]);

        int where = 0;
        const auto ratio = largestStepSkipping (output, from, to, cuts, where) / own;

        if (ratio > 2.0f)
            result.steps.push_back ({ b, ratio, where - from });
    }

    for (int channel = 0; channel < 2; ++channel)
        for (int i = s.settledFrom; i < s.length; ++i)
            result.settleError = std::max (result.settleError,
                                           std::abs (output.getSample (channel, i) - input.getSample (channel, i - latency)));

    result.settled = result.settleError <= settleTolerance;

    if (keptOutput != nullptr)
        *keptOutput = output;

    return result;
}

//==============================================================================
std::string describe (const Sequence& s)
{
    std::ostringstream text;
    text << "sequence " << s.index << " of seed " << s.seed << ": " << liveinput::name (s.material) << " at "
         << s.sampleRate << " Hz, blocks of ";

    if (s.blockSizes.size() == 1)
        text << s.blockSizes.front();
    else
        text << "varying size";

    text << ", drywet " << s.drywet << ", scatter " << s.scatter << ", pitch " << s.pitch
         << (s.reverse ? ", reverse" : "") << ", envelope " << s.attack << "/" << s.decay << "/" << s.sustain << "/"
         << s.release << "; starts with";

    if (s.initial.empty())
        text << " nothing";

    for (const auto& g : s.initial)
        text << " [" << name (g.kind) << (g.kind == Kind::grainJump ? " " + std::to_string (g.value) : "") << "]";

    return text.str();
}

std::string describe (const Sequence& s, const Result& result, int b)
{
    const auto& burst = s.bursts[(size_t) b];
    const auto& landed = result.landedAt[(size_t) b];
    std::ostringstream text;
    text << (burst.final ? "final burst " : "burst ") << b << " at sample " << landed.front() << ":";

    for (size_t g = 0; g < burst.gestures.size(); ++g)
    {
        const auto& gesture = burst.gestures[g];
        text << " [+" << landed[g] - landed.front() << " " << name (gesture.kind);

        if (gesture.kind == Kind::grainJump || gesture.kind == Kind::morphJump || gesture.kind == Kind::formantJump)
            text << " to " << gesture.value;

        for (auto key : gesture.keys)
            text << " " << key;

        text << "]";
    }

    return text.str();
}

std::string report (const Sequence& s, const Result& result)
{
    std::ostringstream text;
    text << describe (s) << "\n  (played again by GestureSoak --seed " << s.seed << " --first " << s.index
         << " --sequences 1)\n";

    for (const auto& step : result.steps)
        text << "  step " << step.ratio << "x the material's own, " << step.at << " samples into "
             << describe (s, result, step.burst) << "\n";

    if (result.nonFinite)
        text << "  the output holds a non-finite sample\n";

    if (! result.settled)
        text << "  once at rest the output is " << result.settleError << " from the delayed input\n";

    return text.str();
}
}

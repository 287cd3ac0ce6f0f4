#pragma once

#include "processor/DonorSamples.h"
#include "processor/PluginProcessor.h"
#include "processor/PluginStateBlock.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

/** One processor for the whole fuzzing run, and the invariants every input must leave intact.
    A broken invariant aborts, so libFuzzer keeps the input as a crash.
*/
class FuzzHarness
{
public:
    static FuzzHarness& get()
    {
        // Never destroyed: the processor outlives libFuzzer's exit path.
        static auto* harness = new FuzzHarness();
        return *harness;
    }

    PluginProcessor& processor() { return *plugin; }

    void checkInvariants()
    {
        auto& p = *plugin;
        int params = 0;

        for (auto* parameter : p.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            const auto value = p.apvts.getRawParameterValue (ranged->getParameterID())->load();
            const auto& range = ranged->getNormalisableRange();
            require (std::isfinite (value) && value >= range.start && value <= range.end, "parameter out of range");
            ++params;
        }

        require (params == 20, "parameter count");
        require (p.apvts.state.getType().toString() == "Parameters", "tree type");
        require (p.apvts.state.getNumChildren() == 20, "tree children");
        require (p.editorWidth >= PluginStateBlock::minEditorWidth && p.editorWidth <= PluginStateBlock::maxEditorWidth, "editor width");
        require (p.editorHeight >= PluginStateBlock::minEditorHeight && p.editorHeight <= PluginStateBlock::maxEditorHeight, "editor height");

        auto& engine = p.engine;
        require (engine.activeSlot >= 0 && engine.activeSlot < SpectralEngine::numSlots, "active slot");
        require (engine.donorLength >= 0 && engine.donorLength <= maxDonorSamples, "donor length");
        requireBounded (engine.donorBuffer, engine.donorLength);

        for (auto& slot : engine.donorSlots)
        {
            require (slot.length >= 0 && slot.length <= maxDonorSamples, "slot length");
            requireBounded (slot.buffer, slot.length);
        }
    }

    static void require (bool condition, const char* what)
    {
        if (! condition)
        {
            std::fprintf (stderr, "invariant broken: %s\n", what);
            std::abort();
        }
    }

private:
    FuzzHarness() : plugin (new PluginProcessor()) {}

    /** The samples that playback and saving use, the first length of each channel, are finite
        and within the bound every loader applies. */
    static void requireBounded (const juce::AudioBuffer<float>& buffer, int length)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            const auto* samples = buffer.getReadPointer (c);

            for (int i = 0; i < length; ++i)
            {
                require (std::isfinite (samples[i]), "donor sample not finite");
                require (std::abs (samples[i]) <= maxDonorSampleMagnitude, "donor sample beyond the bound");
            }
        }
    }

    juce::ScopedJuceInitialiser_GUI juce;
    PluginProcessor* plugin;
};

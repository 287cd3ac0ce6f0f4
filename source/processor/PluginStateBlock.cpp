#include "processor/PluginStateBlock.h"

#include "processor/LittleEndianReader.h"
#include "processor/LittleEndianWriter.h"
#include "processor/ParameterDocument.h"
#include "processor/ParameterIds.h"
#include "processor/PluginProcessor.h"

#include <atomic>
#include <vector>

namespace
{
    constexpr size_t maxSlotRecordBytes = 8 + 4 * 2 * (size_t) maxDonorSamples;

    /** One slot record read from a block, ready to hand to the engine. */
    struct SlotRecord
    {
        int slot = 0;
        int numSamples = 0;
        juce::AudioBuffer<float> samples;
    };

    void writeSlotRecord (LittleEndianWriter& out, const juce::AudioBuffer<float>& source, int numSamples)
    {
        numSamples = juce::jlimit (0, juce::jmin (maxDonorSamples, source.getNumSamples()), numSamples);

        if (numSamples == 0)
        {
            out.writeInt32 (0);
            return;
        }

        out.writeInt32 (numSamples);
        out.writeInt32 (2);

        for (int channel = 0; channel < 2; ++channel)
            out.writeFloats (source.getReadPointer (juce::jmin (channel, source.getNumChannels() - 1)), numSamples);
    }
}

void PluginStateBlock::write (PluginProcessor& processor, juce::MemoryBlock& destination)
{
    const auto xmlText = ParameterDocument::render (processor.apvts);
    const auto headerBytes = 4 + xmlText.getSize() + 8;

    // Sized for three full slots up front, so the copy under the hand-over never allocates.
    destination.setSize (headerBytes + 4 + 3 * maxSlotRecordBytes, false);

    LittleEndianWriter out (destination);
    out.writeInt32 ((int) xmlText.getSize());
    out.writeBytes (xmlText.getData(), xmlText.getSize());
    out.writeInt32 (processor.editorWidth.load());
    out.writeInt32 (processor.editorHeight.load());

    auto& engine = processor.engine;

    // Blocks keep rendering while the donors are copied; only capture starts and slot changes
    // wait. The end of a capture can still store into the active slot meanwhile, so a copy that
    // took that slot's stored donor during a capture is taken again once the capture has ended.
    for (auto captureEndedDuringCopy = true; captureEndedDuringCopy;)
    {
        engine.handover.readConsistently ([&]
        {
            out.setPosition (headerBytes);

            const auto active = juce::jlimit (0, SpectralEngine::numSlots - 1, engine.activeSlot.load());
            const auto capturing = engine.recording.load();
            const auto workingLength = engine.storedDonorLength.load();
            out.writeInt32 (active);

            for (int i = 0; i < SpectralEngine::numSlots; ++i)
            {
                const auto& slot = engine.donorSlots[i];

                if (! slot.hasData.load())
                    out.writeInt32 (0);
                // The active slot is saved as the engine plays it, unless the working donor is
                // empty (after a prepare) or holds a capture in progress: then the slot's stored
                // donor is what must survive.
                else if (i == active && ! capturing && workingLength > 0)
                    writeSlotRecord (out, engine.donorBuffer, workingLength);
                else
                    writeSlotRecord (out, slot.buffer, slot.length.load());
            }

            std::atomic_thread_fence (std::memory_order_acquire);
            captureEndedDuringCopy = capturing && ! engine.recording.load (std::memory_order_relaxed);
        });
    }

    destination.setSize (out.getPosition(), false);
}

namespace
{
    /** What a block holds, read whole before any of it is applied. The flags say how far the
        block reached; apply() stops where the block ended, as the field-by-field restore does. */
    struct ParsedBlock
    {
        bool xmlLengthAccepted = false;
        juce::ValueTree parameters;     // invalid when the document was refused
        bool hasWidth = false, hasHeight = false, hasActiveSlot = false;
        int width = 0, height = 0, savedActiveSlot = 0;
        std::vector<SlotRecord> records;
        bool accepted = false;          // the whole block is well formed
    };

    ParsedBlock parse (juce::AudioProcessorValueTreeState& apvts, const void* data, int sizeInBytes)
    {
        const auto blockSize = sizeInBytes > 0 && data != nullptr ? (size_t) sizeInBytes : 0;
        LittleEndianReader in (data, blockSize);
        ParsedBlock parsed;
        auto fault = false;

        // Parameters ---------------------------------------------------------------------------
        int xmlLength = 0;

        if (in.readInt32 (xmlLength) && xmlLength > 0 && (size_t) xmlLength < blockSize)
        {
            parsed.xmlLengthAccepted = true;
            const auto textBytes = juce::jmin ((size_t) xmlLength, in.remaining());

            if (auto document = ParameterDocument::parse (apvts, in.current(), textBytes))
            {
                parsed.parameters = ParameterDocument::buildTree (apvts, *document, ParameterDocument::Unnamed::takeDefault);

                // A saved block never starts a capture: off before the tree is applied, so no
                // block in between sees the saved record switch.
                parsed.parameters.getChildWithProperty ("id", ParameterIds::recTrigger).setProperty ("value", 0.0, nullptr);
            }
            else
            {
                fault = true;
            }

            in.skip (textBytes);
        }
        else
        {
            fault = true;
        }

        // Editor size and active slot ----------------------------------------------------------
        if (in.remaining() == 0)
            return parsed;

        parsed.hasWidth = true;
        fault |= ! in.readInt32 (parsed.width);

        if (in.remaining() == 0)
            return parsed;

        parsed.hasHeight = true;
        fault |= ! in.readInt32 (parsed.height);

        if (in.remaining() == 0)
            return parsed;

        parsed.hasActiveSlot = true;
        fault |= ! in.readInt32 (parsed.savedActiveSlot)
                 || ! juce::isPositiveAndBelow (parsed.savedActiveSlot, SpectralEngine::numSlots);

        // Slot records: everything is read and allocated before the engine is taken. -------------
        parsed.records.reserve ((size_t) SpectralEngine::numSlots);
        auto wholeRecords = 0;

        for (int i = 0; i < SpectralEngine::numSlots; ++i)
        {
            if (in.remaining() == 0)
                break;

            int numSamples = 0;
            const auto countRead = in.readInt32 (numSamples);

            if (! countRead || numSamples <= 0)
            {
                if (countRead && numSamples == 0)
                    ++wholeRecords;   // an empty slot

                continue;
            }

            if (numSamples > maxDonorSamples || in.remaining() == 0)
                break;

            int numChannels = 0;

            if (! in.readInt32 (numChannels) || (numChannels != 1 && numChannels != 2))
                break;

            if (in.remaining() / 4 / (size_t) numChannels >= (size_t) numSamples)
                ++wholeRecords;

            auto& record = parsed.records.emplace_back();
            record.slot = i;
            record.numSamples = numSamples;
            record.samples.setSize (numChannels, numSamples);
            record.samples.clear();   // samples the block no longer holds stay silent

            for (int channel = 0; channel < numChannels; ++channel)
                in.readFloats (record.samples.getWritePointer (channel), numSamples);
        }

        parsed.accepted = ! fault && wholeRecords == SpectralEngine::numSlots;
        return parsed;
    }

    void apply (PluginProcessor& processor, const ParsedBlock& parsed)
    {
        auto& apvts = processor.apvts;
        auto& engine = processor.engine;

        // An xml length that is not accepted leaves the parameters and the record switch alone.
        if (parsed.xmlLengthAccepted)
        {
            if (parsed.parameters.isValid())
            {
                apvts.replaceState (parsed.parameters);
                engine.parametersReloaded.store (true);
            }

            if (auto* recTrigger = apvts.getParameter (ParameterIds::recTrigger))
                recTrigger->setValueNotifyingHost (0.0f);

            processor.recTriggerWasOn.store (false);
        }

        if (! parsed.hasWidth)
            return;

        processor.editorWidth.store (juce::jlimit (PluginStateBlock::minEditorWidth, PluginStateBlock::maxEditorWidth, parsed.width));

        if (! parsed.hasHeight)
            return;

        processor.editorHeight.store (juce::jlimit (PluginStateBlock::minEditorHeight, PluginStateBlock::maxEditorHeight, parsed.height));

        if (! parsed.hasActiveSlot)
            return;

        const auto slotToSelect = juce::jlimit (0, SpectralEngine::numSlots - 1, parsed.savedActiveSlot);

        DonorHandover::WriteScope scope (engine.handover);

        for (const auto& record : parsed.records)
        {
            engine.selectDonorSlot (record.slot);
            engine.loadDonorIntoActiveSlot (record.samples, record.numSamples);
        }

        engine.selectDonorSlot (slotToSelect);

        // Inside the scope, so no block sees a stale request and switches the slot back.
        const auto active = engine.activeSlot.load();
        processor.appliedSlot.store (active);
        processor.requestedSlot.exchange (active);
    }
}

PluginStateBlock::ReadResult PluginStateBlock::read (PluginProcessor& processor, const void* data, int sizeInBytes)
{
    const auto parsed = parse (processor.apvts, data, sizeInBytes);
    apply (processor, parsed);
    return parsed.accepted ? ReadResult::accepted : ReadResult::refused;
}

PluginStateBlock::ReadResult PluginStateBlock::readWhole (PluginProcessor& processor, const void* data, int sizeInBytes)
{
    const auto parsed = parse (processor.apvts, data, sizeInBytes);

    if (! parsed.accepted)
        return ReadResult::refused;

    apply (processor, parsed);
    return ReadResult::accepted;
}

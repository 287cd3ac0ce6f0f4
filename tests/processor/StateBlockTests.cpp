/*
 * Tests the binary state block the processor writes and reads. The block is a 32-bit xml length,
 * the parameter document, the editor width and height and the active slot index, then three donor
 * records. Each record holds a sample count and, when that count is above zero, a channel count
 * followed by each channel's samples in turn. Layout and the helpers beside it read these fields
 * straight from the bytes, so the checks stand apart from the writer. The tests cover an exact
 * round trip and how damaged or cut blocks are contained field by field. They also cover which
 * blocks PluginStateBlock::read accepts, that readWhole matches read on accepted blocks and
 * changes nothing on refused ones, and what counts as a state change.
 */
#include "processor/PluginProcessor.h"
#include "processor/PluginStateBlock.h"
#include "support/DonorFixtures.h"
#include "support/ParameterDocuments.h"
#include "support/ProcessorHarness.h"
#include "support/RawBlock.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace
{
    using namespace ParameterDocuments;
    using DonorFixtures::samples;

    // Sets a parameter in its own units: convertTo0to1 maps the value into the normalised range
    // that setValueNotifyingHost takes, so setting pitch to -5 reads back as -5.
    void setParameter (PluginProcessor& processor, const char* id, float value)
    {
        auto* parameter = processor.apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    // Reads the raw value in the parameter's own units, the same units setParameter above takes.
    float parameter (PluginProcessor& processor, const char* id)
    {
        return processor.apvts.getRawParameterValue (id)->load();
    }

    // Serialises through getStateInformation and wraps the bytes in a RawBlock for field access
    // and byte comparison.
    RawBlock stateOf (PluginProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return RawBlock (block);
    }

    // Hands the block's bytes and size straight to setStateInformation, as a host would.
    void restore (PluginProcessor& processor, const RawBlock& block)
    {
        processor.setStateInformation (block.data(), block.size());
    }

    /** The offsets of one block's fields, read independently of the writer. */
    struct Layout
    {
        std::string xml;
        int width = 0, height = 0, activeSlot = 0;
        struct Record { int numSamples = 0, numChannels = 0; size_t samplesOffset = 0; };
        // One entry per donor slot, in the order the records appear.
        Record records[3];
        size_t end = 0;
    };

    // Walks the block in order: four bytes of xml length, that many bytes of text, three four-byte
    // fields, then three records. A record whose sample count is zero or below is only that count;
    // otherwise it has a channel count followed by 4 * channels * samples bytes. A stereo record
    // of 2100 samples therefore takes 4 + 4 + 16800 bytes.
    Layout layoutOf (const RawBlock& block)
    {
        Layout layout;
        const auto xmlLength = (size_t) block.int32At (0);
        layout.xml = block.textAt (4, xmlLength);
        auto offset = 4 + xmlLength;
        layout.width = block.int32At (offset);
        layout.height = block.int32At (offset + 4);
        layout.activeSlot = block.int32At (offset + 8);
        // Steps past the width, height and active slot, 12 bytes in all.
        offset += 12;

        for (auto& record : layout.records)
        {
            record.numSamples = block.int32At (offset);
            offset += 4;

            if (record.numSamples > 0)
            {
                record.numChannels = block.int32At (offset);
                // The samples start right after the channel count; recordHolds and the cut test
                // both work from this offset.
                record.samplesOffset = offset + 4;
                offset += 4 + 4 * (size_t) record.numChannels * (size_t) record.numSamples;
            }
        }

        layout.end = offset;
        return layout;
    }

    // True when every sample of every channel matches the fixture pattern for the seed. Channel c
    // starts c * numSamples floats into the record, because the writer lays the channels out one
    // after another.
    bool recordHolds (const RawBlock& block, const Layout::Record& record, int seed)
    {
        for (int c = 0; c < record.numChannels; ++c)
            for (int i = 0; i < record.numSamples; ++i)
                if (block.floatAt (record.samplesOffset + 4 * ((size_t) c * (size_t) record.numSamples + (size_t) i))
                    != DonorFixtures::sample (seed, c, i))
                    return false;

        return true;
    }

    // Counts overlapping hits too, since each search restarts one character past the last one.
    int count (const std::string& text, const std::string& what)
    {
        int n = 0;
        for (auto at = text.find (what); at != std::string::npos; at = text.find (what, at + 1))
            ++n;
        return n;
    }
}

//==============================================================================
TEST (StateBlock, aFreshBlockHoldsTheOneLineDocumentEditorSizeSlotAAndThreeEmptyRecords)
{
    PluginProcessor processor;
    // A fresh processor with nothing captured or changed.
    const auto block = stateOf (processor);
    const auto layout = layoutOf (block);

    // rfind at position 0 is a prefix test: the document must start with the shared declaration,
    // followed at once by the Parameters root.
    EXPECT_EQ (layout.xml.rfind (declaration + "<Parameters>", 0), 0u) << layout.xml;
    // A single line with no embedded null, so the stored length is exactly the text.
    EXPECT_EQ (layout.xml.find ('\n'), std::string::npos);
    EXPECT_EQ (layout.xml.find ('\0'), std::string::npos);
    // The last 13 characters must be the closing root tag, which is itself 13 characters long.
    EXPECT_EQ (layout.xml.substr (layout.xml.size() - 13), "</Parameters>");
    // One PARAM element per parameter, 20 in all.
    EXPECT_EQ (count (layout.xml, "<PARAM "), 20);

    EXPECT_EQ (layout.width, 540);
    EXPECT_EQ (layout.height, 600);
    EXPECT_EQ (layout.activeSlot, 0);

    for (const auto& record : layout.records)
        EXPECT_EQ (record.numSamples, 0);

    EXPECT_EQ (layout.end, (size_t) block.size());
    // A fresh block is the length field, the text, 12 bytes of editor size and slot, and three
    // four-byte sample counts of zero, with nothing after them.
    EXPECT_EQ (block.size(), 4 + (int) layout.xml.size() + 12 + 12);
}

TEST (StateBlock, threeFullSlotsAreWrittenWholeChannelAfterChannel)
{
    PluginProcessor processor;

    // Fills every slot to the largest donor length, each with its own seed (1, 2 and 3) so that
    // the records can be told apart.
    for (int slot = 0; slot < 3; ++slot)
        DonorFixtures::fillSlot (processor.engine, slot, slot + 1, maxDonorSamples);

    // Selecting slot 1 makes it the active slot that the block must record.
    processor.engine.selectDonorSlot (1);

    const auto block = stateOf (processor);
    const auto layout = layoutOf (block);

    // Besides the text, the block is 5292040 bytes: 16 for the length and header fields, plus
    // three records of 8 + 8 * maxDonorSamples bytes, which gives 220500 samples per record.
    EXPECT_EQ ((size_t) block.size(), 5292040u + layout.xml.size());
    EXPECT_EQ (layout.end, (size_t) block.size());
    EXPECT_EQ (layout.activeSlot, 1);

    for (int slot = 0; slot < 3; ++slot)
    {
        SCOPED_TRACE (slot);
        EXPECT_EQ (layout.records[slot].numSamples, maxDonorSamples);
        EXPECT_EQ (layout.records[slot].numChannels, 2);
        EXPECT_TRUE (recordHolds (block, layout.records[slot], slot + 1));
    }
}

TEST (StateBlock, writingReplacesWhatTheDestinationHeld)
{
    PluginProcessor processor;
    // The destination starts with 100000 zeroed bytes; after the write it must be exactly the size
    // of a fresh block, so the old content is neither appended to nor kept.
    juce::MemoryBlock destination (100000, true);
    processor.getStateInformation (destination);

    EXPECT_EQ (destination.getSize(), (size_t) stateOf (processor).size());
}

TEST (StateBlock, aRestoredBlockGivesBackTheSameBytesParametersEditorSizeAndSlots)
{
    PluginProcessor original;
    // Non-default values across several kinds of parameter, together with a custom editor size, a
    // full slot 0, a short slot 2 and an empty slot 1.
    setParameter (original, "morph", 0.37f);
    setParameter (original, "pitch", -5.0f);
    setParameter (original, "rootNote", 48.0f);
    setParameter (original, "latch", 1.0f);
    setParameter (original, "midiMode", 1.0f);
    setParameter (original, "adsrRelease", 2.5f);
    original.editorWidth = 700;
    original.editorHeight = 800;
    DonorFixtures::fillSlot (original.engine, 0, 1, maxDonorSamples);
    DonorFixtures::fillSlot (original.engine, 2, 3, 5000);
    original.engine.selectDonorSlot (0);

    const auto saved = stateOf (original);

    PluginProcessor restored;
    // Cleared first so the check at the end shows that the restore itself raised the flag.
    restored.engine.parametersReloaded = false;
    restore (restored, saved);

    // Writing the restored state must reproduce the saved bytes exactly, which checks every field
    // at once.
    EXPECT_EQ (stateOf (restored).bytes, saved.bytes);

    // drywet is never set, so it checks that a default value also survives the round trip.
    for (auto* id : { "morph", "pitch", "rootNote", "latch", "midiMode", "adsrRelease", "drywet" })
        EXPECT_EQ (parameter (restored, id), parameter (original, id)) << id;

    EXPECT_EQ (restored.editorWidth.load(), 700);
    EXPECT_EQ (restored.editorHeight.load(), 800);
    EXPECT_TRUE (DonorFixtures::slotHolds (restored.engine, 0, 1, maxDonorSamples));
    EXPECT_FALSE (restored.engine.donorSlots[1].hasData.load());
    EXPECT_TRUE (DonorFixtures::slotHolds (restored.engine, 2, 3, 5000));
    EXPECT_EQ (restored.engine.activeSlot.load(), 0);
    // The active slot's donor is also copied into the working donor buffer and its stored length,
    // not only into the slot.
    EXPECT_EQ (restored.engine.storedDonorLength.load(), maxDonorSamples);
    EXPECT_TRUE (DonorFixtures::holds (restored.engine.donorBuffer, 1, maxDonorSamples));
    EXPECT_EQ (restored.appliedSlot.load(), 0);
    // After a restore, the applied and requested indices both match the active slot, so no slot
    // request is left pending.
    EXPECT_EQ (restored.requestedSlot.load(), 0);
    EXPECT_TRUE (restored.engine.parametersReloaded.load());
}

TEST (StateBlock, aBlockSavedWhileRecordingNeverShowsTheRecordSwitchOnWhenRestored)
{
    PluginProcessor original;
    // The saved document really holds the switch on, as the assert shows, so any off state after
    // the restore comes from the restore itself.
    setParameter (original, "recTrigger", 1.0f);
    const auto saved = stateOf (original);
    ASSERT_NE (layoutOf (saved).xml.find ("id=\"recTrigger\" value=\"1"), std::string::npos);

    struct Watcher : juce::AudioProcessorValueTreeState::Listener
    {
        // Latches true if the switch is ever seen on during the restore, not only at the end.
        void parameterChanged (const juce::String&, float value) override { sawOn |= value > 0.5f; }
        bool sawOn = false;
    } watcher;

    PluginProcessor restored;
    // Set on beforehand so the check below shows that the restore also clears the remembered
    // switch state.
    restored.recTriggerWasOn = true;
    restored.apvts.addParameterListener ("recTrigger", &watcher);
    restore (restored, saved);
    restored.apvts.removeParameterListener ("recTrigger", &watcher);

    // No listener call saw the switch on, so the saved on value is never applied, not even
    // briefly.
    EXPECT_FALSE (watcher.sawOn);
    EXPECT_EQ (parameter (restored, "recTrigger"), 0.0f);
    EXPECT_FALSE (restored.recTriggerWasOn.load());
}

TEST (StateBlock, theActiveSlotIsSavedFromItsStoredDonorWhenTheWorkingDonorIsEmpty)
{
    PluginProcessor processor;
    // Slot 0 is filled and, as the active slot, also supplies the working donor.
    DonorFixtures::fillSlot (processor.engine, 0, 4, 4000);

    // The working donor empty while the active slot still holds one.
    auto& engine = processor.engine;
    // Silences the working donor and zeroes its positions and lengths, so slot 0's own buffer is
    // the only copy of the donor left.
    engine.donorBuffer.applyGain (0.0f);
    engine.recordWritePosition = 0;
    engine.donorLength = 0;
    engine.storedDonorLength = 0;

    const auto block = stateOf (processor);
    const auto layout = layoutOf (block);

    // The writer takes the slot's own buffer, so record 0 still holds the 4000 seeded samples.
    EXPECT_EQ (layout.records[0].numSamples, 4000);
    EXPECT_TRUE (recordHolds (block, layout.records[0], 4));
    EXPECT_EQ (layout.records[1].numSamples, 0);
}

TEST (StateBlock, aCaptureInProgressIsNotSavedInPlaceOfTheActiveSlotsDonor)
{
    PluginProcessor processor;
    DonorFixtures::fillSlot (processor.engine, 0, 4, 4000);
    DonorFixtures::fillSlot (processor.engine, 1, 5, 3000);
    processor.engine.selectDonorSlot (0);

    // A capture has written its first samples into the working donor.
    auto& engine = processor.engine;
    // A capture started after selecting slot 0 writes one sample into the working donor, and every
    // length field says 1.
    engine.startRecording();
    engine.donorBuffer.applyGain (0.0f);
    engine.donorBuffer.setSample (0, 0, 0.25f);
    engine.recordWritePosition = 1;
    engine.donorLength = 1;
    engine.storedDonorLength = 1;

    const auto block = stateOf (processor);
    const auto layout = layoutOf (block);

    // Record 0 is the slot's 4000-sample donor rather than the one-sample capture, and slot 1 is
    // saved as it was.
    EXPECT_EQ (layout.records[0].numSamples, 4000);
    EXPECT_TRUE (recordHolds (block, layout.records[0], 4));
    EXPECT_EQ (layout.records[1].numSamples, 3000);
    EXPECT_TRUE (recordHolds (block, layout.records[1], 5));
}

TEST (StateBlock, anEmptyRecordLeavesTheSlotsDonorInPlace)
{
    PluginProcessor original;
    DonorFixtures::fillSlot (original.engine, 0, 1, 3000);
    const auto saved = stateOf (original);

    PluginProcessor restored;
    // The target has slot 1 filled, while the saved block's record for slot 1 has a count of 0.
    DonorFixtures::fillSlot (restored.engine, 1, 9, 2500);
    restore (restored, saved);

    EXPECT_TRUE (DonorFixtures::slotHolds (restored.engine, 0, 1, 3000));
    // An empty record leaves slot 1's existing donor in place rather than clearing it.
    EXPECT_TRUE (DonorFixtures::slotHolds (restored.engine, 1, 9, 2500));
    EXPECT_EQ (restored.engine.activeSlot.load(), 0);
}

TEST (StateBlock, aOneChannelRecordRestoresWithASilentSecondChannel)
{
    std::vector<float> samples (3000);
    for (int i = 0; i < 3000; ++i)
        samples[(size_t) i] = DonorFixtures::sample (2, 0, i);

    // A hand-built block: a document with no parameter values, an editor of 540 by 600, slot 0, a
    // one-channel record of 3000 samples, then two empty records.
    const auto block = RawBlock().document (documentWith ({})).int32 (540).int32 (600).int32 (0)
                           .int32 (3000).int32 (1).floats (samples).int32 (0).int32 (0);

    PluginProcessor processor;
    restore (processor, block);

    const auto& slot = processor.engine.donorSlots[0];
    // The assertions stop the loop below if the record was not loaded at its full length.
    ASSERT_TRUE (slot.hasData.load());
    ASSERT_EQ (slot.length.load(), 3000);

    for (int i = 0; i < 3000; ++i)
    {
        ASSERT_EQ (slot.buffer.getSample (0, i), samples[(size_t) i]);
        // The missing second channel is filled with silence, not a copy of the first.
        ASSERT_EQ (slot.buffer.getSample (1, i), 0.0f);
    }
}

//==============================================================================
namespace
{
    // The morph value that preparedProcessor sets and that a refused document must leave in place.
    constexpr float beforeMorph = 0.25f;

    /** A processor with known state that a bad block must not disturb beyond its rule. */
    std::unique_ptr<PluginProcessor> preparedProcessor()
    {
        // Every field differs from the defaults and from what the bad blocks carry: morph 0.25,
        // rootNote 48, the switch on, an editor of 600 by 700, slot 1 filled and selected, and the
        // reload flag cleared.
        auto processor = std::make_unique<PluginProcessor>();
        setParameter (*processor, "morph", beforeMorph);
        setParameter (*processor, "rootNote", 48.0f);
        setParameter (*processor, "recTrigger", 1.0f);
        processor->recTriggerWasOn = true;
        processor->editorWidth = 600;
        processor->editorHeight = 700;
        DonorFixtures::fillSlot (processor->engine, 1, 5, 3000);
        processor->appliedSlot = 1;
        processor->requestedSlot = 1;
        processor->engine.parametersReloaded = false;
        return processor;
    }

    // Each helper compares against the values preparedProcessor set; untouchedSlots also requires
    // slots 0 and 2 to stay empty.
    bool untouchedParameters (PluginProcessor& p) { return parameter (p, "morph") == beforeMorph && parameter (p, "rootNote") == 48.0f; }
    bool untouchedEditor (PluginProcessor& p)     { return p.editorWidth == 600 && p.editorHeight == 700; }
    bool untouchedSlots (PluginProcessor& p)
    {
        return p.engine.activeSlot == 1 && DonorFixtures::slotHolds (p.engine, 1, 5, 3000)
            && ! p.engine.donorSlots[0].hasData && ! p.engine.donorSlots[2].hasData;
    }

    /** The reader's first test, made from the block's bytes: an xml length above 0 and below
        the block's size. Only then is the record switch forced off. */
    bool xmlLengthIsAccepted (const RawBlock& block)
    {
        // A block shorter than 4 bytes fails on its size before its length is read.
        return block.size() >= 4 && block.int32At (0) > 0 && block.int32At (0) < block.size();
    }

    /** What every restore leaves behind, whatever the block held. A block whose xml length is
        refused leaves the record switch of preparedProcessor() on. */
    void expectSane (PluginProcessor& p, const RawBlock& block)
    {
        EXPECT_TRUE (DonorFixtures::parametersAreSane (p.apvts, p));

        if (xmlLengthIsAccepted (block))
        {
            EXPECT_EQ (parameter (p, "recTrigger"), 0.0f);
            EXPECT_FALSE (p.recTriggerWasOn.load());
        }
        else
        {
            EXPECT_EQ (parameter (p, "recTrigger"), 1.0f);
            EXPECT_TRUE (p.recTriggerWasOn.load());
        }

        // Even a root tag in another letter case must not rename the state tree.
        EXPECT_EQ (p.apvts.state.getType().toString(), "Parameters");
        // Editor limits: width from 420 to 900, height from 480 to 1000.
        EXPECT_GE (p.editorWidth.load(), 420);
        EXPECT_LE (p.editorWidth.load(), 900);
        EXPECT_GE (p.editorHeight.load(), 480);
        EXPECT_LE (p.editorHeight.load(), 1000);
        // The working buffer and every slot buffer stay finite, whatever the samples held.
        EXPECT_TRUE (DonorFixtures::allFinite (p.engine.donorBuffer));

        for (auto& slot : p.engine.donorSlots)
            EXPECT_TRUE (DonorFixtures::allFinite (slot.buffer));
    }

    // A document that changes morph to 0.75 and keeps rootNote at the prepared 48, so
    // untouchedParameters tells an applied document from a skipped one through morph alone.
    const std::string morphDocument = documentWith ({ { "morph", "0.75" }, { "rootNote", "48" } });
    // header starts a block with the document; withEditor appends a width and a height, 700 by 800
    // unless other values are given.
    RawBlock header (const std::string& document = morphDocument) { return RawBlock().document (document); }
    RawBlock withEditor (RawBlock b, int w = 700, int h = 800) { return b.int32 (w).int32 (h); }

    struct BadBlockCase
    {
        const char* name;
        RawBlock block;
        std::function<void (PluginProcessor&)> check;
    };

    std::vector<BadBlockCase> badBlockCases()
    {
        // A two-channel, 2500-sample pattern for seed 7: 5000 floats, channel 0 first, then
        // channel 1.
        const auto slotA = samples (7, 2, 2500);
        std::vector<BadBlockCase> cases;

        cases.push_back ({ "an empty block changes nothing", RawBlock(),
            [] (PluginProcessor& p) { EXPECT_TRUE (untouchedParameters (p) && untouchedEditor (p) && untouchedSlots (p)); } });

        // Three bytes fail the size test, so nothing in the processor changes.
        cases.push_back ({ "three bytes change nothing", RawBlock().raw ({ 1, 2, 3 }),
            [] (PluginProcessor& p) { EXPECT_TRUE (untouchedParameters (p) && untouchedEditor (p) && untouchedSlots (p)); } });

        // Zero, -1 and the lowest int as lengths. The reader skips the document and takes the next
        // eight bytes as the editor width and height; the record switch stays on because the
        // length is refused.
        for (auto xmlLength : { 0, -1, -2147483647 - 1 })
            cases.push_back ({ "an xml length of zero or below skips the parameters and reads the editor size next",
                RawBlock().int32 (xmlLength).int32 (700).int32 (800),
                [] (PluginProcessor& p)
                {
                    EXPECT_TRUE (untouchedParameters (p) && untouchedSlots (p));
                    EXPECT_EQ (p.editorWidth.load(), 700);
                    EXPECT_EQ (p.editorHeight.load(), 800);
                } });

        // The length equals the block's size (the document plus its four-byte length) or is the
        // largest int, so the text would run past the end and is skipped.
        for (auto xmlLength : { (int) morphDocument.size() + 4, 2147483647 })
        {
            auto block = RawBlock().int32 (xmlLength).text (morphDocument);
            cases.push_back ({ "an xml length reaching the block's end skips the parameters", block,
                [] (PluginProcessor& p) { EXPECT_TRUE (untouchedParameters (p)); } });
        }

        // The block stops right after the document: the document is applied and the reload flag
        // raised, but the editor size, the slots and the requested slot keep their prepared
        // values.
        cases.push_back ({ "a block ending after the document applies it and stops", header(),
            [] (PluginProcessor& p)
            {
                EXPECT_EQ (parameter (p, "morph"), 0.75f);
                EXPECT_TRUE (p.engine.parametersReloaded.load());
                EXPECT_TRUE (untouchedEditor (p) && untouchedSlots (p));
                EXPECT_EQ (p.requestedSlot.load(), 1);
            } });

        // The root may differ in letter case only; the tree's type stays Parameters, which
        // expectSane checks.
        cases.push_back ({ "a root tag in another letter case is applied and the tree keeps its type",
            header (documentWith ({ { "morph", "0.75" } }, "pArAmEtErS")),
            [] (PluginProcessor& p) { EXPECT_EQ (parameter (p, "morph"), 0.75f); } });

        // A different root name makes the document ignored entirely, so the reload flag stays
        // cleared.
        cases.push_back ({ "another root element is ignored", header (documentWith ({ { "morph", "0.75" } }, "Settings")),
            [] (PluginProcessor& p) { EXPECT_TRUE (untouchedParameters (p)); EXPECT_FALSE (p.engine.parametersReloaded.load()); } });

        // An entity that refers to itself would expand without end. The document is refused, but
        // the editor size after it is still read.
        cases.push_back ({ "a self-referencing entity is refused",
            withEditor (header ("<!DOCTYPE P [<!ENTITY a \"x&a;\">]><Parameters a=\"&a;\"/>")),
            [] (PluginProcessor& p) { EXPECT_TRUE (untouchedParameters (p)); EXPECT_EQ (p.editorWidth.load(), 700); } });

        // 3000 nested levels, about 21 KB, are refused, and reading still goes on after the
        // document.
        cases.push_back ({ "21 KB of nested tags are refused", withEditor (header (nested (3000))),
            [] (PluginProcessor& p) { EXPECT_TRUE (untouchedParameters (p)); EXPECT_EQ (p.editorWidth.load(), 700); } });

        // The stray processing instruction and text refuse the whole document, including the morph
        // value before them.
        cases.push_back ({ "a processing instruction inside the document is refused",
            withEditor (header (declaration + "<Parameters><PARAM id=\"morph\" value=\"0.75\"/><?x y?> text</Parameters>")),
            [] (PluginProcessor& p) { EXPECT_TRUE (untouchedParameters (p)); EXPECT_EQ (p.editorWidth.load(), 700); } });

        // Padding pushes the text past 64 KiB, so the document is refused by its size and reading
        // moves on to the editor size.
        cases.push_back ({ "a document beyond 64 KiB is refused and skipped",
            withEditor (header (documentWith ({ { "morph", "0.75" } }) + std::string (70000, ' '))),
            [] (PluginProcessor& p) { EXPECT_TRUE (untouchedParameters (p)); EXPECT_EQ (p.editorWidth.load(), 700); } });

        // A document cut mid-attribute fails to parse, and the editor size after it is still read.
        cases.push_back ({ "an unparsable document is ignored", withEditor (header ("<Parameters><PARAM id=")),
            [] (PluginProcessor& p) { EXPECT_TRUE (untouchedParameters (p)); EXPECT_EQ (p.editorWidth.load(), 700); } });

        // nan, inf, -inf and the out-of-range 1e999 each leave their parameter at the default,
        // checked against a fresh processor.
        cases.push_back ({ "values that are not finite numbers give the defaults",
            header (documentWith ({ { "morph", "nan" }, { "pitch", "inf" }, { "drywet", "-inf" }, { "grain", "1e999" } })),
            [] (PluginProcessor& p)
            {
                PluginProcessor fresh;

                for (auto* id : { "morph", "pitch", "drywet", "grain" })
                    EXPECT_EQ (parameter (p, id), parameter (fresh, id)) << id;
            } });

        // rootNote is absent from this document, so it returns to its default of 60 rather than
        // keeping the prepared 48.
        cases.push_back ({ "parameters the document does not name take their defaults",
            header (documentWith ({ { "morph", "0.75" } })),
            [] (PluginProcessor& p) { EXPECT_EQ (parameter (p, "morph"), 0.75f); EXPECT_EQ (parameter (p, "rootNote"), 60.0f); } });

        // 100000 is clamped to the maximum width of 900, and -5 to the minimum height of 480.
        cases.push_back ({ "editor sizes are brought within the editor's limits",
            withEditor (header(), 100000, -5),
            [] (PluginProcessor& p) { EXPECT_EQ (p.editorWidth.load(), 900); EXPECT_EQ (p.editorHeight.load(), 480); } });

        // Two bytes cannot make a width, so it reads as 0 and is raised to 420; the height is
        // missing and stays 700.
        cases.push_back ({ "a block ending inside the editor width reads it as 0",
            header().raw ({ 0x10, 0x02 }),
            [] (PluginProcessor& p) { EXPECT_EQ (p.editorWidth.load(), 420); EXPECT_EQ (p.editorHeight.load(), 700); EXPECT_TRUE (untouchedSlots (p)); } });

        // 7 and the largest int are clamped to the last slot, 2, and -1 to slot 0. The engine's
        // slot and both the applied and requested indices follow the clamped value.
        for (auto [saved, expected] : { std::pair { 7, 2 }, std::pair { -1, 0 }, std::pair { 2147483647, 2 } })
            cases.push_back ({ "a saved active slot beyond the slots is clamped", withEditor (header()).int32 (saved),
                [expected = expected] (PluginProcessor& p)
                {
                    EXPECT_EQ (p.engine.activeSlot.load(), expected);
                    EXPECT_EQ (p.appliedSlot.load(), expected);
                    EXPECT_EQ (p.requestedSlot.load(), expected);
                } });

        // Both counts exceed the 220500-sample capacity. Slot 0 loads, slot 1 keeps its prepared
        // donor, and slot 2 from the header stays selected with no stored donor.
        for (auto numSamples : { 300000, 220501 })
            cases.push_back ({ "a sample count beyond the capacity ends the records and the saved slot is still selected",
                withEditor (header()).int32 (2).int32 (2500).int32 (2).floats (slotA).int32 (numSamples).int32 (2).floats ({ 1.0f }),
                [] (PluginProcessor& p)
                {
                    EXPECT_TRUE (DonorFixtures::slotHolds (p.engine, 0, 7, 2500));
                    EXPECT_TRUE (DonorFixtures::slotHolds (p.engine, 1, 5, 3000));
                    EXPECT_EQ (p.engine.activeSlot.load(), 2);
                    EXPECT_EQ (p.engine.storedDonorLength.load(), 0);
                } });

        // 0, 3, -1 and the largest int as channel counts each stop reading at slot 1's record, so
        // slot 1 keeps its own donor.
        for (auto numChannels : { 0, 3, -1, 2147483647 })
            cases.push_back ({ "a channel count other than 1 or 2 ends the records",
                withEditor (header()).int32 (0).int32 (0).int32 (2500).int32 (numChannels).floats (slotA),
                [] (PluginProcessor& p)
                {
                    EXPECT_TRUE (DonorFixtures::slotHolds (p.engine, 1, 5, 3000));
                    EXPECT_EQ (p.engine.activeSlot.load(), 0);
                } });

        // A count of -5 reads as an empty slot 0, and reading goes on to load slot 1 from the next
        // record.
        cases.push_back ({ "a negative sample count is an empty record and the next one is read",
            withEditor (header()).int32 (0).int32 (-5).int32 (2500).int32 (2).floats (slotA),
            [] (PluginProcessor& p)
            {
                EXPECT_TRUE (DonorFixtures::slotHolds (p.engine, 1, 7, 2500));
                EXPECT_EQ (p.engine.activeSlot.load(), 0);
            } });

        {
            // Index 10 is sample 10 of channel 0; indices 2600 and 2601 are samples 100 and 101 of
            // channel 1.
            auto poisoned = slotA;
            poisoned[10] = std::numeric_limits<float>::quiet_NaN();
            poisoned[2600] = std::numeric_limits<float>::infinity();
            poisoned[2601] = -std::numeric_limits<float>::infinity();
            cases.push_back ({ "samples that are not finite numbers become silence",
                withEditor (header()).int32 (0).int32 (2500).int32 (2).floats (poisoned),
                [] (PluginProcessor& p)
                {
                    const auto& slot = p.engine.donorSlots[0];
                    EXPECT_EQ (slot.buffer.getSample (0, 10), 0.0f);
                    EXPECT_EQ (slot.buffer.getSample (1, 100), 0.0f);
                    EXPECT_EQ (slot.buffer.getSample (1, 101), 0.0f);
                    // A finite neighbour next to a replaced sample keeps its value.
                    EXPECT_EQ (slot.buffer.getSample (0, 11), DonorFixtures::sample (7, 0, 11));
                } });

            // Far beyond any recording: left as they are, they overflow the analysis and mute the output.
            auto huge = slotA;
            // Indices 20 and 2520 are sample 20 of each channel. Values past ±1000 are clamped to
            // ±1000, the largest float becomes 1000, and 999 passes unchanged.
            huge[20] = 1.0e17f;
            huge[2520] = -1.0e17f;
            huge[21] = std::numeric_limits<float>::max();
            huge[22] = -1000.5f;
            huge[23] = 999.0f;
            cases.push_back ({ "samples beyond 1000 times full scale are brought to it",
                withEditor (header()).int32 (0).int32 (2500).int32 (2).floats (huge),
                [] (PluginProcessor& p)
                {
                    const auto& slot = p.engine.donorSlots[0];
                    EXPECT_EQ (slot.buffer.getSample (0, 20), 1000.0f);
                    EXPECT_EQ (slot.buffer.getSample (1, 20), -1000.0f);
                    EXPECT_EQ (slot.buffer.getSample (0, 21), 1000.0f);
                    EXPECT_EQ (slot.buffer.getSample (0, 22), -1000.0f);
                    EXPECT_EQ (slot.buffer.getSample (0, 23), 999.0f);
                    EXPECT_EQ (slot.buffer.getSample (0, 24), DonorFixtures::sample (7, 0, 24));
                } });
        }

        {
            // Channel 0 whole, 500 samples of channel 1, then half a sample.
            auto block = withEditor (header()).int32 (0).int32 (2500).int32 (2)
                             .floats (std::vector<float> (slotA.begin(), slotA.begin() + 3000)).raw ({ 0x00, 0x00 });
            // 3000 floats fill channel 0 and the first 500 samples of channel 1; the last two
            // bytes are too few for another float.
            cases.push_back ({ "a record cut inside its samples loads with silence where the block ended", block,
                [] (PluginProcessor& p)
                {
                    const auto& slot = p.engine.donorSlots[0];
                    ASSERT_TRUE (slot.hasData.load());
                    // The slot keeps the record's full length even though the block ran short.
                    EXPECT_EQ (slot.length.load(), 2500);
                    EXPECT_EQ (slot.buffer.getSample (1, 499), DonorFixtures::sample (7, 1, 499));
                    EXPECT_EQ (slot.buffer.getSample (1, 500), 0.0f);
                    EXPECT_EQ (slot.buffer.getSample (1, 2499), 0.0f);
                    // The record was slot 0's, so slot 1's prepared donor stays.
                    EXPECT_TRUE (DonorFixtures::slotHolds (p.engine, 1, 5, 3000));
                } });
        }

        return cases;
    }
}

TEST (StateBlock, badBlocksAreContainedAndApplyOnlyWhatCameBeforeTheFault)
{
    // Each case restores into its own preparedProcessor, then the shared checks and the case's own
    // check run on it.
    for (auto& c : badBlockCases())
    {
        SCOPED_TRACE (c.name);
        auto processor = preparedProcessor();
        restore (*processor, c.block);
        expectSane (*processor, c.block);
        c.check (*processor);
    }
}

TEST (StateBlock, aNegativeSizeOrMissingDataIsAnEmptyBlock)
{
    // A well-formed prefix, used only to supply a non-null pointer.
    const auto valid = withEditor (header()).int32 (0);

    // A null pointer with a size, a negative size and a zero size are each read as no block.
    // expectSane gets an empty block here, so it expects the switch to stay on.
    for (auto [data, size] : { std::pair<const void*, int> { nullptr, 100 },
                               std::pair<const void*, int> { valid.data(), -1 },
                               std::pair<const void*, int> { valid.data(), 0 } })
    {
        auto processor = preparedProcessor();
        processor->setStateInformation (data, size);
        expectSane (*processor, RawBlock());
        EXPECT_TRUE (untouchedParameters (*processor) && untouchedEditor (*processor) && untouchedSlots (*processor));
    }
}

TEST (StateBlock, aBlockCutAtAnyFieldOrInsideAnyRecordIsContained)
{
    PluginProcessor original;
    setParameter (original, "morph", 0.75f);
    original.editorWidth = 800;
    DonorFixtures::fillSlot (original.engine, 0, 1, 2100);
    DonorFixtures::fillSlot (original.engine, 2, 3, 2200);
    const auto full = stateOf (original);
    const auto layout = layoutOf (full);
    // Offset of the editor width, the first byte after the document.
    const auto afterXml = 4 + layout.xml.size();

    // Cuts inside the length field, on both sides of the document's end, and at every second byte
    // through the width, height and active slot.
    std::vector<size_t> cuts { 1, 3, 4, 5, afterXml - 1, afterXml, afterXml + 2, afterXml + 4, afterXml + 6,
                               afterXml + 8, afterXml + 10, afterXml + 12 };

    // For each non-empty record, the cuts fall at the start of and inside its sample count and its
    // channel count, at the start of and inside its first sample, and three bytes into channel 1.
    for (const auto& record : layout.records)
        if (record.numSamples > 0)
            for (auto offset : { record.samplesOffset - 8, record.samplesOffset - 6, record.samplesOffset - 4,
                                 record.samplesOffset - 1, record.samplesOffset, record.samplesOffset + 2,
                                 record.samplesOffset + 4 * (size_t) record.numSamples + 3 })
                cuts.push_back (offset);

    // One byte short of the whole block.
    cuts.push_back ((size_t) full.size() - 1);

    for (auto cut : cuts)
    {
        SCOPED_TRACE (cut);
        auto processor = preparedProcessor();
        restore (*processor, full.cut (cut));
        expectSane (*processor, full.cut (cut));

        // Any cut at or after the document's end still applies the document.
        if (cut >= afterXml)
        {
            EXPECT_EQ (parameter (*processor, "morph"), 0.75f);
        }

        // A cut exactly after the document leaves nothing further to read.
        if (cut == afterXml)
        {
            EXPECT_TRUE (untouchedEditor (*processor) && untouchedSlots (*processor));
        }

        // Once the active slot field is whole, the original's slot 2 is selected.
        if (cut >= afterXml + 12)
        {
            EXPECT_EQ (processor->engine.activeSlot.load(), 2);
        }
    }
}

TEST (StateBlock, aBlockWithoutXmlTextLeavesTheRecordSwitchAsItIsAndReadsTheEditorSize)
{
    auto processor = preparedProcessor();
    // An xml length of 0 fails the length test, so the switch is not forced off, while the next
    // eight bytes still give the editor size.
    restore (*processor, RawBlock().int32 (0).int32 (700).int32 (800));

    EXPECT_EQ (parameter (*processor, "recTrigger"), 1.0f);
    EXPECT_TRUE (processor->recTriggerWasOn.load());
    EXPECT_TRUE (untouchedParameters (*processor) && untouchedSlots (*processor));
    EXPECT_EQ (processor->editorWidth.load(), 700);
    EXPECT_EQ (processor->editorHeight.load(), 800);
}

//==============================================================================
namespace
{
    // Appends three sample counts of 0, which makes three empty records.
    RawBlock emptySlots (RawBlock b) { return b.int32 (0).int32 (0).int32 (0); }

    struct ResultCase
    {
        const char* name;
        RawBlock block;
        bool accepted;
    };

    std::vector<ResultCase> resultCases()
    {
        const auto slotA = samples (7, 2, 2500);
        // The document, the editor size and an active slot of 1: everything that comes before the
        // records.
        const auto whole = [] { return withEditor (header()).int32 (1); };
        std::vector<ResultCase> cases;

        {
            PluginProcessor original;
            DonorFixtures::fillSlot (original.engine, 0, 1, 2100);
            DonorFixtures::fillSlot (original.engine, 2, 3, 2200);
            const auto written = stateOf (original);
            cases.push_back ({ "a block as the writer makes it", written, true });
            // Trailing bytes after the third record do not stop a block from being accepted.
            cases.push_back ({ "bytes after the third record are ignored", RawBlock (written).raw ({ 1, 2, 3, 4, 5 }), true });
            cases.push_back ({ "a block cut inside its last record", written.cut ((size_t) written.size() - 2), false });
            cases.push_back ({ "a block cut inside the document", written.cut (40), false });
        }

        // Accepted blocks may still need editor sizes clamped, or carry a one-channel record,
        // non-finite samples or a root tag in another letter case.
        cases.push_back ({ "three empty slots", emptySlots (whole()), true });
        cases.push_back ({ "editor sizes outside the limits are brought within them",
                           emptySlots (withEditor (header(), 100000, -5).int32 (0)), true });
        cases.push_back ({ "a one-channel record", whole().int32 (2500).int32 (1).floats (std::vector<float> (slotA.begin(), slotA.begin() + 2500)).int32 (0).int32 (0), true });
        cases.push_back ({ "samples that are not finite numbers", whole().int32 (2).int32 (1).floats ({ std::numeric_limits<float>::quiet_NaN(), 1.0f }).int32 (0).int32 (0), true });
        cases.push_back ({ "a root tag in another letter case", emptySlots (withEditor (header (documentWith ({ { "morph", "0.75" } }, "PARAMETERS"))).int32 (0)), true });

        // Refused: blocks that are short, have a bad length or document, or end before all fields.
        // So are blocks whose active slot is outside 0 to 2, or with a record that has a bad count
        // or too few samples.
        cases.push_back ({ "an empty block", RawBlock(), false });
        cases.push_back ({ "three bytes", RawBlock().raw ({ 1, 2, 3 }), false });
        cases.push_back ({ "an xml length of 0", emptySlots (RawBlock().int32 (0).int32 (700).int32 (800).int32 (0)), false });
        cases.push_back ({ "an xml length of -1", emptySlots (RawBlock().int32 (-1).int32 (700).int32 (800).int32 (0)), false });
        cases.push_back ({ "an xml length reaching the end", RawBlock().int32 ((int) morphDocument.size() + 4).text (morphDocument), false });
        cases.push_back ({ "another root element", emptySlots (withEditor (header (documentWith ({ { "morph", "0.75" } }, "Settings"))).int32 (0)), false });
        cases.push_back ({ "an unparsable document", emptySlots (withEditor (header ("<Parameters><PARAM id=")).int32 (0)), false });
        cases.push_back ({ "the document alone", header(), false });
        cases.push_back ({ "no editor height", header().int32 (700), false });
        cases.push_back ({ "no active slot", withEditor (header()), false });
        cases.push_back ({ "half an active slot", withEditor (header()).raw ({ 1, 0 }), false });
        cases.push_back ({ "an active slot of 3", emptySlots (withEditor (header()).int32 (3)), false });
        cases.push_back ({ "an active slot of -1", emptySlots (withEditor (header()).int32 (-1)), false });
        cases.push_back ({ "two records of three", whole().int32 (0).int32 (0), false });
        // A negative count loads as an empty slot under restore, yet it makes the block refused.
        cases.push_back ({ "a negative sample count", whole().int32 (-5).int32 (0).int32 (0), false });
        cases.push_back ({ "a sample count above the capacity", whole().int32 (220501).int32 (1).floats ({ 1.0f }).int32 (0).int32 (0), false });
        cases.push_back ({ "a channel count of 3", whole().int32 (2).int32 (3).floats ({ 1, 2, 3, 4, 5, 6 }).int32 (0).int32 (0), false });
        cases.push_back ({ "a record missing its channel count", whole().int32 (2), false });
        cases.push_back ({ "a record missing a sample", whole().int32 (0).int32 (0).int32 (2).int32 (2).floats ({ 1, 2, 3 }), false });

        return cases;
    }
}

TEST (StateBlock, onlyAWholeWellFormedBlockIsAccepted)
{
    for (auto& c : resultCases())
    {
        SCOPED_TRACE (c.name);
        auto processor = preparedProcessor();
        // read returns the verdict and is compared with each case's expected acceptance;
        // expectSane must hold either way.
        const auto result = PluginStateBlock::read (*processor, c.block.data(), c.block.size());
        EXPECT_EQ (result == PluginStateBlock::ReadResult::accepted, c.accepted);
        expectSane (*processor, c.block);
    }
}

TEST (StateBlock, readingWholeAppliesAnAcceptedBlockAsTheRestoreDoesAndARefusedOneNotAtAll)
{
    std::vector<std::pair<std::string, RawBlock>> blocks;

    for (auto& c : resultCases())
        blocks.emplace_back (c.name, c.block);

    for (auto& c : badBlockCases())
        blocks.emplace_back (c.name, c.block);

    // Compares readWhole with read on the same block, each run on its own preparedProcessor.
    for (auto& [name, block] : blocks)
    {
        SCOPED_TRACE (name);
        auto byRestore = preparedProcessor();
        const auto expected = PluginStateBlock::read (*byRestore, block.data(), block.size());

        auto byWhole = preparedProcessor();
        // The bytes before reading, to show that a refused block changes none of them.
        const auto before = stateOf (*byWhole);
        const auto result = PluginStateBlock::readWhole (*byWhole, block.data(), block.size());
        EXPECT_EQ (result, expected);

        // An accepted block must leave the same bytes and switch state that read leaves, and raise
        // the reload flag.
        if (result == PluginStateBlock::ReadResult::accepted)
        {
            EXPECT_EQ (stateOf (*byWhole).bytes, stateOf (*byRestore).bytes);
            EXPECT_EQ (byWhole->recTriggerWasOn.load(), byRestore->recTriggerWasOn.load());
            EXPECT_TRUE (byWhole->engine.parametersReloaded.load());
            continue;
        }

        // A refused block leaves everything as preparedProcessor set it, including the switch, the
        // reload flag and both slot indices.
        EXPECT_EQ (stateOf (*byWhole).bytes, before.bytes);
        EXPECT_TRUE (untouchedParameters (*byWhole) && untouchedEditor (*byWhole) && untouchedSlots (*byWhole));
        EXPECT_EQ (parameter (*byWhole, "recTrigger"), 1.0f);
        EXPECT_TRUE (byWhole->recTriggerWasOn.load());
        EXPECT_FALSE (byWhole->engine.parametersReloaded.load());
        EXPECT_EQ (byWhole->requestedSlot.load(), 1);
        EXPECT_EQ (byWhole->appliedSlot.load(), 1);
    }
}

TEST (StateBlock, aSelectedSlotAndAFinishedCaptureCountAsStateChangesAndARestoreDoesNot)
{
    // A harness prepared at 48 kHz with 512-sample blocks.
    ProcessorHarness harness (48000.0, 512);
    auto& processor = *harness.processor;
    const auto start = processor.getStateChangeCount();

    // A slot request that a block carries out.
    processor.requestedSlot = 1;
    // Setting the request alone does not count; the next processed block carries it out and counts
    // once, and later blocks add nothing.
    EXPECT_EQ (processor.getStateChangeCount(), start);
    harness.runSilence (512);
    EXPECT_EQ (processor.getStateChangeCount(), start + 1);
    harness.runSilence (512);
    EXPECT_EQ (processor.getStateChangeCount(), start + 1);

    // A restore selects its own slot without a request left over.
    PluginProcessor other;
    DonorFixtures::fillSlot (other.engine, 2, 3, 3000);
    // Restoring a block with slot 2 selected switches slots without leaving a pending request, so
    // the blocks that follow add no change.
    restore (processor, stateOf (other));
    harness.runSilence (2048);
    EXPECT_EQ (processor.getStateChangeCount(), start + 1);

    // A one-second capture.
    harness.setParameter ("recLength", 1.0f);
    harness.setParameter ("recTrigger", 1.0f);
    harness.runSilence (48000 + 2048, 512);
    EXPECT_EQ (processor.getStateChangeCount(), start + 2);
}

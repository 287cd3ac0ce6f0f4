/*
 * Tests the preset file format and how the processor's preset manager saves and loads it. The
 * first test reads a saved file independently through RawBlock. It shows the layout: a 32-bit XML
 * length, the single-line parameter document, a donor sample count and channel count, then each
 * channel's floats one channel after the other. Bad files are built byte by byte with RawBlock,
 * written into the PresetFolderTest folder and loaded into a processor prepared with known
 * parameters and donor, so each check shows what the load changed. Further tests cover files
 * refused without reading and saves that must keep an existing file, its permission bits and its
 * symbolic link.
 */
#include "processor/PluginProcessor.h"
#include "support/DonorFixtures.h"
#include "support/ParameterDocuments.h"
#include "support/PresetFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>

namespace
{
    using namespace ParameterDocuments;
    using DonorFixtures::samples;

    // Converts a plain value into the 0-to-1 range before setting it. Callers therefore pass
    // values in the parameter's own units, such as 48 for the root note or -7 for pitch.
    void setParameter (PluginProcessor& processor, const char* id, float value)
    {
        auto* parameter = processor.apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    // Reads the raw atomic value in plain units, the same units setParameter takes, so a value set
    // and read back can be compared directly.
    float parameter (PluginProcessor& processor, const char* id)
    {
        return processor.apvts.getRawParameterValue (id)->load();
    }

    // Writes the working donor while a DonorHandover::WriteScope is held for the duration of the
    // write. The seed selects the fixture content, so a later holds (…, seed, …) check can tell
    // this donor from any other.
    void setWorkingDonor (PluginProcessor& processor, int seed, int numChannels, int numSamples)
    {
        const auto donor = DonorFixtures::make (seed, numChannels, numSamples);
        DonorHandover::WriteScope scope (processor.engine.handover);
        processor.engine.setDonorFromBuffer (donor, numSamples);
    }

    // Returns this process's peak resident set size. getrusage reports ru_maxrss in kilobytes on
    // Linux, which is the unit the memory check below uses.
    long peakResidentKilobytes()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    }

    using PresetFiles = PresetFolderTest;
}

TEST_F (PresetFiles, aSavedFullDonorAndTheParametersComeBackBitExact)
{
    PluginProcessor original;
    setParameter (original, "morph", 0.37f);
    setParameter (original, "rootNote", 48.0f);
    setParameter (original, "engage", 1.0f);
    setParameter (original, "pitch", -7.0f);
    // The donor has the full maxDonorSamples length in two channels, so the size check below
    // covers a donor at that upper length.
    setWorkingDonor (original, 6, 2, maxDonorSamples);

    const auto file = folder().getChildFile ("Full.veltramor");
    original.presetManager.savePresetToFile (file);

    // The layout, read independently.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const RawBlock raw (bytes);
    // The first int32 is the XML byte length, and every later offset in the file is found from it.
    const auto xmlLength = (size_t) raw.int32At (0);
    const auto xml = raw.textAt (4, xmlLength);
    // rfind with position 0 checks that the document begins with the declaration immediately
    // followed by <Parameters>. The next check requires it to contain no newline.
    EXPECT_EQ (xml.rfind (declaration + "<Parameters>", 0), 0u);
    EXPECT_EQ (xml.find ('\n'), std::string::npos);
    // The expected size is 4 bytes of XML length, the XML itself, 4 bytes of sample count and 4 of
    // channel count, then 2 channels × maxDonorSamples × 4 bytes per float. The fixed 12 is those
    // three int32 fields.
    EXPECT_EQ ((size_t) raw.size(), 12 + xmlLength + 4 * 2 * (size_t) maxDonorSamples);
    EXPECT_EQ (raw.int32At (4 + xmlLength), maxDonorSamples);
    EXPECT_EQ (raw.int32At (8 + xmlLength), 2);
    // Channel 0 starts right after the header and channel 1 starts maxDonorSamples floats later,
    // so the samples are stored channel after channel, not interleaved.
    EXPECT_EQ (raw.floatAt (12 + xmlLength), DonorFixtures::sample (6, 0, 0));
    EXPECT_EQ (raw.floatAt (12 + xmlLength + 4 * (size_t) maxDonorSamples), DonorFixtures::sample (6, 1, 0));

    PluginProcessor restored;
    // The restoring processor starts with slot 2 active, holding other content (seed 8, 2500
    // samples), and with the reload flag cleared. That way the checks below can see exactly what
    // the load touched.
    DonorFixtures::fillSlot (restored.engine, 2, 8, 2500);
    restored.engine.parametersReloaded = false;
    restored.presetManager.loadPresetFromFile (file);

    // The current name is taken from the file name without its extension.
    EXPECT_EQ (restored.presetManager.getCurrentPresetName(), "Full");
    EXPECT_TRUE (restored.engine.parametersReloaded.load());

    // drywet was never set on the original, so this loop also checks that an untouched default
    // survives the round trip.
    for (auto* id : { "morph", "rootNote", "engage", "pitch", "drywet" })
        EXPECT_EQ (parameter (restored, id), parameter (original, id)) << id;

    EXPECT_EQ (restored.engine.storedDonorLength.load(), maxDonorSamples);
    EXPECT_TRUE (DonorFixtures::holds (restored.engine.donorBuffer, 6, maxDonorSamples));
    EXPECT_TRUE (restored.engine.donorValid);

    // Only the working donor changes: the slots stay as they were.
    EXPECT_EQ (restored.engine.activeSlot.load(), 2);
    EXPECT_TRUE (DonorFixtures::slotHolds (restored.engine, 2, 8, 2500));
}

TEST_F (PresetFiles, aFileSavedWithoutDonorEndsWithZeroAndLeavesTheDonorAlone)
{
    PluginProcessor original;
    const auto file = folder().getChildFile ("Bare.veltramor");
    original.presetManager.savePresetToFile (file);

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const RawBlock raw (bytes);
    // With no donor, the file is the length field, the XML and one int32 zero as the sample count,
    // i.e. 4 + XML + 4 bytes. No channel count follows.
    EXPECT_EQ ((size_t) raw.size(), 8 + (size_t) raw.int32At (0));
    EXPECT_EQ (raw.int32At ((size_t) raw.size() - 4), 0);

    PluginProcessor restored;
    // A zero sample count keeps the donor already present, so the 3000-sample seed-4 donor set
    // here must survive the load.
    setWorkingDonor (restored, 4, 2, 3000);
    restored.presetManager.loadPresetFromFile (file);

    EXPECT_EQ (restored.engine.storedDonorLength.load(), 3000);
    EXPECT_TRUE (DonorFixtures::holds (restored.engine.donorBuffer, 4, 3000));
}

TEST_F (PresetFiles, aFileSavedWithTheRecordSwitchOnSwitchesItOn)
{
    PluginProcessor original;
    setParameter (original, "recTrigger", 1.0f);
    const auto file = folder().getChildFile ("Rec.veltramor");
    original.presetManager.savePresetToFile (file);

    PluginProcessor restored;
    restored.presetManager.loadPresetFromFile (file);

    // A record switch saved as on comes back on from the file.
    EXPECT_EQ (parameter (restored, "recTrigger"), 1.0f);
}

//==============================================================================
namespace
{
    // Every bad-file case starts from this morph value, and untouchedParameters compares against
    // it.
    constexpr float beforeMorph = 0.25f;

    // Gives each bad-file case a processor in a known state: morph 0.25, root note 48, a
    // 3000-sample donor from seed 5, and the reload flag cleared so a case can tell whether the
    // parameters were replaced. Its name stays Init.
    std::unique_ptr<PluginProcessor> preparedProcessor()
    {
        auto processor = std::make_unique<PluginProcessor>();
        setParameter (*processor, "morph", beforeMorph);
        setParameter (*processor, "rootNote", 48.0f);
        setWorkingDonor (*processor, 5, 2, 3000);
        processor->engine.parametersReloaded = false;
        return processor;
    }

    bool untouchedParameters (PluginProcessor& p) { return parameter (p, "morph") == beforeMorph && parameter (p, "rootNote") == 48.0f; }
    bool untouchedDonor (PluginProcessor& p)
    {
        return p.engine.storedDonorLength.load() == 3000 && DonorFixtures::holds (p.engine.donorBuffer, 5, 3000);
    }
    bool nameUnchanged (PluginProcessor& p) { return p.presetManager.getCurrentPresetName() == "Init"; }
    // Every case file is written as Case.veltramor, so a load that took the file's name shows
    // Case.
    bool nameTaken (PluginProcessor& p)     { return p.presetManager.getCurrentPresetName() == "Case"; }

    // These checks hold whatever the file contained: every parameter is sane per the fixture, the
    // state tree is still rooted at Parameters, and the donor buffer holds no NaN or infinity.
    void expectSane (PluginProcessor& p)
    {
        EXPECT_TRUE (DonorFixtures::parametersAreSane (p.apvts, p));
        EXPECT_EQ (p.apvts.state.getType().toString(), "Parameters");
        EXPECT_TRUE (DonorFixtures::allFinite (p.engine.donorBuffer));
    }

    // This document sets morph to 0.75 and nothing else. A case can therefore see whether the
    // document was applied from morph alone, while the root note stays at 48.
    const std::string morphDocument = documentWith ({ { "morph", "0.75" } });
    // Starts a file with the given document through RawBlock::document, and the cases then append
    // whatever donor section they test.
    RawBlock header (const std::string& document = morphDocument) { return RawBlock().document (document); }

    // name labels the case in SCOPED_TRACE, content is the exact bytes of the file, and check runs
    // on the processor after the load.
    struct BadFileCase
    {
        const char* name;
        RawBlock content;
        std::function<void (PluginProcessor&)> check;
    };

    std::vector<BadFileCase> badFileCases()
    {
        // Two channels of 2500 samples from seed 7 are stored channel 0 then channel 1. So in this
        // flat vector, index 2503 is channel 1 sample 3 and index 2505 is channel 1 sample 5.
        const auto donor = samples (7, 2, 2500);
        // This is the outcome of a file read to its end: the document is applied, the root note is
        // untouched and the seed-7 donor is loaded.
        const auto appliedAndLoaded = [] (PluginProcessor& p)
        {
            EXPECT_EQ (parameter (p, "morph"), 0.75f);
            EXPECT_EQ (parameter (p, "rootNote"), 48.0f);
            EXPECT_EQ (p.engine.storedDonorLength.load(), 2500);
            EXPECT_TRUE (DonorFixtures::holds (p.engine.donorBuffer, 7, 2500));
        };

        std::vector<BadFileCase> cases;

        // An empty file is the only case here that also keeps the old name.
        cases.push_back ({ "an empty file changes nothing, not even the name", RawBlock(),
            [] (PluginProcessor& p) { EXPECT_TRUE (nameUnchanged (p) && untouchedParameters (p) && untouchedDonor (p)); } });

        // These files are too short to hold the length field: the name is still taken, but nothing
        // else changes.
        for (const auto& bytes : { std::vector<std::uint8_t> { 1 }, { 1, 2 }, { 1, 2, 3 } })
            cases.push_back ({ "a file of one to three bytes only changes the name", RawBlock().raw (bytes),
                [] (PluginProcessor& p) { EXPECT_TRUE (nameTaken (p) && untouchedParameters (p) && untouchedDonor (p)); } });

        // The length field is 0, -1 or 2^30 ahead of an otherwise valid document and donor. None
        // of these values marks the document's real end, so neither the parameters nor the donor
        // change.
        for (auto xmlLength : { 0, -1, 1 << 30 })
            cases.push_back ({ "a first field of zero, below zero or beyond the file only changes the name",
                RawBlock().int32 (xmlLength).text (morphDocument).int32 (2500).int32 (2).floats (donor),
                [] (PluginProcessor& p) { EXPECT_TRUE (nameTaken (p) && untouchedParameters (p) && untouchedDonor (p)); } });

        // The file is 4 + document bytes long, so a length of document + 4 read from offset 4 runs
        // 4 bytes past the end. There is no donor section to check.
        cases.push_back ({ "a first field equal to the file size only changes the name",
            RawBlock().int32 ((int) morphDocument.size() + 4).text (morphDocument),
            [] (PluginProcessor& p) { EXPECT_TRUE (nameTaken (p) && untouchedParameters (p)); } });

        // With a root named Settings, the parameters and the reload flag stay as they were. The
        // donor section after the document is still read.
        cases.push_back ({ "another root element leaves the parameters but the donor is loaded",
            header (documentWith ({ { "morph", "0.75" } }, "Settings")).int32 (2500).int32 (2).floats (donor),
            [] (PluginProcessor& p)
            {
                EXPECT_TRUE (nameTaken (p) && untouchedParameters (p));
                EXPECT_FALSE (p.engine.parametersReloaded.load());
                EXPECT_TRUE (DonorFixtures::holds (p.engine.donorBuffer, 7, 2500));
            } });

        // The root-name comparison ignores letter case, so PARAMETERS is applied exactly like
        // Parameters.
        cases.push_back ({ "a root element in another letter case is accepted",
            header (documentWith ({ { "morph", "0.75" } }, "PARAMETERS")).int32 (2500).int32 (2).floats (donor),
            appliedAndLoaded });

        // A recursive entity leaves the parameters as they were, and the donor section after the
        // document is still loaded.
        cases.push_back ({ "a self-referencing entity is refused and the donor still read",
            header ("<!DOCTYPE P [<!ENTITY a \"x&a;\">]><Parameters a=\"&a;\"/>").int32 (2500).int32 (2).floats (donor),
            [] (PluginProcessor& p) { EXPECT_TRUE (untouchedParameters (p)); EXPECT_TRUE (DonorFixtures::holds (p.engine.donorBuffer, 7, 2500)); } });

        // nested (3000) produces deeply nested tags and the file has no donor section. Only the
        // name changes.
        cases.push_back ({ "21 KB of nested tags are refused", header (nested (3000)),
            [] (PluginProcessor& p) { EXPECT_TRUE (nameTaken (p) && untouchedParameters (p) && untouchedDonor (p)); } });

        // nan and -inf fall back to each parameter's default, taken from a fresh processor. The
        // root note, absent from the document, stays 48.
        cases.push_back ({ "values that are not finite numbers give the defaults",
            header (documentWith ({ { "morph", "nan" }, { "pitch", "-inf" } })),
            [] (PluginProcessor& p)
            {
                PluginProcessor fresh;
                EXPECT_EQ (parameter (p, "morph"), parameter (fresh, "morph"));
                EXPECT_EQ (parameter (p, "pitch"), parameter (fresh, "pitch"));
                EXPECT_EQ (parameter (p, "rootNote"), 48.0f);
            } });

        // These are sample counts that are too large, zero or negative, and channel counts of 3, 0
        // or -1. The document before the header still applies while the donor stays.
        for (auto [numSamples, numChannels] : { std::pair { 220501, 2 }, std::pair { 0, 2 }, std::pair { -3, 2 },
                                                std::pair { 2500, 3 }, std::pair { 2500, 0 }, std::pair { 2500, -1 } })
            cases.push_back ({ "a donor header out of range leaves the donor while the parameters are applied",
                header().int32 (numSamples).int32 (numChannels).floats (donor),
                [] (PluginProcessor& p) { EXPECT_EQ (parameter (p, "morph"), 0.75f); EXPECT_TRUE (untouchedDonor (p)); } });

        // The channel count is cut after two of its four bytes.
        cases.push_back ({ "a file ending inside the donor header leaves the donor", header().int32 (2500).raw ({ 2, 0 }),
            [] (PluginProcessor& p) { EXPECT_EQ (parameter (p, "morph"), 0.75f); EXPECT_TRUE (untouchedDonor (p)); } });

        // One channel fills channel 0 and leaves channel 1 all zero. findMinMax over the 2500
        // samples then returns the empty range from 0 to 0.
        cases.push_back ({ "a one-channel donor section gives a silent second channel",
            header().int32 (2500).int32 (1).floats (samples (7, 1, 2500)),
            [] (PluginProcessor& p)
            {
                EXPECT_EQ (p.engine.storedDonorLength.load(), 2500);
                EXPECT_EQ (p.engine.donorBuffer.getSample (0, 100), DonorFixtures::sample (7, 0, 100));
                EXPECT_EQ (p.engine.donorBuffer.findMinMax (1, 0, 2500), juce::Range<float>());
            } });

        // 1000 samples are stored with their length, but donorValid stays false for a donor this
        // short.
        cases.push_back ({ "a donor of 1000 samples loads without being valid",
            header().int32 (1000).int32 (2).floats (samples (7, 2, 1000)),
            [] (PluginProcessor& p)
            {
                EXPECT_EQ (p.engine.storedDonorLength.load(), 1000);
                EXPECT_FALSE (p.engine.donorValid);
            } });

        // 3000 floats cover all 2500 of channel 0 and the first 500 of channel 1, followed by
        // three stray bytes. Channel 1 keeps samples 0 to 499, and samples 500 to 2499 are silent.
        cases.push_back ({ "a file cut inside the samples loads silence where it ended",
            header().int32 (2500).int32 (2).floats (std::vector<float> (donor.begin(), donor.begin() + 3000)).raw ({ 9, 9, 9 }),
            [] (PluginProcessor& p)
            {
                EXPECT_EQ (p.engine.storedDonorLength.load(), 2500);
                EXPECT_EQ (p.engine.donorBuffer.getSample (1, 499), DonorFixtures::sample (7, 1, 499));
                EXPECT_EQ (p.engine.donorBuffer.findMinMax (1, 500, 2000), juce::Range<float>());
            } });

        {
            // Index 3 is channel 0 sample 3 and index 2503 is channel 1 sample 3. Both become 0,
            // while sample 4 beside them keeps its value.
            auto poisoned = donor;
            poisoned[3] = std::numeric_limits<float>::quiet_NaN();
            poisoned[2503] = -std::numeric_limits<float>::infinity();
            cases.push_back ({ "donor samples that are not finite numbers become silence",
                header().int32 (2500).int32 (2).floats (poisoned),
                [] (PluginProcessor& p)
                {
                    EXPECT_EQ (p.engine.donorBuffer.getSample (0, 3), 0.0f);
                    EXPECT_EQ (p.engine.donorBuffer.getSample (1, 3), 0.0f);
                    EXPECT_EQ (p.engine.donorBuffer.getSample (0, 4), DonorFixtures::sample (7, 0, 4));
                } });

            // Far beyond any recording: left as they are, they overflow the analysis and mute the output.
            auto huge = donor;
            // Values beyond ±1000 are clamped to ±1000: 1e17 and the float maximum become 1000,
            // and -1000.5 becomes -1000. 999 lies inside the bound and sample 9 is untouched, so
            // both pass through.
            huge[5] = 1.0e17f;
            huge[2505] = -1.0e17f;
            huge[6] = std::numeric_limits<float>::max();
            huge[7] = -1000.5f;
            huge[8] = 999.0f;
            cases.push_back ({ "donor samples beyond 1000 times full scale are brought to it",
                header().int32 (2500).int32 (2).floats (huge),
                [] (PluginProcessor& p)
                {
                    EXPECT_EQ (p.engine.donorBuffer.getSample (0, 5), 1000.0f);
                    EXPECT_EQ (p.engine.donorBuffer.getSample (1, 5), -1000.0f);
                    EXPECT_EQ (p.engine.donorBuffer.getSample (0, 6), 1000.0f);
                    EXPECT_EQ (p.engine.donorBuffer.getSample (0, 7), -1000.0f);
                    EXPECT_EQ (p.engine.donorBuffer.getSample (0, 8), 999.0f);
                    EXPECT_EQ (p.engine.donorBuffer.getSample (0, 9), DonorFixtures::sample (7, 0, 9));
                } });
        }

        // Text after the last sample is not read, so the result matches a clean file.
        cases.push_back ({ "bytes after the samples are ignored",
            header().int32 (2500).int32 (2).floats (donor).text ("trailing"), appliedAndLoaded });

        return cases;
    }
}

TEST_F (PresetFiles, badFilesAreContainedAndApplyOnlyWhatCameBeforeTheFault)
{
    // Each case gets a fresh prepared processor, so no case sees another's result. expectSane runs
    // before the case's own check.
    for (auto& c : badFileCases())
    {
        SCOPED_TRACE (c.name);
        const auto file = writeFile ("Case.veltramor", c.content);
        auto processor = preparedProcessor();
        processor->presetManager.loadPresetFromFile (file);
        expectSane (*processor);
        c.check (*processor);
    }
}

TEST_F (PresetFiles, filesThatCannotBePresetsAreRefusedUnread)
{
    // Larger than any preset (sparse, so it costs no disk), a pipe that would block a reader,
    // and a device that never ends.
    const auto huge = folder().getChildFile ("Huge.veltramor");
    folder().createDirectory();
    {
        juce::FileOutputStream out (huge);
        ASSERT_TRUE (out.openedOk());
        // Seeking to 3 GiB and writing one byte makes the file's size 3 GiB plus one.
        ASSERT_TRUE (out.setPosition (3LL * 1024 * 1024 * 1024));
        out.writeByte (1);
    }
    ASSERT_GT (huge.getSize(), 3LL * 1024 * 1024 * 1024);

    const auto pipe = folder().getChildFile ("Pipe.veltramor");
    // mkfifo creates a named pipe. A reader that opened it with no writer would block.
    ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    const auto zeros = folder().getChildFile ("Zeros.veltramor");
    // A link with a preset's name points at /dev/zero, which returns zeros for as long as it is
    // read.
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (zeros, true));

    auto processor = preparedProcessor();
    // ru_maxrss only grows, so its rise after the three loads bounds what they added to peak
    // memory.
    const auto peakBefore = peakResidentKilobytes();

    for (const auto& file : { huge, pipe, zeros })
    {
        SCOPED_TRACE (file.getFileName());
        processor->presetManager.loadPresetFromFile (file);
        EXPECT_TRUE (nameUnchanged (*processor) && untouchedParameters (*processor) && untouchedDonor (*processor));
    }

    // A read of the big file would add gigabytes.
    EXPECT_LT (peakResidentKilobytes() - peakBefore, 64L * 1024);
}

TEST_F (PresetFiles, aWriteThatFailsLeavesTheExistingPresetInPlace)
{
    // The existing file holds plain text, so any write into it would show in its content.
    const auto existing = writeFile ("Kept.veltramor", RawBlock().text ("the old preset"));

    PluginProcessor processor;
    // A full-length stereo donor makes the file far larger than the 64 KiB limit set below.
    setWorkingDonor (processor, 2, 2, maxDonorSamples);

    // A file size limit stands in for a full disk: the donor's megabytes cannot be written.
    rlimit previous {};
    getrlimit (RLIMIT_FSIZE, &previous);
    // SIGXFSZ would end the process when a write crosses the limit. With the signal ignored, the
    // write fails with an error instead.
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &small), 0);

    processor.presetManager.savePresetToFile (existing);

    // The limit and the handler are restored right after the save, so the checks and later tests
    // write without the limit.
    setrlimit (RLIMIT_FSIZE, &previous);
    std::signal (SIGXFSZ, previousHandler);

    EXPECT_EQ (existing.loadFileAsString(), "the old preset");
    // Only one file remains in the folder, so the failed save left nothing beside the preset.
    EXPECT_EQ (folder().getNumberOfChildFiles (juce::File::findFiles), 1);
}

TEST_F (PresetFiles, aSaveKeepsAReadOnlyPresetAndThePermissionsAndLinksOfOthers)
{
    PluginProcessor processor;
    setWorkingDonor (processor, 3, 2, 3000);

    // Returns the permission bits of a file, following links, or -1 when stat fails.
    const auto permissionsOf = [] (const juce::File& file)
    {
        struct stat info {};
        return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
    };

    // Returns true when a fresh load of the file yields this processor's seed-3 donor, meaning the
    // save really went into that file.
    const auto savedHere = [&] (const juce::File& file)
    {
        PluginProcessor loaded;
        loaded.presetManager.loadPresetFromFile (file);
        return DonorFixtures::holds (loaded.engine.donorBuffer, 3, 3000);
    };

    // Read-only: refused by its mode bits, so also when saving as root.
    const auto readOnly = writeFile ("Read Only.veltramor", RawBlock().text ("the old preset"));
    // With mode 0444 the save must leave both the mode and the old text in place. The mode is
    // reset to 0644 only after the mode check, before the content is read.
    ASSERT_EQ (::chmod (readOnly.getFullPathName().toRawUTF8(), 0444), 0);
    processor.presetManager.savePresetToFile (readOnly);
    EXPECT_EQ (permissionsOf (readOnly), 0444);
    ASSERT_EQ (::chmod (readOnly.getFullPathName().toRawUTF8(), 0644), 0);
    EXPECT_EQ (readOnly.loadFileAsString(), "the old preset");

    // A private preset stays private.
    const auto priv = writeFile ("Private.veltramor", RawBlock().text ("old"));
    ASSERT_EQ (::chmod (priv.getFullPathName().toRawUTF8(), 0600), 0);
    // Saving over a 0600 file keeps mode 0600, and the new donor can be read back from it.
    processor.presetManager.savePresetToFile (priv);
    EXPECT_EQ (permissionsOf (priv), 0600);
    EXPECT_TRUE (savedHere (priv));

    // A preset linked in from elsewhere is written where it lives; the link stays.
    const auto elsewhere = juce::File::createTempFile ("veltramor-linked-presets");
    ASSERT_TRUE (elsewhere.createDirectory());
    const auto real = elsewhere.getChildFile ("Shared.veltramor");
    ASSERT_TRUE (real.replaceWithText ("old"));
    const auto link = folder().getChildFile ("Shared.veltramor");
    ASSERT_TRUE (real.createSymbolicLink (link, true));

    // The save goes through the link: the link still points at the real file, and that file holds
    // the new donor.
    processor.presetManager.savePresetToFile (link);
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_EQ (link.getLinkedTarget(), real);
    EXPECT_TRUE (savedHere (real));
    // The counts with hidden files excluded and included are both 1, so no hidden leftover sits
    // beside the real file.
    EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, "*"), 1);
    EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFiles), 1) << "no temporary file left behind";
    elsewhere.deleteRecursively();

    // Read Only, Private and the Shared link remain, and no temporary file sits among them.
    EXPECT_EQ (folder().getNumberOfChildFiles (juce::File::findFiles), 3);
}

/*
 * Checks that the donor export copies the engine's working donor into a snapshot and writes it as
 * a stereo 32-bit float WAV with a fixed 104-byte header (RIFF, a zeroed 52-byte JUNK chunk, fmt,
 * data), followed by the interleaved samples. The helpers build deterministic donors, install them
 * the way a donor writer does, and decode the written bytes field by field. Data flows from
 * takeSnapshot into writeDonorWavFile or exportToChosenFile. The tests cover naming and the
 * overwrite question, failures that must leave existing files and their permissions untouched,
 * writing through symbolic links, the proposed location under a scratch HOME, and copies taken
 * while captures run.
 */
#include "processor/DonorExport.h"
#include "processor/PluginProcessor.h"
#include "support/AudioThread.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
    /** A scratch folder per test, removed afterwards. */
    class ScratchFolder
    {
    public:
        // The folder is made here and removed with all its contents on destruction, so each case
        // starts empty and numEntries counts only what an export left behind.
        ScratchFolder()  { folder.createDirectory(); }
        ~ScratchFolder() { folder.deleteRecursively(); }

        juce::File file (const juce::String& name) const { return folder.getChildFile (name); }
        // Counts direct children, both files and folders, without recursing; the tests use it to
        // show that no temporary file was left.
        int numEntries() const { return folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories); }

        const juce::File folder { juce::File::createTempFile ("veltramor-export") };
    };

    /** Deterministic donor audio with values well outside -1..1, a different pattern per channel. */
    juce::AudioBuffer<float> makeDonor (int numSamples, bool silentSecondChannel = false)
    {
        // There are always two channels. Seeding with numSamples gives the same data for the same
        // length. Channel 0 lies in [-4, 4) and channel 1 peaks at ±1.5, so any clipping or
        // conversion to another range would change the written bytes.
        juce::AudioBuffer<float> donor (2, numSamples);
        juce::Random random (numSamples);

        for (int i = 0; i < numSamples; ++i)
        {
            donor.setSample (0, i, (random.nextFloat() - 0.5f) * 8.0f);
            donor.setSample (1, i, silentSecondChannel ? 0.0f : std::sin ((float) i * 0.01f) * 1.5f);
        }

        return donor;
    }

    /** Replaces the engine's working donor the way a donor writer does; the slots stay. */
    void setWorkingDonor (SpectralEngine& engine, const juce::AudioBuffer<float>& source)
    {
        // The handover's write scope is held for the whole replacement, as a donor writer holds
        // it. Only the working donor changes; donorSlots are left alone, which the empty-donor
        // test relies on.
        DonorHandover::WriteScope scope (engine.handover);
        engine.setDonorFromBuffer (source, source.getNumSamples());
    }

    std::shared_ptr<const DonorExport::Snapshot> snapshotOf (const juce::AudioBuffer<float>& donor, double sampleRate)
    {
        // Builds a shared snapshot straight from a buffer and a rate, without going through
        // takeSnapshot, for tests that only exercise exportToChosenFile.
        return std::make_shared<const DonorExport::Snapshot> (DonorExport::Snapshot { donor, sampleRate });
    }

    /** The permission bits of a file (its link target followed). */
    int permissionsOf (const juce::File& file)
    {
        struct stat info {};
        // stat follows links. The mask keeps the permission, setuid, setgid and sticky bits and
        // drops the file type. A failed stat gives -1, which never equals a mode a test expects.
        return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
    }

    void setPermissions (const juce::File& file, int mode)
    {
        // gtest's ASSERT needs a void function; a failure here returns from this helper only, not
        // from the calling test.
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), (mode_t) mode), 0);
    }

    juce::String linkTextOf (const juce::File& link)
    {
        char text[4096] {};
        // readlink does not add a terminator and returns -1 on error, so the byte count sets the
        // string length, and anything not positive gives an empty string.
        const auto length = ::readlink (link.getFullPathName().toRawUTF8(), text, sizeof (text) - 1);
        return length > 0 ? juce::String (text, (size_t) length) : juce::String();
    }

    std::uint32_t readUint32 (const juce::MemoryBlock& bytes, size_t offset)
    {
        // WAV fields are little-endian. No bounds check is made here; expectDonorWavFile asserts
        // the file size before reading any field.
        return juce::ByteOrder::littleEndianInt (static_cast<const char*> (bytes.getData()) + offset);
    }

    std::uint16_t readUint16 (const juce::MemoryBlock& bytes, size_t offset)
    {
        return juce::ByteOrder::littleEndianShort (static_cast<const char*> (bytes.getData()) + offset);
    }

    juce::String readTag (const juce::MemoryBlock& bytes, size_t offset)
    {
        // A chunk id is exactly four bytes with no terminator.
        return juce::String (static_cast<const char*> (bytes.getData()) + offset, 4);
    }

    /** Checks every header field and every sample of an exported file against the donor. */
    void expectDonorWavFile (const juce::File& file, const juce::AudioBuffer<float>& donor,
                             std::uint32_t sampleRateField, std::uint32_t byteRateField = 0)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));

        const auto numFrames = (std::uint32_t) donor.getNumSamples();
        // A 104-byte header plus 8 bytes per frame (2 channels × 4 bytes), so 1 frame gives 112
        // bytes. This is asserted first so every later read stays inside the block.
        ASSERT_EQ (bytes.getSize(), 104u + 8u * numFrames);

        EXPECT_EQ (readTag (bytes, 0), "RIFF");
        // The RIFF size counts everything after its own 8-byte preamble: 104 - 8 = 96, plus the
        // data.
        EXPECT_EQ (readUint32 (bytes, 4), 96u + 8u * numFrames);
        EXPECT_EQ (readTag (bytes, 8), "WAVE");
        EXPECT_EQ (readTag (bytes, 12), "JUNK");
        // The JUNK payload is 52 zero bytes at offsets 20..71, so fmt starts at 12 + 8 + 52 = 72.
        EXPECT_EQ (readUint32 (bytes, 16), 52u);

        for (size_t i = 20; i < 72; ++i)
            EXPECT_EQ (static_cast<const char*> (bytes.getData())[i], 0) << "padding byte " << i;

        EXPECT_EQ (readTag (bytes, 72), "fmt ");
        EXPECT_EQ (readUint32 (bytes, 76), 16u);
        // Format 3 is IEEE float, followed by 2 channels, a block align of 8 and 32 bits per
        // sample.
        EXPECT_EQ (readUint16 (bytes, 80), 3u);
        EXPECT_EQ (readUint16 (bytes, 82), 2u);
        EXPECT_EQ (readUint32 (bytes, 84), sampleRateField);
        // Zero means the byte rate is 8 × the rate field. A nonzero value covers rates whose byte
        // rate is taken from the unrounded rate.
        EXPECT_EQ (readUint32 (bytes, 88), byteRateField != 0 ? byteRateField : 8u * sampleRateField);
        EXPECT_EQ (readUint16 (bytes, 92), 8u);
        EXPECT_EQ (readUint16 (bytes, 94), 32u);
        EXPECT_EQ (readTag (bytes, 96), "data");
        EXPECT_EQ (readUint32 (bytes, 100), 8u * numFrames);

        // Interleaved frames, bit for bit as held in the donor.
        std::vector<float> expected;
        expected.reserve (2 * numFrames);

        for (int i = 0; i < (int) numFrames; ++i)
        {
            expected.push_back (donor.getSample (0, i));
            // If a donor has only one channel, the right sample of every frame is expected to be
            // 0.
            expected.push_back (donor.getNumChannels() > 1 ? donor.getSample (1, i) : 0.0f);
        }

        // memcmp compares bit patterns, so even a change that float equality would hide, such as 0
        // against -0, fails.
        EXPECT_EQ (std::memcmp (static_cast<const char*> (bytes.getData()) + 104, expected.data(), 8 * numFrames), 0);
    }
}

//==============================================================================
TEST (DonorExport, WritesHeaderAndExactSamplesForEachLengthAndRate)
{
    struct Case { int numSamples; double processorRate; std::uint32_t rateField; std::uint32_t byteRateField; };

    // The rate field is the processor rate truncated to an integer, and a rate of 0 falls back to
    // 44100. The byte rate comes from the unrounded rate: 22050.7 × 8 = 176405.6, truncated to
    // 176405, not 8 × 22050 = 176400.
    const Case cases[] = {
        { 96000, 48000.0, 48000, 384000 },       // a 2-second capture at 48 kHz
        { 1, 44100.0, 44100, 352800 },
        { 1000, 96000.0, 96000, 768000 },
        { maxDonorSamples, 44100.0, 44100, 352800 },
        { 3000, 0.0, 44100, 352800 },            // no sample rate set yet
        { 3000, 22050.7, 22050, 176405 },        // both rates are truncated
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.numSamples) + " samples at " + juce::String (c.processorRate));

        // A fresh folder and engine per case keep the one-entry check independent of earlier
        // cases.
        ScratchFolder scratch;
        SpectralEngine engine;
        const auto donor = makeDonor (c.numSamples);
        setWorkingDonor (engine, donor);

        // The optional is empty when there is no working donor to copy.
        auto snapshot = DonorExport::takeSnapshot (engine, c.processorRate);
        ASSERT_TRUE (snapshot.has_value());

        const auto target = scratch.file (DonorExport::proposedFileName);
        ASSERT_TRUE (DonorExport::writeDonorWavFile (*snapshot, target));
        expectDonorWavFile (target, donor, c.rateField, c.byteRateField);
        // One entry means the file itself; any leftover temporary file beside it would make two.
        EXPECT_EQ (scratch.numEntries(), 1) << "no temporary file left behind";
    }
}

TEST (DonorExport, TheFrameworkReadsTheFileBackUnchanged)
{
    ScratchFolder scratch;
    const auto donor = makeDonor (5000);
    const auto target = scratch.file ("take.wav");
    ASSERT_TRUE (DonorExport::writeDonorWavFile ({ donor, 48000.0 }, target));

    juce::WavAudioFormat wav;
    // release hands the stream to the reader, and the true flag lets the format delete it if
    // opening fails.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (target.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->lengthInSamples, 5000);
    EXPECT_TRUE (reader->usesFloatingPointData);
    // No metadata values means JUCE reports nothing for the JUNK chunk.
    EXPECT_EQ (reader->metadataValues.size(), 0);

    juce::AudioBuffer<float> readBack (2, 5000);
    // The arguments are the destination, the destination start, the frame count and the file
    // start, followed by both channel flags.
    ASSERT_TRUE (reader->read (&readBack, 0, 5000, 0, true, true));

    for (int channel = 0; channel < 2; ++channel)
        EXPECT_EQ (std::memcmp (readBack.getReadPointer (channel), donor.getReadPointer (channel), 5000 * sizeof (float)), 0);
}

TEST (DonorExport, AMonoDonorIsWrittenWithASilentSecondChannel)
{
    ScratchFolder scratch;
    SpectralEngine engine;
    // The second channel is zero, and the snapshot must still hold two channels so the file stays
    // stereo.
    const auto donor = makeDonor (4096, true);
    setWorkingDonor (engine, donor);

    auto snapshot = DonorExport::takeSnapshot (engine, 44100.0);
    ASSERT_TRUE (snapshot.has_value());
    ASSERT_EQ (snapshot->donor.getNumChannels(), 2);

    const auto target = scratch.file ("mono.wav");
    ASSERT_TRUE (DonorExport::writeDonorWavFile (*snapshot, target));
    expectDonorWavFile (target, donor, 44100);
}

TEST (DonorExport, ReplacesALargerExistingFileWhole)
{
    ScratchFolder scratch;
    const auto target = scratch.file ("veltramor_donor.wav");

    // First a long export, then a short one over it: nothing of the first may remain.
    ASSERT_TRUE (DonorExport::writeDonorWavFile ({ makeDonor (50000), 44100.0 }, target));
    const auto second = makeDonor (100);
    ASSERT_TRUE (DonorExport::writeDonorWavFile ({ second, 44100.0 }, target));
    // The full size check in expectDonorWavFile proves the file was truncated, not just
    // overwritten at the front.
    expectDonorWavFile (target, second, 44100);

    // Likewise over an unrelated, larger file.
    juce::MemoryBlock junk (1 << 20);
    // A 1 MiB file of 0xab bytes, far larger than the 100-frame export that replaces it.
    junk.fillWith (0xab);
    ASSERT_TRUE (target.replaceWithData (junk.getData(), junk.getSize()));
    ASSERT_TRUE (DonorExport::writeDonorWavFile ({ second, 44100.0 }, target));
    expectDonorWavFile (target, second, 44100);
}

TEST (DonorExport, AnEmptyDonorGivesNothingToExport)
{
    SpectralEngine engine;
    // A new engine has no working donor, so there is nothing to export.
    EXPECT_FALSE (DonorExport::takeSnapshot (engine, 44100.0).has_value());

    // A prepare with nothing in the active slot leaves no working donor.
    setWorkingDonor (engine, makeDonor (3000));
    // setWorkingDonor leaves the slots alone, so the active slot is still empty.
    ASSERT_FALSE (engine.donorSlots[engine.activeSlot.load()].hasData.load());
    // prepare rebuilds the working donor from the active slot; since that slot has no data, the
    // donor from the line above is gone.
    engine.prepare (48000.0);
    EXPECT_FALSE (DonorExport::takeSnapshot (engine, 48000.0).has_value());
}

TEST (DonorExport, WritesTheDonorAsItWasAtThePress)
{
    ScratchFolder scratch;
    SpectralEngine engine;
    const auto atPress = makeDonor (8000);
    setWorkingDonor (engine, atPress);

    auto snapshot = DonorExport::takeSnapshot (engine, 44100.0);
    ASSERT_TRUE (snapshot.has_value());

    // The working donor is replaced after the snapshot, and the file must still hold the 8000
    // samples seen at the press.
    setWorkingDonor (engine, makeDonor (20000));

    const auto target = scratch.file ("press.wav");
    // An empty question callback is passed because the chosen name already ends in .wav and no
    // file exists there, so no question arises.
    DonorExport::exportToChosenFile (std::make_shared<const DonorExport::Snapshot> (std::move (*snapshot)), target, {});
    expectDonorWavFile (target, atPress, 44100);
}

TEST (DonorExport, StillWritesAfterTheProcessorIsGone)
{
    ScratchFolder scratch;
    const auto donor = makeDonor (6000);
    std::shared_ptr<const DonorExport::Snapshot> pending;

    {
        auto processor = std::make_unique<PluginProcessor>();
        // Sets the rate that getSampleRate reports below, so the file's rate field comes out as
        // 48000.
        processor->setRateAndBufferSizeDetails (48000.0, 512);
        processor->prepareToPlay (48000.0, 512);
        setWorkingDonor (processor->engine, donor);

        auto snapshot = DonorExport::takeSnapshot (processor->engine, processor->getSampleRate());
        ASSERT_TRUE (snapshot.has_value());
        // Only this shared snapshot outlives the block in which the processor is destroyed.
        pending = std::make_shared<const DonorExport::Snapshot> (std::move (*snapshot));
    }

    const auto target = scratch.file ("after.wav");
    DonorExport::exportToChosenFile (pending, target, {});
    expectDonorWavFile (target, donor, 48000);
}

TEST (DonorExport, ChosenNamesGetTheWavExtension)
{
    struct Case { const char* typed; const char* written; };

    // A name not ending in .wav has its last extension replaced ("my.take" becomes "my.wav"), and
    // ".WAV" is kept as typed.
    const Case cases[] = {
        { "take", "take.wav" },
        { "take.aiff", "take.wav" },
        { "take.WAV", "take.WAV" },
        { "take.wav", "take.wav" },
        { "my.take", "my.wav" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        ScratchFolder scratch;
        const auto donor = makeDonor (300);

        DonorExport::exportToChosenFile (snapshotOf (donor, 44100.0), scratch.file (c.typed), {});

        const auto files = scratch.folder.findChildFiles (juce::File::findFiles, false);
        ASSERT_EQ (files.size(), 1);
        EXPECT_EQ (files[0].getFileName(), c.written);
        expectDonorWavFile (files[0], donor, 44100);
    }
}

TEST (DonorExport, AsksBeforeReplacingAFileUnderAnAddedExtension)
{
    struct Case
    {
        const char* existing;   // a file already in the folder, or nullptr
        const char* chosen;
        bool answer;
        bool expectQuestion;
        bool expectNewContent;
    };

    // A question arises only when an added or changed extension leads to an existing file. A "no"
    // keeps the old content, a "yes" replaces it, and choosing take.wav itself writes without
    // asking.
    const Case cases[] = {
        { "take.wav", "take", false, true, false },
        { "take.wav", "take", true, true, true },
        { "take.wav", "take.aiff", false, true, false },
        { "take.wav", "take.wav", false, false, true },   // the user chose this very file
        { nullptr, "take", false, false, true },          // nothing to replace
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.chosen) + (c.answer ? " yes" : " no"));
        ScratchFolder scratch;
        const juce::String oldContent ("the user's own file");

        if (c.existing != nullptr)
        {
            ASSERT_TRUE (scratch.file (c.existing).replaceWithText (oldContent));
        }

        int questions = 0;
        juce::File askedAbout;
        const auto donor = makeDonor (500);

        DonorExport::exportToChosenFile (snapshotOf (donor, 44100.0), scratch.file (c.chosen),
                                         [&] (const juce::File& file, std::function<void (bool)> answer)
                                         {
                                             ++questions;
                                             askedAbout = file;
                                             // The callback answers at once, so the export is
                                             // finished by the time exportToChosenFile returns and
                                             // the checks below can read the file.
                                             answer (c.answer);
                                         });

        EXPECT_EQ (questions, c.expectQuestion ? 1 : 0);

        if (c.expectQuestion)
        {
            // The question names the file that would really be replaced, not the name that was
            // typed.
            EXPECT_EQ (askedAbout, scratch.file ("take.wav"));
        }

        if (c.expectNewContent)
        {
            expectDonorWavFile (scratch.file ("take.wav"), donor, 44100);
        }
        else
        {
            EXPECT_EQ (scratch.file ("take.wav").loadFileAsString(), oldContent);
        }
    }
}

TEST (DonorExport, AnUnwritablePlaceWritesNothingAndKeepsTheOldFile)
{
    ScratchFolder scratch;
    const auto donor = makeDonor (1000);
    const auto blocker = scratch.file ("not-a-folder");
    ASSERT_TRUE (blocker.replaceWithText ("a plain file"));
    ASSERT_TRUE (scratch.file ("a-folder.wav").createDirectory());

    // Three places where the write must fail: below a plain file, below a missing folder, and a
    // path that is already a folder.
    const juce::File targets[] = {
        blocker.getChildFile ("take.wav"),                 // inside a plain file
        scratch.file ("missing").getChildFile ("take.wav"), // inside a folder that does not exist
        scratch.file ("a-folder.wav"),                      // a folder of that name
    };

    for (const auto& target : targets)
    {
        SCOPED_TRACE (target.getFullPathName());
        EXPECT_FALSE (DonorExport::writeDonorWavFile ({ donor, 44100.0 }, target));
        EXPECT_FALSE (target.existsAsFile());
    }

    EXPECT_EQ (blocker.loadFileAsString(), "a plain file");
    EXPECT_TRUE (scratch.file ("a-folder.wav").isDirectory());
    // Two entries are the blocker and the folder, so a failed write leaves no temporary file.
    EXPECT_EQ (scratch.numEntries(), 2);
}

TEST (DonorExport, AWriteProtectedFileOrOneThatIsNoFileIsKept)
{
    // Decided by the mode bits, so a user running as root is refused as well.
    struct Case { const char* name; int mode; bool throughLink; bool pipe; };

    const Case cases[] = {
        { "read-only file", 0444, false, false },
        { "file without any permission", 0000, false, false },
        { "read-only file behind a link", 0444, true, false },
        { "named pipe", 0600, false, true },
        { "named pipe behind a link", 0600, true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScratchFolder scratch;
        const auto existing = scratch.file ("existing.wav");

        if (c.pipe)
        {
            // A FIFO stands for an existing path that is not a regular file.
            ASSERT_EQ (mkfifo (existing.getFullPathName().toRawUTF8(), (mode_t) c.mode), 0);
        }
        else
        {
            ASSERT_TRUE (existing.replaceWithText ("the user's own file"));
            setPermissions (existing, c.mode);
        }

        const auto link = scratch.file ("link.wav");

        if (c.throughLink)
        {
            // createSymbolicLink makes link point at existing.
            ASSERT_TRUE (existing.createSymbolicLink (link, true));
        }

        const auto target = c.throughLink ? link : existing;
        EXPECT_FALSE (DonorExport::writeDonorWavFile ({ makeDonor (1000), 44100.0 }, target));

        // stat follows the link, so this checks the real file's mode, which must be unchanged
        // after the refusal.
        EXPECT_EQ (permissionsOf (existing), c.mode);
        EXPECT_EQ (scratch.numEntries(), c.throughLink ? 2 : 1) << "no temporary file left behind";

        if (c.throughLink)
        {
            EXPECT_TRUE (link.isSymbolicLink());
        }

        // Write permission is restored so a 0000 file can be read back. Pipes are skipped because
        // reading one with no writer would block.
        if (! c.pipe)
        {
            setPermissions (existing, 0600);
            EXPECT_EQ (existing.loadFileAsString(), "the user's own file");
        }
    }
}

TEST (DonorExport, ALinkThatLeadsBackToItselfIsKept)
{
    ScratchFolder scratch;
    const auto loop = scratch.file ("loop.wav");
    // The link's text names the link itself, so resolving it never reaches a file.
    ASSERT_EQ (::symlink ("loop.wav", loop.getFullPathName().toRawUTF8()), 0);

    EXPECT_FALSE (DonorExport::writeDonorWavFile ({ makeDonor (1000), 44100.0 }, loop));
    EXPECT_TRUE (loop.isSymbolicLink());
    // The link must keep its exact text and must not be replaced by a regular file.
    EXPECT_EQ (linkTextOf (loop), "loop.wav");
}

TEST (DonorExport, TheNewFileKeepsThePermissionsOfTheOneItReplaces)
{
    // Modes are octal; SCOPED_TRACE shows them in hex, so 0640 appears as 1a0.
    for (const auto mode : { 0600, 0640, 0604, 0666, 0700 })
    {
        SCOPED_TRACE (juce::String::toHexString (mode));
        ScratchFolder scratch;
        const auto target = scratch.file ("private.wav");
        ASSERT_TRUE (target.replaceWithText ("old"));
        setPermissions (target, mode);

        const auto donor = makeDonor (700);
        ASSERT_TRUE (DonorExport::writeDonorWavFile ({ donor, 44100.0 }, target));

        expectDonorWavFile (target, donor, 44100);
        // The replacement keeps the old file's mode, including modes wider or narrower than the
        // default.
        EXPECT_EQ (permissionsOf (target), mode);
    }
}

TEST (DonorExport, ALinkIsWrittenThroughToTheFileItPointsAt)
{
    struct Case { const char* name; bool relative; bool chain; bool targetExists; };

    const Case cases[] = {
        { "absolute link", false, false, true },
        { "relative link", true, false, true },
        { "link to a link", false, true, true },
        { "link to a file not yet there", false, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Two separate temp folders, so the link and the file it points at live in different
        // directories.
        ScratchFolder here, elsewhere;
        elsewhere.folder.getChildFile ("takes").createDirectory();
        const auto real = elsewhere.file ("takes").getChildFile ("real.wav");

        if (c.targetExists)
        {
            ASSERT_TRUE (real.replaceWithText ("old"));
            setPermissions (real, 0640);
        }

        const auto link = here.file ("link.wav");
        auto pointsAt = real;

        if (c.chain)
        {
            pointsAt = elsewhere.file ("middle.wav");
            // Makes middle.wav a link to real.wav, so the chain runs link.wav, then middle.wav,
            // then real.wav.
            ASSERT_TRUE (real.createSymbolicLink (pointsAt, true));
        }

        // Both folders sit in the temp directory, so a relative text climbs out of here.folder and
        // into elsewhere.
        const auto linkText = c.relative ? pointsAt.getRelativePathFrom (here.folder) : pointsAt.getFullPathName();
        ASSERT_EQ (::symlink (linkText.toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

        const auto donor = makeDonor (900);
        ASSERT_TRUE (DonorExport::writeDonorWavFile ({ donor, 48000.0 }, link));

        // The data must land in the final target even through a chain or when that file did not
        // exist before.
        expectDonorWavFile (real, donor, 48000);
        EXPECT_TRUE (link.isSymbolicLink());
        // The link itself must keep the same text it had before the write.
        EXPECT_EQ (linkTextOf (link), linkText);

        if (c.targetExists)
        {
            EXPECT_EQ (permissionsOf (real), 0640);
        }

        // Neither the link's folder nor the target's folder may keep a temporary file; middle.wav
        // is outside takes, so takes still holds one entry.
        EXPECT_EQ (here.numEntries(), 1) << "no temporary file left beside the link";
        EXPECT_EQ (elsewhere.file ("takes").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    }
}

TEST (DonorExport, AnEmptyCopyWritesNothingAndKeepsTheOldFile)
{
    ScratchFolder scratch;
    const auto target = scratch.file ("take.wav");
    ASSERT_TRUE (target.replaceWithText ("kept"));

    // A buffer with zero channels and one with zero samples are both refused before anything is
    // written.
    EXPECT_FALSE (DonorExport::writeDonorWavFile ({ juce::AudioBuffer<float> (0, 100), 44100.0 }, target));
    EXPECT_FALSE (DonorExport::writeDonorWavFile ({ juce::AudioBuffer<float> (2, 0), 44100.0 }, target));

    EXPECT_EQ (target.loadFileAsString(), "kept");
    EXPECT_EQ (scratch.numEntries(), 1) << "no temporary file left behind";
}

namespace
{
    /** HOME pointed at a fresh, empty folder for the life of the object: no Desktop, no Documents. */
    class ScratchHome
    {
    public:
        ScratchHome()
        {
            folder.createDirectory();
            // The final argument overwrites any existing HOME for the rest of the object's life.
            setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        }

        ~ScratchHome()
        {
            // HOME is restored before the folder is deleted.
            setenv ("HOME", previous.toRawUTF8(), 1);
            folder.deleteRecursively();
        }

        // Members start before the constructor body runs, so the old HOME is read before setenv
        // changes it.
        const juce::String previous { juce::String::fromUTF8 (getenv ("HOME")) };
        const juce::File folder { juce::File::createTempFile ("veltramor-home") };
    };
}

TEST (DonorExport, TheProposedFileLiesInAFolderThatExistsAndAcceptingItWritesTheDonor)
{
    for (const auto hasDesktop : { true, false })
    {
        SCOPED_TRACE (hasDesktop ? "with a Desktop" : "without a Desktop");
        ScratchHome home;
        const auto desktop = home.folder.getChildFile ("Desktop");

        if (hasDesktop)
        {
            ASSERT_TRUE (desktop.createDirectory());
        }

        const auto proposed = DonorExport::proposedFile();
        EXPECT_EQ (proposed.getFileName(), DonorExport::proposedFileName);
        // The proposed file lies in HOME/Desktop when that folder exists, and directly in HOME
        // otherwise.
        EXPECT_EQ (proposed.getParentDirectory().getFullPathName(), (hasDesktop ? desktop : home.folder).getFullPathName());

        // Accepting the proposal hands it back unchanged.
        const auto donor = makeDonor (4800);
        // A null callback is enough because the proposed name already ends in .wav and no file
        // exists there yet.
        DonorExport::exportToChosenFile (snapshotOf (donor, 48000.0), proposed, nullptr);
        expectDonorWavFile (proposed, donor, 48000);
        // The export writes into the existing folder and never creates a Desktop.
        EXPECT_EQ (desktop.exists(), hasDesktop) << "no Desktop made for the file";
    }
}

//==============================================================================
TEST (DonorExportThreading, ACopyDuringCapturesIsAlwaysOneWholeRecording)
{
    ProcessorHarness harness (44100.0, 512);
    auto& processor = *harness.processor;
    harness.setParameter ("recLength", 5.0f);

    int copies = 0, captures = 0;

    {
        AudioThread audio (processor);
        // The counts are what the test needs; the deadline only stops a run that hangs, and is
        // generous because a sanitizer build on a busy machine copies slowly.
        const auto deadline = juce::Time::getMillisecondCounter() + 90000;

        // A new capture every 100 blocks: each start clears the donor that a copy may be reading.
        while ((copies < 600 || captures < 5) && juce::Time::getMillisecondCounter() < deadline)
        {
            // Each cycle is 100 blocks: phases 0..9 do not record and 10..99 do, so block 205 is
            // off and block 210 starts a new capture.
            const auto phase = audio.getBlocksPlayed() % 100;
            const auto wantRecording = phase >= 10;

            if (wantRecording != (harness.getParameter ("recTrigger") > 0.5f))
            {
                harness.setParameter ("recTrigger", wantRecording ? 1.0f : 0.0f);
                // Counts rising edges only, one per capture started by this thread.
                captures += wantRecording ? 1 : 0;
            }

            // Copies are taken continuously while the audio thread records and restarts captures.
            auto snapshot = DonorExport::takeSnapshot (processor.engine, 44100.0);

            if (snapshot.has_value())
            {
                ++copies;
                const auto& donor = snapshot->donor;
                // A copy mixing two recordings or a cleared part would break the ramp check on
                // channel 0 or the match with channel 1; ASSERT stops at the first bad copy.
                ASSERT_TRUE (AudioThread::isUnbrokenRamp (donor.getReadPointer (0), donor.getNumSamples())) << "copy " << copies;
                ASSERT_EQ (std::memcmp (donor.getReadPointer (0), donor.getReadPointer (1),
                                        sizeof (float) * (size_t) donor.getNumSamples()), 0);
            }

            // A 50 µs pause paces the loop between copies.
            std::this_thread::sleep_for (std::chrono::microseconds (50));
        }
    }

    // Checked after AudioThread is destroyed, so a run stopped by the deadline fails here.
    EXPECT_GE (copies, 600);
    EXPECT_GE (captures, 5);
}

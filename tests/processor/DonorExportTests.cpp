#include "processor/DonorExport.h"
#include "processor/PluginProcessor.h"
#include "support/AudioThread.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace
{
    /** A scratch folder per test, removed afterwards. */
    class ScratchFolder
    {
    public:
        ScratchFolder()  { folder.createDirectory(); }
        ~ScratchFolder() { folder.deleteRecursively(); }

        juce::File file (const juce::String& name) const { return folder.getChildFile (name); }
        int numEntries() const { return folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories); }

        const juce::File folder { juce::File::createTempFile ("veltramor-export") };
    };

    /** Deterministic donor audio with values well outside -1..1, a different pattern per channel. */
    juce::AudioBuffer<float> makeDonor (int numSamples, bool silentSecondChannel = false)
    {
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
        DonorHandover::WriteScope scope (engine.handover);
        engine.setDonorFromBuffer (source, source.getNumSamples());
    }

    std::shared_ptr<const DonorExport::Snapshot> snapshotOf (const juce::AudioBuffer<float>& donor, double sampleRate)
    {
        return std::make_shared<const DonorExport::Snapshot> (DonorExport::Snapshot { donor, sampleRate });
    }

    std::uint32_t readUint32 (const juce::MemoryBlock& bytes, size_t offset)
    {
        return juce::ByteOrder::littleEndianInt (static_cast<const char*> (bytes.getData()) + offset);
    }

    std::uint16_t readUint16 (const juce::MemoryBlock& bytes, size_t offset)
    {
        return juce::ByteOrder::littleEndianShort (static_cast<const char*> (bytes.getData()) + offset);
    }

    juce::String readTag (const juce::MemoryBlock& bytes, size_t offset)
    {
        return juce::String (static_cast<const char*> (bytes.getData()) + offset, 4);
    }

    /** Checks every header field and every sample of an exported file against the donor. */
    void expectDonorWavFile (const juce::File& file, const juce::AudioBuffer<float>& donor,
                             std::uint32_t sampleRateField, std::uint32_t byteRateField = 0)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));

        const auto numFrames = (std::uint32_t) donor.getNumSamples();
        ASSERT_EQ (bytes.getSize(), 104u + 8u * numFrames);

        EXPECT_EQ (readTag (bytes, 0), "RIFF");
        EXPECT_EQ (readUint32 (bytes, 4), 96u + 8u * numFrames);
        EXPECT_EQ (readTag (bytes, 8), "WAVE");
        EXPECT_EQ (readTag (bytes, 12), "JUNK");
        EXPECT_EQ (readUint32 (bytes, 16), 52u);

        for (size_t i = 20; i < 72; ++i)
            EXPECT_EQ (static_cast<const char*> (bytes.getData())[i], 0) << "padding byte " << i;

        EXPECT_EQ (readTag (bytes, 72), "fmt ");
        EXPECT_EQ (readUint32 (bytes, 76), 16u);
        EXPECT_EQ (readUint16 (bytes, 80), 3u);
        EXPECT_EQ (readUint16 (bytes, 82), 2u);
        EXPECT_EQ (readUint32 (bytes, 84), sampleRateField);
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
            expected.push_back (donor.getNumChannels() > 1 ? donor.getSample (1, i) : 0.0f);
        }

        EXPECT_EQ (std::memcmp (static_cast<const char*> (bytes.getData()) + 104, expected.data(), 8 * numFrames), 0);
    }
}

//==============================================================================
TEST (DonorExport, WritesHeaderAndExactSamplesForEachLengthAndRate)
{
    struct Case { int numSamples; double processorRate; std::uint32_t rateField; std::uint32_t byteRateField; };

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

        ScratchFolder scratch;
        SpectralEngine engine;
        const auto donor = makeDonor (c.numSamples);
        setWorkingDonor (engine, donor);

        auto snapshot = DonorExport::takeSnapshot (engine, c.processorRate);
        ASSERT_TRUE (snapshot.has_value());

        const auto target = scratch.file (DonorExport::proposedFileName);
        ASSERT_TRUE (DonorExport::writeDonorWavFile (*snapshot, target));
        expectDonorWavFile (target, donor, c.rateField, c.byteRateField);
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
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (target.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->lengthInSamples, 5000);
    EXPECT_TRUE (reader->usesFloatingPointData);
    EXPECT_EQ (reader->metadataValues.size(), 0);

    juce::AudioBuffer<float> readBack (2, 5000);
    ASSERT_TRUE (reader->read (&readBack, 0, 5000, 0, true, true));

    for (int channel = 0; channel < 2; ++channel)
        EXPECT_EQ (std::memcmp (readBack.getReadPointer (channel), donor.getReadPointer (channel), 5000 * sizeof (float)), 0);
}

TEST (DonorExport, AMonoDonorIsWrittenWithASilentSecondChannel)
{
    ScratchFolder scratch;
    SpectralEngine engine;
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
    expectDonorWavFile (target, second, 44100);

    // Likewise over an unrelated, larger file.
    juce::MemoryBlock junk (1 << 20);
    junk.fillWith (0xab);
    ASSERT_TRUE (target.replaceWithData (junk.getData(), junk.getSize()));
    ASSERT_TRUE (DonorExport::writeDonorWavFile ({ second, 44100.0 }, target));
    expectDonorWavFile (target, second, 44100);
}

TEST (DonorExport, AnEmptyDonorGivesNothingToExport)
{
    SpectralEngine engine;
    EXPECT_FALSE (DonorExport::takeSnapshot (engine, 44100.0).has_value());

    // A prepare with nothing in the active slot leaves no working donor.
    setWorkingDonor (engine, makeDonor (3000));
    ASSERT_FALSE (engine.donorSlots[engine.activeSlot.load()].hasData.load());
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

    setWorkingDonor (engine, makeDonor (20000));

    const auto target = scratch.file ("press.wav");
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
        processor->setRateAndBufferSizeDetails (48000.0, 512);
        processor->prepareToPlay (48000.0, 512);
        setWorkingDonor (processor->engine, donor);

        auto snapshot = DonorExport::takeSnapshot (processor->engine, processor->getSampleRate());
        ASSERT_TRUE (snapshot.has_value());
        pending = std::make_shared<const DonorExport::Snapshot> (std::move (*snapshot));
    }

    const auto target = scratch.file ("after.wav");
    DonorExport::exportToChosenFile (pending, target, {});
    expectDonorWavFile (target, donor, 48000);
}

TEST (DonorExport, ChosenNamesGetTheWavExtension)
{
    struct Case { const char* typed; const char* written; };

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
                                             answer (c.answer);
                                         });

        EXPECT_EQ (questions, c.expectQuestion ? 1 : 0);

        if (c.expectQuestion)
        {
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
    EXPECT_EQ (scratch.numEntries(), 2);
}

TEST (DonorExport, AnEmptyCopyWritesNothingAndKeepsTheOldFile)
{
    ScratchFolder scratch;
    const auto target = scratch.file ("take.wav");
    ASSERT_TRUE (target.replaceWithText ("kept"));

    EXPECT_FALSE (DonorExport::writeDonorWavFile ({ juce::AudioBuffer<float> (0, 100), 44100.0 }, target));
    EXPECT_FALSE (DonorExport::writeDonorWavFile ({ juce::AudioBuffer<float> (2, 0), 44100.0 }, target));

    EXPECT_EQ (target.loadFileAsString(), "kept");
    EXPECT_EQ (scratch.numEntries(), 1) << "no temporary file left behind";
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
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;

        // A new capture every 100 blocks: each start clears the donor that a copy may be reading.
        while ((copies < 600 || captures < 5) && juce::Time::getMillisecondCounter() < deadline)
        {
            const auto phase = audio.getBlocksPlayed() % 100;
            const auto wantRecording = phase >= 10;

            if (wantRecording != (harness.getParameter ("recTrigger") > 0.5f))
            {
                harness.setParameter ("recTrigger", wantRecording ? 1.0f : 0.0f);
                captures += wantRecording ? 1 : 0;
            }

            auto snapshot = DonorExport::takeSnapshot (processor.engine, 44100.0);

            if (snapshot.has_value())
            {
                ++copies;
                const auto& donor = snapshot->donor;
                ASSERT_TRUE (AudioThread::isUnbrokenRamp (donor.getReadPointer (0), donor.getNumSamples())) << "copy " << copies;
                ASSERT_EQ (std::memcmp (donor.getReadPointer (0), donor.getReadPointer (1),
                                        sizeof (float) * (size_t) donor.getNumSamples()), 0);
            }

            std::this_thread::sleep_for (std::chrono::microseconds (50));
        }
    }

    EXPECT_GE (copies, 600);
    EXPECT_GE (captures, 5);
}

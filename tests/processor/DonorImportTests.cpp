/*
 * Checks that DonorImport turns an audio file on disk into the engine's donor, or refuses it and
 * leaves the engine untouched. Each case builds a file with a JUCE writer, libsndfile or
 * hand-written bytes, and snapshots engine and parameter state with Observed. It then calls the
 * import and compares lengths, the donor buffer, the active slot and the freeze and "engage" state
 * against the file. DonorImportTest's SetUp first loads a 5000-frame stereo sine into the active
 * slot, so that a refusal visibly keeps it, and TearDown deletes the scratch folder. Further tests
 * cover named pipes, samples far beyond full scale, MIDI mode, an already engaged freeze, a slot
 * switch while the dialog is open, a destroyed processor, a cancelled dialog, the dialog's
 * patterns and imports racing a running audio thread.
 */
#include "processor/DonorImport.h"
#include "processor/Mp3SineFixture.h"
#include "support/AudioThread.h"
#include "support/ProcessorHarness.h"
#include "support/Signals.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
    // Every call makes a fresh, uniquely named folder in the temp directory, which the caller must
    // delete recursively.
    juce::File scratchFolder()
    {
        // createTempFile only picks an unused name and creates nothing, so the path can still
        // become a directory.
        auto folder = juce::File::createTempFile ("veltramor-import");
        folder.createDirectory();
        return folder;
    }

    /** Writes audio with one of the framework's writers, as a user's audio program would. */
    juce::File writeAudioFile (juce::AudioFormat&& format, const juce::File& file, const juce::AudioBuffer<float>& audio,
                               double sampleRate, int bitsPerSample, int qualityOption = 0)
    {
        // The old file is deleted first so that the writer starts from an empty file and never
        // leaves stale bytes after its own.
        file.deleteFile();
        auto stream = file.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), sampleRate,
                                                                                 (unsigned int) audio.getNumChannels(),
                                                                                 bitsPerSample, {}, qualityOption));
        // On failure the case still receives the path and fails later in the import check, with
        // the format's name in this message.
        EXPECT_NE (writer, nullptr) << format.getFormatName();

        if (writer != nullptr)
        {
            // A writer that was created owns the stream, so the unique_ptr gives it up here. If
            // creation failed, the stream stays owned and is destroyed at the end of the function.
            stream.release();
            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        }

        // The writer is destroyed as the function returns, which completes the header sizes before
        // the caller reads the file.
        return file;
    }

    juce::File writeBytes (const juce::File& file, const juce::MemoryBlock& bytes)
    {
        file.replaceWithData (bytes.getData(), bytes.getSize());
        return file;
    }

    // Writes exactly the four characters of a chunk ID, with no terminator.
    void appendTag (juce::MemoryOutputStream& out, const char* tag) { out.write (tag, 4); }

    /** 62 bytes of AIFF whose COMM chunk declares 0xFFFFFFFF frames: the reader reports -1. */
    juce::MemoryBlock aiffWithImpossibleFrameCount()
    {
        juce::MemoryOutputStream out;
        appendTag (out, "FORM");
        // The FORM size counts what follows it: 4 for "AIFF", plus 8 + 18 for COMM, plus 8 + 16
        // for SSND, which is 54. With the 8-byte FORM header that makes the 62 bytes.
        out.writeIntBigEndian (54);
        appendTag (out, "AIFF");
        appendTag (out, "COMM");
        // 18 = channels 2 + frame count 4 + bits 2 + the 10-byte rate field written below.
        out.writeIntBigEndian (18);
        out.writeShortBigEndian (1);                      // channels
        // The cast keeps all 32 bits set, so the field reads as 0xFFFFFFFF in big-endian order.
        out.writeIntBigEndian ((int) 0xffffffff);         // sample frames
        out.writeShortBigEndian (16);                     // bits
        const unsigned char rate44100[10] = { 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 };
        out.write (rate44100, sizeof (rate44100));
        appendTag (out, "SSND");
        // 16 = the 8 bytes of offset and block size plus 8 bytes of sound data.
        out.writeIntBigEndian (16);
        out.writeIntBigEndian (0);                        // offset
        out.writeIntBigEndian (0);                        // block size
        // Eight bytes of 0x11 form four 16-bit mono frames, each 0x1111, which the test expects to
        // be imported as exactly 4 frames.
        out.writeRepeatedByte (0x11, 8);                  // four frames of data
        return out.getMemoryBlock();
    }

    /** A PCM WAV file written by hand, for depths the framework cannot write: every frame holds
        numChannels samples of containerBytes each, filled with a pattern that is not silence.
    */
    juce::MemoryBlock handMadeWav (int bitsPerSample, int containerBytes, int numChannels, int numFrames)
    {
        // For 12-bit mono in 2-byte containers over 44100 frames this is 1 * 2 * 44100 = 88200
        // bytes.
        const auto dataBytes = numChannels * containerBytes * numFrames;
        juce::MemoryOutputStream out;
        appendTag (out, "RIFF");
        // 36 = 4 for "WAVE" + 8 for the fmt header + 16 for its body + 8 for the data header.
        out.writeInt (36 + dataBytes);
        appendTag (out, "WAVE");
        appendTag (out, "fmt ");
        out.writeInt (16);
        out.writeShort (1);                               // PCM
        out.writeShort ((short) numChannels);
        out.writeInt (44100);
        // Byte rate: the sample rate times one frame's bytes.
        out.writeInt (44100 * numChannels * containerBytes);
        // Block align is one frame's bytes; with 4000 channels of 2 bytes it is 8000, which still
        // fits the 16-bit field.
        out.writeShort ((short) (numChannels * containerBytes));
        out.writeShort ((short) bitsPerSample);
        appendTag (out, "data");
        out.writeInt (dataBytes);

        // Bytes run from 0x40 to 0x7F and are never zero, so the audio is never silent. For
        // example byte 0 is 0x40 and byte 1 is 0x40 + 37 = 0x65. patternBytes uses the same
        // formula, so decodeIntegers of patternBytes predicts these samples.
        for (int i = 0; i < dataBytes; ++i)
            out.writeByte ((char) (0x40 + (i * 37) % 64));

        return out.getMemoryBlock();
    }

    /** An AIFF file with a COMM chunk of this depth and frame count, and its sound data. */
    juce::MemoryBlock handMadeAiff (int bitsPerSample, int containerBytes, int numFrames)
    {
        // Mono only: one container per frame.
        const auto dataBytes = containerBytes * numFrames;
        juce::MemoryOutputStream out;
        appendTag (out, "FORM");
        // 4 for "AIFF" + 26 for COMM with its header + 16 for the SSND header and its offset and
        // block-size fields + the data. With zero frames this is just 46.
        out.writeIntBigEndian (4 + 26 + 16 + dataBytes);
        appendTag (out, "AIFF");
        appendTag (out, "COMM");
        out.writeIntBigEndian (18);
        out.writeShortBigEndian (1);                      // channels
        out.writeIntBigEndian (numFrames);
        out.writeShortBigEndian ((short) bitsPerSample);
        const unsigned char rate44100[10] = { 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 };
        out.write (rate44100, sizeof (rate44100));
        appendTag (out, "SSND");
        // The SSND size includes its 8 bytes of offset and block size ahead of the samples.
        out.writeIntBigEndian (8 + dataBytes);
        out.writeIntBigEndian (0);                        // offset
        out.writeIntBigEndian (0);                        // block size

        for (int i = 0; i < dataBytes; ++i)
            out.writeByte ((char) (0x40 + (i * 37) % 64));

        return out.getMemoryBlock();
    }

    /** A RIFF WAVE file of the given fmt chunk body whose data chunk declares declaredDataBytes
        (the length of data when negative); extraChunks follow the data chunk.
    */
    juce::MemoryBlock riffWave (const juce::MemoryBlock& fmt, const juce::MemoryBlock& data,
                                const juce::MemoryBlock& extraChunks = {}, int declaredDataBytes = -1)
    {
        juce::MemoryOutputStream out;
        appendTag (out, "RIFF");
        // The RIFF size always follows the bytes actually written, even when the data chunk
        // declares a different length.
        out.writeInt ((int) (4 + 8 + fmt.getSize() + 8 + data.getSize() + extraChunks.getSize()));
        appendTag (out, "WAVE");
        appendTag (out, "fmt ");
        out.writeInt ((int) fmt.getSize());
        out << fmt;
        appendTag (out, "data");
        // A negative declaredDataBytes writes the true length. The truncation case declares 20000
        // while holding 12000 bytes, which the import takes as 6000 frames.
        out.writeInt (declaredDataBytes < 0 ? (int) data.getSize() : declaredDataBytes);
        // The extra chunks sit after the data, where a reader meets them only after the samples.
        out << data << extraChunks;
        return out.getMemoryBlock();
    }

    /** The body of a fmt chunk without the extensible part. */
    juce::MemoryBlock wavFormat (int formatTag, int numChannels, int bitsPerSample, int containerBytes)
    {
        juce::MemoryOutputStream out;
        out.writeShort ((short) formatTag);
        out.writeShort ((short) numChannels);
        out.writeInt (44100);
        // The product is taken in unsigned 32 bits. With 30000 channels of 2 bytes it is 44100 *
        // 60000 = 2,646,000,000, beyond INT_MAX, and the cast to int writes the same bit pattern.
        out.writeInt ((int) (44100u * (juce::uint32) (numChannels * containerBytes)));   // bytes per second, 32 bits unsigned
        // The cast keeps the low 16 bits, so 60000 lands as the unsigned field's value.
        out.writeShort ((short) (numChannels * containerBytes));
        out.writeShort ((short) bitsPerSample);
        return out.getMemoryBlock();
    }

    /** numBytes of a pattern that is not silence, as handMadeWav writes. */
    juce::MemoryBlock patternBytes (int numBytes)
    {
        juce::MemoryBlock bytes ((size_t) numBytes);

        // Same formula and starting index as the data loop in handMadeWav and handMadeAiff, so
        // these bytes equal what a data chunk of that size holds.
        for (int i = 0; i < numBytes; ++i)
            bytes[i] = (char) (0x40 + (i * 37) % 64);

        return bytes;
    }

    /** The samples of interleaved signed integers of containerBytes each, at full scale 1. */
    juce::AudioBuffer<float> decodeIntegers (const juce::MemoryBlock& bytes, int numChannels, int containerBytes, bool bigEndian)
    {
        // Integer division drops any trailing partial frame.
        const auto numFrames = (int) bytes.getSize() / (numChannels * containerBytes);
        juce::AudioBuffer<float> audio (numChannels, numFrames);

        for (int frame = 0; frame < numFrames; ++frame)
        {
            for (int channel = 0; channel < numChannels; ++channel)
            {
                // Interleaved layout: frame f, channel c starts at byte (f * numChannels + c) *
                // containerBytes.
                const auto* sample = static_cast<const unsigned char*> (bytes.getData()) + (frame * numChannels + channel) * containerBytes;
                std::int64_t value = 0;

                for (int b = 0; b < containerBytes; ++b)
                    value = (value << 8) | sample[bigEndian ? b : containerBytes - 1 - b];

                // Full scale is 2^(8 * containerBytes - 1): 32768 for 2 bytes, 8388608 for 3, 2^31
                // for 4. The whole container is used, so a 12-bit file is scaled as 16-bit.
                const auto fullScale = std::int64_t (1) << (8 * containerBytes - 1);

                // Two's complement: values at or above full scale are negative. 25920 stays
                // positive and becomes 25920 / 32768 ≈ 0.791.
                if (value >= fullScale)
                    value -= 2 * fullScale;

                audio.setSample (channel, frame, (float) ((double) value / (double) fullScale));
            }
        }

        return audio;
    }

    /** A WAVE_FORMAT_EXTENSIBLE header declaring 30000 channels of 16-bit PCM, and a few bytes. */
    juce::MemoryBlock extensibleWavWith30000Channels()
    {
        const int numChannels = 30000;
        juce::MemoryOutputStream fmt;
        // Format tag 0xfffe marks the extensible layout, and the block align of 60000 bytes per
        // frame comes from the 30000 channels.
        fmt << wavFormat (0xfffe, numChannels, 16, 2);
        // 22 = valid bits 2 + channel mask 4 + the 16-byte sub-format GUID written below.
        fmt.writeShort (22);                              // extension size
        fmt.writeShort (16);                              // valid bits
        fmt.writeInt ((int) 0xffffffff);                  // channel mask: every speaker
        fmt.writeInt (1);                                 // sub-format: PCM
        fmt.writeShort (0);
        fmt.writeShort (0x10);
        const unsigned char guidTail[8] = { 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
        fmt.write (guidTail, sizeof (guidTail));
        // 64 bytes of data cannot hold even one 60000-byte frame; the test expects the file to be
        // refused.
        return riffWave (fmt.getMemoryBlock(), patternBytes (64));
    }

    /** 1000 frames of 16-bit mono PCM followed by a 'smpl' chunk that declares 2 GB and 2^31 - 1
        sample loops; the file holds only the chunk's fixed part and one loop.
    */
    juce::MemoryBlock wavWithHugeSampleLoopCount (const juce::MemoryBlock& data)
    {
        juce::MemoryOutputStream smpl;
        appendTag (smpl, "smpl");
        // The declared chunk size is far larger than the 36 + 24 = 60 bytes that follow.
        smpl.writeInt (0x7ffffff0);

        // Nine 32-bit fields make the chunk's 36-byte fixed part; the eighth is the loop count of
        // 2^31 - 1.
        for (const auto field : { 0, 0, 22675, 60, 0, 0, 0, 0x7fffffff, 0 })   // ..., loop count, sampler data
            smpl.writeInt (field);

        // One 24-byte loop record, while the count above claims billions of them.
        smpl.writeRepeatedByte (0, 24);                   // one loop
        // The 2000 data bytes are 1000 frames of 16-bit mono, which the test expects the import to
        // keep.
        return riffWave (wavFormat (1, 1, 16, 2), data, smpl.getMemoryBlock());
    }

    /** An RF64 file: the sizes live in the ds64 chunk, the RIFF and data sizes are 0xFFFFFFFF. */
    juce::MemoryBlock rf64Wav (const juce::MemoryBlock& fmt, const juce::MemoryBlock& data, int numFrames)
    {
        juce::MemoryOutputStream out;
        appendTag (out, "RF64");
        // -1 writes 0xFFFFFFFF, telling an RF64 reader to take the size from ds64.
        out.writeInt (-1);
        appendTag (out, "WAVE");
        appendTag (out, "ds64");
        // 28 = three 64-bit sizes (RIFF, data, frame count) + the 4-byte table length.
        out.writeInt (28);
        // 4 for "WAVE" + 36 for the ds64 chunk with its header + 8 + fmt + 8 + data.
        out.writeInt64 ((juce::int64) (4 + 36 + 8 + fmt.getSize() + 8 + data.getSize()));
        out.writeInt64 ((juce::int64) data.getSize());
        out.writeInt64 (numFrames);
        out.writeInt (0);                                 // table length
        appendTag (out, "fmt ");
        out.writeInt ((int) fmt.getSize());
        out << fmt;
        appendTag (out, "data");
        // The data size also defers to ds64.
        out.writeInt (-1);
        out << data;
        return out.getMemoryBlock();
    }

    /** Samples written with libsndfile's own encoder, for MP3, which the framework cannot write. */
    juce::File writeWithLibsndfile (const juce::File& file, const juce::AudioBuffer<float>& audio, int format)
    {
        // Value-initialised so that every field except rate, channels and format starts at zero.
        SF_INFO info {};
        info.samplerate = 44100;
        info.channels = audio.getNumChannels();
        info.format = format;
        auto* sndfile = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
        // sf_strerror with no handle reports the error of the failed sf_open.
        EXPECT_NE (sndfile, nullptr) << sf_strerror (nullptr);

        if (sndfile != nullptr)
        {
            std::vector<float> interleaved;

            // libsndfile writes interleaved frames, so the channels are merged sample by sample.
            for (int i = 0; i < audio.getNumSamples(); ++i)
                for (int channel = 0; channel < audio.getNumChannels(); ++channel)
                    interleaved.push_back (audio.getSample (channel, i));

            // The count is in frames, not samples; the result is not checked, and a short write
            // shows up later as a length mismatch.
            sf_writef_float (sndfile, interleaved.data(), audio.getNumSamples());
            sf_close (sndfile);
        }

        return file;
    }

    /** The FLAC file with the total sample count of its STREAMINFO block set to 0, which leaves
        the length open, as a streaming encoder writes it.
    */
    juce::File withOpenLength (const juce::File& flacFile)
    {
        // Assumes STREAMINFO follows the 4-byte marker and 4-byte block header, so its fields
        // start at byte 8.
        juce::MemoryBlock bytes;
        flacFile.loadFileAsData (bytes);
        // From byte 18 come 20 bits of rate, then 3 of channels and 5 of depth, leaving the low
        // nibble of byte 21 and bytes 22 to 25 for the 36-bit total. Clearing them makes the total
        // 0 while leaving the channels and depth intact.
        bytes[21] = (char) (bytes[21] & 0xf0);            // 36 bits from the low nibble of byte 21

        for (int i = 22; i < 26; ++i)
            bytes[i] = 0;

        // The test still expects 30000 frames, so the import must count the decoded frames itself.
        return writeBytes (flacFile, bytes);
    }

    /** The first fraction of the file's bytes: the rest of its data is missing. */
    juce::File truncate (const juce::File& file, double fraction)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        // Rounds down: 0.6 of 1001 bytes keeps 600.
        bytes.setSize ((size_t) ((double) bytes.getSize() * fraction));
        return writeBytes (file, bytes);
    }

    /** Largest difference between a donor channel and the expected samples. */
    float largestDifference (const float* donor, const float* expected, int numSamples)
    {
        // Both pointers must cover numSamples; an identical copy gives exactly 0.
        float largest = 0.0f;

        for (int i = 0; i < numSamples; ++i)
            largest = std::max (largest, std::abs (donor[i] - expected[i]));

        return largest;
    }

    bool isSilent (const float* samples, int numSamples)
    {
        // Exact zero peak: any nonzero sample, however small, counts as sound.
        return signals::peakLevel (samples, numSamples) == 0.0f;
    }

    /** Engine and parameter state that an import may change. */
    struct Observed
    {
        // The lengths and the slot index are read from atomics once each when the snapshot is
        // taken.
        int donorLength, storedDonorLength, activeSlot, slotLength;
        bool donorValid, slotHasData, freezeEngaged;
        float engage;
        // Channel 0 of the donor and of the active slot, copied only up to their current lengths.
        std::vector<float> donor0, slot0;

        static Observed of (PluginProcessor& processor)
        {
            auto& engine = processor.engine;
            // Uses whichever slot is active at this moment, so a refused import must not switch
            // slots either.
            auto& slot = engine.donorSlots[engine.activeSlot.load()];
            const auto length = engine.donorLength.load();
            // The braces follow the field order: four ints, three bools, the float, then the two
            // vectors.
            return { length, engine.storedDonorLength.load(), engine.activeSlot.load(), slot.length.load(),
                     engine.donorValid, slot.hasData.load(), engine.freeze.isEngaged(),
                     processor.apvts.getRawParameterValue ("engage")->load(),
                     { engine.donorBuffer.getReadPointer (0), engine.donorBuffer.getReadPointer (0) + length },
                     { slot.buffer.getReadPointer (0), slot.buffer.getReadPointer (0) + slot.length.load() } };
        }

        void expectSameAs (const Observed& other) const
        {
            // Every field must match exactly, including the float "engage", because a refusal may
            // not touch any of it.
            EXPECT_EQ (donorLength, other.donorLength);
            EXPECT_EQ (storedDonorLength, other.storedDonorLength);
            EXPECT_EQ (activeSlot, other.activeSlot);
            EXPECT_EQ (slotLength, other.slotLength);
            EXPECT_EQ (donorValid, other.donorValid);
            EXPECT_EQ (slotHasData, other.slotHasData);
            EXPECT_EQ (freezeEngaged, other.freezeEngaged);
            EXPECT_EQ (engage, other.engage);
            // The vectors compare element by element and by length, so any changed sample fails.
            EXPECT_TRUE (donor0 == other.donor0);
            EXPECT_TRUE (slot0 == other.slot0);
        }
    };

    class DonorImportTest : public ::testing::Test
    {
    protected:
        // The loop in the first test calls SetUp again before each case, which reloads this donor
        // into whatever slot is active then.
        void SetUp() override
        {
            // A donor the user already has, so that refusing a file visibly keeps it.
            const auto previous = signals::sineBuffer (2, 220.0, 44100.0, 5000, 0.25f);
            // The donor is written inside a WriteScope on the engine's handover, as every direct
            // engine write in this file is.
            DonorHandover::WriteScope scope (engine().handover);
            engine().loadDonorIntoActiveSlot (previous, previous.getNumSamples());
        }

        void TearDown() override { folder.deleteRecursively(); }

        SpectralEngine& engine() { return harness.processor->engine; }
        PluginProcessor& processor() { return *harness.processor; }

        // Declared before folder, so the processor exists first, and it is destroyed after folder.
        ProcessorHarness harness { 44100.0, 512 };
        // Each fixture instance gets its own scratch folder, removed in TearDown.
        const juce::File folder = scratchFolder();
    };
}

//==============================================================================
TEST_F (DonorImportTest, EachKindOfFileGivesTheExpectedDonorSlotAndSwitches)
{
    using Check = std::function<void (const SpectralEngine&)>;

    // Refused cases carry expectedLength 0 and an empty checkAudio, which is never called because
    // the loop continues before it.
    struct Case
    {
        // Shown by SCOPED_TRACE, so a failure names its case.
        const char* name;
        std::function<juce::File()> makeFile;
        bool accepted;
        int expectedLength;
        Check checkAudio;
    };

    // 132300 frames is 3 s at 44100 Hz; seed 7 fixes the noise.
    const auto stereoNoise = signals::noiseBuffer (2, 132300, 0.9f, 7);
    const auto monoSine = signals::sineBuffer (1, 441.0, 48000.0, 30000, 0.7f);

    // 6 * 96000 = 576000 frames, more than the donor holds, so the case expects maxDonorSamples
    // and checks only channels 0 and 1.
    juce::AudioBuffer<float> sixChannels (6, 6 * 96000);
    for (int channel = 0; channel < 6; ++channel)
    {
        // Each channel gets a different tone (200, 400, ... 1200 Hz), so a swapped channel would
        // fail the comparison.
        const auto tone = signals::sine (200.0 * (channel + 1), 96000.0, sixChannels.getNumSamples(), 0.5f);
        sixChannels.copyFrom (channel, 0, tone.data(), (int) tone.size());
    }

    const auto stereoSine = signals::sineBuffer (2, 441.0, 44100.0, 44100, 0.5f);
    const auto short1000 = signals::noiseBuffer (2, 1000, 0.5f, 3);

    // The NaN and the two infinities are expected to become 0, while their neighbours pass
    // unchanged.
    auto withNonFinite = signals::noiseBuffer (2, 4096, 0.5f, 11);
    withNonFinite.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    withNonFinite.setSample (1, 20, std::numeric_limits<float>::infinity());
    withNonFinite.setSample (0, 4095, -std::numeric_limits<float>::infinity());

    // Far beyond any recording, as a damaged or hostile file may hold.
    auto withHugeValues = signals::noiseBuffer (2, 4096, 0.5f, 12);
    // Expected to be clamped to ±1000: 1e17 and float max become 1000, 1000.5 becomes 1000, and
    // -999 stays.
    withHugeValues.setSample (0, 100, 1.0e17f);
    withHugeValues.setSample (1, 200, -1.0e17f);
    withHugeValues.setSample (0, 300, std::numeric_limits<float>::max());
    withHugeValues.setSample (1, 400, 1000.5f);
    withHugeValues.setSample (0, 500, -999.0f);

    // Hand-made files of depths and layouts the framework does not write, and what they hold.
    const auto twelveBitWav = decodeIntegers (patternBytes (2 * 44100), 1, 2, false);
    const auto twentyBitWav = decodeIntegers (patternBytes (2 * 3 * 44100), 2, 3, false);
    const auto twelveBitAiff = decodeIntegers (patternBytes (2 * 44100), 1, 2, true);
    const auto twentyBitAiff = decodeIntegers (patternBytes (3 * 44100), 1, 3, true);
    juce::MemoryBlock fourFrames (8);
    fourFrames.fillWith (0x11);
    const auto fourFramesOf0x1111 = decodeIntegers (fourFrames, 1, 2, true);
    const auto int32Stereo = decodeIntegers (patternBytes (2 * 4 * 3000), 2, 4, false);
    const auto rf64Stereo = decodeIntegers (patternBytes (2 * 2 * 5000), 2, 2, false);
    // 12000 bytes held out of the 20000 declared give 6000 frames.
    const auto heldOfDeclared = decodeIntegers (patternBytes (12000), 1, 2, false);
    // 2000 bytes before the 'smpl' chunk give 1000 frames.
    const auto beforeSampleLoops = decodeIntegers (patternBytes (2000), 1, 2, false);

    juce::MemoryOutputStream doubles;
    juce::AudioBuffer<float> float64Mono (1, 3000);

    for (int i = 0; i < 3000; ++i)
    {
        // The 1e-12 offset is lost in float, so a tolerance of 0 demands that the import rounds
        // each double to float just as the cast below does.
        const auto value = 0.5 * std::sin (0.01 * i) + 1.0e-12;   // beyond float precision
        // writeDouble writes little-endian, matching the WAV byte order.
        doubles.writeDouble (value);
        float64Mono.setSample (0, i, (float) value);
    }

    const auto monoSine44100 = signals::sineBuffer (1, 441.0, 44100.0, 44100, 0.5f);
    // Seeds differ from the other buffers so that no two sources share samples.
    const auto nearlyFull = signals::noiseBuffer (2, maxDonorSamples - 1, 0.9f, 31);
    const auto justOver = signals::noiseBuffer (1, maxDonorSamples + 1, 0.9f, 37);
    const auto monoNoise = signals::noiseBuffer (1, 44100, 0.9f, 41);

    // Lossless files come back within their word length; channel 1 of a mono file stays silent.
    auto matches = [] (const juce::AudioBuffer<float>& source, int numSamples, float tolerance) -> Check
    {
        // Captures source by reference; the buffers live in the test body until the loop ends, so
        // the reference stays valid whenever a case runs the check.
        return [&source, numSamples, tolerance] (const SpectralEngine& engine)
        {
            const auto& slot = engine.donorSlots[engine.activeSlot.load()];

            // Always checks two channels: a mono file must leave channel 1 silent in both the
            // donor buffer and the active slot.
            for (int channel = 0; channel < 2; ++channel)
            {
                SCOPED_TRACE ("channel " + juce::String (channel));

                if (channel < source.getNumChannels())
                {
                    // The tolerance is one step of the file's word length, for example 1/32768 for
                    // 16 bits, and 0 for float and hand-made data.
                    EXPECT_LE (largestDifference (engine.donorBuffer.getReadPointer (channel), source.getReadPointer (channel), numSamples), tolerance);
                    EXPECT_LE (largestDifference (slot.buffer.getReadPointer (channel), source.getReadPointer (channel), numSamples), tolerance);
                }
                else
                {
                    EXPECT_TRUE (isSilent (engine.donorBuffer.getReadPointer (channel), numSamples));
                    EXPECT_TRUE (isSilent (slot.buffer.getReadPointer (channel), numSamples));
                }
            }
        };
    };

    // Lossy files: the tone is there at its frequency and about its level.
    auto soundsLike441HzAt = [] (float rms, int numChannels) -> Check
    {
        // Only the donor buffer is checked here, not the slot.
        return [rms, numChannels] (const SpectralEngine& engine)
        {
            for (int channel = 0; channel < 2; ++channel)
            {
                // Skips 2048 samples at each end, where codec onsets and padding distort the tone.
                const auto* donor = engine.donorBuffer.getReadPointer (channel) + 2048;
                const auto length = engine.donorLength.load() - 4096;

                if (channel < numChannels)
                {
                    // The tone must peak within 2 Hz of 441.
                    EXPECT_NEAR (signals::peakFrequency (donor, length, 44100.0), 441.0, 2.0);
                    // A sine of amplitude 0.5 has an RMS of 0.5 / √2 ≈ 0.354, and the measured RMS
                    // must be within 1 dB of it.
                    EXPECT_NEAR (signals::decibels (signals::rms (donor, length) / rms), 0.0, 1.0);
                }
                else
                {
                    EXPECT_TRUE (isSilent (engine.donorBuffer.getReadPointer (channel), engine.donorLength.load()));
                }
            }
        };
    };

    // 32-bit WAV is float and compares exactly. The 48 kHz files expect their own frame counts, so
    // the import keeps samples without resampling.
    const Case cases[] = {
        { "32-bit float WAV, stereo, 3 s",
          [&] { return writeAudioFile (juce::WavAudioFormat(), folder.getChildFile ("stereo.wav"), stereoNoise, 44100.0, 32); },
          true, 132300, matches (stereoNoise, 132300, 0.0f) },
        { "16-bit WAV, mono, 48 kHz",
          [&] { return writeAudioFile (juce::WavAudioFormat(), folder.getChildFile ("mono.wav"), monoSine, 48000.0, 16); },
          true, 30000, matches (monoSine, 30000, 1.0f / 32768.0f) },
        { "24-bit AIFF, six channels, 6 s at 96 kHz",
          [&] { return writeAudioFile (juce::AiffAudioFormat(), folder.getChildFile ("six.aiff"), sixChannels, 96000.0, 24); },
          true, maxDonorSamples, matches (sixChannels, maxDonorSamples, 1.0f / 8388608.0f) },
        { "24-bit FLAC, stereo",
          [&] { return writeAudioFile (juce::FlacAudioFormat(), folder.getChildFile ("tone.flac"), stereoNoise, 44100.0, 24, 5); },
          true, 132300, matches (stereoNoise, 132300, 1.0f / 8388608.0f) },
        { "Ogg Vorbis, stereo",
          [&] { return writeAudioFile (juce::OggVorbisAudioFormat(), folder.getChildFile ("tone.ogg"), stereoSine, 44100.0, 16, 5); },
          true, 44100, soundsLike441HzAt (0.5f / std::sqrt (2.0f), 2) },
        { "1000-frame WAV",
          [&] { return writeAudioFile (juce::WavAudioFormat(), folder.getChildFile ("short.wav"), short1000, 44100.0, 32); },
          true, 1000, matches (short1000, 1000, 0.0f) },
        { "float WAV holding NaN and infinities",
          [&] { return writeAudioFile (juce::WavAudioFormat(), folder.getChildFile ("nan.wav"), withNonFinite, 44100.0, 32); },
          true, 4096, [&] (const SpectralEngine& engine)
          {
              // Every sample must be finite in both buffers, and the positions that held NaN or
              // infinity must now be zero.
              EXPECT_TRUE (signals::allFinite (engine.donorBuffer));
              EXPECT_EQ (engine.donorBuffer.getSample (0, 10), 0.0f);
              EXPECT_EQ (engine.donorBuffer.getSample (1, 20), 0.0f);
              EXPECT_EQ (engine.donorBuffer.getSample (0, 4095), 0.0f);
              // The neighbour just after the NaN keeps its value, so only non-finite samples are
              // replaced.
              EXPECT_EQ (engine.donorBuffer.getSample (0, 11), withNonFinite.getSample (0, 11));
              EXPECT_TRUE (signals::allFinite (engine.donorSlots[engine.activeSlot.load()].buffer));
          } },
        { "float WAV holding samples far beyond full scale",
          [&] { return writeAudioFile (juce::WavAudioFormat(), folder.getChildFile ("huge.wav"), withHugeValues, 44100.0, 32); },
          true, 4096, [&] (const SpectralEngine& engine)
          {
              // Both the live donor and the stored slot must carry the same bounded values.
              const auto& slot = engine.donorSlots[engine.activeSlot.load()];

              for (const auto* buffer : { &engine.donorBuffer, &slot.buffer })
              {
                  // 1e17 is clamped to the 1000 bound.
                  EXPECT_EQ (buffer->getSample (0, 100), 1000.0f);
                  EXPECT_EQ (buffer->getSample (1, 200), -1000.0f);
                  EXPECT_EQ (buffer->getSample (0, 300), 1000.0f);
                  // 1000.5 is just over the bound and is cut to 1000.
                  EXPECT_EQ (buffer->getSample (1, 400), 1000.0f);
                  // -999 is inside the bound and stays exact.
                  EXPECT_EQ (buffer->getSample (0, 500), -999.0f);
                  // The neighbour of a clamped sample is unchanged.
                  EXPECT_EQ (buffer->getSample (0, 101), withHugeValues.getSample (0, 101));
              }
          } },
        { "8-bit WAV, mono",
          [&] { return writeAudioFile (juce::WavAudioFormat(), folder.getChildFile ("eight.wav"), monoSine, 48000.0, 8); },
          true, 30000, matches (monoSine, 30000, 1.0f / 128.0f) },
        { "a link to a 16-bit WAV",
          [&] { auto target = writeAudioFile (juce::WavAudioFormat(), folder.getChildFile ("linked.wav"), monoSine, 48000.0, 16);
                // A link that resolves to a real WAV is accepted like the file itself.
                auto link = folder.getChildFile ("link.wav");
                // createSymbolicLink with true replaces any existing link at that path.
                target.createSymbolicLink (link, true);
                return link; },
          true, 30000, matches (monoSine, 30000, 1.0f / 32768.0f) },
        { "text file named .wav",
          [&] { auto f = folder.getChildFile ("notes.wav"); f.replaceWithText ("not audio at all\n"); return f; },
          false, 0, {} },
        { "empty file",
          [&] { auto f = folder.getChildFile ("empty.wav"); f.create(); return f; },
          false, 0, {} },
        { "WAV file named .txt",
          [&] { auto f = writeAudioFile (juce::WavAudioFormat(), folder.getChildFile ("audio.wav"), stereoSine, 44100.0, 16);
                // The same bytes under a .txt name are refused, so the extension decides before
                // the content is read.
                auto renamed = folder.getChildFile ("audio.txt");
                // The move leaves only audio.txt in the folder.
                f.moveFileTo (renamed);
                return renamed; },
          false, 0, {} },
        // Depths the framework made readers for but decoded nothing of: libsndfile reads their
        // samples from the full container.
        { "12-bit WAV",
          [&] { return writeBytes (folder.getChildFile ("twelve.wav"), handMadeWav (12, 2, 1, 44100)); },
          true, 44100, matches (twelveBitWav, 44100, 0.0f) },
        { "20-bit WAV, stereo",
          [&] { return writeBytes (folder.getChildFile ("twenty.wav"), handMadeWav (20, 3, 2, 44100)); },
          true, 44100, matches (twentyBitWav, 44100, 0.0f) },
        { "12-bit AIFF",
          [&] { return writeBytes (folder.getChildFile ("twelve.aiff"), handMadeAiff (12, 2, 44100)); },
          true, 44100, matches (twelveBitAiff, 44100, 0.0f) },
        { "20-bit AIFF",
          [&] { return writeBytes (folder.getChildFile ("twenty.aif"), handMadeAiff (20, 3, 44100)); },
          true, 44100, matches (twentyBitAiff, 44100, 0.0f) },
        { "64-bit float WAV, mono",
          [&] { return writeBytes (folder.getChildFile ("double.wav"), riffWave (wavFormat (3, 1, 64, 8), doubles.getMemoryBlock())); },
          true, 3000, matches (float64Mono, 3000, 0.0f) },
        { "32-bit integer WAV, stereo",
          [&] { return writeBytes (folder.getChildFile ("int32.wav"), riffWave (wavFormat (1, 2, 32, 4), patternBytes (2 * 4 * 3000))); },
          true, 3000, matches (int32Stereo, 3000, 0.0f) },
        { "RF64, 16-bit stereo",
          [&] { return writeBytes (folder.getChildFile ("rf64.wav"), rf64Wav (wavFormat (1, 2, 16, 2), patternBytes (2 * 2 * 5000), 5000)); },
          true, 5000, matches (rf64Stereo, 5000, 0.0f) },
        { "16-bit AIFF, mono",
          [&] { return writeAudioFile (juce::AiffAudioFormat(), folder.getChildFile ("mono.aiff"), monoSine, 48000.0, 16); },
          true, 30000, matches (monoSine, 30000, 1.0f / 32768.0f) },
        { "16-bit FLAC, mono",
          [&] { return writeAudioFile (juce::FlacAudioFormat(), folder.getChildFile ("mono.flac"), monoSine, 48000.0, 16, 5); },
          true, 30000, matches (monoSine, 30000, 1.0f / 32768.0f) },
        { "Ogg Vorbis, mono",
          [&] { return writeAudioFile (juce::OggVorbisAudioFormat(), folder.getChildFile ("mono.ogg"), monoSine44100, 44100.0, 16, 5); },
          true, 44100, soundsLike441HzAt (0.5f / std::sqrt (2.0f), 1) },
        { "MP3, stereo",
          [&] { return writeWithLibsndfile (folder.getChildFile ("stereo.mp3"), stereoSine, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III); },
          true, 44100, soundsLike441HzAt (0.5f / std::sqrt (2.0f), 2) },
        // Lengths around the donor's capacity.
        { "16-bit WAV one frame short of the capacity, stereo",
          [&] { return writeAudioFile (juce::WavAudioFormat(), folder.getChildFile ("nearly.wav"), nearlyFull, 44100.0, 16); },
          true, maxDonorSamples - 1, matches (nearlyFull, maxDonorSamples - 1, 1.0f / 32768.0f) },
        { "FLAC one frame over the capacity, mono",
          [&] { return writeAudioFile (juce::FlacAudioFormat(), folder.getChildFile ("over.flac"), justOver, 44100.0, 16, 5); },
          true, maxDonorSamples, matches (justOver, maxDonorSamples, 1.0f / 32768.0f) },
        { "FLAC whose header leaves the length open, mono",
          [&] { return withOpenLength (writeAudioFile (juce::FlacAudioFormat(), folder.getChildFile ("open.flac"), monoSine, 48000.0, 16, 5)); },
          true, 30000, matches (monoSine, 30000, 1.0f / 32768.0f) },
        // Truncated data: a WAV file is as long as the data it holds; a FLAC file keeps the length
        // its header declares, and what is missing stays silent.
        { "WAV holding less data than it declares",
          [&] { return writeBytes (folder.getChildFile ("cut.wav"), riffWave (wavFormat (1, 1, 16, 2), patternBytes (12000), {}, 20000)); },
          true, 6000, matches (heldOfDeclared, 6000, 0.0f) },
        { "FLAC cut off at 60 percent",
          [&] { return truncate (writeAudioFile (juce::FlacAudioFormat(), folder.getChildFile ("cut.flac"), monoNoise, 44100.0, 16, 5), 0.6); },
          true, 44100, [&] (const SpectralEngine& engine)
          {
              // Channel 0 only; the file is mono.
              const auto* donor = engine.donorBuffer.getReadPointer (0);
              // 17640 = 0.4 × 44100: the opening part must still decode to within one 16-bit step.
              EXPECT_LE (largestDifference (donor, monoNoise.getReadPointer (0), 17640), 1.0f / 32768.0f);
              // From 30870 = 0.7 × 44100 to the declared 44100 the donor must be silent; the
              // stretch between is not checked.
              EXPECT_TRUE (isSilent (donor + 30870, 44100 - 30870));
              // Channel 1 of a mono file stays silent over the whole length.
              EXPECT_TRUE (isSilent (engine.donorBuffer.getReadPointer (1), 44100));
          } },
        // Damaged files of the kinds that broke the framework's readers.
        { "extensible WAV declaring 30000 channels",
          [&] { return writeBytes (folder.getChildFile ("extensible.wav"), extensibleWavWith30000Channels()); },
          false, 0, {} },
        { "WAV whose 'smpl' chunk declares 2^31 - 1 loops",
          [&] { return writeBytes (folder.getChildFile ("loops.wav"), wavWithHugeSampleLoopCount (patternBytes (2000))); },
          true, 1000, matches (beforeSampleLoops, 1000, 0.0f) },
        { "damaged MP3",
          [&] { return writeBytes (folder.getChildFile ("damaged.mp3"), juce::MemoryBlock (mp3DamagedFixture, sizeof (mp3DamagedFixture))); },
          true, 1489, [] (const SpectralEngine& engine)
          {
              // 1489 frames is below 2048, so this donor is also expected to be marked not valid.
              EXPECT_TRUE (signals::allFinite (engine.donorBuffer));
              // Only the first 1152 samples may hold sound; every later sample up to the declared
              // length must be zero.
              EXPECT_TRUE (isSilent (engine.donorBuffer.getReadPointer (0) + 1152, 1489 - 1152)) << "what does not decode stays silent";
          } },
        // Files without audio would empty the slot for nothing.
        { "WAV with no frames",
          [&] { return writeAudioFile (juce::WavAudioFormat(), folder.getChildFile ("none.wav"), juce::AudioBuffer<float> (2, 0), 44100.0, 16); },
          false, 0, {} },
        { "AIFF with no frames",
          [&] { return writeBytes (folder.getChildFile ("none.aiff"), handMadeAiff (16, 2, 0)); },
          false, 0, {} },
        { "FLAC with no frames",
          [&] { return writeAudioFile (juce::FlacAudioFormat(), folder.getChildFile ("none.flac"), juce::AudioBuffer<float> (2, 0), 44100.0, 16, 5); },
          false, 0, {} },
        { "Ogg Vorbis with no frames",
          [&] { return writeAudioFile (juce::OggVorbisAudioFormat(), folder.getChildFile ("none.ogg"), juce::AudioBuffer<float> (2, 0), 44100.0, 16, 5); },
          false, 0, {} },
        { "a folder named .wav",
          [&] { auto f = folder.getChildFile ("folder.wav"); f.createDirectory(); return f; },
          false, 0, {} },
        { "a link to a device named .wav",
          [&] { auto f = folder.getChildFile ("zero.wav"); juce::File ("/dev/zero").createSymbolicLink (f, true); return f; },
          false, 0, {} },
        // The framework's reader reported -1 frames; libsndfile takes the four the file holds.
        { "AIFF declaring 0xFFFFFFFF frames",
          [&] { return writeBytes (folder.getChildFile ("frames.aiff"), aiffWithImpossibleFrameCount()); },
          true, 4, matches (fourFramesOf0x1111, 4, 0.0f) },
        { "WAV declaring 4000 channels",
          [&] { return writeBytes (folder.getChildFile ("channels.wav"), handMadeWav (16, 2, 4000, 2)); },
          false, 0, {} },
    };

    // The harness carries over between cases; SetUp, engage 0 and freeze off reset just what the
    // checks look at.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Restores the 5000-frame sine in the active slot, so every refusal has the same donor to
        // keep.
        SetUp();
        // Engage and freeze start off, so the checks can see that an accepted import turns them
        // on.
        harness.setParameter ("engage", 0.0f);
        {
            DonorHandover::WriteScope scope (engine().handover);
            engine().setFreezeEngaged (false);
        }

        // The file is made before the snapshot, so any writing the helper does cannot disturb the
        // comparison.
        const auto file = c.makeFile();
        const auto before = Observed::of (processor());

        EXPECT_EQ (DonorImport::importDonorFile (processor(), file), c.accepted);

        // A refusal must leave every Observed field unchanged.
        if (! c.accepted)
        {
            Observed::of (processor()).expectSameAs (before);
            continue;
        }

        const auto& slot = engine().donorSlots[engine().activeSlot.load()];
        EXPECT_EQ (engine().donorLength.load(), c.expectedLength);
        EXPECT_EQ (engine().storedDonorLength.load(), c.expectedLength);
        // The record position moves to the end of the new donor and scanning restarts at 0.
        EXPECT_EQ (engine().recordWritePosition, c.expectedLength);
        EXPECT_EQ (engine().scanPosition, 0);
        // Valid only from 2048 frames: the 1000-frame WAV, the 4-frame AIFF and the 1489-frame MP3
        // load but stay not valid.
        EXPECT_EQ (engine().donorValid, c.expectedLength >= 2048);
        EXPECT_EQ (slot.length.load(), c.expectedLength);
        // Every accepted case has a positive length, so hasData is expected true each time.
        EXPECT_EQ (slot.hasData.load(), c.expectedLength > 0);

        // Effect mode: the freeze engages from the start of the new donor, and "engage" follows.
        EXPECT_TRUE (engine().freeze.isEngaged());
        // The phrase reader restarts at 0, and the freeze gain targets 1 (fully on).
        EXPECT_EQ (engine().phrase.reader().position, 0.0f);
        EXPECT_EQ (engine().freeze.gain().getTargetValue(), 1.0f);
        EXPECT_EQ (harness.getParameter ("engage"), 1.0f);

        // Runs last, after the state checks common to every accepted case.
        c.checkAudio (engine());
    }
}

TEST_F (DonorImportTest, ANamedPipeIsRefusedWithoutWaitingForAWriter)
{
    const auto pipe = folder.getChildFile ("pipe.wav");
    // mkfifo makes a named pipe; opening it for reading would block until a writer appears.
    ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto link = folder.getChildFile ("pipe-link.wav");
    // The link tests that the import resolves a link to a pipe and refuses it too.
    ASSERT_TRUE (pipe.createSymbolicLink (link, true));

    juce::MemoryBlock wavBytes;
    {
        // The writer owns its stream and completes the file into wavBytes when it goes.
        juce::WavAudioFormat wav;
        // false: the stream overwrites wavBytes rather than appending. The writer owns the stream,
        // and leaving the block completes the header.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::MemoryOutputStream (wavBytes, false),
                                                                              44100.0, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        const auto tone = signals::sineBuffer (1, 441.0, 44100.0, 5000, 0.5f);
        writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
    }

    for (const auto& file : { pipe, link })
    {
        SCOPED_TRACE (file.getFileName());

        // The program that feeds the pipe: it can connect only while the import holds the pipe
        // open for reading, and then hands it a whole WAV file, so an import that opens the pipe
        // never hangs the test.
        std::atomic<bool> importReturned { false }, writerConnected { false };
        // POSIX fails a non-blocking write-only open of a FIFO when no reader has it open. This
        // thread therefore connects only if the import opened the pipe, and then feeds it a whole
        // WAV file so the import cannot block forever.
        std::thread writer ([&]
        {
            while (! importReturned)
            {
                // Retried every millisecond until the import returns.
                const auto fd = ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);

                if (fd >= 0)
                {
                    writerConnected = true;
                    [[maybe_unused]] const auto written = ::write (fd, wavBytes.getData(), wavBytes.getSize());
                    ::close (fd);
                    return;
                }

                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        });

        const auto before = Observed::of (processor());
        const auto accepted = DonorImport::importDonorFile (processor(), file);
        // Set before join so that the polling thread leaves its loop.
        importReturned = true;
        writer.join();

        EXPECT_FALSE (accepted);
        // A connection proves the import opened the pipe, even though it refused the file
        // afterwards.
        EXPECT_FALSE (writerConnected) << "the import opened the pipe";
        Observed::of (processor()).expectSameAs (before);
    }
}

TEST_F (DonorImportTest, ADonorFarBeyondFullScaleStillLetsTheSignalThrough)
{
    // Samples of 1e17 overflow the analysis unless they are bounded on the way in.
    auto huge = signals::noiseBuffer (2, 44100, 1.0f, 21);
    // Noise of amplitude 1 scaled by 1e17, far beyond any float the analysis can square without
    // overflow.
    huge.applyGain (1.0e17f);
    const auto file = writeAudioFile (juce::WavAudioFormat(), folder.getChildFile ("huge.wav"), huge, 44100.0, 32);
    ASSERT_TRUE (DonorImport::importDonorFile (processor(), file));
    ASSERT_TRUE (engine().freeze.isEngaged());

    const auto input = signals::sineBuffer (2, 441.0, 44100.0, 44100, 0.25f);
    // One second of sine runs through in blocks of 512 with the frozen donor engaged.
    const auto output = harness.run (input, 512);

    ASSERT_TRUE (signals::allFinite (output));

    // 22050 skips the first half second, so the measurement is taken after the freeze and
    // smoothing have settled.
    for (int channel = 0; channel < 2; ++channel)
        EXPECT_GT (signals::rms (output.getReadPointer (channel) + 22050, 22050), 0.01f) << "channel " << channel;
}

TEST (LoadedDonorAtTheBound, PlaysFiniteAndAudibleWhateverIsSwitchedOn)
{
    // The largest donor a load lets through: full-scale +-1000 as a square wave and as noise.
    const auto bound = 1000.0f;
    // Sine signs turned into a square of ±1000: the largest constant magnitude the import's bound
    // lets through, for the full capacity.
    auto square = signals::sineBuffer (2, 100.0, 44100.0, maxDonorSamples, 1.0f);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < square.getNumSamples(); ++i)
            square.setSample (channel, i, square.getSample (channel, i) >= 0.0f ? bound : -bound);

    // Noise with amplitude 1000, seeded 23.
    auto noise = signals::noiseBuffer (2, maxDonorSamples, bound, 23);

    struct Setting { const char* name; std::vector<std::pair<const char*, float>> parameters; };

    // Each setting sets only its own parameters on a fresh harness; the others keep their
    // defaults.
    const Setting settings[] = {
        { "frozen, half morphed", { { "engage", 1.0f }, { "morph", 0.5f }, { "formant", 0.0f } } },
        { "frozen, fully morphed with formant", { { "engage", 1.0f }, { "morph", 1.0f }, { "formant", 1.0f }, { "scatter", 1.0f } } },
        { "phrase with formant, pitched and reversed", { { "phraseEngage", 1.0f }, { "formant", 1.0f }, { "pitch", 7.0f }, { "reverse", 1.0f } } },
        { "frozen with the grain cloud", { { "engage", 1.0f }, { "grain", 1.0f }, { "scatter", 1.0f } } },
    };

    for (const auto* donor : { &square, &noise })
    {
        for (const auto& setting : settings)
        {
            SCOPED_TRACE (juce::String (donor == &square ? "square, " : "noise, ") + setting.name);

            // A new harness per run, so no state from an earlier donor or setting carries over.
            ProcessorHarness harness (44100.0, 512);
            // loadDonor puts the buffer in directly without any file, so this test does not depend
            // on the import's clamping.
            harness.loadDonor (*donor);
            ASSERT_TRUE (harness.processor->engine.donorValid);

            for (const auto& [id, value] : setting.parameters)
                harness.setParameter (id, value);

            const auto input = signals::noiseBuffer (2, 44100, 0.25f, 29);
            const auto output = harness.run (input, 512);

            // Any overflow would surface here as NaN or infinity.
            ASSERT_TRUE (signals::allFinite (output));

            for (int channel = 0; channel < 2; ++channel)
                EXPECT_GT (signals::rms (output.getReadPointer (channel) + 22050, 22050), 0.01f) << "channel " << channel;
        }
    }
}

TEST_F (DonorImportTest, AnMp3FileGivesItsDecodedTone)
{
    const auto file = folder.getChildFile ("tone.mp3");
    ASSERT_TRUE (file.replaceWithData (mp3SineFixture, sizeof (mp3SineFixture)));

    ASSERT_TRUE (DonorImport::importDonorFile (processor(), file));

    // The encoder pads the quarter second; whatever the decoder delivers, the tone is in it.
    const auto length = engine().donorLength.load();
    // 11025 frames is a quarter second at 44100 Hz; the upper bound allows up to four 1152-sample
    // MP3 frames of padding.
    EXPECT_GE (length, 11025);
    EXPECT_LE (length, 11025 + 4 * 1152);
    EXPECT_TRUE (engine().donorValid);
    // The fixture decodes as mono, so channel 1 stays silent.
    EXPECT_TRUE (isSilent (engine().donorBuffer.getReadPointer (1), length));

    // 2048 + 8192 = 10240 < 11025, so the window lies inside the tone.
    const auto* tone = engine().donorBuffer.getReadPointer (0) + 2048;
    EXPECT_NEAR (signals::peakFrequency (tone, 8192, 44100.0), 441.0, 2.0);
    EXPECT_NEAR (signals::decibels (signals::rms (tone, 8192) / (0.5 / std::sqrt (2.0))), 0.0, 1.0);
    EXPECT_TRUE (engine().freeze.isEngaged());
}

TEST_F (DonorImportTest, MidiModeReplacesTheDonorButEngagesNothing)
{
    // Set before the import, which is then expected to load the donor but engage nothing.
    harness.setParameter ("midiMode", 1.0f);
    const auto source = signals::noiseBuffer (2, 9000, 0.5f, 5);
    const auto file = writeAudioFile (juce::WavAudioFormat(), folder.getChildFile ("midi.wav"), source, 44100.0, 32);

    ASSERT_TRUE (DonorImport::importDonorFile (processor(), file));

    EXPECT_EQ (engine().donorLength.load(), 9000);
    // Slot 0 is the active slot after SetUp, so the file lands there.
    EXPECT_EQ (engine().donorSlots[0].length.load(), 9000);
    EXPECT_TRUE (engine().donorSlots[0].hasData.load());
    EXPECT_EQ (largestDifference (engine().donorSlots[0].buffer.getReadPointer (1), source.getReadPointer (1), 9000), 0.0f);
    // In MIDI mode the freeze stays off and "engage" stays 0.
    EXPECT_FALSE (engine().freeze.isEngaged());
    EXPECT_EQ (harness.getParameter ("engage"), 0.0f);
}

TEST_F (DonorImportTest, AnEngagedFreezeStaysWithoutANewRamp)
{
    harness.setParameter ("engage", 1.0f);
    {
        DonorHandover::WriteScope scope (engine().handover);
        // Engaged and jumped straight to full gain, with the phrase reader moved off 0, so a
        // restart by the import would be visible.
        engine().setFreezeEngaged (true);
        engine().freeze.jumpTo (1.0f);
        engine().phrase.reader().position = 1234.0f;
    }

    const auto source = signals::noiseBuffer (2, 9000, 0.5f, 9);
    ASSERT_TRUE (DonorImport::importDonorFile (processor(), writeAudioFile (juce::WavAudioFormat(), folder.getChildFile ("again.wav"),
                                                                            source, 44100.0, 32)));

    EXPECT_TRUE (engine().freeze.isEngaged());
    // Still 1234: the reader was not restarted.
    EXPECT_EQ (engine().phrase.reader().position, 1234.0f);
    // No ramp started: the gain stays at 1 and is not smoothing.
    EXPECT_FALSE (engine().freeze.gain().isSmoothing());
    EXPECT_EQ (engine().freeze.gain().getCurrentValue(), 1.0f);
    EXPECT_EQ (harness.getParameter ("engage"), 1.0f);
}

TEST_F (DonorImportTest, TheFileGoesToTheSlotActiveWhenTheDialogCloses)
{
    // The user switches to slot C while the dialog is open.
    processor().requestedSlot.exchange (2);
    harness.runSilence (512);
    // The switch must have happened before the import is called.
    ASSERT_EQ (engine().activeSlot.load(), 2);

    const auto source = signals::noiseBuffer (2, 3000, 0.5f, 13);
    ASSERT_TRUE (DonorImport::importDonorFile (processor(), writeAudioFile (juce::WavAudioFormat(), folder.getChildFile ("slot.wav"),
                                                                            source, 44100.0, 32)));

    // All 3000 frames land in slot 2, and channel 0 is exact.
    EXPECT_EQ (engine().donorSlots[2].length.load(), 3000);
    EXPECT_TRUE (engine().donorSlots[2].hasData.load());
    EXPECT_EQ (largestDifference (engine().donorSlots[2].buffer.getReadPointer (0), source.getReadPointer (0), 3000), 0.0f);
    // 5000 is the sine SetUp loaded into slot 0.
    EXPECT_EQ (engine().donorSlots[0].length.load(), 5000) << "the slot active at the press keeps its donor";
}

TEST_F (DonorImportTest, NothingHappensOnceTheProcessorIsGone)
{
    const auto file = writeAudioFile (juce::WavAudioFormat(), folder.getChildFile ("late.wav"),
                                      signals::noiseBuffer (2, 3000, 0.5f, 17), 44100.0, 32);
    // The token outlives the processor; it reads null once the processor is destroyed.
    const auto liveness = processor().getLivenessToken();

    // The harness drops its processor, leaving only the token.
    harness.processor.reset();
    ASSERT_EQ (*liveness, nullptr);

    // Under the address sanitizer any use of the destroyed processor fails here.
    DonorImport::importChosenFile (liveness, file);
}

TEST_F (DonorImportTest, ACancelledDialogChangesNothing)
{
    const auto before = Observed::of (processor());

    // A dialog that finished without a choice has no results.
    juce::FileChooser cancelled ("Import audio as donor");
    DonorImport::onDonorFileChosen (cancelled, processor().getLivenessToken());

    Observed::of (processor()).expectSameAs (before);
}

TEST_F (DonorImportTest, TheDialogOffersTheSupportedFormatsOnly)
{
    // The pattern string is split on ";" with no quote characters, and the six patterns must match
    // in this order.
    EXPECT_EQ (juce::StringArray::fromTokens (DonorImport::filePatterns, ";", {}),
               juce::StringArray ({ "*.wav", "*.aiff", "*.aif", "*.flac", "*.ogg", "*.mp3" }));

    // The decoder knows every container behind those extensions (RF64 comes as .wav).
    std::vector<int> majorFormats;
    int count = 0;
    // With no handle, SFC_GET_FORMAT_MAJOR_COUNT reports how many major formats this libsndfile
    // build supports.
    sf_command (nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof (count));

    for (int i = 0; i < count; ++i)
    {
        SF_FORMAT_INFO info {};
        // The field goes in as an index and comes back holding that entry's format code.
        info.format = i;
        sf_command (nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof (info));
        majorFormats.push_back (info.format);
    }

    // RF64 is required too, since it arrives under the .wav pattern.
    for (const auto format : { SF_FORMAT_WAV, SF_FORMAT_RF64, SF_FORMAT_AIFF, SF_FORMAT_FLAC, SF_FORMAT_OGG, SF_FORMAT_MPEG })
        EXPECT_NE (std::find (majorFormats.begin(), majorFormats.end(), format), majorFormats.end()) << std::hex << format;
}

//==============================================================================
TEST (DonorImportThreading, ImportsWhileAudioPlaysLandWholeAndInOrder)
{
    ProcessorHarness harness (44100.0, 512);
    auto& processor = *harness.processor;
    const auto folder = scratchFolder();

    // Short, mid, exactly at capacity and a final 50000, which the checks below require to land
    // whole.
    const int lengths[] = { 1000, 3000, maxDonorSamples, 50000 };
    std::vector<juce::AudioBuffer<float>> sources;
    std::vector<juce::File> files;

    for (const auto length : lengths)
    {
        // The length doubles as the seed, so every source differs.
        sources.push_back (signals::noiseBuffer (2, length, 0.5f, length));
        files.push_back (writeAudioFile (juce::WavAudioFormat(), folder.getChildFile (juce::String (length) + ".wav"),
                                         sources.back(), 44100.0, 32));
    }

    {
        // The audio thread plays blocks throughout the imports below and stops when this scope
        // ends.
        AudioThread audio (processor);

        for (int round = 0; round < 3; ++round)
            for (const auto& file : files)
                ASSERT_TRUE (DonorImport::importDonorFile (processor, file));

        // Let the audio play the last donor for a while.
        const auto played = audio.getBlocksPlayed();
        // Waits up to 10 s for 50 more blocks, so a stalled audio thread fails instead of hanging.
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;

        while (audio.getBlocksPlayed() < played + 50 && juce::Time::getMillisecondCounter() < deadline)
            std::this_thread::yield();

        // The audio kept running after the last import, and every output was finite.
        EXPECT_GE (audio.getBlocksPlayed(), played + 50);
        EXPECT_TRUE (audio.allOutputFinite());
    }

    auto& engine = processor.engine;
    const auto& last = sources.back();
    // After the audio thread stops, the last file imported must be the donor, whole and exact in
    // both the donor buffer and slot 0.
    EXPECT_EQ (engine.donorLength.load(), last.getNumSamples());
    EXPECT_EQ (engine.donorSlots[0].length.load(), last.getNumSamples());

    for (int channel = 0; channel < 2; ++channel)
    {
        EXPECT_EQ (largestDifference (engine.donorBuffer.getReadPointer (channel), last.getReadPointer (channel), last.getNumSamples()), 0.0f);
        EXPECT_EQ (largestDifference (engine.donorSlots[0].buffer.getReadPointer (channel), last.getReadPointer (channel), last.getNumSamples()), 0.0f);
    }

    // The last import left the freeze engaged and "engage" at 1.
    EXPECT_TRUE (engine.freeze.isEngaged());
    EXPECT_EQ (harness.getParameter ("engage"), 1.0f);
    // This test has no fixture, so it removes its own folder.
    folder.deleteRecursively();
}

#include "engine/SpectralEngine.h"

#include <algorithm>
#include <cmath>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{
    constexpr int numBands = 256;
    constexpr int numColumns = 512;
    constexpr float bandLevelScale = 1.0f / 2048.0f;
    constexpr double pitchSearchTopHz = 2000.0;
    constexpr int pitchSearchMaxBins = 512;
    constexpr float quietestPitchMagnitude = 0.00001f;
    constexpr float lowestPitchHz = 20.0f;
    constexpr float smallestPeak = 0.000001f;

    // The largest |x| of count values, 0 for none. Four or eight at a time, with the last four
    // read again where they overlap (a maximum takes no harm from that): the overview reads many
    // short runs, where a library call per run or a chain of dependent scalar maxima would cost
    // more than the reading.
    float largestMagnitude (const float* values, int count) noexcept
    {
       #if defined (__SSE2__)
        if (count >= 4)
        {
            const auto magnitudeBits = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
            const auto magnitudes = [&] (int i) { return _mm_and_ps (_mm_loadu_ps (values + i), magnitudeBits); };
            auto low = magnitudes (count - 4), high = _mm_setzero_ps();
            int i = 0;

            for (; i + 8 <= count; i += 8)
            {
                low = _mm_max_ps (low, magnitudes (i));
                high = _mm_max_ps (high, magnitudes (i + 4));
            }

            if (i + 4 <= count)
                low = _mm_max_ps (low, magnitudes (i));

            float lanes[4];
            _mm_storeu_ps (lanes, _mm_max_ps (low, high));
            return std::max (std::max (lanes[0], lanes[1]), std::max (lanes[2], lanes[3]));
        }
       #endif

        auto largest = 0.0f;

        for (int i = 0; i < count; ++i)
            largest = std::max (largest, std::abs (values[i]));

        return largest;
    }
}

//==============================================================================
void SpectralEngine::captureSpectrumSnapshot() noexcept
{
    const juce::ScopedTryLock lock (spectrumLock);

    if (lock.isLocked())
        writeSpectrumSnapshot();
}

void SpectralEngine::writeSpectrumSnapshot() noexcept
{
    for (int band = 0; band < numBands; ++band)
    {
        // Band 0 spans bins 1..4, band j >= 1 bins 4j..4j + 4; bin 0 is never shown.
        const auto lo = (numBins - 2) * band / numBands + 1;
        const auto hi = (numBins - 2) * (band + 1) / numBands + 1;
        float inputLevel = 0.0f, donorBandLevel = 0.0f;

        for (int k = lo; k <= hi; ++k)
        {
            inputLevel = std::max (inputLevel, frameMagnitudes[(size_t) k]);
            donorBandLevel = std::max (donorBandLevel, donorMagnitudes[(size_t) k]);
        }

        spectrumSnapshot.inputLevels[band] = inputLevel * bandLevelScale;
        spectrumSnapshot.donorLevels[band] = donorBandLevel * bandLevelScale;
    }

    spectrumSnapshot.valid = true;
}

void SpectralEngine::detectInputPitch() noexcept
{
    const juce::ScopedTryLock lock (pitchLock);

    if (! lock.isLocked())
        return;

    // The bin of 2 kHz bounds the search; never beyond bin 511.
    const auto count = std::min (1 + (int) (pitchSearchTopHz * frameSize / sampleRate), pitchSearchMaxBins);

    if (count <= 2)
    {
        detectedPitch.valid = false;
        return;
    }

    int peakBin = 0;
    float peakMagnitude = 0.0f;

    for (int k = 2; k < count; ++k)
    {
        if (frameMagnitudes[(size_t) k] > peakMagnitude)
        {
            peakMagnitude = frameMagnitudes[(size_t) k];
            peakBin = k;
        }
    }

    if (peakMagnitude < quietestPitchMagnitude)
    {
        detectedPitch.valid = false;
        return;
    }

    auto bin = (float) peakBin;
    const auto a = frameMagnitudes[(size_t) peakBin - 1];
    const auto c = frameMagnitudes[(size_t) peakBin];
    const auto e = frameMagnitudes[(size_t) peakBin + 1];
    const auto curvature = a - 2.0f * c + e;

    // Only a true local maximum is refined: at the edge of the search range the neighbour above
    // can be larger, and the parabola through it would land far outside the bin.
    if (c >= a && c >= e && std::abs (curvature) > 1.0e-10f)
        bin += 0.5f * (a - e) / curvature;

    const auto frequency = (float) sampleRate * bin / (float) frameSize;

    if (frequency <= lowestPitchHz)
        return;

    const auto note = 12.0f * std::log2 (frequency / 440.0f) + 69.0f;
    const auto nearestNote = juce::jlimit (0, 127, (int) std::round (note));   // halves away from zero

    detectedPitch.frequencyHz = frequency;
    detectedPitch.midiNote = nearestNote;
    detectedPitch.cents = (note - (float) nearestNote) * 100.0f;
    detectedPitch.valid = true;
}

void SpectralEngine::computeWaveform() noexcept
{
    // A donor too short to analyse is still shown: its overview, and a spectrum without it.
    // A capture still running publishes when it ends.
    if (recording.load (std::memory_order_relaxed) || donorLength.load (std::memory_order_relaxed) == 0)
        return;

    // A writer holds the engine, so it is not the audio thread and may wait for the editor.
    if (handover.isHeldByWriter())
    {
        {
            const juce::ScopedLock lock (waveformLock);
            writeWaveform();
        }

        const juce::ScopedLock lock (spectrumLock);
        writeSpectrumSnapshot();
        return;
    }

    {
        const juce::ScopedTryLock lock (waveformLock);

        if (lock.isLocked())
            writeWaveform();
        else
            waveformPending = true;
    }

    // The donor's spectrum goes with its overview: frames that would refresh it may not run
    // (nothing plays), and the display must never pair one donor's overview with another's
    // spectrum. One lock at a time; a missed one leaves both pending.
    const juce::ScopedTryLock lock (spectrumLock);

    if (lock.isLocked())
        writeSpectrumSnapshot();
    else
        waveformPending = true;
}

void SpectralEngine::writeWaveform() noexcept
{
    // A slot's overview depends on its audio alone.
    if (slotBeingLoaded != nullptr && slotBeingLoaded->overviewKept)
    {
        std::copy (std::begin (slotBeingLoaded->overviewPeaks), std::end (slotBeingLoaded->overviewPeaks),
                   std::begin (waveformSnapshot.peaks));
        waveformSnapshot.valid = true;
        waveformPending = false;
        return;
    }

    const auto length = donorLength.load (std::memory_order_relaxed);
    const auto* donor = donorBuffer.getReadPointer (0);
    auto largest = smallestPeak;

    for (int column = 0; column < numColumns; ++column)
    {
        const auto start = column * length / numColumns;
        const auto end = std::min ((column + 1) * length / numColumns, length);
        auto peak = 0.0f;

        if (end > start)
            peak = overviewColumnPeak (donor, start, end);

        waveformSnapshot.peaks[column] = peak;
        largest = std::max (largest, peak);
    }

    const auto scale = 1.0f / largest;

    for (auto& peak : waveformSnapshot.peaks)
        peak *= scale;

    if (slotBeingLoaded != nullptr)
    {
        std::copy (std::begin (waveformSnapshot.peaks), std::end (waveformSnapshot.peaks),
                   std::begin (slotBeingLoaded->overviewPeaks));
        slotBeingLoaded->overviewKept = true;
    }

    waveformSnapshot.valid = true;
    waveformPending = false;
}

float SpectralEngine::overviewColumnPeak (const float* donor, int start, int end) const noexcept
{
    // A capture's chunk peaks stand in for the whole chunks inside the column; the column's
    // partial chunks at either end, and anything past what the peaks describe, are read.
    const auto covered = std::min (end, capturePeaksLength);
    const auto firstChunk = (start + overviewChunkSamples - 1) / overviewChunkSamples;
    const auto endChunk = covered / overviewChunkSamples;

    if (endChunk <= firstChunk)
        return largestMagnitude (donor + start, end - start);

    // The chunk peaks are magnitudes already.
    const auto chunkStart = firstChunk * overviewChunkSamples, chunkEnd = endChunk * overviewChunkSamples;
    return std::max ({ largestMagnitude (capturePeaks.data() + firstChunk, endChunk - firstChunk),
                       largestMagnitude (donor + start, chunkStart - start),
                       largestMagnitude (donor + chunkEnd, end - chunkEnd) });
}

void SpectralEngine::gatherCapturePeaks (int start, int end) noexcept
{
    const auto* donor = donorBuffer.getReadPointer (0);

    while (start < end)
    {
        const auto chunk = start / overviewChunkSamples;
        const auto chunkEnd = std::min ((chunk + 1) * overviewChunkSamples, end);
        const auto peak = largestMagnitude (donor + start, chunkEnd - start);

        // A chunk the previous block began goes on from its peak so far.
        auto& stored = capturePeaks[(size_t) chunk];
        stored = start % overviewChunkSamples == 0 ? peak : std::max (stored, peak);
        start = chunkEnd;
    }
}

//==============================================================================
bool SpectralEngine::getSpectrumSnapshot (SpectrumSnapshot& destination) const
{
    const juce::ScopedLock lock (spectrumLock);

    if (! spectrumSnapshot.valid)
        return false;

    destination = spectrumSnapshot;
    return true;
}

bool SpectralEngine::getDetectedPitch (DetectedPitch& destination) const
{
    const juce::ScopedLock lock (pitchLock);

    if (! detectedPitch.valid)
        return false;

    destination = detectedPitch;
    return true;
}

bool SpectralEngine::getWaveformSnapshot (WaveformSnapshot& destination) const
{
    const juce::ScopedLock lock (waveformLock);

    if (! waveformSnapshot.valid)
        return false;

    destination = waveformSnapshot;
    destination.playPositionNormalised = playPositionNormalised.load (std::memory_order_relaxed);
    return true;
}

float SpectralEngine::getDonorFill() const noexcept
{
    return (float) donorLength.load (std::memory_order_relaxed) * (1.0f / (float) maxDonorSamples);
}

#include "engine/SpectralEngine.h"

#include <algorithm>
#include <cmath>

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
        float inputLevel = 0.0f, donorLevel = 0.0f;

        for (int k = lo; k <= hi; ++k)
        {
            inputLevel = std::max (inputLevel, frameMagnitudes[(size_t) k]);
            donorLevel = std::max (donorLevel, donorMagnitudes[(size_t) k]);
        }

        spectrumSnapshot.inputLevels[band] = inputLevel * bandLevelScale;
        spectrumSnapshot.donorLevels[band] = donorLevel * bandLevelScale;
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
    // The largest |x| is the larger of -min and max; the vector scan keeps a slot change short
    // on the audio thread.
    const auto scan = [donor] (int from, int to)
    {
        if (to <= from)
            return 0.0f;

        const auto range = juce::FloatVectorOperations::findMinAndMax (donor + from, to - from);
        return std::max (0.0f, std::max (-range.getStart(), range.getEnd()));
    };

    // A capture's chunk peaks stand in for the whole chunks inside the column; the column's
    // partial chunks at either end, and anything past what the peaks describe, are read.
    const auto covered = std::min (end, capturePeaksLength);
    const auto firstChunk = (start + overviewChunkSamples - 1) / overviewChunkSamples;
    const auto endChunk = covered / overviewChunkSamples;

    if (endChunk <= firstChunk)
        return scan (start, end);

    auto peak = std::max (scan (start, firstChunk * overviewChunkSamples),
                          scan (endChunk * overviewChunkSamples, end));

    for (auto chunk = firstChunk; chunk < endChunk; ++chunk)
        peak = std::max (peak, capturePeaks[(size_t) chunk]);

    return peak;
}

void SpectralEngine::gatherCapturePeaks (int start, int end) noexcept
{
    const auto* donor = donorBuffer.getReadPointer (0);

    while (start < end)
    {
        const auto chunk = start / overviewChunkSamples;
        const auto chunkEnd = std::min ((chunk + 1) * overviewChunkSamples, end);
        const auto range = juce::FloatVectorOperations::findMinAndMax (donor + start, chunkEnd - start);
        const auto peak = std::max (0.0f, std::max (-range.getStart(), range.getEnd()));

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

#include "engine/PhrasePlayer.h"

#include <algorithm>
#include <cmath>

void PhrasePlayer::Frames::reset()
{
    // assign() keeps the capacity reserved at construction, so this never allocates afterwards.
    ring.assign ((size_t) frameSize, 0.0f);
    accumulator.assign ((size_t) frameSize, 0.0f);
    output.assign ((size_t) hopSamples, 0.0f);
    writePosition = 0;
    readPosition = hopSamples;
    framesRunning = false;
}

void PhrasePlayer::Frames::clearOutputs() noexcept
{
    std::fill (accumulator.begin(), accumulator.end(), 0.0f);
    std::fill (output.begin(), output.end(), 0.0f);
    readPosition = hopSamples;
    framesRunning = false;
}

PhrasePlayer::PhrasePlayer (juce::Random& randomToUse)
    : random (randomToUse)
{
    gain.setCurrentAndTargetValue (0.0f);

    for (auto& frames : channelFrames)
        frames.reset();
}

void PhrasePlayer::prepare (double sampleRate) noexcept
{
    gain.reset (gainRampSamples (sampleRate));
    gain.setCurrentAndTargetValue (0.0f);
    engaged = false;
    loopReader.crossfadeRemaining = 0;
    loopReader.fromPosition = 0.0f;
    oldDonor.stop();
    delay.reset();
    heardRemaining = 0;

    for (auto& frames : channelFrames)
        frames.reset();
}

void PhrasePlayer::reset (bool rampIn, float position) noexcept
{
    delay.reset();
    heardRemaining = 0;
    oldDonor.stop();
    const auto target = gain.getTargetValue();
    gain.setCurrentAndTargetValue (rampIn ? 0.0f : target);
    gain.setTargetValue (target);
    loopReader.restartAt (position);
    loopReader.fromPosition = 0.0f;

    for (auto& frames : channelFrames)
        frames.reset();
}

void PhrasePlayer::setEngaged (bool on, float position) noexcept
{
    if (on == engaged)
        return;

    // A switch that comes while the phrase still sounds goes on from the level it has: what is
    // on its way through the delay plays on, a release reads on as it did, and a new start
    // crossfades from where it read.
    if (on)
    {
        if (isHeard())
            loopReader.jumpTo (position);
        else
            loopReader.restartAt (position);
    }

    engaged = on;
    gain.setTargetValue (on ? 1.0f : 0.0f);
}

void PhrasePlayer::stop() noexcept
{
    engaged = false;
    gain.setCurrentAndTargetValue (0.0f);
    delay.reset();
    heardRemaining = 0;
    oldDonor.stop();

    for (auto& frames : channelFrames)
        frames.reset();
}

void PhrasePlayer::skip (int numSamples) noexcept
{
    if (heardRemaining > 0)
    {
        delay.reset();
        heardRemaining = 0;

        for (auto& frames : channelFrames)
            frames.reset();
    }

    gain.skip (numSamples);
}

[[gnu::flatten]] PhrasePlayer::Heard PhrasePlayer::render (const DonorLoop& loop, float step, float envelopeLevel,
                                                           float donorLevel, float directShare, float shapedShare,
                                                           int numChannels, float* heard) noexcept
{
    // At rest and with nothing on its way, the delay and the ring hold only silence and are left
    // alone; the shaped output's last hop goes, so that a new start does not play it. The read
    // moves on, as it does whenever the phrase renders.
    if (! isHeard())
    {
        if (! restingSilent)
        {
            clearFrameOutputs();
            restingSilent = true;
        }

        for (int channel = 0; channel < numChannels; ++channel)
            heard[channel] = 0.0f;

        loopReader.advance (loop, step);
        oldDonor.advance();
        return {};
    }

    restingSilent = false;
    const auto presence = gain.getNextValue() * donorLevel;
    const auto intake = presence * envelopeLevel;

    // A phrase at rest adds nothing (its reads go in times a zero gain), so it is not read.
    const auto reading = intake != 0.0f;

    if (reading)
        loopReader.leaveLeadIn (loop, step);

    heardRemaining = reading ? frameSize : std::max (0, heardRemaining - 1);

    // The formant-shaped output comes one frame after the reads it was made of; the direct read
    // joins it as late, at every formant amount, so that the phrase keeps one timing (in line
    // with the delayed dry signal) as the formant crosses 0. Both late paths take the reads with
    // the gain of their time, so that a start fades in, and an end fades out, one frame later.
    // The ring is kept while the phrase renders, so that formant frames starting on it find the
    // phrase's last frame.
    std::array<float, (std::size_t) presenceLine + 1> entering { 0.0f, 0.0f, intake, presence };

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto direct = reading ? loopReader.read (loop, channel) : 0.0f;

        if (reading && oldDonor.isFading())
            direct = oldDonor.blend (channel, direct);

        entering[(size_t) channel] = direct * intake;
        auto& frames = channelFrames[channel];
        frames.ring[(size_t) frames.writePosition] = entering[(size_t) channel];
        frames.writePosition = (frames.writePosition + 1) & (frameSize - 1);
    }

    const auto delayed = delay.process (entering);
    const Heard arrived { delayed[(std::size_t) levelLine], delayed[(std::size_t) presenceLine] };

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto& frames = channelFrames[channel];
        const auto delayedDirect = delayed[(size_t) channel];
        auto shaped = delayedDirect;

        if (frames.readPosition < hopSamples)
            shaped = frames.output[(size_t) frames.readPosition++];

        heard[channel] = directShare * delayedDirect + shapedShare * shaped;
    }

    loopReader.advance (loop, step);
    oldDonor.advance();
    return arrived;
}

void PhrasePlayer::settleAt (float level, float envelopeLevel, const DonorLoop& loop, float step) noexcept
{
    jumpTo (level);
    float heard[2];

    for (int i = 0; i < frameSize; ++i)
        render (loop, step, envelopeLevel, 1.0f, 1.0f, 0.0f, 2, heard);
}

void PhrasePlayer::scatter (float amount, int donorLength) noexcept
{
    if (amount <= 0.0f)
        return;

    const auto jumpRange = (int) (amount * (float) donorLength * 0.25f);

    if (jumpRange <= 0)
        return;

    const auto u = random.nextFloat();
    loopReader.jumpTo (LoopSeam::wrapPosition ((2.0f * u - 1.0f) * (float) jumpRange + loopReader.position, donorLength));
}

void PhrasePlayer::keepOldDonorReads (const DonorLoop& old, float step) noexcept
{
    oldDonor.keep (loopReader, old, step);
}

void PhrasePlayer::clearFrameOutputs() noexcept
{
    for (auto& frames : channelFrames)
        frames.clearOutputs();
}

bool PhrasePlayer::frameOutputsHoldSound() const noexcept
{
    const auto holdsSound = [] (const std::vector<float>& samples)
    {
        return std::any_of (samples.begin(), samples.end(), [] (float sample) { return sample != 0.0f; });
    };

    return std::any_of (std::begin (channelFrames), std::end (channelFrames), [&] (const Frames& frames)
    {
        return holdsSound (frames.accumulator) || holdsSound (frames.output);
    });
}

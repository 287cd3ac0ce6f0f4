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

    for (auto& frames : channelFrames)
        frames.reset();
}

void PhrasePlayer::reset (bool rampIn, float position) noexcept
{
    delay.reset();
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

    engaged = on;
    loopReader.crossfadeRemaining = 0;

    if (on)
    {
        gain.setTargetValue (1.0f);
        loopReader.position = position;
        delay.reset();   // nothing played before this start
        return;
    }

    gain.setTargetValue (0.0f);

    for (auto& frames : channelFrames)
    {
        std::fill (frames.ring.begin(), frames.ring.end(), 0.0f);
        frames.writePosition = 0;
        frames.clearOutputs();
    }
}

void PhrasePlayer::stop() noexcept
{
    engaged = false;
    gain.setCurrentAndTargetValue (0.0f);
}

[[gnu::flatten]] float PhrasePlayer::render (const DonorLoop& loop, float step, float ramp, float intake, float directShare,
                            float shapedShare, int numChannels, float* heard) noexcept
{
    // A phrase at rest adds nothing anywhere (its reads go in times a zero gain), so it is not read.
    const auto reading = ramp != 0.0f;

    if (reading)
        loopReader.leaveLeadIn (loop, step);

    const auto arrived = delay.process (gainLine, intake);

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto& frames = channelFrames[channel];
        auto direct = reading ? loopReader.read (loop, channel) : 0.0f;

        if (reading && oldDonor.isFading())
            direct = oldDonor.blend (channel, direct);

        // The formant-shaped output comes one frame after the reads it was made of; the direct
        // read joins it as late, at every formant amount, so that the phrase keeps one timing
        // (in line with the delayed dry signal) as the formant crosses 0. Both late paths take
        // the reads with the intake gain, so that a start still fades in one frame later. The
        // ring is kept while the phrase plays, so that formant frames starting on it find the
        // phrase's last frame.
        const auto entering = direct * intake;
        const auto delayedDirect = delay.process (channel, entering);

        if (engaged)
        {
            frames.ring[(size_t) frames.writePosition] = entering;
            frames.writePosition = (frames.writePosition + 1) & (frameSize - 1);
        }

        auto shaped = delayedDirect;

        if (frames.readPosition < hopSamples)
            shaped = frames.output[(size_t) frames.readPosition++];

        heard[channel] = directShare * delayedDirect + shapedShare * shaped;
    }

    loopReader.advance (loop, step);
    oldDonor.advance();
    return arrived;
}

void PhrasePlayer::settleAt (float level, const DonorLoop& loop, float step) noexcept
{
    jumpTo (level);
    float heard[2];

    for (int i = 0; i < frameSize; ++i)
        render (loop, step, level, level, 1.0f, 0.0f, 2, heard);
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

bool PhrasePlayer::isHeard() const noexcept
{
    return engaged || gain.isSmoothing() || gain.getCurrentValue() > gainRestLevel;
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

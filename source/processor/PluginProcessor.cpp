#include "processor/PluginProcessor.h"

#include "processor/ParameterLayout.h"
#include "processor/PluginStateBlock.h"

#include "editor/PluginEditor.h"

PluginProcessor::PluginProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "Parameters", createParameterLayout()),
      presetManager (apvts, engine),
      liveness (std::make_shared<PluginProcessor*> (this))
{
}

PluginProcessor::~PluginProcessor()
{
    *liveness = nullptr;
}

const juce::String PluginProcessor::getName() const
{
    return "VELTRAMOR";
}

void PluginProcessor::prepareToPlay (double sampleRate, int)
{
    engine.prepare (sampleRate);

    if (getLatencySamples() != latencySamples)
        setLatencySamples (latencySamples);
}

void PluginProcessor::releaseResources()
{
}

void PluginProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    lastNumInputChannels.exchange (getTotalNumInputChannels());
    lastBlockSize.exchange (buffer.getNumSamples());

    prepareChannels (buffer);
    engine.process (buffer);
}

void PluginProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Bypassed audio keeps the reported latency and the mono-to-stereo copy, so switching the
    // bypass does not jump in time.
    prepareChannels (buffer);

    const auto numChannels = juce::jmin (buffer.getNumChannels(), LatencyDelay::numChannels);

    for (int channel = 0; channel < numChannels; ++channel)
        engine.dryDelay.processInPlace (channel, buffer.getWritePointer (channel), buffer.getNumSamples());
}

void PluginProcessor::prepareChannels (juce::AudioBuffer<float>& buffer) const noexcept
{
    const auto numInputs = getTotalNumInputChannels();
    const auto numOutputs = getTotalNumOutputChannels();

    for (auto channel = numInputs; channel < numOutputs; ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());

    if (numInputs == 1 && numOutputs == 2)
        buffer.copyFrom (1, 0, buffer, 0, 0, buffer.getNumSamples());
}

double PluginProcessor::getTailLengthSeconds() const
{
    return engine.storedDonorLength.load (std::memory_order_relaxed) > 0 ? 30.0 : 0.0;
}

bool PluginProcessor::acceptsMidi() const   { return true; }
bool PluginProcessor::producesMidi() const  { return false; }
bool PluginProcessor::isMidiEffect() const  { return false; }

juce::AudioProcessorEditor* PluginProcessor::createEditor()
{
    return new PluginEditor (*this);
}

bool PluginProcessor::hasEditor() const { return true; }

int PluginProcessor::getNumPrograms()                                  { return 1; }
int PluginProcessor::getCurrentProgram()                               { return 0; }
void PluginProcessor::setCurrentProgram (int)                          {}
const juce::String PluginProcessor::getProgramName (int)               { return {}; }
void PluginProcessor::changeProgramName (int, const juce::String&)     {}

void PluginProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    PluginStateBlock::write (*this, destData);
}

void PluginProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    PluginStateBlock::read (*this, data, sizeInBytes);
}

bool PluginProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    const auto input = layouts.getMainInputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    if (input.isDisabled())
        return true;

    if (input == output)
        return true;

    return input == juce::AudioChannelSet::mono() && output == juce::AudioChannelSet::stereo();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PluginProcessor();
}

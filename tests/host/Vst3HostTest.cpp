// Loads the built VST3 bundle through JUCE's VST3 hosting, as a host would, with no display.
// VELTRAMOR_TEST_PLUGIN names another bundle to load instead (the install test's copy).

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
    /** The built bundle, or the one named by VELTRAMOR_TEST_PLUGIN (an installed copy, say). */
    juce::String bundlePath()
    {
        if (const char* path = std::getenv ("VELTRAMOR_TEST_PLUGIN"))
            return path;

        return VELTRAMOR_VST3_BUNDLE;
    }

    // Scans the bundle with JUCE's VST3 format and instantiates its first description at the given
    // rate and block size. It returns an empty pointer when the scan finds nothing or creation
    // fails, so every caller asserts non-null before use. The error text is dropped.
    std::unique_ptr<juce::AudioPluginInstance> loadPlugin (double sampleRate = 48000.0, int blockSize = 512)
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> descriptions;
        format.findAllTypesForFile (descriptions, bundlePath());

        if (descriptions.isEmpty())
            return {};

        juce::String error;
        return format.createInstanceFromDescription (*descriptions[0], sampleRate, blockSize, error);
    }

    // These are the display names expected for the first twenty host-visible parameters, by
    // position. Index 7, Pitch, is the parameter the state test changes, so reordering this list
    // breaks both tests.
    const char* const parameterNames[] = {
        "Morph", "Grain", "Formant", "Scatter", "Dry/Wet", "Record", "Engage", "Pitch", "Reverse",
        "MIDI Mode", "Root Note", "Rec Length", "Auto Engage", "Latch", "Phrase Loop", "Effect ADSR",
        "Attack", "Decay", "Sustain", "Release"
    };

    // Builds a layout of exactly one input bus and one output bus, which is the only shape the
    // layout test asks the plugin about.
    juce::AudioPluginInstance::BusesLayout layout (const juce::AudioChannelSet& input,
                                                   const juce::AudioChannelSet& output)
    {
        juce::AudioPluginInstance::BusesLayout result;
        result.inputBuses.add (input);
        result.outputBuses.add (output);
        return result;
    }
}

TEST (Vst3Host, bundleDescribesTheEffect)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
    format.findAllTypesForFile (descriptions, bundlePath());

    // The bundle must expose exactly one plugin type. Its description is read as an effect: not an
    // instrument, and carrying an Fx category.
    ASSERT_EQ (descriptions.size(), 1);
    const auto& description = *descriptions[0];
    EXPECT_EQ (description.name, "VELTRAMOR");
    EXPECT_EQ (description.manufacturerName, "Tamsk Audio");
    EXPECT_EQ (description.version, "0.2.23");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_TRUE (description.category.contains ("Fx"));
}

TEST (Vst3Host, listsTheTwentyParametersInOrder)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);

    const auto& parameters = plugin->getParameters();
    ASSERT_GE (parameters.size(), 20);   // the wrapper may add its own bypass after ours

    // getName (100) allows up to 100 characters, so no name is shortened before it is compared
    // with the table.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ (parameters[i]->getName (100), parameterNames[i]) << "parameter " << i;
}

TEST (Vst3Host, reportsLatencyOncePreparedAndProcessesAudio)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());

    // Latency is read only after prepareToPlay, since the expected figure is the one reported once
    // the plugin is prepared.
    plugin->prepareToPlay (48000.0, 512);
    // The wrapper tells the host about the new latency through the message thread.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    EXPECT_EQ (plugin->getLatencySamples(), 2048);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    // Eight blocks of 512 make 4096 samples, twice the 2048-sample latency. The sine's phase runs
    // on across blocks through block * 512 + i. Worked example: sample 100 of block 7 is overall
    // index 3684, and minus 2048 that is input sample 1636, written during block 3.
    for (int block = 0; block < 8; ++block)
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (channel, i, 0.25f * std::sin (0.05f * (float) (block * 512 + i)));

        // processBlock replaces the buffer's contents in place, which is why the input is
        // rewritten at the top of every block.
        plugin->processBlock (buffer, midi);

        // An ASSERT here stops the test at the first NaN or infinity rather than reporting
        // thousands of failures.
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 512; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (channel, i)));
    }

    // Nothing is engaged: the output is the input, 2048 samples late (blocks 4 to 7 carry it).
    EXPECT_NEAR (buffer.getSample (0, 100), 0.25f * std::sin (0.05f * (float) (7 * 512 + 100 - 2048)), 1.0e-5f);
    plugin->releaseResources();
}

TEST (Vst3Host, acceptsOnlyTheSupportedLayouts)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);

    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    // Mono in with stereo out is accepted but stereo in with mono out is not. Surround is refused
    // even when input and output match.
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (layout (stereo, stereo)));
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (layout (mono, mono)));
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (layout (mono, stereo)));
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (layout (stereo, mono)));
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (layout (juce::AudioChannelSet::create5point1(),
                                                            juce::AudioChannelSet::create5point1())));
}

TEST (Vst3Host, stateSavedByTheHostRestoresIntoANewInstance)
{
    auto first = loadPlugin();
    ASSERT_NE (first, nullptr);

    // The comparison is done in normalised units, so no range conversion is needed on either side.
    auto* pitch = first->getParameters()[7];
    pitch->setValueNotifyingHost (0.75f);   // +6 semitones
    juce::MemoryBlock state;
    first->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    // The second instance is a separate load of the same bundle, so the value can only reach it
    // through the saved block.
    auto second = loadPlugin();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_NEAR (second->getParameters()[7]->getValue(), 0.75f, 1.0e-4f);
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // The JUCE initialiser is created after gtest has parsed its arguments and lives for the whole
    // run. It provides the message manager that the latency test drives with runDispatchLoopUntil.
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}

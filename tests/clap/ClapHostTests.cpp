// Loads the built VELTRAMOR.clap with dlopen and drives it as a CLAP host would. A processor built
// directly in the test (its own copy of the code) gives the expected bytes and samples.
// VELTRAMOR_TEST_PLUGIN names another .clap to load instead (the install test's copy).

#include "ClapTestHost.h"

#include "processor/PluginProcessor.h"
#include "support/DonorFixtures.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <limits>
#include <thread>

#include <X11/Xlib.h>

namespace
{
    // The plug-in id every instance is created with; the descriptor test checks the factory
    // reports exactly this string.
    constexpr const char* pluginId = "com.tamskaudio.veltramor";
    // Rate for every activation and every reference prepareToPlay, so plug-in and reference run
    // alike; it also gives the tail check its 30 × 48000 = 1440000 frames.
    constexpr double sampleRate = 48000.0;
    // Frames per processed block and the largest frame count passed to activate; one block lasts
    // 256 / 48000 ≈ 5.3 ms.
    constexpr int blockSize = 256;

    // The id the plug-in uses on the CLAP side is the JUCE String hash of the parameter ID, cast
    // to the ABI's id type. The listing test checks each reported id against this hash, so every
    // event and query here addresses parameters through it.
    clapabi::Id idOf (const char* parameterId) { return (clapabi::Id) juce::String (parameterId).hashCode(); }

    // Gives the reference processor's own parameter, so callers can use its range and text
    // conversions; it is called only with IDs this suite names.
    juce::RangedAudioParameter& referenceParameter (PluginProcessor& processor, const char* parameterId)
    {
        return *processor.apvts.getParameter (parameterId);
    }

    // Mirrors a host's plain-valued event: the parameter's range maps the plain value to 0..1, and
    // that normalised value is what gets stored.
    void setReference (PluginProcessor& processor, const char* parameterId, float plainValue)
    {
        auto& parameter = referenceParameter (processor, parameterId);
        parameter.setValueNotifyingHost (parameter.convertTo0to1 (plainValue));
    }

    // Copies the reference's state block into a byte vector so it can be compared byte for byte
    // with what the plug-in's CLAP save writes.
    std::vector<char> referenceState (PluginProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        const auto* begin = static_cast<const char*> (block.getData());
        return { begin, begin + block.getSize() };
    }

    using Channels = std::vector<std::vector<float>>;

    // Zero-filled channels, used both as silent input and as output buffers, so any sample the
    // plug-in leaves untouched stays 0 in the exact comparisons.
    Channels silence (int numChannels, int numFrames) { return Channels ((size_t) numChannels, std::vector<float> ((size_t) numFrames, 0.0f)); }

    /** numBlocks of a sine, per block, channel by channel (each channel a different frequency). */
    Channels sineBlock (int numChannels, int block)
    {
        // Each channel is cut from a sine rendered from frame 0 to the end of this block, so
        // consecutive blocks join without a phase jump. Block 3, for example, renders 1024 frames
        // and keeps frames 768..1023. Channel 0 runs at 220 Hz, channel 1 at 440 Hz.
        Channels channels;

        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto whole = signals::sine (220.0 * (channel + 1), sampleRate, (block + 1) * blockSize, 0.5f);
            // Keeps the last blockSize frames; the rendered length grows with the block index, so
            // long loops pass block % 8.
            channels.emplace_back (whole.begin() + block * blockSize, whole.end());
        }

        return channels;
    }

    /** A state block whose slot A holds a 48000-sample donor, as a processor writes it. */
    std::vector<char> stateWithADonor (int seed = 3)
    {
        // Slot 0 of a fresh processor's engine gets a 48000-sample donor, one second at the test
        // rate, with seed choosing its content; the resulting state block carries a full slot A
        // record.
        PluginProcessor reference;
        DonorFixtures::fillSlot (reference.engine, 0, seed, 48000);
        return referenceState (reference);
    }

    float peakOf (const Channels& channels)
    {
        // The largest absolute sample over all channels; it is exactly 0.0 only when every sample
        // is zero, which the silence checks compare against.
        auto peak = 0.0f;

        for (auto& channel : channels)
            for (auto sample : channel)
                peak = std::max (peak, std::abs (sample));

        return peak;
    }

    void addChoke (claphost::EventList& list, int key, int channel)
    {
        // A note choke at frame 0 on port 0 in the core event space; noteId -1 matches any note
        // id, and a key or channel of -1 widens the choke to every key or channel, as CLAP note
        // events define.
        clapabi::EventNote event {};
        event.header = { sizeof (event), 0, clapabi::coreEventSpace, clapabi::eventNoteChoke, 0 };
        event.noteId = -1;
        event.portIndex = 0;
        event.channel = (std::int16_t) channel;
        event.key = (std::int16_t) key;
        list.add (event.header);
    }

    // Each test loads the plug-in library afresh in SetUp; the helpers create instances from its
    // factory and drive activation, processing and state.
    class ClapHost : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // When the environment variable is set, its path is loaded; otherwise the path
            // compiled into the test is used.
            const char* path = std::getenv ("VELTRAMOR_TEST_PLUGIN");
            library = std::make_unique<claphost::Library> (path != nullptr ? path : VELTRAMOR_CLAP_FILE);
            // dlerror names why the library failed to open; each ASSERT stops SetUp at the first
            // missing piece, and gtest then skips the test body.
            ASSERT_NE (library->handle, nullptr) << dlerror();
            ASSERT_NE (library->entry, nullptr);
            ASSERT_TRUE (library->initialised);
            ASSERT_NE (library->factory, nullptr);
        }

        // offerLoopSupport decides whether the test host offers its timer and file-descriptor
        // support; without it the plug-in has main-thread callbacks only.
        std::unique_ptr<claphost::Instance> makeInstance (bool offerLoopSupport = true)
        {
            auto instance = std::make_unique<claphost::Instance> (*library->factory, pluginId, offerLoopSupport);

            // Null both when the factory makes no plug-in and when init fails; the short-circuit
            // keeps init from being called on a null plug-in.
            if (instance->plugin == nullptr || ! instance->plugin->init (instance->plugin))
                return {};

            return instance;
        }

        static bool activate (claphost::Instance& instance)
        {
            // Frame counts from 1 to blockSize; && skips startProcessing when activation is
            // refused, and either failure returns false.
            return instance.plugin->activate (instance.plugin, sampleRate, 1, blockSize)
                && instance.plugin->startProcessing (instance.plugin);
        }

        static void deactivate (claphost::Instance& instance)
        {
            // Stops processing before deactivating, the reverse of activate's order.
            instance.plugin->stopProcessing (instance.plugin);
            instance.plugin->deactivate (instance.plugin);
        }

        static bool loadState (claphost::Instance& instance, const std::vector<char>& bytes)
        {
            // The stream hands out at most 1 MiB per read, so larger blocks arrive over several
            // reads; the result is the plug-in's own accept or refuse.
            claphost::ByteStream stream (1u << 20, bytes);
            return instance.extension<clapabi::PluginState> (clapabi::extState)->load (instance.plugin, &stream.input);
        }

        /** Blocks of silent input; the output's peak. */
        static float processSilence (claphost::Instance& instance, int numBlocks, claphost::EventList& in)
        {
            // Events in `in` reach only the first block, because the list is cleared after each
            // call; 0.0 means every block was exactly silent.
            auto peak = 0.0f;

            for (int block = 0; block < numBlocks; ++block)
            {
                claphost::EventList out;
                auto inputs = silence (2, blockSize);
                auto outputs = silence (2, blockSize);
                // EXPECT rather than ASSERT, since gtest's fatal assertions need a function
                // returning void and this one returns the peak.
                EXPECT_EQ (instance.process (inputs, outputs, in, out), clapabi::processContinue);
                in.clear();
                peak = std::max (peak, peakOf (outputs));
            }

            return peak;
        }

        static std::vector<char> saveState (claphost::Instance& instance, std::size_t chunkBytes)
        {
            // chunkBytes caps how much the stream takes per write, so a small value such as 7
            // makes the plug-in write its state in many partial pieces; the bytes are returned
            // even after a failed save.
            claphost::ByteStream stream (chunkBytes);
            EXPECT_TRUE (instance.extension<clapabi::PluginState> (clapabi::extState)->save (instance.plugin, &stream.output));
            return stream.bytes;
        }

        // Created in SetUp; instances made from its factory are locals of the test body and are
        // gone before the fixture is destroyed.
        std::unique_ptr<claphost::Library> library;
    };
}

//==============================================================================
TEST_F (ClapHost, entryAndFactoryDescribeOneVeltramorEffect)
{
    const auto& entry = *library->entry;
    EXPECT_EQ (entry.clapVersion.major, 1u);
    EXPECT_EQ (entry.clapVersion.minor, 2u);
    EXPECT_EQ (entry.clapVersion.revision, 7u);
    // The plug-in offers no preset-discovery factory, so asking for one must return null.
    EXPECT_EQ (entry.getFactory ("clap.preset-discovery-factory/2"), nullptr);

    const auto& factory = *library->factory;
    // Exactly one descriptor: index 0 is the plug-in, and index 1, one past the end, must come
    // back null.
    ASSERT_EQ (factory.getPluginCount (&factory), 1u);
    EXPECT_EQ (factory.getPluginDescriptor (&factory, 1), nullptr);

    const auto* descriptor = factory.getPluginDescriptor (&factory, 0);
    ASSERT_NE (descriptor, nullptr);
    EXPECT_EQ (descriptor->clapVersion.major, 1u);
    EXPECT_STREQ (descriptor->id, pluginId);
    EXPECT_STREQ (descriptor->name, "VELTRAMOR");
    EXPECT_STREQ (descriptor->vendor, "Tamsk Audio");
    // EXPECT_STREQ fails when a null pointer is compared with "", so these fields must be empty
    // strings.
    EXPECT_STREQ (descriptor->url, "");
    EXPECT_STREQ (descriptor->manualUrl, "");
    EXPECT_STREQ (descriptor->supportUrl, "");
    EXPECT_STREQ (descriptor->version, "0.2.23");
    // features is a null-terminated array holding a single entry that marks the plug-in as an
    // audio effect.
    ASSERT_NE (descriptor->features, nullptr);
    EXPECT_STREQ (descriptor->features[0], "audio-effect");
    EXPECT_EQ (descriptor->features[1], nullptr);

    // An id the factory does not know creates no plug-in.
    claphost::Instance wrongId (factory, "com.tamskaudio.other");
    EXPECT_EQ (wrongId.plugin, nullptr);
}

TEST_F (ClapHost, listsTheTwentyParametersWithHashedIdsRangesDefaultsAndSteps)
{
    auto instance = makeInstance();
    ASSERT_NE (instance, nullptr);
    const auto& params = *instance->extension<clapabi::PluginParams> (clapabi::extParams);

    // A reference processor built from the same code gives the expected names, ranges and
    // defaults, in the order the plug-in lists them.
    PluginProcessor reference;
    const auto& expected = reference.getParameters();
    ASSERT_EQ (params.count (instance->plugin), 20u);
    ASSERT_EQ (expected.size(), 20);

    for (std::uint32_t i = 0; i < 20; ++i)
    {
        auto& parameter = *dynamic_cast<juce::RangedAudioParameter*> (expected[(int) i]);
        SCOPED_TRACE (parameter.getParameterID());

        clapabi::ParamInfo info {};
        ASSERT_TRUE (params.getInfo (instance->plugin, i, &info));
        EXPECT_EQ (info.id, (std::uint32_t) juce::String (parameter.getParameterID()).hashCode());
        EXPECT_EQ (juce::String (info.name), parameter.getName (100));
        EXPECT_EQ (info.minValue, parameter.getNormalisableRange().start);
        EXPECT_EQ (info.maxValue, parameter.getNormalisableRange().end);
        // CLAP reports plain values, so the reference's normalised default goes back through its
        // range before the comparison.
        EXPECT_DOUBLE_EQ (info.defaultValue, parameter.convertFrom0to1 (parameter.getDefaultValue()));
        EXPECT_NE (info.flags & clapabi::paramIsAutomatable, 0u);

        // Only on/off switches and the root note are stepped; any other parameter must report no
        // stepped flag.
        const auto isSwitchOrNote = parameter.isBoolean() || parameter.getParameterID() == "rootNote";
        EXPECT_EQ ((info.flags & clapabi::paramIsStepped) != 0, isSwitchOrNote);

        double value = 0.0;
        ASSERT_TRUE (params.getValue (instance->plugin, info.id, &value));
        // A new instance reads every parameter at its default before any event or load.
        EXPECT_DOUBLE_EQ (value, info.defaultValue);
    }

    clapabi::ParamInfo info {};
    // Index 20 is one past the last parameter, and 12345 is an id no parameter has; both are
    // refused.
    EXPECT_FALSE (params.getInfo (instance->plugin, 20, &info));
    double value = 0.0;
    EXPECT_FALSE (params.getValue (instance->plugin, 12345u, &value));
}

TEST_F (ClapHost, valuesTurnIntoTextAndBackThroughTheParameters)
{
    auto instance = makeInstance();
    ASSERT_NE (instance, nullptr);
    const auto& params = *instance->extension<clapabi::PluginParams> (clapabi::extParams);
    PluginProcessor reference;

    struct Case { const char* id; double value; };

    // Plain values in each parameter's own units: a switch and the note cover stepped parameters,
    // the rest continuous ones.
    for (auto [parameterId, plainValue] : { Case { "drywet", 0.25 }, Case { "pitch", -7.0 }, Case { "engage", 1.0 },
                                            Case { "rootNote", 64.0 }, Case { "adsrRelease", 2.5 } })
    {
        SCOPED_TRACE (parameterId);
        auto& parameter = referenceParameter (reference, parameterId);

        char text[64] {};
        ASSERT_TRUE (params.valueToText (instance->plugin, idOf (parameterId), plainValue, text, sizeof (text)));
        // 63 is the longest text the reference may give, one less than the 64-byte buffer so the
        // terminator fits.
        EXPECT_EQ (juce::String (text), parameter.getText (parameter.convertTo0to1 ((float) plainValue), 63));

        double parsed = -1.0;
        ASSERT_TRUE (params.textToValue (instance->plugin, idOf (parameterId), text, &parsed));
        // Parsing the plug-in's text must land where the reference's own parser lands, converted
        // back to plain units.
        EXPECT_NEAR (parsed, parameter.convertFrom0to1 (parameter.getValueForText (text)), 1.0e-6);
        EXPECT_NEAR (parsed, plainValue, 0.01); // the parameters' own grid
    }

    // A buffer of two bytes still ends in a terminator.
    char tiny[2] { 'x', 'x' };
    ASSERT_TRUE (params.valueToText (instance->plugin, idOf ("drywet"), 0.5, tiny, sizeof (tiny)));
    EXPECT_EQ (tiny[1], '\0');
}

TEST_F (ClapHost, portsAreStereoWithAMonoInputChoiceAndOneMidiInput)
{
    auto instance = makeInstance();
    ASSERT_NE (instance, nullptr);
    const auto& ports = *instance->extension<clapabi::PluginAudioPorts> (clapabi::extAudioPorts);

    // Both directions have one main stereo port; inPlacePair 0 pairs it with port 0 of the other
    // direction.
    for (auto isInput : { true, false })
    {
        ASSERT_EQ (ports.count (instance->plugin, isInput), 1u);
        clapabi::AudioPortInfo info {};
        ASSERT_TRUE (ports.get (instance->plugin, 0, isInput, &info));
        EXPECT_STREQ (info.name, isInput ? "Input" : "Output");
        EXPECT_EQ (info.channelCount, 2u);
        EXPECT_STREQ (info.portType, "stereo");
        EXPECT_NE (info.flags & clapabi::audioPortIsMain, 0u);
        EXPECT_EQ (info.inPlacePair, 0u);
    }

    const auto& configs = *instance->extension<clapabi::PluginAudioPortsConfig> (clapabi::extAudioPortsConfig);
    // Two layouts: index 0 is plain stereo, index 1 takes one input channel to two output
    // channels.
    ASSERT_EQ (configs.count (instance->plugin), 2u);
    clapabi::AudioPortsConfig mono {};
    ASSERT_TRUE (configs.get (instance->plugin, 1, &mono));
    EXPECT_EQ (mono.mainInputChannelCount, 1u);
    EXPECT_EQ (mono.mainOutputChannelCount, 2u);

    // Selecting the mono layout changes what the input port reports: one channel, type mono, and
    // no in-place partner.
    ASSERT_TRUE (configs.select (instance->plugin, mono.id));
    clapabi::AudioPortInfo input {};
    ASSERT_TRUE (ports.get (instance->plugin, 0, true, &input));
    EXPECT_EQ (input.channelCount, 1u);
    EXPECT_STREQ (input.portType, "mono");
    EXPECT_EQ (input.inPlacePair, clapabi::invalidId);

    // Layouts change only while deactivated.
    ASSERT_TRUE (activate (*instance));
    // Layout 0 is refused while active and accepted once deactivated, which also returns the
    // instance to stereo.
    EXPECT_FALSE (configs.select (instance->plugin, 0));
    deactivate (*instance);
    EXPECT_TRUE (configs.select (instance->plugin, 0));

    const auto& notes = *instance->extension<clapabi::PluginNotePorts> (clapabi::extNotePorts);
    // One note input port and no output; it takes both CLAP note events and raw MIDI.
    ASSERT_EQ (notes.count (instance->plugin, true), 1u);
    EXPECT_EQ (notes.count (instance->plugin, false), 0u);
    clapabi::NotePortInfo notePort {};
    ASSERT_TRUE (notes.get (instance->plugin, 0, true, &notePort));
    EXPECT_EQ (notePort.supportedDialects, clapabi::noteDialectClap | clapabi::noteDialectMidi);
}

TEST_F (ClapHost, reportsTheLatencyOnceActivatedAndNoTailWithoutADonor)
{
    auto instance = makeInstance();
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (activate (*instance));

    // 2048 samples of latency, about 42.7 ms at 48 kHz; with no donor loaded the tail is 0.
    EXPECT_EQ (instance->extension<clapabi::PluginLatency> (clapabi::extLatency)->get (instance->plugin), 2048u);
    EXPECT_EQ (instance->extension<clapabi::PluginTail> (clapabi::extTail)->get (instance->plugin), 0u);

    // The latency is told once, while the first activation runs; it never changes after that, so
    // neither another activation nor a restart request follows.
    EXPECT_EQ (instance->record.latencyChanges, 1);
    // A second activation cycle must not report the latency again.
    deactivate (*instance);
    ASSERT_TRUE (activate (*instance));
    EXPECT_EQ (instance->record.latencyChanges, 1);
    EXPECT_EQ (instance->record.restartRequests, 0);
    EXPECT_EQ (instance->record.flushRequests, 0);
    deactivate (*instance);
}

//==============================================================================
TEST_F (ClapHost, processesAudioAndNotesAsTheProcessorDoesDirectly)
{
    // config is the layout's id in the audio-ports-config list: 0 stereo, 1 mono input.
    struct Layout { const char* name; clapabi::Id config; int inputs; };

    for (auto layout : { Layout { "stereo", 0, 2 }, Layout { "mono to stereo", 1, 1 } })
    {
        SCOPED_TRACE (layout.name);
        auto instance = makeInstance();
        ASSERT_NE (instance, nullptr);
        ASSERT_TRUE (instance->extension<clapabi::PluginAudioPortsConfig> (clapabi::extAudioPortsConfig)
                         ->select (instance->plugin, layout.config));
        ASSERT_TRUE (activate (*instance));

        // The reference gets the same bus layout; canonicalChannelSet gives mono for 1 channel and
        // stereo for 2, and setBusesLayout must accept it before prepareToPlay.
        PluginProcessor reference;
        juce::AudioProcessor::BusesLayout busLayout;
        busLayout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (layout.inputs));
        busLayout.outputBuses.add (juce::AudioChannelSet::stereo());
        ASSERT_TRUE (reference.setBusesLayout (busLayout));
        reference.prepareToPlay (sampleRate, blockSize);

        // MIDI mode, so the notes matter to the sound.
        claphost::EventList in, out;
        // The plug-in gets this event in block 0's list and the reference is set before block 0,
        // so both start in MIDI mode.
        in.addParamValue (idOf ("midiMode"), 1.0);
        setReference (reference, "midiMode", 1.0f);

        for (int block = 0; block < 24; ++block)
        {
            juce::MidiBuffer referenceMidi;

            if (block == 2)
            {
                // CLAP channel 0 is MIDI channel 1 in JUCE's 1-based numbering, and velocity
                // 100/127 must arrive as 100; raw status 0x91 is a note-on on the second MIDI
                // channel, hence channel 2 in the reference.
                in.addNote (true, 60, 0, 100.0 / 127.0, 10);
                referenceMidi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10);
                in.addMidi (0x91, 67, 90, 20);
                referenceMidi.addEvent (juce::MidiMessage::noteOn (2, 67, (juce::uint8) 90), 20);
            }

            if (block == 12)
            {
                // In block 12 both notes end: a CLAP note-off for key 60 and raw status 0x81, a
                // note-off on the second channel, for key 67, each at the same frame in the
                // reference.
                in.addNote (false, 60, 0, 0.0, 5);
                referenceMidi.addEvent (juce::MidiMessage::noteOff (1, 60, (juce::uint8) 0), 5);
                in.addMidi (0x81, 67, 0, 6);
                referenceMidi.addEvent (juce::MidiMessage::noteOff (2, 67, (juce::uint8) 0), 6);
            }

            auto inputs = sineBlock (layout.inputs, block);
            auto outputs = silence (2, blockSize);
            ASSERT_EQ (instance->process (inputs, outputs, in, out), clapabi::processContinue);
            in.clear();

            // Only the layout's input channels are copied in; in the mono layout channel 1 stays
            // zero, as the reference receives it.
            juce::AudioBuffer<float> expected (2, blockSize);
            expected.clear();

            for (int channel = 0; channel < layout.inputs; ++channel)
                expected.copyFrom (channel, 0, inputs[(size_t) channel].data(), blockSize);

            reference.processBlock (expected, referenceMidi);

            // Exact float equality over all 24 blocks: the plug-in must hand the processor the
            // same samples and MIDI at the same frames and give bit-identical output.
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < blockSize; ++i)
                    ASSERT_EQ (outputs[(size_t) channel][(size_t) i], expected.getSample (channel, i))
                        << "block " << block << " channel " << channel << " sample " << i;
        }

        EXPECT_EQ (out.size(), 0u); // nothing changed by the plug-in itself
        deactivate (*instance);
    }
}

TEST_F (ClapHost, aNoteOffForAnyKeyReleasesEverySoundingNote)
{
    auto instance = makeInstance();
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (activate (*instance));

    PluginProcessor reference;
    reference.prepareToPlay (sampleRate, blockSize);

    claphost::EventList in, out;
    in.addParamValue (idOf ("midiMode"), 1.0);
    setReference (reference, "midiMode", 1.0f);

    for (int block = 0; block < 16; ++block)
    {
        juce::MidiBuffer referenceMidi;

        if (block == 1)
        {
            for (auto key : { 48, 55, 64 })
            {
                // CLAP channel 3 is MIDI channel 4 in the reference, and velocity 1.0 becomes 127.
                in.addNote (true, key, 3, 1.0, 0);
                referenceMidi.addEvent (juce::MidiMessage::noteOn (4, key, (juce::uint8) 127), 0);
            }
        }

        if (block == 8)
        {
            // Key and channel -1 address every sounding note; the reference gets an explicit
            // note-off for each of the three keys instead, and outputs must still match exactly.
            in.addNote (false, -1, -1, 0.0, 0);

            for (auto key : { 48, 55, 64 })
                referenceMidi.addEvent (juce::MidiMessage::noteOff (4, key, (juce::uint8) 0), 0);
        }

        auto inputs = sineBlock (2, block);
        auto outputs = silence (2, blockSize);
        ASSERT_EQ (instance->process (inputs, outputs, in, out), clapabi::processContinue);
        in.clear();

        juce::AudioBuffer<float> expected (2, blockSize);
        expected.copyFrom (0, 0, inputs[0].data(), blockSize);
        expected.copyFrom (1, 0, inputs[1].data(), blockSize);
        reference.processBlock (expected, referenceMidi);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_EQ (outputs[(size_t) channel][(size_t) i], expected.getSample (channel, i))
                    << "block " << block << " channel " << channel << " sample " << i;
    }

    deactivate (*instance);
}

TEST_F (ClapHost, aParameterEventTakesEffectAtTheStartOfItsBlock)
{
    auto instance = makeInstance();
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (activate (*instance));

    PluginProcessor reference;
    reference.prepareToPlay (sampleRate, blockSize);

    claphost::EventList in, out;

    for (int block = 0; block < 16; ++block)
    {
        // Block 10 carries drywet 0.1 stamped at frame 255 while the reference is set before the
        // same block; equal output means the event applies from the block's first frame.
        if (block == 10)
        {
            // Stamped at the last frame, yet the whole block already hears it.
            in.addParamValue (idOf ("drywet"), 0.1, blockSize - 1);
            setReference (reference, "drywet", 0.1f);
        }

        auto inputs = sineBlock (2, block);
        auto outputs = silence (2, blockSize);
        ASSERT_EQ (instance->process (inputs, outputs, in, out), clapabi::processContinue);
        in.clear();

        juce::AudioBuffer<float> expected (2, blockSize);
        juce::MidiBuffer noMidi;
        expected.copyFrom (0, 0, inputs[0].data(), blockSize);
        expected.copyFrom (1, 0, inputs[1].data(), blockSize);
        reference.processBlock (expected, noMidi);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_EQ (outputs[(size_t) channel][(size_t) i], expected.getSample (channel, i))
                    << "block " << block << " channel " << channel << " sample " << i;
    }

    // The host reads back the value it sent.
    EXPECT_NEAR (instance->getParam (idOf ("drywet")), 0.1, 1.0e-6);

    // The host hears of nothing it did not set itself, and the main thread is asked to catch up.
    EXPECT_EQ (out.size(), 0u);
    // callbackRequests counts the plug-in's requests for a main-thread callback; the audio-thread
    // change raised at least one.
    EXPECT_GT (instance->record.callbackRequests, 0);
    deactivate (*instance);
}

TEST_F (ClapHost, flushAppliesParameterValuesWhileNotProcessing)
{
    auto instance = makeInstance();
    ASSERT_NE (instance, nullptr);
    const auto& params = *instance->extension<clapabi::PluginParams> (clapabi::extParams);

    // The instance is never activated: flush alone applies these values.
    claphost::EventList in, out;
    in.addParamValue (idOf ("pitch"), 5.0);
    in.addParamValue (idOf ("reverse"), 1.0);
    in.addParamValue (idOf ("rootNote"), 72.0);
    in.addParamValue (12345u, 1.0); // no such parameter: ignored
    params.flush (instance->plugin, in.input(), out.output());

    // These values are already whole numbers, so the stepped parameters take them unchanged.
    EXPECT_DOUBLE_EQ (instance->getParam (idOf ("pitch")), 5.0);
    EXPECT_DOUBLE_EQ (instance->getParam (idOf ("reverse")), 1.0);
    EXPECT_DOUBLE_EQ (instance->getParam (idOf ("rootNote")), 72.0);
    EXPECT_EQ (out.size(), 0u);

    // Out-of-range values land on the range's ends.
    in.clear();
    // 40 lies beyond pitch's range, whose upper end is 12.
    in.addParamValue (idOf ("pitch"), 40.0);
    params.flush (instance->plugin, in.input(), out.output());
    EXPECT_DOUBLE_EQ (instance->getParam (idOf ("pitch")), 12.0);
}

//==============================================================================
TEST_F (ClapHost, stateIsExactlyTheProcessorsStateBlockAndLoadsIntoASecondInstance)
{
    auto first = makeInstance();
    ASSERT_NE (first, nullptr);
    ASSERT_TRUE (activate (*first));
    PluginProcessor reference;

    // One value through a process event, others through flush.
    claphost::EventList in, out;
    // Morph and engage go through a process call while active; pitch and root note go through
    // flush after deactivation, so both paths feed the saved state.
    in.addParamValue (idOf ("morph"), 0.25);
    in.addParamValue (idOf ("engage"), 1.0);
    auto inputs = sineBlock (2, 0);
    auto outputs = silence (2, blockSize);
    ASSERT_EQ (first->process (inputs, outputs, in, out), clapabi::processContinue);
    deactivate (*first);

    in.clear();
    in.addParamValue (idOf ("pitch"), -3.0);
    in.addParamValue (idOf ("rootNote"), 48.0);
    first->extension<clapabi::PluginParams> (clapabi::extParams)->flush (first->plugin, in.input(), out.output());

    // The same four plain values set directly on the reference give the block the plug-in's save
    // must reproduce byte for byte.
    setReference (reference, "morph", 0.25f);
    setReference (reference, "engage", 1.0f);
    setReference (reference, "pitch", -3.0f);
    setReference (reference, "rootNote", 48.0f);
    const auto expected = referenceState (reference);
    ASSERT_FALSE (expected.empty());

    // The host's stream takes a few bytes at a time.
    const auto saved = saveState (*first, 7);
    EXPECT_EQ (saved, expected);

    auto second = makeInstance();
    ASSERT_NE (second, nullptr);
    // The second instance reads the block at most 5 bytes at a time.
    claphost::ByteStream stream (5, saved);
    ASSERT_TRUE (second->extension<clapabi::PluginState> (clapabi::extState)->load (second->plugin, &stream.input));

    // drywet was never set, so its default must also survive the round trip.
    for (auto parameterId : { "morph", "engage", "pitch", "rootNote", "drywet" })
        EXPECT_DOUBLE_EQ (second->getParam (idOf (parameterId)), first->getParam (idOf (parameterId))) << parameterId;

    // Saving the loaded instance gives back the same block.
    EXPECT_EQ (saveState (*second, 1u << 20), expected);

    // A restore is the host's own doing: it is not reported back as the plug-in's change.
    ASSERT_TRUE (activate (*second));
    claphost::EventList secondOut;
    // in was not cleared after the flush, so this block resends the pitch and root-note values the
    // load already restored.
    ASSERT_EQ (second->process (inputs, outputs, in, secondOut), clapabi::processContinue);
    EXPECT_EQ (secondOut.size(), 0u);
    EXPECT_EQ (second->record.flushRequests, 0);
    EXPECT_EQ (second->record.restartRequests, 0);
    deactivate (*second);
}

TEST_F (ClapHost, aFailingStreamLeavesTheStateAsItWas)
{
    auto instance = makeInstance();
    ASSERT_NE (instance, nullptr);
    const auto& state = *instance->extension<clapabi::PluginState> (clapabi::extState);

    claphost::EventList in, out;
    // A non-default value that a failed load could disturb.
    in.addParamValue (idOf ("scatter"), 0.9);
    instance->extension<clapabi::PluginParams> (clapabi::extParams)->flush (instance->plugin, in.input(), out.output());
    const auto before = saveState (*instance, 1u << 20);

    // failAlways makes every read and write fail, so load and save both report false.
    claphost::ByteStream failing (16, before);
    failing.failAlways = true;
    EXPECT_FALSE (state.load (instance->plugin, &failing.input));
    EXPECT_FALSE (state.save (instance->plugin, &failing.output));

    EXPECT_NEAR (instance->getParam (idOf ("scatter")), 0.9, 1.0e-6);
    EXPECT_EQ (saveState (*instance, 1u << 20), before);

    // A cut-off block is the processor's to judge; the plug-in itself must survive it.
    claphost::ByteStream truncated (64, std::vector<char> (before.begin(), before.begin() + (long) before.size() / 2));
    // Whether half a block is refused is left to PluginStateBlock; the test checks only that the
    // plug-in still answers a parameter query.
    state.load (instance->plugin, &truncated.input);
    double value = 0.0;
    EXPECT_TRUE (instance->extension<clapabi::PluginParams> (clapabi::extParams)->getValue (instance->plugin, idOf ("scatter"), &value));
}

//==============================================================================
TEST_F (ClapHost, drivesJucesMessageLoopThroughTheHostsTimerAndFileDescriptors)
{
    auto instance = makeInstance (true);
    ASSERT_NE (instance, nullptr);
    // With loop support offered, the plug-in registers exactly one timer and at least one file
    // descriptor.
    EXPECT_EQ (instance->record.timers.size(), 1u);
    EXPECT_FALSE (instance->record.fds.empty()); // at least JUCE's message queue

    // The second instance is created after every earlier one is gone; idle then runs the host's
    // side of the loop for it.
    instance.reset();
    auto second = makeInstance (true);
    ASSERT_NE (second, nullptr);
    second->idle();
}

TEST_F (ClapHost, offersTheEditorForX11EmbeddingOnly)
{
    auto instance = makeInstance();
    ASSERT_NE (instance, nullptr);
    const auto& gui = *instance->extension<clapabi::PluginGui> (clapabi::extGui);

    // Only embedded X11 is taken: floating X11, Wayland and Win32 are refused.
    EXPECT_TRUE (gui.isApiSupported (instance->plugin, "x11", false));
    EXPECT_FALSE (gui.isApiSupported (instance->plugin, "x11", true));
    EXPECT_FALSE (gui.isApiSupported (instance->plugin, "wayland", false));
    EXPECT_FALSE (gui.create (instance->plugin, "win32", false));

    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE (gui.getPreferredApi (instance->plugin, &api, &floating));
    EXPECT_STREQ (api, "x11");
    EXPECT_FALSE (floating);

    // Without a display the editor can still be made and measured, just not shown.
    ASSERT_TRUE (gui.create (instance->plugin, "x11", false));
    std::uint32_t width = 0, height = 0;
    // Without a display the editor still reports a nonzero size.
    ASSERT_TRUE (gui.getSize (instance->plugin, &width, &height));
    EXPECT_GT (width, 0u);
    EXPECT_GT (height, 0u);

    ASSERT_TRUE (gui.canResize (instance->plugin));
    {
        // An oversized width and a tiny height; adjustSize pulls them within the editor's limits,
        // and adjusting the result again must change nothing.
        std::uint32_t w = 100000, h = 3;
        ASSERT_TRUE (gui.adjustSize (instance->plugin, &w, &h));
        auto w2 = w, h2 = h;
        ASSERT_TRUE (gui.adjustSize (instance->plugin, &w2, &h2));
        EXPECT_EQ (w2, w);
        EXPECT_EQ (h2, h);
        // An adjusted size is one setSize accepts, and getSize then reports it exactly.
        EXPECT_TRUE (gui.setSize (instance->plugin, w, h));
        ASSERT_TRUE (gui.getSize (instance->plugin, &width, &height));
        EXPECT_EQ (width, w);
        EXPECT_EQ (height, h);

        // A size the editor cannot take is refused and changes nothing.
        for (auto [badWidth, badHeight] : { std::pair { 100000u, 3u }, std::pair { 1u, 1u }, std::pair { w, 100000u } })
        {
            // Unadjusted sizes are refused and the last size set stays: too wide, too small, and a
            // valid width with too tall a height.
            EXPECT_FALSE (gui.setSize (instance->plugin, badWidth, badHeight));
            std::uint32_t nowWidth = 0, nowHeight = 0;
            ASSERT_TRUE (gui.getSize (instance->plugin, &nowWidth, &nowHeight));
            EXPECT_EQ (nowWidth, w);
            EXPECT_EQ (nowHeight, h);
        }
    }

    // After destroy there is no editor to measure, so getSize fails.
    gui.destroy (instance->plugin);
    EXPECT_FALSE (gui.getSize (instance->plugin, &width, &height));
}

TEST_F (ClapHost, instancesComeAndGoInAnyOrder)
{
    auto first = makeInstance();
    // The second instance has no loop support, so both host styles live side by side.
    auto second = makeInstance (false);
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    ASSERT_TRUE (activate (*first));
    ASSERT_TRUE (activate (*second));

    claphost::EventList in, out;
    auto inputs = sineBlock (2, 0);
    auto outputs = silence (2, blockSize);
    EXPECT_EQ (first->process (inputs, outputs, in, out), clapabi::processContinue);
    first.reset(); // destroyed while active: the plug-in deactivates itself

    // The second instance keeps processing after the first was destroyed.
    EXPECT_EQ (second->process (inputs, outputs, in, out), clapabi::processContinue);
    deactivate (*second);
    second.reset();

    // JUCE comes back for a new instance after the last one went.
    auto third = makeInstance();
    ASSERT_NE (third, nullptr);
    ASSERT_TRUE (activate (*third));
    EXPECT_EQ (third->process (inputs, outputs, in, out), clapabi::processContinue);
    deactivate (*third);
}

//==============================================================================
// Concurrency: the ThreadSanitizer build runs this suite.
class ClapHostThreading : public ClapHost {};

TEST_F (ClapHostThreading, audioAndMainThreadsShareParametersWithoutRaces)
{
    auto instance = makeInstance();
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (activate (*instance));

    // 400 blocks of 256 frames, about 2.1 s of audio, processed as fast as the thread runs.
    constexpr int numBlocks = 400;
    std::atomic<bool> audioDone { false };
    double lastSent = 0.0;

    // The host's audio thread: a parameter event in every block, and notes now and then.
    std::thread audio ([&]
    {
        claphost::EventList in, out;

        for (int block = 0; block < numBlocks; ++block)
        {
            // Values run 0.00, 0.01, … 0.99 and repeat every 100 blocks, so block 399 sends 0.99.
            // lastSent is a plain double read only after join, which orders the write before the
            // read.
            lastSent = (block % 100) / 100.0;
            in.addParamValue (idOf ("drywet"), lastSent);

            // A note-on every 50 blocks and no note-offs, so voices pile up while the parameter
            // keeps changing.
            if (block % 50 == 0)
                in.addNote (true, 60, 0, 0.8);

            auto inputs = sineBlock (2, block % 8);
            auto outputs = silence (2, blockSize);
            instance->process (inputs, outputs, in, out);
            in.clear();
        }

        audioDone = true;
    });

    // The host's main thread meanwhile: callbacks, value reads and state saves.
    while (! audioDone)
    {
        // The main thread's share meanwhile; the loop ends when the atomic flag is set after the
        // last block.
        instance->idle();
        instance->getParam (idOf ("drywet"));
        saveState (*instance, 1u << 20);
    }

    audio.join();
    deactivate (*instance);
    // One more idle lets main-thread work still queued from the audio thread run before the value
    // is read.
    instance->idle();

    // The host reads back 0.99, the last value the audio thread sent.
    EXPECT_NEAR (instance->getParam (idOf ("drywet")), lastSent, 1.0e-6);

    // The saved tree caught up with the last value the audio thread applied.
    auto second = makeInstance();
    ASSERT_NE (second, nullptr);
    // The saved block carries 0.99 for drywet, so a fresh instance loading it restores that value.
    claphost::ByteStream stream (1u << 20, saveState (*instance, 1u << 20));
    ASSERT_TRUE (second->extension<clapabi::PluginState> (clapabi::extState)->load (second->plugin, &stream.input));
    EXPECT_NEAR (second->getParam (idOf ("drywet")), lastSent, 1.0e-6);
}

TEST_F (ClapHostThreading, resetsOnTheAudioThreadMeetStateLoadsOnTheMainThreadWithoutRaces)
{
    auto instance = makeInstance();
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (activate (*instance));
    // A one-second donor block, loaded again and again by the main thread below.
    const auto withDonor = stateWithADonor();

    constexpr int numBlocks = 300;
    std::atomic<bool> audioDone { false };
    std::atomic<bool> allFinite { true };

    // The host's audio thread: a latched MIDI voice over an engaged freeze, reset now and then.
    std::thread audio ([&]
    {
        claphost::EventList in, out;
        // The freeze is engaged in the first block and stays on.
        in.addParamValue (idOf ("engage"), 1.0);

        for (int block = 0; block < numBlocks; ++block)
        {
            if (block % 40 == 0)
            {
                // MIDI mode is on for blocks 0, 80, 160, 240 and off for 40, 120, 200, 280; the
                // note key is 60 + block % 12, so 60 at block 0, 64 at 40, 68 at 80, then 60 again
                // at 120.
                in.addParamValue (idOf ("midiMode"), (block / 40) % 2 == 0 ? 1.0 : 0.0);
                in.addParamValue (idOf ("latch"), 1.0);
                in.addNote (true, 60 + block % 12, 0, 0.9);
            }

            // Resets at blocks 3, 10, 17 and every seventh block after, between process calls.
            if (block % 7 == 3)
                instance->plugin->reset (instance->plugin);

            auto inputs = sineBlock (2, block % 8);
            auto outputs = silence (2, blockSize);
            instance->process (inputs, outputs, in, out);
            in.clear();
            // out is cleared each block, so the plug-in's output events do not pile up.
            out.clear();

            // Any NaN or infinity clears the atomic flag, checked after join.
            for (auto& channel : outputs)
                for (auto sample : channel)
                    if (! std::isfinite (sample))
                        allFinite = false;
        }

        audioDone = true;
    });

    // The host's main thread meanwhile: state loads replace the donor, saves read it.
    while (! audioDone)
    {
        // Each load replaces the donor while the audio thread may be resetting or playing it;
        // every load must still be accepted.
        EXPECT_TRUE (loadState (*instance, withDonor));
        instance->idle();
        saveState (*instance, 1u << 20);
    }

    audio.join();
    deactivate (*instance);
    EXPECT_TRUE (allFinite);
}

//==============================================================================
namespace
{
    /** A host window on the X server named by DISPLAY. */
    struct HostWindow
    {
        HostWindow()
        {
            // Null opens the display named by DISPLAY; when that fails, display stays null, no
            // window is made and the destructor does nothing.
            display = XOpenDisplay (nullptr);

            if (display == nullptr)
                return;

            // Like any toolkit host, keep going on X errors (a bare server lacks some window
            // manager atoms that plug-in toolkits ask about).
            XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

            // A 1000 × 1000 borderless child of the root window, mapped and flushed so the server
            // has it before the editor is reparented into it.
            window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1000, 1000, 0, 0, 0);
            XMapWindow (display, window);
            XFlush (display);
        }

        ~HostWindow()
        {
            if (display == nullptr)
                return;

            // Destroys the window before closing the connection that made it.
            XDestroyWindow (display, window);
            XCloseDisplay (display);
        }

        unsigned int numChildren() const
        {
            ::Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            // XSync waits until this connection's requests are processed, so the query sees the
            // server's current tree.
            XSync (display, False);

            // A failed query counts as no children; Xlib's children array is released with XFree.
            if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
                return 0;

            if (children != nullptr)
                XFree (children);

            return count;
        }

        Display* display = nullptr;
        ::Window window = 0;
    };

    // About milliseconds / 10 rounds of idle plus a 10 ms sleep: pump (300) runs 30 rounds, pump
    // (5) one.
    void pump (claphost::Instance& instance, int milliseconds)
    {
        for (int elapsed = 0; elapsed < milliseconds; elapsed += 10)
        {
            instance.idle();
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }

    // Pumps the host's loop until the X server shows what the editor was asked to do, or five
    // seconds have passed: a busy machine (the whole suite runs in parallel) may take longer than
    // a fixed wait.
    template <typename Condition>
    void pumpUntil (claphost::Instance& instance, Condition condition)
    {
        // At most 500 rounds, ending early once the condition holds; callers check the condition
        // again, so a timeout shows as a failed expectation.
        for (int elapsed = 0; elapsed < 5000 && ! condition(); elapsed += 10)
        {
            instance.idle();
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }
}

TEST_F (ClapHost, embedsTheEditorInTheHostsX11Window)
{
    // The test needs a live X server; without DISPLAY it is skipped.
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display (CI runs this under xvfb-run)";

    HostWindow hostWindow;
    ASSERT_NE (hostWindow.display, nullptr);

    auto instance = makeInstance();
    ASSERT_NE (instance, nullptr);
    const auto& gui = *instance->extension<clapabi::PluginGui> (clapabi::extGui);
    // Descriptor count before the editor opens, to show later that its X connection joined the
    // host's loop.
    const auto fdsBefore = instance->record.fds.size();

    ASSERT_TRUE (gui.create (instance->plugin, "x11", false));
    clapabi::Window parent {};
    parent.api = "x11";
    // The host window's X id is the parent the editor embeds into.
    parent.x11 = hostWindow.window;
    ASSERT_TRUE (gui.setParent (instance->plugin, &parent));
    ASSERT_TRUE (gui.show (instance->plugin));
    pump (*instance, 300);
    pumpUntil (*instance, [&] { return hostWindow.numChildren() == 1u; });

    EXPECT_EQ (hostWindow.numChildren(), 1u);
    EXPECT_GT (instance->record.fds.size(), fdsBefore); // the X connection joined the host's loop

    // A second parent takes the editor over from the first.
    HostWindow secondWindow;
    ASSERT_NE (secondWindow.display, nullptr);
    parent.x11 = secondWindow.window;
    // The same editor moves to the second window: the first must end with no child, the second
    // with one.
    ASSERT_TRUE (gui.setParent (instance->plugin, &parent));
    ASSERT_TRUE (gui.show (instance->plugin));
    pump (*instance, 300);
    pumpUntil (*instance, [&] { return hostWindow.numChildren() == 0u && secondWindow.numChildren() == 1u; });
    EXPECT_EQ (hostWindow.numChildren(), 0u);
    EXPECT_EQ (secondWindow.numChildren(), 1u);

    std::uint32_t width = 0, height = 0;
    ASSERT_TRUE (gui.getSize (instance->plugin, &width, &height));

    ASSERT_TRUE (gui.canResize (instance->plugin));
    {
        // 40 wider and 30 taller, adjusted to what the editor allows, then set and read back after
        // pumping.
        std::uint32_t w = width + 40, h = height + 30;
        ASSERT_TRUE (gui.adjustSize (instance->plugin, &w, &h));
        EXPECT_TRUE (gui.setSize (instance->plugin, w, h));
        pump (*instance, 100);
        ASSERT_TRUE (gui.getSize (instance->plugin, &width, &height));
        EXPECT_EQ (width, w);
        EXPECT_EQ (height, h);
    }

    EXPECT_TRUE (gui.hide (instance->plugin));
    pump (*instance, 50);
    // After hide and destroy, neither host window keeps a child.
    gui.destroy (instance->plugin);
    pump (*instance, 100);
    pumpUntil (*instance, [&] { return secondWindow.numChildren() == 0u; });
    EXPECT_EQ (hostWindow.numChildren(), 0u);
    EXPECT_EQ (secondWindow.numChildren(), 0u);
}

//==============================================================================
TEST_F (ClapHost, theAutomaticEngageReachesTheHostAsOneGesture)
{
    struct Case { const char* name; bool hostDrivesTheLoop; };

    // The same flow with and without host loop support; the engage must reach the host either way.
    for (auto [name, hostDrivesTheLoop] : { Case { "host timer and file descriptors", true },
                                            Case { "main-thread callbacks only", false } })
    {
        SCOPED_TRACE (name);
        auto instance = makeInstance (hostDrivesTheLoop);
        ASSERT_NE (instance, nullptr);
        ASSERT_TRUE (activate (*instance));
        const auto engageId = idOf ("engage");

        // Record a one-second donor: it engages the freeze on its own when the capture ends.
        claphost::EventList in, out;
        in.addParamValue (idOf ("recLength"), 1.0);
        in.addParamValue (idOf ("recTrigger"), 1.0);

        std::vector<clapabi::EventHeader> engageEvents;
        std::vector<double> engageValues;

        // Up to 2000 blocks, about 10.7 s, stopping once three engage events have arrived.
        for (int block = 0; block < 2000 && engageEvents.size() < 3; ++block)
        {
            auto inputs = sineBlock (2, block % 8);
            auto outputs = silence (2, blockSize);
            ASSERT_EQ (instance->process (inputs, outputs, in, out), clapabi::processContinue);
            in.clear();

            for (std::size_t i = 0; i < out.size(); ++i)
            {
                const auto& header = out[i];

                // Only events for engage are kept: value events with their values, and gesture
                // begin and end markers.
                if (header.type == clapabi::eventParamValue)
                {
                    // The header is each event's first member and its type says which full event
                    // follows, so the cast views the whole value event.
                    const auto& event = reinterpret_cast<const clapabi::EventParamValue&> (header);

                    if (event.paramId == engageId)
                    {
                        engageEvents.push_back (header);
                        engageValues.push_back (event.value);
                    }
                }
                else if (header.type == clapabi::eventParamGestureBegin || header.type == clapabi::eventParamGestureEnd)
                {
                    if (reinterpret_cast<const clapabi::EventParamGesture&> (header).paramId == engageId)
                        engageEvents.push_back (header);
                }
            }

            // From block 207 on, past 1.1 s (1.1 × 48000 / 256 = 206.25, cut to 206), each block
            // also gives the main thread one idle round, where the engage is raised.
            out.clear();

            // Past the capture, give the main thread time as a host's event loop would.
            if (block > (int) (1.1 * sampleRate / blockSize))
                pump (*instance, 5);
        }

        // One gesture wrapped around one value of 1.0: begin, value, end, in that order.
        ASSERT_EQ (engageEvents.size(), 3u);
        EXPECT_EQ (engageEvents[0].type, clapabi::eventParamGestureBegin);
        EXPECT_EQ (engageEvents[1].type, clapabi::eventParamValue);
        EXPECT_EQ (engageEvents[2].type, clapabi::eventParamGestureEnd);
        ASSERT_EQ (engageValues.size(), 1u);
        EXPECT_EQ (engageValues[0], 1.0);
        EXPECT_EQ (instance->getParam (engageId), 1.0);

        // A donor is loaded: thirty seconds of tail, and the host was told it changed.
        EXPECT_EQ (instance->extension<clapabi::PluginTail> (clapabi::extTail)->get (instance->plugin), (std::uint32_t) (30 * sampleRate));
        // 30 s of tail is 1440000 frames at 48 kHz, and the host heard of the change at least
        // once.
        EXPECT_GE (instance->record.tailChanges, 1);

        // The engage was the plug-in's own change, made on the main thread: the host was asked
        // to flush it. The captured donor changed the saved state: the project is worth saving.
        EXPECT_GE (instance->record.flushRequests, 1);
        EXPECT_GE (instance->record.markDirty, 1);
        // The captured donor brings no restart request.
        EXPECT_EQ (instance->record.restartRequests, 0);
        deactivate (*instance);
    }
}

//==============================================================================
TEST_F (ClapHost, resetClearsTheDelayedInput)
{
    auto instance = makeInstance();
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (activate (*instance));

    claphost::EventList in, out;

    // 20 blocks, 5120 frames, fill the delay with the sine.
    for (int block = 0; block < 20; ++block)
    {
        auto inputs = sineBlock (2, block);
        auto outputs = silence (2, blockSize);
        ASSERT_EQ (instance->process (inputs, outputs, in, out), clapabi::processContinue);
    }

    // The 2048-sample delay holds the sine until a reset.
    instance->plugin->reset (instance->plugin);
    // The first silent block after reset is exactly zero: nothing of the sine remains in the
    // 2048-sample delay.
    EXPECT_EQ (processSilence (*instance, 1, in), 0.0f);
    deactivate (*instance);
}

TEST_F (ClapHost, resetStopsTheVoicesAndKeepsTheDonorTheFreezeAndTheParameters)
{
    struct Case { const char* name; bool midiMode; };

    for (auto [name, midiMode] : { Case { "MIDI voices", true }, Case { "engaged freeze", false } })
    {
        SCOPED_TRACE (name);
        auto instance = makeInstance();
        ASSERT_NE (instance, nullptr);
        ASSERT_TRUE (activate (*instance));
        // The donor comes from a state load on the active instance.
        ASSERT_TRUE (loadState (*instance, stateWithADonor()));

        claphost::EventList in;
        // Fully wet, so with silent input only the donor's sound reaches the output.
        in.addParamValue (idOf ("drywet"), 1.0);

        if (midiMode)
        {
            in.addParamValue (idOf ("midiMode"), 1.0);
            in.addParamValue (idOf ("latch"), 1.0);
            in.addNote (true, 60, 0, 1.0);
        }
        else
        {
            in.addParamValue (idOf ("engage"), 1.0);
        }

        // Silent input: whatever comes out is the donor playing.
        ASSERT_GT (processSilence (*instance, 30, in), 0.01f);

        // Reset from the test thread between blocks.
        instance->plugin->reset (instance->plugin);

        if (midiMode)
        {
            // The voices are gone, latched or not; nothing plays until a new note.
            EXPECT_EQ (processSilence (*instance, 10, in), 0.0f);
            // A new note sounds again, so the donor survived the reset.
            in.addNote (true, 64, 0, 1.0);
            EXPECT_GT (processSilence (*instance, 30, in), 0.01f);
        }
        else
        {
            // The freeze stays engaged and plays again from its frame once its frames refill.
            EXPECT_GT (processSilence (*instance, 30, in), 0.01f);
        }

        // Parameters, latch or engage included, survive reset, and the 30-second tail shows the
        // donor is still loaded.
        EXPECT_EQ (instance->getParam (idOf ("drywet")), 1.0);
        EXPECT_EQ (instance->getParam (idOf (midiMode ? "latch" : "engage")), 1.0);
        EXPECT_EQ (instance->extension<clapabi::PluginTail> (clapabi::extTail)->get (instance->plugin), (std::uint32_t) (30 * sampleRate));
        deactivate (*instance);
    }
}

TEST_F (ClapHost, aChokeStopsLatchedVoicesAtOnce)
{
    struct Case { const char* name; int key; int channel; };

    // Three choke targets: the note's own key and channel, any key on any channel, and key 60 on
    // any channel.
    for (auto [name, key, channel] : { Case { "the note's key", 60, 0 }, Case { "any key on any channel (panic)", -1, -1 },
                                       Case { "the key on any channel", 60, -1 } })
    {
        SCOPED_TRACE (name);
        auto instance = makeInstance();
        ASSERT_NE (instance, nullptr);
        ASSERT_TRUE (activate (*instance));
        ASSERT_TRUE (loadState (*instance, stateWithADonor()));

        claphost::EventList in;
        in.addParamValue (idOf ("drywet"), 1.0);
        in.addParamValue (idOf ("midiMode"), 1.0);
        in.addParamValue (idOf ("latch"), 1.0);
        in.addNote (true, 60, 0, 1.0);
        ASSERT_GT (processSilence (*instance, 20, in), 0.01f);

        // The latch holds the voice through its note-off.
        in.addNote (false, 60, 0, 0.0);
        // With latch on, the voice keeps sounding for 10 blocks after its note-off.
        ASSERT_GT (processSilence (*instance, 10, in), 0.01f);

        addChoke (in, key, channel);
        // The choke silences the output at once: every sample of the next 10 blocks is exactly
        // zero.
        EXPECT_EQ (processSilence (*instance, 10, in), 0.0f);
        deactivate (*instance);
    }
}

//==============================================================================
TEST_F (ClapHost, textThatIsNotANumberOrASwitchWordIsRefused)
{
    auto instance = makeInstance();
    ASSERT_NE (instance, nullptr);
    const auto& params = *instance->extension<clapabi::PluginParams> (clapabi::extParams);
    PluginProcessor reference;

    for (auto* base : reference.getParameters())
    {
        auto& parameter = *dynamic_cast<juce::RangedAudioParameter*> (base);
        const auto id = idOf (parameter.getParameterID().toRawUTF8());
        SCOPED_TRACE (parameter.getParameterID());

        // Not-a-number, infinities, an overflowing exponent, words, blank text, trailing junk, two
        // dots, an exponent with no digits, a doubled sign and hexadecimal must all be refused.
        for (auto* text : { "nan", "NaN", "inf", "-inf", "1e999", "garbage", "maybe", "", "  ", "0.5x", "1..2", "e5", "--1", "0x10" })
        {
            double value = 12345.0;
            EXPECT_FALSE (params.textToValue (instance->plugin, id, text, &value)) << '"' << text << '"';
        }

        // A number beyond the range lands on its ends.
        const auto& range = parameter.getNormalisableRange();
        double value = 0.0;
        // Out-of-range numbers clamp: 1e6 to the range's end, -1e6 to its start.
        ASSERT_TRUE (params.textToValue (instance->plugin, id, "1e6", &value));
        EXPECT_EQ (value, range.end);
        ASSERT_TRUE (params.textToValue (instance->plugin, id, "-1e6", &value));
        EXPECT_EQ (value, range.start);
    }

    struct Case { const char* id; const char* text; double expected; };

    // Switch words match without regard to case or surrounding spaces; stepped values are cut
    // down, so "0.7" turns a switch off and "63.7" gives note 63; a leading plus, spaces and
    // exponents are read for numbers.
    for (auto [parameterId, text, expected] : { Case { "engage", "On", 1.0 }, Case { "engage", "off", 0.0 }, Case { "latch", " ON ", 1.0 },
                                                Case { "engage", "1", 1.0 }, Case { "engage", "0.7", 0.0 },
                                                Case { "rootNote", "63.7", 63.0 }, Case { "rootNote", "+64", 64.0 },
                                                Case { "pitch", "-7", -7.0 }, Case { "drywet", " 0.25 ", 0.25 },
                                                Case { "morph", "5e-1", 0.5 } })
    {
        SCOPED_TRACE (std::string (parameterId) + " " + text);
        double value = -1.0;
        ASSERT_TRUE (params.textToValue (instance->plugin, idOf (parameterId), text, &value));
        EXPECT_NEAR (value, expected, 1.0e-6);
    }
}

TEST_F (ClapHost, steppedValuesFromTheHostAreCutToWholeNumbers)
{
    auto instance = makeInstance();
    ASSERT_NE (instance, nullptr);
    const auto& params = *instance->extension<clapabi::PluginParams> (clapabi::extParams);

    claphost::EventList in, out;
    // Non-whole values for stepped parameters: 63.7 becomes 63, 0.7 becomes 0 (off), and 1.2 ends
    // at 1.
    in.addParamValue (idOf ("rootNote"), 63.7);
    in.addParamValue (idOf ("engage"), 0.7);
    in.addParamValue (idOf ("latch"), 1.2);
    params.flush (instance->plugin, in.input(), out.output());

    EXPECT_EQ (instance->getParam (idOf ("rootNote")), 63.0);
    EXPECT_EQ (instance->getParam (idOf ("engage")), 0.0);
    EXPECT_EQ (instance->getParam (idOf ("latch")), 1.0);

    // The text shows what the value will do.
    char text[64] {};
    // The text shows what the value will do: 0.7 reads "Off" and 63.9 reads "63".
    ASSERT_TRUE (params.valueToText (instance->plugin, idOf ("engage"), 0.7, text, sizeof (text)));
    EXPECT_STREQ (text, "Off");
    ASSERT_TRUE (params.valueToText (instance->plugin, idOf ("rootNote"), 63.9, text, sizeof (text)));
    EXPECT_STREQ (text, "63");

    // NaN has no text and is refused.
    EXPECT_FALSE (params.valueToText (instance->plugin, idOf ("morph"), std::numeric_limits<double>::quiet_NaN(), text, sizeof (text)));
}

TEST_F (ClapHost, aTextCapacityOfTwoGigabytesIsTakenAsRoomEnough)
{
    auto instance = makeInstance();
    ASSERT_NE (instance, nullptr);
    const auto& params = *instance->extension<clapabi::PluginParams> (clapabi::extParams);

    char small[64] {}, huge[64] {};
    ASSERT_TRUE (params.valueToText (instance->plugin, idOf ("drywet"), 0.25, small, sizeof (small)));
    // 1u << 31 is 2147483648, one past the largest int32; it must count as room enough and give
    // the same text as 64 bytes, which is all the buffer really holds.
    ASSERT_TRUE (params.valueToText (instance->plugin, idOf ("drywet"), 0.25, huge, 1u << 31));
    EXPECT_STREQ (huge, small);
    EXPECT_STRNE (huge, "");
}

//==============================================================================
TEST_F (ClapHost, anEmptyOrGarbageStreamIsRefusedAndAppliesNothing)
{
    auto instance = makeInstance();
    ASSERT_NE (instance, nullptr);
    // The block saved before any load is the yardstick: each refused stream must leave saving
    // unchanged.
    const auto before = saveState (*instance, 1u << 20);

    std::vector<std::vector<char>> streams { {} };
    streams.push_back ({ 'g', 'a', 'r', 'b', 'a', 'g', 'e', ' ', 'g', 'a', 'r', 'b', 'a', 'g', 'e' });
    // Sixty-four 0xff bytes: the xml length reads as -1, a negative count the header lists as
    // refused.
    streams.push_back (std::vector<char> (64, '\xff'));
    // No document, then an editor size and three empty slots: a field-by-field restore would
    // take the size.
    streams.push_back ({ 0, 0, 0, 0, (char) 0x84, 3, 0, 0, (char) 0xe0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 });
    // A whole block cut short inside its last field.
    streams.push_back (std::vector<char> (before.begin(), before.end() - 2));

    // The list also holds 28 bytes laid out as a zero xml length, an editor size, an active slot
    // and three empty slots, and the saved block minus its last two bytes; each is refused whole,
    // so no earlier field applies.
    for (auto& bytes : streams)
    {
        SCOPED_TRACE (bytes.size());
        EXPECT_FALSE (loadState (*instance, bytes));
        EXPECT_EQ (saveState (*instance, 1u << 20), before);
    }

    // Nothing changed, so no rescan was requested.
    EXPECT_TRUE (instance->record.rescans.empty());
    // The untouched block still loads after all the refusals.
    EXPECT_TRUE (loadState (*instance, before));
}

TEST_F (ClapHost, aLoadThatChangesValuesAsksTheHostToRescanThem)
{
    auto first = makeInstance();
    ASSERT_NE (first, nullptr);
    claphost::EventList in, out;
    in.addParamValue (idOf ("morph"), 0.25);
    // The first instance's block differs from the defaults only in morph.
    first->extension<clapabi::PluginParams> (clapabi::extParams)->flush (first->plugin, in.input(), out.output());
    const auto changed = saveState (*first, 1u << 20);

    auto second = makeInstance();
    ASSERT_NE (second, nullptr);
    const auto unchanged = saveState (*second, 1u << 20);

    // The same values: nothing to rescan.
    ASSERT_TRUE (loadState (*second, unchanged));
    // Loading identical values asks for no rescan.
    EXPECT_TRUE (second->record.rescans.empty());

    // The changed block asks exactly once, with the values flag.
    ASSERT_TRUE (loadState (*second, changed));
    ASSERT_EQ (second->record.rescans.size(), 1u);
    EXPECT_EQ (second->record.rescans[0], (std::uint32_t) clapabi::paramRescanValues);
    EXPECT_EQ (second->getParam (idOf ("morph")), 0.25);

    // A load is the host's own doing: it does not make the project dirty.
    second->idle();
    // Even after idle lets queued main-thread work run, the load marked nothing dirty.
    EXPECT_EQ (second->record.markDirty, 0);
}

TEST_F (ClapHost, resizingTheEditorMarksTheProjectDirty)
{
    auto instance = makeInstance();
    ASSERT_NE (instance, nullptr);
    const auto& gui = *instance->extension<clapabi::PluginGui> (clapabi::extGui);
    // Made without a display; one idle settles any main-thread work from creation before the count
    // is taken.
    ASSERT_TRUE (gui.create (instance->plugin, "x11", false));
    instance->idle();
    const auto dirtyBefore = instance->record.markDirty;

    std::uint32_t width = 0, height = 0;
    ASSERT_TRUE (gui.getSize (instance->plugin, &width, &height));
    std::uint32_t w = width + 100, h = height + 100;
    ASSERT_TRUE (gui.adjustSize (instance->plugin, &w, &h));
    // The adjusted size must differ from the current one, or setSize would have no change to
    // report.
    ASSERT_TRUE (w != width || h != height);
    ASSERT_TRUE (gui.setSize (instance->plugin, w, h));
    instance->idle();

    // One mark after the first idle, and no second on the next.
    EXPECT_EQ (instance->record.markDirty, dirtyBefore + 1);
    instance->idle();
    EXPECT_EQ (instance->record.markDirty, dirtyBefore + 1); // once per change
    gui.destroy (instance->plugin);
}

//==============================================================================
TEST_F (ClapHost, activationRefusesANonFiniteRateAndTakesTheLargestBlockCLAPAllows)
{
    auto instance = makeInstance();
    ASSERT_NE (instance, nullptr);
    const auto* plugin = instance->plugin;

    for (auto rate : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -48000.0, 0.0, 1.0e300 })
        EXPECT_FALSE (plugin->activate (plugin, rate, 1, blockSize)) << rate;

    // 0x80000000 is 2^31, one past the largest int32, and is refused; 0x7fffffff, the largest
    // int32, is accepted.
    EXPECT_FALSE (plugin->activate (plugin, sampleRate, 1, 0x80000000u));
    ASSERT_TRUE (plugin->activate (plugin, sampleRate, 1, 0x7fffffffu));
    ASSERT_TRUE (plugin->startProcessing (plugin));

    // A block longer than the processor's own pieces comes out as the processor makes it of
    // those pieces, notes included.
    PluginProcessor reference;
    // The reference runs in 4096-frame pieces, the size this test expects the plug-in to cut long
    // blocks into.
    reference.prepareToPlay (sampleRate, 4096);
    // Both sides load a donor block built the same way with the same seed.
    ASSERT_TRUE (loadState (*instance, stateWithADonor()));
    const auto donor = stateWithADonor();
    reference.setStateInformation (donor.data(), (int) donor.size());

    claphost::EventList in, out;
    in.addParamValue (idOf ("midiMode"), 1.0);
    in.addParamValue (idOf ("drywet"), 1.0);
    setReference (reference, "midiMode", 1.0f);
    setReference (reference, "drywet", 1.0f);
    // A note-on at frame 5000 with velocity 1.0, which the reference gets as velocity 127 on MIDI
    // channel 1.
    in.addNote (true, 60, 0, 1.0, 5000);

    constexpr int frames = 10000;
    auto whole = signals::sine (330.0, sampleRate, frames, 0.5f);
    Channels inputs { whole, whole };
    auto outputs = silence (2, frames);
    ASSERT_EQ (instance->process (inputs, outputs, in, out), clapabi::processContinue);

    // Pieces 0..4095, 4096..8191 and 8192..9999 (1808 frames), processed by the reference in
    // order.
    for (int start = 0; start < frames; start += 4096)
    {
        const auto length = std::min (4096, frames - start);
        juce::AudioBuffer<float> expected (2, length);
        expected.copyFrom (0, 0, whole.data() + start, length);
        expected.copyFrom (1, 0, whole.data() + start, length);
        juce::MidiBuffer midi;

        // The note falls in the second piece, at offset 5000 − 4096 = 904.
        if (start <= 5000 && 5000 < start + length)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 5000 - start);

        reference.processBlock (expected, midi);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < length; ++i)
                ASSERT_EQ (outputs[(size_t) channel][(size_t) (start + i)], expected.getSample (channel, i))
                    << "channel " << channel << " frame " << start + i;
    }

    deactivate (*instance);
}

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/EditorLayout.h"
#include "editor/FootswitchButton.h"
#include "editor/InspectorWindow.h"
#include "editor/VeltramorLookAndFeel.h"
#include "engine/SpectralEngine.h"

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <tuple>

class PluginProcessor;
class PresetManager;

/** The plug-in's window: owns every control, binds them to the parameters, mirrors the engine's
    display data on a 66 ms timer and paints the panel around the controls.

    Message thread only, except valueTreePropertyChanged, which a host may also call from its
    state thread while it restores the state.
*/
class PluginEditor : public juce::AudioProcessorEditor,
                     public juce::Timer,
                     public juce::ValueTree::Listener
{
public:
    explicit PluginEditor (PluginProcessor&);
    ~PluginEditor() override;

    //==============================================================================
    /** Draws the panel behind the controls: an image of its fixed parts, painted once per size,
        and over it the parts that change, the donor display included. */
    void paint (juce::Graphics&) override;
    /** Places every control in proportion to the size and stores the size in the processor. */
    void resized() override;
    /** Copies the engine's display data, shows the current mode's controls, colours the slots
        and repaints the parts of the panel whose readings changed. */
    void timerCallback() override;
    /** Any write into the parameter tree marks the current preset as modified. */
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    //==============================================================================
    /** A panel screw centred at (cx, cy). */
    static void drawScrew (juce::Graphics&, float cx, float cy);
    /** Faint rows every third pixel over the area, brighter on every ninth row. */
    static void drawScanlines (juce::Graphics&, juce::Rectangle<int> area);
    /** Note name and octave of a MIDI note: 60 gives C4. */
    static juce::String midiNoteName (int note);

    /** The parts of the donor display inside its frame; rectangles never go negative. */
    struct DonorDisplayLayout
    {
        juce::Rectangle<int> innerArea, spectrumArea, waveformArea, fillBar;
        int splitY = 0;   // the divider row between spectrum and waveform
    };
    static DonorDisplayLayout layOutDonorDisplay (juce::Rectangle<int> area);

    /** Maps a linear level to a row of the spectrum area on a 60 dB scale: 1 is the top edge,
        0.001 and below the bottom edge. */
    struct MagnitudeToY
    {
        const float& bottom;
        const float& height;
        float operator() (float level) const;
    };

    /** The donor's spectrum as a closed outline over the area's bottom edge, one point per band. */
    static juce::Path makeDonorSpectrumPath (const SpectrumSnapshot&, juce::Rectangle<int> spectrumArea);
    /** The live input's spectrum as an open line, one point per band. */
    static juce::Path makeInputSpectrumPath (const SpectrumSnapshot&, juce::Rectangle<int> spectrumArea);
    /** The donor's waveform overview, an outline symmetric about the area's centre row. */
    static juce::Path makeWaveformPath (const WaveformSnapshot&, juce::Rectangle<int> waveformArea);

    /** Where the preset name and its modified mark are painted, for the current size. */
    juce::Rectangle<int> getPresetBandArea() const;
    /** Repaints the preset band when the preset name or the modified mark changed since the last
        call, and says whether it did; the timer calls it, since the mark may be set from a host
        thread and a saved preset's name arrives with the dialog's completion. */
    bool repaintPresetBandIfChanged();

    //==============================================================================
    // Members in construction order; destruction runs backwards, so every attachment goes before
    // its control and the look-and-feel outlives them all. Public so that tests can drive the
    // controls the way a user does.
    PluginProcessor& pluginProcessor;
    std::unique_ptr<VeltramorLookAndFeel> customLookAndFeel;

    juce::Slider morphSlider, drywetSlider;
    juce::Slider grainKnob, scatterKnob, formantKnob, pitchKnob;

    FootswitchButton recButton, reverseButton, phraseButton, freezeButton;

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    SliderAttachment morphAttachment, drywetAttachment, grainAttachment, scatterAttachment,
                     formantAttachment, pitchAttachment;
    ButtonAttachment recTriggerAttachment, engageAttachment, reverseAttachment, phraseEngageAttachment;

    // Kept by resized(): where everything goes at the current size.
    EditorLayout layout;
    juce::Rectangle<int> donorDisplayArea;

    // Kept by the timer, shown by paint.
    float donorFill = 0.0f;
    bool donorHeld = false;   // the working donor holds audio; the display copies may be older
    bool capturing = false;   // a capture is filling the working donor: the copies show another
    SpectrumSnapshot spectrumSnapshot;
    DetectedPitch detectedPitch;
    WaveformSnapshot waveformSnapshot;

    juce::TextButton midiModeButton;
    juce::Slider rootNoteSlider;
    ButtonAttachment midiModeAttachment;
    SliderAttachment rootNoteAttachment;

    juce::Slider attackKnob, decayKnob, sustainKnob, releaseKnob;
    SliderAttachment adsrAttackAttachment, adsrDecayAttachment, adsrSustainAttachment, adsrReleaseAttachment;

    juce::Slider recLengthSlider;
    SliderAttachment recLengthAttachment;

    juce::TextButton effectAdsrButton;
    ButtonAttachment effectAdsrAttachment;

    juce::TextButton latchButton;
    ButtonAttachment latchAttachment;

    juce::TextButton slotButtonA, slotButtonB, slotButtonC;
    std::array<juce::TextButton*, 3> slotButtons;

    juce::TextButton exportButton, importButton;

    PresetManager* presetManager;
    juce::TextButton previousPresetButton, nextPresetButton, savePresetButton;

    std::unique_ptr<juce::Drawable> logo;

    // Set by the tree listener, which hosts may call from their state thread.
    std::atomic<bool> presetModified { false };

    // Exists only while the inspector window is open.
    std::unique_ptr<InspectorWindow> inspector;
    juce::TextButton inspectorButton;

    /** The whole panel in one pass, as paint() shows it, without the image of its fixed parts. */
    void paintWholePanel (juce::Graphics&);

private:
    /** Which parts of the panel a pass draws: those fixed for a window size, those that change. */
    struct PanelLayers
    {
        bool fixed = true, live = true;
    };

    /** The panel in the order of its layers' elements, drawing only the layers asked for. */
    void paintPanel (juce::Graphics&, PanelLayers);
    /** The donor display inside donorDisplayArea. */
    void paintDonorDisplay (juce::Graphics&, float uiScale, PanelLayers);

    static juce::String inputPitchText (const DetectedPitch&);
    juce::String statusText() const;
    juce::String streamText() const;

    /** Everything the changing parts of the panel show, as one tick reads it. */
    struct PanelReadings
    {
        SpectrumSnapshot spectrum;
        WaveformSnapshot waveform;
        float donorFill = 0.0f;
        bool donorHeld = false, capturing = false, recordRequested = false;
        std::tuple<bool, bool, bool, bool, bool> switches;   // reverse, phrase, engage, MIDI mode, envelope
        int rootNote = 0;
        juce::String inputPitch;
        double recLength = 0.0;
        int activeSlot = 0;
        std::array<bool, 3> slotsFilled {};
        juce::String status, stream;
    };

    PanelReadings readPanel() const;
    /** Repaints the parts of the panel whose readings changed since the last tick; a tick with
        nothing new repaints nothing. */
    void repaintWhatChanged();

    //==============================================================================
    // The fixed parts of the panel at the current size, painted on first use.
    juce::Image fixedPanel;
    // What the panel showed at the last tick; none before the first.
    std::optional<PanelReadings> shownReadings;

    // What the preset band showed when it was last asked to repaint.
    juce::String shownPresetName;
    bool shownPresetModified = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditor)
};

#pragma once

#include "ClapAbi.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** The CLAP gui extension on Linux: the processor's editor embedded in the host's X11 window.
    Main thread only.
*/
class ClapEditor : private juce::ComponentListener
{
public:
    ClapEditor (juce::AudioProcessor&, const clapabi::Host&);
    ~ClapEditor() override;

    static bool isApiSupported (const char* api, bool isFloating);

    bool create (const char* api, bool isFloating);
    void destroy();
    bool getSize (std::uint32_t& width, std::uint32_t& height) const;
    bool canResize() const;
    bool getResizeHints (clapabi::GuiResizeHints&) const;
    bool adjustSize (std::uint32_t& width, std::uint32_t& height) const;
    bool setSize (std::uint32_t width, std::uint32_t height);
    bool setParent (const clapabi::Window&);
    bool show();
    bool hide();

private:
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

    //==============================================================================
    juce::AudioProcessor& processor;
    const clapabi::Host& host;
    const clapabi::HostGui* hostGui = nullptr;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    // True while the host sets the size, so the resize is not reported back to it.
    bool hostIsResizing = false;

    JUCE_DECLARE_NON_COPYABLE (ClapEditor)
};

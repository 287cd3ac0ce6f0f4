#include "ClapEditor.h"

#include <cstring>

ClapEditor::ClapEditor (juce::AudioProcessor& processorIn, const clapabi::Host& hostIn)
    : processor (processorIn), host (hostIn)
{
    if (host.getExtension != nullptr)
        hostGui = static_cast<const clapabi::HostGui*> (host.getExtension (&host, clapabi::extGui));
}

ClapEditor::~ClapEditor()
{
    destroy();
}

bool ClapEditor::isApiSupported (const char* api, bool isFloating)
{
    return api != nullptr && std::strcmp (api, clapabi::windowApiX11) == 0 && ! isFloating;
}

bool ClapEditor::create (const char* api, bool isFloating)
{
    if (! isApiSupported (api, isFloating) || editor != nullptr || ! processor.hasEditor())
        return false;

    editor.reset (processor.createEditorIfNeeded());

    if (editor == nullptr)
        return false;

    editor->addComponentListener (this);
    return true;
}

void ClapEditor::destroy()
{
    if (editor == nullptr)
        return;

    editor->removeComponentListener (this);

    if (editor->isOnDesktop())
        editor->removeFromDesktop();

    // The editor tells the processor it is going in its own destructor.
    editor.reset();
}

bool ClapEditor::getSize (std::uint32_t& width, std::uint32_t& height) const
{
    if (editor == nullptr)
        return false;

    width = (std::uint32_t) juce::jmax (0, editor->getWidth());
    height = (std::uint32_t) juce::jmax (0, editor->getHeight());
    return true;
}

bool ClapEditor::canResize() const
{
    return editor != nullptr && editor->isResizable();
}

bool ClapEditor::getResizeHints (clapabi::GuiResizeHints& hints) const
{
    if (! canResize())
        return false;

    hints = {};
    hints.canResizeHorizontally = true;
    hints.canResizeVertically = true;

    if (auto* constrainer = editor->getConstrainer(); constrainer != nullptr && constrainer->getFixedAspectRatio() > 0.0)
    {
        hints.preserveAspectRatio = true;
        hints.aspectRatioWidth = (std::uint32_t) juce::roundToInt (constrainer->getFixedAspectRatio() * 1000.0);
        hints.aspectRatioHeight = 1000;
    }

    return true;
}

bool ClapEditor::adjustSize (std::uint32_t& width, std::uint32_t& height) const
{
    if (! canResize())
        return false;

    auto bounds = juce::Rectangle<int> ((int) juce::jmin (width, 1u << 20), (int) juce::jmin (height, 1u << 20));

    if (auto* constrainer = editor->getConstrainer())
    {
        const auto current = editor->getBounds();
        // No screen limit here: the host's window decides where the editor sits.
        constrainer->checkBounds (bounds, current, juce::Rectangle<int> (1 << 20, 1 << 20), false, false, true, true);
    }

    width = (std::uint32_t) juce::jmax (0, bounds.getWidth());
    height = (std::uint32_t) juce::jmax (0, bounds.getHeight());
    return true;
}

bool ClapEditor::setSize (std::uint32_t width, std::uint32_t height)
{
    if (editor == nullptr)
        return false;

    // A size the editor cannot take is refused whole, so host and editor keep agreeing;
    // adjust_size tells the host which size to ask for instead.
    auto adjustedWidth = width, adjustedHeight = height;

    if (canResize())
        adjustSize (adjustedWidth, adjustedHeight);

    if (adjustedWidth != width || adjustedHeight != height)
        return false;

    if (! canResize())
        return width == (std::uint32_t) editor->getWidth() && height == (std::uint32_t) editor->getHeight();

    const juce::ScopedValueSetter<bool> setter (hostIsResizing, true);
    editor->setSize ((int) width, (int) height);
    return true;
}

bool ClapEditor::setParent (const clapabi::Window& window)
{
    if (editor == nullptr || window.api == nullptr || std::strcmp (window.api, clapabi::windowApiX11) != 0 || window.x11 == 0)
        return false;

    // JUCE keeps a component in its first window while it has a peer: a new parent needs a new peer.
    if (editor->isOnDesktop())
        editor->removeFromDesktop();

    editor->addToDesktop (0, reinterpret_cast<void*> (window.x11));
    return editor->isOnDesktop();
}

bool ClapEditor::show()
{
    if (editor == nullptr)
        return false;

    editor->setVisible (true);
    return true;
}

bool ClapEditor::hide()
{
    if (editor == nullptr)
        return false;

    editor->setVisible (false);
    return true;
}

void ClapEditor::componentMovedOrResized (juce::Component& component, bool, bool wasResized)
{
    // The editor resized itself (its corner, a stored size): ask the host to follow.
    if (wasResized && ! hostIsResizing && hostGui != nullptr && hostGui->requestResize != nullptr)
        hostGui->requestResize (&host, (std::uint32_t) component.getWidth(), (std::uint32_t) component.getHeight());
}

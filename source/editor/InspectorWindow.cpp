/*
 * Lists the direct children of one component in a resizable window and keeps that list current
 * while the window is shown. describeChildren builds one text row per child from its name, its
 * kind, its bounds within the parent and its visibility. refreshList hands those rows to the
 * ChildList content, which redraws only when they differ from the last set. Showing the window
 * starts a 500 ms refresh timer and hiding it stops the timer. The close button defers entirely to
 * the owner's onClose.
 */
#include "editor/InspectorWindow.h"

namespace
{
    juce::String describeKind (juce::Component& component)
    {
        // The order matters: TextButton is tested before Button because every TextButton is also a
        // Button and would otherwise be reported as the generic kind.
        if (dynamic_cast<juce::Slider*> (&component) != nullptr)      return "Slider";
        if (dynamic_cast<juce::TextButton*> (&component) != nullptr)  return "TextButton";
        if (dynamic_cast<juce::Button*> (&component) != nullptr)      return "Button";
        if (dynamic_cast<juce::ResizableCornerComponent*> (&component) != nullptr) return "Resizer";
        return "Component";
    }

    juce::String describeName (juce::Component& component)
    {
        // Falls back from the component name to a button's text, then to a fixed label for the
        // resize corner, and last to "(unnamed)".
        if (component.getName().isNotEmpty())
            return component.getName();

        if (auto* button = dynamic_cast<juce::Button*> (&component))
            if (button->getButtonText().isNotEmpty())
                return button->getButtonText();

        if (dynamic_cast<juce::ResizableCornerComponent*> (&component) != nullptr)
            return "window size";

        return "(unnamed)";
    }
}

//==============================================================================
/** The window's content: one row per child. */
class InspectorWindow::ChildList : public juce::Component,
                                   private juce::ListBoxModel
{
public:
    ChildList()
    {
        list.setModel (this);
        list.setRowHeight (18);
        list.setColour (juce::ListBox::backgroundColourId, juce::Colour (0xff101010));
        addAndMakeVisible (list);
        setSize (420, 480);
    }

    ~ChildList() override
    {
        // Detaches the model before the list member is destroyed, since this object is that model.
        list.setModel (nullptr);
    }

    void resized() override { list.setBounds (getLocalBounds()); }

    void showRows (juce::StringArray next)
    {
        // Comparing first skips updateContent and repaint when a timer tick brings the same rows,
        // so an unchanged list is not redrawn twice a second.
        if (next != rows)
        {
            rows = std::move (next);
            list.updateContent();
            list.repaint();
        }
    }

private:
    int getNumRows() override { return rows.size(); }

    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool) override
    {
        g.setColour (juce::Colour (0xffcccccc));
        g.setFont (juce::Font (12.0f));
        // The text is inset 6 px on each side, and the final argument lets drawText shorten rows
        // too long for the width.
        g.drawText (rows[row], 6, 0, width - 12, height, juce::Justification::centredLeft, true);
    }

    juce::ListBox list;
    juce::StringArray rows;
};

//==============================================================================
InspectorWindow::InspectorWindow (juce::Component& componentToInspect)
    : juce::DocumentWindow ("Inspector", juce::Colour (0xff1a1a1a), juce::DocumentWindow::closeButton),
      inspected (&componentToInspect)
{
    setUsingNativeTitleBar (true);
    // The window owns the list and removes it in the destructor. The true argument sizes the
    // window to the list's 420×480.
    setContentOwned (new ChildList(), true);
    setResizable (true, false);

    const auto target = componentToInspect.getScreenBounds();
    // Places the window 8 px right of the inspected component's screen bounds, level with its top.
    setTopLeftPosition (target.getRight() + 8, target.getY());
}

InspectorWindow::~InspectorWindow()
{
    // Stops refreshing before the content list is removed.
    stopTimer();
    clearContentComponent();
}

void InspectorWindow::visibilityChanged()
{
    juce::DocumentWindow::visibilityChanged();

    // Twice a second while visible: the inspected controls come and go with the mode.
    if (isVisible())
    {
        refreshList();
        startTimer (500);
    }
    else
    {
        stopTimer();
    }
}

void InspectorWindow::timerCallback()
{
    refreshList();
}

void InspectorWindow::refreshList()
{
    // The cast yields null if the content is not a ChildList, and then nothing is shown.
    if (auto* childList = dynamic_cast<ChildList*> (getContentComponent()))
        childList->showRows (describeChildren());
}

juce::StringArray InspectorWindow::describeChildren() const
{
    juce::StringArray rows;

    // The SafePointer reads null once the inspected component has been deleted, and the list then
    // comes back empty.
    if (auto* component = inspected.getComponent())
    {
        for (auto* child : component->getChildren())
        {
            const auto b = child->getBounds();
            rows.add (describeName (*child) + "  [" + describeKind (*child) + "]  ("
                      + juce::String (b.getX()) + ", " + juce::String (b.getY()) + ", "
                      + juce::String (b.getWidth()) + ", " + juce::String (b.getHeight()) + ")  "
                      + (child->isVisible() ? "visible" : "hidden"));
        }
    }

    return rows;
}

void InspectorWindow::closeButtonPressed()
{
    // The callback may delete this window, so it runs from a copy and nothing follows it.
    if (auto callback = onClose)
        callback();
}

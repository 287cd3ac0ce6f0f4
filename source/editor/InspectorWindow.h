#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** A small component inspector: a window listing the children of one component with their
    names, bounds and visibility, refreshed while it is open. The owner decides what closing
    does through onClose (usually destroying the window).
*/
class InspectorWindow : public juce::DocumentWindow,
                        private juce::Timer
{
public:
    /** Makes the window, hidden, for a component that must outlive it. */
    explicit InspectorWindow (juce::Component& componentToInspect);
    ~InspectorWindow() override;

    /** Called when the user closes the window; may delete the window. */
    std::function<void()> onClose;

    /** One line per child of the inspected component, in stacking order (bottom first). */
    juce::StringArray describeChildren() const;

    void closeButtonPressed() override;
    /** Showing the window fills its list and keeps it current while it stays visible. */
    void visibilityChanged() override;

private:
    class ChildList;

    void timerCallback() override;
    void refreshList();

    juce::Component::SafePointer<juce::Component> inspected;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InspectorWindow)
};

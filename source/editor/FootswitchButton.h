#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A circular stomp-box toggle: a dark metal footswitch with a cap and a status LED that glows
    while the switch is on. Its captions are painted by the editor's panel, not by the button.
*/
class FootswitchButton : public juce::Button
{
public:
    /** Makes a switch that flips its toggle state on every click. */
    explicit FootswitchButton (const juce::String& buttonName);

    /** Draws the off, on or held-down look; hovering changes nothing. */
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FootswitchButton)
};

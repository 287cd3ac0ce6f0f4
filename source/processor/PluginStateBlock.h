#pragma once

/*  The state block that hosts keep in their projects (and the standalone shell in its settings).
    Little-endian, no magic number, no version field, no padding:

        int32    xmlLength          bytes of the text that follows
        bytes    xmlText            parameter tree, one-line XML, UTF-8, no terminating zero
        int32    editorWidth
        int32    editorHeight
        int32    activeSlot         0..2
        record   slot A, slot B, slot C, each:
                   int32  numSamples      0 = empty slot, and the record ends here
                   int32  numChannels     only when numSamples > 0; written as 2, read as 1 or 2
                   float32 x numChannels x numSamples, channel 0 first, then channel 1

    Three full slots make 5292040 bytes plus the XML text.
*/

#include <juce_core/juce_core.h>

class PluginProcessor;

/** Writes and reads the plug-in's state block. Runs where the host asks for state (the message
    thread or the host's state thread), never on the audio thread; donor data goes through the
    engine's hand-over both ways.

    A block is accepted when it is whole and every field is one the writer can produce: an xml
    length above 0 and below the block's size, a document that is a parameter tree, both editor
    sizes, an active slot of 0..2, and three slot records, each a sample count of 0..220500 and,
    above 0, a channel count of 1 or 2 with all its samples. Anything else is refused: an empty
    block, a refused xml length or document, a missing field, a negative or oversized count, a
    record cut short. Bytes after the third record are ignored; editor sizes outside the editor's
    limits are brought within them and samples that are not finite numbers become silence, as
    in every restore.
*/
class PluginStateBlock
{
public:
    /** Replaces destination with the processor's state block. */
    static void write (PluginProcessor& processor, juce::MemoryBlock& destination);

    enum class ReadResult { accepted, refused };

    /** Restores what a block holds, field by field: a block cut short or carrying a bad field
        applies what came before it and nothing after. Never starts a capture. The result says
        whether the whole block was accepted; what it applied is applied either way.
    */
    static ReadResult read (PluginProcessor& processor, const void* data, int sizeInBytes);

    /** Checks the whole block before anything is applied: an accepted block is restored as read()
        restores it, a refused one changes nothing at all. For wrappers that can tell the host.
    */
    static ReadResult readWhole (PluginProcessor& processor, const void* data, int sizeInBytes);

    /** The stored editor size is brought within the editor's resize limits on restore. */
    static constexpr int minEditorWidth = 420, minEditorHeight = 480;
    static constexpr int maxEditorWidth = 900, maxEditorHeight = 1000;
};

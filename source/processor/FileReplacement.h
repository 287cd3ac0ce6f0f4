#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** Replaces a file whole, as a save should: the new content goes to a temporary file beside the
    target, which takes the target's place only once it is complete, so a failed write leaves the
    old file as it was and an old file is never appended to.

    It replaces only what the user could overwrite in place: a symbolic link is followed, so the
    file it points at gets the content and the link stays; an existing target that is not a regular
    file, or whose mode grants no write permission, is refused (by its mode bits, because a process
    running as root may write to anything); and the new file takes the old one's permission bits,
    so a private file stays private. Message thread.
*/
class FileReplacement
{
public:
    /** Prepares the replacement of target; temporaryFileOptions are juce::TemporaryFile's flags. */
    explicit FileReplacement (const juce::File& target, int temporaryFileOptions = 0);

    /** False when the target must not be replaced; then nothing may be written. */
    bool isAllowed() const noexcept { return temporary != nullptr; }

    /** The file the new content is written to; only while isAllowed(). */
    juce::File getTemporaryFile() const { return temporary != nullptr ? temporary->getFile() : juce::File(); }

    /** The file that will hold the new content: the target with its links followed. */
    const juce::File& getDestination() const noexcept { return destination; }

    /** Moves the complete temporary file over the destination. False, leaving the destination as
        it was, when that fails or the replacement is not allowed. The temporary file goes away
        with this object in any case.
    */
    bool commit();

private:
    juce::File destination;
    int previousPermissions = -1;   // the replaced file's mode bits, -1 when there is none
    std::unique_ptr<juce::TemporaryFile> temporary;
};

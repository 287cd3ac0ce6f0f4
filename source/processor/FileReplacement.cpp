#include "processor/FileReplacement.h"

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif

namespace
{
    // The same limit the system puts on nested links: a cycle is refused, not followed forever.
    constexpr int maxLinksFollowed = 40;

    /** The target with every symbolic link on its last component followed; empty for a cycle. */
    juce::File followLinks (juce::File file)
    {
        for (int i = 0; i < maxLinksFollowed; ++i)
        {
            if (! file.isSymbolicLink())
                return file;

            file = file.getLinkedTarget();
        }

        return {};
    }
}

FileReplacement::FileReplacement (const juce::File& target, int temporaryFileOptions)
    : destination (followLinks (target))
{
    if (destination == juce::File())
        return;

   #if JUCE_WINDOWS
    if (destination.exists() && ! (destination.existsAsFile() && destination.hasWriteAccess()))
        return;
   #else
    struct stat info {};

    if (::stat (destination.getFullPathName().toRawUTF8(), &info) == 0)
    {
        // Mode bits first: hasWriteAccess asks the system, which lets root write anything.
        if (! S_ISREG (info.st_mode) || (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0
             || ! destination.hasWriteAccess())
            return;

        previousPermissions = (int) (info.st_mode & 0777);
    }
   #endif

    temporary = std::make_unique<juce::TemporaryFile> (destination, temporaryFileOptions);
}

bool FileReplacement::commit()
{
    if (temporary == nullptr || ! temporary->getFile().existsAsFile())
        return false;

   #if ! JUCE_WINDOWS
    if (previousPermissions >= 0
         && ::chmod (temporary->getFile().getFullPathName().toRawUTF8(), (mode_t) previousPermissions) != 0)
        return false;
   #endif

    return temporary->overwriteTargetFileWithTemporary();
}

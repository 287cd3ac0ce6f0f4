/*
 * Connects JUCE's Linux event loop to the CLAP host's main-thread callbacks. The constructor keeps
 * each host extension only when the functions it needs exist and, for the timer, registration
 * succeeds; it then mirrors JUCE's file descriptors into the host. An fd callback runs JUCE's
 * handler for that descriptor, and a timer tick drains ready messages; both then call onIdle. A
 * file-wide flag stops a dispatch that re-enters through the host from nesting another.
 */
#include "HostEventLoop.h"

#include <cstring>

namespace juce
{
    // JUCE's own pump for one pass over its ready file descriptors (juce_events, Linux).
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
    template <typename Extension>
    const Extension* hostExtension (const clapabi::Host& host, const char* id)
    {
        return host.getExtension != nullptr ? static_cast<const Extension*> (host.getExtension (&host, id)) : nullptr;
    }

    // A message handler may call back into the host, which may tick us again.
    bool dispatching = false;
}

HostEventLoop::HostEventLoop (const clapabi::Host& hostIn) : host (hostIn)
{
    timerSupport = hostExtension<clapabi::HostTimerSupport> (host, clapabi::extTimerSupport);
    fdSupport = hostExtension<clapabi::HostPosixFdSupport> (host, clapabi::extPosixFdSupport);

    // A timer the host refused is dropped, so isHostDriven ignores it and the destructor never
    // unregisters an id the host did not issue.
    if (timerSupport != nullptr
        && (timerSupport->registerTimer == nullptr || ! timerSupport->registerTimer (&host, timerPeriodMs, &timerId)))
    {
        timerSupport = nullptr;
    }

    if (fdSupport != nullptr
        && (fdSupport->registerFd == nullptr || fdSupport->unregisterFd == nullptr))
    {
        fdSupport = nullptr;
    }

    if (fdSupport != nullptr)
    {
        juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
        fdCallbacksChanged();
    }
}

HostEventLoop::~HostEventLoop()
{
    if (fdSupport != nullptr)
    {
        juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);

        for (auto fd : registeredFds)
            fdSupport->unregisterFd (&host, fd);
    }

    if (timerSupport != nullptr && timerSupport->unregisterTimer != nullptr)
        timerSupport->unregisterTimer (&host, timerId);
}

// Removes descriptors JUCE no longer holds, then registers new ones; one the host refuses stays
// out of registeredFds and is retried on the next change. Example: registered {3, 5} and JUCE now
// holds {5, 7}, so 3 is unregistered and 7 registered.
void HostEventLoop::fdCallbacksChanged()
{
    const auto current = juce::LinuxEventLoopInternal::getRegisteredFds();
    const std::set<int> wanted (current.begin(), current.end());

    for (auto it = registeredFds.begin(); it != registeredFds.end();)
    {
        if (wanted.count (*it) == 0)
        {
            fdSupport->unregisterFd (&host, *it);
            it = registeredFds.erase (it);
        }
        else
        {
            ++it;
        }
    }

    for (auto fd : wanted)
        if (registeredFds.count (fd) == 0 && fdSupport->registerFd (&host, fd, clapabi::posixFdRead | clapabi::posixFdError))
            registeredFds.insert (fd);
}

void HostEventLoop::onFd (int fd)
{
    // A nested call returns at once and skips onIdle as well.
    if (dispatching)
        return;

    {
        const juce::ScopedValueSetter<bool> setter (dispatching, true);
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
    }

    if (onIdle != nullptr)
        onIdle();
}

void HostEventLoop::onTimer (clapabi::Id id)
{
    if (id != timerId)
        return;

    dispatchPending();

    if (onIdle != nullptr)
        onIdle();
}

void HostEventLoop::dispatchPending()
{
    if (dispatching || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return;

    // The flag covers every pass, and dispatching stops early once the queue reports nothing
    // pending.
    const juce::ScopedValueSetter<bool> setter (dispatching, true);

    // Bounded, so a message that posts another cannot hold the host's thread forever.
    for (int pass = 0; pass < 64; ++pass)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            break;
}

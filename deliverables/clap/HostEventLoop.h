#pragma once

#include "ClapAbi.h"

#include <juce_events/juce_events.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <functional>
#include <set>

/** Drives JUCE's message loop from the CLAP host's main thread: JUCE's file descriptors (its
    message queue, the X11 connection) are registered with the host's posix-fd-support, and a
    host timer from timer-support pumps whatever is pending. Without either, the plug-in pumps
    from on_main_thread. Main thread only.
*/
class HostEventLoop : private juce::LinuxEventLoopInternal::Listener
{
public:
    explicit HostEventLoop (const clapabi::Host&);
    ~HostEventLoop() override;

    /** True when the host calls us back on its own (timer or file descriptors). */
    bool isHostDriven() const noexcept { return timerSupport != nullptr || fdSupport != nullptr; }

    /** Host callbacks. */
    void onFd (int fd);
    void onTimer (clapabi::Id timerId);

    /** Dispatches every JUCE message that is ready now. */
    static void dispatchPending();

    /** Called on every timer tick and after every dispatch, for work the plug-in does on the main thread. */
    std::function<void()> onIdle;

    static constexpr std::uint32_t timerPeriodMs = 15;

private:
    void fdCallbacksChanged() override;

    //==============================================================================
    const clapabi::Host& host;
    const clapabi::HostTimerSupport* timerSupport = nullptr;
    const clapabi::HostPosixFdSupport* fdSupport = nullptr;
    clapabi::Id timerId = clapabi::invalidId;
    std::set<int> registeredFds;

    JUCE_DECLARE_NON_COPYABLE (HostEventLoop)
};

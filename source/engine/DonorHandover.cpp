#include "engine/DonorHandover.h"

#include <thread>

bool DonorHandover::tryEnterAudio() noexcept
{
    // A waiting writer has priority, so a steady stream of blocks cannot starve it.
    if (writerWaiting.load (std::memory_order_acquire))
        return false;

    auto expected = free;
    return owner.compare_exchange_strong (expected, audioInside,
                                          std::memory_order_acquire, std::memory_order_relaxed);
}

void DonorHandover::exitAudio() noexcept
{
    owner.store (free, std::memory_order_release);
}

bool DonorHandover::tryBeginDestructiveWrite() noexcept
{
    auto expected = noAccess;
    return donorAccess.compare_exchange_strong (expected, audioRewriting,
                                                std::memory_order_acquire, std::memory_order_relaxed);
}

void DonorHandover::endDestructiveWrite() noexcept
{
    donorAccess.store (noAccess, std::memory_order_release);
}

void DonorHandover::beginReading() noexcept
{
    // A capture start or slot change in progress is short (one clear or copy of the donor).
    for (auto expected = noAccess;
         ! donorAccess.compare_exchange_weak (expected, readerCopying,
                                              std::memory_order_acquire, std::memory_order_relaxed);
         expected = noAccess)
        pause();
}

void DonorHandover::endReading() noexcept
{
    donorAccess.store (noAccess, std::memory_order_release);
}

void DonorHandover::pause() noexcept
{
    std::this_thread::yield();
}

DonorHandover::WriteScope::WriteScope (DonorHandover& h)
    : handover (h), nonAudioLock (h.nonAudioMutex)
{
    handover.writerWaiting.store (true, std::memory_order_release);

    // At most the block in progress is left to wait for: no new block enters meanwhile.
    for (auto expected = free;
         ! handover.owner.compare_exchange_weak (expected, writerInside,
                                                 std::memory_order_acquire, std::memory_order_relaxed);
         expected = free)
        pause();
}

DonorHandover::WriteScope::~WriteScope()
{
    handover.owner.store (free, std::memory_order_release);
    handover.writerWaiting.store (false, std::memory_order_release);
}

#include "engine/DonorHandover.h"

#include <thread>

bool DonorHandover::tryEnterAudio() noexcept
{
    if (writersWaiting.load (std::memory_order_acquire) > 0)
        return false;

    auto expected = free;
    return owner.compare_exchange_strong (expected, audioInside,
                                          std::memory_order_acquire, std::memory_order_relaxed);
}

void DonorHandover::exitAudio() noexcept
{
    owner.store (free, std::memory_order_release);
}

void DonorHandover::pause() noexcept
{
    std::this_thread::yield();
}

DonorHandover::WriterExclusion::WriterExclusion (DonorHandover& o) : owner (o)
{
    for (auto expected = false;
         ! owner.nonAudioBusy.compare_exchange_weak (expected, true, std::memory_order_acquire);
         expected = false)
        pause();
}

DonorHandover::WriterExclusion::~WriterExclusion()
{
    owner.nonAudioBusy.store (false, std::memory_order_release);
}

DonorHandover::WriteScope::WriteScope (DonorHandover& o) : owner (o)
{
    // Serialise against other writers and readers first, then keep blocks out.
    for (auto expected = false;
         ! owner.nonAudioBusy.compare_exchange_weak (expected, true, std::memory_order_acquire);
         expected = false)
        pause();

    owner.writersWaiting.fetch_add (1, std::memory_order_acq_rel);

    for (auto expected = free;
         ! owner.owner.compare_exchange_weak (expected, writerInside, std::memory_order_acquire);
         expected = free)
        pause();
}

DonorHandover::WriteScope::~WriteScope()
{
    owner.owner.store (free, std::memory_order_release);
    owner.writersWaiting.fetch_sub (1, std::memory_order_acq_rel);
    owner.nonAudioBusy.store (false, std::memory_order_release);
}

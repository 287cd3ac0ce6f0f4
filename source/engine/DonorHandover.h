#pragma once

#include <atomic>
#include <cstdint>

/** The hand-over of the engine's donor data between the audio thread and the other threads.

    Who may call what:
    - Audio thread: tryEnterAudio() at the start of a block and exitAudio() at its end. It never
      waits: when a writer holds or wants the engine, the block leaves the engine untouched.
      Inside the block, destructive writes to donor data that readers copy (capture appends, slot
      stores, slot changes) are bracketed by beginDestructiveWrite() / endDestructiveWrite().
    - Writers (donor import, preset with audio, state restore, prepare): a WriteScope. It waits
      until no block is inside, and keeps blocks out until it ends. Do all file reading, decoding
      and allocation before taking it.
    - Readers that copy donor data (state save, preset save, export): readConsistently(), which
      retries the copy until no destructive write overlapped it. Readers never block the audio.
*/
class DonorHandover
{
public:
    /** Audio thread: takes the engine for one block unless a writer holds or wants it. */
    bool tryEnterAudio() noexcept;
    /** Audio thread: gives the engine back after a block that tryEnterAudio() admitted. */
    void exitAudio() noexcept;

    /** Audio thread, inside a block: marks the start of a write that readers must not see torn. */
    void beginDestructiveWrite() noexcept { writeSequence.fetch_add (1, std::memory_order_acq_rel); }
    /** Audio thread, inside a block: marks the end of such a write. */
    void endDestructiveWrite() noexcept   { writeSequence.fetch_add (1, std::memory_order_release); }

    /** Any non-audio thread: holds the engine exclusively for its lifetime. */
    class WriteScope
    {
    public:
        explicit WriteScope (DonorHandover&);
        ~WriteScope();
        WriteScope (const WriteScope&) = delete;
        WriteScope& operator= (const WriteScope&) = delete;

    private:
        DonorHandover& owner;
    };

    /** Any non-audio thread: runs copy() until it completes without an overlapping destructive
        write. copy() must only read engine data and may run more than once. Writers are kept out
        for the whole call; blocks are not.
    */
    template <typename CopyFunction>
    void readConsistently (CopyFunction&& copy)
    {
        WriterExclusion exclusion (*this);

        for (;;)
        {
            const auto before = writeSequence.load (std::memory_order_acquire);

            if ((before & 1u) == 0)
            {
                copy();
                std::atomic_thread_fence (std::memory_order_acquire);

                if (writeSequence.load (std::memory_order_relaxed) == before)
                    return;
            }

            pause();
        }
    }

private:
    // Serialises non-audio writers and readers among themselves (they never run on the audio thread).
    class WriterExclusion
    {
    public:
        explicit WriterExclusion (DonorHandover&);
        ~WriterExclusion();

    private:
        DonorHandover& owner;
    };

    static void pause() noexcept;

    static constexpr int free = 0, audioInside = 1, writerInside = 2;

    // Written by the audio thread (free <-> audioInside) and by writers (free <-> writerInside).
    std::atomic<int> owner { free };
    // Writers announce themselves here so that blocks stop entering; read by the audio thread.
    std::atomic<int> writersWaiting { 0 };
    // Odd while the audio thread is inside a destructive write; read by readers.
    std::atomic<std::uint32_t> writeSequence { 0 };
    // Non-audio writers and readers among themselves.
    std::atomic<bool> nonAudioBusy { false };
};

#pragma once

#include <atomic>
#include <mutex>

/** The hand-over of the engine's donor data between the audio thread and the other threads.

    Writers (donor import, preset with audio, state restore, prepare) replace the working donor
    and run its analysis, which shares the engine's work arrays with the audio thread's frames, so
    a writer needs the engine to itself. A WriteScope announces the writer, which keeps new blocks
    out, and waits until the block inside has left. The audio thread only ever tries: a block that
    finds a writer leaves the engine untouched and passes its input on through the dry delay.

    Readers (state save, preset save, export) copy the working donor and the slots. A reader must
    not cost the audio a block, so it does not keep blocks out. It only excludes the audio-thread
    writes that overwrite what it copies: a capture start, a slot change and the storing of a
    finished capture in its slot. The audio thread tries those (tryBeginDestructiveWrite) and
    postpones them to a later block while a reader copies. Capture appends land beyond the
    length the reader took, so they go on.

    Every crossing is an acquire/release on an atomic or a mutex, so the data itself needs no
    atomics and ThreadSanitizer sees no race. (A sequence counter with retrying readers would
    read the samples while the audio thread writes them: a formal data race.)

    Who may call what:
    - Audio thread: tryEnterAudio() / exitAudio() around each block; inside a block,
      tryBeginDestructiveWrite() / endDestructiveWrite() around a capture start, a slot change or
      a capture's store. Nothing here waits on the audio thread.
    - Writers, on any other thread: a WriteScope around the replacement. Read, decode and allocate
      before taking it. Not reentrant, and no readConsistently() inside it.
    - Readers, on any other thread: readConsistently (copy).
*/
class DonorHandover
{
public:
    /** Audio thread: takes the engine for one block unless a writer holds or wants it. */
    bool tryEnterAudio() noexcept;
    /** Audio thread: gives the engine back after a block that tryEnterAudio() admitted. */
    void exitAudio() noexcept;

    /** Audio thread or a writer: starts a write that overwrites donor data readers copy; false
        while a reader copies, and the write must then wait for a later block. Never waits. */
    bool tryBeginDestructiveWrite() noexcept;
    /** Ends a write that tryBeginDestructiveWrite() admitted. */
    void endDestructiveWrite() noexcept;

    /** True while a WriteScope holds the engine: code running then is the writer's, which may
        wait for the editor's display locks. */
    bool isHeldByWriter() const noexcept { return owner.load (std::memory_order_acquire) == writerInside; }

    /** Any thread but the audio thread: holds the engine exclusively for its lifetime. */
    class WriteScope
    {
    public:
        explicit WriteScope (DonorHandover&);
        ~WriteScope();
        WriteScope (const WriteScope&) = delete;
        WriteScope& operator= (const WriteScope&) = delete;

    private:
        DonorHandover& handover;
        std::lock_guard<std::mutex> nonAudioLock;
    };

    /** Any thread but the audio thread: runs copy() once, while no writer, no other reader, no
        capture start, slot change or capture store can run; blocks keep rendering meanwhile.
        Rules for copy(): read the lengths and activeSlot inside it; read samples through
        getReadPointer() (never copyFrom() a whole engine buffer: its clear flag is the audio
        thread's); write nothing in the engine.
    */
    template <typename CopyFunction>
    void readConsistently (CopyFunction&& copy)
    {
        const std::lock_guard<std::mutex> nonAudioLock (nonAudioMutex);
        const ReadScope reading (*this);
        copy();
    }

private:
    // Keeps the audio thread's overwriting writes out, even when copy() throws.
    struct ReadScope
    {
        explicit ReadScope (DonorHandover& h) : handover (h) { handover.beginReading(); }
        ~ReadScope() { handover.endReading(); }
        DonorHandover& handover;
    };

    void beginReading() noexcept;
    void endReading() noexcept;
    static void pause() noexcept;

    static constexpr int free = 0, audioInside = 1, writerInside = 2;
    static constexpr int noAccess = 0, audioRewriting = 1, readerCopying = 2;

    // Who has the engine: the audio thread (free <-> audioInside) or a writer (free <-> writerInside).
    std::atomic<int> owner { free };
    // Set by a writer while it waits or holds the engine, so that blocks stop entering; read by
    // the audio thread.
    std::atomic<bool> writerWaiting { false };
    // A reader's copy against the audio thread's overwriting writes: a reader waits
    // for noAccess, the audio thread only tries.
    std::atomic<int> donorAccess { noAccess };
    // Writers and readers among themselves (never taken on the audio thread).
    std::mutex nonAudioMutex;
};

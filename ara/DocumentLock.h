#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace quillo::ara
{
// The read-write lock that keeps the audio thread out of the ARA model while the host changes
// it. Readers only ever try, never wait, and neither side allocates or takes a mutex, so the
// audio thread may use it (a general-purpose read-write lock keeps a list of reader threads,
// which it grows and shrinks on the heap). Writers wait for readers to leave and may nest on
// their own thread; the writing thread may also take it for reading.
class DocumentLock
{
public:
    // audio thread or any thread: true when no other thread writes; pair with exitRead.
    bool tryEnterRead() noexcept
    {
        if (writer.load (std::memory_order_acquire) == std::this_thread::get_id())
        {
            ++ownReads;
            return true;
        }
        auto s = state.load (std::memory_order_relaxed);
        while ((s & writerBit) == 0)
            if (state.compare_exchange_weak (s, s + 1, std::memory_order_acquire, std::memory_order_relaxed))
                return true;
        return false;
    }

    void exitRead() noexcept
    {
        if (writer.load (std::memory_order_relaxed) == std::this_thread::get_id() && ownReads > 0)
        {
            --ownReads;
            return;
        }
        state.fetch_sub (1, std::memory_order_release);
    }

    // any thread (the message thread in practice): waits for the readers of the moment.
    void enterWrite() noexcept
    {
        const auto me = std::this_thread::get_id();
        if (writer.load (std::memory_order_relaxed) == me)
        {
            ++writeDepth;
            return;
        }
        auto s = state.load (std::memory_order_relaxed);
        for (;;)
        {
            if ((s & writerBit) == 0
                && state.compare_exchange_weak (s, s | writerBit, std::memory_order_acquire, std::memory_order_relaxed))
                break;
            std::this_thread::yield();
            s = state.load (std::memory_order_relaxed);
        }
        // A reader holds it for one audio block at most.
        while ((state.load (std::memory_order_acquire) & ~writerBit) != 0)
            std::this_thread::yield();
        writer.store (me, std::memory_order_release);
        writeDepth = 1;
    }

    void exitWrite() noexcept
    {
        if (--writeDepth > 0)
            return;
        writer.store (std::thread::id(), std::memory_order_release);
        state.fetch_and (~writerBit, std::memory_order_release);
    }

    // any thread: for checks in tests.
    bool isWriting() const noexcept { return (state.load() & writerBit) != 0; }

private:
    static constexpr uint32_t writerBit = 0x80000000u;
    std::atomic<uint32_t> state { 0 };           // writer bit and reader count
    std::atomic<std::thread::id> writer {};      // the thread that holds the write lock
    int writeDepth = 0;                          // written by the writer only
    int ownReads = 0;                            // reads the writer took inside its write
};

struct ScopedDocumentTryRead
{
    explicit ScopedDocumentTryRead (DocumentLock& l) noexcept : lock (l), locked (l.tryEnterRead()) {}
    ~ScopedDocumentTryRead() { if (locked) lock.exitRead(); }
    bool isLocked() const noexcept { return locked; }

    ScopedDocumentTryRead (const ScopedDocumentTryRead&) = delete;
    ScopedDocumentTryRead& operator= (const ScopedDocumentTryRead&) = delete;

private:
    DocumentLock& lock;
    bool locked;
};

struct ScopedDocumentWrite
{
    explicit ScopedDocumentWrite (DocumentLock& l) noexcept : lock (l) { lock.enterWrite(); }
    ~ScopedDocumentWrite() { lock.exitWrite(); }

    ScopedDocumentWrite (const ScopedDocumentWrite&) = delete;
    ScopedDocumentWrite& operator= (const ScopedDocumentWrite&) = delete;

private:
    DocumentLock& lock;
};
} // namespace quillo::ara

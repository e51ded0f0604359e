#pragma once

#include <array>
#include <cstdint>
#include <string>

// Counts what the calling thread does while armed that an audio thread must never do.
// Linked into every test binary (and seen by a plug-in the binary loads): it replaces the
// global operator new/delete and interposes the C allocation functions, the pthread mutex,
// reader-writer lock, spin lock and condition-wait calls, the sleeps, write() with the
// stdio calls that end in it, the file calls (open, read, stat, access and fopen with
// their variants), pthread_once, and the first use of a function-local static (the compiler calls
// __cxa_guard_acquire only while the static's guard says it is not yet initialised, so a
// static already made costs nothing and is not counted). Other threads are never counted.
//
// sched_yield is counted apart (`yields`) and is not a wait: it never blocks, it only gives
// the rest of the time slice to a waiting thread. It is there for a test to look at when a
// spin is suspected.
//
// On Windows only operator new and delete are seen (`seesSystemCalls` is false).
//
// Under AddressSanitizer or ThreadSanitizer the sanitizer owns the C heap, so the C
// allocation functions are not interposed there (`seesCHeap` is false); operator new and
// delete, the locks, waits and writes still are.
namespace probe
{
enum class Kind : int
{
    malloc, calloc, realloc, alignedAllocation, free, operatorNew, operatorDelete,
    mutexLock, mutexTryLock, readerWriterLock, spinLock,
    conditionWait, sleep, write,
    fileOpen, fileRead, fileStatus, once, staticGuard,
    yield,
    count
};

const char* kindName (Kind);

struct Counts
{
    // Every heap call: allocating, resizing or freeing.
    int64_t allocations = 0;
    // Every call that can block the thread: mutex, reader-writer and spin locks (try-locks
    // included), condition waits, sleeps, output, file access, one-time initialisation and
    // the guarded first use of a function-local static.
    int64_t locks = 0;
    int64_t yields = 0;
    std::array<int64_t, (size_t) Kind::count> byKind {};

    int64_t of (Kind k) const { return byKind[(size_t) k]; }
    bool clean() const { return allocations == 0 && locks == 0; }
    std::string describe() const; // "malloc 2, mutex lock 1" or "nothing"
    Counts& operator+= (const Counts& other);
};

constexpr bool seesCHeap =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(_WIN32)
    false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    false;
#else
    true;
#endif
#else
    true;
#endif

constexpr bool seesSystemCalls =
#if defined(_WIN32)
    false;
#else
    true;
#endif

void arm();      // starts counting on this thread
Counts disarm(); // stops counting and returns what was seen since arm()

// RAII form: `probe::Scope s; ...; auto c = s.finish();`
class Scope
{
public:
    Scope() { arm(); }
    ~Scope() { if (! done) disarm(); }
    Counts finish() { done = true; return disarm(); }

private:
    bool done = false;
};
} // namespace probe

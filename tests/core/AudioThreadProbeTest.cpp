// The probe that every "no allocation, no lock" check rests on: each kind of call is seen on
// the armed thread, and the same call on another thread is not counted there.
#include "support/AudioThreadProbe.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <sched.h>
#include <shared_mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using probe::Kind;

namespace
{
// Called through volatile pointers so the optimiser cannot pair and drop them.
void* (*volatile callMalloc) (size_t) = std::malloc;
void* (*volatile callCalloc) (size_t, size_t) = std::calloc;
void* (*volatile callRealloc) (void*, size_t) = std::realloc;
void* (*volatile callAlignedAlloc) (size_t, size_t) = aligned_alloc;
int (*volatile callPosixMemalign) (void**, size_t, size_t) = posix_memalign;
// Also the way `Leftovers` releases its blocks, so it must match the C allocators above: pointers
// made with `new` go through `undo` instead.
void (*volatile callFree) (void*) = std::free;

// Where the table's actions keep what they made, released after the probe is disarmed.
struct Leftovers
{
    // Pointers from the C allocators only. A failed allocation may leave a null here, which `free`
    // accepts.
    std::vector<void*> blocks;
    // Releases that `free` cannot do, such as `delete`, `close` and `fclose`, held as closures.
    std::vector<std::function<void()>> undo;
    void clear()
    {
        for (auto* b : blocks)
            callFree (b);
        blocks.clear();
        for (auto& u : undo)
            u();
        undo.clear();
    }
};

// One instance serves the whole table, first on the test's own thread and then on the second one.
// The two never touch it at once, because the second thread is joined before the next step.
// Descriptors and streams are opened here, before the probe is armed, so that a row about writing
// or reading does not also show an open.
struct Fixtures
{
    std::mutex mutex;
    std::shared_mutex shared;
    juce::CriticalSection section;
    juce::ReadWriteLock readWrite;
    // Has no static initialiser like the one `rwlock` uses, hence the constructor and destructor
    // calls.
    pthread_spinlock_t spin;
    pthread_rwlock_t rwlock = PTHREAD_RWLOCK_INITIALIZER;
    std::condition_variable condition;
    juce::WaitableEvent event;
    int devNull = ::open ("/dev/null", O_WRONLY);
    FILE* devNullFile = std::fopen ("/dev/null", "w");
    // Reading from here always yields bytes, where `/dev/null` would report end of file at once.
    int devZero = ::open ("/dev/zero", O_RDONLY);
    char bytes[4] {};
    juce::File existing { "/dev/null" };
    // Not reset by `forget()`: the empty routine runs on the armed thread's pass, and the other
    // thread's call finds it done.
    pthread_once_t once = PTHREAD_ONCE_INIT;
    juce::AudioBuffer<float> buffer { 2, 16 };
    juce::Array<int> array;
    juce::HeapBlock<float> heapBlock;
    juce::MemoryBlock memoryBlock;
    Leftovers left;

    // Puts the containers back to their starting state, so that the same action has to allocate
    // again on its next run. Call it only while the probe is disarmed, since the releases are
    // themselves calls the probe looks for.
    void forget()
    {
        left.clear();
        // Back to 16 samples, so that growing to 4096 needs new storage again.
        buffer.setSize (2, 16);
        // `clear` gives up the storage, unlike `clearQuick`; with the storage kept, the next `add`
        // would not allocate.
        array.clear();
        heapBlock.free();
        memoryBlock.reset();
    }

    Fixtures() { pthread_spin_init (&spin, PTHREAD_PROCESS_PRIVATE); }
    ~Fixtures()
    {
        pthread_spin_destroy (&spin);
        ::close (devNull);
        ::close (devZero);
        // Also flushes whatever the stdio rows left in the stream's buffer.
        std::fclose (devNullFile);
    }
};

// A function-local static made from a value known only at run time: its first use goes
// through the C++ runtime's guard, every later use only reads the guard.
volatile int seed = 7;
// Each case has a static, and so a guard, of its own. A guard is used up once per process, so
// tests must not share a case: the table takes 0, and the lock-free test takes 1, which it makes
// before arming.
int firstStaticOf (int which)
{
    switch (which)
    {
        case 0: { static const int made = seed + 1; return made; }
        case 1: { static const int made = seed + 2; return made; }
        default: { static const int made = seed + 3; return made; }
    }
}

// Puts the close off until `forget()`, outside the armed stretch. A negative descriptor means the
// open failed and there is nothing to close.
void closeLater (Fixtures& f, int fd)
{
    if (fd >= 0)
        f.left.undo.push_back ([fd] { ::close (fd); });
}

// One line of the table. The action runs twice, once on each thread with `forget()` between, so it
// must leave the fixtures fit for a second run: locks released, and anything it made either freed
// or handed to `left`.
struct Row
{
    const char* what;
    std::optional<Kind> kind; // none: any kind of forbidden call will do
    // Set where the evidence is a call to the C heap, including the JUCE containers, which
    // allocate through it rather than through `operator new`. Such rows are skipped when the probe
    // cannot see that heap.
    bool needsCHeap;
    std::function<void (Fixtures&)> action;
};

const Row rows[] = {
    { "malloc", Kind::malloc, true, [] (Fixtures& f) { f.left.blocks.push_back (callMalloc (64)); } },
    { "calloc", Kind::calloc, true, [] (Fixtures& f) { f.left.blocks.push_back (callCalloc (8, 8)); } },
    { "realloc", Kind::realloc, true, [] (Fixtures& f) { f.left.blocks.push_back (callRealloc (nullptr, 64)); } },
    { "posix_memalign", Kind::alignedAllocation, true,
      [] (Fixtures& f) {
          // The result is an error code, and the pointer is only to be used when it is 0. The
          // alignment, 64, is a power of two and a multiple of the pointer size, as the call
          // demands.
          void* p = nullptr;
          if (callPosixMemalign (&p, 64, 256) == 0)
              f.left.blocks.push_back (p);
      } },
    { "aligned_alloc", Kind::alignedAllocation, true,
      [] (Fixtures& f) { f.left.blocks.push_back (callAlignedAlloc (64, 256)); } },
    { "free", Kind::free, true, [] (Fixtures&) { callFree (callMalloc (32)); } },
    { "juce::HeapBlock", Kind::malloc, true, [] (Fixtures& f) { f.heapBlock.malloc (100); } },
    { "AudioBuffer::setSize growing", std::nullopt, true, [] (Fixtures& f) { f.buffer.setSize (2, 4096); } },
    { "juce::Array::add", std::nullopt, true, [] (Fixtures& f) { f.array.add (1); } },
    { "juce::MemoryBlock", std::nullopt, true, [] (Fixtures& f) { f.memoryBlock.setSize (100, true); } },
    { "operator new", Kind::operatorNew, false,
      [] (Fixtures& f) {
          // Deleted through `undo`, so that the row shows the allocation without a matching
          // delete.
          auto* p = new int (3);
          f.left.undo.push_back ([p] { delete p; });
      } },
    { "operator delete", Kind::operatorDelete, false,
      [] (Fixtures&) {
          // The volatile pointer keeps the optimiser from removing the new and delete as a pair.
          int* volatile p = new int (4);
          delete p;
      } },
    { "std::vector growing", Kind::operatorNew, false, [] (Fixtures&) { std::vector<double> (100).push_back (1.0); } },
    { "std::mutex::lock", Kind::mutexLock, false, [] (Fixtures& f) { std::lock_guard<std::mutex> l (f.mutex); } },
    { "std::mutex::try_lock", Kind::mutexTryLock, false,
      [] (Fixtures& f) {
          // `try_lock` may fail even on a free mutex, and unlocking one that is not held is
          // undefined.
          if (f.mutex.try_lock())
              f.mutex.unlock();
      } },
    { "juce::CriticalSection", Kind::mutexLock, false, [] (Fixtures& f) { const juce::ScopedLock l (f.section); } },
    { "juce::ScopedTryLock", Kind::mutexTryLock, false,
      [] (Fixtures& f) { const juce::ScopedTryLock l (f.section); } },
    { "std::shared_mutex shared", Kind::readerWriterLock, false,
      [] (Fixtures& f) { std::shared_lock<std::shared_mutex> l (f.shared); } },
    { "std::shared_mutex exclusive", Kind::readerWriterLock, false,
      [] (Fixtures& f) { std::unique_lock<std::shared_mutex> l (f.shared); } },
    { "std::shared_mutex try", Kind::readerWriterLock, false,
      [] (Fixtures& f) {
          if (f.shared.try_lock_shared())
              f.shared.unlock_shared();
      } },
    { "pthread_rwlock_trywrlock", Kind::readerWriterLock, false,
      [] (Fixtures& f) {
          if (pthread_rwlock_trywrlock (&f.rwlock) == 0)
              pthread_rwlock_unlock (&f.rwlock);
      } },
    // JUCE's reader-writer lock keeps a list of its readers (and waits on an event when
    // contended): uncontended, the list is what shows.
    { "juce::ReadWriteLock read", std::nullopt, true, [] (Fixtures& f) { const juce::ScopedReadLock l (f.readWrite); } },
    { "pthread_spin_lock", Kind::spinLock, false,
      [] (Fixtures& f) {
          pthread_spin_lock (&f.spin);
          pthread_spin_unlock (&f.spin);
      } },
    { "std::condition_variable::wait_for", Kind::conditionWait, false,
      [] (Fixtures& f) {
          // The wait needs a held lock, so this row shows a mutex lock as well; only the condition
          // wait is asked for. Nobody notifies, so the timeout ends it.
          std::unique_lock<std::mutex> l (f.mutex);
          f.condition.wait_for (l, std::chrono::microseconds (100));
      } },
    { "juce::WaitableEvent::wait", Kind::conditionWait, false, [] (Fixtures& f) { f.event.wait (1); } },
    { "std::this_thread::sleep_for", Kind::sleep, false,
      [] (Fixtures&) { std::this_thread::sleep_for (std::chrono::microseconds (50)); } },
    { "juce::Thread::sleep", Kind::sleep, false, [] (Fixtures&) { juce::Thread::sleep (0); } },
    { "nanosleep", Kind::sleep, false,
      [] (Fixtures&) {
          // 0 s and 1000 ns: one microsecond.
          timespec t { 0, 1000 };
          nanosleep (&t, nullptr);
      } },
    { "clock_nanosleep", Kind::sleep, false,
      [] (Fixtures&) {
          // With flags 0 below, this is a duration and not a point on the monotonic clock.
          timespec t { 0, 1000 };
          clock_nanosleep (CLOCK_MONOTONIC, 0, &t, nullptr);
      } },
    { "usleep", Kind::sleep, false, [] (Fixtures&) { usleep (1); } },
    { "write", Kind::write, false, [] (Fixtures& f) { (void) ! ::write (f.devNull, "x", 1); } },
    { "fwrite", Kind::write, false, [] (Fixtures& f) { std::fwrite ("x", 1, 1, f.devNullFile); } },
    { "fprintf", Kind::write, false, [] (Fixtures& f) { std::fprintf (f.devNullFile, "%d", 7); } },
    { "open", Kind::fileOpen, false, [] (Fixtures& f) { closeLater (f, ::open ("/dev/null", O_RDONLY)); } },
    { "openat", Kind::fileOpen, false,
      [] (Fixtures& f) { closeLater (f, ::openat (AT_FDCWD, "/dev/null", O_RDONLY)); } },
    { "fopen", Kind::fileOpen, false,
      [] (Fixtures& f) {
          if (FILE* file = std::fopen ("/dev/null", "r"))
              f.left.undo.push_back ([file] { std::fclose (file); });
      } },
    { "juce::FileInputStream", Kind::fileOpen, false,
      [] (Fixtures& f) { juce::FileInputStream in (f.existing); } },
    { "read", Kind::fileRead, false, [] (Fixtures& f) { (void) ! ::read (f.devZero, f.bytes, sizeof (f.bytes)); } },
    { "pread", Kind::fileRead, false,
      [] (Fixtures& f) { (void) ! ::pread (f.devZero, f.bytes, sizeof (f.bytes), 0); } },
    { "stat", Kind::fileStatus, false,
      [] (Fixtures&) {
          // `struct` is required, because the function `stat` hides the type of the same name.
          struct stat s {};
          (void) ::stat ("/dev/null", &s);
      } },
    { "juce::File::exists", Kind::fileStatus, false, [] (Fixtures& f) { (void) f.existing.exists(); } },
    { "pthread_once", Kind::once, false, [] (Fixtures& f) { pthread_once (&f.once, [] {}); } },
    // Each row runs on the armed thread first: there the static is made, on the other
    // thread it is already there.
    { "first use of a function-local static", Kind::staticGuard, false, [] (Fixtures&) { (void) firstStaticOf (0); } },
};

// Runs the action on a second thread while this one is armed, and expects this one to have seen
// nothing. The thread is created before arming and joined after disarming, because starting a
// thread allocates. The join also keeps the captured references valid.
void runOnAnotherThread (const std::function<void()>& action)
{
    // 0: not armed yet; 1: armed, the action may run; 2: the action is done.
    std::atomic<int> stage { 0 };
    std::thread other ([&] {
        // Without this wait the action could finish before the probe is armed, and the check would
        // pass without testing anything.
        while (stage.load() == 0) {}
        action();
        stage.store (2);
    });
    probe::arm();
    stage.store (1);
    while (stage.load() != 2) {} // a plain spin: waiting here must not count on this thread
    const auto seen = probe::disarm();
    other.join();
    EXPECT_TRUE (seen.clean()) << seen.describe();
    // Checked separately, because `clean()` stays true when there were only yields.
    EXPECT_EQ (seen.yields, 0);
}
} // namespace

TEST (AudioThreadProbe, seesEachKindOfCallOnTheArmedThreadAndNoneMadeOnAnother)
{
    Fixtures fixtures;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        if (row.needsCHeap && ! probe::seesCHeap)
            continue; // the sanitizer owns the C heap in this build

        // Between arming and disarming there is only the action; tidying, recording and the
        // expectations allocate, so they come after.
        probe::arm();
        row.action (fixtures);
        const auto seen = probe::disarm();
        fixtures.forget();
        RecordProperty (row.what, seen.describe()); // the table, in the XML report
        // For a row without a kind this is the whole check on the armed thread.
        EXPECT_FALSE (seen.clean()) << "not seen";
        if (row.kind.has_value())
        {
            // At least one, not exactly one: an action's own bookkeeping can add calls, as when
            // `undo` or `blocks` grows in the `operator new` row.
            EXPECT_GE (seen.of (*row.kind), 1) << "seen as " << seen.describe();
        }

        runOnAnotherThread ([&] { row.action (fixtures); });
        fixtures.forget();
    }
}

TEST (AudioThreadProbe, yieldIsCountedApartAndIsNotAWait)
{
    probe::arm();
    sched_yield();
    // Ends in the same system call as the line above, so the two make the count of 2.
    std::this_thread::yield();
    const auto seen = probe::disarm();
    EXPECT_TRUE (seen.clean()) << seen.describe();
    EXPECT_EQ (seen.yields, 2);
    runOnAnotherThread ([] { sched_yield(); });
}

TEST (AudioThreadProbe, lockFreeWorkAndFreeingNothingAreClean)
{
    std::atomic<int> counter { 0 };
    juce::AudioBuffer<float> buffer (2, 512);
    juce::SpinLock spin;
    juce::Array<int> array;
    // Reserves room for eight elements before arming, so that the `add` below finds storage.
    array.ensureStorageAllocated (8);
    (void) firstStaticOf (1);
    probe::arm();
    counter.fetch_add (1);
    // The last argument, `avoidReallocating`, is what keeps the 512-sample storage; without it a
    // smaller size would allocate afresh.
    buffer.setSize (2, 256, false, false, true); // shrinking within its storage
    buffer.clear();
    array.add (1);
    array.clearQuick(); // no storage freed
    {
        // An atomic exchange that is not retried, with no call into the system; the destructor
        // unlocks only if the lock was taken.
        const juce::SpinLock::ScopedTryLockType l (spin);
    }
    // Through the volatile pointer the call really happens, so the probe has to tell a null from a
    // block.
    callFree (nullptr);
    delete static_cast<int*> (nullptr);
    (void) firstStaticOf (1); // made before the probe was armed (below)
    const auto seen = probe::disarm();
    EXPECT_TRUE (seen.clean()) << seen.describe();
}

TEST (AudioThreadProbe, countsAddUpAndNameTheirKinds)
{
    probe::arm();
    for (int i = 0; i < 2; ++i)
    {
        int* volatile p = new int (i);
        delete p;
    }
    {
        std::mutex m;
        std::lock_guard<std::mutex> l (m);
    }
    const auto seen = probe::disarm();
    // Two rounds of one new and one delete: deletes count as allocations too, giving 4.
    EXPECT_EQ (seen.allocations, 4);
    // Only taking the lock counts; the unlock at the end of the block adds nothing.
    EXPECT_EQ (seen.locks, 1);
    // Kinds that were not seen are left out of the text.
    EXPECT_EQ (seen.describe(), "operator new 2, operator delete 2, mutex lock 1");
    probe::Counts sum;
    // Added twice to show that both the per-kind counts and the totals accumulate: 2 + 2 news, 1 +
    // 1 locks.
    sum += seen;
    sum += seen;
    EXPECT_EQ (sum.of (Kind::operatorNew), 4);
    EXPECT_EQ (sum.locks, 2);
    EXPECT_EQ (probe::Counts().describe(), "nothing");
}

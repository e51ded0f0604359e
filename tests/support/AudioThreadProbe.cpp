// The file calls are interposed under their own names, not under the checking forms that
// _FORTIFY_SOURCE would put in their place in this file.
#undef _FORTIFY_SOURCE
#include "support/AudioThreadProbe.h"
#include "support/DiskGate.h"
#include "support/NextDefinition.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>

// On Windows nothing can be interposed from a test binary: only operator new and delete
// are counted there, and the locks, waits and output go unseen.
#if defined(_WIN32)
 #define PROBE_SEES_SYSTEM_CALLS 0
 #define PROBE_EXPORT extern "C"
#else
 #define PROBE_SEES_SYSTEM_CALLS 1
 #include <dlfcn.h>
 #include <fcntl.h>
 #include <malloc.h>
 #include <pthread.h>
 #include <sched.h>
 #include <semaphore.h>
 #include <sys/stat.h>
 #include <sys/uio.h>
 #include <unistd.h>

// Every interposed function must be visible to the shared libraries and to a plug-in the
// test loads, whatever the build's default visibility.
 #define PROBE_EXPORT extern "C" __attribute__ ((visibility ("default")))
#endif

namespace
{
// Both variables are per thread: arm() switches on counting for the calling thread alone, and
// calls made meanwhile by other threads pass uncounted unless those threads armed themselves.
thread_local bool armed = false;
// Cleared by arm() and left standing by disarm(), so a later disarm() without a new arm() returns
// the same figures.
thread_local probe::Counts counts;

// Depends on the order of Kind: the heap kinds come first and operatorDelete is the last of them.
// A heap kind added behind it would be summed under locks. Releasing memory counts as an
// allocation too.
bool isAllocation (probe::Kind k) { return k <= probe::Kind::operatorDelete; }
} // namespace

// Called for every call counted: `break tessivoProbeCaught` in a debugger shows who made it.
PROBE_EXPORT __attribute__ ((noinline)) void tessivoProbeCaught (int kind) { asm volatile ("" ::"r"(kind)); }

namespace
{
// Interposed calls from all threads come through here, so this must not allocate, lock or print:
// while armed, such a call would enter an interposed function and come back here without end.
inline void note (probe::Kind k)
{
    if (! armed)
        return;
    // Runs while the interposed function is still active, so a backtrace from a breakpoint there
    // leads to its caller. The noinline attribute and the volatile asm keep the call from being
    // optimised away.
    tessivoProbeCaught ((int) k);
    ++counts.byKind[(size_t) k];
    // Each call lands in its kind and in exactly one sum. locks takes whatever is neither a yield
    // nor an allocation, so a sleep, a write or a file read raises it just as a mutex lock does.
    if (k == probe::Kind::yield)
        ++counts.yields;
    else if (isAllocation (k))
        ++counts.allocations;
    else
        ++counts.locks;
}

#if PROBE_SEES_SYSTEM_CALLS
// PROBE_NEXT (read) becomes a look-up of "read" with the pointer type of ::read and the cache
// readNext. The name therefore needs both a declaration and a PROBE_CACHE line, or the file does
// not compile.
#define PROBE_NEXT(name) probe::nextDefinition<decltype (&::name)> (name##Next, #name)
// Initialised at compile time, so it is usable even when a library calls an interposed function
// before this file's constructors ran. A function-local static with a run-time initialiser would
// pass through __cxa_guard_acquire, which is itself interposed and needs such a cache.
#define PROBE_CACHE(name) std::atomic<void*> name##Next { nullptr };

// One line for each name passed to PROBE_NEXT. printf and fprintf have none because they go on to
// vprintf and vfprintf, and the heap functions have none because they call glibc's __libc_ entry
// points.
PROBE_CACHE (pthread_mutex_lock)
PROBE_CACHE (pthread_mutex_trylock)
PROBE_CACHE (pthread_mutex_timedlock)
PROBE_CACHE (pthread_mutex_clocklock)
PROBE_CACHE (pthread_rwlock_rdlock)
PROBE_CACHE (pthread_rwlock_wrlock)
PROBE_CACHE (pthread_rwlock_tryrdlock)
PROBE_CACHE (pthread_rwlock_trywrlock)
PROBE_CACHE (pthread_rwlock_timedrdlock)
PROBE_CACHE (pthread_rwlock_timedwrlock)
PROBE_CACHE (pthread_rwlock_clockrdlock)
PROBE_CACHE (pthread_rwlock_clockwrlock)
PROBE_CACHE (pthread_spin_lock)
PROBE_CACHE (pthread_spin_trylock)
PROBE_CACHE (pthread_cond_wait)
PROBE_CACHE (pthread_cond_timedwait)
PROBE_CACHE (pthread_cond_clockwait)
PROBE_CACHE (sem_wait)
PROBE_CACHE (sem_timedwait)
PROBE_CACHE (nanosleep)
PROBE_CACHE (clock_nanosleep)
PROBE_CACHE (usleep)
PROBE_CACHE (sleep)
PROBE_CACHE (sched_yield)
PROBE_CACHE (write)
PROBE_CACHE (writev)
PROBE_CACHE (pwrite)
PROBE_CACHE (pwrite64)
PROBE_CACHE (fwrite)
PROBE_CACHE (fputs)
PROBE_CACHE (puts)
PROBE_CACHE (vprintf)
PROBE_CACHE (vfprintf)
PROBE_CACHE (open)
PROBE_CACHE (open64)
PROBE_CACHE (openat)
PROBE_CACHE (openat64)
PROBE_CACHE (__open_2)
PROBE_CACHE (__open64_2)
PROBE_CACHE (fopen)
PROBE_CACHE (fopen64)
PROBE_CACHE (read)
PROBE_CACHE (pread)
PROBE_CACHE (pread64)
PROBE_CACHE (__read_chk)
PROBE_CACHE (stat)
PROBE_CACHE (stat64)
PROBE_CACHE (lstat)
PROBE_CACHE (lstat64)
PROBE_CACHE (fstat)
PROBE_CACHE (fstat64)
PROBE_CACHE (fstatat)
PROBE_CACHE (fstatat64)
PROBE_CACHE (access)
PROBE_CACHE (faccessat)
PROBE_CACHE (pthread_once)
PROBE_CACHE (__cxa_guard_acquire)
#endif
} // namespace

//==============================================================================
// The heap. glibc's own entry points (`__libc_*`) are the real allocator: calling them
// needs no symbol look-up, which itself may allocate.
#if PROBE_SEES_SYSTEM_CALLS && ! (defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__))
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void* __libc_valloc (size_t);
void* __libc_pvalloc (size_t);
void __libc_free (void*);
}

namespace
{
// operator new and delete use these helpers and not malloc and free, which are interposed below:
// one new is then counted once, as operator new, and not a second time as malloc.
inline void* heapAllocate (size_t size) { return __libc_malloc (size); }
inline void heapFree (void* p) { __libc_free (p); }
inline void* heapAllocateAligned (size_t alignment, size_t size) { return __libc_memalign (alignment, size); }
// x & (x - 1) clears the lowest set bit, which leaves zero only if there was just one: 16 & 15 is
// 0, but 24 & 23 is 16. Zero has no set bit and is excluded first.
bool isPowerOfTwo (size_t x) { return x != 0 && (x & (x - 1)) == 0; }
} // namespace

// Defined in the test binary, this comes before glibc's malloc in symbol look-up, so shared
// libraries call it too. The block is glibc's own, so any path that ends in __libc_free can
// release it.
PROBE_EXPORT void* malloc (size_t size) noexcept
{
    note (probe::Kind::malloc);
    return __libc_malloc (size);
}

// __libc_calloc checks n * size for overflow, so the pair is passed on unmultiplied.
PROBE_EXPORT void* calloc (size_t n, size_t size) noexcept
{
    note (probe::Kind::calloc);
    return __libc_calloc (n, size);
}

PROBE_EXPORT void* realloc (void* p, size_t size) noexcept
{
    note (probe::Kind::realloc);
    return __libc_realloc (p, size);
}

PROBE_EXPORT void* reallocarray (void* p, size_t n, size_t size) noexcept
{
    note (probe::Kind::realloc);
    size_t total = 0;
    // A product that does not fit must fail, not wrap: with a 64-bit size_t, 2^33 items of 2^31
    // bytes would come to 0. p stays allocated and unchanged, as after a failed realloc, and the
    // call has already been counted.
    if (__builtin_mul_overflow (n, size, &total))
    {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc (p, total);
}

// Reports errors through its return value, and *out is written only on success.
PROBE_EXPORT int posix_memalign (void** out, size_t alignment, size_t size) noexcept
{
    note (probe::Kind::alignedAllocation);
    // __libc_memalign lies below posix_memalign's own argument check, so the check is repeated
    // here. With 8-byte pointers 8 and 64 pass, 4 fails the second test and 24 the first.
    if (! isPowerOfTwo (alignment) || alignment % sizeof (void*) != 0)
        return EINVAL;
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}

PROBE_EXPORT void* aligned_alloc (size_t alignment, size_t size) noexcept
{
    note (probe::Kind::alignedAllocation);
    return __libc_memalign (alignment, size);
}

PROBE_EXPORT void* memalign (size_t alignment, size_t size) noexcept
{
    note (probe::Kind::alignedAllocation);
    return __libc_memalign (alignment, size);
}

PROBE_EXPORT void* valloc (size_t size) noexcept
{
    note (probe::Kind::alignedAllocation);
    return __libc_valloc (size);
}

PROBE_EXPORT void* pvalloc (size_t size) noexcept
{
    note (probe::Kind::alignedAllocation);
    return __libc_pvalloc (size);
}

// Takes blocks from the aligned functions too, since they come from the same glibc heap.
PROBE_EXPORT void free (void* p) noexcept
{
    if (p != nullptr) // freeing nothing touches no allocator
        note (probe::Kind::free);
    __libc_free (p);
}
#else
namespace
{
// Used on Windows and under the address and thread sanitizers, which bring their own malloc.
// malloc and free are not replaced in these builds, so heap calls show up only when they come
// through operator new and delete.
inline void* heapAllocate (size_t size) { return std::malloc (size); }
inline void heapFree (void* p) { std::free (p); }
#if PROBE_SEES_SYSTEM_CALLS
inline void* heapAllocateAligned (size_t alignment, size_t size)
{
    void* p = nullptr;
    return posix_memalign (&p, alignment, size) == 0 ? p : nullptr;
}
#endif
} // namespace
#endif

//==============================================================================
namespace
{
void* allocate (size_t size)
{
    note (probe::Kind::operatorNew);
    // malloc (0) may return null, which would look like a failure here, while new has to return a
    // real pointer even for size 0. Asking for one byte settles it.
    if (void* p = heapAllocate (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

#if PROBE_SEES_SYSTEM_CALLS
void* allocateAligned (size_t size, size_t alignment)
{
    note (probe::Kind::operatorNew);
    // posix_memalign, which heapAllocateAligned may use, demands at least the pointer size: with
    // 8-byte pointers 4 becomes 8, and 64 stays.
    if (alignment < sizeof (void*))
        alignment = sizeof (void*);
    size = size == 0 ? 1 : size;
    if (void* p = heapAllocateAligned (alignment, size))
        return p;
    throw std::bad_alloc();
}
#endif

// Serves the aligned and unaligned forms of delete alike, because the blocks of both allocate
// functions go back through the same free. Deleting null is legal and releases nothing, so it is
// not counted.
void release (void* p) noexcept
{
    if (p != nullptr)
        note (probe::Kind::operatorDelete);
    heapFree (p);
}
} // namespace

// These replace the library's operators for the whole program. The array forms call allocate
// directly, so new[] is counted once.
void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
// allocate reports failure by throwing, but this form must return null, and an exception leaving a
// noexcept function would end the program.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
// The size is ignored, as the alignment is further down: the heap finds what it needs from the
// pointer.
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }
// Windows' free() cannot release aligned blocks: there the aligned forms stay the library's.
#if PROBE_SEES_SYSTEM_CALLS
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, (std::size_t) a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, (std::size_t) a); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try { return allocateAligned (size, (std::size_t) a); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try { return allocateAligned (size, (std::size_t) a); } catch (...) { return nullptr; }
}
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
#endif

#if PROBE_SEES_SYSTEM_CALLS
//==============================================================================
// Locks and waits: counted, then passed on unchanged.
#define PROBE_FORWARD(kind, ret, name, params, args, spec)      \
    PROBE_EXPORT ret name params spec                          \
    {                                                          \
        note (probe::Kind::kind);                              \
        return PROBE_NEXT (name) args;                         \
    }
// The file calls also pass the disk gate (support/DiskGate.h) first.
#define PROBE_FORWARD_GATED(kind, ret, name, params, args, spec, gateCall) \
    PROBE_EXPORT ret name params spec                                      \
    {                                                                      \
        note (probe::Kind::kind);                                          \
        gateCall;                                                          \
        return PROBE_NEXT (name) args;                                     \
    }

// Becomes a pthread_mutex_lock that notes mutexLock, calls the next definition with (m) and
// returns its result. The timed and clocked forms count as mutexLock too, as they can block;
// trylock has its own kind. The last argument repeats glibc's exception specification: noexcept
// for the lock calls, empty for the waits and sleeps, which are cancellation points.
PROBE_FORWARD (mutexLock, int, pthread_mutex_lock, (pthread_mutex_t* m), (m), noexcept)
PROBE_FORWARD (mutexTryLock, int, pthread_mutex_trylock, (pthread_mutex_t* m), (m), noexcept)
PROBE_FORWARD (mutexLock, int, pthread_mutex_timedlock, (pthread_mutex_t* m, const timespec* t), (m, t), noexcept)
PROBE_FORWARD (mutexLock, int, pthread_mutex_clocklock, (pthread_mutex_t* m, clockid_t c, const timespec* t),
               (m, c, t), noexcept)
PROBE_FORWARD (readerWriterLock, int, pthread_rwlock_rdlock, (pthread_rwlock_t* l), (l), noexcept)
PROBE_FORWARD (readerWriterLock, int, pthread_rwlock_wrlock, (pthread_rwlock_t* l), (l), noexcept)
PROBE_FORWARD (readerWriterLock, int, pthread_rwlock_tryrdlock, (pthread_rwlock_t* l), (l), noexcept)
PROBE_FORWARD (readerWriterLock, int, pthread_rwlock_trywrlock, (pthread_rwlock_t* l), (l), noexcept)
PROBE_FORWARD (readerWriterLock, int, pthread_rwlock_timedrdlock, (pthread_rwlock_t* l, const timespec* t), (l, t),
               noexcept)
PROBE_FORWARD (readerWriterLock, int, pthread_rwlock_timedwrlock, (pthread_rwlock_t* l, const timespec* t), (l, t),
               noexcept)
PROBE_FORWARD (readerWriterLock, int, pthread_rwlock_clockrdlock,
               (pthread_rwlock_t* l, clockid_t c, const timespec* t), (l, c, t), noexcept)
PROBE_FORWARD (readerWriterLock, int, pthread_rwlock_clockwrlock,
               (pthread_rwlock_t* l, clockid_t c, const timespec* t), (l, c, t), noexcept)
PROBE_FORWARD (spinLock, int, pthread_spin_lock, (pthread_spinlock_t* l), (l), noexcept)
PROBE_FORWARD (spinLock, int, pthread_spin_trylock, (pthread_spinlock_t* l), (l), noexcept)
PROBE_FORWARD (conditionWait, int, pthread_cond_wait, (pthread_cond_t* c, pthread_mutex_t* m), (c, m), )
PROBE_FORWARD (conditionWait, int, pthread_cond_timedwait, (pthread_cond_t* c, pthread_mutex_t* m, const timespec* t),
               (c, m, t), )
PROBE_FORWARD (conditionWait, int, pthread_cond_clockwait,
               (pthread_cond_t* c, pthread_mutex_t* m, clockid_t k, const timespec* t), (c, m, k, t), )
PROBE_FORWARD (conditionWait, int, sem_wait, (sem_t* s), (s), )
PROBE_FORWARD (conditionWait, int, sem_timedwait, (sem_t* s, const timespec* t), (s, t), )
PROBE_FORWARD (sleep, int, nanosleep, (const timespec* t, timespec* rest), (t, rest), )
PROBE_FORWARD (sleep, int, clock_nanosleep, (clockid_t c, int f, const timespec* t, timespec* rest), (c, f, t, rest), )
PROBE_FORWARD (sleep, int, usleep, (useconds_t us), (us), )
PROBE_FORWARD (sleep, unsigned int, sleep, (unsigned int s), (s), )
PROBE_FORWARD (yield, int, sched_yield, (void), (), noexcept)

// Output: the system call and the stdio calls that end in it (stdio keeps its own lock).
PROBE_FORWARD_GATED (write, ssize_t, write, (int fd, const void* b, size_t n), (fd, b, n), , diskgate::beforeDescriptor ("write", fd, false))
PROBE_FORWARD_GATED (write, ssize_t, writev, (int fd, const iovec* v, int n), (fd, v, n), , diskgate::beforeDescriptor ("writev", fd, false))
PROBE_FORWARD_GATED (write, ssize_t, pwrite, (int fd, const void* b, size_t n, off_t o), (fd, b, n, o), , diskgate::beforeDescriptor ("pwrite", fd, false))
PROBE_FORWARD_GATED (write, ssize_t, pwrite64, (int fd, const void* b, size_t n, off64_t o), (fd, b, n, o), , diskgate::beforeDescriptor ("pwrite64", fd, false))
PROBE_FORWARD (write, size_t, fwrite, (const void* b, size_t s, size_t n, FILE* f), (b, s, n, f), )
PROBE_FORWARD (write, int, fputs, (const char* s, FILE* f), (s, f), )
PROBE_FORWARD (write, int, puts, (const char* s), (s), )
// glibc's header may already hold an inline vprintf that calls vfprintf; this one replaces it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wredundant-decls"
PROBE_FORWARD (write, int, vprintf, (const char* format, va_list a), (format, a), )
#pragma GCC diagnostic pop
PROBE_FORWARD (write, int, vfprintf, (FILE* f, const char* format, va_list a), (f, format, a), )

// Files: opening, reading and asking for their status all go to the file system and can wait on it.
extern "C" int __open_2 (const char*, int);
// Code built with _FORTIFY_SOURCE can call these checking forms in place of the plain ones, so
// they are interposed as well. PROBE_NEXT needs the declarations for their pointer types.
extern "C" int __open64_2 (const char*, int);
// The last argument is the buffer's size; the real function ends the program if n exceeds it.
extern "C" ssize_t __read_chk (int, void*, size_t, size_t);

namespace
{
// The mode argument exists only when the flags create a file.
bool takesMode (int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }
} // namespace

// openat's directory comes before the path: `dirParam` and `dirArg` carry it (with its comma).
#define PROBE_COMMA ,
// Reading a mode that the caller did not pass would be undefined, so va_arg runs only when
// takesMode says so; otherwise 0 goes on, which the real function ignores. The gate stands between
// the count and the real call, so a call held there has already been noted. opened() gets the
// result even when it is -1.
#define PROBE_OPEN(name, dirParam, dirArg, dirValue)                    \
    PROBE_EXPORT int name (dirParam const char* path, int flags, ...)   \
    {                                                                   \
        note (probe::Kind::fileOpen);                                   \
        mode_t mode = 0;                                                \
        if (takesMode (flags))                                          \
        {                                                               \
            va_list a;                                                  \
            va_start (a, flags);                                        \
            mode = (mode_t) va_arg (a, int);                            \
            va_end (a);                                                 \
        }                                                               \
        diskgate::beforeAt (#name, dirValue, path);                     \
        const int fd = PROBE_NEXT (name) (dirArg path, flags, mode);    \
        diskgate::opened (fd, path, dirValue);                          \
        return fd;                                                      \
    }
// open has no directory, so both directory pieces are empty and the gate gets AT_FDCWD, the
// current directory. For openat they put a dir parameter and argument in front of the path;
// PROBE_COMMA is needed because a bare comma would split the macro's arguments.
PROBE_OPEN (open, , , AT_FDCWD)
PROBE_OPEN (open64, , , AT_FDCWD)
PROBE_OPEN (openat, int dir PROBE_COMMA, dir PROBE_COMMA, dir)
PROBE_OPEN (openat64, int dir PROBE_COMMA, dir PROBE_COMMA, dir)
#define PROBE_OPEN_CHECKED(name)                                        \
    PROBE_EXPORT int name (const char* path, int flags)                 \
    {                                                                   \
        note (probe::Kind::fileOpen);                                   \
        diskgate::beforePath (#name, path);                             \
        const int fd = PROBE_NEXT (name) (path, flags);                 \
        diskgate::opened (fd, path, AT_FDCWD);                          \
        return fd;                                                      \
    }
PROBE_OPEN_CHECKED (__open_2)
PROBE_OPEN_CHECKED (__open64_2)
#define PROBE_FOPEN(name)                                               \
    PROBE_EXPORT FILE* name (const char* path, const char* mode)        \
    {                                                                   \
        note (probe::Kind::fileOpen);                                   \
        diskgate::beforePath (#name, path);                             \
        FILE* f = PROBE_NEXT (name) (path, mode);                       \
        if (f != nullptr)                                               \
            diskgate::opened (fileno (f), path, AT_FDCWD);              \
        return f;                                                       \
    }
PROBE_FOPEN (fopen)
PROBE_FOPEN (fopen64)
PROBE_FORWARD_GATED (fileRead, ssize_t, read, (int fd, void* b, size_t n), (fd, b, n), , diskgate::beforeDescriptor ("read", fd, true))
PROBE_FORWARD_GATED (fileRead, ssize_t, pread, (int fd, void* b, size_t n, off_t o), (fd, b, n, o), , diskgate::beforeDescriptor ("pread", fd, true))
PROBE_FORWARD_GATED (fileRead, ssize_t, pread64, (int fd, void* b, size_t n, off64_t o), (fd, b, n, o), , diskgate::beforeDescriptor ("pread64", fd, true))
PROBE_FORWARD_GATED (fileRead, ssize_t, __read_chk, (int fd, void* b, size_t n, size_t size), (fd, b, n, size), , diskgate::beforeDescriptor ("read", fd, true))
PROBE_FORWARD_GATED (fileStatus, int, stat, (const char* path, struct stat* s), (path, s), noexcept, diskgate::beforePath ("stat", path))
PROBE_FORWARD_GATED (fileStatus, int, stat64, (const char* path, struct stat64* s), (path, s), noexcept, diskgate::beforePath ("stat64", path))
PROBE_FORWARD_GATED (fileStatus, int, lstat, (const char* path, struct stat* s), (path, s), noexcept, diskgate::beforePath ("lstat", path))
PROBE_FORWARD_GATED (fileStatus, int, lstat64, (const char* path, struct stat64* s), (path, s), noexcept, diskgate::beforePath ("lstat64", path))
PROBE_FORWARD_GATED (fileStatus, int, fstat, (int fd, struct stat* s), (fd, s), noexcept, diskgate::beforeDescriptor ("fstat", fd, false))
PROBE_FORWARD_GATED (fileStatus, int, fstat64, (int fd, struct stat64* s), (fd, s), noexcept, diskgate::beforeDescriptor ("fstat64", fd, false))
PROBE_FORWARD_GATED (fileStatus, int, fstatat, (int dir, const char* path, struct stat* s, int f), (dir, path, s, f), noexcept, diskgate::beforeAt ("fstatat", dir, path))
PROBE_FORWARD_GATED (fileStatus, int, fstatat64, (int dir, const char* path, struct stat64* s, int f),
                     (dir, path, s, f), noexcept, diskgate::beforeAt ("fstatat64", dir, path))
PROBE_FORWARD_GATED (fileStatus, int, access, (const char* path, int how), (path, how), noexcept, diskgate::beforePath ("access", path))
PROBE_FORWARD_GATED (fileStatus, int, faccessat, (int dir, const char* path, int how, int f), (dir, path, how, f), noexcept, diskgate::beforeAt ("faccessat", dir, path))

// One-time initialisation: pthread_once, and the guarded first use of a function-local
// static, which the compiler asks for only while the guard says the static is not yet made.
PROBE_FORWARD (once, int, pthread_once, (pthread_once_t* o, void (*f) (void)), (o, f), )
extern "C" int __cxa_guard_acquire (int64_t* guard);
// The result has to be passed back exactly: nonzero tells the calling thread to run the
// initialiser, 0 that another thread has already finished it.
PROBE_FORWARD (staticGuard, int, __cxa_guard_acquire, (int64_t* guard), (guard), )

PROBE_EXPORT int printf (const char* format, ...)
{
    note (probe::Kind::write);
    va_list a;
    va_start (a, format);
    // Variadic arguments cannot be handed on as they are, so they travel as a va_list to the real
    // vprintf. PROBE_NEXT skips the interposed vprintf, so one printf counts as one write.
    const int r = PROBE_NEXT (vprintf) (format, a);
    va_end (a);
    return r;
}

PROBE_EXPORT int fprintf (FILE* f, const char* format, ...)
{
    note (probe::Kind::write);
    va_list a;
    va_start (a, format);
    // As in printf, the interposed vfprintf is skipped, so the write noted above is the only one.
    const int r = PROBE_NEXT (vfprintf) (f, format, a);
    va_end (a);
    return r;
}
#endif

//==============================================================================
namespace probe
{
const char* kindName (Kind k)
{
    // Indexed by Kind, so the names must keep its order. Being constant data, the table needs no
    // guard at run time, so naming a kind does not itself count as a static guard.
    static const char* const names[] = { "malloc", "calloc", "realloc", "aligned allocation", "free",
                                         "operator new", "operator delete", "mutex lock", "mutex try-lock",
                                         "reader-writer lock", "spin lock", "condition wait", "sleep", "write",
                                         "file open", "file read", "file status", "pthread_once",
                                         "static guard", "yield" };
    // Catches a kind added without a name, but not two names in the wrong order.
    static_assert (sizeof (names) / sizeof (names[0]) == (size_t) Kind::count);
    return names[(size_t) k];
}

// Lists the kinds that occurred, in the order of Kind: two mallocs and one mutex lock give "malloc
// 2, mutex lock 1". Building the string can allocate, so call it after disarm(), or it may count
// its own work.
std::string Counts::describe() const
{
    std::string s;
    for (size_t i = 0; i < byKind.size(); ++i)
        if (byKind[i] != 0)
            s += (s.empty() ? "" : ", ") + std::string (kindName ((Kind) i)) + " " + std::to_string (byKind[i]);
    return s.empty() ? "nothing" : s;
}

// Adds the three sums as well as the kinds, so the sums still match byKind after several
// measurements were put together.
Counts& Counts::operator+= (const Counts& other)
{
    allocations += other.allocations;
    locks += other.locks;
    yields += other.yields;
    for (size_t i = 0; i < byKind.size(); ++i)
        byKind[i] += other.byKind[i];
    return *this;
}

void arm()
{
    // Cleared while a first arm() is still unarmed, so the clearing itself cannot be counted. A
    // second arm() does not nest: it starts again from zero.
    counts = {};
    armed = true;
}

Counts disarm()
{
    // Switched off first, so that copying the result is not counted.
    armed = false;
    return counts;
}
} // namespace probe

// The calls are interposed under their own names, not under the checking forms that
// _FORTIFY_SOURCE would put in their place in this file.
#undef _FORTIFY_SOURCE
#include "support/DiskGate.h"
#include "support/NextDefinition.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#if ! defined(_WIN32)
 #include <dirent.h>
 #include <dlfcn.h>
 #include <fcntl.h>
 #include <pthread.h>
 #include <sys/stat.h>
 #include <sys/statfs.h>
 #include <sys/statvfs.h>
 #include <sys/time.h>
 #include <unistd.h>
 // C linkage gives each definition the C library's own unmangled name, and default visibility
 // keeps it exported when the rest is built hidden, so that calls from other loaded modules can
 // bind to it.
 #define GATE_EXPORT extern "C" __attribute__ ((visibility ("default")))
#endif

namespace diskgate
{
namespace
{
enum Mode : int
{
    open = 0,
    all = 1,
    reads = 2
};

// Set last in arm() with release order and read with acquire order, so a thread that sees true
// also sees the finished folder path.
std::atomic<bool> armed { false };
std::atomic<int> mode { open };
std::atomic<int> waitingCalls { 0 };
std::mutex waitsMutex;
std::vector<Wait> messageWaits;

#if ! defined(_WIN32)
// Written by arm() and read without a lock by whichever thread makes a file call, so arm() must
// not run while another thread may be comparing paths.
char folderPath[4096] {};
size_t folderLength = 0;
// Set while a thread is in gate(), so that a file call made by the gate's own work passes straight
// through instead of waiting inside the wait.
thread_local bool insideGate = false;
pthread_t messageThread {};
constexpr int maxDescriptors = 1 << 16;
// Indexed by descriptor number. Descriptors of 65536 and above are never followed and so never
// wait.
std::atomic<bool> gatedDescriptor[maxDescriptors] {};

bool isGatedDescriptor (int fd) { return fd >= 0 && fd < maxDescriptors && gatedDescriptor[fd].load (std::memory_order_relaxed); }

// Compares text only. With the folder "/tmp/a" (length 6), "/tmp/a" and "/tmp/a/x" match, while
// "/tmp/ab" does not because its character 6 is 'b'. Equal prefixes prove that the path has at
// least folderLength characters, so reading the one after them stays within the string or on its
// terminator.
bool isUnder (const char* path)
{
    if (path == nullptr || ! armed.load (std::memory_order_acquire))
        return false;
    return std::strncmp (path, folderPath, folderLength) == 0 && (path[folderLength] == '/' || path[folderLength] == 0);
}

// Waits as a call on a disk that stopped answering does; the message thread waits a bounded
// time only and has the wait recorded.
void gate (const char* call, const char* what, bool isRead)
{
    // Under `reads`, calls that are not reads leave here at once, as every call does while the
    // mode is open.
    const int m = mode.load();
    if (m == open || (m == reads && ! isRead) || insideGate)
        return;
    insideGate = true;
    // Reads the mode afresh on each poll, so release() ends a wait, and a change from `all` to
    // `reads` lets go of the calls that are not reads.
    const auto holds = [isRead] {
        const int now = mode.load();
        return now == all || (now == reads && isRead);
    };
    if (pthread_equal (pthread_self(), messageThread))
    {
        const auto start = std::chrono::steady_clock::now();
        const auto elapsedMs = [&start] {
            return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
        };
        // The limit here is 120 ms while only waits above 100 ms are recorded. The margin makes a
        // wait that ran out count for certain; one ended by release() after 40 ms leaves no
        // record.
        while (holds() && elapsedMs() < messageThreadLimitMs + 20)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        if (const double ms = elapsedMs(); ms > messageThreadLimitMs)
        {
            // Taken only after the wait is over, so takeMessageThreadWaits() is not blocked for as
            // long as the gate holds.
            const std::lock_guard<std::mutex> lock (waitsMutex);
            messageWaits.push_back ({ call, what != nullptr ? what : "", ms });
        }
    }
    else
    {
        // There is no time limit on this branch: the thread goes on only when the mode changes.
        // The count lets a test see through waitingNow() that a worker has reached the gate before
        // it continues.
        ++waitingCalls;
        while (holds())
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        --waitingCalls;
    }
    insideGate = false;
}
#endif
} // namespace

#if ! defined(_WIN32)
void arm (const std::string& folder)
{
    // Copies at most 4095 characters. The last byte is never written with anything but zero, so
    // strlen below finds an end even for a longer folder name.
    std::strncpy (folderPath, folder.c_str(), sizeof (folderPath) - 1);
    folderLength = std::strlen (folderPath);
    // isUnder() expects the separator just after the folder's own characters, so "/tmp/a/" has to
    // become "/tmp/a". The bound of 1 keeps a lone "/" from shrinking to nothing.
    while (folderLength > 1 && folderPath[folderLength - 1] == '/')
        folderPath[--folderLength] = 0;
    messageThread = pthread_self();
    {
        const std::lock_guard<std::mutex> lock (waitsMutex);
        messageWaits.clear();
    }
    // Must stay the last step, since other threads start comparing against the folder as soon as
    // they see it. The mode is left as it was, so nothing waits until hold() or holdReads() is
    // called.
    armed.store (true, std::memory_order_release);
}

void disarm()
{
    // Opening the mode comes first and lets waiting threads leave. The recorded waits are kept, so
    // they can still be taken after disarming; the next arm() drops them.
    mode.store (open);
    armed.store (false);
    for (auto& d : gatedDescriptor)
        d.store (false, std::memory_order_relaxed);
}

// Sets the mode alone. A call waits only if its path lies under the armed folder or its descriptor
// was marked by opened().
void hold() { mode.store (all); }
void holdReads() { mode.store (reads); }
void release() { mode.store (open); }

void beforePath (const char* call, const char* path)
{
    // A path call is never a read, so look-ups and opens go on under holdReads() and wait only
    // under hold().
    if (isUnder (path))
        gate (call, path, false);
}

void beforeAt (const char* call, int dir, const char* path)
{
    // An absolute path makes the directory descriptor irrelevant, as in the system's own *at
    // calls. AT_FDCWD is negative and so never a gated descriptor: a relative path against the
    // working directory passes.
    if (path != nullptr && path[0] == '/')
        beforePath (call, path);
    else if (isGatedDescriptor (dir))
        gate (call, path, false);
}

void beforeDescriptor (const char* call, int fd, bool isRead)
{
    // The temporary string lives until gate() returns, which copies the text into the record if it
    // needs it. It is built only for marked descriptors.
    if (isGatedDescriptor (fd))
        gate (call, ("descriptor " + std::to_string (fd)).c_str(), isRead);
}

void opened (int fd, const char* path, int dir)
{
    if (fd < 0 || fd >= maxDescriptors || ! armed.load (std::memory_order_acquire))
        return;
    // A relative path inherits the mark of the directory it was opened in, so a whole tree walked
    // through descriptors stays gated.
    const bool under = (path != nullptr && path[0] == '/') ? isUnder (path) : isGatedDescriptor (dir);
    // Stores false as well as true: the system reuses descriptor numbers, and a file elsewhere
    // must not inherit the mark of an earlier one.
    gatedDescriptor[fd].store (under, std::memory_order_relaxed);
}

void closed (int fd)
{
    if (fd >= 0 && fd < maxDescriptors)
        gatedDescriptor[fd].store (false, std::memory_order_relaxed);
}
#else
void arm (const std::string&) {}
void disarm() {}
void hold() {}
void holdReads() {}
void release() {}
void beforePath (const char*, const char*) {}
void beforeAt (const char*, int, const char*) {}
void beforeDescriptor (const char*, int, bool) {}
void opened (int, const char*, int) {}
void closed (int) {}
#endif

std::vector<Wait> takeMessageThreadWaits()
{
    const std::lock_guard<std::mutex> lock (waitsMutex);
    auto taken = std::move (messageWaits);
    // A moved-from vector is valid but its content is unspecified, so it is emptied explicitly
    // before the lock is released.
    messageWaits.clear();
    return taken;
}

int waitingNow() { return waitingCalls.load(); }

std::string describe (const std::vector<Wait>& waits)
{
    std::string text;
    for (const auto& w : waits)
        text += w.call + " " + w.path + " (" + std::to_string ((int) w.ms) + " ms)\n";
    return text.empty() ? "none" : text;
}
} // namespace diskgate

#if ! defined(_WIN32)
//==============================================================================
// The file-system calls the audio-thread probe does not interpose already, as JUCE and the C
// library's callers make them: folders, renames and deletions, links, sizes and flushes.
#define GATE_NEXT(name) probe::nextDefinition<decltype (&::name)> (name##Next, #name)
// Each call passes the gate first (`gateCall`), then goes on to the C library's.
#define GATE_CALL(ret, name, params, args, spec, gateCall)                 \
    namespace { std::atomic<void*> name##Next { nullptr }; }               \
    GATE_EXPORT ret name params spec                                       \
    {                                                                      \
        gateCall;                                                          \
        return GATE_NEXT (name) args;                                      \
    }
// `#name` turns the function's name into the text that a recorded wait shows.
#define GATE_PATH(ret, name, params, args, spec, path) \
    GATE_CALL (ret, name, params, args, spec, diskgate::beforePath (#name, path))
#define GATE_AT(ret, name, params, args, spec, dir, path) \
    GATE_CALL (ret, name, params, args, spec, diskgate::beforeAt (#name, dir, path))
// `isRead` decides whether the call also waits under holdReads(); false means it waits under
// hold() alone.
#define GATE_FD(ret, name, params, args, spec, fd, isRead) \
    GATE_CALL (ret, name, params, args, spec, diskgate::beforeDescriptor (#name, fd, isRead))

namespace { std::atomic<void*> renameNext { nullptr }, renameatNext { nullptr }, renameat2Next { nullptr }; }
// Either end under the folder is enough to wait. With both ends there, a message-thread call can
// wait out the limit twice and leave two records.
GATE_EXPORT int rename (const char* from, const char* to) noexcept
{
    diskgate::beforePath ("rename", from);
    diskgate::beforePath ("rename", to);
    return GATE_NEXT (rename) (from, to);
}
GATE_EXPORT int renameat (int fromDir, const char* from, int toDir, const char* to) noexcept
{
    // Each path is judged against its own directory descriptor, since the two may lie in different
    // folders.
    diskgate::beforeAt ("renameat", fromDir, from);
    diskgate::beforeAt ("renameat", toDir, to);
    return GATE_NEXT (renameat) (fromDir, from, toDir, to);
}
GATE_EXPORT int renameat2 (int fromDir, const char* from, int toDir, const char* to, unsigned int flags) noexcept
{
    diskgate::beforeAt ("renameat2", fromDir, from);
    diskgate::beforeAt ("renameat2", toDir, to);
    return GATE_NEXT (renameat2) (fromDir, from, toDir, to, flags);
}

// `noexcept` has to agree with the C library header's declaration, which these definitions repeat;
// fsync and fdatasync leave that argument blank. The lseek pair counts as reading, so it waits
// under holdReads() too.
GATE_PATH (int, unlink, (const char* p), (p), noexcept, p)
GATE_AT (int, unlinkat, (int d, const char* p, int f), (d, p, f), noexcept, d, p)
GATE_PATH (int, remove, (const char* p), (p), noexcept, p)
GATE_PATH (int, rmdir, (const char* p), (p), noexcept, p)
GATE_PATH (int, mkdir, (const char* p, mode_t m), (p, m), noexcept, p)
GATE_AT (int, mkdirat, (int d, const char* p, mode_t m), (d, p, m), noexcept, d, p)
GATE_PATH (char*, realpath, (const char* p, char* out), (p, out), noexcept, p)
GATE_PATH (ssize_t, readlink, (const char* p, char* out, size_t n), (p, out, n), noexcept, p)
GATE_AT (ssize_t, readlinkat, (int d, const char* p, char* out, size_t n), (d, p, out, n), noexcept, d, p)
GATE_AT (int, statx, (int d, const char* p, int f, unsigned int m, struct statx* out), (d, p, f, m, out), noexcept, d, p)
GATE_PATH (int, chmod, (const char* p, mode_t m), (p, m), noexcept, p)
GATE_PATH (int, truncate, (const char* p, off_t n), (p, n), noexcept, p)
GATE_PATH (int, truncate64, (const char* p, off64_t n), (p, n), noexcept, p)
GATE_PATH (int, utimes, (const char* p, const struct timeval t[2]), (p, t), noexcept, p)
GATE_AT (int, utimensat, (int d, const char* p, const struct timespec t[2], int f), (d, p, t, f), noexcept, d, p)
GATE_PATH (int, statfs, (const char* p, struct statfs* out), (p, out), noexcept, p)
GATE_PATH (int, statfs64, (const char* p, struct statfs64* out), (p, out), noexcept, p)
GATE_PATH (int, statvfs, (const char* p, struct statvfs* out), (p, out), noexcept, p)
GATE_PATH (int, statvfs64, (const char* p, struct statvfs64* out), (p, out), noexcept, p)
GATE_PATH (int, chdir, (const char* p), (p), noexcept, p)
GATE_FD (int, ftruncate, (int fd, off_t n), (fd, n), noexcept, fd, false)
GATE_FD (int, ftruncate64, (int fd, off64_t n), (fd, n), noexcept, fd, false)
GATE_FD (int, fsync, (int fd), (fd), , fd, false)
GATE_FD (int, fdatasync, (int fd), (fd), , fd, false)
GATE_FD (off_t, lseek, (int fd, off_t o, int w), (fd, o, w), noexcept, fd, true)
GATE_FD (off64_t, lseek64, (int fd, off64_t o, int w), (fd, o, w), noexcept, fd, true)
GATE_FD (int, futimens, (int fd, const struct timespec t[2]), (fd, t), noexcept, fd, false)

// Folders: what is opened under the gated folder is followed through its descriptor.
namespace { std::atomic<void*> opendirNext { nullptr }, fdopendirNext { nullptr }, readdirNext { nullptr },
                readdir64Next { nullptr }, closedirNext { nullptr }, closeNext { nullptr }; }
GATE_EXPORT DIR* opendir (const char* path)
{
    diskgate::beforePath ("opendir", path);
    DIR* d = GATE_NEXT (opendir) (path);
    // Marks the stream's descriptor so that readdir() can be held later. A failed opendir has none
    // to mark.
    if (d != nullptr)
        diskgate::opened (dirfd (d), path, AT_FDCWD);
    return d;
}
GATE_EXPORT DIR* fdopendir (int fd)
{
    // Nothing needs marking here: the stream takes over the descriptor, whose mark is already set
    // if it was opened under the folder.
    diskgate::beforeDescriptor ("fdopendir", fd, true);
    return GATE_NEXT (fdopendir) (fd);
}
GATE_EXPORT struct dirent* readdir (DIR* d)
{
    // Counted as a read, so holdReads() can stop a folder listing halfway although opening the
    // folder succeeded.
    diskgate::beforeDescriptor ("readdir", dirfd (d), true);
    return GATE_NEXT (readdir) (d);
}
GATE_EXPORT struct dirent64* readdir64 (DIR* d)
{
    diskgate::beforeDescriptor ("readdir64", dirfd (d), true);
    return GATE_NEXT (readdir64) (d);
}
GATE_EXPORT int closedir (DIR* d)
{
    // The descriptor has to be asked for before closedir() destroys the stream.
    diskgate::closed (dirfd (d));
    return GATE_NEXT (closedir) (d);
}
GATE_EXPORT int close (int fd)
{
    diskgate::beforeDescriptor ("close", fd, false); // a close flushes to the disk
    // Cleared before the real close: once that returns, another thread may be given the same
    // number, and clearing afterwards could wipe the mark of its new file.
    diskgate::closed (fd);
    return GATE_NEXT (close) (fd);
}
#endif

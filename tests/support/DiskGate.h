#pragma once

#include <string>
#include <vector>

// A disk that stops answering, made in-process: every file-system call the process makes under a
// chosen folder (by path, or on a descriptor or folder stream opened there) waits while the gate
// is held, as a call on a share that went away does. Linked into every test binary with the
// audio-thread probe, whose file calls it shares; Linux only (`works` is false elsewhere, where
// nothing waits and nothing is seen).
//
// The thread that armed the gate counts as the message thread. A call of it under the folder
// while the gate is held waits at most `messageThreadLimitMs` and is then let through and
// recorded: such a wait is what must never happen, and recording it (instead of waiting for the
// whole stall) lets the test fail with the call's name and path rather than hang.
namespace diskgate
{
constexpr bool works =
#if defined(_WIN32)
    false;
#else
    true;
#endif

constexpr int messageThreadLimitMs = 100;

struct Wait
{
    std::string call, path;
    double ms = 0.0;
};

// Arms the gate for the folder (an absolute path) on this thread; one gate at a time.
void arm (const std::string& folder);
void disarm();

// Holds every call under the folder, or only the reads of what was opened there (a disk that
// answers look-ups and opens but stops in the middle of a read).
void hold();
void holdReads();
void release();

// The message thread's calls under the folder that found the gate held, since the last take.
std::vector<Wait> takeMessageThreadWaits();
// How many calls of other threads are waiting in the gate now.
int waitingNow();

// RAII form: arms on construction, releases and disarms at the end of the scope.
struct Scope
{
    explicit Scope (const std::string& folder) { arm (folder); }
    ~Scope() { disarm(); }
};

std::string describe (const std::vector<Wait>& waits);

// The probe's file calls report through these (the gate sees every call they see).
void beforePath (const char* call, const char* path);
void beforeAt (const char* call, int dir, const char* path);
void beforeDescriptor (const char* call, int fd, bool isRead);
void opened (int fd, const char* path, int dir);
void closed (int fd);
} // namespace diskgate

#pragma once

#include <cstdint>

// Counts heap allocations and mutex locks made by the calling thread while armed.
// Linked into every test binary: it replaces the global operator new/delete and
// wraps pthread_mutex_lock.
namespace probe
{
struct Counts
{
    int64_t allocations = 0;
    int64_t locks = 0;
};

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

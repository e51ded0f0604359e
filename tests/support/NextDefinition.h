#pragma once

// The next definition of a C library function after the test binary's own interposed one (the
// C library's, or a sanitizer's), found once and kept in `cache`. Linux only.
#if ! defined(_WIN32)
 #include <atomic>
 #include <cstdlib>
 #include <dlfcn.h>

namespace probe
{
template <typename Fn>
Fn nextDefinition (std::atomic<void*>& cache, const char* name)
{
    void* f = cache.load (std::memory_order_relaxed);
    if (f == nullptr)
    {
        f = dlsym (RTLD_NEXT, name);
        if (f == nullptr)
            abort();
        cache.store (f, std::memory_order_relaxed);
    }
    return reinterpret_cast<Fn> (f);
}
} // namespace probe
#endif

#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace quillo::manual
{
// Runs `work(chunk, begin, end)` over [0, count) cut into at most four equal chunks of at least
// `minChunk` items, chunk 0 on the calling thread and the others on threads of their own, and
// returns when all have ended. For passes whose items do not depend on one another, so that the
// result is the same however the range is cut. Worker threads.
inline void forEachChunk (size_t count, size_t minChunk, const std::function<void (size_t, size_t, size_t)>& work)
{
    const size_t cores = std::max (1u, std::thread::hardware_concurrency());
    const size_t chunks = std::max<size_t> (1, std::min ({ (size_t) 4, cores, count / std::max<size_t> (1, minChunk) }));
    const size_t size = (count + chunks - 1) / std::max<size_t> (1, chunks);

    std::vector<std::thread> helpers;
    for (size_t c = 1; c < chunks; ++c)
    {
        const size_t begin = std::min (count, c * size), end = std::min (count, (c + 1) * size);
        try
        {
            helpers.emplace_back ([&work, c, begin, end] { work (c, begin, end); });
        }
        catch (...)
        {
            work (c, begin, end); // no thread to be had: this chunk runs here
        }
    }
    work (0, 0, std::min (count, size));
    for (auto& t : helpers)
        t.join();
}
} // namespace quillo::manual

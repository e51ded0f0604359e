/*
 * Opens takes for reading and checks that a path is a regular file, so that a pipe or device is
 * turned away rather than waited on. Both openTakeFile variants check the path first and then open
 * it; the POSIX one checks the opened descriptor again and wraps it in a stream that owns it.
 * isRegularFileWithin runs the same check through userdisk with a time limit. A process-wide hook
 * runs before the disk accesses.
 */
#include "manual/analysis/TakeFile.h"

#include "manual/analysis/UserDisk.h"

#include <atomic>

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace quillo::manual
{
namespace
{
std::atomic<TakeFileAccessHook> accessHook { nullptr };

void beforeTakeFileAccess (const juce::File& file)
{
    // The pointer is loaded once, so the null test and the call see the same hook even if another
    // thread swaps it in between.
    if (auto* hook = accessHook.load())
        hook (file);
}
} // namespace

void setTakeFileAccessHookForTesting (TakeFileAccessHook hook) { accessHook.store (hook); }

std::optional<bool> isRegularFileWithin (const juce::File& file, int waitMs, const std::function<bool()>& keepGoing)
{
    // One look-up per path at a time: restores of a project whose share stopped answering wait
    // on the look-up already pending instead of leaving one stuck thread each.
    const auto answer = userdisk::callFor<bool> (
        "isRegularFile", file, waitMs,
        [file] (const userdisk::Progress&) { return std::make_shared<const bool> (isRegularFile (file)); },
        [keepGoing] (float) { return keepGoing == nullptr || keepGoing(); });
    // No answer in time, a stopped wait and an empty result all become "unknown", which callers
    // can tell apart from a definite false.
    if (! answer.has_value() || *answer == nullptr)
        return std::nullopt;
    return **answer;
}

#if ! JUCE_WINDOWS
namespace
{
// A regular file read through its own descriptor, which was checked after it was opened.
class RegularFileStream final : public juce::InputStream
{
public:
    RegularFileStream (int descriptor, juce::int64 size, juce::File source)
        : fd (descriptor), length (size), file (std::move (source))
    {
    }
    ~RegularFileStream() override { ::close (fd); }

    // The size is the one fstat gave at opening; a file that grows later does not change it.
    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return position >= length; }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        // The position changes only after the seek has succeeded, so it keeps matching the
        // descriptor's own offset.
        if (newPosition < 0 || ::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
            return false;
        position = newPosition;
        return true;
    }

    int read (void* destination, int maxBytes) override
    {
        if (maxBytes <= 0)
            return 0;
        beforeTakeFileAccess (file);
        int total = 0;
        while (total < maxBytes)
        {
            const auto got = ::read (fd, static_cast<char*> (destination) + total, (size_t) (maxBytes - total));
            // A read interrupted by a signal is tried again; end of file or another error ends the
            // loop, and the bytes read so far are returned.
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            total += (int) got;
            // Each read that brought data restarts the stall timer of a userdisk call running on
            // this thread, so a long but moving read is not given up.
            userdisk::noteProgress();
        }
        position += total;
        return total;
    }

private:
    int fd;
    juce::int64 length;
    juce::int64 position = 0;
    juce::File file;

    JUCE_DECLARE_NON_COPYABLE (RegularFileStream)
};
} // namespace

bool isRegularFile (const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (path.isNotEmpty())
        beforeTakeFileAccess (file);
    // stat follows symbolic links, so a link to a regular file counts as one.
    struct stat info {};
    return path.isNotEmpty() && ::stat (path.toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

std::unique_ptr<juce::InputStream> openTakeFile (const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty() || ! isRegularFile (file))
        return {};
    beforeTakeFileAccess (file);
    // Without blocking: a pipe that replaced the file between the check and the open would
    // otherwise wait for a writer here. The type is checked again on what was opened.
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat info {};
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (fd);
        return {};
    }
    // Non-blocking mode was needed only for the open. The other status flags are read first and
    // kept, because F_SETFL replaces the whole set.
    const int flags = ::fcntl (fd, F_GETFL);
    if (flags != -1)
        ::fcntl (fd, F_SETFL, flags & ~O_NONBLOCK);
    // From here the stream owns the descriptor and closes it in its destructor.
    return std::make_unique<RegularFileStream> (fd, (juce::int64) info.st_size, file);
}
#else
bool isRegularFile (const juce::File& file)
{
    if (file.getFullPathName().isEmpty())
        return false;
    beforeTakeFileAccess (file);
    return file.existsAsFile();
}

std::unique_ptr<juce::InputStream> openTakeFile (const juce::File& file)
{
    if (! isRegularFile (file))
        return {};
    beforeTakeFileAccess (file);
    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (! stream->openedOk())
        return {};
    return stream;
}
#endif
} // namespace quillo::manual

#include "manual/analysis/TakeFile.h"

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace quillo::manual
{
#if ! JUCE_WINDOWS
namespace
{
// A regular file read through its own descriptor, which was checked after it was opened.
class RegularFileStream final : public juce::InputStream
{
public:
    RegularFileStream (int descriptor, juce::int64 size) : fd (descriptor), length (size) {}
    ~RegularFileStream() override { ::close (fd); }

    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return position >= length; }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        if (newPosition < 0 || ::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
            return false;
        position = newPosition;
        return true;
    }

    int read (void* destination, int maxBytes) override
    {
        if (maxBytes <= 0)
            return 0;
        int total = 0;
        while (total < maxBytes)
        {
            const auto got = ::read (fd, static_cast<char*> (destination) + total, (size_t) (maxBytes - total));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            total += (int) got;
        }
        position += total;
        return total;
    }

private:
    int fd;
    juce::int64 length;
    juce::int64 position = 0;

    JUCE_DECLARE_NON_COPYABLE (RegularFileStream)
};
} // namespace

bool isRegularFile (const juce::File& file)
{
    const auto path = file.getFullPathName();
    struct stat info {};
    return path.isNotEmpty() && ::stat (path.toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

std::unique_ptr<juce::InputStream> openTakeFile (const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty() || ! isRegularFile (file))
        return {};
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
    const int flags = ::fcntl (fd, F_GETFL);
    if (flags != -1)
        ::fcntl (fd, F_SETFL, flags & ~O_NONBLOCK);
    return std::make_unique<RegularFileStream> (fd, (juce::int64) info.st_size);
}
#else
bool isRegularFile (const juce::File& file)
{
    return file.getFullPathName().isNotEmpty() && file.existsAsFile();
}

std::unique_ptr<juce::InputStream> openTakeFile (const juce::File& file)
{
    if (! isRegularFile (file))
        return {};
    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (! stream->openedOk())
        return {};
    return stream;
}
#endif
} // namespace quillo::manual

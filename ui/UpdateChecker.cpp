/*
 * At most once a day a small version document is fetched from the web, its answer stored on disk
 * and compared with this build's version. checkIfDue decides on the message thread and posts a job
 * to the one FetchService, whose worker runs the request while its watchdog cuts it off at the
 * deadline. The job writes into Shared, which it co-owns with the checker, so the checker may die
 * first. availableUpdate reads the stored text and never the network, so a new version shows up on
 * the first call after the fetch has ended.
 */
#include "ui/UpdateChecker.h"

#include "core/Parameters.h"

#include <juce_events/juce_events.h>

#include <deque>
#include <functional>
#include <mutex>

#ifndef TESSIVO_SITE_URL
 #define TESSIVO_SITE_URL ""
#endif

namespace quillo::update
{
namespace
{
constexpr juce::int64 checkIntervalMs = 86400000;
constexpr int maxFeedBytes = 4096;

juce::int64 nowMs() { return juce::Time::currentTimeMillis(); }

// Runs the fetches of every checker of the process on one worker thread, and cancels a
// request that outlives its total time-out from a second, sleeping thread. It outlives
// the checkers (a closed editor never waits for the network) and is torn down with
// JUCE, when it cancels what is still in flight and joins its threads.
class FetchService : public juce::DeletedAtShutdown
{
public:
    FetchService() : worker (*this), watchdog (*this)
    {
        // The threads start here, not in their own constructors: runQueue and runWatchdog use the
        // mutexes, queue and events, which are declared after worker and watchdog and so are built
        // later.
        worker.startThread();
        watchdog.startThread();
    }

    ~FetchService() override
    {
        // Both exit flags go up before anything is cancelled or woken: a thread that woke first
        // would find its flag down and go back to an endless wait. cancelCurrent then breaks off a
        // blocked connect or read, so that the worker can be joined within its 5 seconds.
        worker.signalThreadShouldExit();
        watchdog.signalThreadShouldExit();
        cancelCurrent();
        queueEvent.signal();
        watchEvent.signal();
        worker.stopThread (5000);
        watchdog.stopThread (5000);
        clearSingletonInstance();
    }

    using Job = std::function<void (FetchService&)>;

    // any thread
    void post (Job job)
    {
        {
            const std::lock_guard<std::mutex> lock (queueLock);
            queue.push_back (std::move (job));
        }
        queueEvent.signal();
    }

    // fetch thread: the stream that the watchdog or shutdown may cancel, with the time by
    // which it must have finished; null when the request is over.
    void setCurrent (juce::WebInputStream* stream, juce::int64 deadlineMs)
    {
        {
            const std::lock_guard<std::mutex> lock (streamLock);
            current = stream;
            deadline = stream != nullptr ? deadlineMs : 0;
            expired = false;
        }
        // Wakes the watchdog, which may be in an endless wait from the idle time and would miss
        // the new deadline.
        watchEvent.signal();
    }

    // fetch thread: true once the request was cut off (time-out or shutdown).
    bool currentExpired()
    {
        const std::lock_guard<std::mutex> lock (streamLock);
        // The exit flag is asked as well because setCurrent may have cleared expired after
        // shutdown had set it.
        return expired || worker.threadShouldExit();
    }

    JUCE_DECLARE_SINGLETON (FetchService, false)

private:
    struct Worker : juce::Thread
    {
        explicit Worker (FetchService& s) : juce::Thread ("Tessivo update"), service (s) {}
        void run() override { service.runQueue(); }
        FetchService& service;
    };

    struct Watchdog : juce::Thread
    {
        explicit Watchdog (FetchService& s) : juce::Thread ("Tessivo update watch"), service (s) {}
        void run() override { service.runWatchdog(); }
        FetchService& service;
    };

    void runQueue()
    {
        while (! worker.threadShouldExit())
        {
            Job job;
            {
                const std::lock_guard<std::mutex> lock (queueLock);
                if (! queue.empty())
                {
                    job = std::move (queue.front());
                    queue.pop_front();
                }
            }
            // Jobs run outside queueLock, so post never waits for a download. After a job the
            // queue is looked at again before any sleep; a signal sent between that look and the
            // wait is kept by the event and ends the wait at once.
            if (job)
                job (*this);
            else
                queueEvent.wait (-1);
        }
        const std::lock_guard<std::mutex> lock (queueLock);
        queue.clear();
    }

    void runWatchdog()
    {
        while (! watchdog.threadShouldExit())
        {
            juce::int64 wait = -1;
            {
                const std::lock_guard<std::mutex> lock (streamLock);
                if (current != nullptr && deadline > 0)
                {
                    const auto left = deadline - nowMs();
                    if (left <= 0)
                    {
                        expired = true;
                        current->cancel();
                        deadline = 0;
                    }
                    else
                    {
                        wait = left;
                    }
                }
            }
            // -1 means sleep until signalled. Longer waits are cut to 60 seconds and worked out
            // anew, so 15000 ms left sleeps 15 seconds and 90000 ms left takes two rounds.
            watchEvent.wait ((int) juce::jlimit<juce::int64> (-1, 60000, wait));
        }
    }

    void cancelCurrent()
    {
        const std::lock_guard<std::mutex> lock (streamLock);
        expired = true;
        if (current != nullptr)
            current->cancel();
    }

    Worker worker;
    Watchdog watchdog;
    std::mutex queueLock;
    std::deque<Job> queue;
    juce::WaitableEvent queueEvent, watchEvent;
    std::mutex streamLock;
    juce::WebInputStream* current = nullptr;
    juce::int64 deadline = 0;
    bool expired = false;
};

JUCE_IMPLEMENT_SINGLETON (FetchService)

std::unique_ptr<juce::PropertiesFile> openStore (const juce::File& file)
{
    if (file == juce::File())
        return std::make_unique<juce::PropertiesFile> (updateStoreOptions());
    return std::make_unique<juce::PropertiesFile> (file, updateStoreOptions());
}

// fetch thread: at most maxFeedBytes of a GET of the address, empty unless it answered 200.
// Redirects are not followed: an answer from anywhere but the feed itself is no answer.
juce::String fetchFeedText (FetchService& service, const juce::String& address, int connectionTimeoutMs, int requestTimeoutMs)
{
    juce::WebInputStream stream (juce::URL (address), false);
    stream.withConnectionTimeout (connectionTimeoutMs).withNumRedirectsToFollow (0);

    service.setCurrent (&stream, nowMs() + juce::jmax (1, requestTimeoutMs));
    juce::MemoryBlock body;
    if (stream.connect (nullptr) && ! service.currentExpired() && stream.getStatusCode() == 200)
    {
        char buffer[512];
        while ((int) body.getSize() < maxFeedBytes && ! stream.isExhausted() && ! service.currentExpired())
        {
            // Keeps the last read inside the limit: with 4000 bytes held, 96 are asked for rather
            // than 512.
            const auto want = juce::jmin ((int) sizeof (buffer), maxFeedBytes - (int) body.getSize());
            const auto got = stream.read (buffer, want);
            if (got <= 0)
                break;
            body.append (buffer, (size_t) got);
        }
    }
    // Read before setCurrent (nullptr), which clears the mark. That call in turn must come before
    // the stream leaves scope, or the watchdog could cancel a destroyed object. A cut-off body is
    // dropped whole, never parsed in part.
    const bool cutOff = service.currentExpired();
    service.setCurrent (nullptr, 0);

    if (cutOff || body.isEmpty())
        return {};
    return juce::String::fromUTF8 (static_cast<const char*> (body.getData()), (int) body.getSize());
}
} // namespace

struct UpdateChecker::Shared
{
    explicit Shared (Settings s) : settings (std::move (s)), store (openStore (settings.storeFile)) {}

    // fetch thread
    void fetchLatest (FetchService& service)
    {
        const auto latest = parseLatest (fetchFeedText (service, settings.feedAddress, settings.connectionTimeoutMs,
                                                        settings.requestTimeoutMs));
        if (latest.isNotEmpty())
        {
            store->setValue ("latest", latest);
            store->saveIfNeeded();
        }
        checking.store (false);
    }

    const Settings settings;
    const std::unique_ptr<juce::PropertiesFile> store; // locks internally; read and written by both threads
    std::atomic<bool> checking { false };
    std::atomic<bool> enabled { true };
};

juce::String builtInVersion() { return "1.0.4"; }

juce::String siteAddress() { return juce::String (TESSIVO_SITE_URL).trim().trimCharactersAtEnd ("/"); }

juce::String feedAddressFor (const juce::String& site)
{
    // Spaces go first, as one behind the slash would shield it from the second trim.
    const auto root = site.trim().trimCharactersAtEnd ("/");
    return root.isEmpty() ? juce::String() : root + "/version.json";
}

juce::String downloadPageFor (const juce::String& site)
{
    const auto root = site.trim().trimCharactersAtEnd ("/");
    return root.isEmpty() ? juce::String() : root + "/tessivo/download";
}

juce::String defaultFeedAddress() { return feedAddressFor (siteAddress()); }

juce::String downloadPageAddress() { return downloadPageFor (siteAddress()); }

juce::PropertiesFile::Options updateStoreOptions()
{
    // The settings file's options: the same folder, name and format, a file of its own.
    auto options = makeSettingsOptions();
    options.filenameSuffix = ".update";
    options.millisecondsBeforeSaving = 3000;
    return options;
}

juce::Array<int> parseVersionNumbers (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return {};

    juce::StringArray parts;
    parts.addTokens (trimmed, ".", "");
    if (parts.size() < 1 || parts.size() > 4)
        return {};

    juce::Array<int> numbers;
    for (const auto& part : parts)
    {
        // Rejects texts such as "1..2", whose middle part is empty, or "1.0.4b". Six digits at
        // most keep each number at 999999 or below, well inside an int.
        if (part.isEmpty() || part.length() > 6 || ! part.containsOnly ("0123456789"))
            return {};
        numbers.add (part.getIntValue());
    }
    return numbers;
}

UpdateChecker::UpdateChecker() : UpdateChecker (Settings()) {}

UpdateChecker::UpdateChecker (Settings settings) : shared (std::make_shared<Shared> (std::move (settings)))
{
    FetchService::getInstance();
}

UpdateChecker::~UpdateChecker() = default;

void UpdateChecker::checkIfDue (bool enabled)
{
    // Stored before the early return, so that switching checks off also silences availableUpdate.
    shared->enabled.store (enabled);
    if (! enabled || shared->settings.feedAddress.isEmpty())
        return;

    // Claims the check in one atomic step; a second call during a fetch ends here. The flag is
    // given back below when nothing is due, otherwise by fetchLatest.
    if (shared->checking.exchange (true))
        return;

    // Another plug-in instance or the standalone program may have checked meanwhile.
    shared->store->reload();
    const auto last = shared->store->getValue ("lastCheck", "0").getLargeIntValue();
    const auto now = shared->settings.clockMs ? shared->settings.clockMs() : nowMs();

    // A time in the future (a clock set back) counts as due, or the gate would stay shut
    // until the clock catches up.
    if (now - last > checkIntervalMs - 1 || last > now)
    {
        // Written to disk before the fetch, so other instances that reload the store see the check
        // as made. A failed fetch is therefore not repeated until the next day.
        shared->store->setValue ("lastCheck", juce::String (now));
        shared->store->saveIfNeeded();
        // The job holds Shared itself, not this, because the checker may be gone when it runs.
        FetchService::getInstance()->post ([state = shared] (FetchService& service) { state->fetchLatest (service); });
        return;
    }
    shared->checking.store (false);
}

juce::String UpdateChecker::availableUpdate() const
{
    if (! shared->enabled.load())
        return {};

    const auto stored = shared->store->getValue ("latest", {});
    const auto a = parseVersionNumbers (stored);
    const auto b = parseVersionNumbers (builtInVersion());
    if (a.isEmpty() || b.isEmpty())
        return {};

    for (int i = 0; i < juce::jmax (a.size(), b.size()); ++i)
    {
        const auto x = i < a.size() ? a[i] : 0;
        const auto y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x > y ? stored.trim() : juce::String();
    }
    return {};
}

bool UpdateChecker::isChecking() const { return shared->checking.load(); }

juce::String UpdateChecker::parseLatest (const juce::String& feedText)
{
    const auto document = juce::JSON::parse (feedText);
    auto* object = document.getDynamicObject();
    if (object == nullptr || ! object->hasProperty ("latest"))
        return {};

    const auto latest = object->getProperty ("latest").toString().trim();
    return parseVersionNumbers (latest).isEmpty() ? juce::String() : latest;
}

std::shared_ptr<UpdateChecker> sharedUpdateChecker()
{
    static juce::SpinLock lock;
    // Weak, so the checker ends with its last user; the next call builds a new one that reads the
    // store again.
    static std::weak_ptr<UpdateChecker> instance;

    const juce::SpinLock::ScopedLockType hold (lock);
    if (auto live = instance.lock())
        return live;
    auto made = std::make_shared<UpdateChecker>();
    instance = made;
    return made;
}
} // namespace quillo::update

/*
 * Drives the update checker against a loopback HTTP server and a throw-away store file, so that
 * what it fetches, stores and offers can be compared exactly. A fetching test fills the server's
 * answer table, builds a checker on the scratch store, calls checkIfDue() and then waits for the
 * fetch to end. The outcome is read from three sides: the server's request count, the store file
 * on disk and availableUpdate(). Server and store are declared before the checker, so the checker
 * is destroyed first. The remaining tests cover the parsing and address helpers without a server.
 */
#include "ui/UpdateChecker.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <map>
#include <thread>

using quillo::update::UpdateChecker;

namespace
{
// A small HTTP server on 127.0.0.1 that answers each path from a table and counts the
// requests. "/hold" answers only once released; "/trickle" sends its headers and then one
// byte a second for ever.
class LocalFeedServer : private juce::Thread
{
public:
    struct Answer
    {
        int status = 200;
        juce::String body;
        juce::String extraHeaders;
    };

    LocalFeedServer() : juce::Thread ("local feed")
    {
        // Port 0 lets the system choose a free port, which url() reads back. Listening starts
        // before the thread, so addresses are valid as soon as the constructor returns.
        listener.createListener (0, "127.0.0.1");
        startThread();
    }

    ~LocalFeedServer() override
    {
        // The order matters: release() frees a serve() that is waiting in "/hold", the exit flag
        // ends the loops, and closing the listener wakes waitForNextConnection(). Only then can
        // stopThread() succeed within its five seconds, while the members the thread uses are
        // still alive.
        release();
        signalThreadShouldExit();
        listener.close();
        stopThread (5000);
    }

    juce::String url (const juce::String& path) const
    {
        return "http://127.0.0.1:" + juce::String (listener.getBoundPort()) + path;
    }

    void set (const juce::String& path, Answer answer)
    {
        const juce::ScopedLock lock (tableLock);
        table[path] = std::move (answer);
    }

    int requests (const juce::String& path) const
    {
        // The server thread writes the counts, hence the lock. A path that was never asked for
        // gives 0.
        const juce::ScopedLock lock (tableLock);
        const auto it = counts.find (path);
        return it == counts.end() ? 0 : it->second;
    }

    void release() { released.signal(); }

    // Counts answers sent in full, a 404 included; "/trickle" returns early and is not counted.
    int answered() const { return answers.load(); }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            // One connection is served at a time, so a held request keeps later ones waiting. A
            // null client, as after close(), leads back to the exit check.
            std::unique_ptr<juce::StreamingSocket> client (listener.waitForNextConnection());
            if (client == nullptr)
                continue;
            serve (*client);
        }
    }

    void serve (juce::StreamingSocket& client)
    {
        juce::String request;
        char buffer[1024];
        // Reads up to the blank line that ends the request headers, since a GET has no body. Half
        // a second of silence also ends it, so a client that sends something other than HTTP
        // cannot block the thread.
        while (! request.contains ("\r\n\r\n") && client.waitUntilReady (true, 500) == 1)
        {
            const auto got = client.read (buffer, sizeof (buffer), false);
            // Readable with no bytes means the client has closed; the break keeps the loop from
            // going round on a dead connection.
            if (got <= 0)
                break;
            request += juce::String::fromUTF8 (buffer, got);
        }
        // The path lies between the first two spaces: "GET /ok HTTP/1.1" gives "/ok".
        const auto path = request.fromFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (" ", false, false);

        Answer answer { 404, "missing", {} };
        {
            // The request is counted and its answer copied before any waiting, so a test can see
            // that "/hold" has arrived. The lock ends with this block; kept through the wait, it
            // would block requests() and set() in the test.
            const juce::ScopedLock lock (tableLock);
            ++counts[path];
            if (const auto it = table.find (path); it != table.end())
                answer = it->second;
        }

        if (path == "/hold")
            released.wait (20000);

        if (path == "/trickle")
        {
            // Promises 100000 bytes but sends at most 60, so the client never receives a complete
            // body.
            send (client, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n");
            for (int i = 0; i < 60 && ! threadShouldExit(); ++i)
            {
                // A failed write means the client has given up, which ends the trickle early.
                if (! send (client, " "))
                    break;
                // Serves as a one-second sleep that release() cuts short.
                released.wait (1000);
            }
            return;
        }

        // Content-Length counts UTF-8 bytes, not characters, so the length is taken from the
        // converted string.
        const auto body = answer.body.toStdString();
        juce::String head;
        // Extra headers are inserted as they are and must bring their own line end, as "Location:
        // /ok\r\n" does; otherwise they would run into the Connection header.
        head << "HTTP/1.1 " << answer.status << (answer.status == 200 ? " OK" : " Other") << "\r\n"
             << "Content-Type: application/json\r\nContent-Length: " << (int) body.size() << "\r\n"
             << answer.extraHeaders << "Connection: close\r\n\r\n";
        send (client, head);
        send (client, juce::String::fromUTF8 (body.data(), (int) body.size()));
        ++answers;
    }

    static bool send (juce::StreamingSocket& client, const juce::String& text)
    {
        // True means every byte was written; an empty text counts as sent without touching the
        // socket.
        const auto bytes = text.toStdString();
        return bytes.empty() || client.write (bytes.data(), (int) bytes.size()) == (int) bytes.size();
    }

    juce::StreamingSocket listener;
    juce::CriticalSection tableLock;
    std::map<juce::String, Answer> table;
    std::map<juce::String, int> counts;
    // Manual reset: once signalled it stays so, and a release() that comes before the request
    // reaches its wait still lets it through.
    juce::WaitableEvent released { true };
    std::atomic<int> answers { 0 };
};

struct ScratchStore
{
    // The random name keeps tests and parallel runs from sharing a store.
    juce::File file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("tessivo-update-" + juce::String::toHexString (juce::Random().nextInt64()) + ".update");
    ~ScratchStore() { file.deleteFile(); }

    UpdateChecker::Settings settings (const juce::String& address, int requestTimeoutMs = 15000) const
    {
        // The clock is left at its default; a test that needs a fixed time sets clockMs on the
        // returned copy.
        UpdateChecker::Settings s;
        s.feedAddress = address;
        s.storeFile = file;
        s.requestTimeoutMs = requestTimeoutMs;
        return s;
    }

    // What the store file on disk holds.
    juce::String value (const juce::String& key) const
    {
        // A new PropertiesFile is opened on each call so that the value comes from disk, not from
        // an earlier read. A missing key gives an empty string.
        juce::PropertiesFile store (file, quillo::update::updateStoreOptions());
        return store.getValue (key);
    }

    void write (const juce::String& key, const juce::String& value) const
    {
        juce::PropertiesFile store (file, quillo::update::updateStoreOptions());
        store.setValue (key, value);
        // Saved at once, because the checker under test opens the same file by itself.
        store.saveIfNeeded();
    }
};

// Waits, pumping the message loop, until the checker's fetch has ended (bounded).
bool waitIdle (const UpdateChecker& checker)
{
    // At most 1000 rounds of 10 ms, about ten seconds. When no fetch was queued it returns true at
    // once, so rows that are not due pass through here too.
    for (int i = 0; i < 1000 && checker.isChecking(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return ! checker.isChecking();
}
} // namespace

TEST (UpdateChecker, versionTextsAreValidatedByTheirComponents)
{
    struct Row { const char* text; std::vector<int> numbers; };
    // An empty list means refused. Accepted are one to four components of digits, with outer
    // spaces trimmed: 999999 passes with six digits, 1234567 fails with seven, and "1..5" fails on
    // its empty component.
    const Row rows[] = {
        { "1.0.10", { 1, 0, 10 } }, { "2", { 2 } }, { " 1.1 ", { 1, 1 } }, { "1.0.4.0", { 1, 0, 4, 0 } },
        { "999999.0", { 999999, 0 } }, { "v1.0.5", {} }, { "1.0.5-beta", {} }, { "1..5", {} },
        { "1.0.0.0.1", {} }, { "1.1234567", {} }, { "", {} }, { ".", {} }, { "1.", {} }, { "1.-2", {} },
    };
    for (const auto& row : rows)
    {
        const auto got = quillo::update::parseVersionNumbers (row.text);
        std::vector<int> numbers (got.begin(), got.end());
        EXPECT_EQ (numbers, row.numbers) << row.text;
    }
}

TEST (UpdateChecker, feedDocumentsGiveTheirTrimmedValidLatest)
{
    struct Row { const char* feed; const char* latest; };
    // A bare JSON number is taken as its text, so 1.1 gives "1.1". A wrong key, an array or broken
    // JSON gives an empty string rather than an error.
    const Row rows[] = {
        { R"({"latest":"1.0.5"})", "1.0.5" }, { R"({"latest":" 1.1 "})", "1.1" }, { R"({"latest":1.1})", "1.1" },
        { R"({"latest":"v1.2"})", "" }, { R"({"version":"1.2"})", "" }, { R"(["1.2"])", "" }, { "not json", "" },
        { "", "" }, { R"({"latest":"1.0.0.0.0"})", "" },
    };
    for (const auto& row : rows)
        EXPECT_EQ (UpdateChecker::parseLatest (row.feed), juce::String (row.latest)) << row.feed;
}

TEST (UpdateChecker, theFeedAndTheDownloadPageComeFromOneSite)
{
    using namespace quillo::update;
    struct Row { const char* site; const char* feed; const char* page; };
    // The second row has outer spaces and a final slash; both must go, or the joined address would
    // contain "//version.json".
    for (const auto& row : { Row { "https://maker.example", "https://maker.example/version.json",
                                   "https://maker.example/tessivo/download" },
                             Row { " https://maker.example/ ", "https://maker.example/version.json",
                                   "https://maker.example/tessivo/download" },
                             Row { "", "", "" } })
    {
        EXPECT_EQ (feedAddressFor (row.site), row.feed) << row.site;
        EXPECT_EQ (downloadPageFor (row.site), row.page) << row.site;
    }
    // This build's own pair names one host (or, built without a site, neither is set).
    EXPECT_EQ (defaultFeedAddress(), feedAddressFor (siteAddress()));
    EXPECT_EQ (downloadPageAddress(), downloadPageFor (siteAddress()));
    // Holds in a build without a site as well, where both domains are empty.
    EXPECT_EQ (juce::URL (downloadPageAddress()).getDomain(), juce::URL (defaultFeedAddress()).getDomain());
    EXPECT_EQ (downloadPageAddress().isEmpty(), defaultFeedAddress().isEmpty());
}

TEST (UpdateChecker, aStoredLatestIsOfferedOnlyWhenNewerAndEnabled)
{
    ScratchStore scratch;
    struct Row { const char* stored; const char* offered; };
    const Row rows[] = { { "1.0.10", "1.0.10" }, { "1.0.4.0", "" }, { "1.0", "" }, { "2", "2" }, { "1.0.4", "" },
                         { "1.0.5", "1.0.5" }, { "v2", "" }, { "", "" } };
    for (const auto& row : rows)
    {
        scratch.write ("latest", row.stored);
        // A check written just now keeps the day gate shut, and the feed address is empty, so the
        // offer can come only from the store.
        scratch.write ("lastCheck", juce::String (juce::Time::currentTimeMillis()));
        UpdateChecker checker (scratch.settings (""));
        checker.checkIfDue (true);
        EXPECT_EQ (checker.availableUpdate(), juce::String (row.offered)) << row.stored;
        // Switching checks off hides the offer of the same checker, although the store still holds
        // the version.
        checker.checkIfDue (false);
        EXPECT_EQ (checker.availableUpdate(), juce::String()) << row.stored;
    }
}

TEST (UpdateChecker, theDayGateOpensAtExactlyTwentyFourHoursAndForAFutureTime)
{
    LocalFeedServer server;
    server.set ("/version.json", { 200, R"({"latest":"1.0.9"})", {} });

    struct Row { juce::int64 agoMs; bool due; };
    // 24 hours are 86400000 ms, so the first two rows sit on either side of the limit. A negative
    // age is a stored time in the future, as after the clock was set back; it counts as due, or
    // checks could stop until that time came.
    const Row rows[] = { { 86399999, false }, { 86400000, true }, { 10 * 86400000LL, true }, { 0, false },
                         { -1, true }, { -3600000, true } };
    const juce::int64 now = 1800000000000;
    for (const auto& row : rows)
    {
        ScratchStore scratch;
        // The rows share one server, so each is judged by the increase in its count.
        const auto before = server.requests ("/version.json");
        scratch.write ("lastCheck", juce::String (now - row.agoMs));
        auto settings = scratch.settings (server.url ("/version.json"));
        settings.clockMs = [now] { return now; };
        UpdateChecker checker (settings);
        checker.checkIfDue (true);
        ASSERT_TRUE (waitIdle (checker));
        EXPECT_EQ (server.requests ("/version.json") - before, row.due ? 1 : 0) << row.agoMs;
        EXPECT_EQ (scratch.value ("latest"), row.due ? "1.0.9" : "") << row.agoMs;
        EXPECT_EQ (checker.availableUpdate(), row.due ? "1.0.9" : "") << row.agoMs;
        // A due check moves the time to now; one that is not due leaves it, so the first row still
        // reads now - 86399999.
        EXPECT_EQ (scratch.value ("lastCheck"), juce::String (row.due ? now : now - row.agoMs)) << row.agoMs;
    }
}

TEST (UpdateChecker, theGateCountsFromTheQueuedCheck)
{
    // The boundary itself, without the clock's drift during the test: a check just
    // written is not due again, however the fetch ended.
    LocalFeedServer server;
    ScratchStore scratch;
    // "/gone" is not in the table, so the server answers 404 and the fetch yields no version.
    UpdateChecker checker (scratch.settings (server.url ("/gone")));
    checker.checkIfDue (true);
    ASSERT_TRUE (waitIdle (checker));
    EXPECT_EQ (server.requests ("/gone"), 1);
    // A missing entry would read as 0 and make the age far larger than a day, so this also proves
    // that the failed check was recorded.
    const auto written = scratch.value ("lastCheck").getLargeIntValue();
    EXPECT_LE (juce::Time::currentTimeMillis() - written, 86399999);

    checker.checkIfDue (true);
    ASSERT_TRUE (waitIdle (checker));
    EXPECT_EQ (server.requests ("/gone"), 1);
    EXPECT_EQ (scratch.value ("latest"), "");
}

TEST (UpdateChecker, onlyAPlainOkAnswerWithAValidLatestIsStored)
{
    LocalFeedServer server;
    // Valid JSON with a valid version, 5027 bytes long, so only its size can be the reason to
    // refuse it.
    juce::String big = R"({"latest":"1.0.9","pad":")";
    big << juce::String::repeatedString ("x", 5000) << "\"}";
    server.set ("/ok", { 200, R"({"latest":" 1.1 "})", {} });
    // The refused statuses carry a usable version in their body, which shows that the status alone
    // decides.
    server.set ("/moved", { 301, R"({"latest":"1.0.9"})", "Location: /ok\r\n" });
    server.set ("/missing", { 404, R"({"latest":"1.0.9"})", {} });
    server.set ("/big", { 200, big, {} });
    server.set ("/text", { 200, "latest = 1.0.9", {} });
    server.set ("/letter", { 200, R"({"latest":"1.0.9-beta"})", {} });
    server.set ("/dots", { 200, R"({"latest":"1..9"})", {} });
    server.set ("/five", { 200, R"({"latest":"1.0.0.0.9"})", {} });
    server.set ("/seven", { 200, R"({"latest":"1.1234567"})", {} });

    struct Row { const char* path; const char* stored; };
    const Row rows[] = { { "/ok", "1.1" }, { "/moved", "" }, { "/missing", "" }, { "/big", "" }, { "/text", "" },
                         { "/letter", "" }, { "/dots", "" }, { "/five", "" }, { "/seven", "" } };
    for (const auto& row : rows)
    {
        ScratchStore scratch;
        UpdateChecker checker (scratch.settings (server.url (row.path)));
        checker.checkIfDue (true);
        ASSERT_TRUE (waitIdle (checker)) << row.path;
        EXPECT_EQ (server.requests (row.path), 1) << row.path;
        EXPECT_EQ (scratch.value ("latest"), juce::String (row.stored)) << row.path;
    }
    // The redirect was not followed.
    EXPECT_EQ (server.requests ("/ok"), 1);
}

TEST (UpdateChecker, anHttpsFeedThatDoesNotSpeakTlsGivesNothing)
{
    LocalFeedServer server;
    ScratchStore scratch;
    server.set ("/version.json", { 200, R"({"latest":"1.9"})", {} });
    // The server speaks plain HTTP only, so the handshake cannot succeed; three seconds bound the
    // attempt.
    UpdateChecker checker (scratch.settings (server.url ("/version.json").replace ("http://", "https://"), 3000));
    checker.checkIfDue (true);
    ASSERT_TRUE (waitIdle (checker));
    EXPECT_EQ (scratch.value ("latest"), "");
    EXPECT_EQ (checker.availableUpdate(), "");
}

TEST (UpdateChecker, twoDueCallsQueueOneFetch)
{
    LocalFeedServer server;
    ScratchStore scratch;
    server.set ("/hold", { 200, R"({"latest":"1.2"})", {} });
    UpdateChecker checker (scratch.settings (server.url ("/hold")));
    checker.checkIfDue (true);
    // The first fetch cannot have ended yet, since "/hold" is not released until both calls are
    // made.
    checker.checkIfDue (true);
    EXPECT_TRUE (checker.isChecking());
    server.release();
    ASSERT_TRUE (waitIdle (checker));
    EXPECT_EQ (server.requests ("/hold"), 1);
    EXPECT_EQ (checker.availableUpdate(), "1.2");
}

TEST (UpdateChecker, aSlowServerCannotDelayTheCheckersDestruction)
{
    LocalFeedServer server;
    ScratchStore scratch;
    server.set ("/hold", { 200, R"({"latest":"1.3"})", {} });
    auto checker = std::make_unique<UpdateChecker> (scratch.settings (server.url ("/hold")));
    checker->checkIfDue (true);
    // Sleeps without pumping messages, so the request has to leave from another thread.
    for (int i = 0; i < 500 && server.requests ("/hold") == 0; ++i)
        juce::Thread::sleep (10);
    ASSERT_EQ (server.requests ("/hold"), 1);

    // The server still holds the answer: a destructor that waited for it would never
    // return before the release below.
    checker.reset();
    EXPECT_EQ (server.answered(), 0);

    // The fetch goes on with the state it co-owns and still stores its answer.
    server.release();
    // With the checker gone, only the file can show the end of the fetch.
    for (int i = 0; i < 1000 && scratch.value ("latest").isEmpty(); ++i)
        juce::Thread::sleep (10);
    EXPECT_EQ (scratch.value ("latest"), "1.3");
}

TEST (UpdateChecker, aRequestThatNeverEndsIsCutOffByTheTotalTimeOut)
{
    LocalFeedServer server;
    ScratchStore scratch;
    // The time-out is 300 ms while the trickle can last a minute, well beyond what waitIdle()
    // allows, so passing means the checker ended the request itself.
    UpdateChecker checker (scratch.settings (server.url ("/trickle"), 300));
    checker.checkIfDue (true);
    ASSERT_TRUE (waitIdle (checker));
    EXPECT_EQ (scratch.value ("latest"), "");
}

TEST (UpdateChecker, theStoreLivesBesideTheSettings)
{
    const auto file = quillo::update::updateStoreOptions().getDefaultFile();
    EXPECT_EQ (file.getFileName(), "Quillo Pro.update");
    EXPECT_EQ (file.getParentDirectory().getFileName(), "Orvanta Audio");
    // Checked from the file name upwards: the settings folder must lie directly in the user's
    // application data folder.
    EXPECT_EQ (file.getParentDirectory().getParentDirectory(),
               juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory));
}

TEST (UpdateChecker, theSharedCheckerLivesWhileHeld)
{
    // The first pointer is still held when the second is asked for, so both must share one
    // checker.
    auto a = quillo::update::sharedUpdateChecker();
    auto b = quillo::update::sharedUpdateChecker();
    EXPECT_EQ (a.get(), b.get());
}

#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <functional>
#include <memory>

// Asks the maker's version feed at most once a day which version is the latest, keeps
// the answer in the per-user update store and says whether it is newer than this build.
// The check sends nothing but the request for the feed document.
namespace quillo::update
{
// The version this build reports to the user and compares the feed against.
juce::String builtInVersion();

// The maker's site this build was configured with, without a trailing "/" (empty: none).
juce::String siteAddress();
// A site's version feed, "<site>/version.json", and its download page; empty for no site. Pure.
juce::String feedAddressFor (const juce::String& site);
juce::String downloadPageFor (const juce::String& site);
// The feed this build asks (empty: checks are off) and the page its Update button opens:
// both on the one site of the build.
juce::String defaultFeedAddress();
juce::String downloadPageAddress();

// The components of a version text ("1.0.10" -> 1, 0, 10); empty unless the trimmed text
// has 1 to 4 dot-separated components of 1 to 6 decimal digits each. Pure.
juce::Array<int> parseVersionNumbers (const juce::String& text);

// The per-user store "Quillo Pro.update" in "Orvanta Audio".
juce::PropertiesFile::Options updateStoreOptions();

class UpdateChecker
{
public:
    struct Settings
    {
        juce::String feedAddress = defaultFeedAddress();
        juce::File storeFile;          // empty: the per-user store
        int connectionTimeoutMs = 8000;
        int requestTimeoutMs = 15000;  // the whole request, connection and body together
        std::function<juce::int64()> clockMs; // empty: the system clock, ms since 1970 (UTC)
    };

    UpdateChecker();
    explicit UpdateChecker (Settings settings);

    // message thread. Never waits for the network: a fetch still running is cancelled and
    // finishes on its own, writing into state it shares with the checker.
    ~UpdateChecker();

    // message thread: records the flag and, when enabled and 24 hours have passed since the
    // last check (or the stored time lies in the future), queues one fetch.
    void checkIfDue (bool enabled);

    // message thread: the stored latest version when it is valid, newer than this build and
    // checking is enabled; otherwise empty.
    juce::String availableUpdate() const;

    // any thread: true from a due check until its fetch has ended.
    bool isChecking() const;

    // The validated, trimmed "latest" of a feed document, or empty. Pure.
    static juce::String parseLatest (const juce::String& feedText);

    // The state a fetch shares with the checker that queued it; whichever of the two ends
    // last frees it.
    struct Shared;

private:
    std::shared_ptr<Shared> shared;

    JUCE_DECLARE_NON_COPYABLE (UpdateChecker)
};

// The process-wide checker: the live one while some view holds it, else a new one. Message thread.
std::shared_ptr<UpdateChecker> sharedUpdateChecker();
} // namespace quillo::update

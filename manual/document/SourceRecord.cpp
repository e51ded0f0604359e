/*
 * Checks a take's identity record and carries it to and from a property tree. Writing does not
 * validate, while reading rebuilds the record field by field and hands it out only after the same
 * check that callers can run themselves.
 */
#include "manual/document/SourceRecord.h"

#include "manual/document/DocumentIds.h"
#include "manual/document/ManualDocument.h"

#include <cmath>

bool SourceRecord::isValid (const SourceRecord& r)
{
    // The name, path and hash are not looked at, so a record with these empty still counts as
    // usable.
    return r.id.isNotEmpty()
           && std::isfinite (r.sampleRate) && r.sampleRate >= 8000.0 && r.sampleRate <= 384000.0
           && (r.channels == 1 || r.channels == 2)
           && r.length >= 1 && r.length <= 2147483647LL;
}

double SourceRecord::durationSeconds() const
{
    return sampleRate > 0.0 ? (double) length / sampleRate : 0.0;
}

juce::ValueTree SourceRecord::toValueTree() const
{
    using namespace quillo::manual;
    juce::ValueTree tree (ids::SOURCE);
    tree.setProperty (ids::id, id, nullptr);
    tree.setProperty (ids::name, name, nullptr);
    tree.setProperty (ids::path, path, nullptr);
    tree.setProperty (ids::sampleRate, sampleRate, nullptr);
    tree.setProperty (ids::channels, (int) channels, nullptr);
    // The cast picks the juce::int64 constructor of juce::var; where int64_t is a plain long, the
    // bare value would be ambiguous.
    tree.setProperty (ids::length, (juce::int64) length, nullptr);
    tree.setProperty (ids::hash, hash, nullptr);
    return tree;
}

std::optional<SourceRecord> SourceRecord::fromValueTree (const juce::ValueTree& tree)
{
    using namespace quillo::manual;
    if (! tree.hasType (ids::SOURCE))
        return std::nullopt;

    // Numbers go through the archive's lenient reader, so a record that went through XML reads
    // the same; anything that is not a number reads as NaN and fails the checks below.
    auto number = [&tree] (const juce::Identifier& key)
    { return readNumber (tree.getProperty (key)).value_or (std::nan ("")); };

    SourceRecord r;
    r.id = tree.getProperty (ids::id).toString();
    r.name = tree.getProperty (ids::name).toString();
    r.path = tree.getProperty (ids::path).toString();
    r.sampleRate = number (ids::sampleRate);
    const double channels = number (ids::channels);
    const double length = number (ids::length);

    // Range and wholeness are tested on the double, before the cast: converting NaN or a huge
    // value to an integer is undefined, and 1.5 channels would silently become 1.
    if (! (std::isfinite (channels) && channels >= 1.0 && channels <= 2.0 && std::floor (channels) == channels))
        return std::nullopt;
    if (! (std::isfinite (length) && length >= 1.0 && length <= 2147483647.0 && std::floor (length) == length))
        return std::nullopt;

    r.channels = (int32_t) channels;
    r.length = (int64_t) length;
    r.hash = tree.getProperty (ids::hash).toString();

    // This catches what is still untested here, an empty id and a missing or out-of-range sample
    // rate.
    if (! isValid (r))
        return std::nullopt;
    return r;
}

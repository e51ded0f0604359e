/*
 * Turns a list of notes into the bytes of a MIDI file held in memory. Tempo, track name and note
 * events are first gathered with absolute ticks, then sorted, then written as differences between
 * neighbouring ticks. The track is built in a buffer of its own because its length has to stand in
 * front of it in the file.
 */
#include "manual/session/MidiExport.h"

#include <algorithm>
#include <cmath>

namespace quillo::manual
{
namespace
{
constexpr double ticksPerSecond = 1920.0; // 960 per quarter note at 120 BPM

struct Event
{
    int64_t tick = 0;
    std::vector<uint8_t> bytes; // status byte first
};

// Seven bits per byte, high group first, with the top bit set on each byte but the last. 960
// splits into 7 and 64 and is written 0x87 0x40. Zero still gives one byte, since the loop body
// runs before its test.
void putVariableLength (std::vector<uint8_t>& out, uint64_t value)
{
    // A 64-bit value needs at most ten groups of seven bits.
    uint8_t groups[10];
    int count = 0;
    do
    {
        groups[count++] = (uint8_t) (value & 0x7f);
        value >>= 7;
    } while (value != 0);
    while (count > 1)
        out.push_back ((uint8_t) (groups[--count] | 0x80));
    out.push_back (groups[0]);
}

void putBigEndian (std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back ((uint8_t) ((value >> (8 * i)) & 0xff));
}

// A time of the take at its tick, ties to even; nothing lies before the start.
int64_t tickOf (double seconds)
{
    // 0.5 s becomes 960 ticks. Negative times land on 0, as do NaN and infinity; the upper cap
    // keeps the cast within int64_t.
    const double ticks = std::nearbyint (seconds * ticksPerSecond);
    return std::isfinite (ticks) ? (int64_t) std::max (0.0, std::min (ticks, 4.0e15)) : 0;
}
} // namespace

std::vector<uint8_t> notesAsMidiFile (const std::vector<ManualDocument::Note>& notes, const juce::String& trackName)
{
    std::vector<Event> events;
    events.push_back ({ 0, { 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20 } }); // 500,000 us per quarter note

    Event name { 0, { 0xff, 0x03 } };
    const auto utf8 = trackName.toUTF8();
    const auto nameBytes = trackName.getNumBytesAsUTF8();
    putVariableLength (name.bytes, nameBytes);
    name.bytes.insert (name.bytes.end(), (const uint8_t*) utf8.getAddress(), (const uint8_t*) utf8.getAddress() + nameBytes);
    events.push_back (std::move (name));

    for (const auto& note : notes)
    {
        // Written as a negation so that a NaN centre is skipped along with zero and negative ones.
        if (! (note.centre > 0.0f))
            continue;
        const auto pitch = (uint8_t) std::clamp (std::round (note.effectivePitch()), 0.0, 127.0);
        // Confidence 0 gives velocity 40, 0.5 gives 75 and 1 gives 110.
        const auto velocity = (uint8_t) std::clamp (std::round ((double) note.confidence * 70.0 + 40.0), 40.0, 110.0);
        const double on = note.start + note.timeOffset;
        // The scale stretches the length from the shifted start, so the time offset moves both
        // ends alike.
        const double off = on + (note.end - note.start) * note.durationScale;
        events.push_back ({ tickOf (on), { 0x90, pitch, velocity } });
        events.push_back ({ tickOf (off), { 0x80, pitch, 0x00 } });
    }
    // The sort must be stable: tempo and name stay ahead of notes at tick 0, and a note whose two
    // ends round to the same tick keeps its note-on before its note-off.
    std::stable_sort (events.begin(), events.end(), [] (const Event& a, const Event& b) { return a.tick < b.tick; });

    std::vector<uint8_t> track;
    int64_t previousTick = 0;
    uint8_t previousStatus = 0;
    for (const auto& e : events)
    {
        putVariableLength (track, (uint64_t) std::max<int64_t> (0, e.tick - previousTick));
        previousTick = e.tick;
        const bool channelEvent = e.bytes[0] < 0xf0;
        const bool runningStatus = channelEvent && e.bytes[0] == previousStatus;
        track.insert (track.end(), e.bytes.begin() + (runningStatus ? 1 : 0), e.bytes.end());
        // Meta events are stored here too: their 0xff matches no channel status, so the next note
        // event writes its status byte in full.
        previousStatus = e.bytes[0];
    }
    track.insert (track.end(), { 0x00, 0xff, 0x2f, 0x00 });

    std::vector<uint8_t> file { 'M', 'T', 'h', 'd' };
    putBigEndian (file, 6, 4);
    putBigEndian (file, 1, 2);
    putBigEndian (file, 1, 2);
    putBigEndian (file, 960, 2);
    file.insert (file.end(), { 'M', 'T', 'r', 'k' });
    putBigEndian (file, (uint32_t) track.size(), 4);
    file.insert (file.end(), track.begin(), track.end());
    return file;
}
} // namespace quillo::manual

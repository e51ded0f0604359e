/*
 * Tests a protocol that asks a script for playhead moves over MIDI system-exclusive messages and
 * hears back whether they were done. Plain tests hand bytes to encode and decode. Fixture tests
 * run a whole bridge whose outgoing messages land in a vector and whose time is a clock the test
 * moves. There, timerCallback pings, a matching pong connects, requestSeek then sends or holds a
 * seek, and the answer enters through handleIncomingMidiMessage. Answers count only with the id of
 * the latest request, so tests read ids back from the recorded messages. The closing tests add a
 * second thread and ports that may not open.
 */
#include "host/FLStudioBridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

using quillo::host::FLStudioBridge;
using Command = FLStudioBridge::Command;
using Bytes = std::vector<std::uint8_t>;

namespace
{
// Returns the message as a vector so that tests can insert, erase or overwrite bytes. Nothing is
// range-checked on this side: id 0 or a value above 24 hours still encodes, and it is decode that
// refuses them.
Bytes encoded (Command command, std::uint32_t id, std::uint64_t value)
{
    const auto bytes = FLStudioBridge::encode ({ command, id, value });
    return Bytes (bytes.begin(), bytes.end());
}

// Rewrites the checksum so that only the change under test can make a message invalid.
Bytes withChecksumFixed (Bytes bytes)
{
    // Below three bytes there is no room for start, checksum and end, and size() - 2 would wrap
    // around for an empty vector.
    if (bytes.size() < 3)
        return bytes;
    // Counted from the end, so the checksum is found after an insert or erase too: index 15 in a
    // normal 17-byte message, 16 once a byte was inserted.
    const auto checksumIndex = bytes.size() - 2;
    std::uint8_t x = 0;
    // The sum starts at 1 because the start byte is not part of it; the end byte lies past the
    // checksum.
    for (size_t i = 1; i < checksumIndex; ++i)
        x ^= bytes[i];
    bytes[checksumIndex] = (std::uint8_t) (x & 0x7F);
    return bytes;
}

// Goes through the pointer-and-length overload, so arbitrary bytes reach the reader without first
// having to be a valid JUCE MIDI message.
std::optional<FLStudioBridge::Message> decoded (const Bytes& bytes)
{
    return FLStudioBridge::decode (bytes.data(), (int) bytes.size());
}

// A bridge on a recording port layer and a hand-driven clock: the whole protocol without a MIDI driver.
class FLStudioBridgeOnPortLayer : public ::testing::Test
{
protected:
    std::vector<juce::MidiMessage> sent;
    // Atomic because the tearing test stores it from a second thread. It starts far from zero, so
    // elapsed time since an event that never happened is not mistaken for a short one.
    std::atomic<double> clockMs { 100000.0 };
    // Must stay declared after sent and clockMs: both callbacks reach them through this, and
    // members are built in declaration order and destroyed in reverse, so the bridge never
    // outlives what it calls.
    FLStudioBridge bridge { FLStudioBridge::PortLayer { [this] (const juce::MidiMessage& m) { sent.push_back (m); },
                                                        [this] { return clockMs.load(); } } };

    // A load followed by a store, not one atomic step, so only one thread at a time may move the
    // clock. Moving it fires nothing; tests call timerCallback themselves.
    void advance (double ms) { clockMs = clockMs.load() + ms; }

    // Decodes the whole recording on each call and filters it, keeping the order of sending. Every
    // recorded message is checked along the way, so a test that only counts pings also fails on a
    // malformed seek.
    std::vector<FLStudioBridge::Message> sentCommands (Command command) const
    {
        std::vector<FLStudioBridge::Message> out;
        for (const auto& m : sent)
        {
            const auto message = FLStudioBridge::decode (m);
            EXPECT_TRUE (message.has_value()) << "the bridge sent a message its own reader refuses";
            if (message && message->command == command)
                out.push_back (*message);
        }
        return out;
    }

    // Calls the MIDI input callback directly on the calling thread, so the effects of a message
    // can be checked on the next line.
    void receive (const Bytes& bytes)
    {
        bridge.handleIncomingMidiMessage (nullptr, juce::MidiMessage (bytes.data(), (int) bytes.size()));
    }
    void answer (Command command, std::uint32_t id, std::uint64_t value = 0) { receive (encoded (command, id, value)); }

    // Returns 0 when no ping was sent. That cannot be confused with a real id, since 0 is never
    // handed out.
    std::uint32_t lastPingId() const
    {
        const auto pings = sentCommands (Command::ping);
        return pings.empty() ? 0 : pings.back().id;
    }

    std::uint32_t lastSeekId() const
    {
        const auto seeks = sentCommands (Command::seekRequest);
        return seeks.empty() ? 0 : seeks.back().id;
    }

    // The script is there: the timer pings and the script answers.
    void connect()
    {
        // Relies on this tick sending a ping, which holds for a fresh bridge. The pong must carry
        // that ping's id, so the order of the two calls matters.
        bridge.timerCallback();
        answer (Command::pong, lastPingId());
        ASSERT_TRUE (bridge.isConnected());
    }
};
} // namespace

// Checks each byte of one message against fixed values, so encode and decode cannot drift together
// unnoticed. The layout is start, three header bytes, version, command, four id bytes, five value
// bytes, checksum, end.
TEST (FLStudioBridgeProtocol, seekToZeroHasZeroValueBytesAndTheHeaderChecksum)
{
    const std::uint32_t id = 0x0ABCDEF1;
    const auto b = encoded (Command::seekRequest, id, 0);
    ASSERT_EQ (b.size(), 17u);
    EXPECT_EQ (b[0], 0xF0);
    EXPECT_EQ (b[1], 0x7D);
    EXPECT_EQ (b[2], 0x51);
    EXPECT_EQ (b[3], 0x4C);
    EXPECT_EQ (b[4], 0x01);
    EXPECT_EQ (b[5], 0x03);
    // 0x0ABCDEF1 cut into 7-bit groups: the low byte 0xF1 loses its top bit and gives 0x71, then
    // shifting right by 7 each time gives 0x3D, 0x73 and 0x55.
    EXPECT_EQ (Bytes (b.begin() + 6, b.begin() + 10), (Bytes { 0x71, 0x3D, 0x73, 0x55 })); // least significant first
    EXPECT_EQ (Bytes (b.begin() + 10, b.begin() + 15), Bytes (5, 0));
    // The five zero value bytes are left out of this expression because XOR with zero changes
    // nothing.
    EXPECT_EQ (b[15], 0x7D ^ 0x51 ^ 0x4C ^ 0x01 ^ 0x03 ^ 0x71 ^ 0x3D ^ 0x73 ^ 0x55);
    EXPECT_EQ (b[16], 0xF7);
}

TEST (FLStudioBridgeProtocol, idAndValueTravelInSevenBitGroupsLeastSignificantFirst)
{
    struct Case
    {
        Command command;
        std::uint32_t id;
        std::uint64_t value;
        Bytes idBytes, valueBytes;
    };
    // For 86,400,000 the lowest group is 0; dividing by 128 gives 675,000, whose remainder by 128
    // is 56 (0x38), then 5,273 leaves 25 (0x19) and 41 (0x29) remains. The pong row has more bits
    // than fit, and the excess high bits are dropped.
    const Case cases[] = {
        { Command::ping, 1, 0, { 0x01, 0, 0, 0 }, { 0, 0, 0, 0, 0 } },
        { Command::seekRequest, 0x0FFFFFFF, 86'400'000, { 0x7F, 0x7F, 0x7F, 0x7F }, { 0x00, 0x38, 0x19, 0x29, 0x00 } },
        { Command::seekConfirmed, 0x80, 1'234'567, { 0x00, 0x01, 0, 0 }, { 0x07, 0x2D, 0x4B, 0x00, 0x00 } },
        { Command::pong, 0x1FFFFFFF, 0x7FFFFFFFFull, { 0x7F, 0x7F, 0x7F, 0x7F }, { 0x7F, 0x7F, 0x7F, 0x7F, 0x7F } }, // kept to 28 and 35 bits
    };
    for (const auto& c : cases)
    {
        const auto b = encoded (c.command, c.id, c.value);
        SCOPED_TRACE (juce::String::toHexString (b.data(), (int) b.size()).toStdString());
        EXPECT_EQ (b[5], (std::uint8_t) c.command);
        EXPECT_EQ (Bytes (b.begin() + 6, b.begin() + 10), c.idBytes);
        EXPECT_EQ (Bytes (b.begin() + 10, b.begin() + 15), c.valueBytes);
        std::uint8_t x = 0;
        for (int i = 1; i <= 15; ++i)
            x ^= b[(size_t) i];
        EXPECT_EQ (x, 0) << "the checksum makes the 15 data bytes XOR to zero";
        // MIDI reserves bytes with the top bit set for status, so anything above 0x7F inside the
        // message would break it on a real port.
        for (int i = 1; i <= 15; ++i)
            EXPECT_LE (b[(size_t) i], 0x7F);
    }
}

TEST (FLStudioBridgeProtocol, everyCommandSurvivesTheRoundTrip)
{
    // Commands are numbered 1 to 5 without gaps. The ids cover one group, two full groups and all
    // 28 bits; the values run from zero up to the 24-hour limit.
    for (int command = 1; command <= 5; ++command)
        for (const std::uint32_t id : { 1u, 0x3FFFu, 0x0FFFFFFFu })
            for (const std::uint64_t value : { 0ull, 999ull, 86'400'000ull })
            {
                const auto message = decoded (encoded ((Command) command, id, value));
                ASSERT_TRUE (message.has_value()) << command << " " << id << " " << value;
                EXPECT_EQ ((int) message->command, command);
                EXPECT_EQ (message->id, id);
                EXPECT_EQ (message->value, value);

                // Through a JUCE MIDI message, as the input port delivers it.
                const auto bytes = FLStudioBridge::encode ({ (Command) command, id, value });
                const auto viaMidi = FLStudioBridge::decode (juce::MidiMessage (bytes.data(), (int) bytes.size()));
                ASSERT_TRUE (viaMidi.has_value());
                EXPECT_EQ (viaMidi->value, value);
            }
}

// Each row breaks one rule. Rows that change a header, command or length repair the checksum
// afterwards, as otherwise the checksum alone would refuse them and the rule named in the label
// would go untested.
TEST (FLStudioBridgeProtocol, malformedForeignAndCorruptedMessagesAreRefused)
{
    const auto good = encoded (Command::seekConfirmed, 4242, 60'000);
    // The unaltered message must be accepted first; if it were not, all the refusals below would
    // prove nothing.
    ASSERT_TRUE (decoded (good).has_value());

    // The helpers take the vector by value, so each row starts from an untouched copy of good.
    auto insert = [] (Bytes b, size_t at, std::uint8_t v) { b.insert (b.begin() + (long) at, v); return b; };
    auto erase = [] (Bytes b, size_t at) { b.erase (b.begin() + (long) at); return b; };
    auto set = [] (Bytes b, size_t at, std::uint8_t v) { b[at] = v; return b; };

    Bytes highBit = good; // a data byte of 0x80 with the XOR still zero: only the 7-bit rule catches it
    highBit[12] ^= 0x80;
    highBit[15] ^= 0x80;

    const std::pair<const char*, Bytes> cases[] = {
        { "16 data bytes", withChecksumFixed (insert (good, 14, 0x00)) },
        { "14 data bytes", withChecksumFixed (erase (good, 14)) },
        { "wrong version byte", withChecksumFixed (set (good, 4, 0x02)) },
        { "other manufacturer", withChecksumFixed (set (good, 1, 0x7E)) },
        { "other format bytes", withChecksumFixed (set (good, 2, 0x52)) },
        { "data byte 0x80", highBit },
        { "checksum off by one", set (good, 15, (std::uint8_t) (good[15] ^ 0x01)) },
        { "one flipped value bit", set (good, 11, (std::uint8_t) (good[11] ^ 0x04)) },
        { "command 0", withChecksumFixed (set (good, 5, 0x00)) },
        { "command 6", withChecksumFixed (set (good, 5, 0x06)) },
        { "value beyond 24 hours", encoded (Command::seekConfirmed, 4242, 86'400'001) },
        { "id 0, never handed out", encoded (Command::pong, 0, 0) },
        { "no end byte", set (good, 16, 0x00) },
        { "no start byte", set (good, 0, 0x90) },
        { "empty", Bytes {} },
        { "just F0 F7", Bytes { 0xF0, 0xF7 } },
    };
    for (const auto& [what, bytes] : cases)
        EXPECT_FALSE (decoded (bytes).has_value()) << what;

    // The length is the valid 17, so only a check of the pointer itself can refuse this before it
    // is read.
    EXPECT_FALSE (FLStudioBridge::decode (nullptr, 17).has_value());
    EXPECT_FALSE (FLStudioBridge::decode (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100)).has_value());
    // createSysExMessage adds the start and end bytes itself, so 16 data bytes become an 18-byte
    // message, one longer than the protocol allows.
    const std::uint8_t sixteen[16] = { 0x7D, 0x51, 0x4C, 0x01, 0x04 };
    EXPECT_FALSE (FLStudioBridge::decode (juce::MidiMessage::createSysExMessage (sixteen, 16)).has_value());
}

TEST_F (FLStudioBridgeOnPortLayer, withoutAReplyTheBridgeRefusesSeeksAndSendsOnlyPings)
{
    EXPECT_TRUE (bridge.hasPorts());
    EXPECT_FALSE (bridge.isConnected());
    EXPECT_FALSE (bridge.requestSeek (1000, true));
    EXPECT_FALSE (bridge.requestSeek (1000, false));
    EXPECT_FALSE (bridge.hasPendingSeek());
    // 100 ticks of 33 ms cover 3.3 s, long enough for repeated pings, none of which is answered.
    for (int i = 0; i < 100; ++i)
    {
        bridge.timerCallback();
        advance (33);
    }
    EXPECT_TRUE (sentCommands (Command::seekRequest).empty());
    EXPECT_FALSE (sentCommands (Command::ping).empty());
    EXPECT_FALSE (bridge.isConnected());
}

TEST_F (FLStudioBridgeOnPortLayer, timerPingsOnceASecondWithFreshIds)
{
    bridge.timerCallback(); // first tick: never pinged before
    ASSERT_EQ (sentCommands (Command::ping).size(), 1u);
    // 29 ticks of 33 ms add up to 957 ms, just short of the one-second interval.
    for (int i = 0; i < 29; ++i) // ~0.96 s of ticks
    {
        advance (33);
        bridge.timerCallback();
    }
    EXPECT_EQ (sentCommands (Command::ping).size(), 1u);
    // 957 + 45 = 1002 ms since the first ping, so the next tick is due to send.
    advance (45);
    bridge.timerCallback();
    const auto pings = sentCommands (Command::ping);
    ASSERT_EQ (pings.size(), 2u);
    EXPECT_NE (pings[0].id, 0u);
    // Ids count up within 28 bits, the most that four 7-bit groups hold. After 0x0FFFFFFF the mask
    // gives 0, which the reader refuses, so the count goes on at 1.
    auto expectedNext = (pings[0].id + 1) & 0x0FFFFFFFu; // 28 bits, 0 skipped
    if (expectedNext == 0)
        expectedNext = 1;
    EXPECT_EQ (pings[1].id, expectedNext);
    EXPECT_EQ (pings[0].value, 0u);
}

TEST_F (FLStudioBridgeOnPortLayer, onlyAPongToTheLatestPingConnectsAndItLastsThreeAndAHalfSeconds)
{
    bridge.timerCallback();
    const auto oldPing = lastPingId();
    // A full second makes the next tick send a second ping, which turns the first id into an
    // outdated one.
    advance (1000);
    bridge.timerCallback();
    ASSERT_NE (lastPingId(), oldPing);

    answer (Command::pong, oldPing);
    EXPECT_FALSE (bridge.isConnected()) << "a pong to an older ping is not a reply";
    answer (Command::ping, lastPingId());
    EXPECT_FALSE (bridge.isConnected()) << "our own command echoed back is not a reply";
    answer (Command::pong, lastPingId());
    EXPECT_TRUE (bridge.isConnected());

    // The limit is exclusive: at 3499 ms after the pong the bridge still counts as connected, at
    // exactly 3500 ms it does not.
    advance (3499);
    EXPECT_TRUE (bridge.isConnected());
    advance (1);
    EXPECT_FALSE (bridge.isConnected());
}

TEST_F (FLStudioBridgeOnPortLayer, seekIsSentConfirmedAndTheConfirmedPositionRead)
{
    connect();
    EXPECT_FALSE (bridge.readConfirmedPosition().has_value()) << "nothing confirmed yet";

    ASSERT_TRUE (bridge.requestSeek (0, true));
    const auto seeks = sentCommands (Command::seekRequest);
    ASSERT_EQ (seeks.size(), 1u);
    EXPECT_EQ (seeks[0].value, 0u);
    EXPECT_TRUE (bridge.isSeekAwaitingAnswer());

    advance (12);
    // The confirmed 61,250 ms differs from the requested 0 on purpose of the check: the position
    // read back has to come from the answer, not from the request.
    answer (Command::seekConfirmed, seeks[0].id, 61'250);
    EXPECT_FALSE (bridge.isSeekAwaitingAnswer());
    EXPECT_FALSE (bridge.seekRejected.load());
    const auto position = bridge.readConfirmedPosition();
    ASSERT_TRUE (position.has_value());
    EXPECT_DOUBLE_EQ (position->seconds, 61.25);
    // The record pairs the position with the clock at the moment the answer arrived, 12 ms after
    // the seek was sent.
    EXPECT_DOUBLE_EQ (position->atMs, clockMs.load());
    EXPECT_EQ (bridge.confirmSeq.load(), 2) << "the record's counter moves before and after each write";

    // A record caught while it is being written (odd counter) is not read; finished, it is.
    bridge.confirmSeq.fetch_add (1);
    // The counter went from 2 to 3 without a write. An odd value tells the reader that a write is
    // in progress, so it returns nothing rather than a half-written pair; at 4 the old record is
    // readable again.
    EXPECT_FALSE (bridge.readConfirmedPosition().has_value());
    bridge.confirmSeq.fetch_add (1);
    EXPECT_TRUE (bridge.readConfirmedPosition().has_value());
}

TEST_F (FLStudioBridgeOnPortLayer, rejectedSeekIsReportedUntilTheNextSeekIsSent)
{
    connect();
    ASSERT_TRUE (bridge.requestSeek (5000, true));
    answer (Command::seekRejected, lastSeekId());
    EXPECT_TRUE (bridge.seekRejected.load());
    EXPECT_FALSE (bridge.isSeekAwaitingAnswer());
    EXPECT_FALSE (bridge.readConfirmedPosition().has_value()) << "a rejection confirms no position";

    // 60 ms is past the 50 ms spacing between seeks, so the next request is sent at once and
    // clears the rejection.
    advance (60);
    ASSERT_TRUE (bridge.requestSeek (6000, true));
    EXPECT_FALSE (bridge.seekRejected.load());
    EXPECT_TRUE (bridge.isSeekAwaitingAnswer());
}

TEST_F (FLStudioBridgeOnPortLayer, answersToOlderSeeksForgedIdsAndOutOfRangeValuesChangeNothing)
{
    // Before any seek: an answer with id 0 would match the initial ids; it must not act.
    receive (encoded (Command::seekConfirmed, 0, 1000));
    // The reader refuses id 0 altogether, which is what keeps these two from matching a bridge
    // that has sent nothing yet.
    receive (encoded (Command::pong, 0, 0));
    EXPECT_FALSE (bridge.isConnected());
    EXPECT_EQ (bridge.confirmSeq.load(), 0);

    connect();
    ASSERT_TRUE (bridge.requestSeek (1000, true));
    const auto first = lastSeekId();
    advance (60);
    ASSERT_TRUE (bridge.requestSeek (2000, true));
    const auto second = lastSeekId();
    ASSERT_NE (first, second);

    answer (Command::seekConfirmed, first, 1000);
    answer (Command::seekRejected, first);
    // Ids are compared for equality: the one after the latest seek was never sent, so it is
    // refused just like the older one.
    answer (Command::seekConfirmed, second + 1, 1000);
    answer (Command::seekRequest, second, 1000); // our own command echoed back
    // The id is right here; the value is 1 ms over 24 hours, so the whole message is dropped and
    // the seek keeps waiting.
    answer (Command::seekConfirmed, second, 86'400'001);
    EXPECT_TRUE (bridge.isSeekAwaitingAnswer());
    EXPECT_FALSE (bridge.seekRejected.load());
    EXPECT_EQ (bridge.confirmSeq.load(), 0);

    answer (Command::seekConfirmed, second, 2000);
    EXPECT_FALSE (bridge.isSeekAwaitingAnswer());
    ASSERT_TRUE (bridge.readConfirmedPosition().has_value());
    EXPECT_DOUBLE_EQ (bridge.readConfirmedPosition()->seconds, 2.0);
}

TEST_F (FLStudioBridgeOnPortLayer, seekBeyondTwentyFourHoursIsRefusedAndDropsThePendingOne)
{
    connect();
    ASSERT_TRUE (bridge.requestSeek (1000, true));
    advance (10);
    ASSERT_TRUE (bridge.requestSeek (1500, false)); // within 50 ms: left pending
    EXPECT_TRUE (bridge.hasPendingSeek());
    // A refused request also cancels the held 1500, since the user has moved on from that
    // position.
    EXPECT_FALSE (bridge.requestSeek (86'400'001, true));
    EXPECT_FALSE (bridge.hasPendingSeek());
    // Well past the 50 ms spacing: had 1500 survived, this tick would send it and the count below
    // would be 2.
    advance (100);
    bridge.timerCallback();
    const auto seeks = sentCommands (Command::seekRequest);
    ASSERT_EQ (seeks.size(), 1u);
    EXPECT_EQ (seeks[0].value, 1000u);

    EXPECT_TRUE (bridge.requestSeek (86'400'000, true)) << "exactly 24 hours is allowed";
}

TEST_F (FLStudioBridgeOnPortLayer, oneSecondDragSendsAboutTwentySeeksEndingAtTheReleasePosition)
{
    connect();
    const auto dragStartMs = clockMs.load();
    std::uint64_t position = 10'000;
    // Mouse moves every 10 ms, the timer ticks every 33 ms, as the message thread interleaves them.
    for (int step = 0; step < 100; ++step)
    {
        // 100 moves of 37 ms take the position from 10,000 to 13,700. The release adds 5 more, so
        // 13,705 can only come from the last request.
        position += 37;
        EXPECT_TRUE (bridge.requestSeek (position, false));
        advance (10);
        if (step % 3 == 2)
            bridge.timerCallback();
    }
    position += 5;
    EXPECT_TRUE (bridge.requestSeek (position, true));
    EXPECT_LT (clockMs.load() - dragStartMs, 1500.0) << "still connected: pongs are not needed within the drag";

    const auto seeks = sentCommands (Command::seekRequest);
    // Seeks at least 50 ms apart over one second make about 20, plus the release. The bounds leave
    // room for how moves and ticks fall; without spacing there would be about 100.
    EXPECT_GE (seeks.size(), 18u);
    EXPECT_LE (seeks.size(), 23u);
    ASSERT_FALSE (seeks.empty());
    EXPECT_EQ (seeks.back().value, position);
    EXPECT_FALSE (bridge.hasPendingSeek());
    for (size_t i = 1; i < seeks.size(); ++i)
    {
        EXPECT_GT (seeks[i].value, seeks[i - 1].value) << "seeks follow the drag in order";
        EXPECT_NE (seeks[i].id, seeks[i - 1].id);
    }
}

TEST_F (FLStudioBridgeOnPortLayer, seekLeftPendingIsSentByTheTimerAfterFiftyMilliseconds)
{
    connect();
    ASSERT_TRUE (bridge.requestSeek (1000, true));
    advance (20);
    ASSERT_TRUE (bridge.requestSeek (1100, false));
    advance (20);
    bridge.timerCallback();
    // 20 + 20 = 40 ms is too early; the next 15 ms make it 55, and the tick then sends the held
    // position.
    EXPECT_EQ (sentCommands (Command::seekRequest).size(), 1u) << "40 ms after the last seek: still waiting";
    advance (15);
    bridge.timerCallback();
    const auto seeks = sentCommands (Command::seekRequest);
    ASSERT_EQ (seeks.size(), 2u);
    EXPECT_EQ (seeks[1].value, 1100u);
}

TEST_F (FLStudioBridgeOnPortLayer, pendingSeekIsDiscardedOnceTheScriptFallsSilent)
{
    connect();
    ASSERT_TRUE (bridge.requestSeek (1000, true));
    advance (10);
    ASSERT_TRUE (bridge.requestSeek (2000, false));
    ASSERT_TRUE (bridge.hasPendingSeek());

    advance (3600); // no pong for over 3.5 s
    EXPECT_FALSE (bridge.isConnected());
    // Called directly instead of through the timer. A held seek must not survive the loss of the
    // connection, or it would move the playhead unexpectedly when the script came back.
    bridge.flushPendingSeek();
    EXPECT_FALSE (bridge.hasPendingSeek());
    EXPECT_EQ (sentCommands (Command::seekRequest).size(), 1u);
    EXPECT_FALSE (bridge.requestSeek (3000, true));
}

TEST_F (FLStudioBridgeOnPortLayer, confirmedPositionIsNeverReadTorn)
{
    connect();
    ASSERT_TRUE (bridge.requestSeek (1, true));
    // One id serves all the confirmations below, because it stays the latest as long as no further
    // seek is sent.
    const auto id = lastSeekId();

    // The MIDI input thread writes position n ms at clock time n; a consistent pair has seconds * 1000 == atMs.
    std::atomic<bool> stop { false };
    // Between here and the join no ASSERT may be used: returning early would destroy a running
    // std::thread, which ends the process.
    std::thread midiThread ([&]
    {
        const auto bytesFor = [id] (std::uint64_t v) { return encoded (Command::seekConfirmed, id, v); };
        // The step wraps 86,400,000 back to 1, so v stays within 1 to 24 hours and the reader
        // never refuses it.
        for (std::uint64_t v = 1; ! stop.load(); v = v % 86'400'000 + 1)
        {
            // Has to be set before the message is delivered, because the bridge takes atMs from
            // this clock while handling it.
            clockMs = (double) v;
            const auto bytes = bytesFor (v);
            bridge.handleIncomingMidiMessage (nullptr, juce::MidiMessage (bytes.data(), (int) bytes.size()));
        }
    });

    // Read while the writer runs, until enough consistent pairs were seen (bounded in time).
    int consistent = 0;
    bool torn = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    while (consistent < 20000 && ! torn && std::chrono::steady_clock::now() < end)
    {
        if (const auto position = bridge.readConfirmedPosition())
        {
            // Dividing by 1000 and multiplying back may miss the whole number by a rounding error,
            // so the product is rounded before comparing. A mix of two writes gives two different
            // numbers.
            torn = (double) std::llround (position->seconds * 1000.0) != position->atMs;
            ++consistent;
        }
    }
    stop = true;
    midiThread.join();
    EXPECT_FALSE (torn);
    EXPECT_GT (consistent, 0);
}

TEST (FLStudioBridge, bridgeOnVirtualPortsIsHarmlessWhenThePortsDoNotOpen)
{
    // On a machine without a MIDI sequencer (a container) the ports cannot open: the bridge stays idle.
    for (int round = 0; round < 3; ++round)
    {
        FLStudioBridge bridge (" test " + juce::String (round));
        // Whether virtual ports open depends on the machine, so both outcomes are accepted and
        // each has its own checks.
        if (bridge.hasPorts())
        {
            EXPECT_TRUE (bridge.isTimerRunning());
            EXPECT_FALSE (bridge.isConnected()) << "no script answers in a test";
            continue;
        }
        EXPECT_FALSE (bridge.isTimerRunning());
        EXPECT_FALSE (bridge.isConnected());
        // Without ports the tick, an incoming pong, a seek and a flush must all leave the state
        // alone; none may connect the bridge or leave a seek pending.
        bridge.timerCallback(); // nothing to send to
        const auto pong = FLStudioBridge::encode ({ Command::pong, 1, 0 });
        bridge.handleIncomingMidiMessage (nullptr, juce::MidiMessage (pong.data(), (int) pong.size()));
        EXPECT_FALSE (bridge.isConnected());
        EXPECT_FALSE (bridge.requestSeek (1000, true));
        bridge.flushPendingSeek();
        EXPECT_FALSE (bridge.hasPendingSeek());
    }

    // A bridge on a port layer with nowhere to send is idle in the same way.
    FLStudioBridge detached (FLStudioBridge::PortLayer {});
    EXPECT_FALSE (detached.hasPorts());
    // The empty layer was given neither a send function nor a clock, so this tick has to manage
    // without both.
    detached.timerCallback();
    EXPECT_FALSE (detached.isConnected());
}

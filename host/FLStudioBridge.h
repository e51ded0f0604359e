#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace quillo::host
{
// Lets the Manual-mode views move FL Studio's playhead. Two virtual MIDI ports carry short SysEx
// messages to and from a controller script inside FL Studio: pings tell whether the script is there,
// seek requests move the song position, and the script confirms or rejects each seek.
// One bridge serves the whole process (QuilloAudioProcessor::getFLStudioBridge).
class FLStudioBridge : public juce::Timer, public juce::MidiInputCallback
{
public:
    enum class Command : int
    {
        ping = 1,          // bridge -> script: new id, value 0
        pong = 2,          // script -> bridge: id of the ping answered
        seekRequest = 3,   // bridge -> script: new id, target song position in ms
        seekConfirmed = 4, // script -> bridge: id of the seek, position reached in ms
        seekRejected = 5   // script -> bridge: id of the seek
    };

    // One protocol message: 17 bytes on the wire, F0 ... F7.
    struct Message
    {
        Command command = Command::ping;
        std::uint32_t id = 0;    // 28 bits
        std::uint64_t value = 0; // 35 bits on the wire, at most maxPositionMs accepted
    };

    static constexpr int messageBytes = 17;
    static constexpr std::uint64_t maxPositionMs = 86'400'000; // 24 hours
    static constexpr double replyTimeoutMs = 3500.0;
    static constexpr double pingIntervalMs = 1000.0;
    static constexpr double seekIntervalMs = 50.0;
    static constexpr int timerIntervalMs = 33;

    // The whole SysEx message, F0 to F7, for a command, an id and a value (both kept to their bit widths).
    static std::array<std::uint8_t, messageBytes> encode (const Message& message);

    // The message, when the bytes are exactly one well-formed message of this protocol: the right length,
    // F0 and F7 around 15 data bytes, our manufacturer and format bytes, protocol version 1, a known
    // command, 7-bit data, a matching checksum, a non-zero id and a value of at most maxPositionMs.
    // Anything else comes back empty.
    static std::optional<Message> decode (const std::uint8_t* bytes, int numBytes);
    static std::optional<Message> decode (const juce::MidiMessage& message);

    // The port layer, separated so that the protocol runs the same without a MIDI driver: `send`
    // delivers one message to the script (message thread), `nowMs` is the millisecond clock (any thread).
    struct PortLayer
    {
        std::function<void (const juce::MidiMessage&)> send;
        std::function<double()> nowMs;
    };

    // message thread: opens the virtual ports "Tessivo Bridge Return" + suffix (input) and
    // "Tessivo Bridge Commands" + suffix (output); with both open, starts listening and the 33 ms timer.
    // When either cannot be created (no MIDI sequencer) the bridge stays idle and never connects.
    explicit FLStudioBridge (const juce::String& suffix);

    // message thread: a bridge on a given port layer instead of virtual ports, timer not started;
    // the owner drives timerCallback and feeds handleIncomingMidiMessage itself.
    explicit FLStudioBridge (PortLayer layer);

    ~FLStudioBridge() override; // message thread

    // message thread: both ports exist (the view reports them unavailable otherwise).
    bool hasPorts() const { return portsOpen; }

    // message thread: ports open and the script answered a ping within the last 3.5 s.
    bool isConnected() const;

    // message thread: asks the script to move the playhead to `milliseconds`; `final` on release of a
    // click or drag. Sends at once when final or 50 ms after the last seek, else leaves it to the timer.
    // Refuses (false, nothing queued) when not connected or beyond 24 hours.
    bool requestSeek (std::uint64_t milliseconds, bool final);

    // message thread: sends the pending seek when connected, else drops it.
    void flushPendingSeek();

    // message thread, every 33 ms: pings once a second and sends a seek left pending by a drag.
    void timerCallback() override;

    // MIDI input thread: the script's answers. Writes atomics only.
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;

    // message thread: a sent seek has not been answered yet.
    bool isSeekAwaitingAnswer() const { return seekId.load() != answeredSeekId.load(); }

    // message thread: the position the script last confirmed, read under its sequence counter
    // (4 tries); empty when nothing was confirmed yet or the writer was busy on every try.
    struct ConfirmedPosition
    {
        double seconds = 0.0;
        double atMs = 0.0;
    };
    std::optional<ConfirmedPosition> readConfirmedPosition() const;

    // message thread: whether a seek is waiting to be sent.
    bool hasPendingSeek() const { return pendingSeek.has_value(); }

private:
    std::unique_ptr<juce::MidiOutput> commandsOut;
    std::unique_ptr<juce::MidiInput> returnIn;
    std::optional<std::uint64_t> pendingSeek; // ms, message thread only

    std::atomic<std::int32_t> pingId { 0 };

public:
    // Written on the MIDI input thread (seekId on the message thread), read by the view.
    std::atomic<std::int32_t> seekId { 0 };
    std::atomic<std::int32_t> answeredSeekId { 0 };

private:
    std::atomic<double> lastReplyMs { -1.0 }; // below 0: never

public:
    std::atomic<bool> seekRejected { false }; // the script rejected the last answered seek

    // The confirmed position, a sequence-locked record with a single writer (the MIDI input thread):
    // the counter is odd while the two values are written.
    std::atomic<std::int32_t> confirmSeq { 0 };
    std::atomic<double> confirmedSeconds { 0.0 };
    std::atomic<double> confirmedAtMs { 0.0 };

private:
    std::int32_t lastId = 0; // message thread only
    double lastPingMs = -2000.0;
    double lastSeekSentMs = 0.0;

    PortLayer layer;
    bool portsOpen = false;

    std::int32_t nextId();
    void sendCommand (Command command, std::int32_t id, std::uint64_t value);
    double now() const { return layer.nowMs(); }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FLStudioBridge)
};
} // namespace quillo::host

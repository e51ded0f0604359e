#include "host/FLStudioBridge.h"

#if JUCE_LINUX && JUCE_ALSA
 #include <alsa/asoundlib.h>
#endif

namespace quillo::host
{
namespace
{
constexpr std::uint8_t sysExStart = 0xF0;
constexpr std::uint8_t sysExEnd = 0xF7;
// 0x7D is the MIDI manufacturer ID reserved for non-commercial use; 0x51 0x4C mark this protocol.
constexpr std::uint8_t header[] = { 0x7D, 0x51, 0x4C, 0x01 };
constexpr std::uint32_t idMask = 0x0FFFFFFF;     // 28 bits
constexpr std::uint64_t valueMask = 0x7FFFFFFFF; // 35 bits

std::int32_t randomStartId()
{
    thread_local juce::Random random; // seeded randomly on each thread
    return (std::int32_t) ((std::uint32_t) random.nextInt() & idMask);
}

// JUCE's ALSA layer, asked for a virtual port without a sequencer, leaves a half-made port behind;
// asking the sequencer first keeps a machine without one (a container, a stripped system) clean.
#if ! JUCE_WINDOWS
bool midiSequencerAvailable()
{
#if JUCE_LINUX && JUCE_ALSA
    // Without the sequencer's device node there is nothing to open (and ALSA would say so on stderr).
    if (! juce::File ("/dev/snd/seq").exists())
        return false;
    snd_seq_t* handle = nullptr;
    if (snd_seq_open (&handle, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0 || handle == nullptr)
        return false;
    snd_seq_close (handle);
    return true;
#else
    return true;
#endif
}
#endif
} // namespace

std::array<std::uint8_t, FLStudioBridge::messageBytes> FLStudioBridge::encode (const Message& message)
{
    std::array<std::uint8_t, messageBytes> bytes {};
    bytes[0] = sysExStart;
    for (int i = 0; i < 4; ++i)
        bytes[(size_t) (1 + i)] = header[i];
    bytes[5] = (std::uint8_t) ((int) message.command & 0x7F);

    const auto id = message.id & idMask;
    for (int group = 0; group < 4; ++group)
        bytes[(size_t) (6 + group)] = (std::uint8_t) ((id >> (7 * group)) & 0x7F);

    const auto value = message.value & valueMask;
    for (int group = 0; group < 5; ++group)
        bytes[(size_t) (10 + group)] = (std::uint8_t) ((value >> (7 * group)) & 0x7F);

    std::uint8_t checksum = 0;
    for (int i = 1; i <= 14; ++i)
        checksum ^= bytes[(size_t) i];
    bytes[15] = checksum;
    bytes[16] = sysExEnd;
    return bytes;
}

std::optional<FLStudioBridge::Message> FLStudioBridge::decode (const std::uint8_t* bytes, int numBytes)
{
    // The messages come from outside the process (anything may write to a virtual port): every field
    // is checked before one is acted on.
    if (bytes == nullptr || numBytes != messageBytes || bytes[0] != sysExStart || bytes[messageBytes - 1] != sysExEnd)
        return std::nullopt;

    const auto* data = bytes + 1; // the 15 data bytes between F0 and F7
    std::uint8_t checksum = 0;
    for (int i = 0; i < 15; ++i)
    {
        if (data[i] > 0x7F)
            return std::nullopt;
        checksum ^= data[i];
    }
    if (checksum != 0)
        return std::nullopt;

    for (int i = 0; i < 4; ++i)
        if (data[i] != header[i])
            return std::nullopt;

    if (data[4] < (int) Command::ping || data[4] > (int) Command::seekRejected)
        return std::nullopt;
    Message message;
    message.command = (Command) data[4];

    for (int group = 0; group < 4; ++group)
        message.id |= (std::uint32_t) data[5 + group] << (7 * group);
    for (int group = 0; group < 5; ++group)
        message.value |= (std::uint64_t) data[9 + group] << (7 * group);

    // Id 0 is never handed out; without this a message with id 0 would match before the first ping or seek.
    if (message.id == 0 || message.value > maxPositionMs)
        return std::nullopt;

    return message;
}

std::optional<FLStudioBridge::Message> FLStudioBridge::decode (const juce::MidiMessage& message)
{
    if (! message.isSysEx())
        return std::nullopt;
    return decode (message.getRawData(), message.getRawDataSize());
}

FLStudioBridge::FLStudioBridge (const juce::String& suffix)
{
    lastId = randomStartId();
    layer.nowMs = [] { return juce::Time::getMillisecondCounterHiRes(); };

   #if JUCE_WINDOWS
    // JUCE cannot create virtual MIDI ports on Windows: the bridge stays without ports.
    juce::ignoreUnused (suffix);
   #else
    if (midiSequencerAvailable())
    {
        returnIn = juce::MidiInput::createNewDevice ("Tessivo Bridge Return" + suffix, this);
        commandsOut = juce::MidiOutput::createNewDevice ("Tessivo Bridge Commands" + suffix);
    }
   #endif

    if (returnIn == nullptr || commandsOut == nullptr)
    {
        // Half a bridge cannot work: close what did open so no dead port stays visible to other programs.
        returnIn.reset();
        commandsOut.reset();
        return;
    }

    layer.send = [this] (const juce::MidiMessage& message) { commandsOut->sendMessageNow (message); };
    portsOpen = true;
    returnIn->start();
    startTimer (timerIntervalMs);
}

FLStudioBridge::FLStudioBridge (PortLayer portLayer) : layer (std::move (portLayer))
{
    lastId = randomStartId();
    if (layer.nowMs == nullptr)
        layer.nowMs = [] { return juce::Time::getMillisecondCounterHiRes(); };
    portsOpen = layer.send != nullptr;
}

FLStudioBridge::~FLStudioBridge()
{
    stopTimer();
    if (returnIn != nullptr)
        returnIn->stop();
    returnIn.reset(); // no input callback runs once the port is gone
    commandsOut.reset();
}

bool FLStudioBridge::isConnected() const
{
    const auto reply = lastReplyMs.load();
    return portsOpen && reply >= 0.0 && now() - reply < replyTimeoutMs;
}

std::int32_t FLStudioBridge::nextId()
{
    auto id = (std::int32_t) ((std::uint32_t) (lastId + 1) & idMask);
    if (id == 0)
        id = 1;
    lastId = id;
    return id;
}

void FLStudioBridge::sendCommand (Command command, std::int32_t id, std::uint64_t value)
{
    if (! portsOpen || layer.send == nullptr)
        return;
    const auto bytes = encode ({ command, (std::uint32_t) id, value });
    layer.send (juce::MidiMessage (bytes.data(), (int) bytes.size()));
}

void FLStudioBridge::timerCallback()
{
    const auto t = now();
    if (t - lastPingMs >= pingIntervalMs)
    {
        const auto id = nextId();
        pingId.exchange (id); // published before the pong can arrive
        sendCommand (Command::ping, id, 0);
        lastPingMs = t;
    }
    if (pendingSeek.has_value() && t - lastSeekSentMs >= seekIntervalMs)
        flushPendingSeek();
}

bool FLStudioBridge::requestSeek (std::uint64_t milliseconds, bool final)
{
    if (! isConnected() || milliseconds > maxPositionMs)
    {
        pendingSeek.reset();
        return false;
    }
    pendingSeek = milliseconds; // a newer request replaces an unsent one
    // A drag sends at most one seek per 50 ms; the timer sends the last position when the drag pauses.
    if (final || now() - lastSeekSentMs >= seekIntervalMs)
        flushPendingSeek();
    return true;
}

void FLStudioBridge::flushPendingSeek()
{
    if (! pendingSeek.has_value() || ! isConnected())
    {
        pendingSeek.reset();
        return;
    }
    const auto id = nextId();
    seekId.exchange (id); // published before the answer can arrive
    seekRejected = false;
    sendCommand (Command::seekRequest, id, *pendingSeek);
    pendingSeek.reset();
    lastSeekSentMs = now();
}

void FLStudioBridge::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& midi)
{
    const auto message = decode (midi);
    if (! message.has_value())
        return; // malformed, foreign or corrupted: dropped silently

    const auto id = (std::int32_t) message->id;
    switch (message->command)
    {
        case Command::pong:
            if (id == pingId.load())
                lastReplyMs = now();
            break;

        case Command::seekConfirmed:
        case Command::seekRejected:
            if (id != seekId.load())
                break; // an answer to an older seek
            seekRejected = message->command == Command::seekRejected;
            answeredSeekId = id;
            if (message->command == Command::seekConfirmed)
            {
                confirmSeq.fetch_add (1); // odd: being written
                confirmedSeconds = (double) message->value / 1000.0;
                confirmedAtMs = now();
                confirmSeq.fetch_add (1);
            }
            break;

        case Command::ping:
        case Command::seekRequest:
            break; // our own commands echoed back
    }
}

std::optional<FLStudioBridge::ConfirmedPosition> FLStudioBridge::readConfirmedPosition() const
{
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        const auto s = confirmSeq.load();
        if (s == 0 || (s & 1) != 0)
            continue;
        ConfirmedPosition position { confirmedSeconds.load(), confirmedAtMs.load() };
        if (confirmSeq.load() == s)
            return position;
    }
    return std::nullopt;
}
} // namespace quillo::host

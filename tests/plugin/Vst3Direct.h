/*
 * Builds the data of single VST3 process calls from plain values and hands it to the processor
 * inside a plug-in that JUCE has loaded. A test keeps a Transport, takes its context for each
 * call, passes that with the sample buffers and optional Changes or Events to Processor, then
 * advances the Transport by the length it processed. The plug-in reads the parameter and event
 * lists back through their VST3 interfaces while the call runs, so they must be filled before it
 * and outlive it.
 */
#pragma once

// Calls a hosted plug-in's VST3 processor directly, as a host's audio thread does, with the
// call lengths, play positions, parameter points and bus arrays a test chooses (JUCE's own
// hosting always hands over whole buffers, with parameter changes at offset 0).

#include <juce_audio_processors/juce_audio_processors.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor", "-Wsign-conversion", "-Wextra-semi", "-Wzero-as-null-pointer-constant",
                                     "-Wold-style-cast", "-Wcast-align", "-Wpedantic", "-Wunused-parameter")
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <cmath>
#include <vector>

namespace vst3direct
{
using Steinberg::int32;
using Steinberg::tresult;
namespace Vst = Steinberg::Vst;

struct Point
{
    // Counted in samples from the start of the call, not on the timeline. Nothing here sorts
    // points, so list them in rising order as VST3 expects.
    int32 offset;
    double value; // normalised
};

// The points of one parameter for one call. It is read-only to the plug-in: addPoint refuses.
class Queue final : public Vst::IParamValueQueue
{
public:
    Queue (Vst::ParamID idIn, std::vector<Point> pointsIn) : id (idIn), points (std::move (pointsIn)) {}

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return (int32) points.size(); }
    tresult PLUGIN_API getPoint (int32 index, int32& offset, Vst::ParamValue& value) override
    {
        // An index out of range leaves both outputs untouched, so the result must be checked
        // before they are used.
        if (index < 0 || index >= (int32) points.size())
            return Steinberg::kResultFalse;
        offset = points[(size_t) index].offset;
        value = points[(size_t) index].value;
        return Steinberg::kResultTrue;
    }
    tresult PLUGIN_API addPoint (int32, Vst::ParamValue, int32&) override { return Steinberg::kResultFalse; }
    tresult PLUGIN_API queryInterface (const Steinberg::TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    // The counts are constants and release deletes nothing: the test owns the object, which can
    // therefore live on the stack or inside a vector.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Vst::ParamID id;
    std::vector<Point> points;
};

class Changes final : public Vst::IParameterChanges
{
public:
    int32 PLUGIN_API getParameterCount() override { return (int32) queues.size(); }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        // The pointer leads into the vector, so adding a queue while the plug-in still holds one
        // could leave it dangling.
        return index >= 0 && index < (int32) queues.size() ? &queues[(size_t) index] : nullptr;
    }
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32&) override { return nullptr; }
    tresult PLUGIN_API queryInterface (const Steinberg::TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    std::vector<Queue> queues;
};

// Note-on events at offsets within one call.
class Events final : public Vst::IEventList
{
public:
    void addNoteOn (int32 offset, Steinberg::int16 pitch)
    {
        // Zeroed first, so the fields not set below, such as bus, channel and musical position,
        // are 0.
        Vst::Event e {};
        e.type = Vst::Event::kNoteOnEvent;
        e.sampleOffset = offset;
        e.noteOn.pitch = pitch;
        e.noteOn.velocity = 0.8f;
        // In VST3, -1 means that the host gives the note no id of its own.
        e.noteOn.noteId = -1;
        events.push_back (e);
    }

    int32 PLUGIN_API getEventCount() override { return (int32) events.size(); }
    tresult PLUGIN_API getEvent (int32 index, Vst::Event& e) override
    {
        if (index < 0 || index >= (int32) events.size())
            return Steinberg::kResultFalse;
        e = events[(size_t) index];
        return Steinberg::kResultTrue;
    }
    tresult PLUGIN_API addEvent (Vst::Event&) override { return Steinberg::kResultFalse; }
    tresult PLUGIN_API queryInterface (const Steinberg::TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    std::vector<Vst::Event> events;
};

// A host's transport: 120 bpm in 4/4, rolling, optionally looping over [loopStart, loopEnd)
// samples, and where each of its calls starts.
struct Transport
{
    double rate = 48000.0;
    double bpm = 120.0;
    bool rolling = true;
    int64_t position = 0;   // samples on the timeline
    int64_t continuous = 0; // samples since the host started
    int64_t loopStart = 0, loopEnd = 0; // no loop when equal

    // At 120 bpm and 48000 Hz this is 1/24000, so a quarter note lasts 24000 samples.
    double quartersPerSample() const { return bpm / (60.0 * rate); }

    Vst::ProcessContext context() const
    {
        Vst::ProcessContext c {};
        // The flags tell the plug-in which fields it may read; kPlaying is left out while the
        // transport is stopped, though the position is still filled in.
        c.state = Vst::ProcessContext::kTempoValid | Vst::ProcessContext::kTimeSigValid | Vst::ProcessContext::kProjectTimeMusicValid
                  | Vst::ProcessContext::kBarPositionValid | Vst::ProcessContext::kContTimeValid
                  | (rolling ? (Steinberg::uint32) Vst::ProcessContext::kPlaying : 0u);
        c.sampleRate = rate;
        c.projectTimeSamples = position;
        c.continousTimeSamples = continuous;
        c.tempo = bpm;
        c.timeSigNumerator = 4;
        c.timeSigDenominator = 4;
        c.projectTimeMusic = (double) position * quartersPerSample();
        // The start of the bar in quarters, four to a bar: position 120000 at the default rate and
        // tempo is quarter 5, so its bar starts at 4. Using floor keeps this right before zero
        // too, where quarter -1 gives -4.
        c.barPositionMusic = std::floor (c.projectTimeMusic / 4.0) * 4.0;
        if (loopEnd > loopStart)
        {
            c.state |= Vst::ProcessContext::kCycleActive | Vst::ProcessContext::kCycleValid;
            c.cycleStartMusic = (double) loopStart * quartersPerSample();
            c.cycleEndMusic = (double) loopEnd * quartersPerSample();
        }
        return c;
    }

    // Call it after the process call, with the same length. Continuous time runs on even when
    // stopped; the timeline position does not.
    void advance (int64_t samples)
    {
        continuous += samples;
        if (! rolling)
            return;
        // Taken before the move, so a position already at or past the loop's end plays on instead
        // of being pulled back.
        const bool inside = position < loopEnd;
        position += samples;
        // With a loop of [1000, 2000), 1900 plus 512 gives 2412, which wraps to 1412. Repeating
        // the step covers a call longer than the loop.
        if (loopEnd > loopStart && inside)
            while (position >= loopEnd)
                position -= loopEnd - loopStart;
    }
};

// The VST3 processor of a plug-in JUCE's hosting has loaded and prepared (stereo in and out).
class Processor
{
public:
    // A plug-in that is not VST3 never reaches the visitor's override, so the pointer stays null
    // and valid() returns false.
    explicit Processor (juce::AudioPluginInstance& plugin)
    {
        struct Visitor : juce::ExtensionsVisitor
        {
            void visitVST3Client (const VST3Client& client) override { found = client.getIComponentPtr(); }
            void* found = nullptr;
        } visitor;
        plugin.getExtensions (visitor);
        auto* component = static_cast<Steinberg::FUnknown*> (visitor.found);
        // This id must match the interface cast to below, because queryInterface hands back an
        // untyped pointer.
        const Steinberg::TUID iid = INLINE_UID (0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
        void* found = nullptr;
        if (component != nullptr && component->queryInterface (iid, &found) == Steinberg::kResultOk)
            processor = static_cast<Vst::IAudioProcessor*> (found);
    }
    // Gives back the reference that queryInterface added. Destroy this object before the plug-in
    // instance.
    ~Processor()
    {
        if (processor != nullptr)
            processor->release();
    }
    // A copy would release the same single reference a second time.
    Processor (const Processor&) = delete;
    Processor& operator= (const Processor&) = delete;

    // Check this first: neither form of call tests for a null processor.
    bool valid() const { return processor != nullptr; }

    // One call over `length` samples of `channels` (processed in place) from `start`.
    tresult call (std::vector<std::vector<float>>& channels, int start, int length, const Vst::ProcessContext& context,
                  Vst::IParameterChanges* changes, int32 mode = Vst::kRealtime, Vst::IEventList* events = nullptr)
    {
        // Needs two channels, each holding at least start + length samples. Both buses get these
        // pointers, so the output overwrites the input.
        float* pointers[2] = { channels[0].data() + start, channels[1].data() + start };
        input.numChannels = output.numChannels = 2;
        // Cleared on each call, since the plug-in may have set the output flags in the last one; 0
        // marks no channel as silent.
        input.silenceFlags = output.silenceFlags = 0;
        input.channelBuffers32 = pointers;
        output.channelBuffers32 = pointers;
        Vst::ProcessData data {};
        data.processMode = mode;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = length;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &input;
        data.outputs = &output;
        data.inputParameterChanges = changes;
        data.inputEvents = events;
        // ProcessData takes a non-const pointer, so the plug-in gets a copy and cannot alter the
        // caller's context.
        auto copy = context;
        data.processContext = &copy;
        return processor->process (data);
    }

    // A call with whatever bus arrays the test makes.
    tresult call (Vst::ProcessData& data) { return processor->process (data); }

private:
    Vst::IAudioProcessor* processor = nullptr;
    Vst::AudioBusBuffers input {}, output {};
};
} // namespace vst3direct

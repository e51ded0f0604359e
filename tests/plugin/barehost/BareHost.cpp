// A host as bare as a plug-in can meet: it opens the VST3 module itself, makes instances of its
// audio component, hands each a state, deletes them after a given time, then ends the module
// (ModuleExit) and closes it as hosts do when a rescan, a closed project or the last removed
// instance lets it go, and lives on for a while. A plug-in whose code still runs after that
// ends this process with a crash. Nothing of JUCE is used here: only the SDK's interfaces.
//
// bare-host MODULE STATE INSTANCES DELETE_AFTER_MS [GATE]
// With GATE, that file is removed two seconds after the module was closed (a disk that answers
// again), and the process lives two seconds more.

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsthostapplication.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <limits.h>
#include <string>
#include <thread>
#include <vector>

using namespace Steinberg;

namespace
{
// The interface ids this host asks for or answers to, written out as values, so nothing here
// refers to the SDK's own iid objects.
const TUID funknownId = INLINE_UID (0x00000000, 0x00000000, 0xC0000000, 0x00000046);
const TUID hostApplicationId = INLINE_UID (0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
const TUID componentId = INLINE_UID (0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
const TUID streamId = INLINE_UID (0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);

// An array parameter decays to a pointer, so sizeof (a) would compare only as many bytes as a
// pointer has; sizeof (TUID) compares all 16.
bool same (const TUID a, const TUID b) { return std::memcmp (a, b, sizeof (TUID)) == 0; }

// What each component gets in initialize(). main keeps it on its stack for the whole run, so it
// outlives the components and the module.
class HostApplication final : public Vst::IHostApplication
{
public:
    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        const char* text = "Bare host";
        for (int i = 0; i < 128; ++i)
        {
            name[i] = (char16) text[i];
            if (text[i] == 0)
                break;
        }
        return kResultOk;
    }
    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kResultFalse;
    }
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (same (iid, funknownId) || same (iid, hostApplicationId))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // The count is fixed because the object is not on the heap: no number of release() calls may
    // delete it.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

// Hands a component the saved state from memory, read-only. position stays between 0 and
// bytes.size(), which read() relies on.
class MemoryStream final : public IBStream
{
public:
    explicit MemoryStream (std::vector<char> bytesIn) : bytes (std::move (bytesIn)) {}

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        // Clamps to what is left: with 10 bytes and position 8, a request for 4 gives 2, and the
        // next gives 0. The outer max turns a negative request into 0 before memcpy takes it as an
        // unsigned size.
        const auto n = (int64) std::max<int64> (0, std::min<int64> (numBytes, (int64) bytes.size() - position));
        std::memcpy (buffer, bytes.data() + position, (size_t) n);
        position += n;
        if (numBytesRead != nullptr)
            *numBytesRead = (int32) n;
        // A short read is still kResultOk; only numBytesRead tells the caller that the end was
        // reached.
        return kResultOk;
    }
    tresult PLUGIN_API write (void*, int32, int32* written) override
    {
        if (written != nullptr)
            *written = 0;
        return kResultFalse;
    }
    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : (int64) bytes.size();
        const int64 target = base + pos;
        // One past the last byte is a valid place, beyond it is not: with 10 bytes, -3 from the
        // end gives 7, while +1 from the end gives 11 and is refused with position unchanged.
        if (target < 0 || target > (int64) bytes.size())
            return kResultFalse;
        position = target;
        if (result != nullptr)
            *result = position;
        return kResultOk;
    }
    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos != nullptr)
            *pos = position;
        return kResultOk;
    }
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (same (iid, funknownId) || same (iid, streamId))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    std::vector<char> bytes;
    int64 position = 0;
};

// Whether any part of the file is still mapped into this process.
bool isMapped (const std::string& path)
{
    // /proc/self/maps lists resolved paths at the end of its lines, so a relative path or a
    // symbolic link has to be resolved before the comparison. If realpath fails, the path is
    // compared as given.
    char real[PATH_MAX];
    const std::string wanted = realpath (path.c_str(), real) != nullptr ? std::string (real) : path;
    std::ifstream maps ("/proc/self/maps");
    std::string line;
    while (std::getline (maps, line))
        if (line.size() >= wanted.size() && line.compare (line.size() - wanted.size(), wanted.size(), wanted) == 0)
            return true;
    return false;
}

void sleepMs (int ms) { std::this_thread::sleep_for (std::chrono::milliseconds (ms)); }
} // namespace

int main (int argc, char** argv)
{
    if (argc < 5)
    {
        std::fprintf (stderr, "usage: %s MODULE STATE INSTANCES DELETE_AFTER_MS [GATE]\n", argv[0]);
        return 2;
    }
    const std::string modulePath = argv[1];
    std::ifstream stateFile (argv[2], std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. A file that
    // cannot be opened yields an empty state.
    const std::vector<char> state ((std::istreambuf_iterator<char> (stateFile)), std::istreambuf_iterator<char>());
    const int instances = std::atoi (argv[3]);
    const int deleteAfterMs = std::atoi (argv[4]);
    const std::string gate = argc > 5 ? argv[5] : "";

    // RTLD_NOW makes a missing function fail here, with code 3, and not at the first call that
    // needs it.
    void* module = dlopen (modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
    {
        std::fprintf (stderr, "cannot open %s: %s\n", modulePath.c_str(), dlerror());
        return 3;
    }
    auto* entry = reinterpret_cast<bool (*) (void*)> (dlsym (module, "ModuleEntry"));
    // This local hides the C library's exit within main, so exit() further down calls ModuleExit.
    auto* exit = reinterpret_cast<bool (*)()> (dlsym (module, "ModuleExit"));
    auto* getFactory = reinterpret_cast<IPluginFactory* (*)()> (dlsym (module, "GetPluginFactory"));
    // ModuleEntry runs last, and only once all three functions were found.
    if (entry == nullptr || exit == nullptr || getFactory == nullptr || ! entry (module))
        return 4;

    IPluginFactory* factory = getFactory();
    PClassInfo audioClass {};
    bool found = false;
    for (int32 i = 0; factory != nullptr && i < factory->countClasses() && ! found; ++i)
    {
        PClassInfo info {};
        if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, "Audio Module Class") == 0)
        {
            audioClass = info;
            found = true;
        }
    }
    if (! found)
        return 5;

    HostApplication host;
    std::vector<Vst::IComponent*> components;
    for (int i = 0; i < instances; ++i)
    {
        void* object = nullptr;
        // Asking for componentId makes the returned void* an IComponent pointer, which the
        // static_cast below depends on.
        if (factory->createInstance (audioClass.cid, componentId, &object) != kResultOk || object == nullptr)
            return 6;
        auto* component = static_cast<Vst::IComponent*> (object);
        component->initialize (&host);
        MemoryStream stream (state);
        if (component->setState (&stream) != kResultOk)
            std::printf ("instance %d refused the state\n", i);
        components.push_back (component);
    }

    sleepMs (deleteAfterMs);
    const auto deleting = std::chrono::steady_clock::now();
    for (auto* component : components)
    {
        // terminate() must come before the release() that gives back the reference from
        // createInstance.
        component->terminate();
        component->release();
    }
    // The factory's code lies in the module, so it is released before ModuleExit, and dlclose
    // comes after both.
    factory->release();
    exit();
    // Taken before dlclose, so the time covers the deletions and ModuleExit but not the unloading.
    const auto deletedMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - deleting).count();
    dlclose (module);
    std::printf ("deleted and ended in %.0f ms; module %s\n", deletedMs, isMapped (modulePath) ? "still mapped" : "unmapped");
    // Flushed now, because a crash in the next seconds would lose what stdio still buffers.
    std::fflush (stdout);

    sleepMs (2000);
    if (! gate.empty())
    {
        std::remove (gate.c_str());
        sleepMs (2000);
    }
    std::printf ("survived\n");
    return 0;
}

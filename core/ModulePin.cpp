#include "core/ModulePin.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <dlfcn.h>
 #include <link.h>
#endif

namespace quillo
{
namespace
{
std::atomic<bool> pinned { false };

// Any function of this module gives the loader the module it lies in.
void addressInThisModule() {}

bool pinNow()
{
   #if JUCE_WINDOWS
    HMODULE module = nullptr;
    return GetModuleHandleExW (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                               reinterpret_cast<LPCWSTR> (reinterpret_cast<void*> (&addressInThisModule)), &module)
           != 0;
   #else
    Dl_info info {};
    link_map* module = nullptr;
    if (dladdr1 (reinterpret_cast<void*> (&addressInThisModule), &info, reinterpret_cast<void**> (&module), RTLD_DL_LINKMAP) == 0
        || info.dli_fname == nullptr)
        return false;
    // Built into the program itself: it stays until the process ends.
    link_map* program = nullptr;
    if (void* self = dlopen (nullptr, RTLD_NOW); self != nullptr && dlinfo (self, RTLD_DI_LINKMAP, &program) == 0
                                                  && program == module)
        return true;
    // Without RTLD_NOLOAD nothing is loaded a second time; RTLD_NODELETE keeps the module
    // mapped after every handle to it, the host's included, is closed. The reference this
    // takes is never given back.
    return dlopen (info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
   #endif
}
} // namespace

bool pinModuleInMemory()
{
    static std::mutex mutex;
    const std::lock_guard<std::mutex> lock (mutex);
    if (! pinned.load())
        pinned.store (pinNow());
    return pinned.load();
}

bool isModulePinned() { return pinned.load(); }
} // namespace quillo

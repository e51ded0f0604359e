#pragma once

namespace quillo
{
// Keeps the module this code lives in (the plug-in's shared library, or the program) loaded
// until the process ends, whatever its host unloads later. Called before a thread is left to
// run on its own (a job or an export stuck in a call that does not answer): such a thread
// returns into this module's code whenever its call ends, so the module must never be
// unmapped under it. The first call pins; later calls do nothing. Any thread; true once the
// module is pinned.
bool pinModuleInMemory();

// Whether pinModuleInMemory has pinned the module in this process. Any thread.
bool isModulePinned();
} // namespace quillo

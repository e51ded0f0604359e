#pragma once

#include "ara/ARAFactory.h"

namespace quillo::ara
{
// The plug-in's ARA factory record, handed to the host by the ARA entry point. Any thread.
const ARAFactory* createARAFactory();
} // namespace quillo::ara

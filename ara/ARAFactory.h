#pragma once

#include "ara/ARAHostInterfaces.h"

#include <cstdint>

namespace quillo::ara
{
class ARADocumentControllerSpecialisation;

// The static record the plug-in's ARA entry hands to the host: who the plug-in is, what it
// can do, and how the host makes a document controller.
struct ARAFactory
{
    int32_t lowestSupportedApiGeneration = 0;
    int32_t highestSupportedApiGeneration = 0;
    const char* factoryID = "";
    const char* plugInName = "";
    const char* manufacturerName = "";
    const char* informationURL = "";
    const char* version = "";
    const char* documentArchiveID = "";
    size_t compatibleDocumentArchiveIDsCount = 0;
    const char* const* compatibleDocumentArchiveIDs = nullptr;
    size_t analyzeableContentTypesCount = 0;
    const int32_t* analyzeableContentTypes = nullptr;
    uint32_t supportedPlaybackTransformationFlags = 0;
    bool supportsStoringAudioFileChunks = false;

    // message thread: a new controller for one host document; the host deletes it.
    ARADocumentControllerSpecialisation* (*createDocumentController) (const ARAFactory* entry,
                                                                      const ARADocumentControllerHostInstance* instance)
        = nullptr;
};
} // namespace quillo::ara

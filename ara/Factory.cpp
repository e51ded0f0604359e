/*
 * Fills in the record by which the host learns the plug-in's identity, its range of API
 * generations and the function that creates document controllers. createARAFactory hands out one
 * shared record.
 */
#include "ara/Factory.h"

#include "ara/DocumentController.h"

namespace quillo::ara
{
namespace
{
ARADocumentControllerSpecialisation* createController (const ARAFactory* entry,
                                                       const ARADocumentControllerHostInstance* instance)
{
    return new DocumentController (entry, instance);
}

ARAFactory makeFactory()
{
    ARAFactory f;
    f.lowestSupportedApiGeneration = 3;
    f.highestSupportedApiGeneration = 4;
    f.factoryID = "com.orvanta.quillopro.arafactory.1.0.4";
    f.plugInName = "Tessivo";
    f.manufacturerName = "Orvanta Audio";
    f.informationURL = "";
    f.version = "1.0.4";
    f.documentArchiveID = "com.orvanta.quillopro.aradocumentarchive.1";
    // The count and the pointer below describe one list, here empty, and must change together.
    f.compatibleDocumentArchiveIDsCount = 0;
    f.compatibleDocumentArchiveIDs = nullptr;
    f.analyzeableContentTypesCount = 0;
    f.analyzeableContentTypes = nullptr;
    f.supportedPlaybackTransformationFlags = 0;
    f.supportsStoringAudioFileChunks = false;
    f.createDocumentController = &createController;
    return f;
}
} // namespace

const ARAFactory* createARAFactory()
{
    // A local static is initialised once even when several threads call together, and its address
    // stays the same for later calls.
    static const ARAFactory factory = makeFactory();
    return &factory;
}
} // namespace quillo::ara

#pragma once

#include "ara/ARAModel.h"

#include <cstdint>

// What the host offers the plug-in's document controller: sample reading, notifications back to
// the host, and the host's archive bytes. The host hands these over when it creates the
// controller; each outlives the controller.
namespace quillo::ara
{
class ARAAudioAccessController
{
public:
    virtual ~ARAAudioAccessController() = default;

    // any thread, only while the host allows sample access for the source: reads
    // samplesPerChannel frames from samplePosition into one buffer per channel. False on failure.
    virtual bool readAudioSamples (ARAHostRef audioSourceHostRef, int64_t samplePosition, int64_t samplesPerChannel,
                                   float* const* buffers) = 0;
};

class ARAModelUpdateController
{
public:
    virtual ~ARAModelUpdateController() = default;

    // message thread
    virtual void notifyAudioSourceAnalysisProgress (ARAHostRef audioSourceHostRef, ARAAnalysisProgressState state,
                                                    float value) = 0;
    virtual void notifyAudioModificationContentChanged (ARAHostRef audioModificationHostRef,
                                                        ARAContentUpdateScopes scopes) = 0;
    virtual void notifyPlaybackRegionContentChanged (ARAHostRef playbackRegionHostRef, ARAContentUpdateScopes scopes) = 0;
};

class ARAArchivingController
{
public:
    virtual ~ARAArchivingController() = default;

    // message thread: 0..1 of a store or a restore the host runs.
    virtual void notifyDocumentArchivingProgress (float value) = 0;
    virtual void notifyDocumentUnarchivingProgress (float value) = 0;
};

// The host's side of one archive. message thread.
class ARAArchiveReader
{
public:
    virtual ~ARAArchiveReader() = default;
    virtual int64_t getArchiveSize() = 0;
    virtual bool readBytesFromArchive (int64_t position, int64_t length, void* buffer) = 0;
};

class ARAArchiveWriter
{
public:
    virtual ~ARAArchiveWriter() = default;
    virtual bool writeBytesToArchive (int64_t position, int64_t length, const void* buffer) = 0;
};

struct ARADocumentControllerHostInstance
{
    ARAAudioAccessController* audioAccessController = nullptr;
    ARAArchivingController* archivingController = nullptr;
    ARAModelUpdateController* modelUpdateController = nullptr;
};
} // namespace quillo::ara

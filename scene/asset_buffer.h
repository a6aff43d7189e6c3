#pragma once

// Assets the scene client serves to pages: the client answers an asset request with the request
// id, a size and a guid, and puts the bytes in the file "scene_" + guid + "_asset.shmem" of the
// scene folder, which it keeps open until the host has read it. The host reads such a file once
// and deletes it.

#include <cstdint>
#include <memory>

#include "core/qel/string.h"
#include "core/qel/vector.h"
#include "core/qz/copyable_function.h"
#include "core/qz/sync.h"
#include "scene/shmem/shmem_mapped_file.h"

namespace vrx {
namespace scene {

// A guid becomes part of a file name: 1 to 64 characters of [0-9A-Za-z-].
constexpr uint64_t kMaxAssetGuidLength = 64;
// Largest asset the host maps and copies (1 GiB); a larger announced size is a client fault.
constexpr uint64_t kMaxAssetSize = 1ull << 30;

bool IsValidAssetGuid(const qel::basic_string& guid);

// The process-wide request counter: 0, 1, 2 ... (wrapping after 2^32). Safe from any thread.
uint32_t NextAssetRequestId();

using AssetCompletion =
    qzCopyableFunction<void(uint32_t requestId, const uint8_t* bytes, uint64_t length)>;

// Reads the client's asset file of that guid once and deletes it. The completion is called
// exactly once, before the function returns: with the bytes (at most size, and at most what the
// file holds), or with (id, null, 0) when the guid or size is refused or the file cannot be read.
void ReadSharedAsset(uint32_t requestId, uint64_t size, const qel::basic_string& guid,
                     AssetCompletion completion);

struct BufferReaderCallbacks {
    // The bytes read. Required.
    qzCopyableFunction<void(const uint8_t* bytes, uint64_t length)> onShmemRead;
    // The mapping has no data. Optional.
    qzCopyableFunction<void()> onGetDataFailure;
    // The file cannot be mapped. Optional.
    qzCopyableFunction<void()> onBindFailure;
};

class BufferReader {
public:
    BufferReader(BufferReaderCallbacks callbacks, const qel::basic_string& guid);
    virtual ~BufferReader();
    BufferReader(const BufferReader&) = delete;
    BufferReader& operator=(const BufferReader&) = delete;

    // Unbinds, then maps the existing file for at most size bytes.
    void SetSize(uint64_t size);
    // Copies the bytes (with copy on) and hands them to onShmemRead.
    void Read(bool copy);
    // Opens the client's file; a missing file is a failure, never a new one.
    bool Bind(uint64_t size);
    // Unmaps and deletes the file.
    void Unbind();

    void SetFolder(const qel::basic_string& folder) { folder_ = folder; }
    const qel::basic_string& GetFileName() const { return fileName_; }
    bool HasReadCallback() const { return static_cast<bool>(callbacks_.onShmemRead); }

private:
    std::unique_ptr<ShmemMappedFile> mappedFile_;
    BufferReaderCallbacks callbacks_;
    qel::vector<uint8_t> buffer_;
    qel::basic_string guid_;
    qel::basic_string fileName_;
    qel::basic_string folder_;
    qzLock lock_;
};

// A reader of that guid in the scene folder, or null (after logging).
std::unique_ptr<BufferReader> CreateBufferReader(BufferReaderCallbacks callbacks,
                                                 const qel::basic_string& guid);

// The same in a given folder (ending in a separator); used by ReadSharedAsset and tests.
std::unique_ptr<BufferReader> CreateBufferReaderIn(const qel::basic_string& folder,
                                                   BufferReaderCallbacks callbacks,
                                                   const qel::basic_string& guid);

// ReadSharedAsset in a given folder.
void ReadSharedAssetIn(const qel::basic_string& folder, uint32_t requestId, uint64_t size,
                       const qel::basic_string& guid, AssetCompletion completion);

}  // namespace scene
}  // namespace vrx

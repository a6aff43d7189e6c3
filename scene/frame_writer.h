#pragma once

// One BufferTexture's image buffer: a shared-memory file in the scene folder that holds the
// texture's pixels (4 bytes each, rows from the top, no gaps, no header) for the scene client.
// Its name is "scene_" + client + "_" + uid + "_" + texture id + "_" + generation + "_bfr.shmem";
// the generation grows each time a larger buffer replaces the mapped one, so the client always
// maps a file of the size it was told.

#include <cstdint>
#include <memory>

#include "core/qel/string.h"
#include "core/qz/copyable_function.h"
#include "scene/protocol.h"
#include "scene/shmem/shmem_mapped_file.h"

namespace vrx {
namespace scene {

// Largest width or height of a texture, and so the largest image buffer (1 GiB): anything beyond
// is a fault of the caller, refused before a file is made.
constexpr int32_t kMaxTextureDimension = 16384;
constexpr uint64_t kMaxImageBufferBytes =
    static_cast<uint64_t>(kMaxTextureDimension) * kMaxTextureDimension * 4;

// Queues the ResizeBufferTexture message of a finished resize: the new size and the generation.
using ResizeCompleteFunction = qzCopyableFunction<void(const Vec2D& size, uint32_t generation)>;

// Copies rect from src (srcSize pixels of 4 bytes) to dst (dstSize) at position, row by row.
// A rectangle that does not lie inside both images is logged ("attempted to draw invalid
// sub-rect") and nothing is copied; an empty one copies nothing silently.
void CopySubRect(const void* src, const Vec2D& srcSize, const Rect& rect, void* dst,
                 const Vec2D& dstSize, const Vec2D& position);

// Whether CopySubRect would copy rect (false also for an empty rectangle).
bool IsCopyableSubRect(const Vec2D& srcSize, const Rect& rect, const Vec2D& dstSize,
                       const Vec2D& position, bool* invalid);

// width x height x 4 in 64 bits; 0 for a negative dimension.
uint64_t TextureByteSize(const Vec2D& size);

class FrameWriter {
public:
    FrameWriter(const Vec2D& size, const qel::basic_string& name,
                ResizeCompleteFunction resizeComplete);
    ~FrameWriter();
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    // Releases the current file, then maps the file of that generation with at least byteSize
    // bytes. Zero, negative-derived and oversized sizes are refused, and so is an existing file
    // (held open by the client) that is smaller than byteSize: the buffer is never written past
    // its end.
    bool Bind(uint64_t byteSize, uint32_t generation);
    // Copies the dirty rectangle of a whole frame (of the writer's size) to the same place.
    void WriteRect(const Rect& rect, const void* frame);
    // A larger size moves to the next generation's file; a smaller or equal one keeps the file.
    bool Resize(const Vec2D& size);
    // The client's answer to ResizeBufferTexture; false when the buffer was dropped.
    bool OnResizeCompleted(uint32_t requestId, bool success);
    // Unmaps and deletes the current file.
    void Release();
    uint64_t GetByteSize() const { return TextureByteSize(size_); }

    const Vec2D& GetSize() const { return size_; }
    const qel::basic_string& GetName() const { return name_; }
    uint32_t GetGeneration() const { return generation_; }
    const qel::basic_string& GetFileName() const { return fileName_; }
    uint64_t GetMappedSize() const { return mappedSize_; }
    bool HasResizeComplete() const { return static_cast<bool>(resizeComplete_); }

    // The folder the files go to (ending in a separator); set by CreateFrameWriter.
    void SetFolder(const qel::basic_string& folder) { folder_ = folder; }

private:
    Vec2D size_;
    qel::basic_string name_;
    ResizeCompleteFunction resizeComplete_;
    qel::basic_string folder_;
    uint32_t generation_ = 0;
    qel::basic_string fileName_;
    uint64_t mappedSize_ = 0;
    std::unique_ptr<ShmemMappedFile> mappedFile_;
};

// A writer of that size bound to generation 0 in the scene folder, or null (after logging).
std::unique_ptr<FrameWriter> CreateFrameWriter(const Vec2D& size, const qel::basic_string& name,
                                               ResizeCompleteFunction resizeComplete);

// The same in a given folder (ending in a separator); used by tests.
std::unique_ptr<FrameWriter> CreateFrameWriterIn(const qel::basic_string& folder, const Vec2D& size,
                                                 const qel::basic_string& name,
                                                 ResizeCompleteFunction resizeComplete);

}  // namespace scene
}  // namespace vrx

/*
 * Keeps a texture's pixels in a shared file and copies changed rectangles into it. A writer is
 * created with a folder and bound to generation 0; after that, frames are copied in place, and a
 * resize either reuses the mapping or binds the next generation's file. The current size, the
 * mapped size and the generation must agree for this to work, so the failure paths of a resize set
 * the size to 0 x 0, which stops further copying until a valid resize. The writer takes no lock of
 * its own.
 */
#include "scene/frame_writer.h"

#include <cstring>

#include "core/log/log.h"
#include "core/qz/format.h"
#include "scene/scene_folder.h"

namespace vrx {
namespace scene {

namespace {

constexpr const char* kChannel = "VRX_Scene";
constexpr uint32_t kLockTimeoutMs = 5000;

}  // namespace

uint64_t TextureByteSize(const Vec2D& size) {
    if (size.x < 0 || size.y < 0) {
        return 0;
    }
    // Both factors are widened before the multiplication: 32768 x 32768 x 4 is 2^32, which would
    // become 0 in 32 bits.
    return static_cast<uint64_t>(size.x) * static_cast<uint64_t>(size.y) * 4u;
}

bool IsCopyableSubRect(const Vec2D& srcSize, const Rect& rect, const Vec2D& dstSize,
                       const Vec2D& position, bool* invalid) {
    // 64-bit sums, so that a huge x + width cannot wrap round into a valid-looking rectangle.
    const int64_t x = rect.x;
    const int64_t y = rect.y;
    const int64_t w = rect.width;
    const int64_t h = rect.height;
    // The far edges are compared as sums: in an image 100 pixels wide, x = 90 with width 20
    // reaches 110 and is refused, while width 10 ends exactly at the edge and passes.
    const bool inside = x >= 0 && y >= 0 && position.x >= 0 && position.y >= 0 &&
                        static_cast<int64_t>(dstSize.x) >= position.x + w &&
                        static_cast<int64_t>(dstSize.y) >= position.y + h &&
                        static_cast<int64_t>(srcSize.x) >= x + w &&
                        static_cast<int64_t>(srcSize.y) >= y + h;
    *invalid = !inside;
    // A rectangle within the bounds but without a positive width and height returns false with
    // *invalid false, which is how CopySubRect knows to stay silent.
    return inside && w > 0 && h > 0;
}

void CopySubRect(const void* src, const Vec2D& srcSize, const Rect& rect, void* dst,
                 const Vec2D& dstSize, const Vec2D& position) {
    bool invalid = false;
    if (!IsCopyableSubRect(srcSize, rect, dstSize, position, &invalid)) {
        if (invalid) {
            VRX_LOG(ERROR, kChannel, "attempted to draw invalid sub-rect");
        }
        return;
    }
    const uint8_t* from = static_cast<const uint8_t*>(src);
    uint8_t* to = static_cast<uint8_t*>(dst);
    const uint64_t srcStride = static_cast<uint64_t>(srcSize.x) * 4u;
    const uint64_t dstStride = static_cast<uint64_t>(dstSize.x) * 4u;
    const size_t rowBytes = static_cast<size_t>(rect.width) * 4u;
    // For a source 100 pixels wide, a rectangle at (10, 2) starts at byte 2 * 400 + 10 * 4 = 840.
    const uint8_t* srcRow =
        from + static_cast<uint64_t>(rect.y) * srcStride + static_cast<uint64_t>(rect.x) * 4u;
    uint8_t* dstRow =
        to + static_cast<uint64_t>(position.y) * dstStride + static_cast<uint64_t>(position.x) * 4u;
    // The two images may have different strides, so each row is copied on its own and each pointer
    // advances by its own image's stride.
    for (int32_t r = 0; r < rect.height; ++r) {
        std::memcpy(dstRow, srcRow, rowBytes);
        srcRow += srcStride;
        dstRow += dstStride;
    }
}

FrameWriter::FrameWriter(const Vec2D& size, const qel::basic_string& name,
                         ResizeCompleteFunction resizeComplete)
    : size_(size), name_(name), resizeComplete_(std::move(resizeComplete)) {}

FrameWriter::~FrameWriter() {
    Release();
}

// SetFolder must come first, since the file name is built from folder_. An empty name is refused
// before the current binding is touched; later failures leave the writer with no usable buffer and
// mappedSize_ at 0. The caller updates generation_, not this method.
bool FrameWriter::Bind(uint64_t byteSize, uint32_t generation) {
    if (name_.empty()) {
        VRX_LOG(ERROR, kChannel, "failed to set GUID before binding image buffer");
        return false;
    }
    // The earlier binding's file would otherwise stay on disk, unnamed by this writer.
    Release();
    if (byteSize == 0 || byteSize > kMaxImageBufferBytes) {
        VRX_LOG(ERROR, kChannel, "invalid image buffer size %d for '%s'",
                static_cast<unsigned long long>(byteSize), name_);
        VRX_LOG(ERROR, kChannel, "failed to bind buffer shmem: '%s'", name_);
        return false;
    }
    ShmemMappedFileSettings settings;
    settings.size = byteSize;
    settings.lockTimeoutMs = kLockTimeoutMs;
    settings.checkDriveType = true;
    settings.persistent = false;
    mappedFile_.reset(new ShmemMappedFile(settings));

    // The longest suffix, "_4294967295_bfr.shmem", takes 21 characters and the terminating null,
    // so it fits.
    char suffix[32];
    qzSNPrintf(suffix, sizeof suffix, "_%u_bfr.shmem", generation);
    fileName_ = folder_;
    fileName_.append("scene_");
    fileName_.append(name_);
    fileName_.append(suffix);

    const ShmemResult result = mappedFile_->Bind(
        fileName_.c_str(), [](void* view, uint64_t size) { std::memset(view, 0, size); });
    if (result != SHMEM_SUCCESS) {
        VRX_LOG(ERROR, kChannel, "failed to bind buffer shmem: '%s'", name_);
        // Nothing of this process is left at that name: the file, if any, is someone else's.
        fileName_ = qel::basic_string();
        return false;
    }
    if (mappedFile_->GetMappedSize() < byteSize) {
        // A file of an earlier run, still held open by the client, was joined at its own, smaller
        // size: writing the texture into it would run past its end.
        VRX_LOG(ERROR, kChannel, "image buffer '%s' holds %d bytes, %d needed", fileName_,
                static_cast<unsigned long long>(mappedFile_->GetMappedSize()),
                static_cast<unsigned long long>(byteSize));
        VRX_LOG(ERROR, kChannel, "failed to bind buffer shmem: '%s'", name_);
        mappedFile_->Close();
        // With the name cleared, a later Release has nothing to delete and the joined file stays
        // on disk.
        fileName_ = qel::basic_string();
        return false;
    }
    // This may exceed byteSize; Resize compares against it, so spare room is used up before a new
    // file is made.
    mappedSize_ = mappedFile_->GetMappedSize();
    return true;
}

void FrameWriter::WriteRect(const Rect& rect, const void* frame) {
    if (!mappedFile_) {
        VRX_LOG(ERROR, kChannel, "attempted to access image buffer before setting size");
        return;
    }
    void* data = mappedFile_->GetView();
    if (data == nullptr || frame == nullptr) {
        VRX_LOG(ERROR, kChannel, "failed to get image buffer data from shmem");
        return;
    }
    if (TextureByteSize(size_) > mappedSize_) {
        // Cannot happen after a successful Bind or Resize; kept so that no path writes past the
        // mapping.
        VRX_LOG(ERROR, kChannel, "attempted to draw invalid sub-rect");
        return;
    }
    // Frame and buffer share one layout, so the rectangle goes to its own coordinates.
    CopySubRect(frame, size_, rect, data, size_, Vec2D(rect.x, rect.y));
}

bool FrameWriter::Resize(const Vec2D& size) {
    if (size.x < 0 || size.y < 0 || size.x > kMaxTextureDimension ||
        size.y > kMaxTextureDimension) {
        VRX_LOG(ERROR, kChannel, "invalid texture size %d x %d for '%s'", size.x, size.y, name_);
        // The caller's next frames have the refused size: reading them with the old stride would
        // run past their end, so nothing is copied until a valid resize.
        size_ = Vec2D(0, 0);
        return false;
    }
    const uint64_t bytes = TextureByteSize(size);
    // If 40000 bytes are mapped, going from 100 x 100 to 200 x 50 keeps the file, while 200 x 100
    // needs 80000 and a new one. A kept file is not cleared or rearranged: its old pixels lie at
    // the old stride until they are overwritten. A zero dimension also keeps the file.
    if (bytes > mappedSize_) {
        if (!Bind(bytes, generation_ + 1)) {
            size_ = Vec2D(0, 0);
            return false;
        }
        // Counted only after a successful Bind, so a failed attempt does not use up its number.
        ++generation_;
    }
    size_ = size;
    // Called for a kept file too, with the generation unchanged, because the client still needs
    // the new size.
    if (resizeComplete_) {
        resizeComplete_(size_, generation_);
    }
    return true;
}

// The request id is compared with the current generation, so a late failure for generation 1 is
// ignored once generation 2 is in use. After a drop, generation_ stays and mappedSize_ is 0, so
// the next non-empty Resize binds a new name.
bool FrameWriter::OnResizeCompleted(uint32_t requestId, bool success) {
    if (requestId == generation_ && !success) {
        Release();
        size_ = Vec2D(0, 0);
        return false;
    }
    return true;
}

// Can be called repeatedly, since each part is reset once handled. The mapping is closed before
// the file is removed, because Windows does not delete a file that is still mapped.
void FrameWriter::Release() {
    if (mappedFile_) {
        mappedFile_->Close();
        mappedFile_.reset();
    }
    mappedSize_ = 0;
    if (!fileName_.empty()) {
        scene_folder_detail::RemoveFile(fileName_.c_str());
        fileName_ = qel::basic_string();
    }
}

std::unique_ptr<FrameWriter> CreateFrameWriterIn(const qel::basic_string& folder, const Vec2D& size,
                                                 const qel::basic_string& name,
                                                 ResizeCompleteFunction resizeComplete) {
    std::unique_ptr<FrameWriter> writer(new FrameWriter(size, name, std::move(resizeComplete)));
    if (!writer->HasResizeComplete()) {
        VRX_LOG(ERROR, kChannel, "missing resize complete sending function");
        return nullptr;
    }
    if (folder.empty()) {
        return nullptr;
    }
    // Zero is refused here, although Resize accepts it: the first Bind needs at least one byte.
    if (size.x <= 0 || size.y <= 0 || size.x > kMaxTextureDimension ||
        size.y > kMaxTextureDimension) {
        VRX_LOG(ERROR, kChannel, "invalid texture size %d x %d for '%s'", size.x, size.y, name);
        return nullptr;
    }
    writer->SetFolder(folder);
    // On failure the writer is destroyed on return. The resize callback is not called for the
    // first binding.
    if (!writer->Bind(writer->GetByteSize(), 0)) {
        return nullptr;
    }
    return writer;
}

std::unique_ptr<FrameWriter> CreateFrameWriter(const Vec2D& size, const qel::basic_string& name,
                                               ResizeCompleteFunction resizeComplete) {
    return CreateFrameWriterIn(GetSceneDataFolder(), size, name, std::move(resizeComplete));
}

}  // namespace scene
}  // namespace vrx

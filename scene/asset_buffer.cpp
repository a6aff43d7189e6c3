#include "scene/asset_buffer.h"

#include <atomic>
#include <cstring>

#include "core/log/log.h"
#include "scene/scene_folder.h"

namespace vrx {
namespace scene {

namespace {

constexpr const char* kChannel = "VRX_Scene";
// An asset answer is read inside the service's Update: a client that holds the file's lock file
// may delay the whole loop by this much per answer, not by the 5 s other files wait.
constexpr uint32_t kAssetLockTimeoutMs = 200;

std::atomic<uint32_t> g_nextAssetRequestId{0};

bool IsGuidCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

}  // namespace

bool IsValidAssetGuid(const qel::basic_string& guid) {
    if (guid.empty() || guid.size() > kMaxAssetGuidLength) {
        return false;
    }
    for (uint64_t i = 0; i < guid.size(); ++i) {
        if (!IsGuidCharacter(guid.data()[i])) {
            return false;
        }
    }
    return true;
}

uint32_t NextAssetRequestId() {
    return g_nextAssetRequestId.fetch_add(1, std::memory_order_relaxed);
}

BufferReader::BufferReader(BufferReaderCallbacks callbacks, const qel::basic_string& guid)
    : callbacks_(std::move(callbacks)), guid_(guid) {
    qzInitializeLock(&lock_);
}

BufferReader::~BufferReader() {
    Unbind();
    qzDestroyLock(&lock_);
}

bool BufferReader::Bind(uint64_t size) {
    fileName_ = folder_;
    fileName_.append("scene_");
    fileName_.append(guid_);
    fileName_.append("_asset.shmem");

    ShmemMappedFileSettings settings;
    settings.size = size;
    settings.lockTimeoutMs = kAssetLockTimeoutMs;
    settings.checkDriveType = true;
    settings.persistent = false;
    mappedFile_.reset(new ShmemMappedFile(settings));
    // Only the client's own file is read: a missing one is a failure, not a new zero-filled file,
    // and it fails at once, since the client made the file before it sent the answer.
    const ShmemResult result =
        mappedFile_->Bind(fileName_.c_str(), nullptr, kShmemBindOpenOnly | kShmemBindOpenOnce);
    if (result != SHMEM_SUCCESS) {
        VRX_LOG(ERROR, kChannel, "failed to bind buffer shmem: '%s'", guid_);
        if (callbacks_.onBindFailure) {
            callbacks_.onBindFailure();
        }
        return false;
    }
    // The bytes handed over are at most what the file holds and at most what was announced.
    const uint64_t mapped = mappedFile_->GetMappedSize();
    buffer_.clear();
    buffer_.resize(mapped < size ? mapped : size);
    return true;
}

void BufferReader::Unbind() {
    if (mappedFile_) {
        mappedFile_->Close();
        mappedFile_.reset();
    }
    if (!fileName_.empty()) {
        scene_folder_detail::RemoveFile(fileName_.c_str());
        fileName_ = qel::basic_string();
    }
}

void BufferReader::SetSize(uint64_t size) {
    qzLockGuard guard(&lock_);
    Unbind();
    Bind(size);
}

void BufferReader::Read(bool copy) {
    qzLockGuard guard(&lock_);
    if (!mappedFile_) {
        VRX_LOG(ERROR, kChannel, "attempted to access buffer writer before setting a size");
        return;
    }
    if (copy) {
        const void* data = mappedFile_->GetView();
        if (data == nullptr) {
            VRX_LOG(ERROR, kChannel, "failed to get the data buffer from shmem");
            if (callbacks_.onGetDataFailure) {
                callbacks_.onGetDataFailure();
            }
            return;
        }
        // Bind sized the buffer to at most the mapping.
        if (!buffer_.empty()) {
            std::memcpy(buffer_.data(), data, static_cast<size_t>(buffer_.size()));
        }
    }
    if (!buffer_.empty()) {
        callbacks_.onShmemRead(buffer_.data(), buffer_.size());
    }
}

std::unique_ptr<BufferReader> CreateBufferReaderIn(const qel::basic_string& folder,
                                                   BufferReaderCallbacks callbacks,
                                                   const qel::basic_string& guid) {
    std::unique_ptr<BufferReader> reader(new BufferReader(std::move(callbacks), guid));
    if (!reader->HasReadCallback()) {
        VRX_LOG(ERROR, kChannel, "missing onShmemRead function.");
        return nullptr;
    }
    if (folder.empty()) {
        return nullptr;
    }
    reader->SetFolder(folder);
    return reader;
}

std::unique_ptr<BufferReader> CreateBufferReader(BufferReaderCallbacks callbacks,
                                                 const qel::basic_string& guid) {
    return CreateBufferReaderIn(GetSceneDataFolder(), std::move(callbacks), guid);
}

void ReadSharedAssetIn(const qel::basic_string& folder, uint32_t requestId, uint64_t size,
                       const qel::basic_string& guid, AssetCompletion completion) {
    // Every path ends in exactly one answer, so a waiting consumer is never left hanging nor
    // answered twice.
    bool answered = false;
    auto answer = [&](const uint8_t* bytes, uint64_t length) {
        if (!answered) {
            answered = true;
            if (completion) {
                completion(requestId, bytes, length);
            }
        }
    };

    if (!IsValidAssetGuid(guid)) {
        VRX_LOG(ERROR, kChannel, "refused asset guid '%s': only 1 to 64 of 0-9, A-Z, a-z, -", guid);
    } else if (size > kMaxAssetSize) {
        VRX_LOG(ERROR, kChannel, "refused asset size %d for '%s'",
                static_cast<unsigned long long>(size), guid);
    } else {
        BufferReaderCallbacks callbacks;
        callbacks.onShmemRead = [&](const uint8_t* bytes, uint64_t length) {
            answer(bytes, length);
        };
        callbacks.onBindFailure = [&]() {
            VRX_LOG(ERROR, kChannel, "shmem bind failure '%s'", guid);
            answer(nullptr, 0);
        };
        callbacks.onGetDataFailure = [&]() {
            VRX_LOG(ERROR, kChannel, "shmem get data failure '%s'", guid);
            answer(nullptr, 0);
        };
        std::unique_ptr<BufferReader> reader =
            CreateBufferReaderIn(folder, std::move(callbacks), guid);
        if (reader) {
            reader->SetSize(size);
            reader->Read(true);
        }
        // The reader goes here: the mapping is closed and the file deleted before the answer
        // for an empty or failed read below.
    }
    answer(nullptr, 0);
}

void ReadSharedAsset(uint32_t requestId, uint64_t size, const qel::basic_string& guid,
                     AssetCompletion completion) {
    ReadSharedAssetIn(GetSceneDataFolder(), requestId, size, guid, std::move(completion));
}

}  // namespace scene
}  // namespace vrx

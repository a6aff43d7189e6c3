#include "scene/message_channel.h"

#include <cstring>

#include "core/log/log.h"
#include "scene/scene_folder.h"

namespace {

constexpr const char* kChannel = "VRX_Scene";
constexpr char kEmptyInbox[] = "||";
constexpr uint64_t kEmptyInboxSize = 2;
// A block that keeps changing size between the size query and the copy is given up on.
constexpr int kReadBlockAttempts = 8;

}  // namespace

namespace scene_framing {

void AppendFramedText(qel::vector<char>* block, const char* text, uint64_t length) {
    const uint64_t at = block->size();
    block->resize(at + length + 3);
    if (length != 0) {
        std::memcpy(block->data() + at, text, static_cast<size_t>(length));
    }
    (*block)[at + length] = '\0';
    (*block)[at + length + 1] = '|';
    (*block)[at + length + 2] = '|';
}

namespace {

// Position of the first "||" at or after from, or size when there is none.
uint64_t FindSeparator(const char* bytes, uint64_t size, uint64_t from) {
    while (from + 1 < size) {
        const void* bar = std::memchr(bytes + from, '|', static_cast<size_t>(size - from - 1));
        if (bar == nullptr) {
            return size;
        }
        const uint64_t at = static_cast<uint64_t>(static_cast<const char*>(bar) - bytes);
        if (bytes[at + 1] == '|') {
            return at;
        }
        from = at + 1;
    }
    return size;
}

}  // namespace

void SplitInbox(const char* bytes, uint64_t size, qel::vector<qel::basic_string>* texts) {
    uint64_t pieceStart = 0;
    while (pieceStart < size) {
        const uint64_t separator = FindSeparator(bytes, size, pieceStart);
        if (separator == size) {
            break;  // a trailing piece without "||"
        }
        if (separator == pieceStart) {
            pieceStart = separator + 2;  // an empty piece, such as the leading "||"
            continue;
        }
        const void* nul =
            std::memchr(bytes + pieceStart, '\0', static_cast<size_t>(size - pieceStart));
        if (nul == nullptr) {
            // No NUL anywhere behind: the piece itself is the text.
            texts->emplace_back(bytes + pieceStart, separator - pieceStart);
            pieceStart = separator + 2;
            continue;
        }
        // A text runs to its NUL, across any "||" it holds, and its frame closes at the first
        // "||" from there on. Resuming behind that one keeps the text's own "||" from starting
        // further texts: each text arrives once, and an inbox of n bytes yields at most n bytes.
        const uint64_t textEnd = static_cast<uint64_t>(static_cast<const char*>(nul) - bytes);
        const uint64_t close = FindSeparator(bytes, size, textEnd);
        if (close == size) {
            break;  // the text's frame is not closed
        }
        texts->emplace_back(bytes + pieceStart, textEnd - pieceStart);
        pieceStart = close + 2;
    }
}

}  // namespace scene_framing

ShmemMessageChannel* ShmemMessageChannel::Create(uint32_t ownProcessId, const char* channelName) {
    ShmemMessageChannel* channel = new ShmemMessageChannel(ownProcessId, channelName);
    if (!channel->Init()) {
        delete channel;
        return nullptr;
    }
    return channel;
}

ShmemMessageChannel::ShmemMessageChannel(uint32_t ownProcessId, const char* channelName)
    : ownProcessId_(ownProcessId), channelName_(channelName) {
    qzInitializeLock(&lock_);
}

ShmemMessageChannel::~ShmemMessageChannel() {
    if (file_ != nullptr) {
        if (file_->IsBound()) {
            file_->SetProcessBlock(ownProcessId_, nullptr, 0);
        }
        DeleteOwned(file_);
        file_ = nullptr;
    }
    if (!filePath_.empty()) {
        scene_folder_detail::RemoveFile(filePath_.c_str());
    }
    buffer_.FreeStorage();
    DeleteOwned(mutex_);
    mutex_ = nullptr;
    qzDestroyLock(&lock_);
}

bool ShmemMessageChannel::Init() {
    const qel::basic_string folder = GetSceneDataFolder();
    if (folder.empty()) {
        return false;
    }
    RemoveStaleSceneFiles(folder);

    mutexPath_ = folder;
    mutexPath_.append("scene_");
    mutexPath_.append(channelName_);
    mutexPath_.append(".mutex");
    filePath_ = folder;
    filePath_.append("scene_");
    filePath_.append(channelName_);
    filePath_.append("_msg.shmem");

    DeleteOwned(mutex_);
    mutex_ = new MutexLock(mutexPath_.c_str(), 0);
    if (!mutex_->IsValid()) {
        VRX_LOG(ERROR, kChannel, "Failed to create shmem mutex.");
        return false;
    }
    if (!Bind()) {
        return false;
    }
    if (!WriteBlock(ownProcessId_, kEmptyInbox, kEmptyInboxSize)) {
        VRX_LOG(ERROR, kChannel, "failed to write initial process block for pid: '%d'",
                ownProcessId_);
        return false;
    }
    return true;
}

bool ShmemMessageChannel::Bind() {
    if (file_ != nullptr) {
        if (file_->IsBound()) {
            file_->SetProcessBlock(ownProcessId_, nullptr, 0);
        }
        DeleteOwned(file_);
        file_ = nullptr;
    }
    file_ = new ShmemProcessBlockFile(filePath_.c_str(), kMessageFileCapacity, 0, [](void*) {});
    file_->SetWaitTest(waitTest_);
    const ShmemResult result = file_->Bind();
    if (result != SHMEM_SUCCESS) {
        VRX_LOG(ERROR, kChannel, "Failed to bind message shared memory file '%s' | Error: '%s'",
                filePath_, ShmemResultName(result));
        return false;
    }
    return true;
}

void ShmemMessageChannel::SetPeerTest(const MutexWaitTest& peerAlive) {
    qzLockGuard guard(&lock_);
    peerTest_ = peerAlive;
    waitTest_ = MutexWaitTest();
    if (peerTest_) {
        waitTest_ = [this]() {
            if (peerTest_()) {
                return true;
            }
            peerFoundGone_ = true;
            return false;
        };
    }
    if (file_ != nullptr) {
        file_->SetWaitTest(waitTest_);
    }
}

void ShmemMessageChannel::SetTargetProcess(uint32_t processId) {
    qzLockGuard guard(&lock_);
    targetProcessId_ = processId;
    targetSet_ = true;
}

bool ShmemMessageChannel::IsTargetAlive() {
    return scene_folder_detail::IsSceneProcessAlive(targetProcessId_);
}

bool ShmemMessageChannel::ReadBlock(uint32_t processId) {
    uint64_t size = 0;
    ShmemResult result = file_ != nullptr ? file_->GetProcessBlock(processId, nullptr, &size)
                                          : SHMEM_INVALID_ARGUMENT;
    if (result != SHMEM_SUCCESS) {
        VRX_LOG(ERROR, kChannel, "failed to fetch process block size from shmem: %s",
                ShmemResultName(result));
        return false;
    }
    // The block is read into a buffer of the size just learnt; should it have changed in
    // between, the copy is taken again at the new size so that nothing is cut.
    for (int attempt = 0; attempt < kReadBlockAttempts; ++attempt) {
        // The copy overwrites every byte at once: no zero fill first.
        buffer_.resize_uninitialized(size);
        uint64_t got = size;
        result = file_->GetProcessBlock(processId, buffer_.data(), &got);
        if (result != SHMEM_SUCCESS) {
            break;
        }
        if (got <= size) {
            buffer_.resize_uninitialized(got);
            return true;
        }
        size = got;
    }
    if (result == SHMEM_SUCCESS) {
        result = SHMEM_SEQN_CHANGED;
    }
    VRX_LOG(ERROR, kChannel, "failed to fetch process block data from shmem: %s",
            ShmemResultName(result));
    return false;
}

bool ShmemMessageChannel::WriteBlock(uint32_t processId, const void* bytes, uint64_t size) {
    const ShmemResult result =
        file_ != nullptr ? file_->SetProcessBlock(processId, bytes, size) : SHMEM_INVALID_ARGUMENT;
    if (result != SHMEM_SUCCESS) {
        VRX_LOG(ERROR, kChannel, "failed to write process block to shmem | '%s'",
                ShmemResultName(result));
        return false;
    }
    return true;
}

int ShmemMessageChannel::Send(const qel::basic_string& text) {
    return Send(text.data(), text.size());
}

int ShmemMessageChannel::Send(const char* text, uint64_t length) {
    const ShmemBytes piece = {text, length};
    bool sent = false;
    SendTexts(&piece, 1, &sent);
    return sent ? 0 : 1;
}

void ShmemMessageChannel::SendTexts(const ShmemBytes* texts, uint64_t count, bool* sent) {
    qzLockGuard guard(&lock_);
    for (uint64_t i = 0; i < count; ++i) {
        sent[i] = false;
    }
    if (!targetSet_ || count == 0) {
        return;
    }
    if (mutex_ == nullptr || file_ == nullptr) {
        return;  // Init never succeeded
    }
    // The framed texts, one after another; each goes into the inbox whole or not at all.
    buffer_.clear();
    pieces_.clear();
    for (uint64_t i = 0; i < count; ++i) {
        scene_framing::AppendFramedText(&buffer_, static_cast<const char*>(texts[i].data),
                                        texts[i].size);
    }
    uint64_t at = 0;
    for (uint64_t i = 0; i < count; ++i) {
        pieces_.push_back(ShmemBytes{buffer_.data() + at, texts[i].size + 3});
        at += texts[i].size + 3;
    }
    // The channel mutex spans the peer's read and reset of its inbox, so nothing appended here
    // can fall between the two and be lost.
    MutexUniqueLock channelLock(mutex_);
    if (!channelLock.lock(waitTest_)) {
        for (uint64_t i = 0; i < count; ++i) {
            VRX_LOG(ERROR, kChannel, "failed to lock shmem mutex | '%d'",
                    mutex_->GetLastErrorCode());
        }
        return;
    }
    accepted_.resize(count);
    const ShmemResult result =
        file_->AppendToProcessBlock(targetProcessId_, pieces_.data(), count, accepted_.data());
    for (uint64_t i = 0; i < count; ++i) {
        sent[i] = result == SHMEM_SUCCESS && accepted_[i];
        if (sent[i]) {
            continue;
        }
        if (result == SHMEM_SUCCESS || result == SHMEM_CAPACITY_EXCEEDED) {
            VRX_LOG(ERROR, kChannel, "failed to write process block to shmem | '%s'",
                    ShmemResultName(SHMEM_CAPACITY_EXCEEDED));
            VRX_LOG(ERROR, kChannel, "failed to write to target process block for pid: '%d'",
                    targetProcessId_);
        } else {
            VRX_LOG(ERROR, kChannel, "failed to fetch process block size from shmem: %s",
                    ShmemResultName(result));
            VRX_LOG(ERROR, kChannel, "failed to read target process block for pid: '%d'",
                    targetProcessId_);
        }
    }
}

int ShmemMessageChannel::Receive(qel::vector<qel::basic_string>* texts) {
    qzLockGuard guard(&lock_);
    texts->clear();
    if (mutex_ == nullptr || file_ == nullptr) {
        return 1;  // Init never succeeded
    }
    // Nothing new is seen without a lock: the block is read lock-free, and a sender that is
    // appending right now is seen by the next call.
    uint64_t size = 0;
    const ShmemResult peek = file_->GetProcessBlock(ownProcessId_, nullptr, &size);
    if (peek == SHMEM_SUCCESS && size <= kEmptyInboxSize) {
        return 0;
    }
    MutexUniqueLock channelLock(mutex_);
    if (!channelLock.lock(waitTest_)) {
        VRX_LOG(ERROR, kChannel, "failed to lock shmem mutex | '%d'", mutex_->GetLastErrorCode());
        return 1;
    }
    if (!ReadBlock(ownProcessId_)) {
        VRX_LOG(ERROR, kChannel, "failed to read origin process block for pid: '%d'",
                ownProcessId_);
        return 1;
    }
    if (buffer_.size() > kEmptyInboxSize &&
        !WriteBlock(ownProcessId_, kEmptyInbox, kEmptyInboxSize)) {
        VRX_LOG(ERROR, kChannel, "failed to write to origin process block for pid: '%d'",
                ownProcessId_);
        return 1;
    }
    int result = 0;
    if (!channelLock.unlock()) {
        VRX_LOG(ERROR, kChannel, "failed to unlock shmem mutex | '%d'", mutex_->GetLastErrorCode());
        result = 1;
    }
    scene_framing::SplitInbox(buffer_.data(), buffer_.size(), texts);
    return result;
}

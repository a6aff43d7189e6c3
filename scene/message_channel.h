#pragma once

// Text messages between this process and the scene client through one process-block file, the
// message file, in the scene folder. Each process owns one block of the file, its inbox; a sender
// appends a framed text to the peer's inbox, a receiver takes its own inbox and empties it. The
// channel mutex makes each such read-modify-write of a block atomic between the processes.
//
// Framing: every piece of a block ends with "||"; an empty inbox is exactly "||", and a sender
// appends its text, one NUL byte and "||" for each message. Texts are not escaped: one holding
// "||" is told apart by its NUL.

#include <cstdint>

#include "core/qel/string.h"
#include "core/qel/vector.h"
#include "core/qz/sync.h"
#include "scene/shmem/mutex_lock.h"
#include "scene/shmem/process_block_file.h"

constexpr uint64_t kMessageFileCapacity = 1048576;

// The framing as pure functions over bytes.
namespace scene_framing {
// Appends text[0, length), a NUL and "||".
void AppendFramedText(qel::vector<char>* block, const char* text, uint64_t length);
// Splits an inbox into its texts, in order. Every "||" ends a piece; a non-empty piece yields the
// bytes from its start up to the next NUL (or to the piece's end when no NUL follows within the
// block), and the scan resumes behind the first "||" at or after that NUL, so a text holding "||"
// arrives once, whole. A last piece (or text) without a closing "||" is dropped.
void SplitInbox(const char* bytes, uint64_t size, qel::vector<qel::basic_string>* texts);
}  // namespace scene_framing

class ShmemMessageChannel {
public:
    // The channel of the process ownProcessId on the channel name ("client_uid"), or null
    // (after logging) when Init fails. The caller owns the result.
    static ShmemMessageChannel* Create(uint32_t ownProcessId, const char* channelName);

    ShmemMessageChannel(uint32_t ownProcessId, const char* channelName);
    // Removes the own inbox and deletes the message file (which stays while the peer has it).
    ~ShmemMessageChannel();
    ShmemMessageChannel(const ShmemMessageChannel&) = delete;
    ShmemMessageChannel& operator=(const ShmemMessageChannel&) = delete;

    // Folder, stale files, mutex, message file, own inbox.
    bool Init();
    void SetTargetProcess(uint32_t processId);
    bool IsTargetAlive();
    // How Send and Receive tell that the peer still lives while they wait for a lock another
    // process holds, or retry while the message file keeps changing: asked between slices of
    // the wait; once it says no they give up, fail, and PeerFoundGone() turns true. Without a
    // test they wait without end.
    void SetPeerTest(const MutexWaitTest& peerAlive);
    bool PeerFoundGone() const { return peerFoundGone_; }
    // 0 success, 1 failure.
    int Send(const qel::basic_string& text);
    int Send(const char* text, uint64_t length);
    // Sends the texts in order in one locked update of the peer's inbox; each succeeds or fails
    // (sent[i]) as its own Send would, a text that does not fit leaving the others in.
    void SendTexts(const ShmemBytes* texts, uint64_t count, bool* sent);
    // 0 success, 1 failure. The vector is cleared first and receives the texts in the order sent.
    int Receive(qel::vector<qel::basic_string>* texts);

    // The block of a process into the channel's buffer; and a block written from bytes.
    bool ReadBlock(uint32_t processId);
    bool WriteBlock(uint32_t processId, const void* bytes, uint64_t size);

    const qel::basic_string& GetMessageFilePath() const { return filePath_; }
    const qel::basic_string& GetMutexPath() const { return mutexPath_; }

private:
    bool Bind();

    uint32_t ownProcessId_;
    qel::basic_string channelName_;
    qzLock lock_;
    qel::basic_string mutexPath_;
    qel::basic_string filePath_;
    bool targetSet_ = false;
    uint32_t targetProcessId_ = 0;
    MutexLock* mutex_ = nullptr;
    ShmemProcessBlockFile* file_ = nullptr;
    qel::vector<char> buffer_;
    qel::vector<ShmemBytes> pieces_;
    qel::vector<bool> accepted_;
    MutexWaitTest peerTest_;
    MutexWaitTest waitTest_;  // peerTest_, noting a negative answer
    bool peerFoundGone_ = false;
};

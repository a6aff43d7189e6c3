#pragma once

// A shared-memory file in which several processes each own one block of bytes, keyed by process
// id, beside a common block all of them share.
//
// Layout (version 1, little-endian, offsets from the start of the file):
//   0  u32 version (1)            4  u32 file size          8  u32 common block size
//   12 u32 process data offset    16 u64 sequence number    24 common block
//   at the process data offset: blocks {u32 process id, u32 size, data}, packed, ended by a
//   block with id 0 and size 0.
// Readers take no lock and retry while the sequence number moves. Writers, under the file's
// MutexLock, build the new list straight into the half of the space that the current list does
// not occupy, then switch the offset and advance the sequence number.

#include <cstdint>

#include "core/qel/string.h"
#include "core/qel/vector.h"
#include "core/qz/copyable_function.h"
#include "scene/shmem/mutex_lock.h"
#include "scene/shmem/shmem_mapped_file.h"
#include "scene/shmem/shmem_result.h"

constexpr uint32_t kProcessBlockFileVersion = 1;
constexpr uint64_t kProcessBlockHeaderSize = 24;
constexpr uint64_t kProcessBlockHeaderOffsetOfSequence = 16;
constexpr uint64_t kProcessBlockMaxSize = 0x100000;  // one block, and the common block
constexpr uint64_t kProcessBlockMaxMappedSize = 536870912;

// The pure steps of an update, over private bytes.
namespace process_block {

// Builds the list that replaces the block of processId in snapshot[0, snapshotSize) (a whole list,
// terminator included) by data[0, size), adds it, or removes it when size is 0. *unchanged is set
// when there is nothing to do (removing a block that does not exist). SHMEM_BAD_DATA for a
// second block of processId or a list that does not parse.
ShmemResult BuildList(const uint8_t* snapshot, uint64_t snapshotSize, uint32_t processId,
                      const void* data, uint64_t size, qel::vector<uint8_t>* list, bool* unchanged);

// Where a new list of newSize bytes goes so that it overlaps neither the header, the common block
// nor the current list at [oldOffset, oldOffset + oldSize).
ShmemResult PlaceList(uint64_t fileSize, uint64_t commonSize, uint64_t oldOffset, uint64_t oldSize,
                      uint64_t newSize, uint64_t* newOffset);

// The most bytes a list may take in a file: half the space behind the common block.
inline uint64_t ListLimit(uint64_t fileSize, uint64_t commonSize) {
    return fileSize < commonSize + kProcessBlockHeaderSize
               ? 0
               : (fileSize - commonSize - kProcessBlockHeaderSize) / 2;
}

}  // namespace process_block

struct ShmemBytes {
    const void* data;
    uint64_t size;
};

class ShmemProcessBlockFile {
public:
    using CommonInitCallback = qzCopyableFunction<void(void* commonBlock)>;

    ShmemProcessBlockFile(const char* path, uint64_t capacity, uint64_t commonBlockSize,
                          const CommonInitCallback& commonInit);
    ~ShmemProcessBlockFile();
    ShmemProcessBlockFile(const ShmemProcessBlockFile&) = delete;
    ShmemProcessBlockFile& operator=(const ShmemProcessBlockFile&) = delete;

    // Maps the file (creating it when absent), validates it and opens its MutexLock.
    ShmemResult Bind();
    // The file stays on disk.
    void Unbind();
    bool IsBound() const { return file_ != nullptr; }

    // On entry *size is the buffer's capacity; on success it is the block's full size, of which
    // at most the capacity was copied. No buffer and size 0 asks for the size only.
    ShmemResult GetProcessBlock(uint32_t processId, void* buffer, uint64_t* size);
    // Replaces, adds, or (size 0) removes the process's block.
    ShmemResult SetProcessBlock(uint32_t processId, const void* data, uint64_t size);
    // Appends the pieces, in order, to the process's existing block in one update. Each piece
    // goes in whole or not at all (accepted[i]): one that does not fit the block or list limits
    // is left out and the following ones are still tried. SHMEM_NOT_FOUND when the process has
    // no block, SHMEM_CAPACITY_EXCEEDED when no piece fits.
    ShmemResult AppendToProcessBlock(uint32_t processId, const ShmemBytes* pieces, uint64_t count,
                                     bool* accepted);

    // Asked while an operation waits for the file's mutex (between slices) or keeps retrying
    // because other writers keep changing the file: false gives up with SHMEM_TIMEOUT. Empty:
    // wait and retry without end.
    void SetWaitTest(const MutexWaitTest& keepWaiting) { waitTest_ = keepWaiting; }

    // Checks the header and caches it; never writes the file.
    ShmemResult Validate();
    // Walks the list from *offset to the block of processId; *offset is left at its header.
    ShmemResult FindProcessBlock(uint64_t* offset, uint32_t processId, uint64_t* size);

    const qel::basic_string& GetPath() const { return path_; }
    uint64_t GetSequenceNumber() const { return cachedSequence_; }
    uint64_t GetProcessDataOffset() const { return cachedOffset_; }
    uint64_t GetFileSize() const { return cachedFileSize_; }

private:
    void InitializeFile(void* view, uint64_t mappedSize);
    uint8_t* View() const;
    uint64_t LoadSequence() const;
    // Counts one more round of a retry loop; false when the wait test says to give up.
    bool KeepRetrying(uint32_t* rounds);
    // The update of one process's block under the file's mutex: a replacement by pieces[0], or
    // the pieces appended.
    ShmemResult WriteList(uint32_t processId, bool append, const ShmemBytes* pieces, uint64_t count,
                          bool* accepted);
    // Releases the mutex after an update; a failed release is logged with failureText and
    // unbinds the file. Returns result.
    ShmemResult UnlockAfterWrite(ShmemResult result, const char* failureText);

    qel::basic_string path_;
    uint64_t capacity_;
    uint64_t commonBlockSize_;
    CommonInitCallback commonInit_;
    ShmemMappedFile* file_ = nullptr;
    uint64_t cachedFileSize_ = 0;
    uint64_t cachedCommonSize_ = 0;
    uint64_t cachedOffset_ = 0;
    uint64_t cachedSequence_ = 0;
    MutexLock* mutex_ = nullptr;
    MutexWaitTest waitTest_;
};

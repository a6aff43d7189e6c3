/*
 * Keeps one data block per process id in a memory-mapped file shared between processes. A header
 * holds version, file size, common block size, list offset and a sequence number; the common block
 * follows, then somewhere behind it the list: blocks of id, size and data, closed by an entry of
 * two zeros. Writers take a named mutex, build the new list in unused space, then switch the
 * offset and raise the sequence number. Readers take no lock: they copy and start again if the
 * number has moved. Bind comes before any access, and most failures unbind.
 */
#include "scene/shmem/process_block_file.h"

#include <cstring>

#include "core/log/log.h"

namespace {

constexpr const char* kChannel = "Shmem";
// Limits only the mapped file's own locking during Bind; WriteList waits on the mutex under the
// wait test instead.
constexpr uint32_t kLockTimeoutMs = 5000;
// A lock-free round normally succeeds at once; this many in a row ask the wait test.
constexpr uint32_t kRoundsPerWaitTest = 1024;

// Copied bytewise because block sizes are arbitrary: after a block of 5 bytes the next header
// starts at an odd address.
uint32_t LoadU32(const uint8_t* p) {
    uint32_t value;
    std::memcpy(&value, p, sizeof(value));
    return value;
}

void StoreU32(uint8_t* p, uint32_t value) {
    std::memcpy(p, &value, sizeof(value));
}

// data must not point into out, since resize may move its storage. With size 0, data may be null.
void AppendBytes(qel::vector<uint8_t>* out, const void* data, uint64_t size) {
    const uint64_t at = out->size();
    out->resize(at + size);
    if (size != 0) {
        std::memcpy(out->data() + at, data, static_cast<size_t>(size));
    }
}

void AppendHeader(qel::vector<uint8_t>* out, uint32_t processId, uint32_t size) {
    uint8_t header[8];
    StoreU32(header, processId);
    StoreU32(header + 4, size);
    AppendBytes(out, header, sizeof(header));
}

}  // namespace

namespace process_block {

// Makes a new list from a private copy of the current one, with the data of processId replaced,
// added or, for size 0, removed. Bytes after the terminator are ignored. The snapshot is walked as
// far as its terminator before anything is appended, so a damaged list leaves the output empty.
ShmemResult BuildList(const uint8_t* snapshot, uint64_t snapshotSize, uint32_t processId,
                      const void* data, uint64_t size, qel::vector<uint8_t>* list,
                      bool* unchanged) {
    *unchanged = false;
    list->clear();
    // Find the process's block and make sure the snapshot is one whole list.
    uint64_t found = snapshotSize;
    uint64_t foundSize = 0;
    uint64_t offset = 0;
    // Here and in found, snapshotSize stands for "not seen"; no real entry can start there, as
    // each needs 8 bytes before the end.
    uint64_t terminator = snapshotSize;
    while (offset + 8 <= snapshotSize) {
        const uint32_t id = LoadU32(snapshot + offset);
        const uint32_t blockSize = LoadU32(snapshot + offset + 4);
        if (id == 0) {
            // Id 0 marks the end and must have size 0; otherwise the list is damaged.
            if (blockSize != 0) {
                return SHMEM_BAD_DATA;
            }
            terminator = offset;
            break;
        }
        if (blockSize > kProcessBlockMaxSize || offset + 8 + blockSize > snapshotSize) {
            return SHMEM_BAD_DATA;
        }
        if (id == processId) {
            // A process has at most one block; with two there is no telling which one to replace.
            if (found != snapshotSize) {
                VRX_LOG(ERROR, kChannel, "multiple process blocks for PID %d", processId);
                return SHMEM_BAD_DATA;
            }
            found = offset;
            foundSize = blockSize;
        }
        offset += 8 + blockSize;
    }
    // The entries ran to the end of the snapshot without a terminator.
    if (terminator == snapshotSize) {
        return SHMEM_BAD_DATA;
    }
    const uint64_t listEnd = terminator + 8;
    const bool haveBlock = found != snapshotSize;
    if (size == 0 && !haveBlock) {
        *unchanged = true;
        // Removing a block that does not exist: the list stays empty and unchanged tells the
        // caller to write nothing.
        return SHMEM_SUCCESS;
    }
    if (haveBlock) {
        // With one block of 4 bytes the list is 8 + 4 + 8 = 20 bytes; new data of 10 bytes makes
        // it 20 - 4 + 10 = 26. On removal this is 8 more than needed, as the header goes too.
        list->reserve(listEnd - foundSize + size);
        AppendBytes(list, snapshot, found);
        if (size != 0) {
            AppendHeader(list, processId, static_cast<uint32_t>(size));
            AppendBytes(list, data, size);
        }
        const uint64_t after = found + 8 + foundSize;
        // The rest includes the old terminator, so none is added in this branch.
        AppendBytes(list, snapshot + after, listEnd - after);
    } else {
        list->reserve(listEnd + 8 + size);
        // A new block goes in just before the terminator, which is then written afresh.
        AppendBytes(list, snapshot, terminator);
        AppendHeader(list, processId, static_cast<uint32_t>(size));
        AppendBytes(list, data, size);
        AppendHeader(list, 0, 0);
    }
    return SHMEM_SUCCESS;
}

// Picks a place for the new list that does not touch the current one: the front of the data area
// if it fits before the current list, else the end of the file. With data from 100 in a file of
// 1000, a list at 100 of size 200 and a new size of 250, the front has no room, so the offset is
// 750. From there a list of 300 fits into the 650 bytes in front and goes back to 100.
ShmemResult PlaceList(uint64_t fileSize, uint64_t commonSize, uint64_t oldOffset, uint64_t oldSize,
                      uint64_t newSize, uint64_t* newOffset) {
    const uint64_t dataStart = commonSize + kProcessBlockHeaderSize;
    uint64_t offset;
    if (oldOffset >= dataStart && newSize <= oldOffset - dataStart) {
        offset = dataStart;
    } else {
        // The first test keeps the subtraction from wrapping. The second refuses an end position
        // that would overlap the current list, which readers may still be copying.
        if (newSize > fileSize || fileSize - newSize < oldOffset + oldSize) {
            VRX_LOG(ERROR, kChannel,
                    "process data offset and size not valid (offset %d, size %d, max size %d)",
                    static_cast<unsigned long long>(oldOffset),
                    static_cast<unsigned long long>(oldSize),
                    static_cast<unsigned long long>(ListLimit(fileSize, commonSize)));
            return SHMEM_BAD_DATA;
        }
        offset = fileSize - newSize;
    }
    if (offset + newSize > fileSize) {
        VRX_LOG(ERROR, kChannel, "process block allocation failed, shmem file capacity exceeded");
        return SHMEM_CAPACITY_EXCEEDED;
    }
    *newOffset = offset;
    return SHMEM_SUCCESS;
}

}  // namespace process_block

// Only stores the settings; the file is opened and the mutex made in Bind.
ShmemProcessBlockFile::ShmemProcessBlockFile(const char* path, uint64_t capacity,
                                             uint64_t commonBlockSize,
                                             const CommonInitCallback& commonInit)
    : path_(path),
      capacity_(capacity),
      commonBlockSize_(commonBlockSize),
      commonInit_(commonInit) {}

ShmemProcessBlockFile::~ShmemProcessBlockFile() {
    Unbind();
}

// Needs a bound file, as file_ is null after Unbind; the public operations test IsBound first.
uint8_t* ShmemProcessBlockFile::View() const {
    return static_cast<uint8_t*>(file_->GetView());
}

uint64_t ShmemProcessBlockFile::LoadSequence() const {
    // The view is page aligned, so the counter at offset 16 is naturally aligned.
    const uint64_t* counter =
        reinterpret_cast<const uint64_t*>(View() + kProcessBlockHeaderOffsetOfSequence);
    // Acquire order keeps reads of the header and the list from moving ahead of this load.
    return __atomic_load_n(counter, __ATOMIC_ACQUIRE);
}

// Bind passes this to the mapped file as its initialiser. It writes the header, lets the owner
// fill the common block and leaves an empty list directly behind it. The size check in Bind has
// left room for the terminator.
void ShmemProcessBlockFile::InitializeFile(void* view, uint64_t mappedSize) {
    uint8_t* bytes = static_cast<uint8_t*>(view);
    const uint64_t dataOffset = commonBlockSize_ + kProcessBlockHeaderSize;
    StoreU32(bytes, kProcessBlockFileVersion);
    StoreU32(bytes + 4, static_cast<uint32_t>(mappedSize));
    StoreU32(bytes + 8, static_cast<uint32_t>(commonBlockSize_));
    StoreU32(bytes + 12, static_cast<uint32_t>(dataOffset));
    // The sequence number starts at 1, and each successful write of the list adds one.
    __atomic_exchange_n(reinterpret_cast<uint64_t*>(bytes + kProcessBlockHeaderOffsetOfSequence),
                        static_cast<uint64_t>(1), __ATOMIC_SEQ_CST);
    if (commonInit_) {
        commonInit_(bytes + kProcessBlockHeaderSize);
    }
    // Eight zero bytes are id 0 and size 0, the terminator of an empty list.
    std::memset(bytes + dataOffset, 0, 8);
}

// Opens the file, checks its header and only then makes the mutex. It starts by dropping an
// earlier binding, so it may be called again, and each failure leaves the object unbound.
ShmemResult ShmemProcessBlockFile::Bind() {
    Unbind();
    // The common block is bounded first, so that the sum below cannot wrap around and let
    // InitializeFile write outside the file.
    if (commonBlockSize_ > kProcessBlockMaxSize ||
        capacity_ < commonBlockSize_ + kProcessBlockHeaderSize + 8) {
        VRX_LOG(ERROR, kChannel, "inconsistent shmem configuration");
        return SHMEM_INVALID_ARGUMENT;
    }
    ShmemMappedFileSettings settings;
    settings.size = capacity_;
    settings.lockTimeoutMs = kLockTimeoutMs;
    settings.checkDriveType = true;
    settings.persistent = false;
    file_ = new ShmemMappedFile(settings);
    ShmemResult result = file_->Bind(
        path_.c_str(), [this](void* view, uint64_t size) { InitializeFile(view, size); });
    if (result == SHMEM_SUCCESS) {
        // The file may have been set up by another process, so its header is checked before any
        // offset in it is used.
        result = Validate();
    }
    if (result != SHMEM_SUCCESS) {
        Unbind();
        return result;
    }
    // The mutex name is the path string, so processes must spell the path alike to exclude each
    // other. With flags 0 a mutex left by a dead writer is taken without a report; a writer that
    // died while copying had not yet switched the offset, so the current list is whole.
    mutex_ = new MutexLock(path_.c_str(), 0);
    if (!mutex_->IsValid()) {
        VRX_LOG(ERROR, kChannel, "mutex initialization failed, error %d",
                mutex_->GetLastErrorCode());
        Unbind();
        return SHMEM_FAILURE;
    }
    return SHMEM_SUCCESS;
}

// May be called at any stage, also twice. Afterwards mutex_ is null, so callers unlock and read
// its error code before they come here.
void ShmemProcessBlockFile::Unbind() {
    if (file_ != nullptr) {
        file_->Close();
        DeleteOwned(file_);
        file_ = nullptr;
    }
    cachedCommonSize_ = 0;
    cachedOffset_ = 0;
    if (mutex_ != nullptr) {
        mutex_->Close();
        DeleteOwned(mutex_);
        mutex_ = nullptr;
    }
}

// Reads the header between two loads of the sequence number and caches the fields only as a set
// belonging to one number. FindProcessBlock and WriteList work from these cached values, so it has
// to run before them. It does not unbind on failure.
ShmemResult ShmemProcessBlockFile::Validate() {
    if (!IsBound()) {
        VRX_LOG(ERROR, kChannel, "shmem file not bound");
        return SHMEM_INVALID_ARGUMENT;
    }
    uint64_t mappedSize = file_->GetMappedSize();
    if (mappedSize < kProcessBlockHeaderSize) {
        VRX_LOG(ERROR, kChannel, "truncated shared memory file '%s'", path_);
        return SHMEM_BAD_DATA;
    }
    if (mappedSize > kProcessBlockMaxMappedSize) {
        VRX_LOG(WARNING, kChannel, "shared memory file '%s' too large (%d bytes)", path_,
                static_cast<unsigned long long>(mappedSize));
        // Only this much of a larger mapping is used; a header that claims a bigger file size is
        // refused below.
        mappedSize = kProcessBlockMaxMappedSize;
    }
    const uint8_t* view = View();
    uint64_t sequence = LoadSequence();
    uint32_t rounds = 0;
    for (;;) {
        const uint32_t version = LoadU32(view);
        const uint64_t fileSize = LoadU32(view + 4);
        const uint64_t commonSize = LoadU32(view + 8);
        const uint64_t offset = LoadU32(view + 12);
        if (version != kProcessBlockFileVersion) {
            // Every caller unbinds on a failed validation, after letting go of the lock.
            VRX_LOG(ERROR, kChannel, "unsupprted format version for shmem file '%s'", path_);
            return SHMEM_UNSUPPORTED_VERSION;
        }
        // Later bounds checks compare with the size in the header, so it must not exceed what is
        // mapped.
        if (fileSize > mappedSize) {
            VRX_LOG(ERROR, kChannel, "truncated shared memory file '%s'", path_);
            return SHMEM_BAD_DATA;
        }
        if (commonSize > kProcessBlockMaxSize) {
            VRX_LOG(ERROR, kChannel, "invalid common block size %d in shmem file '%s'",
                    static_cast<unsigned long long>(commonSize), path_);
            return SHMEM_BAD_DATA;
        }
        // The list must start behind the header and the common block and leave at least the 8
        // bytes of a terminator before the end of the file.
        if (offset < commonSize + kProcessBlockHeaderSize || offset + 8 > fileSize) {
            VRX_LOG(ERROR, kChannel, "invalid process data offset %d in shmem file '%s'",
                    static_cast<unsigned long long>(offset), path_);
            return SHMEM_BAD_DATA;
        }
        cachedFileSize_ = fileSize;
        // The value from the file counts from here on, not commonBlockSize_, which may differ if
        // another process made the file.
        cachedCommonSize_ = commonSize;
        cachedOffset_ = offset;
        // The fields are read with plain copies; the fence keeps those reads from slipping behind
        // the second load of the sequence number.
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        const uint64_t again = LoadSequence();
        if (again == sequence) {
            cachedSequence_ = sequence;
            return SHMEM_SUCCESS;
        }
        if (!KeepRetrying(&rounds)) {
            return SHMEM_TIMEOUT;
        }
        // The newer number becomes the start of the next round, so each round needs only one more
        // load.
        sequence = again;
    }
}

// Asks the wait test in rounds 1024, 2048 and so on and says yes in between, which keeps the
// normal retry cheap. Without a wait test the retries have no limit.
bool ShmemProcessBlockFile::KeepRetrying(uint32_t* rounds) {
    if (++*rounds % kRoundsPerWaitTest != 0 || !waitTest_ || waitTest_()) {
        return true;
    }
    VRX_LOG(ERROR, kChannel, "gave up on shmem file '%s': it kept changing and its peer is gone",
            path_);
    return false;
}

// Walks the list from *offset, which the caller sets to cachedOffset_, and leaves *offset at the
// header of the block found. It takes no lock, so SHMEM_SEQN_CHANGED means that the caller must
// validate again and restart.
ShmemResult ShmemProcessBlockFile::FindProcessBlock(uint64_t* offset, uint32_t processId,
                                                    uint64_t* size) {
    if (!IsBound()) {
        VRX_LOG(ERROR, kChannel, "shmem file not bound");
        return SHMEM_INVALID_ARGUMENT;
    }
    const uint8_t* view = View();
    while (*offset + 8 <= cachedFileSize_) {
        const uint32_t id = LoadU32(view + *offset);
        const uint64_t blockSize = LoadU32(view + *offset + 4);
        // Tested before id and size are used: once the list has been switched, a writer may reuse
        // this space, and its bytes would look like a damaged list.
        if (LoadSequence() != cachedSequence_) {
            return SHMEM_SEQN_CHANGED;
        }
        if (blockSize > kProcessBlockMaxSize) {
            VRX_LOG(ERROR, kChannel, "process block for PID %d too large (%d bytes)", id,
                    static_cast<unsigned long long>(blockSize));
            return SHMEM_BAD_DATA;
        }
        // Summed in 64 bits, so a large size from the file cannot wrap below the limit.
        const uint64_t end = *offset + 8 + blockSize;
        if (end > cachedFileSize_) {
            VRX_LOG(ERROR, kChannel,
                    "process block for PID %d extends %d bytes beyond end of shmem file", id,
                    static_cast<unsigned long long>(end - cachedFileSize_));
            return SHMEM_BAD_DATA;
        }
        if (id == processId) {
            *size = blockSize;
            const bool empty = blockSize == 0;
            // A real process never has an empty block, because writing size 0 removes it. Asking
            // for id 0 finds the terminator, which must be empty.
            return (processId != 0 && empty) || (processId == 0 && !empty) ? SHMEM_BAD_DATA
                                                                           : SHMEM_SUCCESS;
        }
        if (id != 0) {
            *offset = end;
            continue;
        }
        if (blockSize == 0) {
            *size = 0;
            return SHMEM_NOT_FOUND;
        }
        return SHMEM_BAD_DATA;
    }
    // The walk reached the end of the file without a terminator.
    return SHMEM_BAD_DATA;
}

// Copies a block without taking the mutex. On entry *size is the room in buffer, on success the
// full size of the block: with room for 100 and a block of 250, 100 bytes are copied and *size
// becomes 250. A null buffer asks for the size alone. If there is no block, *size is left as it
// was.
ShmemResult ShmemProcessBlockFile::GetProcessBlock(uint32_t processId, void* buffer,
                                                   uint64_t* size) {
    if (!IsBound()) {
        VRX_LOG(ERROR, kChannel, "shmem file not bound");
        return SHMEM_INVALID_ARGUMENT;
    }
    const uint64_t capacity = buffer != nullptr ? *size : 0;
    // A writer may switch the list while we copy; each change moves the sequence number and
    // sends us round again.
    uint32_t rounds = 0;
    for (;;) {
        ShmemResult result = Validate();
        // A timeout says nothing against the file, so the binding is kept; the other failures of
        // Validate drop it.
        if (result == SHMEM_TIMEOUT) {
            return result;
        }
        if (result != SHMEM_SUCCESS) {
            Unbind();
            return result;
        }
        uint64_t offset = cachedOffset_;
        uint64_t blockSize = 0;
        result = FindProcessBlock(&offset, processId, &blockSize);
        if (result == SHMEM_SEQN_CHANGED) {
            if (!KeepRetrying(&rounds)) {
                return SHMEM_TIMEOUT;
            }
            continue;
        }
        if (result == SHMEM_NOT_FOUND) {
            return result;
        }
        if (result != SHMEM_SUCCESS) {
            Unbind();
            return result;
        }
        if (buffer != nullptr) {
            const uint64_t n = blockSize < capacity ? blockSize : capacity;
            // The bytes may be a mixture if a writer gets in during the copy; they count only if
            // the sequence number below is still the same.
            std::memcpy(buffer, View() + offset + 8, static_cast<size_t>(n));
        }
        // Keeps the reads of the copy ahead of the check that vouches for them.
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        if (LoadSequence() == cachedSequence_) {
            *size = blockSize;
            return SHMEM_SUCCESS;
        }
        if (!KeepRetrying(&rounds)) {
            return SHMEM_TIMEOUT;
        }
    }
}

// Replaces the whole block of a process, or creates it; size 0 removes it.
ShmemResult ShmemProcessBlockFile::SetProcessBlock(uint32_t processId, const void* data,
                                                   uint64_t size) {
    if (!IsBound()) {
        VRX_LOG(ERROR, kChannel, "shmem file not bound");
        return SHMEM_INVALID_ARGUMENT;
    }
    // Id 0 marks the end of the list, so a block under it would cut off the blocks behind it.
    if (processId == 0) {
        VRX_LOG(ERROR, kChannel, "attempt to set process block for ID zero");
        return SHMEM_INVALID_ARGUMENT;
    }
    if (size > kProcessBlockMaxSize) {
        VRX_LOG(ERROR, kChannel, "process block too large");
        return SHMEM_INVALID_ARGUMENT;
    }
    if (size != 0 && data == nullptr) {
        VRX_LOG(ERROR, kChannel, "attempt to set process block without data");
        return SHMEM_INVALID_ARGUMENT;
    }
    const ShmemBytes piece = {data, size};
    // Without append, WriteList reads pieces[0] alone and leaves accepted untouched, so null will
    // do.
    return WriteList(processId, false, &piece, 1, nullptr);
}

// Adds pieces to the end of a block that must already exist, else the result is SHMEM_NOT_FOUND.
// accepted needs count entries and tells which pieces were chosen; each is judged by itself, so
// some may go in while others do not.
ShmemResult ShmemProcessBlockFile::AppendToProcessBlock(uint32_t processId,
                                                        const ShmemBytes* pieces, uint64_t count,
                                                        bool* accepted) {
    if (!IsBound()) {
        VRX_LOG(ERROR, kChannel, "shmem file not bound");
        return SHMEM_INVALID_ARGUMENT;
    }
    if (processId == 0) {
        VRX_LOG(ERROR, kChannel, "attempt to set process block for ID zero");
        return SHMEM_INVALID_ARGUMENT;
    }
    for (uint64_t i = 0; i < count; ++i) {
        accepted[i] = false;
    }
    return WriteList(processId, true, pieces, count, accepted);
}

// Ends the paths of WriteList that hold the mutex and keep the binding. The given result is
// returned even if the unlock fails; the object is then unbound. failureText needs one %d for the
// error code.
ShmemResult ShmemProcessBlockFile::UnlockAfterWrite(ShmemResult result, const char* failureText) {
    if (!mutex_->Unlock()) {
        VRX_LOG(ERROR, kChannel, failureText, mutex_->GetLastErrorCode());
        Unbind();
    }
    return result;
}

// The new list is written straight into the half of the space the current list does not
// occupy, under the file's mutex, so an update copies the list once; readers go on copying the
// current list, and the switch of offset and sequence number comes last.
ShmemResult ShmemProcessBlockFile::WriteList(uint32_t processId, bool append,
                                             const ShmemBytes* pieces, uint64_t count,
                                             bool* accepted) {
    // A writer waits here in slices, and waitTest_ can end the wait.
    if (!mutex_->Lock(waitTest_)) {
        VRX_LOG(ERROR, kChannel, "failed to lock shared memory file: error %d",
                mutex_->GetLastErrorCode());
        // A wait given up on leaves the file as it is: only its holder is in doubt.
        if (mutex_->GetLastErrorCode() == kMutexErrorGaveUp) {
            return SHMEM_TIMEOUT;
        }
        Unbind();
        return SHMEM_FAILURE;
    }
    // Repeated under the mutex, because another process may have switched the list since the last
    // look. From here until the unlock the cached values stay current.
    ShmemResult result = Validate();
    if (result != SHMEM_SUCCESS) {
        // The unlock comes first, since Unbind deletes the mutex.
        mutex_->Unlock();
        if (result != SHMEM_TIMEOUT) {
            Unbind();
        }
        return result;
    }

    // Walk the current list in place: every writer holds the mutex, so it stays as it is.
    const uint8_t* view = View();
    const uint64_t listOffset = cachedOffset_;
    uint64_t offset = listOffset;
    uint64_t found = 0;
    uint64_t foundSize = 0;
    bool haveBlock = false;
    bool terminated = false;
    while (offset + 8 <= cachedFileSize_) {
        const uint32_t id = LoadU32(view + offset);
        const uint64_t blockSize = LoadU32(view + offset + 4);
        if (id == 0) {
            // Stays false for an end marker with a size, for either break below and when the walk
            // runs out of file; all of these end as bad data.
            terminated = blockSize == 0;
            break;
        }
        if (blockSize > kProcessBlockMaxSize) {
            VRX_LOG(ERROR, kChannel, "process block for PID %d too large (%d bytes)", id,
                    static_cast<unsigned long long>(blockSize));
            break;
        }
        if (offset + 8 + blockSize > cachedFileSize_) {
            VRX_LOG(ERROR, kChannel,
                    "process block for PID %d extends %d bytes beyond end of shmem file", id,
                    static_cast<unsigned long long>(offset + 8 + blockSize - cachedFileSize_));
            break;
        }
        if (id == processId) {
            if (haveBlock) {
                VRX_LOG(ERROR, kChannel, "multiple process blocks for PID %d", processId);
                mutex_->Unlock();
                Unbind();
                return SHMEM_BAD_DATA;
            }
            haveBlock = true;
            found = offset;
            foundSize = blockSize;
        }
        offset += 8 + blockSize;
    }
    if (!terminated) {
        return UnlockAfterWrite(SHMEM_BAD_DATA,
                                "failed to unlock the shared memory file: error %d");
    }
    const uint64_t terminator = offset;
    // The 8 bytes of the terminator are included. A list at 100 with blocks of 20 and 30 bytes has
    // its terminator at 100 + 28 + 38 = 166, so oldSize is 74; without the first block it is 74 -
    // 8 - 20 = 46.
    const uint64_t oldSize = terminator + 8 - listOffset;
    const uint64_t limit = process_block::ListLimit(cachedFileSize_, cachedCommonSize_);

    // The size of the new list, and which pieces go in.
    const uint64_t without = haveBlock ? oldSize - 8 - foundSize : oldSize;
    uint64_t blockSize = 0;
    uint64_t taken = 0;
    if (append) {
        if (!haveBlock) {
            return UnlockAfterWrite(SHMEM_NOT_FOUND,
                                    "failed to unlock the shared memory file: error %d");
        }
        blockSize = foundSize;
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t grown = blockSize + pieces[i].size;
            // A piece that does not fit is skipped and smaller ones after it may still go in. With
            // a limit of 200, 8 bytes for the rest and a block of 100, a piece of 90 would need 8
            // + 8 + 190 = 206 and is refused; a following 50 needs 166 and is taken.
            if (grown > kProcessBlockMaxSize || without + 8 + grown > limit) {
                VRX_LOG(ERROR, kChannel, "not enough space to allocate process block");
                continue;
            }
            accepted[i] = true;
            blockSize = grown;
            ++taken;
        }
        if (taken == 0) {
            // Having been given no pieces is a success; having had to refuse them all is not.
            return UnlockAfterWrite(count == 0 ? SHMEM_SUCCESS : SHMEM_CAPACITY_EXCEEDED,
                                    "failed to unlock the shared memory file: error %d");
        }
    } else {
        blockSize = pieces[0].size;
        if (blockSize == 0 && !haveBlock) {
            // Removing a block that is not there: nothing changes.
            return UnlockAfterWrite(SHMEM_SUCCESS,
                                    "failed to unlock the shared memory file: error %d");
        }
    }
    // An empty block gives up its header too, so a removal leaves just the other blocks and the
    // terminator.
    const uint64_t newSize = without + (blockSize != 0 ? 8 + blockSize : 0);
    if (newSize > limit) {
        VRX_LOG(ERROR, kChannel, "not enough space to allocate process block");
        return UnlockAfterWrite(SHMEM_CAPACITY_EXCEEDED,
                                "failed to unlock the shared memory file: error %d");
    }
    uint64_t newOffset = 0;
    // The place returned does not overlap the current list, so the copies below may read from it
    // while they write, and readers are not disturbed.
    result = process_block::PlaceList(cachedFileSize_, cachedCommonSize_, listOffset, oldSize,
                                      newSize, &newOffset);
    if (result != SHMEM_SUCCESS) {
        return UnlockAfterWrite(result, result == SHMEM_BAD_DATA
                                            ? "failed to unlock the shared memory file, error %d"
                                            : "failed to unlock the shared memory file: error %d");
    }

    uint8_t* out = View() + newOffset;
    // Each call moves out forward, so the order of the calls is the order of the bytes in the new
    // list.
    auto copy = [&out](const void* from, uint64_t n) {
        if (n != 0) {
            std::memcpy(out, from, static_cast<size_t>(n));
            out += n;
        }
    };
    // Blocks before the process's block (or all of them), the block, the blocks after it and
    // the terminator.
    const uint64_t before = (haveBlock ? found : terminator) - listOffset;
    copy(view + listOffset, before);
    if (blockSize != 0) {
        uint8_t header[8];
        StoreU32(header, processId);
        StoreU32(header + 4, static_cast<uint32_t>(blockSize));
        copy(header, 8);
        if (append) {
            // The old contents come first, so the accepted pieces follow in their given order.
            copy(view + found + 8, foundSize);
            for (uint64_t i = 0; i < count; ++i) {
                if (accepted[i]) {
                    copy(pieces[i].data, pieces[i].size);
                }
            }
        } else {
            copy(pieces[0].data, blockSize);
        }
    }
    const uint64_t after = haveBlock ? found + 8 + foundSize : terminator;
    // Without an earlier block, after equals terminator and this copies just the 8 closing bytes.
    copy(view + after, terminator + 8 - after);

    uint8_t* header = View();
    // Makes the finished list visible before the offset that points to it.
    __atomic_thread_fence(__ATOMIC_RELEASE);
    // The offset has to change before the sequence number. The other way round, a reader could
    // pair the new number with the old offset and not notice when the next writer overwrites that
    // space.
    StoreU32(header + 12, static_cast<uint32_t>(newOffset));
    const uint64_t sequence = __atomic_add_fetch(
        reinterpret_cast<uint64_t*>(header + kProcessBlockHeaderOffsetOfSequence),
        static_cast<uint64_t>(1), __ATOMIC_SEQ_CST);
    // The cache now describes the list just published, with the number that belongs to it.
    cachedOffset_ = newOffset;
    cachedSequence_ = sequence;
    // The block was written; only the lock is in doubt after a failed unlock.
    return UnlockAfterWrite(SHMEM_SUCCESS, "failed to unlock the shared memory file: error %d");
}

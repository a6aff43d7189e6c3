/*
 * Reads the identity of a module from its PE headers and prints the modules of a report as
 * DBG-MODULE lines. ReadPeInfo goes from the DOS header through the NT headers to the debug
 * directory, where a CodeView entry supplies the debug file name, its signature or GUID, and its
 * age. Relative virtual addresses are used directly as offsets from base, so base must point to an
 * image laid out as loaded, not to raw file contents. CollectModuleCallback gathers records in a
 * fixed-size list, which WriteModuleLines sorts by base address and sends line by line to a sink.
 */
#include "crash/module_info.h"

#include <cstdio>
#include <cstring>

namespace {

// Reads little-endian values from a bounded image; every read checks its range first.
class ImageView {
public:
    ImageView(const void* base, uint64_t size)
        : bytes_(static_cast<const uint8_t*>(base)), size_(size) {}

    bool Has(uint64_t offset, uint64_t length) const {
        // Subtracting instead of adding keeps huge values from wrapping: with size 100, offset 90
        // and length 20, 20 <= 10 fails. The offset test comes first so that the subtraction
        // cannot wrap either.
        return bytes_ != nullptr && offset <= size_ && length <= size_ - offset;
    }
    bool U16(uint64_t offset, uint16_t* value) const { return Read(offset, value); }
    bool U32(uint64_t offset, uint32_t* value) const { return Read(offset, value); }
    bool Bytes(uint64_t offset, void* out, uint64_t length) const {
        if (!Has(offset, length)) {
            return false;
        }
        memcpy(out, bytes_ + offset, length);
        return true;
    }
    // Copies a NUL-terminated text that starts at offset and may not run past limit, into
    // out[0, capacity).
    void Text(uint64_t offset, uint64_t limit, char* out, size_t capacity) const {
        // Needs a capacity of at least 1, and an image base already proven non-null by an earlier
        // successful read. A longer text is cut to capacity - 1 characters.
        out[0] = '\0';
        if (limit > size_) {
            limit = size_;
        }
        size_t n = 0;
        while (offset + n < limit && n + 1 < capacity && bytes_[offset + n] != 0) {
            out[n] = static_cast<char>(bytes_[offset + n]);
            ++n;
        }
        out[n] = '\0';
    }

private:
    // Assembles the value byte by byte, which works at unaligned offsets: 50 45 00 00 becomes
    // 0x00004550. On failure *value is left untouched.
    template <typename T>
    bool Read(uint64_t offset, T* value) const {
        if (!Has(offset, sizeof(T))) {
            return false;
        }
        T v = 0;
        for (size_t i = 0; i < sizeof(T); ++i) {
            v = static_cast<T>(v | (static_cast<T>(bytes_[offset + i]) << (8 * i)));
        }
        *value = v;
        return true;
    }

    const uint8_t* bytes_;
    uint64_t size_;
};

constexpr uint16_t kDosSignature = 0x5A4D;
constexpr uint32_t kNtSignature = 0x00004550;
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint32_t kDebugDirectoryIndex = 6;
constexpr uint32_t kDebugEntrySize = 28;
constexpr uint32_t kDebugTypeCodeView = 2;

// Accepts the two CodeView layouts, told apart by their first four bytes. False lets the caller go
// on to the next directory entry.
bool ReadCodeView(const ImageView& image, uint64_t offset, uint32_t length,
                  DebugModuleRecord* record) {
    uint64_t end = offset + length;
    char tag[4];
    if (!image.Bytes(offset, tag, 4)) {
        return false;
    }
    if (memcmp(tag, "NB10", 4) == 0) {
        uint32_t signature = 0;
        uint32_t age = 0;
        // The NB10 header is 16 bytes, with the signature at 8, the age at 12 and the file name
        // after it. A length of exactly 16 gives an empty name.
        if (length < 16 || !image.U32(offset + 8, &signature) || !image.U32(offset + 12, &age)) {
            return false;
        }
        record->signature = signature;
        record->age = age;
        memset(&record->guid, 0, sizeof record->guid);
        image.Text(offset + 16, end, record->debugFile, sizeof record->debugFile);
        return true;
    }
    if (memcmp(tag, "RSDS", 4) == 0) {
        uint8_t guid[16];
        uint32_t age = 0;
        // The RSDS header is 24 bytes: tag, 16-byte GUID, age at 20, then the file name. This
        // layout has no signature, so the 0 set by ReadPeInfo stays.
        if (length < 24 || !image.Bytes(offset + 4, guid, sizeof guid) ||
            !image.U32(offset + 20, &age)) {
            return false;
        }
        // The first three GUID fields are little-endian, so bytes 78 56 34 12 give 0x12345678; the
        // last eight are kept in order. guid[3] is widened to unsigned first because shifting it
        // by 24 could reach the sign bit of an int.
        record->guid.data1 = static_cast<uint32_t>(guid[0] | (guid[1] << 8) | (guid[2] << 16) |
                                                   (static_cast<uint32_t>(guid[3]) << 24));
        record->guid.data2 = static_cast<uint16_t>(guid[4] | (guid[5] << 8));
        record->guid.data3 = static_cast<uint16_t>(guid[6] | (guid[7] << 8));
        memcpy(record->guid.data4, guid + 8, 8);
        record->age = age;
        image.Text(offset + 24, end, record->debugFile, sizeof record->debugFile);
        return true;
    }
    return false;
}

}  // namespace

// True once the size and time stamp are read, even if no debug information is found. The name
// field is not set here and stays the caller's job.
bool ReadPeInfo(const void* base, uint64_t available, DebugModuleRecord* record) {
    ImageView image(base, available);
    record->base = reinterpret_cast<uintptr_t>(base);
    uint16_t dosSignature = 0;
    uint32_t ntOffset = 0;
    uint32_t ntSignature = 0;
    if (!image.U16(0, &dosSignature) || dosSignature != kDosSignature ||
        !image.U32(60, &ntOffset) || !image.U32(ntOffset, &ntSignature) ||
        ntSignature != kNtSignature) {
        return false;
    }
    // Computed in 64 bits so that a corrupt ntOffset near the 32-bit limit fails the range check
    // instead of wrapping. The signature takes 4 bytes and the file header 20.
    const uint64_t fileHeader = uint64_t{ntOffset} + 4;
    const uint64_t optional = fileHeader + 20;
    uint16_t magic = 0;
    if (!image.U16(optional, &magic) || (magic != kPe32Magic && magic != kPe32PlusMagic)) {
        return false;
    }
    uint32_t imageSize = 0;
    uint32_t timeStamp = 0;
    if (!image.U32(optional + 56, &imageSize) || !image.U32(fileHeader + 4, &timeStamp)) {
        return false;
    }
    record->imageSize = imageSize;
    record->timeStamp = timeStamp;
    // Cleared before the debug directory is searched, so the early returns below leave empty
    // values and not those of a previous module.
    record->debugFile[0] = '\0';
    record->signature = 0;
    record->age = 0;
    memset(&record->guid, 0, sizeof record->guid);
    // No build-stamping tool marks this system's modules, so no module carries a stamp.
    record->moduleStamp = 0;

    // PE32+ has wider fields ahead of the directory count, which moves it from offset 92 to 108.
    // Each directory takes 8 bytes, so the debug one starts 48 bytes into the table.
    const uint64_t countOffset = optional + (magic == kPe32PlusMagic ? 108 : 92);
    const uint64_t directories = countOffset + 4;
    uint32_t directoryCount = 0;
    if (!image.U32(countOffset, &directoryCount) || directoryCount <= kDebugDirectoryIndex) {
        return true;
    }
    uint32_t debugRva = 0;
    uint32_t debugSize = 0;
    if (!image.U32(directories + kDebugDirectoryIndex * 8, &debugRva) ||
        !image.U32(directories + kDebugDirectoryIndex * 8 + 4, &debugSize)) {
        return true;
    }
    if (debugRva == 0 || debugSize < kDebugEntrySize) {
        return true;
    }
    for (uint32_t i = 0; i < debugSize / kDebugEntrySize; ++i) {
        const uint64_t entry = uint64_t{debugRva} + uint64_t{i} * kDebugEntrySize;
        uint32_t type = 0;
        uint32_t dataSize = 0;
        uint32_t dataRva = 0;
        if (!image.U32(entry + 12, &type) || !image.U32(entry + 16, &dataSize) ||
            !image.U32(entry + 20, &dataRva)) {
            break;  // the rest of the directory lies outside the image
        }
        // An entry of 3 bytes or less cannot even hold the tag.
        if (type != kDebugTypeCodeView || dataSize <= 3) {
            continue;
        }
        if (ReadCodeView(image, dataRva, dataSize, record)) {
            return true;
        }
    }
    return true;
}

bool CollectModuleCallback(const DebugModuleRecord& record, void* user) {
    DebugModuleList* list = static_cast<DebugModuleList*>(user);
    if (list->count < kMaxDebugModules) {
        list->records[list->count++] = record;
    }
    // Already false on the call that fills the last slot, although that record is kept.
    return list->count < kMaxDebugModules;
}

// Compares instead of subtracting, because the difference of two addresses may not fit in an int.
int CompareModuleBase(const DebugModuleRecord& a, const DebugModuleRecord& b) {
    if (a.base < b.base) {
        return -1;
    }
    return a.base > b.base ? 1 : 0;
}

void FormatModuleLine(char* line, const DebugModuleRecord& r) {
    char guid[64];
    snprintf(guid, sizeof guid, "{%08x-%04x-%04x-%02x%02x%02x%02x%02x%02x%02x%02x}", r.guid.data1,
             r.guid.data2, r.guid.data3, r.guid.data4[0], r.guid.data4[1], r.guid.data4[2],
             r.guid.data4[3], r.guid.data4[4], r.guid.data4[5], r.guid.data4[6], r.guid.data4[7]);
    // The stamp brings its own leading space, so a module without one leaves no gap before ">".
    char stamp[16] = "";
    if (r.moduleStamp != 0) {
        snprintf(stamp, sizeof stamp, " %8x", r.moduleStamp);
    }
    snprintf(line, kCrashTextSize, "DBG-MODULE<%016llX %08x \"%s\" \"%s\" %u %s %u %u%s>",
             static_cast<unsigned long long>(r.base), r.imageSize, r.name, r.debugFile, r.signature,
             guid, r.age, r.timeStamp, stamp);
    line[kCrashTextSize - 1] = '\0';
    FinishReportLine(line);
}

void WriteModuleLines(DebugModuleList& list, CrashLineSink sink, void* user) {
    // Insertion sort: at most 256 records, and nothing may be allocated while a report runs.
    for (uint32_t i = 1; i < list.count; ++i) {
        // Copied out because the shifting below overwrites its slot. Bases 30, 10, 20 become 10,
        // 30, 20 and then 10, 20, 30; equal bases keep their order.
        DebugModuleRecord moving = list.records[i];
        uint32_t j = i;
        while (j > 0 && CompareModuleBase(list.records[j - 1], moving) > 0) {
            list.records[j] = list.records[j - 1];
            --j;
        }
        list.records[j] = moving;
    }
    // One buffer is reused for all modules, so the sink must be done with the text when it
    // returns.
    char line[kCrashTextSize];
    for (uint32_t i = 0; i < list.count; ++i) {
        FormatModuleLine(line, list.records[i]);
        sink(user, line);
    }
}

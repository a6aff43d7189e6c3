/*
 * Checks the PE header reader, the module line formatter and the bounded module list against data
 * made in memory. Most tests build a small valid image with ImageBuilder, place or spoil header
 * and debug fields, pass its bytes through Read and compare the record that comes back; two of
 * them also format that record as a text line. An RVA doubles as an index into the byte buffer,
 * since the image is already in its loaded layout. The list test needs no image and feeds records
 * straight to the callback.
 */
#include "crash/module_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A module image as the loader lays it out, built field by field.
class ImageBuilder {
public:
    // The size must reach past the debug directory slot, which ends at 0x140 for PE32+ and 0x130
    // for PE32, because the setters write without a bounds check.
    explicit ImageBuilder(bool pe32Plus, size_t size = 0x1000) : bytes_(size, 0), plus_(pe32Plus) {
        Put16(0, 0x5A4D);
        Put32(60, kNt);
        Put32(kNt, 0x00004550);
        Put32(kNt + 4 + 4, 0x5F00AA11);  // TimeDateStamp
        Put16(Optional(), pe32Plus ? 0x20B : 0x10B);
        Put32(Optional() + 56, 0x23000);  // SizeOfImage
        Put32(CountOffset(), 16);
    }

    void SetDirectoryCount(uint32_t n) { Put32(CountOffset(), n); }
    // The data directories follow their count directly, 8 bytes each, and the debug directory has
    // index 6. For PE32+ its RVA therefore lands at 0x104 + 4 + 48 = 0x138 and its size at 0x13C.
    void SetDebugDirectory(uint32_t rva, uint32_t size) {
        Put32(CountOffset() + 4 + 6 * 8, rva);
        Put32(CountOffset() + 4 + 6 * 8 + 4, size);
    }
    void SetDebugEntry(uint32_t rva, uint32_t type, uint32_t dataSize, uint32_t dataRva) {
        Put32(rva + 12, type);
        Put32(rva + 16, dataSize);
        Put32(rva + 20, dataRva);
    }
    // The strcpy stores the terminator too, so the buffer needs 25 bytes plus the path length from
    // rva on.
    void PutRsds(uint32_t rva, const char* path, uint32_t age) {
        memcpy(&bytes_[rva], "RSDS", 4);
        // The first three GUID groups are little-endian and the last eight bytes stand in print
        // order: 78 56 34 12 reads as 12345678, BC 9A as 9abc.
        const uint8_t guid[16] = {0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE,
                                  0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
        memcpy(&bytes_[rva + 4], guid, 16);
        Put32(rva + 20, age);
        strcpy(reinterpret_cast<char*>(&bytes_[rva + 24]), path);
    }
    // This older record has a 32-bit signature in place of the GUID, which moves the path up to
    // offset 16.
    void PutNb10(uint32_t rva, const char* path, uint32_t signature, uint32_t age) {
        memcpy(&bytes_[rva], "NB10", 4);
        Put32(rva + 8, signature);
        Put32(rva + 12, age);
        strcpy(reinterpret_cast<char*>(&bytes_[rva + 16]), path);
    }
    void Put16(size_t at, uint16_t v) {
        bytes_[at] = v & 0xFF;
        bytes_[at + 1] = v >> 8;
    }
    void Put32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            bytes_[at + i] = (v >> (8 * i)) & 0xFF;
        }
    }
    std::vector<uint8_t>& Bytes() { return bytes_; }

private:
    static constexpr size_t kNt = 0x80;
    size_t Optional() const { return kNt + 24; }
    size_t CountOffset() const { return Optional() + (plus_ ? 108 : 92); }

    std::vector<uint8_t> bytes_;
    bool plus_;
};

DebugModuleRecord Read(std::vector<uint8_t>& bytes, bool* ok, size_t available = 0) {
    DebugModuleRecord record;
    // The 0xCC fill exposes fields that ReadPeInfo leaves unwritten: a test expecting 0 passes
    // only if the reader stored it. The name must go in after the fill, which would overwrite it.
    memset(&record, 0xCC, sizeof record);
    strcpy(record.name, "mod.dll");
    *ok = ReadPeInfo(bytes.data(), available != 0 ? available : bytes.size(), &record);
    return record;
}

TEST(ModuleInfoTest, Pe32PlusWithRsdsRecord) {
    ImageBuilder image(true);
    image.SetDebugDirectory(0x400, 28);
    // The declared size covers the 24-byte header and the 12 path characters but not the
    // terminator, so the whole path must come out without a NUL inside the record.
    image.SetDebugEntry(0x400, 2, 24 + 12, 0x500);
    image.PutRsds(0x500, "C:\\b\\mod.pdb", 3);
    bool ok = false;
    DebugModuleRecord record = Read(image.Bytes(), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(record.imageSize, 0x23000u);
    EXPECT_EQ(record.timeStamp, 0x5F00AA11u);
    EXPECT_EQ(record.signature, 0u);
    EXPECT_EQ(record.age, 3u);
    EXPECT_STREQ(record.debugFile, "C:\\b\\mod.pdb");
    EXPECT_EQ(record.moduleStamp, 0u);

    record.base = 0x180000000ull;
    char line[kCrashTextSize];
    FormatModuleLine(line, record);
    // The last number is the image's time stamp in decimal: 0x5F00AA11 is 1593879057.
    EXPECT_STREQ(line,
                 "DBG-MODULE<0000000180000000 00023000 \"mod.dll\" \"C:\\b\\mod.pdb\" 0 "
                 "{12345678-9abc-def0-0123456789abcdef} 3 1593879057>\n");
}

TEST(ModuleInfoTest, Pe32WithNb10Record) {
    ImageBuilder image(false);
    image.SetDebugDirectory(0x400, 2 * 28);
    image.SetDebugEntry(0x400, 4, 100, 0x600);  // not CodeView: skipped
    image.SetDebugEntry(0x400 + 28, 2, 40, 0x500);
    image.PutNb10(0x500, "old.pdb", 0x3a2b1c0d, 7);
    bool ok = false;
    DebugModuleRecord record = Read(image.Bytes(), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(record.signature, 0x3a2b1c0du);
    EXPECT_EQ(record.age, 7u);
    EXPECT_STREQ(record.debugFile, "old.pdb");
    record.base = 0x400000;
    char line[kCrashTextSize];
    FormatModuleLine(line, record);
    // The signature is printed in decimal, 0x3a2b1c0d being 975903757, and the GUID is all zeros
    // because this record kind has none.
    EXPECT_NE(strstr(line, "\"old.pdb\" 975903757 {00000000-0000-0000-0000000000000000} 7 "),
              nullptr)
        << line;
}

TEST(ModuleInfoTest, ImagesThatAreNotPeAreRefused) {
    struct Case {
        const char* what;
        size_t offset;
        uint32_t value;
        int width;
    };
    const Case cases[] = {
        {"DOS signature", 0, 0x5A4E, 16},
        {"NT signature", 0x80, 0x00004551, 32},
        {"optional magic", 0x80 + 24, 0x107, 16},
        {"NT headers past the end", 60, 0x0FFFFFF0, 32},
    };
    // Each case starts from a fresh valid image and spoils one field, so a refusal can only come
    // from that field.
    for (const Case& c : cases) {
        ImageBuilder image(true);
        if (c.width == 16) {
            image.Put16(c.offset, static_cast<uint16_t>(c.value));
        } else {
            image.Put32(c.offset, c.value);
        }
        bool ok = true;
        Read(image.Bytes(), &ok);
        EXPECT_FALSE(ok) << c.what;
    }
    ImageBuilder image(true);
    bool ok = true;
    // The buffer still holds 0x1000 bytes; only the size passed in ends 16 bytes into the NT
    // headers at 0x80.
    Read(image.Bytes(), &ok, 0x90);  // headers cut off by the module's bounds
    EXPECT_FALSE(ok);
}

TEST(ModuleInfoTest, DebugDataOutsideTheImageIsIgnored) {
    struct Case {
        const char* what;
        uint32_t directoryRva;
        uint32_t directorySize;
        uint32_t dataSize;
        uint32_t dataRva;
    };
    // 0xFFFFFFF0 + 30 wraps to 0x0E in 32 bits, so a bound check on a wrapped sum would accept
    // that record. 27 is one byte short of a directory entry, and 3 is too short for the record
    // signature.
    const Case cases[] = {
        {"directory past the end", 0xFFFFFF00, 28, 30, 0x500},
        {"record past the end", 0x400, 28, 30, 0xFFFFFFF0},
        {"record too small", 0x400, 28, 3, 0x500},
        {"directory too small", 0x400, 27, 30, 0x500},
    };
    for (const Case& c : cases) {
        ImageBuilder image(true);
        image.SetDebugDirectory(c.directoryRva, c.directorySize);
        // The entry is written at its RVA in the real buffer, so the case with the far directory
        // must skip it.
        if (c.directoryRva == 0x400) {
            image.SetDebugEntry(0x400, 2, c.dataSize, c.dataRva);
        }
        image.PutRsds(0x500, "x.pdb", 1);
        bool ok = false;
        DebugModuleRecord record = Read(image.Bytes(), &ok);
        // Bad debug data does not make the image invalid: the read succeeds with an empty path and
        // a zero age.
        EXPECT_TRUE(ok) << c.what;
        EXPECT_STREQ(record.debugFile, "") << c.what;
        EXPECT_EQ(record.age, 0u) << c.what;
    }
}

TEST(ModuleInfoTest, DebugPathStopsAtTheImageBound) {
    ImageBuilder image(true, 0x520);
    image.SetDebugDirectory(0x400, 28);
    image.SetDebugEntry(0x400, 2, 0x100, 0x500);
    image.PutRsds(0x500, "", 2);
    // The image ends 0x20 bytes after the record starts, leaving 8 path bytes after the 24-byte
    // header. The declared size of 0x100 runs past that end and must not be followed.
    memset(&image.Bytes()[0x500 + 24], 'p', 0x520 - 0x500 - 24);  // no terminator inside
    bool ok = false;
    DebugModuleRecord record = Read(image.Bytes(), &ok);
    ASSERT_TRUE(ok);
    EXPECT_STREQ(record.debugFile, "pppppppp");
}

TEST(ModuleInfoTest, FewDataDirectoriesMeanNoDebugDirectory) {
    ImageBuilder image(true);
    // A count of 6 covers indices 0 to 5, so slot 6 does not count even though it points to a
    // valid record.
    image.SetDirectoryCount(6);
    image.SetDebugDirectory(0x400, 28);
    image.SetDebugEntry(0x400, 2, 40, 0x500);
    image.PutRsds(0x500, "x.pdb", 1);
    bool ok = false;
    DebugModuleRecord record = Read(image.Bytes(), &ok);
    ASSERT_TRUE(ok);
    EXPECT_STREQ(record.debugFile, "");
}

void CollectText(void* user, const char* text) {
    static_cast<std::string*>(user)->append(text);
}

TEST(ModuleInfoTest, ListIsBoundedAndSortedByBase) {
    static DebugModuleList list;
    list.count = 0;
    DebugModuleRecord record;
    memset(&record, 0, sizeof record);
    for (uint32_t i = 0; i < 300; ++i) {
        // Bases fall as i rises, so the records arrive in the reverse of the order expected
        // afterwards.
        record.base = 0x1000ull * (300 - i);
        snprintf(record.name, sizeof record.name, "m%u.dll", i);
        bool more = CollectModuleCallback(record, &list);
        // The call that stores the 256th record (i = 255) already returns false. The loop goes on
        // regardless, to show that further calls leave the count at 256.
        EXPECT_EQ(more, i < 255) << i;
    }
    EXPECT_EQ(list.count, 256u);
    std::string text;
    WriteModuleLines(list, &CollectText, &text);
    for (uint32_t i = 1; i < list.count; ++i) {
        EXPECT_LT(list.records[i - 1].base, list.records[i].base);
    }
    // The first 256 enumerated are kept: the lowest base is that of the 256th.
    EXPECT_EQ(text.rfind("DBG-MODULE<000000000002D000 00000000 \"m255.dll\" \"\" 0 ", 0), 0u)
        << text.substr(0, 120);
    // The results are pinned to exactly -1, 1 and 0, not just to their sign.
    EXPECT_EQ(CompareModuleBase(list.records[0], list.records[1]), -1);
    EXPECT_EQ(CompareModuleBase(list.records[1], list.records[0]), 1);
    EXPECT_EQ(CompareModuleBase(list.records[1], list.records[1]), 0);
}

}  // namespace

/*
 * Tests a mapped file in which several processes each keep one data block. The raw bytes begin
 * with a 24-byte header holding version, file size, common block size, list offset and a 64-bit
 * update number; a common block follows, then the list of blocks somewhere behind it. The fixture
 * gives a test its own path, to which block file objects bind first; a raw mapping then joins the
 * same file to check or damage its bytes. The functions that build and place a list are also
 * tested alone on plain values.
 */
#include "scene/shmem/process_block_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "shmem_test_support.h"

namespace {

constexpr uint64_t kSmallCapacity = 4096;

// The helpers go through memcpy because fields need not be aligned: one damage row puts a block
// header at offset 33.
uint32_t ReadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void WriteU32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}
uint64_t ReadU64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Asks twice: a null buffer yields the size, then a string of that size is filled. These are
// separate reads, so use it only where no writer can change the block in between.
std::string GetBlock(ShmemProcessBlockFile& file, uint32_t pid, ShmemResult* result) {
    uint64_t size = 0;
    *result = file.GetProcessBlock(pid, nullptr, &size);
    if (*result != SHMEM_SUCCESS) {
        return std::string();
    }
    std::string data(size, '\0');
    *result = file.GetProcessBlock(pid, &data[0], &size);
    data.resize(size);
    return data;
}

class ProcessBlockFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = shmem_test::TestPath(
            std::string("blocks_") +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".shmem");
    }
    // Runs after the test body has returned, so the mappings declared there are already destroyed
    // when the file is removed.
    void TearDown() override { shmem_test::RemoveFile(path_); }

    // A second, raw view of the same file, for reading and damaging its bytes.
    uint8_t* RawView(ShmemMappedFile* raw) {
        // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. The view
        // belongs to raw, which must outlive every use of the pointer.
        EXPECT_EQ(SHMEM_SUCCESS, raw->Bind(path_.c_str(), nullptr, kShmemBindOpenOnly));
        return static_cast<uint8_t*>(raw->GetView());
    }

    std::string path_;
};

ShmemMappedFileSettings OpenOnly() {
    ShmemMappedFileSettings settings;
    settings.size = 0;
    return settings;
}

TEST_F(ProcessBlockFileTest, FreshFileHoldsOnlyTheTerminatorBehindHeaderAndCommonBlock) {
    int initCalls = 0;
    ShmemProcessBlockFile file(path_.c_str(), kSmallCapacity, 40, [&](void* common) {
        ++initCalls;
        std::memset(common, 0xAB, 40);
    });
    ASSERT_EQ(SHMEM_SUCCESS, file.Bind());
    EXPECT_EQ(1, initCalls);

    ShmemMappedFile raw(OpenOnly());
    const uint8_t* view = RawView(&raw);
    ASSERT_NE(nullptr, view);
    EXPECT_EQ(1u, ReadU32(view));
    EXPECT_EQ(kSmallCapacity, ReadU32(view + 4));
    EXPECT_EQ(40u, ReadU32(view + 8));
    // The list starts behind the header and the common block: 24 + 40 = 64.
    EXPECT_EQ(64u, ReadU32(view + 12));
    EXPECT_EQ(1u, ReadU64(view + 16));
    // Offsets 24 and 63 are the first and last byte of the common block. The terminator at 64 is
    // eight zero bytes, id 0 and size 0.
    EXPECT_EQ(0xABu, view[24]);
    EXPECT_EQ(0xABu, view[63]);
    EXPECT_EQ(0u, ReadU64(view + 64));

    ShmemResult result;
    GetBlock(file, 7, &result);
    EXPECT_EQ(SHMEM_NOT_FOUND, result);
    EXPECT_TRUE(file.IsBound());

    // A second binder joins the file and does not initialise it again.
    ShmemProcessBlockFile second(path_.c_str(), kSmallCapacity, 40, [&](void*) { ++initCalls; });
    ASSERT_EQ(SHMEM_SUCCESS, second.Bind());
    EXPECT_EQ(1, initCalls);
}

TEST_F(ProcessBlockFileTest, UpdatesAlternateBetweenTheEndOfTheFileAndTheStart) {
    ShmemProcessBlockFile file(path_.c_str(), kSmallCapacity, 0, nullptr);
    ASSERT_EQ(SHMEM_SUCCESS, file.Bind());
    ShmemMappedFile raw(OpenOnly());
    const uint8_t* view = RawView(&raw);

    const std::vector<uint8_t> first = Bytes("hello");
    ASSERT_EQ(SHMEM_SUCCESS, file.SetProcessBlock(5, first.data(), first.size()));
    // A list is an 8-byte id and size before each block's data, then the 8-byte terminator: 8 + 5
    // + 8 = 21 bytes, which puts the first list at 4096 - 21 = 4075.
    const uint64_t n1 = 8 + first.size() + 8;
    EXPECT_EQ(kSmallCapacity - n1, ReadU32(view + 12));
    EXPECT_EQ(2u, ReadU64(view + 16));

    const std::vector<uint8_t> second = Bytes("world!");
    ASSERT_EQ(SHMEM_SUCCESS, file.SetProcessBlock(5, second.data(), second.size()));
    // The old list occupies the end, so the new one goes right behind the header. The current list
    // is thus never overwritten by its replacement.
    EXPECT_EQ(24u, ReadU32(view + 12));
    EXPECT_EQ(3u, ReadU64(view + 16));

    ASSERT_EQ(SHMEM_SUCCESS, file.SetProcessBlock(9, first.data(), first.size()));
    EXPECT_EQ(kSmallCapacity - (8 + 6 + 8 + 5 + 8), ReadU32(view + 12));

    ShmemResult result;
    EXPECT_EQ("world!", GetBlock(file, 5, &result));
    EXPECT_EQ(SHMEM_SUCCESS, result);
    EXPECT_EQ("hello", GetBlock(file, 9, &result));

    // Removing keeps the others; removing again is a no-op that leaves the number alone.
    ASSERT_EQ(SHMEM_SUCCESS, file.SetProcessBlock(5, nullptr, 0));
    const uint64_t sequence = ReadU64(view + 16);
    ASSERT_EQ(SHMEM_SUCCESS, file.SetProcessBlock(5, nullptr, 0));
    EXPECT_EQ(sequence, ReadU64(view + 16));
    GetBlock(file, 5, &result);
    EXPECT_EQ(SHMEM_NOT_FOUND, result);
    EXPECT_EQ("hello", GetBlock(file, 9, &result));
}

TEST_F(ProcessBlockFileTest, GetProcessBlockReportsFullSizeAndCopiesAtMostTheCapacity) {
    ShmemProcessBlockFile file(path_.c_str(), kSmallCapacity, 0, nullptr);
    ASSERT_EQ(SHMEM_SUCCESS, file.Bind());
    const std::vector<uint8_t> data = Bytes("0123456789");
    ASSERT_EQ(SHMEM_SUCCESS, file.SetProcessBlock(3, data.data(), data.size()));

    uint64_t size = 0;
    ASSERT_EQ(SHMEM_SUCCESS, file.GetProcessBlock(3, nullptr, &size));
    EXPECT_EQ(10u, size);

    // The fifth byte is a guard: with a capacity of 4 it must stay 'x', while size comes back as
    // 10 and so tells the caller that the copy was cut short.
    char small[5] = {'x', 'x', 'x', 'x', 'x'};
    size = 4;
    ASSERT_EQ(SHMEM_SUCCESS, file.GetProcessBlock(3, small, &size));
    EXPECT_EQ(10u, size);
    EXPECT_EQ(0, std::memcmp(small, "0123x", 5));
}

TEST_F(ProcessBlockFileTest, ArgumentsAndSizeLimits) {
    ShmemProcessBlockFile unbound(path_.c_str(), kSmallCapacity, 0, nullptr);
    uint64_t size = 0;
    EXPECT_EQ(SHMEM_INVALID_ARGUMENT, unbound.GetProcessBlock(1, nullptr, &size));
    EXPECT_EQ(SHMEM_INVALID_ARGUMENT, unbound.SetProcessBlock(1, "a", 1));

    // The header and the terminator alone need 24 + 8 = 32 bytes, so 31 is one short.
    ShmemProcessBlockFile tooSmall(path_.c_str(), 31, 0, nullptr);
    EXPECT_EQ(SHMEM_INVALID_ARGUMENT, tooSmall.Bind());
    // Common blocks that no file could hold are refused before the file is made or initialised,
    // also one so large that adding the header to it wraps around.
    bool initialised = false;
    // The second value is 2^64 - 8; adding the 24-byte header wraps around to 16, which a plain
    // size comparison would accept.
    for (const uint64_t common : {kProcessBlockMaxSize + 1, ~uint64_t{0} - 7}) {
        ShmemProcessBlockFile huge(path_.c_str(), kSmallCapacity, common,
                                   [&](void*) { initialised = true; });
        EXPECT_EQ(SHMEM_INVALID_ARGUMENT, huge.Bind()) << common;
        EXPECT_FALSE(huge.IsBound());
    }
    EXPECT_FALSE(initialised);

    // The message file's geometry: 1 MiB, no common block.
    ShmemProcessBlockFile file(path_.c_str(), 1048576, 0, nullptr);
    ASSERT_EQ(SHMEM_SUCCESS, file.Bind());
    std::vector<uint8_t> big(1048577, 'b');
    // Pid 0 marks the terminator and cannot own a block. More than 1 MiB is a bad argument for any
    // file, while exactly 1 MiB is a valid size that this file has no room for.
    EXPECT_EQ(SHMEM_INVALID_ARGUMENT, file.SetProcessBlock(0, big.data(), 1));
    EXPECT_EQ(SHMEM_INVALID_ARGUMENT, file.SetProcessBlock(1, big.data(), big.size()));
    EXPECT_EQ(SHMEM_CAPACITY_EXCEEDED, file.SetProcessBlock(1, big.data(), 1048576));
    // The largest block that fits: 524,276 bytes of list less two headers.
    EXPECT_EQ(SHMEM_SUCCESS, file.SetProcessBlock(1, big.data(), 524276 - 16));
    // The list is at its limit, so even a one-byte block, 9 bytes with its header, is refused.
    // Running out of room does not unbind the file.
    EXPECT_EQ(SHMEM_CAPACITY_EXCEEDED, file.SetProcessBlock(2, big.data(), 1));
    EXPECT_TRUE(file.IsBound());
}

TEST_F(ProcessBlockFileTest, AFullSizeBlockFitsInALargerFile) {
    // The list may take (3145728 - 24) / 2 = 1572852 bytes; both blocks with their headers and the
    // terminator need 1048700.
    ShmemProcessBlockFile file(path_.c_str(), 3 * 1048576, 0, nullptr);
    ASSERT_EQ(SHMEM_SUCCESS, file.Bind());
    std::vector<uint8_t> big(1048576, 'q');
    ASSERT_EQ(SHMEM_SUCCESS, file.SetProcessBlock(1, big.data(), big.size()));
    ASSERT_EQ(SHMEM_SUCCESS, file.SetProcessBlock(2, big.data(), 100));
    uint64_t size = 0;
    ASSERT_EQ(SHMEM_SUCCESS, file.GetProcessBlock(1, nullptr, &size));
    EXPECT_EQ(1048576u, size);
}

TEST_F(ProcessBlockFileTest, UnsupportedVersionUnbinds) {
    ShmemProcessBlockFile file(path_.c_str(), kSmallCapacity, 0, nullptr);
    ASSERT_EQ(SHMEM_SUCCESS, file.Bind());
    ShmemMappedFile raw(OpenOnly());
    // The version is changed under a bound file, so it is the next access, not Bind, that has to
    // notice it.
    WriteU32(RawView(&raw), 2);
    uint64_t size = 0;
    EXPECT_EQ(SHMEM_UNSUPPORTED_VERSION, file.GetProcessBlock(1, nullptr, &size));
    EXPECT_FALSE(file.IsBound());
    EXPECT_EQ(SHMEM_INVALID_ARGUMENT, file.GetProcessBlock(1, nullptr, &size));

    ShmemProcessBlockFile again(path_.c_str(), kSmallCapacity, 0, nullptr);
    EXPECT_EQ(SHMEM_UNSUPPORTED_VERSION, again.Bind());
    EXPECT_FALSE(again.IsBound());
}

TEST_F(ProcessBlockFileTest, AFileShorterThanTheHeaderIsBadData) {
    // Somebody else made the file at 10 bytes and holds it.
    ShmemMappedFileSettings settings;
    settings.size = 10;
    ShmemMappedFile holder(settings);
    ASSERT_EQ(SHMEM_SUCCESS, holder.Bind(path_.c_str(), nullptr));
    // The requested capacity does not resize a file that is already held, so the view has only 10
    // of the 24 header bytes.
    ShmemProcessBlockFile file(path_.c_str(), kSmallCapacity, 0, nullptr);
    EXPECT_EQ(SHMEM_BAD_DATA, file.Bind());
    EXPECT_FALSE(file.IsBound());
}

// One damaged file per row: what a faulty peer may leave behind. Readers and writers must refuse
// it with a result code, never read or write outside the view, and never loop.
struct Damage {
    const char* name;
    void (*apply)(uint8_t* view, uint64_t size);
    ShmemResult get;  // GetProcessBlock of pid 1
    ShmemResult set;  // SetProcessBlock of pid 1
    // In the rows below, header damage unbinds the writer, damage met while walking the list
    // leaves it bound, and a duplicate block of the process unbinds it.
    bool boundAfterSet;
};

void PutBlock(uint8_t* p, uint32_t id, uint32_t size) {
    WriteU32(p, id);
    WriteU32(p + 4, size);
}

// The list starts at 24, as these files have no common block. Ids other than 1 belong to other
// processes, so a search for pid 1 must check their blocks too. In the header rows, 4097 exceeds
// the view of 4096, offset 8 lies inside the header, and offset 4092 leaves 4 bytes, too few for a
// terminator.
const Damage kDamages[] = {
    {"header file size beyond the view",
     [](uint8_t* v, uint64_t size) { WriteU32(v + 4, static_cast<uint32_t>(size + 1)); },
     SHMEM_BAD_DATA, SHMEM_BAD_DATA, false},
    {"common block too large", [](uint8_t* v, uint64_t) { WriteU32(v + 8, 0x100001); },
     SHMEM_BAD_DATA, SHMEM_BAD_DATA, false},
    {"offset inside the header", [](uint8_t* v, uint64_t) { WriteU32(v + 12, 8); }, SHMEM_BAD_DATA,
     SHMEM_BAD_DATA, false},
    {"offset at the very end",
     [](uint8_t* v, uint64_t size) { WriteU32(v + 12, static_cast<uint32_t>(size - 4)); },
     SHMEM_BAD_DATA, SHMEM_BAD_DATA, false},
    {"block larger than 1 MiB", [](uint8_t* v, uint64_t) { PutBlock(v + 24, 2, 0x100001); },
     SHMEM_BAD_DATA, SHMEM_BAD_DATA, true},
    {"block running past the end", [](uint8_t* v, uint64_t) { PutBlock(v + 24, 2, 5000); },
     SHMEM_BAD_DATA, SHMEM_BAD_DATA, true},
    {"no terminator",
     [](uint8_t* v, uint64_t size) {
         // Blocks of other processes fill the file exactly to its end.
         uint64_t at = 24;
         uint32_t id = 2;
         // In 4096 bytes, 127 blocks of 8 + 24 bytes reach from 24 to 4088. The last header takes
         // the remaining 8 bytes with size 0, so the list meets the end of the view without a
         // terminator.
         while (at + 8 + 24 <= size) {
             PutBlock(v + at, id++, 24);
             at += 32;
         }
         PutBlock(v + at, id, static_cast<uint32_t>(size - at - 8));
     },
     SHMEM_BAD_DATA, SHMEM_BAD_DATA, true},
    {"terminator with a size", [](uint8_t* v, uint64_t) { PutBlock(v + 24, 0, 4); }, SHMEM_BAD_DATA,
     SHMEM_BAD_DATA, true},
    // A reader refuses the empty block; a writer replaces it.
    {"empty block of the process",
     [](uint8_t* v, uint64_t) {
         PutBlock(v + 24, 1, 0);
         PutBlock(v + 32, 0, 0);
     },
     SHMEM_BAD_DATA, SHMEM_SUCCESS, true},
    {"two blocks of the process",
     [](uint8_t* v, uint64_t) {
         // Blocks of 9 bytes each at 24, 33 and 42, then the terminator at 51. The reader finds a
         // block of pid 1 and succeeds; the writer, which rebuilds the whole list, refuses the
         // duplicate.
         PutBlock(v + 24, 1, 1);
         v[32] = 'a';
         PutBlock(v + 33, 3, 1);
         v[41] = 'c';
         PutBlock(v + 42, 1, 1);
         v[50] = 'b';
         PutBlock(v + 51, 0, 0);
     },
     SHMEM_SUCCESS, SHMEM_BAD_DATA, false},
};

class ProcessBlockDamageTest : public ::testing::TestWithParam<Damage> {};

TEST_P(ProcessBlockDamageTest, IsRefusedWithoutCrashOrLoop) {
    const Damage& damage = GetParam();
    // All rows share this path, so each run removes the file at its end; a leftover would carry
    // its damage into the next row.
    const std::string path = shmem_test::TestPath("damaged.shmem");
    ShmemProcessBlockFile reader(path.c_str(), kSmallCapacity, 0, nullptr);
    ASSERT_EQ(SHMEM_SUCCESS, reader.Bind());
    // A separate object, because a read that unbinds the reader must not affect what the writer
    // reports.
    ShmemProcessBlockFile writer(path.c_str(), kSmallCapacity, 0, nullptr);
    ASSERT_EQ(SHMEM_SUCCESS, writer.Bind());
    {
        ShmemMappedFile raw(OpenOnly());
        ASSERT_EQ(SHMEM_SUCCESS, raw.Bind(path.c_str(), nullptr, kShmemBindOpenOnly));
        damage.apply(static_cast<uint8_t*>(raw.GetView()), raw.GetMappedSize());
    }
    uint64_t size = 0;
    // Reading comes first, since a successful write replaces the damaged list, as in the row with
    // the empty block.
    EXPECT_EQ(damage.get, reader.GetProcessBlock(1, nullptr, &size)) << damage.name;
    EXPECT_EQ(damage.set, writer.SetProcessBlock(1, "new", 3)) << damage.name;
    EXPECT_EQ(damage.boundAfterSet, writer.IsBound()) << damage.name;
    reader.Unbind();
    writer.Unbind();
    shmem_test::RemoveFile(path);
}

INSTANTIATE_TEST_SUITE_P(Rows, ProcessBlockDamageTest, ::testing::ValuesIn(kDamages));

TEST(ProcessBlockListTest, BuildReplacesAddsAndRemoves) {
    // List: pid 1 "aa", pid 2 "b", terminator.
    const uint8_t list[] = {1, 0, 0, 0, 2,   0, 0, 0, 'a', 'a', 2, 0, 0, 0,
                            1, 0, 0, 0, 'b', 0, 0, 0, 0,   0,   0, 0, 0};
    qel::vector<uint8_t> out;
    bool unchanged = false;

    ASSERT_EQ(SHMEM_SUCCESS,
              process_block::BuildList(list, sizeof(list), 1, "xyz", 3, &out, &unchanged));
    const uint8_t replaced[] = {1, 0, 0, 0, 3, 0,   0, 0, 'x', 'y', 'z', 2, 0, 0,
                                0, 1, 0, 0, 0, 'b', 0, 0, 0,   0,   0,   0, 0, 0};
    ASSERT_EQ(sizeof(replaced), out.size());
    EXPECT_EQ(0, std::memcmp(replaced, out.data(), out.size()));

    ASSERT_EQ(SHMEM_SUCCESS,
              process_block::BuildList(list, sizeof(list), 1, nullptr, 0, &out, &unchanged));
    EXPECT_EQ(sizeof(list) - 10, out.size());
    EXPECT_EQ(2u, out[0]);

    ASSERT_EQ(SHMEM_SUCCESS,
              process_block::BuildList(list, sizeof(list), 7, "q", 1, &out, &unchanged));
    // The new block goes where the terminator was, at 10 + 9 = 19, and adds 8 + 1 bytes.
    EXPECT_EQ(sizeof(list) + 9, out.size());
    EXPECT_EQ(7u, out[19]);

    ASSERT_EQ(SHMEM_SUCCESS,
              process_block::BuildList(list, sizeof(list), 7, nullptr, 0, &out, &unchanged));
    EXPECT_TRUE(unchanged);

    // A snapshot cut short has no terminator.
    EXPECT_EQ(SHMEM_BAD_DATA,
              process_block::BuildList(list, sizeof(list) - 8, 1, "x", 1, &out, &unchanged));
}

TEST(ProcessBlockListTest, PlacementAvoidsTheCurrentList) {
    struct Row {
        uint64_t fileSize, common, oldOffset, oldSize, newSize;
        ShmemResult result;
        uint64_t newOffset;
    };
    // In the third row 24 + 876 = 900 just touches the old list. In the fourth, 24 + 477 = 501
    // passes the old start at 500, and 1000 - 477 = 523 lies before the old end at 600.
    const Row rows[] = {
        {1000, 0, 24, 8, 100, SHMEM_SUCCESS, 900},    // fresh file: to the end
        {1000, 0, 900, 100, 120, SHMEM_SUCCESS, 24},  // back to the start
        {1000, 0, 900, 100, 876, SHMEM_SUCCESS, 24},  // exactly fills the gap
        {1000, 0, 500, 100, 477, SHMEM_BAD_DATA, 0},  // neither side has room
        {1000, 10, 34, 8, 100, SHMEM_SUCCESS, 900},
        {1000, 0, 24, 8, 2000, SHMEM_BAD_DATA, 0},  // larger than the file
    };
    for (const Row& row : rows) {
        uint64_t offset = 0;
        EXPECT_EQ(row.result, process_block::PlaceList(row.fileSize, row.common, row.oldOffset,
                                                       row.oldSize, row.newSize, &offset))
            << row.oldOffset << " " << row.newSize;
        if (row.result == SHMEM_SUCCESS) {
            EXPECT_EQ(row.newOffset, offset);
        }
    }
    // (1048576 - 24) / 2 = 524276. A list of at most half the space, placed at one end, leaves
    // room for its successor at the other.
    EXPECT_EQ(524276u, process_block::ListLimit(1048576, 0));
}

TEST_F(ProcessBlockFileTest, TwoBindersSeeEachOthersBlocks) {
    ShmemProcessBlockFile a(path_.c_str(), kSmallCapacity, 0, nullptr);
    ShmemProcessBlockFile b(path_.c_str(), kSmallCapacity, 0, nullptr);
    ASSERT_EQ(SHMEM_SUCCESS, a.Bind());
    ASSERT_EQ(SHMEM_SUCCESS, b.Bind());
    // The writers take turns, so one that worked from a remembered list instead of the one in the
    // file would drop the other's block.
    for (int i = 0; i < 50; ++i) {
        const std::string ta = "a" + std::to_string(i);
        const std::string tb = "bb" + std::to_string(i * 7);
        ASSERT_EQ(SHMEM_SUCCESS, a.SetProcessBlock(10, ta.data(), ta.size()));
        ASSERT_EQ(SHMEM_SUCCESS, b.SetProcessBlock(20, tb.data(), tb.size()));
        ShmemResult result;
        EXPECT_EQ(ta, GetBlock(b, 10, &result));
        EXPECT_EQ(tb, GetBlock(a, 20, &result));
    }
}

TEST_F(ProcessBlockFileTest, ReadersRacingAWriterGetWholeBlocks) {
    ShmemProcessBlockFile writer(path_.c_str(), 65536, 0, nullptr);
    ShmemProcessBlockFile reader(path_.c_str(), 65536, 0, nullptr);
    ASSERT_EQ(SHMEM_SUCCESS, writer.Bind());
    ASSERT_EQ(SHMEM_SUCCESS, reader.Bind());
    // A first version exists before the thread starts, so no read can return SHMEM_NOT_FOUND.
    ASSERT_EQ(SHMEM_SUCCESS, writer.SetProcessBlock(4, "a", 1));

    std::atomic<bool> stop(false);
    std::thread writing([&] {
        std::vector<uint8_t> data;
        for (int i = 0; i < 4000 && !stop; ++i) {
            // Each version is one byte value repeated; its length varies.
            data.assign(1 + (i * 37) % 3000, static_cast<uint8_t>('a' + i % 26));
            if (writer.SetProcessBlock(4, data.data(), data.size()) != SHMEM_SUCCESS) {
                break;
            }
        }
        // Reached after a failed write as well, so the reading loop below ends either way.
        stop = true;
    });
    int torn = 0;
    int reads = 0;
    // Versions have at most 3000 bytes, so this buffer takes each one whole and size is also the
    // number of bytes copied.
    std::vector<uint8_t> buffer(4096);
    while (!stop) {
        uint64_t size = buffer.size();
        ASSERT_EQ(SHMEM_SUCCESS, reader.GetProcessBlock(4, buffer.data(), &size));
        ++reads;
        // A byte that differs from the first shows a mix of two versions; the break counts such a
        // read once.
        for (uint64_t i = 1; i < size; ++i) {
            if (buffer[i] != buffer[0]) {
                ++torn;
                break;
            }
        }
    }
    writing.join();
    EXPECT_EQ(0, torn) << "of " << reads << " reads";
}

}  // namespace

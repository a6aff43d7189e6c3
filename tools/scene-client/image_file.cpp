/*
 * Writes BGRA frames as PNG files and reads such files back without a compression library. The
 * encoder reorders the pixels into RGBA rows, wraps them in a zlib stream of stored blocks and
 * puts that stream into one IDAT chunk between IHDR and IEND. The decoder undoes the same steps,
 * so it accepts just 8-bit RGBA with unfiltered rows and stored blocks. It goes by lengths and
 * layout; the checksums are written for other readers and not compared here.
 */
#include "tools/scene-client/image_file.h"

#include <cstdio>
#include <cstring>

namespace scene_client {
namespace {

// The complement at both ends lets a checksum be continued: passing the result for one piece as
// crc with the next piece gives the checksum of both joined.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
    struct Table {
        uint32_t v[256];
        Table() {
            for (uint32_t n = 0; n < 256; ++n) {
                uint32_t c = n;
                for (int k = 0; k < 8; ++k)
                    c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
                v[n] = c;
            }
        }
    };
    static const Table table;  // thread-safe one-time initialisation
    crc = ~crc;
    for (size_t i = 0; i < size; ++i)
        crc = table.v[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Most significant byte first, as PNG fields and the Adler-32 need it: 320 becomes 00 00 01 40.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

uint32_t GetU32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The length counts the body alone while the CRC covers type and body, which is why start is taken
// after the length is written. An empty body still makes a chunk of 12 bytes.
void PutChunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& body) {
    PutU32(out, uint32_t(body.size()));
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    PutU32(out, Crc32(out.data() + start, out.size() - start));
}

const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

}  // namespace

// Expects positive sizes and width * height * 4 readable bytes; SavePng checks for null and empty
// frames before calling.
std::vector<uint8_t> EncodePng(const uint8_t* bgra, int width, int height) {
    std::vector<uint8_t> out(kSignature, kSignature + 8);
    std::vector<uint8_t> ihdr;
    PutU32(ihdr, uint32_t(width));
    PutU32(ihdr, uint32_t(height));
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, no interlace
    PutChunk(out, "IHDR", ihdr);

    // Raw scanlines: filter byte 0, then RGBA.
    const size_t row = size_t(width) * 4 + 1;
    // The extra byte per row is the filter type: a 2 x 3 image has rows of 9 bytes and 27 bytes in
    // all.
    std::vector<uint8_t> raw(row * size_t(height));
    for (int y = 0; y < height; ++y) {
        uint8_t* dst = raw.data() + row * size_t(y);
        const uint8_t* src = bgra + size_t(y) * size_t(width) * 4;
        dst[0] = 0;
        for (int x = 0; x < width; ++x) {
            dst[1 + x * 4 + 0] = src[x * 4 + 2];
            dst[1 + x * 4 + 1] = src[x * 4 + 1];
            dst[1 + x * 4 + 2] = src[x * 4 + 0];
            dst[1 + x * 4 + 3] = src[x * 4 + 3];
        }
    }

    // zlib stream of stored blocks (at most 65535 bytes each) and the Adler-32 of the data.
    std::vector<uint8_t> z = {0x78, 0x01};
    size_t pos = 0;
    // A block is a last-block flag, the length and its complement (both low byte first), then the
    // data. A 320 x 240 frame has 1281 * 240 = 307440 bytes, which makes four blocks of 65535 and
    // a last one of 45300.
    do {
        size_t n = raw.size() - pos < 65535 ? raw.size() - pos : 65535;
        bool last = pos + n == raw.size();
        z.push_back(last ? 1 : 0);
        z.push_back(uint8_t(n));
        z.push_back(uint8_t(n >> 8));
        z.push_back(uint8_t(~n));
        z.push_back(uint8_t(~n >> 8));
        z.insert(z.end(), raw.begin() + pos, raw.begin() + pos + n);
        pos += n;
    } while (pos < raw.size());
    uint32_t a = 1, b = 0;
    for (uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    PutU32(z, (b << 16) | a);
    PutChunk(out, "IDAT", z);
    PutChunk(out, "IEND", {});
    return out;
}

bool SavePng(const std::string& path, const uint8_t* bgra, int width, int height) {
    if (!bgra || width <= 0 || height <= 0)
        return false;
    std::vector<uint8_t> png = EncodePng(bgra, width, height);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    // Closing can fail while buffered bytes are written out, so it counts towards the result; it
    // stands first so that the file is closed even after a short write.
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

// width, height and bgra may already have been changed when this returns false, so test the result
// before using them.
bool DecodeStoredPng(const std::vector<uint8_t>& png, std::vector<uint8_t>& bgra, int& width,
                     int& height) {
    if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0)
        return false;
    std::vector<uint8_t> z;
    width = height = 0;
    for (size_t pos = 8; pos + 12 <= png.size();) {
        uint32_t len = GetU32(&png[pos]);
        // The loop condition guarantees pos + 12 <= size, so the subtraction cannot wrap, and a
        // huge len is refused without being added to anything.
        if (len > png.size() - pos - 12)
            return false;
        const uint8_t* type = &png[pos + 4];
        const uint8_t* body = &png[pos + 8];
        if (std::memcmp(type, "IHDR", 4) == 0 && len == 13) {
            width = int(GetU32(body));
            height = int(GetU32(body + 4));
            if (body[8] != 8 || body[9] != 6)
                return false;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            // Image data may be spread over several IDAT chunks, which form one stream when
            // joined.
            z.insert(z.end(), body, body + len);
        }
        pos += 12 + len;
    }
    if (width <= 0 || height <= 0 || z.size() < 6)
        return false;
    std::vector<uint8_t> raw;
    // Skips the two-byte zlib header; the first block header follows.
    size_t pos = 2;
    for (;;) {
        if (pos + 5 > z.size() || (z[pos] & 0x06) != 0)
            return false;  // stored blocks only
        bool last = z[pos] & 1;
        size_t n = z[pos + 1] | (size_t(z[pos + 2]) << 8);
        pos += 5;
        if (pos + n > z.size())
            return false;
        raw.insert(raw.end(), z.begin() + pos, z.begin() + pos + n);
        pos += n;
        if (last)
            break;
    }
    const size_t row = size_t(width) * 4 + 1;
    // The exact size is required because the loop below indexes raw by row without further checks.
    if (raw.size() != row * size_t(height))
        return false;
    bgra.assign(size_t(width) * size_t(height) * 4, 0);
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = raw.data() + row * size_t(y);
        if (src[0] != 0)
            return false;
        uint8_t* dst = bgra.data() + size_t(y) * size_t(width) * 4;
        for (int x = 0; x < width; ++x) {
            dst[x * 4 + 0] = src[1 + x * 4 + 2];
            dst[x * 4 + 1] = src[1 + x * 4 + 1];
            dst[x * 4 + 2] = src[1 + x * 4 + 0];
            dst[x * 4 + 3] = src[1 + x * 4 + 3];
        }
    }
    return true;
}

}  // namespace scene_client

#pragma once

// Builds one flat JSON object member by member and serialises it compactly, then starts over.
// Values live in a RapidJSON memory pool whose first chunk is a reusable buffer owned by the
// writer, sized from the previous message, so a steady stream of similar messages allocates
// nothing inside the pool.
//
// The text produced is always valid JSON: a NaN or infinite double is written as null, and a '|'
// inside a string is written as the escape \u007c (the message files split records on "||", so
// no text the system writes may contain that pair).

#include <cstddef>
#include <cstdint>

#include <rapidjson/allocators.h>
#include <rapidjson/document.h>

#include "core/qel/string.h"
#include "core/qel/vector.h"

namespace vrx {
namespace json {

// Base allocator of the pool's further chunks.
class JsonAllocator {
public:
    static const bool kNeedFree = true;
    void* Malloc(size_t size);
    void* Realloc(void* originalPtr, size_t originalSize, size_t newSize);
    static void Free(void* ptr);
};

using PoolAllocator = rapidjson::MemoryPoolAllocator<JsonAllocator>;
using Value = rapidjson::GenericValue<rapidjson::UTF8<>, PoolAllocator>;
using Document = rapidjson::GenericDocument<rapidjson::UTF8<>, PoolAllocator, JsonAllocator>;

class ObjectWriter {
public:
    static constexpr size_t kInitialCapacity = 1024;
    static constexpr size_t kChunkSize = 65536;
    static constexpr size_t kSlack = 256;

    ObjectWriter();
    virtual ~ObjectWriter();
    ObjectWriter(const ObjectWriter&) = delete;
    ObjectWriter& operator=(const ObjectWriter&) = delete;

    // Drops the object being built and starts over on a first chunk of capacity bytes.
    void Reset(size_t capacity);

    // Member names are not copied: each must stay valid until the next ToString.
    void AddString(const char* name, const qel::basic_string& value);
    void AddInt(const char* name, int32_t value);
    void AddUInt64(const char* name, uint64_t value);
    void AddBool(const char* name, bool value);
    // The value is moved in; build nested values with GetAllocator().
    void AddValue(const char* name, Value& value);
    void AddValue(const char* name, Value&& value) { AddValue(name, value); }

    PoolAllocator& GetAllocator() { return *pool_; }

    // The serialised object; the writer is empty again afterwards. Empty only when the object
    // could not be serialised at all.
    qel::basic_string ToString();

    // Size of the pool's first chunk (the reusable buffer), in bytes.
    size_t GetBufferSize() const { return buffer_.size(); }

private:
    void AddMember(const char* name, Value& value);

    qel::vector<char> buffer_;
    PoolAllocator* pool_;
    Document* document_;
};

}  // namespace json
}  // namespace vrx

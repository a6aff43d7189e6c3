#include "core/json/object_writer.h"

#include <cmath>
#include <cstring>
#include <new>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace vrx {
namespace json {

namespace {

using StringBuffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, PoolAllocator>;
using CompactWriter =
    rapidjson::Writer<StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, PoolAllocator>;

// The pool needs room for its chunk header and something more.
constexpr size_t kMinimumCapacity = 64;

// Passes the document to the compact writer, turning doubles JSON cannot express (NaN and the
// infinities) into null, so that serialisation never stops half way through.
class FiniteNumberHandler {
public:
    explicit FiniteNumberHandler(CompactWriter& writer) : writer_(writer) {}

    bool Null() { return writer_.Null(); }
    bool Bool(bool b) { return writer_.Bool(b); }
    bool Int(int i) { return writer_.Int(i); }
    bool Uint(unsigned u) { return writer_.Uint(u); }
    bool Int64(int64_t i) { return writer_.Int64(i); }
    bool Uint64(uint64_t u) { return writer_.Uint64(u); }
    bool Double(double d) { return std::isfinite(d) ? writer_.Double(d) : writer_.Null(); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) {
        return writer_.RawNumber(s, n, copy);
    }
    bool String(const char* s, rapidjson::SizeType n, bool copy) {
        return writer_.String(s, n, copy);
    }
    bool StartObject() { return writer_.StartObject(); }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) { return writer_.Key(s, n, copy); }
    bool EndObject(rapidjson::SizeType count) { return writer_.EndObject(count); }
    bool StartArray() { return writer_.StartArray(); }
    bool EndArray(rapidjson::SizeType count) { return writer_.EndArray(count); }

private:
    CompactWriter& writer_;
};

// Copies compact JSON text, writing each '|' as the escape \u007c. Outside strings compact JSON
// has no '|', and UTF-8 never uses its byte inside a multi-byte character, so every '|' found
// lies inside a string and the escape reads back as the same text.
qel::basic_string CopyWithEscapedBars(const char* text, size_t length) {
    static const char kEscape[] = "\\u007c";
    const size_t escapeLength = sizeof(kEscape) - 1;
    size_t bars = 0;
    for (size_t i = 0; i < length; ++i) {
        bars += text[i] == '|';
    }
    if (bars == 0) {
        return qel::basic_string(text, length);
    }
    qel::basic_string result;
    result.reserve(length + bars * (escapeLength - 1));
    size_t runStart = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '|') {
            result.append(text + runStart, i - runStart);
            result.append(kEscape, escapeLength);
            runStart = i + 1;
        }
    }
    result.append(text + runStart, length - runStart);
    return result;
}

}  // namespace

void* JsonAllocator::Malloc(size_t size) {
    if (size == 0) {
        return nullptr;
    }
    return new (std::nothrow) char[size];
}

void* JsonAllocator::Realloc(void* originalPtr, size_t originalSize, size_t newSize) {
    if (newSize == 0) {
        Free(originalPtr);
        return nullptr;
    }
    void* moved = Malloc(newSize);
    if (moved != nullptr && originalPtr != nullptr) {
        std::memcpy(moved, originalPtr, originalSize < newSize ? originalSize : newSize);
        Free(originalPtr);
    }
    return moved;
}

void JsonAllocator::Free(void* ptr) {
    delete[] static_cast<char*>(ptr);
}

ObjectWriter::ObjectWriter() : pool_(nullptr), document_(nullptr) {
    Reset(kInitialCapacity);
}

ObjectWriter::~ObjectWriter() {
    delete document_;
    delete pool_;
}

void ObjectWriter::Reset(size_t capacity) {
    delete document_;
    document_ = nullptr;
    delete pool_;
    pool_ = nullptr;

    if (capacity < kMinimumCapacity) {
        capacity = kMinimumCapacity;
    }
    buffer_.resize(capacity);
    std::memset(buffer_.data(), 0, buffer_.size());

    pool_ = new PoolAllocator(buffer_.data(), buffer_.size(), kChunkSize);
    document_ = new Document(pool_, 256);
    document_->SetObject();
}

void ObjectWriter::AddMember(const char* name, Value& value) {
    Value key(rapidjson::StringRef(name, static_cast<rapidjson::SizeType>(std::strlen(name))));
    document_->AddMember(key, value, *pool_);
}

void ObjectWriter::AddString(const char* name, const qel::basic_string& value) {
    const char* text = value.c_str();
    Value v(text, static_cast<rapidjson::SizeType>(std::strlen(text)), *pool_);
    AddMember(name, v);
}

void ObjectWriter::AddInt(const char* name, int32_t value) {
    Value v(value);
    AddMember(name, v);
}

void ObjectWriter::AddUInt64(const char* name, uint64_t value) {
    Value v(value);
    AddMember(name, v);
}

void ObjectWriter::AddBool(const char* name, bool value) {
    Value v(value);
    AddMember(name, v);
}

void ObjectWriter::AddValue(const char* name, Value& value) {
    AddMember(name, value);
}

qel::basic_string ObjectWriter::ToString() {
    qel::basic_string result;
    {
        // Both live in the pool, so they must be gone before the pool is cleared.
        StringBuffer text(pool_, 256);
        CompactWriter writer(text, pool_);
        FiniteNumberHandler handler(writer);
        if (document_->Accept(handler) && writer.IsComplete()) {
            result = CopyWithEscapedBars(text.GetString(), text.GetSize());
        }
    }
    const size_t used = pool_->Size();
    if (buffer_.size() < used + kSlack) {
        Reset(used + kSlack);  // the next message gets a first chunk that fits this one
    } else {
        document_->SetObject();
        pool_->Clear();
    }
    return result;
}

}  // namespace json
}  // namespace vrx

#pragma once

// The resource handlers of the custom hosts, one per request, driven by the engine on its IO
// thread: DataResourceHandler ("qel-data": registered JSON texts, and posts to the client),
// FileResourceHandler ("qel-file", "qel-local": registered files and byte ranges of them) and
// AssetResourceHandler ("qel-asset": answered by the client). Each answers CORS preflights,
// takes its status from the factory's lookups and sends CORS and content headers.
//
// Every operation takes the handler's lock; Open calls the factory with it held (a handler's
// lock comes before the factory's). Once cancelled or detached a handler answers as cancelled
// and touches neither the factory nor a file.

#include <atomic>
#include <cstdint>

#include "browser/host/browser_values.h"
#include "core/qel/string.h"
#include "core/qel/vector.h"
#include "core/qz/sync.h"
#include "engine/cef.h"

namespace vrx {
namespace browser {

class ResourceHandlerFactory;

// What the three handlers share: the factory (null once detached or ended), the lock and the
// cancelled flag.
class ResourceHandler : public CefResourceHandler {
public:
    explicit ResourceHandler(ResourceHandlerFactory* factory);
    ~ResourceHandler() override;
    ResourceHandler(const ResourceHandler&) = delete;
    ResourceHandler& operator=(const ResourceHandler&) = delete;

    // From the factory's Clear and destruction: forget the factory and count as cancelled.
    void Detach();
    bool IsCanceled() const { return canceled_.load(std::memory_order_acquire); }

protected:
    // After Detach, without the lock.
    virtual void Detached() {}
    // Under the lock: the request is over for this handler; it leaves the factory's lists.
    void EndWithFactory();
    // Under the lock: copies the next bytes of a body held in memory into the engine's buffer.
    // The request ends with the body's last byte, or when nothing is left to read.
    bool ReadFromMemory(const void* body, int64_t size, int64_t* offset, void* data_out,
                        int bytes_to_read, int& bytes_read);
    void SetCanceled() { canceled_.store(true, std::memory_order_release); }

    ResourceHandlerFactory* factory_;
    qzLock lock_;

private:
    friend class ResourceHandlerFactory;
    std::atomic<bool> canceled_{false};
    uint64_t generation_ = 0;  // the factory's Clear count when it created this handler
};

// The status text of the statuses the handlers answer with; "" for any other.
const char* ResourceStatusText(int status);

class DataResourceHandler : public ResourceHandler {
public:
    // The largest body a page may post: each post becomes one client message, and JSON escaping
    // can make one byte six characters, so this keeps a post well inside the client's inbox.
    static constexpr uint64_t kMaxPostBytes = 64 * 1024;

    enum Kind : int32_t { kOptions = 0, kPost = 1, kGet = 2 };

    explicit DataResourceHandler(ResourceHandlerFactory* factory);

    bool Open(CefRefPtr<CefRequest> request, bool& handle_request,
              CefRefPtr<CefCallback> callback) override;
    void GetResponseHeaders(CefRefPtr<CefResponse> response, int64& response_length,
                            CefString& redirectUrl) override;
    bool Read(void* data_out, int bytes_to_read, int& bytes_read,
              CefRefPtr<CefResourceReadCallback> callback) override;
    void Cancel() override;

    // The value of the first header named exactly "Origin"; empty (with a warning) when none.
    static qel::basic_string GetOriginHeader(CefRefPtr<CefRequest> request);

private:
    qel::basic_string origin_;
    int32_t kind_ = kOptions;
    qel::basic_string body_;
    int32_t status_ = 0;
    int64_t readOffset_ = 0;
    IMPLEMENT_REFCOUNTING(DataResourceHandler);
};

// A byte range as a Range header states it.
struct ByteRange {
    enum Kind {
        kInvalid,    // not a range: 400
        kBounded,    // "bytes=first-last"
        kOpenEnded,  // "bytes=first-": from first to the end
        kSuffix,     // "bytes=-count": the last count bytes
    };
    Kind kind = kInvalid;
    int64_t first = -1;
    int64_t last = -1;   // kBounded only
    int64_t count = -1;  // kSuffix only
};

class FileResourceHandler : public ResourceHandler {
public:
    explicit FileResourceHandler(ResourceHandlerFactory* factory);
    ~FileResourceHandler() override;

    bool Open(CefRefPtr<CefRequest> request, bool& handle_request,
              CefRefPtr<CefCallback> callback) override;
    void GetResponseHeaders(CefRefPtr<CefResponse> response, int64& response_length,
                            CefString& redirectUrl) override;
    // Moves through the range: skips at most the rest of it and reports what it skipped.
    bool Skip(int64 bytes_to_skip, int64& bytes_skipped,
              CefRefPtr<CefResourceSkipCallback> callback) override;
    bool Read(void* data_out, int bytes_to_read, int& bytes_read,
              CefRefPtr<CefResourceReadCallback> callback) override;
    // Closes the file.
    void Cancel() override;

    // The Origin header found ignoring the case of its name; a warning when it is empty.
    static qel::basic_string GetOriginHeader(CefRefPtr<CefRequest> request);
    // Reads "bytes=first-last", "bytes=first-" and "bytes=-count" (a list serves its first
    // range; a text without "=" is taken as the range itself). Numbers may have leading blanks
    // and a "+", stop at the first non-digit and saturate; another unit, a missing "-", a
    // negative number or a range with neither number is not a range.
    static ByteRange ParseRangeHeader(const qel::basic_string& text);

    // Descriptors open in all file handlers of the process (diagnostics and tests).
    static int64_t OpenFileCount();

private:
    void CloseFile();

    qel::basic_string origin_;
    bool isOptions_ = false;
    qel::basic_string path_;
    int32_t contentType_ = 0;
    int64_t rangeStart_ = 0;
    int64_t rangeLength_ = 0;
    int64_t fileSize_ = 0;
    int64_t bytesDelivered_ = 0;  // of the range, read or skipped
    int32_t status_ = 0;
    int fd_ = -1;
    IMPLEMENT_REFCOUNTING(FileResourceHandler);
};

class AssetResourceHandler : public ResourceHandler {
public:
    enum Kind : int32_t { kOptions = 0, kPost = 1, kGet = 2 };

    explicit AssetResourceHandler(ResourceHandlerFactory* factory);

    bool Open(CefRefPtr<CefRequest> request, bool& handle_request,
              CefRefPtr<CefCallback> callback) override;
    void GetResponseHeaders(CefRefPtr<CefResponse> response, int64& response_length,
                            CefString& redirectUrl) override;
    bool Read(void* data_out, int bytes_to_read, int& bytes_read,
              CefRefPtr<CefResourceReadCallback> callback) override;
    // From the engine: the request is over; a pending asset request is forgotten.
    void Cancel() override;

    // The client's answer (from the factory, after it released its lock).
    void DeliverResponse(const uint8_t* bytes, uint64_t length, const BrowserResponse& response);
    // From the factory's Clear: the waiting request fails.
    void CancelPending();

    static qel::basic_string GetOriginHeader(CefRefPtr<CefRequest> request);

protected:
    // A request still waiting for the client would wait forever: it fails now.
    void Detached() override { CancelPending(); }

private:
    CefRefPtr<CefCallback> callback_;
    qel::vector<uint8_t> body_;
    qel::basic_string origin_;
    int32_t kind_ = kOptions;
    BrowserResponse response_;
    int64_t readOffset_ = 0;
    IMPLEMENT_REFCOUNTING(AssetResourceHandler);
};

}  // namespace browser
}  // namespace vrx

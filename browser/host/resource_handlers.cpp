/*
 * Serves the requests to the custom hosts, with one handler object per request. Open decides the
 * status, GetResponseHeaders turns that status into headers, and Read hands the body over in
 * pieces until it returns false. Data bodies lie in memory, file bodies come from a descriptor
 * bounded to a byte range, and asset bodies arrive later from the client, which resumes the paused
 * request. The engine's calls take the handler's lock first and check for cancellation before they
 * produce anything. A handler reports its end to the factory at most once, whether its body
 * completed, a read failed or it was cancelled.
 */
#include "browser/host/resource_handlers.h"

#include <cctype>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "browser/host/cef_text.h"
#include "browser/host/resource_handler_factory.h"
#include "core/fileio/file_io.h"
#include "core/log/log.h"

namespace vrx {
namespace browser {
namespace {

constexpr const char* kChannel = "VRX_Browser";

// Descriptors held by all file handlers together. It is atomic because each handler has only its
// own lock; the successful open in Open adds one and CloseFile takes it away again.
std::atomic<int64_t> g_openFiles{0};

// Changes only A to Z, independent of the locale, so bytes of non-ASCII text pass through
// unchanged. "Content-TYPE" becomes "content-type".
std::string LowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

bool MethodIs(const std::string& method, const char* name) {
    return method == name;  // methods compare exactly
}

int HttpStatus(ResourceStatus status) {
    switch (status) {
        case ResourceStatus::OK:
            return 200;
        case ResourceStatus::Forbidden:
            return 403;
        case ResourceStatus::NotFound:
            return 404;
        case ResourceStatus::BadRequest:
        // A status outside the enum is answered as a bad request rather than as a success.
        default:
            return 400;
    }
}

// The asset handler passes the client's status on; only these get a text there.
const char* AssetStatusText(int status) {
    switch (status) {
        case 200:
        case 400:
        case 403:
        case 404:
            return ResourceStatusText(status);
        default:
            return "";
    }
}

// Response headers as the handlers build them, before they become the engine's multimap.
class Headers {
public:
    // Appends without looking for an earlier header of the same name, so a repeated name stays
    // repeated.
    void Add(const char* name, const std::string& value) { items_.emplace_back(name, value); }
    // A header of the client replaces the handler's own of the same name (ASCII case ignored).
    void Replace(const std::string& name, const std::string& value) {
        const std::string lower = LowerAscii(name);
        // The index stands still after an erase because the next item has moved into its place.
        // All headers of that name go, not just the first, so a client's "content-type" removes
        // the handler's "Content-Type" and is then appended once.
        for (size_t i = 0; i < items_.size();) {
            if (LowerAscii(items_[i].first) == lower) {
                items_.erase(items_.begin() + static_cast<long>(i));
            } else {
                ++i;
            }
        }
        items_.emplace_back(name, value);
    }
    CefResponse::HeaderMap ToMap() const {
        CefResponse::HeaderMap map;
        for (const auto& item : items_) {
            map.insert(std::make_pair(CefString(item.first), CefString(item.second)));
        }
        return map;
    }

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

// The header map is set as a whole, so the caller must have collected all its headers before this
// call.
void SetResponse(CefRefPtr<CefResponse> response, int status, const char* statusText,
                 const Headers& headers) {
    response->SetStatusText(statusText);
    response->SetStatus(status);
    response->SetHeaderMap(headers.ToMap());
}

// The first header named exactly `name` (in map order); false when there is none.
bool FindHeaderExact(CefRefPtr<CefRequest> request, const char* name, qel::basic_string* value) {
    CefRequest::HeaderMap headers;
    request->GetHeaderMap(headers);
    // CefString compares with case, so a header spelled "origin" does not match "Origin" here.
    const CefString wanted(name);
    for (const auto& header : headers) {
        if (header.first == wanted) {
            *value = ToUtf8(header.second);
            return true;
        }
    }
    return false;
}

// The first header whose name equals `name` ignoring ASCII case (in map order).
bool FindHeaderIgnoringCase(CefRefPtr<CefRequest> request, const char* name,
                            qel::basic_string* value) {
    CefRequest::HeaderMap headers;
    request->GetHeaderMap(headers);
    const std::string wanted = LowerAscii(name);
    for (const auto& header : headers) {
        if (LowerAscii(header.first.ToString()) == wanted) {
            *value = ToUtf8(header.second);
            return true;
        }
    }
    return false;
}

// Used for data and asset requests. A missing header is only logged: the caller goes on with an
// empty origin, and for data requests the factory's lookup decides what that means.
qel::basic_string ExactOrigin(CefRefPtr<CefRequest> request) {
    qel::basic_string origin;
    if (!FindHeaderExact(request, "Origin", &origin)) {
        VRX_LOG(WARNING, kChannel, "Request does not include an Origin header");
    }
    return origin;
}

// Passes the size along, so the copy does not stop at a NUL inside the text.
std::string Text(const qel::basic_string& text) {
    return std::string(text.data(), text.size());
}

// A number of a Range header: leading blanks, an optional sign, then digits up to the first
// other character, saturating.
struct RangeNumber {
    bool digits = false;
    bool negative = false;
    bool signWithoutDigits = false;
    bool rest = false;  // something other than blanks before the number, or no number at all
    int64_t value = 0;
};

// Reads the text on one side of the dash. " 12x" gives 12 with digits set, since reading stops at
// the x; "x12" gives no digits and sets rest; an empty text sets nothing, which is how a suffix
// range such as "-500" looks on its left side.
RangeNumber ReadRangeNumber(const char* text, uint64_t length) {
    RangeNumber number;
    uint64_t i = 0;
    // The cast matters: isspace is undefined for a negative char, which a byte above 127 can be.
    while (i < length && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool sign = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) {
        number.negative = text[i] == '-';
        sign = true;
        ++i;
    }
    const int64_t kMax = std::numeric_limits<int64_t>::max();
    while (i < length && text[i] >= '0' && text[i] <= '9') {
        const int digit = text[i] - '0';
        // The test comes before the multiplication, so the signed value cannot overflow. With
        // 922337203685477580 read so far, a 7 still fits and gives the maximum exactly, while an 8
        // exceeds the bound and saturates. Once saturated, the value stays at the maximum for all
        // further digits.
        number.value = number.value > (kMax - digit) / 10 ? kMax : number.value * 10 + digit;
        number.digits = true;
        ++i;
    }
    number.signWithoutDigits = sign && !number.digits;
    number.rest = !number.digits && i < length;
    return number;
}

}  // namespace

// An unlisted code gives an empty text, never null, so the result can go straight into the
// response.
const char* ResourceStatusText(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 413:
            return "Payload Too Large";
        case 416:
            return "Requested Range Not Satisfiable";
        case 500:
            return "Internal Server Error";
        default:
            return "";
    }
}

// ---- Shared part -----------------------------------------------------------------------------

ResourceHandler::ResourceHandler(ResourceHandlerFactory* factory) : factory_(factory) {
    qzInitializeLock(&lock_);
}

ResourceHandler::~ResourceHandler() {
    qzDestroyLock(&lock_);
}

// Cuts the handler off from the factory. Handlers call the factory while holding this lock, so
// taking it here waits for a running call to finish; afterwards factory_ is null and no new call
// can begin. Unlike EndWithFactory it does not call Forget, because here the factory is the one
// letting go. The Detached hook runs after the lock is released.
void ResourceHandler::Detach() {
    {
        qzLockGuard guard(&lock_);
        factory_ = nullptr;
        SetCanceled();
    }
    Detached();
}

// The caller must hold lock_, which keeps factory_ from being cleared by Detach between the test
// and the call. Forget takes the factory's lock inside the handler's, which is the documented
// order.
void ResourceHandler::EndWithFactory() {
    if (factory_ != nullptr) {
        ResourceHandlerFactory* factory = factory_;
        // Cleared before the call, so later ends of the same handler, such as a Cancel after the
        // last Read, do nothing.
        factory_ = nullptr;
        factory->Forget(this);
    }
}

// Copies the next piece of a body in memory and advances the offset; the caller holds the lock. A
// body of 10 bytes read 4 at a time gives 4, 4 and 2, and the call after that returns false with 0
// bytes, which tells the engine that the body is complete.
bool ResourceHandler::ReadFromMemory(const void* body, int64_t size, int64_t* offset,
                                     void* data_out, int bytes_to_read, int& bytes_read) {
    if (*offset < size && bytes_to_read > 0) {
        const int64_t rest = size - *offset;
        // The comparison is made in 64 bits and the remainder is narrowed only when it is below an
        // int, so a large body cannot be truncated to a wrong count.
        const int count = rest < bytes_to_read ? static_cast<int>(rest) : bytes_to_read;
        memcpy(data_out, static_cast<const char*>(body) + *offset, static_cast<size_t>(count));
        *offset += count;
        // The handler leaves the factory with the last byte already, without waiting for the
        // engine to ask once more.
        if (*offset == size) {
            EndWithFactory();
        }
        bytes_read = count;
        return true;
    }
    bytes_read = 0;
    EndWithFactory();
    return false;
}

// ---- qel-data --------------------------------------------------------------------------------

DataResourceHandler::DataResourceHandler(ResourceHandlerFactory* factory)
    : ResourceHandler(factory) {}

qel::basic_string DataResourceHandler::GetOriginHeader(CefRefPtr<CefRequest> request) {
    return ExactOrigin(request);
}

bool DataResourceHandler::Open(CefRefPtr<CefRequest> request, bool& handle_request,
                               CefRefPtr<CefCallback> callback) {
    qzLockGuard guard(&lock_);
    handle_request = true;
    // A handler detached between its creation and this call has no factory to ask. Returning false
    // with handle_request set makes the engine cancel the request at once.
    if (IsCanceled() || factory_ == nullptr) {
        return false;
    }
    origin_ = GetOriginHeader(request);
    const qel::basic_string url = ToUtf8(request->GetURL());
    const std::string method = request->GetMethod().ToString();
    // A preflight is granted without a lookup, so it gets 200 even for a key that is not
    // registered; the key and origin are checked when the real request comes.
    if (MethodIs(method, "OPTIONS")) {
        kind_ = kOptions;
        status_ = 200;
        return true;
    }
    if (MethodIs(method, "POST")) {
        kind_ = kPost;
        // The answer for any post that does not consist of exactly one element of bytes, such as
        // an empty, multi-part or file upload; only the branch below replaces it.
        status_ = 400;
        CefRefPtr<CefPostData> post = request->GetPostData();
        if (post && post->GetElementCount() == 1) {
            CefPostData::ElementVector elements;
            post->GetElements(elements);
            CefRefPtr<CefPostDataElement> element = elements.empty() ? nullptr : elements[0];
            if (element && element->GetType() == PDE_TYPE_BYTES) {
                // One byte past the bound is enough to tell an oversized text.
                const size_t available = element->GetBytesCount();
                const size_t wanted = available < kMaxPostBytes + 1 ? available : kMaxPostBytes + 1;
                std::vector<char> bytes(wanted);
                const size_t got = wanted == 0 ? 0 : element->GetBytes(wanted, bytes.data());
                // The text ends at the first NUL, and the size bound applies to what is left. The
                // five bytes "{}", NUL, "ab" are handed on as the two characters "{}". Only the
                // bytes actually received are searched.
                const void* nul = got == 0 ? nullptr : memchr(bytes.data(), '\0', got);
                const size_t length =
                    nul ? static_cast<size_t>(static_cast<const char*>(nul) - bytes.data()) : got;
                // An oversized text is refused before the factory sees it, so the owner never
                // receives a cut-off body.
                if (length > kMaxPostBytes) {
                    status_ = 413;
                } else {
                    status_ = HttpStatus(factory_->ResolvePost(
                        url, origin_, qel::basic_string(bytes.data(), length)));
                }
            }
        }
        return true;
    }
    if (MethodIs(method, "GET")) {
        kind_ = kGet;
        qel::basic_string value;
        int32_t type = 0;
        status_ = HttpStatus(factory_->Resolve(url, origin_, &value, &type));
        if (status_ == 200) {
            body_ = std::move(value);
        }
        return true;
    }
    // Any other method is filed as kOptions so that, with status 400, the response gets neither a
    // MIME type nor a body.
    kind_ = kOptions;
    status_ = 400;
    return true;
}

void DataResourceHandler::GetResponseHeaders(CefRefPtr<CefResponse> response,
                                             int64& response_length, CefString& redirectUrl) {
    qzLockGuard guard(&lock_);
    // A cancelled handler leaves the response as the engine passed it.
    if (IsCanceled()) {
        return;
    }
    Headers headers;
    const std::string origin = Text(origin_);
    if (status_ == 200 && kind_ == kOptions) {
        headers.Add("Access-Control-Allow-Origin", origin);
        headers.Add("Access-Control-Allow-Methods", "OPTIONS, GET, POST");
        response_length = 0;
    } else if (status_ == 200 && kind_ == kGet) {
        headers.Add("Access-Control-Allow-Origin", origin);
        headers.Add("Access-Control-Expose-Headers", "Content-Length, Content-Type");
        headers.Add("Content-Length", std::to_string(body_.size()));
        headers.Add("Content-Type", "application/json");
        response->SetMimeType("application/json");
        response_length = static_cast<int64>(body_.size());
    } else if (status_ == 200 && kind_ == kPost) {
        // No length is set for a post. The body ends when Read reports zero bytes, and the same
        // holds for the error answers.
        headers.Add("Access-Control-Allow-Origin", origin);
    } else if (kind_ == kGet) {
        response->SetMimeType("application/json");
    }
    SetResponse(response, status_, ResourceStatusText(status_), headers);
}

bool DataResourceHandler::Read(void* data_out, int bytes_to_read, int& bytes_read,
                               CefRefPtr<CefResourceReadCallback> callback) {
    qzLockGuard guard(&lock_);
    if (IsCanceled()) {
        // A negative count together with false reports a failure to the engine; zero would mean a
        // body that ended normally.
        bytes_read = -2;
        return false;
    }
    // Only a found GET has a body to read.
    const int64_t size = status_ == 200 && kind_ == kGet ? static_cast<int64_t>(body_.size()) : 0;
    return ReadFromMemory(body_.data(), size, &readOffset_, data_out, bytes_to_read, bytes_read);
}

void DataResourceHandler::Cancel() {
    qzLockGuard guard(&lock_);
    // The flag is set before the handler leaves the factory, and both happen under the lock, so a
    // later Open or Read sees the cancellation.
    SetCanceled();
    EndWithFactory();
}

// ---- qel-file and qel-local ------------------------------------------------------------------

FileResourceHandler::FileResourceHandler(ResourceHandlerFactory* factory)
    : ResourceHandler(factory) {}

FileResourceHandler::~FileResourceHandler() {
    // Covers a handler that is released before its body was read to the end or cancelled. No lock
    // is needed, as nobody else holds a reference by now.
    CloseFile();
}

int64_t FileResourceHandler::OpenFileCount() {
    return g_openFiles.load();
}

void FileResourceHandler::CloseFile() {
    // May be called repeatedly: fd_ is -1 while no file is open, so the descriptor is closed and
    // the counter lowered once per opened file.
    if (fd_ >= 0) {
        FileIO::Close(fd_);
        fd_ = -1;
        g_openFiles.fetch_sub(1);
    }
}

// File requests accept the header name in any case, unlike data and asset requests. A header that
// is present but empty is logged like a missing one.
qel::basic_string FileResourceHandler::GetOriginHeader(CefRefPtr<CefRequest> request) {
    qel::basic_string origin;
    FindHeaderIgnoringCase(request, "Origin", &origin);
    if (origin.empty()) {
        VRX_LOG(WARNING, kChannel, "Request does not include an Origin header");
    }
    return origin;
}

// Returns the default-constructed range, which Open treats as kInvalid, for text it cannot use.
// "bytes=0-499" is bounded, "bytes=500-" open-ended and "bytes=-500" a suffix. Of a list only the
// first range counts, because number reading stops at the comma: "bytes=0-5,10-15" gives 0 to 5.
// The bounds are not compared with each other or with the file size here; Open does that.
ByteRange FileResourceHandler::ParseRangeHeader(const qel::basic_string& text) {
    ByteRange range;
    const char* spec = text.data();
    uint64_t length = text.size();
    const uint64_t equals = text.find('=');
    // The unit may be absent, so "0-499" is accepted as it is. If there is an equals sign, exactly
    // "bytes" must stand before it, in lower case and without blanks.
    if (equals != qel::basic_string::npos) {
        if (equals != 5 || memcmp(text.data(), "bytes", 5) != 0) {
            return range;
        }
        spec += equals + 1;
        length -= equals + 1;
    }
    // The first dash separates the numbers. Without one, or with nothing after the equals sign,
    // there is no range.
    const void* dashAt = length == 0 ? nullptr : memchr(spec, '-', length);
    if (dashAt == nullptr) {
        return range;
    }
    const uint64_t dash = static_cast<uint64_t>(static_cast<const char*>(dashAt) - spec);
    const RangeNumber first = ReadRangeNumber(spec, dash);
    const RangeNumber last = ReadRangeNumber(spec + dash + 1, length - dash - 1);
    // A second dash reads as a sign, so "5--3" is refused here instead of becoming a range with a
    // negative end.
    if (first.signWithoutDigits || last.signWithoutDigits || first.negative || last.negative) {
        return range;
    }
    if (first.digits && last.digits) {
        range.kind = ByteRange::kBounded;
        range.first = first.value;
        range.last = last.value;
    } else if (first.digits) {
        // "first-" or "first-,next": to the end of the file. Anything else after the dash is
        // not a range.
        const char* after = spec + dash + 1;
        uint64_t left = length - dash - 1;
        while (left > 0 && std::isspace(static_cast<unsigned char>(*after))) {
            ++after;
            --left;
        }
        if (left == 0 || *after == ',') {
            range.kind = ByteRange::kOpenEnded;
            range.first = first.value;
        }
    } else if (last.digits && !first.rest) {
        // Nothing but blanks may stand before the dash. "x-500" has rest set on its left side and
        // stays invalid instead of being taken for the last 500 bytes.
        range.kind = ByteRange::kSuffix;
        range.count = last.value;
    }
    return range;
}

bool FileResourceHandler::Open(CefRefPtr<CefRequest> request, bool& handle_request,
                               CefRefPtr<CefCallback> callback) {
    qzLockGuard guard(&lock_);
    handle_request = true;
    if (IsCanceled() || factory_ == nullptr) {
        return false;
    }
    origin_ = GetOriginHeader(request);
    const qel::basic_string url = ToUtf8(request->GetURL());
    // The lookup precedes the method check, so here even a preflight gets 403 or 404 when the
    // origin or the key is refused.
    const ResourceStatus lookup = factory_->Resolve(url, origin_, &path_, &contentType_);
    if (lookup != ResourceStatus::OK) {
        status_ = HttpStatus(lookup);
        return true;
    }
    const std::string method = request->GetMethod().ToString();
    if (MethodIs(method, "OPTIONS")) {
        isOptions_ = true;
        status_ = 200;
        return true;
    }
    if (!MethodIs(method, "GET")) {
        status_ = 400;
        return true;
    }
    FileIO::StatRecord record;
    if (FileIO::Stat(path_.c_str(), &record) != 0) {
        VRX_LOG(ERROR, kChannel, "registered file was not found | '%s'", path_.c_str());
        status_ = 404;
        return true;
    }
    // Measured once. The range checks, Content-Range and the length all use this value, even if
    // the file changes while it is being delivered.
    fileSize_ = record.size;

    qel::basic_string rangeText;
    // An empty Range header counts as none and delivers the whole file.
    if (FindHeaderIgnoringCase(request, "Range", &rangeText) && !rangeText.empty()) {
        const ByteRange range = ParseRangeHeader(rangeText);
        switch (range.kind) {
            case ByteRange::kInvalid:
                status_ = 400;
                return true;
            case ByteRange::kBounded:
                // An end beyond the file is refused, not shortened: for 1000 bytes, 0-999 is
                // accepted and 0-1000 gets 416.
                if (range.first > range.last || range.last >= fileSize_) {
                    status_ = 416;
                    return true;
                }
                rangeStart_ = range.first;
                // Both ends are included, so 0-499 is 500 bytes. The check above keeps last below
                // the file size, so adding one cannot overflow.
                rangeLength_ = range.last - range.first + 1;
                break;
            case ByteRange::kOpenEnded:
                if (range.first >= fileSize_) {
                    status_ = 416;
                    return true;
                }
                rangeStart_ = range.first;
                rangeLength_ = fileSize_ - range.first;
                break;
            case ByteRange::kSuffix:
                if (range.count == 0 || fileSize_ == 0) {
                    status_ = 416;
                    return true;
                }
                // A suffix longer than the file means the whole file. For 1000 bytes, "-300" gives
                // start 700 and length 300, while "-5000" gives start 0 and length 1000.
                rangeLength_ = range.count < fileSize_ ? range.count : fileSize_;
                rangeStart_ = fileSize_ - rangeLength_;
                break;
        }
        // Reached only by a range that fits and covers at least one byte; the cases above that
        // fail have returned with their own status.
        status_ = 206;
    } else {
        status_ = 200;
        rangeStart_ = 0;
        rangeLength_ = fileSize_;
    }

    fd_ = FileIO::Open(path_.c_str(), FileIO::kOpenReadOnly | FileIO::kOpenBinary, 0);
    if (fd_ < 0) {
        fd_ = -1;
        VRX_LOG(ERROR, kChannel, "registered file failed to open | '%s'", path_.c_str());
        status_ = 400;
        return true;
    }
    // Counted right after the successful open and before the seek, so that CloseFile on a failed
    // seek takes away what was added.
    g_openFiles.fetch_add(1);
    if (FileIO::Seek(fd_, rangeStart_) != rangeStart_) {
        VRX_LOG(ERROR, kChannel, "registered file failed to seek | '%s'", path_.c_str());
        status_ = 500;
        CloseFile();
        return true;
    }
    // Only a request without a range gets here with zero length. Read then finds no descriptor and
    // ends the body at once.
    if (rangeLength_ == 0) {
        CloseFile();  // an empty file: nothing to deliver
    }
    return true;
}

void FileResourceHandler::GetResponseHeaders(CefRefPtr<CefResponse> response,
                                             int64& response_length, CefString& redirectUrl) {
    qzLockGuard guard(&lock_);
    if (IsCanceled()) {
        return;
    }
    Headers headers;
    const std::string origin = Text(origin_);
    const std::string size = std::to_string(fileSize_);
    if (status_ == 200 && isOptions_) {
        headers.Add("Access-Control-Allow-Origin", origin);
        headers.Add("Access-Control-Allow-Methods", "OPTIONS, GET");
        headers.Add("Access-Control-Allow-Headers", "Range");
        response_length = 0;
    } else if (status_ == 200) {
        headers.Add("Access-Control-Allow-Origin", origin);
        headers.Add("Access-Control-Expose-Headers", "Content-Length");
        headers.Add("Content-Length", size);
        response->SetMimeType(GetMimeTypeContentType(contentType_));
        response_length = fileSize_;
    } else if (status_ == 206) {
        headers.Add("Access-Control-Expose-Headers", "Content-Length, Content-Range, Content-Type");
        // The last position is included, hence the minus one: start 700 and length 300 of a
        // 1000-byte file give "bytes 700-999/1000".
        headers.Add("Content-Range", "bytes " + std::to_string(rangeStart_) + "-" +
                                         std::to_string(rangeStart_ + rangeLength_ - 1) + "/" +
                                         size);
        headers.Add("Content-Length", std::to_string(rangeLength_));
        headers.Add("Access-Control-Allow-Origin", origin);
        response->SetMimeType(GetMimeTypeContentType(contentType_));
    } else if (status_ == 416) {
        headers.Add("Access-Control-Allow-Origin", origin);
        headers.Add("Access-Control-Expose-Headers", "Content-Range");
        // No range is in effect after a refusal, so an asterisk takes its place and the size tells
        // the page which ranges would fit.
        headers.Add("Content-Range", "bytes */" + size);
    }
    SetResponse(response, status_, ResourceStatusText(status_), headers);
}

bool FileResourceHandler::Skip(int64 bytes_to_skip, int64& bytes_skipped,
                               CefRefPtr<CefResourceSkipCallback> callback) {
    qzLockGuard guard(&lock_);
    if (IsCanceled()) {
        bytes_skipped = -2;
        return false;
    }
    // Nothing can be skipped in an answer without an open file; zero and false say so without
    // ending the handler.
    if ((status_ != 200 && status_ != 206) || isOptions_ || fd_ < 0 || bytes_to_skip <= 0) {
        bytes_skipped = 0;
        return false;
    }
    const int64_t rest = rangeLength_ - bytesDelivered_;
    const int64_t count = bytes_to_skip < rest ? bytes_to_skip : rest;
    // An absolute position in the file, while bytesDelivered_ counts from the start of the range.
    // With start 100, length 200 and 50 bytes delivered, a skip of 500 is cut to the remaining 150
    // and seeks to 300, the end of the range.
    const int64_t target = rangeStart_ + bytesDelivered_ + count;
    if (FileIO::Seek(fd_, target) != target) {
        VRX_LOG(ERROR, kChannel, "registered file failed to seek | '%s'", path_.c_str());
        CloseFile();
        EndWithFactory();
        bytes_skipped = -2;
        return false;
    }
    // Skipped bytes count as delivered, so a following Read continues behind them and still stops
    // at the end of the range.
    bytesDelivered_ += count;
    if (bytesDelivered_ >= rangeLength_) {
        CloseFile();
        EndWithFactory();
    }
    bytes_skipped = count;
    return true;
}

bool FileResourceHandler::Read(void* data_out, int bytes_to_read, int& bytes_read,
                               CefRefPtr<CefResourceReadCallback> callback) {
    qzLockGuard guard(&lock_);
    if (IsCanceled()) {
        bytes_read = -2;
        return false;
    }
    const int64_t rest = rangeLength_ - bytesDelivered_;
    // Also the normal end for answers without a body, such as 404, 416 or a preflight: their first
    // Read closes whatever is open and takes the handler out of the factory's list.
    if ((status_ != 200 && status_ != 206) || isOptions_ || fd_ < 0 || rest <= 0 ||
        bytes_to_read <= 0) {
        CloseFile();
        EndWithFactory();
        bytes_read = 0;
        return false;
    }
    // Bounded by the rest of the range, so bytes behind it are never sent even though the file
    // goes on. The result is positive and fits an int, which makes the cast harmless.
    const unsigned count = static_cast<unsigned>(rest < bytes_to_read ? rest : bytes_to_read);
    const int got = FileIO::Read(fd_, data_out, count);
    if (got < 0) {
        VRX_LOG(ERROR, kChannel, "failed to read registered file.");
        CloseFile();
        EndWithFactory();
        bytes_read = -2;
        return false;
    }
    if (got == 0) {
        // The file ended before the range did (it was cut short meanwhile).
        CloseFile();
        EndWithFactory();
        bytes_read = 0;
        return false;
    }
    // Advances by what was really read, so a short read is passed on as it is and the next call
    // asks for the remainder.
    bytesDelivered_ += got;
    if (bytesDelivered_ >= rangeLength_) {
        CloseFile();
        EndWithFactory();
    }
    bytes_read = got;
    return true;
}

void FileResourceHandler::Cancel() {
    qzLockGuard guard(&lock_);
    SetCanceled();
    // Closes the file now instead of waiting for the engine to drop its last reference.
    CloseFile();
    EndWithFactory();
}

// ---- qel-asset -------------------------------------------------------------------------------

AssetResourceHandler::AssetResourceHandler(ResourceHandlerFactory* factory)
    : ResourceHandler(factory) {}

qel::basic_string AssetResourceHandler::GetOriginHeader(CefRefPtr<CefRequest> request) {
    return ExactOrigin(request);
}

bool AssetResourceHandler::Open(CefRefPtr<CefRequest> request, bool& handle_request,
                                CefRefPtr<CefCallback> callback) {
    qzLockGuard guard(&lock_);
    handle_request = true;
    if (IsCanceled() || factory_ == nullptr) {
        return false;
    }
    origin_ = GetOriginHeader(request);
    const std::string method = request->GetMethod().ToString();
    // Preflights are answered here, without asking the client.
    if (MethodIs(method, "OPTIONS")) {
        kind_ = kOptions;
        response_.status = 200;
        return true;
    }
    if (MethodIs(method, "POST")) {
        kind_ = kPost;
    } else if (MethodIs(method, "GET")) {
        kind_ = kGet;
    } else {
        response_.status = 400;
        return true;
    }
    BrowserRequest forwarded;
    forwarded.url = ToUtf8(request->GetURL());
    CefRequest::HeaderMap headers;
    request->GetHeaderMap(headers);
    // The engine's map may hold a name several times while the client's holds it once, so the
    // values are joined in map order: "a" and "b" under one name become "a|b".
    for (const auto& header : headers) {
        const qel::basic_string name = ToUtf8(header.first);
        const qel::basic_string value = ToUtf8(header.second);
        auto it = forwarded.header_map.find(name);
        if (it == forwarded.header_map.end()) {
            forwarded.header_map.emplace(name, value);
        } else {
            it->second.append("|");
            it->second.append(value);
        }
    }
    // Must be stored before the request is sent. An answer may come on another thread right away;
    // it then waits for this lock and must find the callback when it gets it.
    callback_ = callback;
    factory_->StartAssetRequest(this, forwarded);
    // Returning true with handle_request false keeps the request open until the callback is
    // continued or cancelled.
    handle_request = false;  // the client's answer continues the request
    return true;
}

// Stores the client's answer and resumes the request paused in Open. For a handler that is already
// cancelled the answer is dropped and the callback is not called. Null bytes or a zero length give
// an empty body.
void AssetResourceHandler::DeliverResponse(const uint8_t* bytes, uint64_t length,
                                           const BrowserResponse& response) {
    CefRefPtr<CefCallback> callback;
    {
        qzLockGuard guard(&lock_);
        if (IsCanceled()) {
            return;
        }
        body_.clear();
        if (bytes != nullptr && length != 0) {
            body_.resize(length);
            memcpy(body_.data(), bytes, length);
        }
        response_ = response;
        // A copy of the reference is taken so that Continue can run without the lock. The engine
        // may react by calling GetResponseHeaders or Read, and both take it.
        callback = callback_;
    }
    // Last: the engine reads the response and the body only after this.
    if (callback) {
        callback->Continue();
    }
}

// Ends a request that is still waiting for the client. As with an answer, the callback runs
// outside the lock, because the engine may respond by calling Cancel on this handler.
void AssetResourceHandler::CancelPending() {
    CefRefPtr<CefCallback> callback;
    {
        qzLockGuard guard(&lock_);
        callback = callback_;
    }
    if (callback) {
        callback->Cancel();
    }
}

void AssetResourceHandler::GetResponseHeaders(CefRefPtr<CefResponse> response,
                                              int64& response_length, CefString& redirectUrl) {
    qzLockGuard guard(&lock_);
    if (IsCanceled()) {
        return;
    }
    const int status = response_.status;
    Headers headers;
    // The handler adds headers of its own only to a 200; with any other status the response
    // carries just those of the client.
    if (status == 200) {
        headers.Add("Access-Control-Allow-Origin", Text(origin_));
        if (kind_ == kOptions) {
            headers.Add("Access-Control-Allow-Methods", "OPTIONS, GET, POST");
        } else if (kind_ == kGet) {
            headers.Add("Access-Control-Expose-Headers", "Content-Length, Content-Type");
            headers.Add("Content-Length", std::to_string(body_.size()));
            headers.Add("Content-Type", "text/html");
        }
    }
    // Runs after the handler's own headers so that the client's win. A client that sends
    // "content-length" replaces that header only; response_length below still follows the stored
    // body.
    for (auto it = response_.header_map.begin(); it != response_.header_map.end(); ++it) {
        headers.Replace(Text(it->first), Text(it->second));
    }
    if (kind_ == kGet) {
        response->SetMimeType("text/html");
    }
    SetResponse(response, status, AssetStatusText(status), headers);
    response_length = static_cast<int64>(body_.size());
}

bool AssetResourceHandler::Read(void* data_out, int bytes_to_read, int& bytes_read,
                                CefRefPtr<CefResourceReadCallback> callback) {
    qzLockGuard guard(&lock_);
    if (IsCanceled()) {
        bytes_read = -2;
        return false;
    }
    // The body is complete before the callback continues the request, so its size is final and
    // reading needs no waiting.
    return ReadFromMemory(body_.data(), static_cast<int64_t>(body_.size()), &readOffset_, data_out,
                          bytes_to_read, bytes_read);
}

void AssetResourceHandler::Cancel() {
    qzLockGuard guard(&lock_);
    // From here on a late answer of the client is ignored by DeliverResponse, and Forget drops the
    // pending entry.
    SetCanceled();
    EndWithFactory();
}

}  // namespace browser
}  // namespace vrx

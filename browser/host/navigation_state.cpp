/*
 * Gathers the engine's callbacks for one page load into a single result and decides when the load
 * is complete. Completion needs two flags that arrive separately: done, from a load end or a
 * repeated error, and updated, from a loading end or MarkUpdated. Errors pass through RecordError,
 * which keeps the first main-frame one, while response headers are filed by URL and picked out in
 * GetState by the address given to SetAddress. The public instance methods take the lock
 * themselves; the private RecordError relies on its caller holding it.
 */
#include "browser/host/navigation_state.h"

#include <string>
#include <utility>

#include "browser/host/cef_text.h"
#include "core/log/log.h"
#include "core/qz/format.h"

namespace vrx {
namespace browser {
namespace {

constexpr const char* kChannel = "VRX_Browser";

qel::vector<qel::basic_string> ToUtf8List(const std::vector<CefString>& list) {
    qel::vector<qel::basic_string> result;
    for (const CefString& item : list) {
        result.push_back(ToUtf8(item));
    }
    return result;
}

qel::vector<uint8_t> ReadBytes(CefRefPtr<CefBinaryValue> value) {
    qel::vector<uint8_t> bytes;
    if (!value) {
        return bytes;
    }
    size_t size = value->GetSize();
    if (size == 0) {
        return bytes;
    }
    bytes.resize(size);
    // The value may answer fewer bytes than it announced; keep only what it gave.
    size_t copied = value->GetData(bytes.data(), size, 0);
    if (copied < size) {
        bytes.resize(copied);
    }
    return bytes;
}

// Seconds since the Unix epoch: one minute past midnight UTC on 1 January 1970 gives 60. A date
// that cannot be converted gives 0, the same as the epoch itself.
double ToSeconds(const CefTime& time) {
    double seconds = 0;
    if (!cef_time_to_doublet(&time, &seconds)) {
        return 0;
    }
    return seconds;
}

CertificatePrincipal ReadPrincipal(CefRefPtr<CefX509CertPrincipal> principal) {
    CertificatePrincipal result;
    if (!principal) {
        return result;
    }
    result.display_name = ToUtf8(principal->GetDisplayName());
    result.common_name = ToUtf8(principal->GetCommonName());
    result.locality_name = ToUtf8(principal->GetLocalityName());
    result.state_or_province_name = ToUtf8(principal->GetStateOrProvinceName());
    result.country_name = ToUtf8(principal->GetCountryName());
    std::vector<CefString> list;
    principal->GetStreetAddresses(list);
    result.addresses = ToUtf8List(list);
    // The vector is reused, so it is emptied before each further getter; no street address can
    // then turn up among the organization names.
    list.clear();
    principal->GetOrganizationNames(list);
    result.organization_names = ToUtf8List(list);
    list.clear();
    principal->GetOrganizationUnitNames(list);
    result.organization_unit_names = ToUtf8List(list);
    list.clear();
    principal->GetDomainComponents(list);
    result.domain_components = ToUtf8List(list);
    return result;
}

// Builds the chain with the page's own certificate first and its issuers after it, so a
// certificate with two issuers gives three elements. A missing entry, SSL status or certificate
// gives an empty chain.
qel::vector<Certificate> ReadCertificate(CefRefPtr<CefNavigationEntry> entry) {
    qel::vector<Certificate> chain;
    if (!entry) {
        return chain;
    }
    CefRefPtr<CefSSLStatus> status = entry->GetSSLStatus();
    if (!status) {
        return chain;
    }
    CefRefPtr<CefX509Certificate> certificate = status->GetX509Certificate();
    if (!certificate) {
        return chain;
    }
    Certificate first;
    first.subject = ReadPrincipal(certificate->GetSubject());
    first.issuer = ReadPrincipal(certificate->GetIssuer());
    // The serial number is raw bytes that may include zeros, so the string is built with an
    // explicit length.
    qel::vector<uint8_t> serial = ReadBytes(certificate->GetSerialNumber());
    first.serial_number =
        qel::basic_string(reinterpret_cast<const char*>(serial.data()), serial.size());
    first.not_before = ToSeconds(certificate->GetValidStart());
    first.not_after = ToSeconds(certificate->GetValidExpiry());
    first.pem_encoded_data = ReadBytes(certificate->GetPEMEncoded());
    chain.push_back(std::move(first));

    CefX509Certificate::IssuerChainBinaryList issuers;
    certificate->GetPEMEncodedIssuerChain(issuers);
    for (const CefRefPtr<CefBinaryValue>& pem : issuers) {
        // Issuers carry only their PEM bytes; names, serial number and dates keep their defaults.
        Certificate issuer;
        issuer.pem_encoded_data = ReadBytes(pem);
        chain.push_back(std::move(issuer));
    }
    return chain;
}

// Unlike tolower, this ignores the locale and accepts negative char values: 'T' becomes 84 - 65 +
// 97 = 116, which is 't', and bytes outside A to Z come back unchanged.
char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The size check comes first because the loop indexes both strings by the length of a.
bool EqualsIgnoringAsciiCase(const std::string& a, const qel::basic_string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    const char* other = b.c_str();
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(other[i])) {
            return false;
        }
    }
    return true;
}

struct ErrorNameEntry {
    int32_t code;
    const char* name;
};

// ErrorName scans from the top and stops at the first match, so the order is free, but a code
// listed twice would show its first name.
constexpr ErrorNameEntry kErrorNames[] = {
    {0, "None"},
    {-2, "Failed"},
    {-3, "Aborted"},
    {-4, "Invalid Argument"},
    {-5, "Invalid Handle"},
    {-6, "File Not Found"},
    {-7, "Timed Out"},
    {-8, "File Too Big"},
    {-9, "Unexpected Error"},
    {-10, "Access Denied"},
    {-11, "Not Implemented"},
    {-100, "Connection Closed"},
    {-101, "Connection Reset"},
    {-102, "Connection Refused"},
    {-103, "Connection Aborted"},
    {-104, "Connection Failed"},
    {-105, "Name Not Resolved"},
    {-106, "Internet Disconnected"},
    {-107, "SSL Protocol Error"},
    {-108, "Invalid Address"},
    {-109, "Unreachable Address"},
    {-110, "Auth Certificate Needed"},
    {-111, "Tunnel Connection Failed"},
    {-112, "SSL Not Enabled"},
    {-113, "SSL Version Or Cipher Mismatch"},
    {-114, "SSL Renegotiation Requested"},
    {-200, "Invalid Certificate Common Name"},
    {-201, "Certificate Date Invalid"},
    {-202, "Invalid Certificate Authority"},
    {-203, "Certificate Contains Errors"},
    {-204, "Invalid Certificate, No Revocation Mechanism"},
    {-205, "Unable To Check Certificate Revocation"},
    {-206, "Certificate Revoked"},
    {-207, "Invalid Certificate"},
    {-300, "Invalid URL"},
    {-301, "Disallowed URL Scheme"},
    {-302, "Unknown URL Scheme"},
    {-310, "Too Many Redirects"},
    {-311, "Unsafe Redirect"},
    {-312, "Unsafe Port"},
    {-320, "Invalid Response"},
    {-321, "Invalid Chunked Encoding"},
    {-322, "Method Not Supported"},
    {-323, "Unexpected Proxy Auth"},
    {-324, "Empty Response"},
    {-325, "Response Headers Too Big"},
    {-501, "Insecure Response"},
};

}  // namespace

NavigationStateHandler::NavigationStateHandler() {
    qzInitializeLock(&lock);
}

NavigationStateHandler::~NavigationStateHandler() {
    qzDestroyLock(&lock);
}

// GetState looks up headers by this exact string, so it must equal the URL passed to
// OnResourceResponse; a differing trailing slash finds nothing.
void NavigationStateHandler::SetAddress(const qel::basic_string& url) {
    qzLockGuard guard(&lock);
    address = url;
}

void NavigationStateHandler::OnLoadEnd(CefRefPtr<CefNavigationEntry> entry, int32_t httpStatus,
                                       bool mainFrame) {
    qzLockGuard guard(&lock);
    if (mainFrame) {
        statusCode = httpStatus;
        certificates = ReadCertificate(entry);
    }
    done = true;
}

void NavigationStateHandler::LoadError(const qel::basic_string& url, int32_t errorCode,
                                       bool mainFrame) {
    qzLockGuard guard(&lock);
    RecordError(url, errorCode, mainFrame,
                "[NavigationStateHandler] Loading error. errorMessage:%s");
}

// There is no frame argument: the error counts as the main frame's and so can become the recorded
// one.
void NavigationStateHandler::CertificateError(const qel::basic_string& url, int32_t errorCode) {
    qzLockGuard guard(&lock);
    RecordError(url, errorCode, true,
                "[NavigationStateHandler] Certificate error. errorMessage:%s");
}

// The caller holds the lock. Example: a certificate error -201 comes first, is recorded and leaves
// done as it was; a load error -3 for the same page then sets done, but error stays -201 because
// errorRecorded is already set.
void NavigationStateHandler::RecordError(const qel::basic_string& url, int32_t errorCode,
                                         bool mainFrame, const char* format) {
    bool first = !errorSeen;
    errorSeen = true;
    if (!first) {
        done = true;
    }
    // The page's error is its main frame's; a sub-frame's failure only counts toward the end.
    if (errorRecorded || !mainFrame) {
        return;
    }
    failedUrl = url;
    error = errorCode;
    // An aborted load (the user or the page stopped it) is not worth an error line.
    if (errorCode != 0 && errorCode != ERR_ABORTED) {
        // Code -105 gives the text Name Not Resolved (-105).
        qel::basic_string message(ErrorName(errorCode));
        message.append(" (");
        message.append(qel::to_string(errorCode));
        message.append(")");
        VRX_LOG(ERROR, kChannel, format, message);
    }
    errorRecorded = true;
}

void NavigationStateHandler::OnLoadingStateChange(CefRefPtr<CefNavigationEntry> entry,
                                                  bool isLoading, bool goBack, bool goForward) {
    qzLockGuard guard(&lock);
    if (!isLoading) {
        if (!loadingSeen) {
            VRX_LOG(WARNING, kChannel,
                    "[NavigationStateHandler] Bad loading state detected. We received a `loading "
                    "end` before a `loading begin`.");
        } else {
            // Without an entry the earlier committed URL stays, while the back and forward flags
            // are still taken over.
            if (entry) {
                committedUrl = ToUtf8(entry->GetDisplayURL());
            }
            canGoBack = goBack;
            canGoForward = goForward;
            updated = true;
        }
    }
    loadingSeen = true;
}

void NavigationStateHandler::OnResourceResponse(const qel::basic_string& url,
                                                CefResponse::HeaderMap headers,
                                                const qel::vector<qel::basic_string>& names) {
    qzLockGuard guard(&lock);
    qel::map<qel::basic_string, qel::basic_string> kept;
    for (const auto& header : headers) {
        std::string name = header.first.ToString();
        for (const qel::basic_string& wanted : names) {
            if (EqualsIgnoringAsciiCase(name, wanted)) {
                // Stored under the response's spelling, not the wanted one: Content-Type matched
                // by content-type is kept as Content-Type. If the same spelling repeats, the last
                // value wins.
                kept.insert_or_assign(qel::basic_string(name.data(), name.size()),
                                      ToUtf8(header.second));
                break;
            }
        }
    }
    // Runs even when no header matched, so an empty map replaces what an earlier response for this
    // URL left.
    responseHeaders.insert_or_assign(url, std::move(kept));
}

void NavigationStateHandler::MarkUpdated() {
    qzLockGuard guard(&lock);
    updated = true;
}

bool NavigationStateHandler::IsComplete() const {
    qzLockGuard guard(&lock);
    return done && updated;
}

qel::basic_string NavigationStateHandler::GetUrl() const {
    qzLockGuard guard(&lock);
    // An error recorded with an empty URL still reports the committed one.
    return failedUrl.empty() ? committedUrl : failedUrl;
}

// Copies everything under one lock, so the caller gets a consistent snapshot that later callbacks
// do not change. Without headers for the address, the header map stays empty.
BrowserState NavigationStateHandler::GetState() const {
    qzLockGuard guard(&lock);
    BrowserState state;
    state.error = error;
    state.response.status = statusCode;
    auto found = responseHeaders.find(address);
    if (found != responseHeaders.end()) {
        state.response.header_map = found->second;
    }
    state.response.certificates = certificates;
    state.can_nav_back = canGoBack;
    state.can_nav_forward = canGoForward;
    return state;
}

// The result points to a string literal, so it is never null and the caller need not copy or free
// it.
const char* NavigationStateHandler::ErrorName(int32_t errorCode) {
    for (const ErrorNameEntry& entry : kErrorNames) {
        if (entry.code == errorCode) {
            return entry.name;
        }
    }
    return "Unknown Error";
}

}  // namespace browser
}  // namespace vrx

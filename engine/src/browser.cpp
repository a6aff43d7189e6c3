// Browser process side: browsers, the main frame, the load sequence, the resource pipeline on
// the IO thread, paints, input, dialogs, page directives and the link to the renderer.
#include "engine/src/browser.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/src/font.h"
#include "engine/src/hooks.h"
#include "engine/src/renderer.h"
#include "engine/src/resource_requests.h"

namespace engine_impl {

namespace {

// Holds the open browsers by id. The map is allocated once and never deleted, so no static
// destructor tears it down at exit while something can still reach it. It has no lock of its own.
std::map<int, CefRefPtr<BrowserImpl>>& Open() {
    static std::map<int, CefRefPtr<BrowserImpl>>* open =
        new std::map<int, CefRefPtr<BrowserImpl>>();
    return *open;
}
// Ids start at 1 and only grow, and LastBrowser relies on that: the highest key in the map is the
// newest open browser.
std::atomic<int> g_nextBrowserId{1};

// Returns null once FinalClose has removed the browser. Renderer links and job callbacks keep the
// id and look it up in the UI task, so a late answer finds nothing instead of a closed browser.
CefRefPtr<BrowserImpl> FindBrowser(int id) {
    auto it = Open().find(id);
    return it == Open().end() ? nullptr : it->second;
}

bool TestFace() {
    EngineHooks& h = Hooks();
    std::lock_guard<std::recursive_mutex> lock(h.mu);
    return h.testFace;
}

// Gathers 6 bits per character and emits a byte whenever 8 are ready; bits is the count of ready
// bits minus 8. "QUI=" gives 16, 20 and 8: after 'U' val is 1044 and bits 4, so 1044 >> 4 = 65
// ('A'); after 'I' bits is 2 and the low byte of val >> 2 is 66 ('B').
std::string Base64Decode(const std::string& in) {
    std::string out;
    int val = 0, bits = -8;
    // Both the standard and the URL alphabet ('-' and '_') are accepted. Other characters, such as
    // '=' padding and line breaks, are skipped and add no bits.
    for (unsigned char c : in) {
        int d;
        if (c >= 'A' && c <= 'Z')
            d = c - 'A';
        else if (c >= 'a' && c <= 'z')
            d = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            d = c - '0' + 52;
        else if (c == '+' || c == '-')
            d = 62;
        else if (c == '/' || c == '_')
            d = 63;
        else
            continue;
        val = (val << 6) | d;
        bits += 6;
        if (bits >= 0) {
            out.push_back(static_cast<char>((val >> bits) & 0xFF));
            bits -= 8;
        }
    }
    return out;
}

// Turns "%41" into 'A'. A '%' without two hex digits behind it is copied as it stands, so "100%"
// stays "100%". A '+' is not turned into a blank.
std::string PercentDecode(const std::string& in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && isxdigit(static_cast<unsigned char>(in[i + 1])) &&
            isxdigit(static_cast<unsigned char>(in[i + 2]))) {
            out.push_back(static_cast<char>(strtol(in.substr(i + 1, 2).c_str(), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(in[i]);
        }
    }
    return out;
}

// Decodes the five named entities and numeric references; an unknown name is written back
// unchanged, so "&nbsp;" survives as text.
std::string HtmlDecode(const std::string& in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '&') {
            out.push_back(in[i]);
            continue;
        }
        size_t semi = in.find(';', i);
        // An '&' with no ';' within 8 characters is plain text. Only the '&' is emitted here, and
        // the loop goes on with the next character, so "a & b; c" keeps its text.
        if (semi == std::string::npos || semi - i > 8) {
            out.push_back('&');
            continue;
        }
        std::string ent = in.substr(i + 1, semi - i - 1);
        if (ent == "amp")
            out += "&";
        else if (ent == "lt")
            out += "<";
        else if (ent == "gt")
            out += ">";
        else if (ent == "quot")
            out += "\"";
        else if (ent == "apos")
            out += "'";
        else if (!ent.empty() && ent[0] == '#') {
            // The base follows the prefix: "&#x41;" is read as hex and "&#65;" as decimal, and
            // both give 'A'.
            long cp = ent.size() > 1 && (ent[1] == 'x' || ent[1] == 'X')
                          ? strtol(ent.c_str() + 2, nullptr, 16)
                          : strtol(ent.c_str() + 1, nullptr, 10);
            std::u16string u;
            if (cp > 0 && cp < 0x10000)
                u.push_back(static_cast<char16_t>(cp));
            out += Utf16ToUtf8(u);
        } else {
            out += "&" + ent + ";";
        }
        i = semi;
    }
    return out;
}

// Accepts RRGGBB or AARRGGBB in hex, with or without '#'. Six digits get full alpha: "#102030"
// becomes 0xFF102030. For other input *ok is false and the result is 0, so callers must look at
// ok, since 0 is also a valid eight-digit colour.
uint32_t ParseColor(const std::string& text, bool* ok) {
    std::string t = Trim(text);
    if (!t.empty() && t[0] == '#')
        t = t.substr(1);
    *ok = t.size() == 6 || t.size() == 8;
    for (char c : t) {
        if (!isxdigit(static_cast<unsigned char>(c)))
            *ok = false;
    }
    if (!*ok)
        return 0;
    uint32_t v = static_cast<uint32_t>(strtoul(t.c_str(), nullptr, 16));
    return t.size() == 6 ? (0xFF000000u | v) : v;
}

// Splits a directive block into its lines, numbered from first_line. Comments and blank lines
// are left out; "background" is applied to *background here, since it takes effect at load,
// before the page's other directives run.
void SplitDirectives(const std::string& block, int first_line, cef_color_t* background,
                     std::vector<std::pair<int, std::string>>& directives) {
    // The line counter moves for blank lines and comments too, so the number stored with a
    // directive is its true line in the page and can be shown as the source line of console
    // output.
    int line = first_line;
    size_t start = 0;
    while (start <= block.size()) {
        size_t nl = block.find('\n', start);
        std::string l =
            Trim(block.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (!l.empty() && l[0] != '#' && l.compare(0, 2, "//") != 0) {
            if (Lower(l.substr(0, l.find(' '))) == "background") {
                bool ok = false;
                // Skips the 10 letters of "background"; ParseColor trims the blank that follows. A
                // colour that does not parse leaves *background as it was, and the line is still
                // not passed on as a directive.
                uint32_t c = ParseColor(l.substr(10), &ok);
                if (ok)
                    *background = c;
            } else {
                directives.push_back(std::make_pair(line, l));
            }
        }
        // A block without a final newline still has its last line handled before the loop ends
        // here; start <= size also lets an empty block through once.
        if (nl == std::string::npos)
            break;
        start = nl + 1;
        ++line;
    }
}

// The position in the names table is the cursor value itself, CT_POINTER being 0 and CT_HELP 5, so
// the order of the table must not change. Other text goes through atoi: a number picks that
// cursor, and an unknown word gives 0, the pointer.
int CursorFromName(const std::string& name) {
    static const char* names[] = {"pointer", "cross", "hand", "ibeam", "wait", "help"};
    for (int i = 0; i < 6; ++i) {
        if (name == names[i])
            return i;
    }
    if (name == "move")
        return CT_MOVE;
    if (name == "none")
        return CT_NONE;
    if (name == "grab")
        return CT_GRAB;
    if (name == "notallowed")
        return CT_NOTALLOWED;
    if (name == "middlepanning")
        return CT_MIDDLEPANNING;
    return atoi(name.c_str());
}

// Expects a lower-case name, so callers apply Lower first. Text outside the list is read as a
// number, and an unknown word yields 0, the same value as "default".
cef_log_severity_t LevelFromName(const std::string& name) {
    if (name == "info" || name == "log")
        return LOGSEVERITY_INFO;
    if (name == "debug" || name == "verbose")
        return LOGSEVERITY_VERBOSE;
    if (name == "warn" || name == "warning")
        return LOGSEVERITY_WARNING;
    if (name == "error")
        return LOGSEVERITY_ERROR;
    if (name == "fatal")
        return LOGSEVERITY_FATAL;
    if (name == "default")
        return LOGSEVERITY_DEFAULT;
    return static_cast<cef_log_severity_t>(atoi(name.c_str()));
}

// ---- Certificates and navigation entries ------------------------------------------------------

class PrincipalImpl : public CefX509CertPrincipal {
public:
    explicit PrincipalImpl(const engine::testing::PrincipalSpec& s) : s_(s) {}
    CefString GetDisplayName() override { return s_.display_name; }
    CefString GetCommonName() override { return s_.common_name; }
    CefString GetLocalityName() override { return s_.locality; }
    CefString GetStateOrProvinceName() override { return s_.state; }
    CefString GetCountryName() override { return s_.country; }
    void GetStreetAddresses(std::vector<CefString>& v) override { Fill(v, s_.street_addresses); }
    void GetOrganizationNames(std::vector<CefString>& v) override { Fill(v, s_.organizations); }
    void GetOrganizationUnitNames(std::vector<CefString>& v) override {
        Fill(v, s_.organization_units);
    }
    void GetDomainComponents(std::vector<CefString>& v) override { Fill(v, s_.domain_components); }

private:
    // Replaces what the caller's vector held, converting each string to a CefString.
    static void Fill(std::vector<CefString>& out, const std::vector<std::string>& in) {
        out.assign(in.begin(), in.end());
    }
    engine::testing::PrincipalSpec s_;
    IMPLEMENT_REFCOUNTING(PrincipalImpl);
};

// Answers from its own copy of the spec, so the object stays valid when the test hooks change
// later. Subject and issuer are built anew on each call; callers must not compare them by pointer.
class CertificateImpl : public CefX509Certificate {
public:
    explicit CertificateImpl(const engine::testing::CertificateSpec& s) : s_(s) {}
    CefRefPtr<CefX509CertPrincipal> GetSubject() override { return new PrincipalImpl(s_.subject); }
    CefRefPtr<CefX509CertPrincipal> GetIssuer() override { return new PrincipalImpl(s_.issuer); }
    CefRefPtr<CefBinaryValue> GetSerialNumber() override {
        return CefBinaryValue::Create(s_.serial_number.data(), s_.serial_number.size());
    }
    CefTime GetValidStart() override { return CefTime(s_.valid_start); }
    CefTime GetValidExpiry() override { return CefTime(s_.valid_expiry); }
    CefRefPtr<CefBinaryValue> GetDEREncoded() override { return GetPEMEncoded(); }
    CefRefPtr<CefBinaryValue> GetPEMEncoded() override {
        return CefBinaryValue::Create(s_.pem.data(), s_.pem.size());
    }
    size_t GetIssuerChainSize() override { return s_.issuer_chain_pems.size(); }
    void GetDEREncodedIssuerChain(IssuerChainBinaryList& chain) override {
        GetPEMEncodedIssuerChain(chain);
    }
    void GetPEMEncodedIssuerChain(IssuerChainBinaryList& chain) override {
        chain.clear();
        for (const auto& p : s_.issuer_chain_pems)
            chain.push_back(CefBinaryValue::Create(p.data(), p.size()));
    }

private:
    engine::testing::CertificateSpec s_;
    IMPLEMENT_REFCOUNTING(CertificateImpl);
};

// One class serves two callers: NavigationEntryImpl returns it as CefSSLStatus, and
// NavigationStart hands it to OnCertificateError as CefSSLInfo. Apart from the certificate the
// answers are fixed.
class SSLStatusImpl : public CefSSLStatus, public CefSSLInfo {
public:
    explicit SSLStatusImpl(CefRefPtr<CefX509Certificate> c) : cert_(c) {}
    bool IsSecureConnection() override { return true; }
    cef_cert_status_t GetCertStatus() override { return CERT_STATUS_NONE; }
    cef_ssl_version_t GetSSLVersion() override { return SSL_CONNECTION_VERSION_TLS1_3; }
    cef_ssl_content_status_t GetContentStatus() override { return SSL_CONTENT_NORMAL_CONTENT; }
    CefRefPtr<CefX509Certificate> GetX509Certificate() override { return cert_; }

private:
    CefRefPtr<CefX509Certificate> cert_;
    IMPLEMENT_REFCOUNTING(SSLStatusImpl);
};

// A snapshot of one history entry. It copies the entry, so a visitor may keep it after the history
// changes, but it will not show a later title.
class NavigationEntryImpl : public CefNavigationEntry {
public:
    explicit NavigationEntryImpl(const HistoryEntry& e) : e_(e) {}
    bool IsValid() override { return true; }
    CefString GetURL() override { return e_.url; }
    CefString GetDisplayURL() override { return e_.url; }
    CefString GetOriginalURL() override { return e_.originalUrl; }
    CefString GetTitle() override { return e_.title; }
    TransitionType GetTransitionType() override { return e_.transition; }
    bool HasPostData() override { return false; }
    CefTime GetCompletionTime() override { return CefTime(e_.completed); }
    int GetHttpStatusCode() override { return e_.status; }
    CefRefPtr<CefSSLStatus> GetSSLStatus() override {
        // Null tells the application that no certificate was registered for this URL when the
        // entry was committed.
        if (!e_.hasCertificate)
            return nullptr;
        return new SSLStatusImpl(new CertificateImpl(e_.certificate));
    }

private:
    HistoryEntry e_;
    LiveObject live_;
    IMPLEMENT_REFCOUNTING(NavigationEntryImpl);
};

// The menu offered on a right click. It starts with three items so that the application has
// something to change or clear; separators are stored with id -1, which GetCommandIdAt also
// returns for an index out of range.
class MenuModelImpl : public CefMenuModel {
public:
    MenuModelImpl() { items_ = {{100, "Back"}, {101, "Forward"}, {102, "Reload"}}; }
    bool IsSubMenu() override { return false; }
    bool Clear() override {
        items_.clear();
        return true;
    }
    int GetCount() override { return static_cast<int>(items_.size()); }
    bool AddSeparator() override {
        items_.push_back({-1, ""});
        return true;
    }
    bool AddItem(int command_id, const CefString& label) override {
        items_.push_back({command_id, label.ToString()});
        return true;
    }
    // Removes the first item with this id and reports whether there was one; a repeated id needs
    // repeated calls.
    bool Remove(int command_id) override {
        for (size_t i = 0; i < items_.size(); ++i) {
            if (items_[i].first == command_id) {
                items_.erase(items_.begin() + static_cast<long>(i));
                return true;
            }
        }
        return false;
    }
    int GetCommandIdAt(int index) override {
        return index >= 0 && index < GetCount() ? items_[index].first : -1;
    }
    CefString GetLabelAt(int index) override {
        return index >= 0 && index < GetCount() ? CefString(items_[index].second) : CefString();
    }

private:
    std::vector<std::pair<int, std::string>> items_;
    IMPLEMENT_REFCOUNTING(MenuModelImpl);
};

class ContextMenuParamsImpl : public CefContextMenuParams {
public:
    ContextMenuParamsImpl(int x, int y, const std::string& url) : x_(x), y_(y), url_(url) {}
    int GetXCoord() override { return x_; }
    int GetYCoord() override { return y_; }
    int GetTypeFlags() override { return 1; }
    CefString GetLinkUrl() override { return CefString(); }
    CefString GetPageUrl() override { return url_; }
    CefString GetFrameUrl() override { return url_; }
    CefString GetSelectionText() override { return CefString(); }
    bool IsEditable() override { return false; }

private:
    int x_, y_;
    std::string url_;
    IMPLEMENT_REFCOUNTING(ContextMenuParamsImpl);
};

// One answer, on the UI thread; later calls do nothing.
class DialogCallbackImpl : public CefJSDialogCallback {
public:
    explicit DialogCallbackImpl(std::function<void(bool, const std::string&)> done)
        : done_(std::move(done)) {}
    void Continue(bool success, const CefString& user_input) override {
        if (!done_)
            return;
        // The function is moved out and done_ cleared before the call, so an application that
        // answers again from inside the call finds nothing left to run.
        auto done = std::move(done_);
        done_ = nullptr;
        done(success, user_input.ToString());
    }
    // Forgets the answer function without calling it. The dialog code uses it when the application
    // did not handle the dialog, so a callback the application kept cannot answer a second time;
    // it also lets go of the browser the function holds.
    void Drop() { done_ = nullptr; }

private:
    std::function<void(bool, const std::string&)> done_;
    LiveObject live_;
    IMPLEMENT_REFCOUNTING(DialogCallbackImpl);
};

// Takes its one answer from any thread. The function is swapped out under the lock and called
// after the lock is released, so two racing answers run it once and the call may come back into
// this object without a deadlock.
class RequestCallbackImpl : public CefRequestCallback {
public:
    explicit RequestCallbackImpl(std::function<void(bool)> done) : done_(std::move(done)) {}
    void Continue(bool allow) override { Fire(allow); }
    void Cancel() override { Fire(false); }

private:
    void Fire(bool allow) {
        std::function<void(bool)> done;
        {
            std::lock_guard<std::mutex> lock(mu_);
            done.swap(done_);
        }
        if (done)
            done(allow);
    }
    std::mutex mu_;
    std::function<void(bool)> done_;
    IMPLEMENT_REFCOUNTING(RequestCallbackImpl);
};

}  // namespace

// Gives code outside the unnamed namespace the same splitting as the main page, so the rules for
// comments, line numbers and backgrounds stay in one place.
void SplitPageDirectives(const std::string& block, int first_line, cef_color_t* background,
                         std::vector<std::pair<int, std::string>>& directives) {
    SplitDirectives(block, first_line, background, directives);
}

cef_log_severity_t ConsoleLevelFromName(const std::string& name) {
    return LevelFromName(name);
}

// ---- Resource pipeline (IO thread) --------------------------------------------------------------

class ResourceJob : public std::enable_shared_from_this<ResourceJob> {
public:
    CefRefPtr<BrowserImpl> browser;
    CefRefPtr<CefFrame> frame;
    CefRefPtr<CefRequest> request;
    // Set for page loads. It is passed to GetResourceRequestHandler and, together with
    // askRedirect, makes a redirect wait for the UI thread's consent.
    bool navigation = false;
    // Called once, on the IO thread, with the result of Finish or Fail. Receivers that touch a
    // browser post to the UI thread themselves.
    std::function<void(const JobResult&)> done;
    // Navigations ask the UI thread about redirects (OnBeforeBrowse with is_redirect).
    std::function<void(const std::string&, std::function<void(bool)>)> askRedirect;
    // How the page reads the body (sub-resources of the testing API; see resource_requests.h).
    ResourceRequestOptions options;

    // On the UI thread.
    void Start() {
        // The browser drops its client when it closes while the job may still run on the IO
        // thread: the job keeps its own reference, taken here on the UI thread. A request made
        // without a browser has no client.
        client_ = browser ? browser->client() : nullptr;
        auto self = shared_from_this();
        PostIO([self] { self->Begin(); });
    }
    // Usable while the job is running elsewhere: the posted task holds the job, so the owner may
    // drop its reference straight away, and Fail does nothing if the job has ended by then.
    void Cancel() {
        auto self = shared_from_this();
        PostIO([self] { self->Fail(ERR_ABORTED); });
    }

private:
    CefRefPtr<CefClient> client_;
    CefRefPtr<CefResourceRequestHandler> rrh_;
    CefRefPtr<CefResourceHandler> handler_;
    CefRefPtr<CefResponse> response_;
    // Set just before the handler's Open is called. Fail cancels a handler only when this is true,
    // since one that was never opened has nothing to cancel.
    bool opened_ = false;
    // Set first in Finish and Fail, so one of them wins and a callback or posted task that comes
    // later finds the job ended.
    bool finished_ = false;
    // Becomes true when the handler turns out to keep the default Read; from then on ReadLoop uses
    // ReadResponse. Reset clears it, as the next handler may differ.
    bool useReadResponse_ = false;
    // Each wait for a callback is a step; an answer counts only while its step is current.
    int step_ = 0;
    // Counts redirects and restarts together and is left alone by Reset, otherwise a loop of
    // redirects would never reach the limit of 20.
    int restarts_ = 0;
    // The body length still to be delivered to the page, or -1 when it is not known. PlanSkip
    // lowers it by the skipped part and by the end of a range.
    int64 expected_ = -1;
    int pendingWant_ = 0;  // the size offered to the Read that is waiting for its callback
    std::string body_;
    // The read buffer, followed by guard bytes that show a handler writing past what it was
    // offered.
    static constexpr int kReadSize = 32 * 1024;
    // These bytes sit behind the offered size, not behind the whole buffer: ReadLoop writes the
    // pattern at offset want, so an overrun of a small read is noticed as well.
    static constexpr int kGuardSize = 64;
    std::vector<char> buffer_ = std::vector<char>(kReadSize + kGuardSize);
    // True for answers made by Builtin. Finish uses it to call OnResourceResponse, which handler
    // responses already had in Headers.
    bool builtin_ = false;
    // Body bytes the page does not want from the start of what the handler serves: skipped
    // through Skip, or read and dropped when the handler keeps the default Skip.
    int64 skipWanted_ = 0;
    // Bytes the handler's Skip has dropped; dropLeft_ counts those that must be read and thrown
    // away instead. SkipLoop uses the second way once the default Skip is noticed.
    int64 skipped_ = 0;
    int64 dropLeft_ = 0;
    int64 pendingSkip_ = 0;  // the count asked of the Skip that waits for its callback
    int reads_ = 0;
    int largestRead_ = 0;

    // Runs f on the IO thread if the job still waits at this step.
    static void ResumeAt(std::weak_ptr<ResourceJob> weak, int step,
                         std::function<void(ResourceJob&)> f) {
        // Posts even when already on the IO thread. A handler that answers from inside Open or
        // Read therefore resumes the job after that call has returned and its result has been
        // looked at.
        PostIO([weak, step, f] {
            auto s = weak.lock();
            if (!s || s->finished_ || s->step_ != step)
                return;
            // Moving to the next step before running f makes a second answer for the same step
            // stale, even if it was posted already.
            ++s->step_;
            f(*s);
        });
    }

    // The first answer of a callback handed out at one step, from any thread; later ones and
    // answers after the job ended do nothing.
    class Answer {
    public:
        Answer(std::weak_ptr<ResourceJob> job, int step) : job_(std::move(job)), step_(step) {}
        // The job pointer is taken out under the lock, so of two threads answering at once one
        // gets it. The pointer is weak: a callback that the application keeps does not keep the
        // job alive.
        void Give(std::function<void(ResourceJob&)> f) {
            std::weak_ptr<ResourceJob> job;
            {
                std::lock_guard<std::mutex> lock(mu_);
                job.swap(job_);
            }
            if (!job.expired())
                ResumeAt(job, step_, std::move(f));
        }

    private:
        std::mutex mu_;
        std::weak_ptr<ResourceJob> job_;
        int step_;
    };

    // Continue or Cancel of Open, ProcessRequest or ReadResponse.
    class ContinueCallback : public CefCallback {
    public:
        // next names the method that goes on after Continue: Headers for Open and ProcessRequest,
        // ReadLoop for ReadResponse. Cancel ends the job with ERR_ABORTED whichever it was.
        ContinueCallback(std::weak_ptr<ResourceJob> job, int step, void (ResourceJob::*next)())
            : answer_(std::move(job), step), next_(next) {}
        void Continue() override {
            auto next = next_;
            answer_.Give([next](ResourceJob& j) { (j.*next)(); });
        }
        void Cancel() override {
            answer_.Give([](ResourceJob& j) { j.Fail(ERR_ABORTED); });
        }

    private:
        Answer answer_;
        void (ResourceJob::*next_)();
        IMPLEMENT_REFCOUNTING(ContinueCallback);
    };

    class SkipCallbackImpl : public CefResourceSkipCallback {
    public:
        SkipCallbackImpl(std::weak_ptr<ResourceJob> job, int step)
            : answer_(std::move(job), step) {}
        // A count of 0 is passed on as the end of the body, a negative one as an error code, and a
        // positive one lets SkipLoop ask for what is left.
        void Continue(int64 bytes_skipped) override {
            answer_.Give([bytes_skipped](ResourceJob& j) {
                if (j.Skipped(bytes_skipped > 0, bytes_skipped))
                    j.SkipLoop();
            });
        }

    private:
        Answer answer_;
        IMPLEMENT_REFCOUNTING(SkipCallbackImpl);
    };

    class ReadCallbackImpl : public CefResourceReadCallback {
    public:
        ReadCallbackImpl(std::weak_ptr<ResourceJob> job, int step)
            : answer_(std::move(job), step) {}
        // The data is already in buffer_, because the handler fills the pointer it got from Read
        // before it answers; Consume needs just the count.
        void Continue(int bytes_read) override {
            answer_.Give([bytes_read](ResourceJob& j) { j.Consume(bytes_read); });
        }

    private:
        Answer answer_;
        IMPLEMENT_REFCOUNTING(ReadCallbackImpl);
    };

    // Asks the application about the request, then goes on to PickHandler. Restarts and redirects
    // come back here, so the application is asked again for the new URL and may give another
    // request handler.
    void Begin() {
        if (finished_)
            return;
        std::string url = request->GetURL().ToString();
        Log(LOGSEVERITY_VERBOSE, "resource load: %s %s", request->GetMethod().ToString().c_str(),
            url.c_str());
        CefRefPtr<CefRequestHandler> rh = client_ ? client_->GetRequestHandler() : nullptr;
        bool disableDefault = false;
        rrh_ = rh ? rh->GetResourceRequestHandler(browser.get(), frame, request, navigation, false,
                                                  CefString(), disableDefault)
                  : nullptr;
        if (rrh_) {
            // The step is taken before the call because the callback may be answered inside it or
            // on another thread before the return value is known.
            int step = ++step_;
            std::weak_ptr<ResourceJob> weak = shared_from_this();
            CefRefPtr<RequestCallbackImpl> cb = new RequestCallbackImpl([weak, step](bool allow) {
                ResumeAt(weak, step, [allow](ResourceJob& j) {
                    if (allow) {
                        j.PickHandler();
                    } else {
                        j.Fail(ERR_ABORTED);
                    }
                });
            });
            // Three outcomes: RV_CANCEL fails the job, RV_CONTINUE_ASYNC leaves it waiting for cb,
            // and the rest goes on at once. In the last case the step is raised below so that a
            // late use of cb cannot start the request twice.
            cef_return_value_t rv = rrh_->OnBeforeResourceLoad(browser.get(), frame, request, cb);
            if (rv == RV_CANCEL) {
                Fail(ERR_ABORTED);
                return;
            }
            if (rv == RV_CONTINUE_ASYNC)
                return;  // the callback resumes
            ++step_;
        }
        PickHandler();
    }

    // Looks for an answer in a fixed order: a failure set by a test, the request handler's own
    // resource handler, a registered scheme factory, then the built-in answers. The first that
    // applies wins.
    void PickHandler() {
        if (finished_)
            return;
        std::string url = request->GetURL().ToString();
        {
            // The hooks are shared between threads, so the table is read under their lock. A URL
            // listed here fails before a handler is asked for it.
            EngineHooks& h = Hooks();
            std::lock_guard<std::recursive_mutex> lock(h.mu);
            auto f = h.failUrls.find(url);
            if (f != h.failUrls.end()) {
                int code = f->second;
                Fail(code);
                return;
            }
        }
        if (rrh_)
            handler_ = rrh_->GetResourceHandler(browser.get(), frame, request);
        ParsedUrl p = ParseUrl(url);
        if (!handler_ && p.valid) {
            CefRefPtr<CefSchemeHandlerFactory> f = FindSchemeFactory(p.scheme, p.host);
            if (f)
                handler_ = f->Create(browser.get(), frame, p.scheme, request);
        }
        if (!handler_) {
            // False means that Builtin has already failed or redirected the job, so nothing more
            // may be done with it here.
            if (!Builtin(p, url))
                return;
            Finish();
            return;
        }
        Open();
    }

    // about:blank, data: URLs and the test face's served URLs; false when it failed.
    bool Builtin(const ParsedUrl& p, const std::string& url) {
        response_ = CefResponse::Create();
        builtin_ = true;
        if (p.valid && p.scheme == "about") {
            response_->SetStatus(200);
            response_->SetMimeType("text/html");
            return true;
        }
        // For "data:text/plain;base64,QUI=" meta is "text/plain;base64", its last 7 characters
        // select Base64, and the body becomes "AB" with type text/plain. In
        // "data:text/html;charset=utf-8,x" the type is cut at the ';'. Without a comma all of the
        // text counts as meta and the body is empty.
        if (p.valid && p.scheme == "data") {
            std::string rest = url.substr(url.find(':') + 1);
            size_t comma = rest.find(',');
            std::string meta = comma == std::string::npos ? rest : rest.substr(0, comma);
            std::string payload = comma == std::string::npos ? "" : rest.substr(comma + 1);
            bool b64 = meta.size() >= 7 && meta.compare(meta.size() - 7, 7, ";base64") == 0;
            std::string mime = b64 ? meta.substr(0, meta.size() - 7) : meta;
            size_t semi = mime.find(';');
            if (semi != std::string::npos)
                mime = mime.substr(0, semi);
            // Percent escapes go first, since the Base64 text may itself be escaped, such as "%3D"
            // for '='.
            body_ = b64 ? Base64Decode(PercentDecode(payload)) : PercentDecode(payload);
            response_->SetStatus(200);
            response_->SetMimeType(mime.empty() ? "text/plain" : mime);
            return true;
        }
        // The entry is copied while the lock is held and used after it is released, so a redirect
        // or a call into the application does not run under the hooks' lock.
        ServedUrl served;
        bool isServed = false;
        {
            EngineHooks& h = Hooks();
            std::lock_guard<std::recursive_mutex> lock(h.mu);
            auto s = h.served.find(url);
            if (s != h.served.end()) {
                served = s->second;
                isServed = true;
            }
        }
        if (isServed) {
            // A 3xx answer with a Location header redirects, as a server's would.
            auto location = served.headers.find("Location");
            if (served.status >= 300 && served.status < 400 && location != served.headers.end()) {
                Redirect(location->second);
                return false;
            }
            body_ = served.body;
            response_->SetStatus(served.status);
            response_->SetMimeType(served.mime);
            CefResponse::HeaderMap headers;
            for (const auto& kv : served.headers)
                headers.insert(std::make_pair(kv.first, kv.second));
            response_->SetHeaderMap(headers);
            return true;
        }
        bool networkScheme = p.valid && !p.host.empty();
        Fail(!p.valid        ? ERR_INVALID_URL
             : networkScheme ? ERR_NAME_NOT_RESOLVED
                             : ERR_UNKNOWN_URL_SCHEME);
        return false;
    }

    // Hands the request to the handler. The pair (result, handle) decides: true and true goes on
    // now, true and false waits for the callback, false and true fails, and false and false tries
    // ProcessRequest with the same callback.
    void Open() {
        int step = ++step_;
        CefRefPtr<ContinueCallback> cb =
            new ContinueCallback(shared_from_this(), step, &ResourceJob::Headers);
        bool handle = false;
        opened_ = true;
        bool ok = handler_->Open(request, handle, cb.get());
        if (ok && handle) {
            // The handler may have called Continue as well as setting handle; raising the step
            // keeps Headers from running twice.
            ++step_;  // the callback no longer counts
            Headers();
            return;
        }
        if (ok && !handle)
            return;  // wait for Continue or Cancel
        if (!ok && handle) {
            Fail(ERR_ABORTED);
            return;
        }
        // The older entry point decides.
        if (!handler_->ProcessRequest(request, cb.get())) {
            Fail(ERR_ABORTED);
        }
    }

private:
    // Reads the status, length and redirect from the handler. An error set on the response comes
    // before a redirect, and the application sees the response after both, so it is not shown a
    // response that will not be used.
    void Headers() {
        if (finished_)
            return;
        response_ = CefResponse::Create();
        // A default for handlers that set no status of their own. PlanSkip also looks at it: 200
        // together with a Range header means that the whole resource is coming.
        response_->SetStatus(200);
        int64 length = -1;
        CefString redirect;
        handler_->GetResponseHeaders(response_, length, redirect);
        if (response_->GetError() != ERR_NONE) {
            Fail(response_->GetError());
            return;
        }
        if (!redirect.empty()) {
            Redirect(redirect.ToString());
            return;
        }
        expected_ = length;
        if (rrh_) {
            // Returning true asks for the request to be loaded again, possibly after the
            // application changed it. The old handler is cancelled, the state cleared, and Begin
            // runs anew.
            bool restart = rrh_->OnResourceResponse(browser.get(), frame, request, response_);
            if (restart) {
                if (++restarts_ > 20) {
                    Fail(ERR_TOO_MANY_REDIRECTS);
                    return;
                }
                handler_->Cancel();
                Reset();
                Begin();
                return;
            }
        }
        PlanSkip();
        SkipLoop();
    }

    // A single byte range "bytes=N-" or "bytes=N-M" of the request; false for anything else.
    bool RequestedRange(int64* first, int64* last) {
        // Examples: "bytes=0-99" gives 0 and 99; "bytes=500-" gives 500 and -1, meaning
        // open-ended. Refused are "bytes=-500" (the last bytes), "bytes=5-2" and lists with a
        // comma, and then PlanSkip treats the request as having no range.
        std::string range = Trim(request->GetHeaderByName("Range").ToString());
        if (Lower(range.substr(0, 6)) != "bytes=" || range.find(',') != std::string::npos)
            return false;
        std::string spec = range.substr(6);
        size_t dash = spec.find('-');
        if (dash == std::string::npos || dash == 0)
            return false;
        char* end = nullptr;
        std::string a = spec.substr(0, dash), b = Trim(spec.substr(dash + 1));
        long long n = strtoll(a.c_str(), &end, 10);
        // strtoll stops at the first character that is not part of the number, so *end must be the
        // terminator; "12x-" is refused.
        if (*end != '\0' || n < 0)
            return false;
        *first = n;
        *last = -1;
        if (!b.empty()) {
            long long m = strtoll(b.c_str(), &end, 10);
            if (*end != '\0' || m < n)
                return false;
            *last = m;
        }
        return true;
    }

    // What the page skips: the bytes it already holds, and when the handler answered a single
    // range with the whole resource (200), the bytes before the range.
    void PlanSkip() {
        // Example: "Range: bytes=100-199" answered with status 200 and length 1000, with no
        // skipBytes. skipWanted_ becomes 100, limit 100, and expected_ goes from 1000 to 900 and
        // then to 100, so the page gets the hundred bytes it asked for. A 206 answer is taken as
        // starting at the range already.
        skipWanted_ = std::max<int64>(0, options.skipBytes);
        int64 limit = -1;
        int64 first = 0, last = -1;
        if (response_->GetStatus() == 200 && RequestedRange(&first, &last)) {
            skipWanted_ += first;
            if (last >= 0)
                limit = last - first + 1;
        }
        // A resource shorter than the skipped part leaves 0 bytes, not a negative length, which
        // would read as unknown.
        if (expected_ >= 0)
            expected_ = std::max<int64>(0, expected_ - skipWanted_);
        // With an unknown length the end of the range alone tells ReadLoop where to stop.
        if (limit >= 0)
            expected_ = expected_ < 0 ? limit : std::min(expected_, limit);
    }

    // Skips until skipWanted_ bytes are gone, then reads.
    void SkipLoop() {
        while (!finished_ && dropLeft_ == 0 && skipped_ < skipWanted_) {
            int64 rest = skipWanted_ - skipped_;
            int64 got = 0;
            int step = ++step_;
            // Kept in a field because a later answer through the callback arrives when the local
            // rest is gone; Skipped checks the count against it.
            pendingSkip_ = rest;
            // The flag shows whether the call landed in the base class's Skip. It must be cleared
            // before the call, or a flag left from an earlier call would make a handler with its
            // own Skip look like one without.
            DefaultSkipFlag() = false;
            CefRefPtr<SkipCallbackImpl> cb = new SkipCallbackImpl(shared_from_this(), step);
            bool more = handler_->Skip(rest, got, cb.get());
            if (DefaultSkipFlag()) {
                DefaultSkipFlag() = false;
                ++step_;
                dropLeft_ = rest;  // read and drop them instead
                break;
            }
            // Success with no bytes means that the answer comes later through cb. The step stays
            // as it is so that the answer counts; the local result no longer matters.
            if (more && got == 0)
                return;  // the skip callback resumes
            ++step_;
            if (!Skipped(more, got))
                return;
        }
        if (!finished_)
            ReadLoop();
    }

    // One answer of Skip; false when the job ended with it.
    bool Skipped(bool more, int64 got) {
        if (got < 0) {
            Fail(static_cast<int>(got));
            return false;
        }
        // More than was asked would leave the position in the body unknown, and the page would get
        // the wrong bytes, so the request fails.
        if (got > pendingSkip_) {
            Log(LOGSEVERITY_WARNING, "resource handler skipped %lld bytes of %lld asked: %s",
                static_cast<long long>(got), static_cast<long long>(pendingSkip_),
                request->GetURL().ToString().c_str());
            Fail(ERR_FAILED);
            return false;
        }
        skipped_ += got;
        // Bytes skipped in a last call are counted first, so the result reports them, and the page
        // gets an empty body.
        if (!more) {
            Finish();  // the body ended inside the skipped part
            return false;
        }
        return true;
    }

    // Takes bytes the handler delivered: the ones still to drop go, the rest is the body.
    void Take(int count) {
        ++reads_;
        largestRead_ = std::max(largestRead_, count);
        // With dropLeft_ at 100 and reads of 40, 40 and 40, the first two add nothing and the
        // third drops 20 and appends 20. Body bytes therefore start to arrive only after dropLeft_
        // has reached 0.
        int64 drop = std::min<int64>(dropLeft_, count);
        dropLeft_ -= drop;
        body_.append(buffer_.data() + drop, static_cast<size_t>(count - drop));
    }

    // The page gives up once it has enough (options.cancelAfterBytes); true when it did.
    bool GaveUp() {
        // A negative limit switches this off. A limit of 0 aborts before the first read, because
        // ReadLoop asks here at the top of each round.
        if (options.cancelAfterBytes >= 0 &&
            static_cast<int64>(body_.size()) >= options.cancelAfterBytes) {
            Fail(ERR_ABORTED);
            return true;
        }
        return false;
    }

    // Readies the job for another handler. Both callers come from before PlanSkip and SkipLoop
    // have run, so the skip counters have nothing to clear; step_ and restarts_ must live on.
    void Reset() {
        builtin_ = false;
        handler_ = nullptr;
        response_ = nullptr;
        opened_ = false;
        useReadResponse_ = false;
        expected_ = -1;
        body_.clear();
    }

    // Restarts the job at another URL. The 21st redirect or restart fails with
    // ERR_TOO_MANY_REDIRECTS. Reset drops the handler after its Cancel, so a failure that follows
    // will not cancel it a second time.
    void Redirect(const std::string& url) {
        if (++restarts_ > 20) {
            Fail(ERR_TOO_MANY_REDIRECTS);
            return;
        }
        if (handler_)
            handler_->Cancel();
        Reset();
        request->SetURL(url);
        // OnBeforeBrowse belongs to the UI thread, so the job waits here under a new step. A
        // refusal ends it with ERR_ABORTED, and an answer that comes after a Cancel is stale.
        if (navigation && askRedirect) {
            int step = ++step_;
            std::weak_ptr<ResourceJob> weak = shared_from_this();
            askRedirect(url, [weak, step](bool go) {
                ResumeAt(weak, step, [go](ResourceJob& j) {
                    if (go) {
                        j.Begin();
                    } else {
                        j.Fail(ERR_ABORTED);
                    }
                });
            });
            return;
        }
        Begin();
    }

    // Reads until the handler ends, the expected length is reached, the page has enough, or the
    // handler has to answer later. It is also the point where ReadResponse's callback comes back
    // in, so it may not rely on locals from an earlier round.
    void ReadLoop() {
        while (!finished_) {
            if (GaveUp())
                return;
            // The body counts as complete when its length is known and reached, without one more
            // Read to confirm it. Bytes still to drop must be gone as well.
            if (expected_ >= 0 && static_cast<int64>(body_.size()) >= expected_ && dropLeft_ == 0) {
                Finish();
                return;
            }
            int want = options.readSize > 0 ? std::min(options.readSize, kReadSize) : kReadSize;
            if (expected_ >= 0) {
                // Never offers more than remains: with expected_ 10, dropLeft_ 5 and an empty
                // body, want is at most 15. The check above has ruled out a remainder of 0, so
                // want is at least 1 and a read of 0 can mean waiting.
                want = static_cast<int>(std::min<int64>(
                    want, expected_ + dropLeft_ - static_cast<int64>(body_.size())));
            }
            memset(buffer_.data() + want, 0xA5, kGuardSize);
            int read = 0;
            bool more;
            int step = ++step_;
            // Consume checks and limits a late answer against the size offered here, as want is
            // gone by then.
            pendingWant_ = want;
            if (!useReadResponse_) {
                DefaultReadFlag() = false;
                CefRefPtr<ReadCallbackImpl> cb = new ReadCallbackImpl(shared_from_this(), step);
                more = handler_->Read(buffer_.data(), want, read, cb.get());
                // The handler keeps the base class's Read. The round is repeated with ReadResponse
                // under a new step, and the switch lasts until Reset.
                if (DefaultReadFlag()) {
                    DefaultReadFlag() = false;
                    useReadResponse_ = true;
                    continue;
                }
            } else {
                CefRefPtr<ContinueCallback> cb =
                    new ContinueCallback(shared_from_this(), step, &ResourceJob::ReadLoop);
                more = handler_->ReadResponse(buffer_.data(), want, read, cb.get());
            }
            // The step is not raised on this path, since the callback needs it. The other paths
            // raise it below, which turns a callback used in addition to a direct answer into a
            // stale one.
            if (more && read == 0)
                return;  // the callback resumes
            ++step_;
            if (Overran(want))
                return;
            // A negative count is an error code whatever the answer: never a length to copy.
            if (read < 0) {
                Fail(read);
                return;
            }
            // False ends the body. A count given along with it is not taken, so a handler delivers
            // its last bytes with true and returns false on the call after that.
            if (!more) {
                Finish();
                return;
            }
            // A handler that reports more than it was offered is believed only up to want, so no
            // guard bytes get into the body.
            Take(std::min(read, want));
        }
    }

    // A handler that wrote past the size it was offered fails the request.
    bool Overran(int want) {
        // Checks the pattern that ReadLoop wrote behind the offered size. It runs before the count
        // is looked at, so damaged data never reaches the page.
        for (int i = 0; i < kGuardSize; ++i) {
            if (static_cast<unsigned char>(buffer_[static_cast<size_t>(want + i)]) != 0xA5) {
                Log(LOGSEVERITY_ERROR, "resource handler wrote past the %d bytes offered: %s", want,
                    request->GetURL().ToString().c_str());
                Fail(ERR_FAILED);
                return true;
            }
        }
        return false;
    }

    // The late form of a Read result: the same overrun check and limit as in ReadLoop, but here 0
    // means the end of the body and not another wait.
    void Consume(int bytes_read) {
        if (Overran(pendingWant_))
            return;
        if (bytes_read > 0) {
            Take(std::min(bytes_read, pendingWant_));
            ReadLoop();
        } else if (bytes_read == 0) {
            Finish();
        } else {
            Fail(bytes_read);
        }
    }

    // Success. The load-complete call needs the size of body_, so it comes before the body is
    // moved into the result. The handler is released in Done without a Cancel, as it has ended by
    // itself.
    void Finish() {
        if (finished_)
            return;
        finished_ = true;
        JobResult r;
        r.url = request->GetURL().ToString();
        r.status = response_ ? response_->GetStatus() : 200;
        r.mime = response_ ? response_->GetMimeType().ToString() : "";
        r.statusText = response_ ? response_->GetStatusText().ToString() : "";
        if (response_)
            response_->GetHeaderMap(r.headers);
        if (rrh_) {
            // A handler's response was seen in Headers; the engine's own answers are seen here.
            if (builtin_)
                rrh_->OnResourceResponse(browser.get(), frame, request, response_);
            rrh_->OnResourceLoadComplete(browser.get(), frame, request, response_, UR_SUCCESS,
                                         static_cast<int64>(body_.size()));
        }
        r.body = std::move(body_);
        r.responseLength = expected_;
        r.reads = reads_;
        r.largestRead = largestRead_;
        r.skipped = skipped_;
        Done(r);
    }

    // The error end of the job; calls after the first do nothing. The application hears
    // UR_CANCELED for ERR_ABORTED and UR_FAILED for other codes, with 0 bytes, while the result
    // still carries what had arrived.
    void Fail(int code) {
        if (finished_)
            return;
        finished_ = true;
        if (handler_ && opened_)
            handler_->Cancel();
        if (rrh_) {
            CefRefPtr<CefResponse> resp = response_ ? response_ : CefResponse::Create();
            resp->SetError(static_cast<cef_errorcode_t>(code));
            rrh_->OnResourceLoadComplete(browser.get(), frame, request, resp,
                                         code == ERR_ABORTED ? UR_CANCELED : UR_FAILED, 0);
        }
        Log(LOGSEVERITY_WARNING, "resource failed: %s (%s)", request->GetURL().ToString().c_str(),
            ErrorName(code));
        JobResult r;
        r.url = request->GetURL().ToString();
        r.error = code;
        if (response_) {
            // What had arrived before the failure, for pages (and tests) that look.
            r.status = response_->GetStatus();
            r.statusText = response_->GetStatusText().ToString();
            r.mime = response_->GetMimeType().ToString();
            response_->GetHeaderMap(r.headers);
        }
        r.body = std::move(body_);
        r.responseLength = expected_;
        r.reads = reads_;
        r.largestRead = largestRead_;
        r.skipped = skipped_;
        Done(r);
    }

    // Moves the function out before calling it and releases the handlers and askRedirect, so the
    // job holds nothing of the application's handlers any more, even if its owner keeps it for a
    // while.
    void Done(const JobResult& r) {
        auto d = std::move(done);
        done = nullptr;
        handler_ = nullptr;
        rrh_ = nullptr;
        askRedirect = nullptr;
        if (d)
            d(r);
    }
};

// Runs a sub-resource request on behalf of the newest open browser. With no browser open the job
// has no client, and the request is answered by scheme factories, served URLs or the other
// built-in answers.
ResourceRequestRun StartResourceRequest(CefRefPtr<CefRequest> request,
                                        const ResourceRequestOptions& options,
                                        std::function<void(const JobResult&)> done) {
    auto job = std::make_shared<ResourceJob>();
    job->browser = LastBrowser();
    job->frame = job->browser ? job->browser->GetMainFrame() : nullptr;
    job->request = request;
    job->options = options;
    job->done = std::move(done);
    job->Start();
    ResourceRequestRun run;
    // run.job is what keeps the job alive; cancel holds a weak pointer, so a stored cancel
    // function does not prolong the job and does nothing after it is gone.
    std::weak_ptr<ResourceJob> weak = job;
    run.job = job;
    run.cancel = [weak] {
        if (auto j = weak.lock())
            j->Cancel();
    };
    return run;
}

// ---- Renderer links --------------------------------------------------------------------------

class InProcessLink : public RendererLink {
public:
    InProcessLink(int browser_id, CefRefPtr<CefApp> app) {
        side_.reset(new RendererSide(
            app,
            [browser_id](const std::string& frame) {
                // Messages from the renderer side are posted, never handled inside the call that
                // sent them, as they would be with a real process. The browser is looked up by id
                // when the task runs, because it may have closed.
                PostUI([browser_id, frame] {
                    CefRefPtr<BrowserImpl> b = FindBrowser(browser_id);
                    if (b)
                        b->OnRendererMessage(frame);
                });
            },
            true));
        side_->Start();
    }
    // Only queues; Pump delivers. The browser code that sends is therefore never re-entered by the
    // renderer side. After Terminate the frames are dropped.
    void Send(const std::string& frame) override {
        if (side_)
            inbox_.push_back(frame);
    }
    int Pid() override { return 0; }
    // Imitates the death of a process: the renderer side is abandoned and waiting frames are lost,
    // then the browser hears of it through a posted task, as it would from the reader thread of a
    // sub-process. A second call does nothing.
    void Terminate(int browser_id, cef_termination_status_t status) override {
        if (!side_)
            return;
        side_->Abandon();
        side_.reset();
        inbox_.clear();
        PostUI([browser_id, status] {
            CefRefPtr<BrowserImpl> b = FindBrowser(browser_id);
            if (b)
                b->OnRendererGone(static_cast<int>(status));
        });
    }
    // Pumps first, so that the browser-destroyed and quit messages sent just before still reach
    // the renderer side.
    void Stop() override {
        Pump();
        if (side_)
            side_->Abandon();
        side_.reset();
    }
    bool Busy() override { return !inbox_.empty(); }
    bool Pump() override {
        if (!side_ || inbox_.empty())
            return false;
        std::deque<std::string> frames;
        // The queue is swapped out before the frames are handled, so frames sent meanwhile wait
        // for the next Pump instead of changing the deque under the loop.
        frames.swap(inbox_);
        for (auto& f : frames) {
            // Tested again for each frame: once the renderer side has been taken away, the rest is
            // dropped.
            if (!side_)
                break;
            side_->Handle(f);
        }
        return true;
    }
    RendererSide* InProcess() override { return side_.get(); }

private:
    std::unique_ptr<RendererSide> side_;
    std::deque<std::string> inbox_;
};

// The link to a renderer in its own process. A reader thread blocks on the channel and posts each
// frame to the UI thread; writing happens directly in Send. The end of the channel is how the
// thread learns that the process has gone.
class SubProcessLink : public RendererLink {
public:
    SubProcessLink(int browser_id, std::unique_ptr<platform::ChildProcess> child)
        : child_(std::move(child)) {
        // The thread uses the child through a plain pointer, which holds because the destructor
        // joins the thread before child_ is destroyed.
        platform::ChildProcess* c = child_.get();
        std::shared_ptr<std::atomic<bool>> expected = expectedEnd_;
        reader_ = std::thread([browser_id, c, expected] {
            std::string frame;
            while (c->channel()->Read(frame)) {
                PostUI([browser_id, frame] {
                    CefRefPtr<BrowserImpl> b = FindBrowser(browser_id);
                    if (b)
                        b->OnRendererMessage(frame);
                });
            }
            int status = c->WaitForStatus(5000);
            // An end that Stop asked for is not reported. Otherwise the browser gets the exit
            // status and drops the link, and that happens in a UI task, so the join in the
            // destructor never runs on this thread.
            if (!*expected) {
                PostUI([browser_id, status] {
                    CefRefPtr<BrowserImpl> b = FindBrowser(browser_id);
                    if (b)
                        b->OnRendererGone(status);
                });
            }
        });
    }
    ~SubProcessLink() override {
        Stop();
        if (reader_.joinable())
            reader_.join();
    }
    void Send(const std::string& frame) override {
        if (!child_->channel()->Write(frame)) {
            Log(LOGSEVERITY_WARNING, "message to the renderer could not be written");
        }
    }
    int Pid() override { return child_->pid(); }
    // Just kills the process. The reader thread then sees the channel end and reports it with the
    // real exit status, so the status passed in is not needed.
    void Terminate(int browser_id, cef_termination_status_t status) override { child_->Kill(); }
    // The flag is raised before the channel is closed; the other way round the reader could see
    // the end first and report a crash. A child that has not ended within the wait (-2) is killed.
    // Later calls, such as the destructor's, return at once.
    void Stop() override {
        if (stopped_)
            return;
        stopped_ = true;
        *expectedEnd_ = true;
        child_->channel()->Close();
        if (child_->WaitForStatus(3000) == -2)
            child_->Kill();
    }
    bool Busy() override { return false; }
    bool Pump() override { return false; }

private:
    std::unique_ptr<platform::ChildProcess> child_;
    std::shared_ptr<std::atomic<bool>> expectedEnd_ = std::make_shared<std::atomic<bool>>(false);
    std::thread reader_;
    bool stopped_ = false;
};

// Lets other code run a job without seeing the class, which is known only here. The caller has to
// keep the returned pointer: waiting callbacks hold the job weakly, and a job that nobody owns
// disappears without calling done.
std::shared_ptr<ResourceJob> StartResourceJob(
    CefRefPtr<BrowserImpl> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
    bool navigation, std::function<void(const JobResult&)> done,
    std::function<void(const std::string&, std::function<void(bool)>)> ask_redirect) {
    auto job = std::make_shared<ResourceJob>();
    job->browser = browser;
    job->frame = frame;
    job->request = request;
    job->navigation = navigation;
    job->done = std::move(done);
    job->askRedirect = std::move(ask_redirect);
    job->Start();
    return job;
}

void CancelResourceJob(const std::shared_ptr<ResourceJob>& job) {
    if (job)
        job->Cancel();
}

// ---- Frame -----------------------------------------------------------------------------------

CefRefPtr<CefBrowser> FrameImpl::GetBrowser() {
    return owner_;
}

void FrameImpl::LoadURL(const CefString& url) {
    if (!owner_ || detached_)
        return;
    // A counted reference for the posted task: owner_ is cleared when the browser is destroyed,
    // and the task may run later than that.
    CefRefPtr<BrowserImpl> b = owner_;
    std::string u = url.ToString();
    if (!main_) {
        int64 id = id_;
        PostUI([b, id, u] { b->NavigateSubFrame(id, u, TT_EXPLICIT); });
        return;
    }
    PostUI([b, u] { b->Navigate(u, TT_EXPLICIT, -1, false); });
}

void FrameImpl::LoadRequest(CefRefPtr<CefRequest> request) {
    if (request)
        LoadURL(request->GetURL());
}

void FrameImpl::ExecuteJavaScript(const CefString& code, const CefString& script_url,
                                  int start_line) {
    if (!owner_ || detached_)
        return;
    if (main_) {
        owner_->ExecuteJavaScript(code.ToString(), script_url.ToString(), start_line);
    } else {
        owner_->ExecuteJavaScriptInFrame(id_, code.ToString(), script_url.ToString(), start_line);
    }
}

void FrameImpl::SendProcessMessage(CefProcessId target_process,
                                   CefRefPtr<CefProcessMessage> message) {
    // Silently does nothing for a detached frame, a null message or another target. The frame's id
    // goes along so that the renderer can tell the frames apart.
    if (owner_ && !detached_ && message && target_process == PID_RENDERER)
        owner_->SendToRenderer(message, id_);
}

// ---- Browser ---------------------------------------------------------------------------------

BrowserImpl::BrowserImpl(int id, CefRefPtr<CefClient> client, const CefWindowInfo& info,
                         const CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue> extra)
    : id_(id), client_(client), info_(info), settings_(settings), extra_(extra) {
    // Frame ids are grouped by browser: browser 3 has the main frame 3001, so ids of different
    // browsers do not meet as long as one uses fewer than a thousand.
    frame_ = new FrameImpl(this, static_cast<int64>(id) * 1000 + 1);
    page_.background = DefaultBackground();
}

// The application may hold the frame longer than the browser. Clearing the back pointer turns its
// methods into no-ops instead of leaving them with a dangling pointer.
BrowserImpl::~BrowserImpl() {
    if (frame_)
        frame_->owner_ = nullptr;
}

CefRefPtr<CefRenderHandler> BrowserImpl::RenderHandler() {
    return client_ ? client_->GetRenderHandler() : nullptr;
}

// Entry point for page loads. history_index says where Commit stores the result: 0 or more
// replaces that entry, -2 replaces the current one (reload), -1 adds a new one. The work itself is
// posted, so a caller never gets load callbacks from inside this call.
void BrowserImpl::Navigate(const std::string& text, cef_transition_type_t transition,
                           int history_index, bool user_gesture, bool skip_unload) {
    if (closing_)
        return;
    // Pages load under their canonical URL ("https://a.b" loads "https://a.b/").
    ParsedUrl parsed = ParseUrl(text);
    const std::string url = parsed.valid ? parsed.spec : text;
    // The page wants to be asked before it is left. Nothing is aborted yet: if the user stays, the
    // current page and its load go on. A yes comes back here with skip_unload set, otherwise the
    // question would repeat for ever.
    if (page_.beforeUnload && !skip_unload) {
        bool reload = (transition & TT_SOURCE_MASK) == TT_RELOAD;
        CefRefPtr<BrowserImpl> self = this;
        AskBeforeUnload(page_.beforeUnloadText, reload,
                        [self, url, transition, history_index, user_gesture](bool leave) {
                            if (leave)
                                self->Navigate(url, transition, history_index, user_gesture, true);
                        });
        return;
    }
    Record([&](engine::testing::Recorded& r) { r.loaded_urls.push_back(url); });
    Log(LOGSEVERITY_INFO, "browser %d navigates to %s", id_, url.c_str());
    AbortLoad();
    // Each navigation gets a number. The later stages carry it and stop when loadSeq_ has moved
    // on, which is how the results of a replaced load are ignored.
    int seq = ++loadSeq_;
    CefRefPtr<BrowserImpl> self = this;
    PostUI([self, seq, url, transition, history_index, user_gesture] {
        self->NavigationStart(seq, url, transition, history_index, user_gesture);
    });
}

// Cancels the main load and forgets it. The job still reports ERR_ABORTED later, so callers raise
// loadSeq_ after this call and MainDone drops that report.
void BrowserImpl::AbortLoad() {
    if (job_) {
        job_->Cancel();
        job_ = nullptr;
    }
}

void BrowserImpl::AbortSubRequests() {
    for (auto& kv : subJobs_)
        kv.second->Cancel();
    subJobs_.clear();
}

// Runs the load up to the start of the job: ask the application, make sure there is a renderer,
// announce loading, reset dialogs, announce the address, check the certificate. The application is
// called several times on the way and may navigate again from there, hence the repeated comparison
// of seq.
void BrowserImpl::NavigationStart(int seq, const std::string& url, cef_transition_type_t transition,
                                  int history_index, bool user_gesture) {
    if (seq != loadSeq_ || closing_)
        return;
    CefRefPtr<CefRequest> request = NewRequest(RT_MAIN_FRAME, transition);
    request->SetURL(url);
    request->SetMethod("GET");
    CefRefPtr<CefRequestHandler> rh = client_ ? client_->GetRequestHandler() : nullptr;
    // True from the application cancels the navigation before anything has changed: the old page,
    // its address and its loading state stay.
    if (rh && rh->OnBeforeBrowse(this, frame_.get(), request, user_gesture, false)) {
        Log(LOGSEVERITY_INFO, "navigation to %s cancelled by the application", url.c_str());
        return;
    }
    EnsureRenderer();
    // A sub-frame that is loading has already put the browser into the loading state, so the
    // application is not told of the change twice.
    bool wasLoading = SubFramesLoading();
    loading_ = true;
    CefRefPtr<CefLoadHandler> lh = client_ ? client_->GetLoadHandler() : nullptr;
    if (lh && !wasLoading)
        lh->OnLoadingStateChange(this, true, CanGoBack(), CanGoForward());
    if (seq != loadSeq_)
        return;
    ResetDialogs();
    if (lh)
        lh->OnLoadStart(this, frame_.get(), transition);
    // The address is set before the page arrives. MainDone falls back on it when a result has no
    // URL, as with a refused certificate.
    frame_->url_ = url;
    CefRefPtr<CefDisplayHandler> dh = client_ ? client_->GetDisplayHandler() : nullptr;
    if (dh)
        dh->OnAddressChange(this, frame_.get(), url);
    if (seq != loadSeq_)
        return;

    int certError = 0;
    {
        EngineHooks& h = Hooks();
        std::lock_guard<std::recursive_mutex> lock(h.mu);
        auto it = h.certErrors.find(url);
        if (it != h.certErrors.end())
            certError = it->second;
    }
    if (certError && !Settings().ignore_certificate_errors) {
        CefRefPtr<BrowserImpl> self = this;
        auto answered = std::make_shared<bool>(false);
        // The answer may come from any thread and much later, so it goes through the UI thread and
        // checks seq again. Allowing starts the job as usual; refusing makes a failed result with
        // the certificate's error and no request is sent.
        CefRefPtr<RequestCallbackImpl> cb =
            new RequestCallbackImpl([self, seq, request, history_index, certError](bool allow) {
                PostUI([self, seq, request, history_index, certError, allow] {
                    if (seq != self->loadSeq_)
                        return;
                    if (allow) {
                        self->StartMainJob(seq, request, history_index);
                    } else {
                        JobResult failed;
                        failed.error = certError;
                        self->MainDone(seq, history_index, failed);
                    }
                });
            });
        engine::testing::CertificateSpec spec;
        bool waits =
            rh && rh->OnCertificateError(this, static_cast<cef_errorcode_t>(certError), url,
                                         new SSLStatusImpl(new CertificateImpl(spec)), cb.get());
        // Without a handler, or when it returns false, the certificate is refused. If the
        // application had already answered through cb, this Cancel has no effect, as the callback
        // takes one answer.
        if (!waits) {
            cb->Cancel();
        }
        return;
    }
    StartMainJob(seq, request, history_index);
}

void BrowserImpl::StartMainJob(int seq, CefRefPtr<CefRequest> request, int history_index) {
    auto job = std::make_shared<ResourceJob>();
    job->browser = this;
    job->frame = frame_.get();
    job->request = request;
    job->navigation = true;
    // The job's functions run on the IO thread. They carry the id and look the browser up on the
    // UI thread, so a result for a browser that has closed is dropped.
    int id = id_;
    job->done = [id, seq, history_index](const JobResult& r) {
        PostUI([id, seq, history_index, r] {
            CefRefPtr<BrowserImpl> b = FindBrowser(id);
            if (b)
                b->MainDone(seq, history_index, r);
        });
    };
    job->askRedirect = [id](const std::string& url, std::function<void(bool)> answer) {
        PostUI([id, url, answer] {
            CefRefPtr<BrowserImpl> b = FindBrowser(id);
            // The job is waiting for an answer and must get one even when the browser is gone;
            // false ends it.
            if (!b) {
                answer(false);
                return;
            }
            answer(b->AllowRedirect(url));
        });
    };
    job_ = job;
    job->Start();
}

// Asks OnBeforeBrowse with is_redirect set. The address changes only after consent, so a refused
// redirect leaves the earlier one on show.
bool BrowserImpl::AllowRedirect(const std::string& url) {
    CefRefPtr<CefRequest> request = NewRequest(RT_MAIN_FRAME, TT_EXPLICIT);
    request->SetURL(url);
    CefRefPtr<CefRequestHandler> rh = client_ ? client_->GetRequestHandler() : nullptr;
    if (rh && rh->OnBeforeBrowse(this, frame_.get(), request, false, true))
        return false;
    frame_->url_ = url;
    CefRefPtr<CefDisplayHandler> dh = client_ ? client_->GetDisplayHandler() : nullptr;
    if (dh)
        dh->OnAddressChange(this, frame_.get(), url);
    return true;
}

// Takes the result of the main job. The order the application sees is: error if there is one,
// title and paint from Commit, load end, loading state off, and last of all the page's directives,
// which can thus rely on a page that has finished loading.
void BrowserImpl::MainDone(int seq, int history_index, const JobResult& r) {
    if (seq != loadSeq_ || closing_)
        return;
    job_ = nullptr;
    CefRefPtr<CefLoadHandler> lh = client_ ? client_->GetLoadHandler() : nullptr;
    std::string url = r.url.empty() ? frame_->url_ : r.url;
    if (r.error != 0) {
        if (lh)
            lh->OnLoadError(this, frame_.get(), static_cast<cef_errorcode_t>(r.error),
                            ErrorName(r.error), url);
        if (seq != loadSeq_)
            return;
        // An aborted load keeps the old page in place. Other errors show an error page, which goes
        // into the history with status 0 like a normal page.
        if (r.error != ERR_ABORTED) {
            Page error;
            error.url = url;
            error.title = url;
            error.error = ErrorName(r.error);
            error.background = 0xFFE0E0E0u;
            Commit(error, history_index, 0, url);
            if (lh)
                lh->OnLoadEnd(this, frame_.get(), 0);
        }
        loading_ = false;
        // The state stays on while sub-frames load, and also when the application has begun
        // another navigation from one of the calls above.
        if (lh && seq == loadSeq_ && !SubFramesLoading())
            lh->OnLoadingStateChange(this, false, CanGoBack(), CanGoForward());
        return;
    }
    Page page;
    page.url = url;
    page.background = DefaultBackground();
    std::vector<std::pair<int, std::string>> directives;
    ParsePage(r.body, page, directives);
    if (page.title.empty())
        page.title = url;
    Commit(page, history_index, r.status, url);
    if (lh)
        lh->OnLoadEnd(this, frame_.get(), r.status);
    loading_ = false;
    if (lh && seq == loadSeq_ && !SubFramesLoading())
        lh->OnLoadingStateChange(this, false, CanGoBack(), CanGoForward());
    if (!directives.empty())
        SendDirectives(directives);
}

// The browser's own colour wins over the global one, and white is the last resort. 0 counts as not
// set in both places.
cef_color_t BrowserImpl::DefaultBackground() {
    if (settings_.background_color)
        return settings_.background_color;
    if (Settings().background_color)
        return Settings().background_color;
    return 0xFFFFFFFFu;
}

void BrowserImpl::ParsePage(const std::string& body, Page& page,
                            std::vector<std::pair<int, std::string>>& directives) {
    // Tags are searched in a lower-case copy but the text is cut from body, so Lower must keep
    // each byte at its place.
    std::string lower = Lower(body);
    size_t t = lower.find("<title>");
    if (t != std::string::npos) {
        size_t e = lower.find("</title>", t);
        if (e != std::string::npos)
            page.title = Trim(HtmlDecode(body.substr(t + 7, e - t - 7)));
    }
    size_t pos = 0;
    while ((pos = lower.find("<script", pos)) != std::string::npos) {
        size_t close = lower.find('>', pos);
        if (close == std::string::npos)
            break;
        std::string tag = lower.substr(pos, close - pos);
        size_t end = lower.find("</script>", close);
        if (end == std::string::npos)
            break;
        if (tag.find("text/x-engine") != std::string::npos) {
            int line = 1 + static_cast<int>(std::count(
                               body.begin(), body.begin() + static_cast<long>(close) + 1, '\n'));
            SplitDirectives(body.substr(close + 1, end - close - 1), line, &page.background,
                            directives);
        }
        // Goes on behind "</script>", which has 9 characters. Scripts of other types are passed
        // over, and an unclosed one ends the search.
        pos = end + 9;
    }
}

// Makes the page current. Replacing page_ as a whole also clears typed text, scroll position and
// the question before leaving, so nothing of the old page stays behind. The renderer is told last,
// after the old sub-frames are gone.
void BrowserImpl::Commit(const Page& page, int history_index, int status, const std::string& url) {
    page_ = page;
    popupShown_ = false;
    HistoryEntry e;
    e.url = url;
    e.originalUrl = url;
    e.title = page.title;
    e.status = status;
    cef_time_t now;
    cef_time_now(&now);
    cef_time_to_doublet(&now, &e.completed);
    {
        EngineHooks& h = Hooks();
        std::lock_guard<std::recursive_mutex> lock(h.mu);
        auto it = h.certificates.find(url);
        if (it != h.certificates.end()) {
            e.hasCertificate = true;
            e.certificate = it->second;
        }
    }
    // An index that no longer fits the history falls through to the last branch and is stored as a
    // new entry.
    if (history_index >= 0 && history_index < static_cast<int>(history_.size())) {
        index_ = history_index;
        history_[index_] = e;
    } else if (history_index == -2 && index_ >= 0) {  // reload
        history_[index_] = e;
    } else {
        // A new page drops the forward entries: with 4 entries and index_ 1, the list is cut to 2,
        // the page becomes the third, and index_ is 2.
        if (index_ + 1 < static_cast<int>(history_.size()))
            history_.resize(index_ + 1);
        history_.push_back(e);
        index_ = static_cast<int>(history_.size()) - 1;
    }
    CefRefPtr<CefDisplayHandler> dh = client_ ? client_->GetDisplayHandler() : nullptr;
    if (dh)
        dh->OnTitleChange(this, page_.title);
    PaintNow(PET_VIEW, true);
    // The new document holds none of the old one's frames.
    DropSubFrames(true);
    if (link_) {
        WireWriter w;
        w.U8(kB2RCommit);
        w.I64(frame_->GetIdentifier());
        w.Str(url);
        link_->Send(w.data());
    }
}

// Sends the directives to the renderer, which returns them one at a time as action messages. Order
// and types of the fields written here must match what the renderer side reads. With no renderer
// they are dropped.
void BrowserImpl::SendDirectives(const std::vector<std::pair<int, std::string>>& directives) {
    if (!link_)
        return;
    WireWriter w;
    w.U8(kB2RDirectives);
    w.I64(frame_->GetIdentifier());
    w.I32(static_cast<int32_t>(directives.size()));
    for (const auto& d : directives) {
        w.I32(d.first);
        w.Str(d.second);
    }
    link_->Send(w.data());
}

void BrowserImpl::RunDirectives(const std::string& text) {
    std::vector<std::pair<int, std::string>> d;
    cef_color_t background = page_.background;
    SplitDirectives(text, 1, &background, d);
    if (background != page_.background) {
        page_.background = background;
        SchedulePaint(PET_VIEW);
    }
    SendDirectives(d);
}

// Does nothing while a link exists, so it can be called before each navigation; after the renderer
// has died, the next navigation starts a new one here. The test face uses a renderer inside this
// process, and so does a spawn that failed.
void BrowserImpl::EnsureRenderer() {
    if (link_ || closing_)
        return;
    CefRefPtr<CefApp> app = ExecuteApp();
    if (!app)
        app = BrowserApp();
    if (!TestFace()) {
        std::vector<std::string> args = {"--type=renderer"};
        std::string log = LogPath();
        if (!log.empty()) {
            args.push_back("--engine-log=" + log);
            args.push_back("--engine-log-severity=" + std::to_string(LogSeverity()));
        }
        std::unique_ptr<platform::ChildProcess> child = platform::SpawnRenderer(args);
        if (child) {
            Log(LOGSEVERITY_INFO, "renderer sub-process %d started", child->pid());
            link_.reset(new SubProcessLink(id_, std::move(child)));
        }
    }
    if (!link_)
        link_.reset(new InProcessLink(id_, app));
    // The first message a renderer gets: browser id, main frame id, address and extra data. It
    // must come before all others, because it tells the renderer side whom it serves.
    WireWriter w;
    w.U8(kB2RInit);
    w.I32(id_);
    w.I64(frame_->GetIdentifier());
    w.Str(frame_->url_);
    w.Dict(extra_ ? extra_ : CefDictionaryValue::Create());
    link_->Send(w.data());
    // A fresh renderer knows nothing of a page that is already showing, so the commit is repeated
    // for it. During a load this is left out, as Commit will send it.
    if (!frame_->url_.empty() && !loading_) {
        WireWriter c;
        c.U8(kB2RCommit);
        c.I64(frame_->GetIdentifier());
        c.Str(frame_->url_);
        link_->Send(c.data());
    }
}

// Decodes one message. Fields must be read in the order they were written, and r.ok() is asked
// after the reads and before the values are used, so a cut-off message has no effect. While the
// browser is closing all messages are ignored.
void BrowserImpl::OnRendererMessage(const std::string& data) {
    if (closing_)
        return;
    WireReader r(data);
    uint8_t kind = r.U8();
    switch (kind) {
        case kR2BHello:
            rendererPid_ = r.I32();
            break;
        case kR2BProcessMessage: {
            CefRefPtr<FrameImpl> from = FrameById(r.I64());
            CefRefPtr<CefProcessMessage> m = r.Message();
            if (!r.ok()) {
                Log(LOGSEVERITY_ERROR, "malformed process message from the renderer");
                break;
            }
            if (!from) {
                // Sent by a sub-frame that has gone meanwhile.
                Log(LOGSEVERITY_INFO, "process message '%s' of a removed frame dropped",
                    m->GetName().ToString().c_str());
                break;
            }
            Record([&](engine::testing::Recorded& rec) {
                // The record keeps a copy, so what the application does with the message does not
                // change what tests see.
                rec.to_browser.push_back({m->GetName().ToString(), m->Copy()});
            });
            if (client_)
                client_->OnProcessMessageReceived(this, from.get(), PID_RENDERER, m);
            break;
        }
        case kR2BConsole: {
            int level = r.I32();
            std::string message = r.Str().ToString();
            std::string source = r.Str().ToString();
            int line = r.I32();
            if (r.ok())
                Console(static_cast<cef_log_severity_t>(level), message, source, line);
            break;
        }
        case kR2BAction: {
            int64 from = r.I64();
            int line = r.I32();
            std::string text = r.Str().ToString();
            if (!r.ok())
                break;
            CefRefPtr<FrameImpl> frame = FrameById(from);
            if (!frame)
                break;  // a sub-frame that has gone meanwhile
            // Sub-frames have their own set of actions. For the main frame RunFrameAction gets the
            // first try at the text, and RunAction takes what it declines, including unknown
            // words, which it reports on the console.
            if (!frame->main_) {
                RunSubFrameAction(frame, line, text);
            } else if (!RunFrameAction(line, text)) {
                RunAction(line, text);
            }
            break;
        }
        default:
            Log(LOGSEVERITY_ERROR, "unknown message from the renderer (%d)", kind);
            break;
    }
}

// Ends the load and the sub-frames and leaves the browser open without a renderer. An in-process
// link reports a status of its own; a negative status from a process becomes
// TS_ABNORMAL_TERMINATION.
void BrowserImpl::OnRendererGone(int status) {
    if (closing_ || !link_)
        return;
    // link_ is emptied before the link is destroyed, so code that runs meanwhile sees that there
    // is no renderer.
    std::unique_ptr<RendererLink> link = std::move(link_);
    link.reset();
    if (status < 0)
        status = TS_ABNORMAL_TERMINATION;  // it ended without being asked
    Log(LOGSEVERITY_ERROR, "renderer of browser %d terminated (status %d)", id_, status);
    DropSubFrames(false);
    AbortLoad();
    // Keeps the cancelled job's result from reaching MainDone, which would otherwise report an
    // error for a load that has been given up.
    ++loadSeq_;
    loading_ = false;
    CefRefPtr<CefRequestHandler> rh = client_ ? client_->GetRequestHandler() : nullptr;
    if (rh)
        rh->OnRenderProcessTerminated(this, static_cast<cef_termination_status_t>(status));
}

void BrowserImpl::Console(cef_log_severity_t level, const std::string& message,
                          const std::string& source, int line) {
    Record([&](engine::testing::Recorded& r) { r.console.push_back(message); });
    Log(LOGSEVERITY_INFO, "console: %s (%s:%d)", message.c_str(), source.c_str(), line);
    CefRefPtr<CefDisplayHandler> dh = client_ ? client_->GetDisplayHandler() : nullptr;
    if (dh)
        dh->OnConsoleMessage(this, level, message, source, line);
}

// Carries out one directive of the main frame. The first word, in any case, chooses the action and
// the trimmed rest is its argument. Results and unknown words go to the console with the line of
// the directive.
void BrowserImpl::RunAction(int line, const std::string& text) {
    std::string t = Trim(text);
    size_t sp = t.find(' ');
    std::string cmd = Lower(t.substr(0, sp));
    std::string rest = sp == std::string::npos ? std::string() : Trim(t.substr(sp + 1));
    std::string source = page_.url;
    CefRefPtr<CefDisplayHandler> dh = client_ ? client_->GetDisplayHandler() : nullptr;
    CefRefPtr<CefRenderHandler> rh = RenderHandler();
    if (cmd == "title") {
        page_.title = rest;
        if (index_ >= 0)
            history_[index_].title = rest;
        if (dh)
            dh->OnTitleChange(this, rest);
        SchedulePaint(PET_VIEW);
    } else if (cmd == "console") {
        size_t s2 = rest.find(' ');
        Console(LevelFromName(Lower(rest.substr(0, s2))),
                s2 == std::string::npos ? std::string() : Trim(rest.substr(s2 + 1)), source, line);
    } else if (cmd == "alert" || cmd == "confirm" || cmd == "prompt") {
        cef_jsdialog_type_t type = cmd == "alert"     ? JSDIALOGTYPE_ALERT
                                   : cmd == "confirm" ? JSDIALOGTYPE_CONFIRM
                                                      : JSDIALOGTYPE_PROMPT;
        std::string message = rest, def;
        size_t bar = rest.find('|');
        // Only a prompt has a default: "prompt Name? | Bob" asks "Name?" with "Bob" filled in. For
        // alert and confirm a '|' is part of the message.
        if (type == JSDIALOGTYPE_PROMPT && bar != std::string::npos) {
            message = Trim(rest.substr(0, bar));
            def = Trim(rest.substr(bar + 1));
        }
        CefRefPtr<BrowserImpl> self = this;
        ShowDialog(type, message, def, page_.url,
                   [self, cmd, source, line](bool ok, const std::string& input) {
                       std::string result = cmd + (ok ? " -> true" : " -> false");
                       if (cmd == "prompt" && ok)
                           result += " \"" + input + "\"";
                       self->Console(LOGSEVERITY_INFO, result, source, line);
                   });
    } else if (cmd == "beforeunload") {
        page_.beforeUnload = true;
        page_.beforeUnloadText = rest;
    } else if (cmd == "post" || cmd == "fetch") {
        size_t s2 = rest.find(' ');
        std::string url = rest.substr(0, s2);
        // For "post" the text behind the URL is the body; for "fetch" it is a byte range.
        std::string arg = s2 == std::string::npos ? std::string() : Trim(rest.substr(s2 + 1));
        SubRequest(cmd == "post", url, arg, line);
    } else if (cmd == "newwindow") {
        size_t s2 = rest.find(' ');
        std::string url = rest.substr(0, s2);
        int disposition =
            s2 == std::string::npos ? WOD_NEW_FOREGROUND_TAB : atoi(rest.c_str() + s2 + 1);
        CefRefPtr<CefRequestHandler> req = client_ ? client_->GetRequestHandler() : nullptr;
        bool cancelled = req && req->OnOpenURLFromTab(
                                    this, frame_.get(), url,
                                    static_cast<cef_window_open_disposition_t>(disposition), true);
        if (!cancelled)
            PopupRequest(url, static_cast<cef_window_open_disposition_t>(disposition));
    } else if (cmd == "openwindow") {
        PopupRequest(rest, WOD_NEW_POPUP);
    } else if (cmd == "navigate") {
        Navigate(rest, TT_LINK, -1, true);
    } else if (cmd == "history") {
        if (rest == "back")
            GoBack();
        if (rest == "forward")
            GoForward();
    } else if (cmd == "reload") {
        Reload();
    } else if (cmd == "cursor") {
        if (rh)
            rh->OnCursorChange(this, nullptr,
                               static_cast<cef_cursor_type_t>(CursorFromName(Lower(rest))),
                               CefCursorInfo());
    } else if (cmd == "audio") {
        bool on = Lower(rest) == "on" || rest == "1" || Lower(rest) == "true";
        if (dh)
            dh->OnAudioStateChange(this, on);
    } else if (cmd == "scrollsize") {
        sscanf(rest.c_str(), "%d %d", &page_.extentW, &page_.extentH);
    } else if (cmd == "scroll") {
        double x = 0, y = 0;
        sscanf(rest.c_str(), "%lf %lf", &x, &y);
        // Not limited to the page's extent, unlike the wheel and window.scrollTo, so a page can
        // report an offset beyond it.
        ScrollTo(x, y, false);
    } else if (cmd == "popup") {
        if (Lower(rest) == "hide") {
            HidePopup();
        } else {
            CefRect r;
            if (sscanf(rest.c_str(), "%d %d %d %d", &r.x, &r.y, &r.width, &r.height) == 4)
                ShowPopup(r);
        }
    } else if (cmd == "ime") {
        size_t s2 = rest.find(' ');
        int type = atoi(rest.c_str());
        if (rh)
            rh->OnImeStateChanged(this, type,
                                  s2 == std::string::npos ? std::string() : rest.substr(s2 + 1));
    } else if (cmd == "imecancel") {
        page_.composition.clear();
        if (rh)
            rh->OnImeCompositionCanceled(this);
        SchedulePaint(PET_VIEW);
    } else if (cmd == "selection") {
        int offset = 0, from = 0, to = 0, n = 0;
        // %n stores how many characters were read and does not count as a match, so three numbers
        // suffice. In "5 2 4 word" n is 6, and the selected text is what starts there.
        if (sscanf(rest.c_str(), "%d %d %d %n", &offset, &from, &to, &n) >= 3 && rh) {
            rh->OnTextSelectionChanged(
                this, rest.substr(static_cast<size_t>(n)), offset,
                CefRange(static_cast<uint32_t>(from), static_cast<uint32_t>(to)));
        }
    } else if (cmd == "selectionbounds") {
        CefRect a, f;
        int first = 1;
        // Two rectangles are required; the ninth number is optional and defaults to 1, so first !=
        // 0 holds when it is left out.
        if (sscanf(rest.c_str(), "%d %d %d %d %d %d %d %d %d", &a.x, &a.y, &a.width, &a.height,
                   &f.x, &f.y, &f.width, &f.height, &first) >= 8 &&
            rh) {
            rh->OnSelectionBoundsChanged(this, a, f, first != 0);
        }
    } else if (cmd == "crash" || cmd == "oom") {
        if (link_)
            link_->Terminate(id_, cmd == "crash" ? TS_PROCESS_CRASHED : TS_PROCESS_OOM);
    } else {
        Console(LOGSEVERITY_ERROR, "unknown engine directive: " + cmd, source, line);
    }
}

// The application is asked through OnBeforePopup, with copies of the client and settings that it
// may change, but no browser is opened whatever it answers; without a cancellation a warning is
// logged.
void BrowserImpl::PopupRequest(const std::string& url, cef_window_open_disposition_t disposition) {
    CefRefPtr<CefLifeSpanHandler> lsh = client_ ? client_->GetLifeSpanHandler() : nullptr;
    CefPopupFeatures features;
    CefWindowInfo info;
    CefRefPtr<CefClient> client = client_;
    CefBrowserSettings settings = settings_;
    CefRefPtr<CefDictionaryValue> extra;
    bool noJs = false;
    bool cancelled =
        lsh && lsh->OnBeforePopup(this, frame_.get(), url, CefString(), disposition, true, features,
                                  info, client, settings, extra, &noJs);
    if (!cancelled)
        Log(LOGSEVERITY_WARNING, "popup browsers are not supported; %s ignored", url.c_str());
}

void BrowserImpl::SubRequest(bool post, const std::string& url, const std::string& arg, int line) {
    CefRefPtr<CefRequest> request = NewRequest(RT_XHR, TT_LINK);
    request->SetURL(url);
    request->SetMethod(post ? "POST" : "GET");
    CefRequest::HeaderMap headers;
    ParsedUrl page = ParseUrl(page_.url);
    if (page.valid && !page.origin.empty()) {
        headers.insert(std::make_pair(CefString("Origin"),
                                      CefString(page.origin.substr(0, page.origin.size() - 1))));
    }
    if (!post && !arg.empty()) {
        // "0-99" becomes "bytes=0-99"; an argument that has the prefix already is used as it is.
        std::string range = arg.compare(0, 6, "bytes=") == 0 ? arg : "bytes=" + arg;
        headers.insert(std::make_pair(CefString("Range"), CefString(range)));
    }
    request->SetHeaderMap(headers);
    if (post) {
        CefRefPtr<CefPostData> data = CefPostData::Create();
        CefRefPtr<CefPostDataElement> e = CefPostDataElement::Create();
        e->SetToBytes(arg.size(), arg.data());
        data->AddElement(e);
        request->SetPostData(data);
    }
    auto job = std::make_shared<ResourceJob>();
    job->browser = this;
    job->frame = frame_.get();
    job->request = request;
    int id = id_;
    std::string source = page_.url;
    std::string what = post ? "post" : "fetch";
    // The job's address serves as the key in subJobs_ and is never followed as a pointer. The map
    // keeps the job alive until its result arrives, and the result's task removes it even when the
    // browser is closing.
    ResourceJob* key = job.get();
    job->done = [id, key, what, url, source, line](const JobResult& r) {
        PostUI([id, key, what, url, source, line, r] {
            CefRefPtr<BrowserImpl> b = FindBrowser(id);
            if (!b)
                return;
            b->subJobs_.erase(key);
            if (b->closing_)
                return;
            if (r.error) {
                b->Console(LOGSEVERITY_ERROR, what + " " + url + " failed: " + ErrorName(r.error),
                           source, line);
                return;
            }
            std::string text = Format("%s %s -> %d (%lu bytes)", what.c_str(), url.c_str(),
                                      r.status, static_cast<unsigned long>(r.body.size()));
            b->Console(LOGSEVERITY_INFO, text, source, line);
        });
    };
    subJobs_[key] = job;
    job->Start();
}

// Shows a dialog through the application and gives the answer to done. If the application does not
// handle it, done is called at once: an alert counts as confirmed unless it was suppressed, while
// confirm and prompt count as refused.
void BrowserImpl::ShowDialog(cef_jsdialog_type_t type, const std::string& message,
                             const std::string& default_prompt, const std::string& origin,
                             std::function<void(bool, const std::string&)> done) {
    CefRefPtr<CefJSDialogHandler> jh = client_ ? client_->GetJSDialogHandler() : nullptr;
    CefRefPtr<BrowserImpl> self = this;
    // Remembers which page asked. ResetDialogs raises the number on navigation, and an answer for
    // the earlier page is then dropped without calling done.
    int generation = dialogGeneration_;
    CefRefPtr<DialogCallbackImpl> cb =
        new DialogCallbackImpl([self, generation, done](bool ok, const std::string& input) {
            if (generation != self->dialogGeneration_ || self->closing_)
                return;
            CefRefPtr<CefJSDialogHandler> h =
                self->client_ ? self->client_->GetJSDialogHandler() : nullptr;
            if (h)
                h->OnDialogClosed(self.get());
            if (done)
                done(ok, input);
        });
    bool suppress = false;
    bool handled =
        jh && jh->OnJSDialog(this, origin, type, message, default_prompt, cb.get(), suppress);
    if (!handled) {
        // Must come before done: from here on the application's copy of the callback has no
        // effect, so done cannot run twice.
        cb->Drop();
        if (done)
            done(!suppress && type == JSDIALOGTYPE_ALERT, std::string());
    }
}

// Like ShowDialog, but an unhandled question means yes, so a page cannot hold a browser whose
// application has no dialog handler. It does not look at the dialog generation.
void BrowserImpl::AskBeforeUnload(const std::string& message, bool is_reload,
                                  std::function<void(bool)> done) {
    CefRefPtr<CefJSDialogHandler> jh = client_ ? client_->GetJSDialogHandler() : nullptr;
    CefRefPtr<BrowserImpl> self = this;
    CefRefPtr<DialogCallbackImpl> cb =
        new DialogCallbackImpl([self, done](bool ok, const std::string&) {
            CefRefPtr<CefJSDialogHandler> h =
                self->client_ ? self->client_->GetJSDialogHandler() : nullptr;
            if (h)
                h->OnDialogClosed(self.get());
            if (done)
                done(ok);
        });
    bool handled = jh && jh->OnBeforeUnloadDialog(this, message, is_reload, cb.get());
    if (!handled) {
        cb->Drop();
        if (done)
            done(true);
    }
}

void BrowserImpl::ResetDialogs() {
    // Raised before the application is told, so answers given from inside OnResetDialogState are
    // already out of date.
    ++dialogGeneration_;
    CefRefPtr<CefJSDialogHandler> jh = client_ ? client_->GetJSDialogHandler() : nullptr;
    if (jh)
        jh->OnResetDialogState(this);
}

void BrowserImpl::ExecuteJavaScript(const std::string& code, const std::string& url, int line) {
    Record([&](engine::testing::Recorded& r) {
        engine::testing::ScriptRecord s;
        s.code = code;
        s.url = url;
        s.line = line;
        s.frame = frame_->id_;
        r.executed_scripts.push_back(s);
    });
    double x = 0, y = 0;
    // %lf skips the blanks before each number.
    if (sscanf(code.c_str(), " window.scrollTo(%lf,%lf)", &x, &y) == 2) {
        CefRefPtr<BrowserImpl> self = this;
        PostUI([self, x, y] { self->ScrollTo(x, y, true); });
    }
    if (link_) {
        WireWriter w;
        w.U8(kB2RExecuteJavaScript);
        w.I64(frame_->GetIdentifier());
        w.Str(code);
        w.Str(url);
        w.I32(line);
        link_->Send(w.data());
    }
}

void BrowserImpl::SendToRenderer(CefRefPtr<CefProcessMessage> message, int64 frame_id) {
    Record([&](engine::testing::Recorded& r) {
        r.to_renderer.push_back({message->GetName().ToString(), message->Copy()});
    });
    if (!link_) {
        Log(LOGSEVERITY_WARNING, "no renderer: process message '%s' dropped",
            message->GetName().ToString().c_str());
        return;
    }
    WireWriter w;
    w.U8(kB2RProcessMessage);
    // 0 stands for the main frame; FrameImpl passes its own id.
    w.I64(frame_id ? frame_id : frame_->GetIdentifier());
    w.Message(message);
    link_->Send(w.data());
}

void BrowserImpl::ScrollTo(double x, double y, bool clamp) {
    // The furthest offset is extent minus view: an extent of 2000 in a view of 600 allows 1400. A
    // page smaller than the view allows 0.
    double maxX = std::max(0, page_.extentW - viewW_);
    double maxY = std::max(0, page_.extentH - viewH_);
    if (clamp) {
        x = std::min(std::max(0.0, x), maxX);
        y = std::min(std::max(0.0, y), maxY);
    }
    // Without a change the application gets no scroll call and no paint, so wheel events at the
    // end of the page cause nothing.
    if (x == page_.scrollX && y == page_.scrollY)
        return;
    page_.scrollX = x;
    page_.scrollY = y;
    CefRefPtr<CefRenderHandler> rh = RenderHandler();
    if (rh)
        rh->OnScrollOffsetChanged(this, x, y);
    SchedulePaint(PET_VIEW);
}

// The application hears of showing and size first and gets the popup's pixels afterwards, so it
// knows where to put them. popupShown_ must be set before PaintNow, which paints no hidden popup.
void BrowserImpl::ShowPopup(const CefRect& r) {
    CefRefPtr<CefRenderHandler> rh = RenderHandler();
    popupShown_ = true;
    popupRect_ = r;
    if (rh) {
        rh->OnPopupShow(this, true);
        rh->OnPopupSize(this, r);
    }
    PaintNow(PET_POPUP, true);
}

void BrowserImpl::HidePopup() {
    if (!popupShown_)
        return;
    popupShown_ = false;
    CefRefPtr<CefRenderHandler> rh = RenderHandler();
    if (rh)
        rh->OnPopupShow(this, false);
    SchedulePaint(PET_VIEW);
}

// ---- Paint -----------------------------------------------------------------------------------

void BrowserImpl::UpdateViewSize() {
    CefRefPtr<CefRenderHandler> rh = RenderHandler();
    CefRect r(0, 0, 1, 1);
    if (rh)
        rh->GetViewRect(this, r);
    // A handler may report an empty view; one pixel is the least, so that buffers and sizes are
    // never zero.
    viewW_ = std::max(1, r.width);
    viewH_ = std::max(1, r.height);
}

// Draws the page from page_, zoom_ and focused_ alone. The same state gives the same pixels, which
// PaintNow needs to find the changed parts by comparing two frames.
void BrowserImpl::Render(int w, int h, std::vector<uint8_t>& out) {
    Canvas c(w, h, out);
    uint32_t bg = page_.background;
    c.Fill(CefRect(0, 0, w, h), bg);
    // Weights red, green and blue 3:6:1 to judge brightness. White gives 2550 / 10 = 255 and gets
    // dark ink; black gives 0 and gets light ink.
    int lum = (static_cast<int>(CefColorGetR(bg)) * 3 + static_cast<int>(CefColorGetG(bg)) * 6 +
               static_cast<int>(CefColorGetB(bg))) /
              10;
    uint32_t ink = lum > 128 ? 0xFF202020u : 0xFFF0F0F0u;
    uint32_t bar = lum > 128 ? 0xFFC8D0E0u : 0xFF304060u;
    c.Fill(CefRect(0, 0, w, 16), bar);
    c.Text(4, 4, page_.title, ink);
    c.Text(4, 22, page_.url, ink);
    if (!page_.error.empty())
        c.Text(4, 40, "ERROR " + page_.error, 0xFFC00000u);
    // The two characters "> " and the start at x = 4, y = 56 are repeated as numbers in
    // ImeSetComposition; change both together or the reported composition bounds will miss the
    // drawn text.
    std::string line = "> " + page_.typed;
    int x = c.Text(4, 56, line, ink);
    if (!page_.composition.empty()) {
        int x2 = c.Text(x, 56, page_.composition, 0xFF0040C0u);
        c.Fill(CefRect(x, 64, x2 - x, 1), 0xFF0040C0u);
    }
    c.Text(4, 72,
           Format("SCROLL %d,%d ZOOM %.1f %s", static_cast<int>(page_.scrollX),
                  static_cast<int>(page_.scrollY), zoom_, page_.status.c_str()),
           ink);
    if (focused_)
        c.Frame(CefRect(0, 0, w, h), 0xFF2080FFu);
    // -1 marks a pointer that has left the view, set by SendMouseMoveEvent, and then no box is
    // drawn.
    if (page_.mouseX >= 0) {
        CefRect box(page_.mouseX - 4, page_.mouseY - 4, 9, 9);
        if (page_.mouseDown) {
            c.Fill(box, 0xFFFF4040u);
        } else {
            c.Frame(box, 0xFFFF4040u);
        }
    }
}

// Joins many changes into one paint: while a task is pending for this element, further calls
// return. The flag is cleared before painting, so a change made during the paint gets a paint of
// its own.
void BrowserImpl::SchedulePaint(cef_paint_element_type_t type) {
    if (paintPending_[type])
        return;
    paintPending_[type] = true;
    CefRefPtr<BrowserImpl> self = this;
    PostUI([self, type] {
        self->paintPending_[type] = false;
        self->PaintNow(type, false);
    });
}

// Renders the view or popup and delivers what changed. With full, or after a change of size, the
// whole area is dirty; otherwise it is the difference from the last frame, and with no difference
// the application is not called.
void BrowserImpl::PaintNow(cef_paint_element_type_t type, bool full) {
    if (closing_ || hidden_)
        return;
    CefRefPtr<CefRenderHandler> rh = RenderHandler();
    if (!rh)
        return;
    int w, h;
    std::vector<uint8_t> frame;
    if (type == PET_VIEW) {
        // The size is asked for again at each paint, so the frame fits the view even when the
        // application changed it without WasResized.
        UpdateViewSize();
        w = viewW_;
        h = viewH_;
        Render(w, h, frame);
    } else {
        if (!popupShown_)
            return;
        w = std::max(1, popupRect_.width);
        h = std::max(1, popupRect_.height);
        Canvas c(w, h, frame);
        c.Fill(CefRect(0, 0, w, h), 0xFFF0F0F0u);
        c.Frame(CefRect(0, 0, w, h), 0xFF404040u);
        c.Text(4, 4, "POPUP", 0xFF202020u);
    }
    std::vector<uint8_t>& last = type == PET_VIEW ? lastView_ : lastPopup_;
    int& lastW = type == PET_VIEW ? lastViewW_ : lastPopupW_;
    int& lastH = type == PET_VIEW ? lastViewH_ : lastPopupH_;
    std::vector<CefRect> dirty;
    if (full || lastW != w || lastH != h) {
        dirty.push_back(CefRect(0, 0, w, h));
    } else {
        dirty = DiffRects(last, frame, w, h);
    }
    // The new frame becomes the one for the next comparison, and Deliver passes a pointer into it.
    // It has to be stored even when nothing is dirty.
    last.swap(frame);
    lastW = w;
    lastH = h;
    if (dirty.empty())
        return;
    Deliver(type, dirty, last.data(), w, h);
}

void BrowserImpl::Deliver(cef_paint_element_type_t type, const std::vector<CefRect>& dirty,
                          const void* buffer, int w, int h) {
    CefRefPtr<CefRenderHandler> rh = RenderHandler();
    if (!rh)
        return;
    engine::testing::PaintRecord rec;
    rec.type = type;
    rec.width = w;
    rec.height = h;
    rec.dirty = dirty;
    rec.accelerated = info_.shared_texture_enabled != 0;
    Record([&](engine::testing::Recorded& r) { r.paints.push_back(rec); });
    // With shared textures the application gets a handle and no pixels; otherwise it gets the
    // buffer. Both kinds are recorded before the call.
    if (info_.shared_texture_enabled) {
        rh->OnAcceleratedPaint(this, type, dirty, SharedHandle(type));
    } else {
        rh->OnPaint(this, type, dirty, buffer, w, h);
    }
}

void* BrowserImpl::SharedHandle(cef_paint_element_type_t type) {
    // No real texture stands behind it: a stable value per browser and element.
    return reinterpret_cast<void*>(static_cast<uintptr_t>(0x5E000000u + id_ * 16 + type * 4));
}

// Paints at once with the caller's dirty rectangles, even if nothing changed. The view is rendered
// straight into lastView_, so the next ordinary paint compares against what was delivered here. A
// popup is shown if need be and painted whole.
void BrowserImpl::PaintOnDemand(cef_paint_element_type_t type, const std::vector<CefRect>& dirty) {
    if (type == PET_VIEW) {
        UpdateViewSize();
        Render(viewW_, viewH_, lastView_);
        lastViewW_ = viewW_;
        lastViewH_ = viewH_;
        Deliver(PET_VIEW, dirty, lastView_.data(), viewW_, viewH_);
    } else {
        popupShown_ = true;
        PaintNow(PET_POPUP, true);
    }
}

// ---- CefBrowser ------------------------------------------------------------------------------

void BrowserImpl::GoBack() {
    if (CanGoBack())
        GoToEntry(index_ - 1);
}

void BrowserImpl::GoForward() {
    if (CanGoForward())
        GoToEntry(index_ + 1);
}

void BrowserImpl::GoToEntry(int target) {
    CefRefPtr<BrowserImpl> self = this;
    // The URL is copied now, because the history may have changed when the task runs; Commit
    // checks the index against the history again.
    std::string url = history_[target].url;
    PostUI([self, url, target] {
        self->Navigate(url, static_cast<cef_transition_type_t>(TT_LINK | TT_FORWARD_BACK_FLAG),
                       target, false);
    });
}

void BrowserImpl::Reload() {
    if (index_ < 0)
        return;
    CefRefPtr<BrowserImpl> self = this;
    std::string url = history_[index_].url;
    // -2 makes Commit overwrite the current entry, so reloading keeps the forward entries.
    // TT_RELOAD also tells the question before leaving that this is a reload.
    PostUI([self, url] { self->Navigate(url, TT_RELOAD, -2, false); });
}

// Stops sub-frames first, then the main load. Raising loadSeq_ silences the job's own result, and
// the posted task reports ERR_ABORTED and the end of loading in its place. With no main job
// running nothing is reported here.
void BrowserImpl::StopLoad() {
    StopSubFrameLoads();
    if (!job_)
        return;
    AbortLoad();
    int seq = ++loadSeq_;
    CefRefPtr<BrowserImpl> self = this;
    std::string url = frame_->url_;
    PostUI([self, seq, url] {
        if (seq != self->loadSeq_ || self->closing_)
            return;
        CefRefPtr<CefLoadHandler> lh = self->client_ ? self->client_->GetLoadHandler() : nullptr;
        if (lh)
            lh->OnLoadError(self.get(), self->frame_.get(), ERR_ABORTED, ErrorName(ERR_ABORTED),
                            url);
        self->loading_ = false;
        if (lh)
            lh->OnLoadingStateChange(self.get(), false, self->CanGoBack(), self->CanGoForward());
    });
}

// ---- CefBrowserHost --------------------------------------------------------------------------

void BrowserImpl::CloseBrowser(bool force_close) {
    Record([&](engine::testing::Recorded& r) { r.closes.push_back(force_close); });
    if (closing_ || closeRequested_)
        return;
    if (!force_close && page_.beforeUnload) {
        CefRefPtr<BrowserImpl> self = this;
        AskBeforeUnload(page_.beforeUnloadText, false, [self](bool leave) {
            if (leave)
                self->CloseBrowser(true);
        });
        return;
    }
    closeRequested_ = true;
    CefRefPtr<BrowserImpl> self = this;
    PostUI([self] { self->CloseStep(); });
}

// Stops all activity. closing_ is set first, so calls the application makes from DoClose find a
// closing browser and start nothing new. The renderer gets the destroyed and quit messages before
// Stop closes the link.
void BrowserImpl::CloseStep() {
    if (closing_)
        return;
    closing_ = true;
    Log(LOGSEVERITY_INFO, "browser %d closing", id_);
    CefRefPtr<CefLifeSpanHandler> lsh = client_ ? client_->GetLifeSpanHandler() : nullptr;
    if (lsh)
        lsh->DoClose(this);
    AbortLoad();
    AbortSubRequests();
    DropSubFrames(false);
    ++loadSeq_;
    if (link_) {
        WireWriter w;
        w.U8(kB2RBrowserDestroyed);
        link_->Send(w.data());
        WireWriter q;
        q.U8(kB2RQuit);
        link_->Send(q.data());
        link_->Stop();
    }
    CefRefPtr<BrowserImpl> self = this;
    // Posted, so tasks queued earlier still find the browser in the map and see closing_.
    PostUI([self] { self->FinalClose(); });
}

void BrowserImpl::FinalClose() {
    if (closed_)
        return;
    closed_ = true;
    link_.reset();
    CefRefPtr<CefLifeSpanHandler> lsh = client_ ? client_->GetLifeSpanHandler() : nullptr;
    // Erasing the map entry may drop the last counted reference; keep holds the object until this
    // method has returned.
    CefRefPtr<BrowserImpl> keep = this;
    // Taken out of the map before OnBeforeClose, so an application that counts or looks up
    // browsers there no longer finds this one.
    Open().erase(id_);
    if (lsh)
        lsh->OnBeforeClose(this);
    // Breaks the cycle between the client (which holds the browser) and the browser.
    client_ = nullptr;
    job_ = nullptr;
    Log(LOGSEVERITY_INFO, "browser %d closed", id_);
}

// The frame of the old size goes out first, with viewW_ and viewH_ still unchanged, and the size
// is updated afterwards. An application must cope with such a late frame. The hook decides whether
// the new frame comes inside this call or from a task.
void BrowserImpl::WasResized() {
    Record([](engine::testing::Recorded& r) { ++r.resizes; });
    DeliverStaleViewFrame(viewW_, viewH_);
    UpdateViewSize();
    bool inside;
    {
        EngineHooks& h = Hooks();
        std::lock_guard<std::recursive_mutex> lock(h.mu);
        inside = h.paintInsideWasResized;
    }
    if (inside) {
        PaintNow(PET_VIEW, true);
    } else {
        SchedulePaint(PET_VIEW);
    }
}

void BrowserImpl::Invalidate(PaintElementType type) {
    Record([&](engine::testing::Recorded& r) { r.invalidates.push_back(type); });
    CefRefPtr<BrowserImpl> self = this;
    // Paints whole, even if no pixel changed, which an ordinary scheduled paint would leave out.
    PostUI([self, type] { self->PaintNow(type, true); });
}

void BrowserImpl::SetZoomLevel(double zoomLevel) {
    Record([&](engine::testing::Recorded& r) { r.zoom_levels.push_back(zoomLevel); });
    zoom_ = zoomLevel;
    SchedulePaint(PET_VIEW);
}

// Characters edit the typed line: 8 removes the last UTF-16 unit, 32 and above are appended, and
// other control characters are ignored. Key events only change the status text, except for Tab.
void BrowserImpl::SendKeyEvent(const CefKeyEvent& e) {
    Record([&](engine::testing::Recorded& r) {
        r.input_events.push_back(Format("key type=%d code=%d native=%d mods=%u char=%d", e.type,
                                        e.windows_key_code, e.native_key_code, e.modifiers,
                                        static_cast<int>(e.character)));
    });
    if (e.type == KEYEVENT_CHAR) {
        if (e.character == 8) {
            std::u16string u = Utf8ToUtf16(page_.typed);
            if (!u.empty())
                u.pop_back();
            page_.typed = Utf16ToUtf8(u);
        } else if (e.character >= 32) {
            page_.typed += Utf16ToUtf8(std::u16string(1, e.character));
        }
    } else {
        page_.status = Format("KEY %d", e.windows_key_code);
        if ((e.type == KEYEVENT_RAWKEYDOWN || e.type == KEYEVENT_KEYDOWN) &&
            e.windows_key_code == 9)
            TakeFocus((e.modifiers & EVENTFLAG_SHIFT_DOWN) == 0);
    }
    SchedulePaint(PET_VIEW);
}

void BrowserImpl::SendMouseClickEvent(const CefMouseEvent& e, MouseButtonType type, bool mouseUp,
                                      int clickCount) {
    Record([&](engine::testing::Recorded& r) {
        r.input_events.push_back(Format("mouse-click x=%d y=%d button=%d up=%d count=%d mods=%u",
                                        e.x, e.y, type, mouseUp ? 1 : 0, clickCount, e.modifiers));
    });
    page_.mouseX = e.x;
    page_.mouseY = e.y;
    page_.mouseDown = !mouseUp;
    page_.status = Format("CLICK %d", clickCount);
    // A right click opens the menu on release. The application may change the model first; when it
    // empties it, RunContextMenu is not called.
    if (type == MBT_RIGHT && mouseUp) {
        CefRefPtr<CefContextMenuHandler> ch = client_ ? client_->GetContextMenuHandler() : nullptr;
        CefRefPtr<CefContextMenuParams> params = new ContextMenuParamsImpl(e.x, e.y, page_.url);
        CefRefPtr<CefMenuModel> model = new MenuModelImpl();
        if (ch)
            ch->OnBeforeContextMenu(this, frame_.get(), params, model);
        if (model->GetCount() > 0 &&
            !(ch && ch->RunContextMenu(this, frame_.get(), params, model, nullptr))) {
            Log(LOGSEVERITY_INFO, "context menu of %d items not shown (windowless)",
                model->GetCount());
        }
    }
    SchedulePaint(PET_VIEW);
}

void BrowserImpl::SendMouseMoveEvent(const CefMouseEvent& e, bool mouseLeave) {
    Record([&](engine::testing::Recorded& r) {
        r.input_events.push_back(Format("mouse-move x=%d y=%d leave=%d mods=%u", e.x, e.y,
                                        mouseLeave ? 1 : 0, e.modifiers));
    });
    // Leaving the view sets x to -1, which hides the pointer box in Render.
    page_.mouseX = mouseLeave ? -1 : e.x;
    page_.mouseY = e.y;
    SchedulePaint(PET_VIEW);
}

void BrowserImpl::SendMouseWheelEvent(const CefMouseEvent& e, int deltaX, int deltaY) {
    Record([&](engine::testing::Recorded& r) {
        r.input_events.push_back(Format("mouse-wheel x=%d y=%d dx=%d dy=%d mods=%u", e.x, e.y,
                                        deltaX, deltaY, e.modifiers));
    });
    // Wheel deltas count against the scroll offset: at scrollY 300 a deltaY of 120 gives 180. The
    // result is kept within the page.
    ScrollTo(page_.scrollX - deltaX, page_.scrollY - deltaY, true);
}

void BrowserImpl::SendFocusEvent(bool setFocus) {
    Record([&](engine::testing::Recorded& r) {
        r.input_events.push_back(Format("focus %d", setFocus ? 1 : 0));
    });
    // A repeated event is recorded but not passed on, so the application hears OnGotFocus once per
    // change.
    if (setFocus == focused_)
        return;
    if (setFocus) {
        CefRefPtr<CefFocusHandler> fh = client_ ? client_->GetFocusHandler() : nullptr;
        // True from the application refuses the focus, and focused_ stays false, so a later event
        // asks again.
        if (fh && fh->OnSetFocus(this, FOCUS_SOURCE_SYSTEM))
            return;
        focused_ = true;
        if (fh)
            fh->OnGotFocus(this);
    } else {
        focused_ = false;
    }
    SchedulePaint(PET_VIEW);
}

void BrowserImpl::SetAudioMuted(bool mute) {
    Record([&](engine::testing::Recorded& r) { r.audio_muted.push_back(mute); });
    muted_ = mute;
}

void BrowserImpl::ImeSetComposition(const CefString& text,
                                    const std::vector<CefCompositionUnderline>& underlines,
                                    const CefRange& replacement_range,
                                    const CefRange& selection_range) {
    Record([&](engine::testing::Recorded& r) {
        r.input_events.push_back(Format(
            "ime-set text=%s underlines=%lu replace=%d,%d select=%u,%u", text.ToString().c_str(),
            static_cast<unsigned long>(underlines.size()), static_cast<int>(replacement_range.from),
            static_cast<int>(replacement_range.to), selection_range.from, selection_range.to));
    });
    page_.composition = text.ToString();
    // Positions count UTF-16 units. With "ab" typed and "xyz" composed, start is 2, the range 2 to
    // 5, and x0 is 4 + 6 * (2 + 2) = 28, so the boxes stand at 28, 34 and 40, where Render draws
    // the letters.
    uint32_t start = static_cast<uint32_t>(Utf8ToUtf16(page_.typed).size());
    uint32_t len = static_cast<uint32_t>(text.length());
    std::vector<CefRect> bounds;
    int x0 = 4 + 6 * static_cast<int>(2 + start);
    for (uint32_t i = 0; i < len; ++i)
        bounds.push_back(CefRect(x0 + 6 * static_cast<int>(i), 56, 6, 8));
    CefRefPtr<CefRenderHandler> rh = RenderHandler();
    if (rh)
        rh->OnImeCompositionRangeChanged(this, CefRange(start, start + len), bounds);
    SchedulePaint(PET_VIEW);
}

// Appends the text to the typed line and ends the composition. The range reported afterwards is
// empty and stands at the end of the line, with no boxes, which tells the application that nothing
// is being composed.
void BrowserImpl::ImeCommitText(const CefString& text, const CefRange& replacement_range,
                                int relative_cursor_pos) {
    Record([&](engine::testing::Recorded& r) {
        r.input_events.push_back(
            Format("ime-commit text=%s replace=%d,%d cursor=%d", text.ToString().c_str(),
                   static_cast<int>(replacement_range.from), static_cast<int>(replacement_range.to),
                   relative_cursor_pos));
    });
    page_.typed += text.ToString();
    page_.composition.clear();
    uint32_t end = static_cast<uint32_t>(Utf8ToUtf16(page_.typed).size());
    CefRefPtr<CefRenderHandler> rh = RenderHandler();
    if (rh)
        rh->OnImeCompositionRangeChanged(this, CefRange(end, end), std::vector<CefRect>());
    SchedulePaint(PET_VIEW);
}

void BrowserImpl::ImeFinishComposingText(bool keep_selection) {
    Record([&](engine::testing::Recorded& r) {
        r.input_events.push_back(Format("ime-finish keep=%d", keep_selection ? 1 : 0));
    });
    // Keeps the composed text as typed text, while ImeCancelComposition throws it away.
    page_.typed += page_.composition;
    page_.composition.clear();
    SchedulePaint(PET_VIEW);
}

void BrowserImpl::ImeCancelComposition() {
    Record([](engine::testing::Recorded& r) { r.input_events.push_back("ime-cancel"); });
    page_.composition.clear();
    SchedulePaint(PET_VIEW);
}

// Null until the first page has been committed, as index_ is then below 0.
CefRefPtr<CefNavigationEntry> BrowserImpl::GetVisibleNavigationEntry() {
    if (index_ < 0 || index_ >= static_cast<int>(history_.size()))
        return nullptr;
    return new NavigationEntryImpl(history_[index_]);
}

// Visits the entries from oldest to newest, or just the current one. index and total refer to the
// whole history in both cases, and a visitor that returns false ends the walk.
void BrowserImpl::GetNavigationEntries(CefRefPtr<CefNavigationEntryVisitor> visitor,
                                       bool current_only) {
    if (!visitor)
        return;
    int total = static_cast<int>(history_.size());
    for (int i = 0; i < total; ++i) {
        if (current_only && i != index_)
            continue;
        if (!visitor->Visit(new NavigationEntryImpl(history_[i]), i == index_, i, total))
            break;
    }
}

// Null for a renderer in a process of its own and after the renderer has gone.
RendererSide* BrowserImpl::InProcessRenderer() {
    return link_ ? link_->InProcess() : nullptr;
}

int BrowserImpl::RendererPid() {
    return link_ ? link_->Pid() : 0;
}

void BrowserImpl::TerminateRenderer(cef_termination_status_t status) {
    if (link_)
        link_->Terminate(id_, status);
}

bool BrowserImpl::PumpRenderer() {
    return link_ ? link_->Pump() : false;
}
bool BrowserImpl::RendererBusy() {
    return link_ ? link_->Busy() : false;
}

// ---- Registry --------------------------------------------------------------------------------

CefRefPtr<BrowserImpl> LastBrowser() {
    // The map is ordered by id, so the last element is the newest browser still open; null when
    // there is none.
    if (Open().empty())
        return nullptr;
    return Open().rbegin()->second;
}

void ShutdownBrowsers() {
    // Works on a copy, because FinalClose removes browsers from the map while the loop runs. The
    // copies also keep them alive until the end.
    std::vector<CefRefPtr<BrowserImpl>> all;
    for (auto& kv : Open())
        all.push_back(kv.second);
    // An application should have closed its browsers first; the engine closes what is left.
    if (!all.empty())
        Record([](engine::testing::Recorded& r) { ++r.shutdowns_with_open_browsers; });
    for (auto& b : all) {
        // Both steps run directly instead of waiting for the UI queue. CloseStep posts a
        // FinalClose as well, and closed_ turns that second one into a no-op.
        b->CloseStep();
        b->FinalClose();
    }
}

bool PumpRenderers() {
    bool worked = false;
    // Copied for the same reason: handling messages may close or create browsers and change the
    // map.
    std::vector<CefRefPtr<BrowserImpl>> all;
    for (auto& kv : Open())
        all.push_back(kv.second);
    for (auto& b : all)
        worked = b->PumpRenderer() || worked;
    return worked;
}

bool RenderersBusy() {
    for (auto& kv : Open()) {
        if (kv.second->RendererBusy())
            return true;
    }
    return false;
}

// Records the request, checks that a browser may be made, then registers it, starts its renderer,
// tells the application, and navigates. Attempts that are refused are recorded too and return
// null.
CefRefPtr<BrowserImpl> CreateBrowserImpl(const CefWindowInfo& windowInfo,
                                         CefRefPtr<CefClient> client, const CefString& url,
                                         const CefBrowserSettings& settings,
                                         CefRefPtr<CefDictionaryValue> extra_info) {
    RecordCreation(windowInfo, settings, url.ToString());
    if (!EngineRunning()) {
        Log(LOGSEVERITY_ERROR, "browser not created: the engine is not initialized");
        return nullptr;
    }
    if (!windowInfo.windowless_rendering_enabled) {
        Log(LOGSEVERITY_ERROR, "browser not created: only windowless browsers are supported");
        return nullptr;
    }
    {
        EngineHooks& h = Hooks();
        std::lock_guard<std::recursive_mutex> lock(h.mu);
        if (h.failNextCreateBrowser) {
            // Cleared as it is used, so a test makes exactly one creation fail.
            h.failNextCreateBrowser = false;
            Log(LOGSEVERITY_ERROR, "browser not created (test)");
            return nullptr;
        }
    }
    int id = g_nextBrowserId++;
    CefRefPtr<BrowserImpl> b = new BrowserImpl(id, client, windowInfo, settings, extra_info);
    // Registered before the renderer starts, because messages from the renderer look the browser
    // up by id and would be lost otherwise.
    Open()[id] = b;
    Log(LOGSEVERITY_INFO, "browser %d created (shared textures %d, frame rate %d)", id,
        windowInfo.shared_texture_enabled, settings.windowless_frame_rate);
    b->UpdateViewSize();
    b->EnsureRenderer();
    CefRefPtr<CefLifeSpanHandler> lsh = client ? client->GetLifeSpanHandler() : nullptr;
    // The application gets its browser before the first navigation begins, so it can store it
    // before load callbacks arrive.
    if (lsh)
        lsh->OnAfterCreated(b.get());
    // An empty address opens about:blank, which gives the browser a real page and a history entry.
    std::string u = url.empty() ? "about:blank" : url.ToString();
    b->Navigate(u, TT_EXPLICIT, -1, false);
    return b;
}

}  // namespace engine_impl

CefRefPtr<CefBrowser> CefBrowserHost::CreateBrowserSync(
    const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const CefString& url,
    const CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue> extra_info,
    CefRefPtr<CefRequestContext> request_context) {
    CefRefPtr<engine_impl::BrowserImpl> b =
        engine_impl::CreateBrowserImpl(windowInfo, client, url, settings, extra_info);
    // Null when CreateBrowserImpl refused; callers have to check.
    return b.get();
}

bool CefBrowserHost::CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                                   const CefString& url, const CefBrowserSettings& settings,
                                   CefRefPtr<CefDictionaryValue> extra_info,
                                   CefRefPtr<CefRequestContext> request_context) {
    if (!engine_impl::EngineRunning())
        return false;
    // Window info, settings and URL are copied, since the caller's objects may be gone when the
    // task runs.
    CefWindowInfo info = windowInfo;
    CefBrowserSettings s = settings;
    std::string u = url.ToString();
    engine_impl::PostUI([info, client, u, s, extra_info] {
        engine_impl::CreateBrowserImpl(info, client, u, s, extra_info);
    });
    // True means that the creation has been queued. A refusal in the task shows up in the log
    // alone, and success through OnAfterCreated.
    return true;
}

// Requests, responses, post data, command lines and the default bodies of the resource
// handler.
#include <atomic>
#include <cstring>

#include "engine/src/internal.h"

namespace engine_impl {

// Set by the default body of CefResourceHandler::Read so that the engine knows the handler did
// not provide its own.
bool& DefaultReadFlag() {
    // Each thread has its own copy, so a value set by Read can be seen only on the thread that
    // called it. The default body only ever raises the flag, so it has to be lowered before a call
    // whose outcome is to be judged by it.
    static thread_local bool flag = false;
    return flag;
}

// The same for CefResourceHandler::Skip: the engine then reads and drops the bytes instead.
bool& DefaultSkipFlag() {
    static thread_local bool flag = false;
    return flag;
}

namespace {

// The atomic counter lets requests be created on several threads at once and still get different
// ids. Numbering starts at 1.
std::atomic<uint64_t> g_requestIds{1};

// A name may occur several times here, as with repeated response headers.
typedef std::multimap<CefString, CefString> Headers;

// Lower folds only ASCII letters, so "Content-Type" equals "content-type" while characters outside
// A to Z must match exactly.
bool SameNameIgnoringCase(const CefString& a, const CefString& b) {
    return Lower(a.ToString()) == Lower(b.ToString());
}

// Header names compare without case, for requests and responses alike.
CefString FindHeader(const Headers& headers, const CefString& name) {
    // The walk is linear because the comparison is not the map's own ordering. With a repeated
    // name the first entry in map order wins.
    for (const auto& kv : headers) {
        if (SameNameIgnoringCase(kv.first, name))
            return kv.second;
    }
    // A missing header and a header with an empty value give the same result.
    return CefString();
}

// Changes at most one entry. If "Content-Type" is stored and "content-type" is set with overwrite,
// the value changes but the stored spelling stays; without overwrite the call has no effect.
void SetHeader(Headers& headers, const CefString& name, const CefString& value, bool overwrite) {
    for (auto& kv : headers) {
        if (SameNameIgnoringCase(kv.first, name)) {
            if (overwrite)
                kv.second = value;
            return;
        }
    }
    headers.insert(std::make_pair(name, value));
}

// One piece of a request body. type_ says which of bytes_ and file_ counts, and each setter clears
// the storage it does not use, so that the two never disagree with the type.
class PostDataElementImpl : public CefPostDataElement {
public:
    bool IsReadOnly() override { return readOnly_; }
    void SetToEmpty() override {
        // The setters return nothing, so a refused change on a read-only element is silent.
        if (readOnly_)
            return;
        type_ = PDE_TYPE_EMPTY;
        bytes_.clear();
        file_.clear();
    }
    void SetToFile(const CefString& fileName) override {
        if (readOnly_)
            return;
        type_ = PDE_TYPE_FILE;
        file_ = fileName;
        bytes_.clear();
    }
    void SetToBytes(size_t size, const void* bytes) override {
        if (readOnly_)
            return;
        type_ = PDE_TYPE_BYTES;
        // Null data gives an empty bytes element whatever size says; the "" keeps a null pointer
        // away from assign.
        bytes_.assign(static_cast<const char*>(bytes ? bytes : ""), bytes ? size : 0);
        file_.clear();
    }
    Type GetType() override { return type_; }
    CefString GetFile() override { return file_; }
    size_t GetBytesCount() override { return type_ == PDE_TYPE_BYTES ? bytes_.size() : 0; }
    size_t GetBytes(size_t size, void* bytes) override {
        if (type_ != PDE_TYPE_BYTES || !bytes)
            return 0;
        // Copies from the start and reports how much was copied: with 10 bytes stored and room for
        // 4, the first 4 are written and 4 is returned. There is no read position, so a second
        // call delivers the same bytes again.
        size_t n = std::min(size, bytes_.size());
        memcpy(bytes, bytes_.data(), n);
        return n;
    }
    bool readOnly_ = false;

private:
    Type type_ = PDE_TYPE_EMPTY;
    std::string bytes_;
    CefString file_;
    IMPLEMENT_REFCOUNTING(PostDataElementImpl);
};

// An ordered list of shared elements. GetElements hands out a copy of the list but not of the
// elements, so editing an element obtained from it changes this body too.
class PostDataImpl : public CefPostData {
public:
    bool IsReadOnly() override { return readOnly_; }
    bool HasExcludedElements() override { return false; }
    size_t GetElementCount() override { return elements_.size(); }
    void GetElements(ElementVector& elements) override { elements = elements_; }
    bool RemoveElement(CefRefPtr<CefPostDataElement> element) override {
        if (readOnly_)
            return false;
        for (size_t i = 0; i < elements_.size(); ++i) {
            // Elements are matched by identity, not by content: another element with equal bytes
            // is not found. Just the first occurrence goes, so an element added twice is still
            // there once.
            if (elements_[i].get() == element.get()) {
                elements_.erase(elements_.begin() + static_cast<long>(i));
                return true;
            }
        }
        return false;
    }
    bool AddElement(CefRefPtr<CefPostDataElement> element) override {
        if (readOnly_ || !element)
            return false;
        elements_.push_back(element);
        return true;
    }
    void RemoveElements() override {
        if (!readOnly_)
            elements_.clear();
    }
    bool readOnly_ = false;

private:
    ElementVector elements_;
    IMPLEMENT_REFCOUNTING(PostDataImpl);
};

// A mutable request. The setters store their values unchecked, and apart from SetPostData none of
// them adjusts another field.
class RequestImpl : public CefRequest {
public:
    bool IsReadOnly() override { return false; }
    CefString GetURL() override { return url_; }
    void SetURL(const CefString& url) override { url_ = url; }
    CefString GetMethod() override { return method_; }
    void SetMethod(const CefString& method) override { method_ = method; }
    void SetReferrer(const CefString& referrer_url, ReferrerPolicy policy) override {
        referrer_ = referrer_url;
        policy_ = policy;
    }
    CefString GetReferrerURL() override { return referrer_; }
    ReferrerPolicy GetReferrerPolicy() override { return policy_; }
    CefRefPtr<CefPostData> GetPostData() override { return postData_; }
    void SetPostData(CefRefPtr<CefPostData> postData) override {
        postData_ = postData;
        // Attaching a body turns GET into POST, while a method such as PUT is kept. Passing null
        // later removes the body but does not bring GET back.
        if (postData_ && method_ == "GET")
            method_ = "POST";
    }
    void GetHeaderMap(HeaderMap& headerMap) override { headerMap = headers_; }
    void SetHeaderMap(const HeaderMap& headerMap) override { headers_ = headerMap; }
    CefString GetHeaderByName(const CefString& name) override { return FindHeader(headers_, name); }
    void SetHeaderByName(const CefString& name, const CefString& value, bool overwrite) override {
        SetHeader(headers_, name, value, overwrite);
    }
    // Takes the method as given, so unlike SetPostData it leaves GET in place even with a body.
    // The header map is replaced as a whole; referrer, flags and first-party URL keep their
    // values.
    void Set(const CefString& url, const CefString& method, CefRefPtr<CefPostData> postData,
             const HeaderMap& headerMap) override {
        url_ = url;
        method_ = method;
        postData_ = postData;
        headers_ = headerMap;
    }
    int GetFlags() override { return flags_; }
    void SetFlags(int flags) override { flags_ = flags; }
    CefString GetFirstPartyForCookies() override { return firstParty_; }
    void SetFirstPartyForCookies(const CefString& url) override { firstParty_ = url; }
    ResourceType GetResourceType() override { return resourceType_; }
    TransitionType GetTransitionType() override { return transition_; }
    uint64 GetIdentifier() override { return id_; }

    // The class has getters but no setters for these two, so NewRequest writes the fields
    // directly.
    ResourceType resourceType_ = RT_SUB_RESOURCE;
    TransitionType transition_ = TT_EXPLICIT;

private:
    CefString url_;
    CefString method_ = "GET";
    CefString referrer_;
    ReferrerPolicy policy_ = REFERRER_POLICY_DEFAULT;
    CefRefPtr<CefPostData> postData_;
    HeaderMap headers_;
    int flags_ = 0;
    CefString firstParty_;
    // Drawn when the object is constructed and not changed afterwards, so it stays the same when
    // URL, method or body are replaced.
    uint64 id_ = g_requestIds.fetch_add(1);
    LiveObject live_;
    IMPLEMENT_REFCOUNTING(RequestImpl);
};

// Starts without error, with status 0 and empty texts. The fields are independent: setting a
// Content-Type header does not change what GetMimeType returns, and setting the status leaves the
// status text alone.
class ResponseImpl : public CefResponse {
public:
    bool IsReadOnly() override { return false; }
    cef_errorcode_t GetError() override { return error_; }
    void SetError(cef_errorcode_t error) override { error_ = error; }
    int GetStatus() override { return status_; }
    void SetStatus(int status) override { status_ = status; }
    CefString GetStatusText() override { return statusText_; }
    void SetStatusText(const CefString& statusText) override { statusText_ = statusText; }
    CefString GetMimeType() override { return mime_; }
    void SetMimeType(const CefString& mimeType) override { mime_ = mimeType; }
    CefString GetCharset() override { return charset_; }
    void SetCharset(const CefString& charset) override { charset_ = charset; }
    CefString GetHeaderByName(const CefString& name) override { return FindHeader(headers_, name); }
    void SetHeaderByName(const CefString& name, const CefString& value, bool overwrite) override {
        SetHeader(headers_, name, value, overwrite);
    }
    void GetHeaderMap(HeaderMap& headerMap) override { headerMap = headers_; }
    void SetHeaderMap(const HeaderMap& headerMap) override { headers_ = headerMap; }
    CefString GetURL() override { return url_; }
    void SetURL(const CefString& url) override { url_ = url; }

private:
    cef_errorcode_t error_ = ERR_NONE;
    int status_ = 0;
    CefString statusText_, mime_, charset_, url_;
    HeaderMap headers_;
    LiveObject live_;
    IMPLEMENT_REFCOUNTING(ResponseImpl);
};

// ---- Command line ----------------------------------------------------------------------------

std::string SwitchKey(const std::string& name) {
    // Brings the spellings of a switch to one key: "--Foo", "-foo" and "foo" all become "foo". A
    // name made only of dashes becomes the empty key, which Put ignores.
    size_t k = name.find_first_not_of('-');
    return Lower(k == std::string::npos ? std::string() : name.substr(k));
}

// A command line split into program, switches and plain arguments. switches_ holds the values and
// order_ the same keys in the order they first appeared; both must change together, because
// GetArgv walks order_ and looks the values up.
class CommandLineImpl : public CefCommandLine {
public:
    bool IsValid() override { return true; }
    bool IsReadOnly() override { return false; }
    CefRefPtr<CefCommandLine> Copy() override {
        CefRefPtr<CommandLineImpl> c = new CommandLineImpl();
        c->program_ = program_;
        c->switches_ = switches_;
        c->order_ = order_;
        c->args_ = args_;
        return c.get();
    }
    void InitFromArgv(int argc, const char* const* argv) override {
        // Parsing adds to the existing contents, so without the reset a second initialisation
        // would mix two command lines.
        Reset();
        for (int i = 0; i < argc; ++i) {
            // A null entry is skipped without shifting the others: if argv[0] is null the program
            // stays empty and argv[1] is still read as a switch or argument.
            if (!argv[i])
                continue;
            std::string a = argv[i];
            if (i == 0) {
                program_ = a;
            } else {
                AddToken(a);
            }
        }
    }
    void InitFromString(const CefString& command_line) override {
        Reset();
        std::string s = command_line.ToString();
        std::vector<std::string> tokens;
        std::string cur;
        // any remembers that a quote was seen in the current token, so that "" yields an empty
        // token instead of vanishing.
        bool quoted = false, any = false;
        for (char c : s) {
            if (c == '"') {
                // Quotes are dropped and may open in the middle of a token: --dir="a b" becomes
                // the single token --dir=a b. An unclosed quote runs to the end of the string.
                quoted = !quoted;
                any = true;
            } else if ((c == ' ' || c == '\t') && !quoted) {
                // Several blanks in a row produce no empty tokens.
                if (any || !cur.empty())
                    tokens.push_back(cur);
                cur.clear();
                any = false;
            } else {
                cur.push_back(c);
            }
        }
        // The last token usually has no blank after it and has to be stored here.
        if (any || !cur.empty())
            tokens.push_back(cur);
        for (size_t i = 0; i < tokens.size(); ++i) {
            if (i == 0) {
                program_ = tokens[0];
            } else {
                AddToken(tokens[i]);
            }
        }
    }
    void Reset() override {
        program_.clear();
        switches_.clear();
        order_.clear();
        args_.clear();
    }
    // Rebuilds the line in a fixed order: program, switches, arguments. "app file --x=1" therefore
    // comes back as "app", "--x=1", "file".
    void GetArgv(std::vector<CefString>& argv) override {
        argv.clear();
        argv.push_back(program_);
        for (const auto& k : order_) {
            const std::string& v = switches_[k];
            // A switch without a value is written bare, so "--x=" and "--x" both come back as
            // "--x".
            argv.push_back("--" + k + (v.empty() ? "" : "=" + v));
        }
        for (const auto& a : args_)
            argv.push_back(a);
    }
    CefString GetCommandLineString() override {
        std::vector<CefString> argv;
        GetArgv(argv);
        std::string s;
        for (size_t i = 0; i < argv.size(); ++i) {
            if (i)
                s += " ";
            std::string a = argv[i].ToString();
            // The whole token is quoted, not just the value: "--dir=a b" stays one token when
            // InitFromString reads it back.
            s += a.find(' ') != std::string::npos ? "\"" + a + "\"" : a;
        }
        return s;
    }
    CefString GetProgram() override { return program_; }
    void SetProgram(const CefString& program) override { program_ = program.ToString(); }
    bool HasSwitches() override { return !switches_.empty(); }
    bool HasSwitch(const CefString& name) override {
        return switches_.count(SwitchKey(name.ToString())) != 0;
    }
    // Returns an empty string both for an absent switch and for one without a value; HasSwitch
    // tells them apart.
    CefString GetSwitchValue(const CefString& name) override {
        auto it = switches_.find(SwitchKey(name.ToString()));
        return it == switches_.end() ? CefString() : CefString(it->second);
    }
    void GetSwitches(SwitchMap& switches) override {
        switches.clear();
        for (const auto& kv : switches_)
            switches[kv.first] = kv.second;
    }
    // Putting an empty value also clears the value of a switch that is already present.
    void AppendSwitch(const CefString& name) override { Put(SwitchKey(name.ToString()), ""); }
    void AppendSwitchWithValue(const CefString& name, const CefString& value) override {
        Put(SwitchKey(name.ToString()), value.ToString());
    }
    bool HasArguments() override { return !args_.empty(); }
    void GetArguments(ArgumentList& arguments) override {
        arguments.clear();
        for (const auto& a : args_)
            arguments.push_back(a);
    }
    void AppendArgument(const CefString& argument) override {
        args_.push_back(argument.ToString());
    }
    void PrependWrapper(const CefString& wrapper) override {
        // The old program becomes the first argument, so it must be inserted before program_ is
        // overwritten.
        args_.insert(args_.begin(), program_);
        program_ = wrapper.ToString();
    }

private:
    void AddToken(const std::string& a) {
        // A lone "-" or "--" is kept as a plain argument.
        if (a.size() > 1 && a[0] == '-' && a != "--") {
            size_t eq = a.find('=');
            // Without "=" eq is npos and substr takes the whole token. The split is at the first
            // "=", so "--a=b=c" has the value "b=c".
            std::string name = SwitchKey(a.substr(0, eq));
            Put(name, eq == std::string::npos ? std::string() : a.substr(eq + 1));
        } else {
            args_.push_back(a);
        }
    }
    void Put(const std::string& key, const std::string& value) {
        if (key.empty())
            return;
        // A key enters order_ once; a repeat replaces the value but keeps the position. "--a=1 --b
        // --a=2" yields "--a=2 --b".
        if (!switches_.count(key))
            order_.push_back(key);
        switches_[key] = value;
    }
    std::string program_;
    std::map<std::string, std::string> switches_;
    std::vector<std::string> order_;
    std::vector<std::string> args_;
    IMPLEMENT_REFCOUNTING(CommandLineImpl);
};

}  // namespace

// Sets the resource and transition types before the request is handed out as a CefRequest, which
// offers no setter for them. CefRequest::Create leaves both at their defaults.
CefRefPtr<CefRequest> NewRequest(cef_resource_type_t type, cef_transition_type_t transition) {
    CefRefPtr<RequestImpl> r = new RequestImpl();
    r->resourceType_ = type;
    r->transition_ = transition;
    return r.get();
}

CefRefPtr<CefCommandLine> NewCommandLine() {
    return new CommandLineImpl();
}

}  // namespace engine_impl

CefRefPtr<CefPostDataElement> CefPostDataElement::Create() {
    return new engine_impl::PostDataElementImpl();
}
CefRefPtr<CefPostData> CefPostData::Create() {
    return new engine_impl::PostDataImpl();
}
CefRefPtr<CefRequest> CefRequest::Create() {
    return new engine_impl::RequestImpl();
}
CefRefPtr<CefResponse> CefResponse::Create() {
    return new engine_impl::ResponseImpl();
}
CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine() {
    return new engine_impl::CommandLineImpl();
}

// Default bodies of the resource handler (see the driving rules in cef_request.h).
bool CefResourceHandler::Open(CefRefPtr<CefRequest> request, bool& handle_request,
                              CefRefPtr<CefCallback> callback) {
    // By the CEF contract, false in both places means that Open did not decide, and ProcessRequest
    // is asked next.
    handle_request = false;
    return false;
}
bool CefResourceHandler::ProcessRequest(CefRefPtr<CefRequest> request,
                                        CefRefPtr<CefCallback> callback) {
    return false;
}
bool CefResourceHandler::Skip(int64 bytes_to_skip, int64& bytes_skipped,
                              CefRefPtr<CefResourceSkipCallback> callback) {
    // An overriding Skip could return the same values, so the result alone does not show that this
    // default ran; the flag does.
    engine_impl::DefaultSkipFlag() = true;
    bytes_skipped = -2;
    return false;
}
bool CefResourceHandler::Read(void* data_out, int bytes_to_read, int& bytes_read,
                              CefRefPtr<CefResourceReadCallback> callback) {
    // Marks the default in the same way as Skip, with a flag of its own so that the two calls
    // cannot be confused.
    engine_impl::DefaultReadFlag() = true;
    bytes_read = -2;
    return false;
}
bool CefResourceHandler::ReadResponse(void* data_out, int bytes_to_read, int& bytes_read,
                                      CefRefPtr<CefCallback> callback) {
    // Unlike Read and Skip, this default raises no flag, so its caller sees only the failed
    // result.
    bytes_read = -2;
    return false;
}

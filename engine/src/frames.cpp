// Sub-frames: child frames of the main frame. Each has its own 64-bit identifier, its own load
// sequence (OnBeforeBrowse, OnLoadStart, the resource pipeline with that frame, OnLoadEnd or
// OnLoadError), counts toward the browser's loading state and gets its own script context in
// the renderer. They go when the main frame commits a new document, when they are removed and
// when the browser closes or its renderer dies.
#include <algorithm>

#include "engine/src/browser.h"
#include "engine/src/hooks.h"

namespace engine_impl {

namespace {

// Null when there is no client or the client has no load handler, so callers test the result
// before each use.
CefRefPtr<CefLoadHandler> LoadHandlerOf(CefRefPtr<CefClient> client) {
    return client ? client->GetLoadHandler() : nullptr;
}

}  // namespace

// The main frame and a detached sub-frame have no parent. For the rest it is the browser's main
// frame, since sub-frames do not nest. The detached_ flag is set by RemoveSubFrame and
// DropSubFrames, so a frame the application still holds stops reporting a parent.
CefRefPtr<CefFrame> FrameImpl::GetParent() {
    if (main_ || detached_ || !owner_)
        return nullptr;
    return owner_->frame().get();
}

// ---- Frame tree ------------------------------------------------------------------------------

CefRefPtr<CefFrame> BrowserImpl::GetFrame(int64 identifier) {
    return FrameById(identifier).get();
}

// An empty name means the main frame, so an unnamed sub-frame can be reached only by its
// identifier. When several sub-frames share a name, the one added first wins.
CefRefPtr<CefFrame> BrowserImpl::GetFrame(const CefString& name) {
    if (name.empty())
        return frame_.get();
    for (const SubFrame& s : subFrames_) {
        if (s.frame->GetName() == name)
            return s.frame.get();
    }
    return nullptr;
}

void BrowserImpl::GetFrameIdentifiers(std::vector<int64>& identifiers) {
    identifiers.clear();
    identifiers.push_back(frame_->id_);
    for (const SubFrame& s : subFrames_)
        identifiers.push_back(s.frame->id_);
}

// Lists the frames in the same order as GetFrameIdentifiers, main frame first with an empty name,
// so equal indexes in the two lists mean the same frame.
void BrowserImpl::GetFrameNames(std::vector<CefString>& names) {
    names.clear();
    names.push_back(CefString());
    for (const SubFrame& s : subFrames_)
        names.push_back(s.frame->name_);
}

CefRefPtr<FrameImpl> BrowserImpl::FrameById(int64 id) {
    if (id == frame_->id_)
        return frame_;
    SubFrame* s = FindSubFrame(id);
    return s ? s->frame : nullptr;
}

// The pointer leads into the subFrames_ vector: adding or removing a sub-frame invalidates it. Do
// not keep it across a call into the application; look the identifier up again.
SubFrame* BrowserImpl::FindSubFrame(int64 id) {
    for (SubFrame& s : subFrames_) {
        if (s.frame->id_ == id)
            return &s;
    }
    return nullptr;
}

// A navigation that is only queued does not count yet: loading is set in SubFrameStart, after the
// application has let the load go ahead.
bool BrowserImpl::SubFramesLoading() const {
    for (const SubFrame& s : subFrames_) {
        if (s.loading)
            return true;
    }
    return false;
}

// Returns the new frame's identifier, or 0 once the browser is closing. The browser's number fills
// the upper half and a running count the lower: browser 3 with the count at 1 gives 3 * 4294967296
// + 1 = 12884901889. The load is only queued here, so the caller has the identifier before any
// load callback runs.
int64 BrowserImpl::AddSubFrame(const std::string& url, const std::string& name) {
    if (closing_ || closeRequested_)
        return 0;
    // Above 32 bits, and apart from every main frame's identifier.
    int64 id = (static_cast<int64>(id_) << 32) | (++subFrameCount_ & 0xFFFFFFFFll);
    SubFrame sub;
    sub.frame = new FrameImpl(this, id);
    sub.frame->main_ = false;
    sub.frame->name_ = name;
    subFrames_.push_back(sub);
    Log(LOGSEVERITY_INFO, "browser %d: sub-frame %lld added for %s", id_,
        static_cast<long long>(id), url.c_str());
    NavigateSubFrame(id, url, TT_AUTO_SUBFRAME);
    return id;
}

bool BrowserImpl::RemoveSubFrame(int64 id) {
    auto it = std::find_if(subFrames_.begin(), subFrames_.end(),
                           [id](const SubFrame& s) { return s.frame->id_ == id; });
    if (it == subFrames_.end())
        return false;
    // The copy keeps the frame and its job reachable after the entry is erased. Erasing comes
    // before the callbacks, so they no longer find this frame and its load no longer counts in
    // IsLoading.
    SubFrame sub = *it;
    subFrames_.erase(it);
    CancelResourceJob(sub.job);
    sub.frame->detached_ = true;
    Log(LOGSEVERITY_INFO, "browser %d: sub-frame %lld removed", id_, static_cast<long long>(id));
    if (link_) {
        WireWriter w;
        w.U8(kB2RFrameDetached);
        w.I64(id);
        link_->Send(w.data());
    }
    // Only a load that had started is reported as aborted. If it was the last one running, the
    // browser's loading state ends with it.
    if (sub.loading) {
        CefRefPtr<CefLoadHandler> lh = LoadHandlerOf(client_);
        if (lh) {
            lh->OnLoadError(this, sub.frame.get(), ERR_ABORTED, ErrorName(ERR_ABORTED),
                            sub.frame->url_);
        }
        if (lh && !IsLoading())
            lh->OnLoadingStateChange(this, false, CanGoBack(), CanGoForward());
    }
    return true;
}

// Removes all sub-frames at once. It reports no loading state change; that is left to the caller.
void BrowserImpl::DropSubFrames(bool report_aborted) {
    if (subFrames_.empty())
        return;
    std::vector<SubFrame> gone;
    // Emptying the list first means that the callbacks below see no old sub-frames, and that a
    // frame they add goes into the fresh list and does not disturb the loop over the old one.
    gone.swap(subFrames_);
    for (SubFrame& s : gone) {
        CancelResourceJob(s.job);
        s.frame->detached_ = true;
        if (link_) {
            WireWriter w;
            w.U8(kB2RFrameDetached);
            w.I64(s.frame->id_);
            link_->Send(w.data());
        }
    }
    CefRefPtr<CefLoadHandler> lh = LoadHandlerOf(client_);
    if (!report_aborted || !lh)
        return;
    for (SubFrame& s : gone) {
        if (s.loading) {
            lh->OnLoadError(this, s.frame.get(), ERR_ABORTED, ErrorName(ERR_ABORTED),
                            s.frame->url_);
        }
    }
}

// Returns true when at least one sub-frame load was stopped, even if no load handler was there to
// hear of it. The frames themselves stay.
bool BrowserImpl::StopSubFrameLoads() {
    std::vector<CefRefPtr<FrameImpl>> stopped;
    for (SubFrame& s : subFrames_) {
        if (!s.loading)
            continue;
        CancelResourceJob(s.job);
        s.job = nullptr;
        // A new sequence number makes tasks already queued for the old load stale: SubFrameStart
        // and SubFrameDone compare it and return.
        ++s.seq;
        s.loading = false;
        stopped.push_back(s.frame);
    }
    if (stopped.empty())
        return false;
    CefRefPtr<CefLoadHandler> lh = LoadHandlerOf(client_);
    if (!lh)
        return true;
    // Callbacks run only after every entry is updated, and over a separate list of references,
    // because the application may add or remove sub-frames from inside them.
    for (auto& f : stopped)
        lh->OnLoadError(this, f.get(), ERR_ABORTED, ErrorName(ERR_ABORTED), f->url_);
    if (!IsLoading())
        lh->OnLoadingStateChange(this, false, CanGoBack(), CanGoForward());
    return true;
}

// ---- Loads -----------------------------------------------------------------------------------

void BrowserImpl::NavigateSubFrame(int64 id, const std::string& url,
                                   cef_transition_type_t transition) {
    SubFrame* sub = FindSubFrame(id);
    if (!sub || closing_)
        return;
    CancelResourceJob(sub->job);
    sub->job = nullptr;
    // Each navigation takes the next number, and only the latest one may proceed. If two are
    // requested in a row, the tasks carry 1 and 2; the first finds 2 in the entry and returns. The
    // loading flag is left as it is, so replacing a running load does not make the browser look
    // idle in between.
    int seq = ++sub->seq;
    CefRefPtr<BrowserImpl> self = this;
    PostUI([self, id, seq, url, transition] { self->SubFrameStart(id, seq, url, transition); });
}

void BrowserImpl::ReloadSubFrame(int64 id) {
    SubFrame* sub = FindSubFrame(id);
    // The address is empty until a first load has got past OnLoadStart; before that there is
    // nothing to reload.
    if (sub && !sub->frame->url_.empty())
        NavigateSubFrame(id, sub->frame->url_, TT_RELOAD);
}

void BrowserImpl::SubFrameStart(int64 id, int seq, const std::string& url,
                                cef_transition_type_t transition) {
    // Every callback may add, remove or navigate frames: the entry is looked up again after each.
    auto current = [this, id, seq]() -> SubFrame* {
        SubFrame* s = FindSubFrame(id);
        return s && s->seq == seq && !closing_ ? s : nullptr;
    };
    SubFrame* sub = current();
    if (!sub)
        return;
    CefRefPtr<FrameImpl> frame = sub->frame;
    CefRefPtr<CefRequest> request = NewRequest(RT_SUB_FRAME, transition);
    request->SetURL(url);
    request->SetMethod("GET");
    CefRefPtr<CefRequestHandler> rh = client_ ? client_->GetRequestHandler() : nullptr;
    // Returning true from OnBeforeBrowse cancels the navigation. The last argument tells a
    // redirect from a first request; AllowSubFrameRedirect passes true there.
    if (rh && rh->OnBeforeBrowse(this, frame.get(), request, false, false)) {
        Log(LOGSEVERITY_INFO, "sub-frame navigation to %s cancelled by the application",
            url.c_str());
        // A load this one replaced ends here too.
        if ((sub = current()) != nullptr && sub->loading)
            SubFrameLoadEnded(sub);
        return;
    }
    if (!(sub = current()))
        return;
    EnsureRenderer();
    // Taken before the flag is set, so that OnLoadingStateChange reports only the step from idle
    // to loading. With another frame already loading, this load starts without a second report.
    bool wasLoading = IsLoading();
    sub->loading = true;
    CefRefPtr<CefLoadHandler> lh = LoadHandlerOf(client_);
    if (lh && !wasLoading)
        lh->OnLoadingStateChange(this, true, CanGoBack(), CanGoForward());
    if (!current())
        return;
    if (lh)
        lh->OnLoadStart(this, frame.get(), transition);
    if (!(sub = current()))
        return;
    // The address changes only once the application has let the load through, so a cancelled
    // navigation leaves the old one in place for ReloadSubFrame.
    frame->url_ = url;
    // Both job callbacks go through PostUI, so frame state is touched only on the UI thread. They
    // hold a reference to the browser, which keeps it alive until the posted task has run.
    sub->job = StartResourceJob(
        this, frame.get(), request, true,
        [self = CefRefPtr<BrowserImpl>(this), id, seq](const JobResult& r) {
            PostUI([self, id, seq, r] { self->SubFrameDone(id, seq, r); });
        },
        [self = CefRefPtr<BrowserImpl>(this), id](const std::string& to,
                                                  std::function<void(bool)> answer) {
            PostUI([self, id, to, answer] { answer(self->AllowSubFrameRedirect(id, to)); });
        });
}

// Asks the application about a redirect and returns the answer for the job. A frame that is gone
// or a closing browser refuses it. The address is updated only when the redirect is allowed, and
// through the held frame reference, because the callback may have removed the entry.
bool BrowserImpl::AllowSubFrameRedirect(int64 id, const std::string& url) {
    SubFrame* sub = FindSubFrame(id);
    if (!sub || closing_)
        return false;
    CefRefPtr<FrameImpl> frame = sub->frame;
    CefRefPtr<CefRequest> request = NewRequest(RT_SUB_FRAME, TT_AUTO_SUBFRAME);
    request->SetURL(url);
    request->SetMethod("GET");
    CefRefPtr<CefRequestHandler> rh = client_ ? client_->GetRequestHandler() : nullptr;
    if (rh && rh->OnBeforeBrowse(this, frame.get(), request, false, true))
        return false;
    frame->url_ = url;
    return true;
}

// Finishes a load in one of three ways. Success parses the body, commits and reports OnLoadEnd
// with the response status. An ordinary error reports OnLoadError, then still commits and reports
// OnLoadEnd, with status 0. An abort reports OnLoadError and ends the load without a commit. A
// result with an outdated sequence number is dropped.
void BrowserImpl::SubFrameDone(int64 id, int seq, const JobResult& r) {
    auto current = [this, id, seq]() -> SubFrame* {
        SubFrame* s = FindSubFrame(id);
        return s && s->seq == seq && !closing_ ? s : nullptr;
    };
    SubFrame* sub = current();
    if (!sub)
        return;
    sub->job = nullptr;
    CefRefPtr<FrameImpl> frame = sub->frame;
    if (!r.url.empty())
        frame->url_ = r.url;
    CefRefPtr<CefLoadHandler> lh = LoadHandlerOf(client_);
    std::vector<std::pair<int, std::string>> directives;
    int status = 0;
    if (r.error != 0) {
        if (lh) {
            lh->OnLoadError(this, frame.get(), static_cast<cef_errorcode_t>(r.error),
                            ErrorName(r.error), frame->url_);
        }
        if (!current())
            return;
        if (r.error == ERR_ABORTED) {
            SubFrameLoadEnded(current());
            return;
        }
        // The frame shows an error page: a document of its own.
    } else {
        // A sub-frame's title and background do not change the browser's.
        Page page;
        ParsePage(r.body, page, directives);
        status = r.status;
    }
    // Sent before OnLoadEnd, so that a script the application runs from that callback is sent
    // after the commit it belongs to.
    SendSubFrameCommit(*frame);
    if (lh)
        lh->OnLoadEnd(this, frame.get(), status);
    if (!(sub = current()))
        return;
    SubFrameLoadEnded(sub);
    // The loading state callback may have removed or navigated the frame, so it is checked once
    // more; directives of a replaced document must not reach its successor.
    if (!directives.empty() && current())
        SendDirectivesTo(id, directives);
}

// Expects a live entry. Treat the pointer as stale afterwards, since the callback may change the
// list of sub-frames.
void BrowserImpl::SubFrameLoadEnded(SubFrame* sub) {
    sub->loading = false;
    CefRefPtr<CefLoadHandler> lh = LoadHandlerOf(client_);
    if (lh && !IsLoading())
        lh->OnLoadingStateChange(this, false, CanGoBack(), CanGoForward());
}

void BrowserImpl::SendSubFrameCommit(const FrameImpl& frame) {
    if (!link_)
        return;
    WireWriter w;
    w.U8(kB2RSubFrameCommit);
    w.I64(frame.id_);
    w.Str(frame.name_);
    w.Str(frame.url_);
    link_->Send(w.data());
}

// ---- Scripts, directives and actions ---------------------------------------------------------

void BrowserImpl::ExecuteJavaScriptInFrame(int64 frame_id, const std::string& code,
                                           const std::string& url, int line) {
    // Recorded before the renderer check, so tests see the script even when there is no renderer
    // to run it.
    Record([&](engine::testing::Recorded& r) {
        engine::testing::ScriptRecord s;
        s.code = code;
        s.url = url;
        s.line = line;
        s.frame = frame_id;
        r.executed_scripts.push_back(s);
    });
    if (!link_)
        return;
    WireWriter w;
    w.U8(kB2RExecuteJavaScript);
    w.I64(frame_id);
    w.Str(code);
    w.Str(url);
    w.I32(line);
    link_->Send(w.data());
}

// The message holds the frame identifier, a count, then that many pairs of number and text. The
// count must match the pairs written, as it is what tells the reader where they end.
void BrowserImpl::SendDirectivesTo(int64 frame_id,
                                   const std::vector<std::pair<int, std::string>>& directives) {
    if (!link_)
        return;
    WireWriter w;
    w.U8(kB2RDirectives);
    w.I64(frame_id);
    w.I32(static_cast<int32_t>(directives.size()));
    for (const auto& d : directives) {
        w.I32(d.first);
        w.Str(d.second);
    }
    link_->Send(w.data());
}

void BrowserImpl::RunDirectivesInFrame(int64 id, const std::string& text) {
    if (id == frame_->id_) {
        RunDirectives(text);
        return;
    }
    if (!FindSubFrame(id))
        return;
    std::vector<std::pair<int, std::string>> d;
    // A copy takes whatever background the text sets, so a sub-frame's directives leave the page's
    // own colour alone.
    cef_color_t ignored = page_.background;
    SplitPageDirectives(text, 1, &ignored, d);
    SendDirectivesTo(id, d);
}

// Handles the commands that manage sub-frames. True means that the line was one of them, even if
// it failed with a console error; false leaves it to the caller. The command's case is ignored.
// For "subframe about:blank left part" the address is "about:blank" and the name "left part", as
// only the first space splits them.
bool BrowserImpl::RunFrameAction(int line, const std::string& text) {
    std::string t = Trim(text);
    size_t sp = t.find(' ');
    std::string cmd = Lower(t.substr(0, sp));
    std::string rest = sp == std::string::npos ? std::string() : Trim(t.substr(sp + 1));
    if (cmd == "subframe") {
        size_t s2 = rest.find(' ');
        std::string url = rest.substr(0, s2);
        std::string name = s2 == std::string::npos ? std::string() : Trim(rest.substr(s2 + 1));
        if (url.empty()) {
            Console(LOGSEVERITY_ERROR, "SyntaxError: subframe needs URL [NAME]", page_.url, line);
        } else {
            AddSubFrame(url, name);
        }
        return true;
    }
    if (cmd == "removesubframe") {
        for (const SubFrame& s : subFrames_) {
            if (s.frame->name_ == rest) {
                // Removal erases from the vector being walked, so the function must return at
                // once. Only the first match goes; with no name given, that is the first unnamed
                // sub-frame.
                RemoveSubFrame(s.frame->id_);
                return true;
            }
        }
        Console(LOGSEVERITY_ERROR, "removesubframe: no sub-frame named " + rest, page_.url, line);
        return true;
    }
    return false;
}

// Runs an action that came from a sub-frame's script, so navigate, reload and console apply to
// that frame and its address.
void BrowserImpl::RunSubFrameAction(CefRefPtr<FrameImpl> frame, int line, const std::string& text) {
    std::string t = Trim(text);
    size_t sp = t.find(' ');
    std::string cmd = Lower(t.substr(0, sp));
    std::string rest = sp == std::string::npos ? std::string() : Trim(t.substr(sp + 1));
    if (cmd == "navigate") {
        NavigateSubFrame(frame->id_, rest, TT_MANUAL_SUBFRAME);
    } else if (cmd == "reload") {
        ReloadSubFrame(frame->id_);
    } else if (cmd == "console") {
        size_t s2 = rest.find(' ');
        // The first word is the level and the rest the message: "console warning disk full" logs
        // "disk full" at the level named "warning". A single word is taken as the level, with an
        // empty message.
        Console(ConsoleLevelFromName(Lower(rest.substr(0, s2))),
                s2 == std::string::npos ? std::string() : Trim(rest.substr(s2 + 1)), frame->url_,
                line);
    } else if (cmd == "subframe" || cmd == "removesubframe") {
        Console(LOGSEVERITY_ERROR, cmd + ": only the main frame holds sub-frames", frame->url_,
                line);
    } else {
        // Everything else acts on the page as a whole.
        RunAction(line, text);
    }
}

}  // namespace engine_impl

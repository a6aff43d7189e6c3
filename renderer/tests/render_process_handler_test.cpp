// The renderer application through the engine's test face: registrations, page calls and their
// whitelist, callbacks, the browser's commands and replies, frames and the scroll-size script.
#include "renderer/tests/renderer_fixture.h"

namespace renderertest {
namespace {

using vrx::browser::JSVariableType;
using vrx::browser::kScrollSizeScript;

JSVariable Number(double d) {
    return JSVariable::MakeDouble(d);
}

// A page function that records the name it was made with each time it runs.
class Recorder : public CefV8Handler {
public:
    std::vector<std::string> names;
    // Returning true tells V8 the call was handled. No return value or exception is set, so the
    // caller gets undefined.
    bool Execute(const CefString& name, CefRefPtr<CefV8Value>, const CefV8ValueList&,
                 CefRefPtr<CefV8Value>&, CefString&) override {
        names.push_back(name.ToString());
        return true;
    }

private:
    IMPLEMENT_REFCOUNTING(Recorder);
};

TEST_F(RendererTest, FunctionsAndVariablesAppearUnderSceneAndScopesCreatedOnTheWay) {
    Open();
    RegFunc("scene", "f");
    RegFunc("outer.inner", "g");
    // The variable's value is an array of mixed types, which has to arrive in the page as a real
    // V8 array with its order kept.
    RegVar("scene", "list", JSVariable::MakeArray({Number(1), JSVariable::MakeString("a")}));
    CefRefPtr<CefV8Context> ctx = et::MainFrameContext();
    ASSERT_TRUE(ctx);
    // Values of a context are read while it is entered; each Enter in these tests is paired with
    // an Exit once the reading is done.
    ASSERT_TRUE(ctx->Enter());
    CefRefPtr<CefV8Value> global = ctx->GetGlobal();
    EXPECT_TRUE(At(ctx, "scene.f")->IsFunction());
    EXPECT_TRUE(At(ctx, "scene.onScrollableSizeChange")->IsFunction());
    EXPECT_TRUE(At(ctx, "outer.inner.g")->IsFunction());
    // Scope objects created on the way are not enumerable; what is registered is.
    EXPECT_EQ(et::PropertyAttributes(global, "outer"), V8_PROPERTY_ATTRIBUTE_DONTENUM);
    EXPECT_EQ(et::PropertyAttributes(At(ctx, "outer"), "inner"), V8_PROPERTY_ATTRIBUTE_DONTENUM);
    EXPECT_EQ(et::PropertyAttributes(At(ctx, "outer.inner"), "g"), V8_PROPERTY_ATTRIBUTE_NONE);
    CefRefPtr<CefV8Value> list = At(ctx, "scene.list");
    // At gives an empty reference for a missing path, so the pointer is tested before IsArray is
    // called on it.
    ASSERT_TRUE(list && list->IsArray());
    ASSERT_EQ(list->GetArrayLength(), 2);
    EXPECT_EQ(list->GetValue(0)->GetDoubleValue(), 1.0);
    EXPECT_EQ(list->GetValue(1)->GetStringValue().ToString(), "a");
    ctx->Exit();
    // The variable `list` is not among the names: the handler's Names holds functions.
    EXPECT_EQ(MainHandler()->Names().size(), 3u);  // onScrollableSizeChange, f, g
}

TEST_F(RendererTest, PageCallsReachTheBrowserWithEveryKindOfArgument) {
    Open();
    Whitelist(kPage);
    RegFunc("scene", "f");
    // The page gets undefined at once, because the call travels to the browser as a message and no
    // result comes back through it.
    EXPECT_EQ(et::CallPageFunction(
                  "window.scene.f",
                  "1, \"a\", true, null, [2, [\"x\", false]], function, undefined, {k: 1}, []"),
              "undefined");
    // The page call has only queued its message so far; pumping delivers it to BrowserSide, which
    // fills `calls`.
    ASSERT_TRUE(et::RunUntilIdle());
    ASSERT_EQ(side_->calls.size(), 1u);
    const Call& c = side_->calls[0];
    EXPECT_EQ(c.name, "f");
    // Values with no message form of their own are sent as Null instead of being dropped, so nine
    // arguments stay nine and each keeps its position.
    ASSERT_EQ(c.arguments.size(), 9u);
    EXPECT_EQ(c.arguments[0], Number(1));
    EXPECT_EQ(c.arguments[1], JSVariable::MakeString("a"));
    EXPECT_EQ(c.arguments[2], JSVariable::MakeBool(true));
    EXPECT_EQ(c.arguments[3].GetType(), JSVariableType::Null);
    // Conversion goes down into nested arrays: [2, ["x", false]] arrives with both levels intact.
    EXPECT_EQ(
        c.arguments[4],
        JSVariable::MakeArray({Number(2), JSVariable::MakeArray({JSVariable::MakeString("x"),
                                                                 JSVariable::MakeBool(false)})}));
    ASSERT_TRUE(c.arguments[5].IsFunction());
    EXPECT_EQ(c.arguments[5].GetFunctionId(), 0u);              // the renderer's first id
    EXPECT_EQ(c.arguments[6].GetType(), JSVariableType::Null);  // undefined
    EXPECT_EQ(c.arguments[7].GetType(), JSVariableType::Null);  // a plain object
    EXPECT_EQ(c.arguments[8], JSVariable::MakeArray({}));

    // The browser runs the callback with its arguments, as often as it likes, then forgets it.
    qel::vector<JSVariable> args;
    args.push_back(JSVariable::MakeString("back"));
    args.push_back(Number(2));
    // The 0 is the function id checked above; the renderer uses it to find the stored page
    // function.
    Send(CefMessageSerializer::CreateExecuteJSCallbackMessage(0, args));
    Send(CefMessageSerializer::CreateExecuteJSCallbackMessage(0, args));
    EXPECT_EQ(side_->ConsoleCount("callback 1(\"back\", 2)"), 2);
    // Running a callback does not use it up: after two runs it is still stored, until the cleanup
    // message removes it.
    EXPECT_EQ(MainHandler()->CallbackCount(), 1u);
    Send(CefMessageSerializer::CreateCleanupJSCallbackMessage(0));
    EXPECT_EQ(MainHandler()->CallbackCount(), 0u);
    // An id that was cleaned up is ignored, so the console count stays at 2.
    Send(CefMessageSerializer::CreateExecuteJSCallbackMessage(0, args));
    EXPECT_EQ(side_->ConsoleCount("callback 1(\"back\", 2)"), 2);
}

TEST_F(RendererTest, RefusedCallsLeaveNothingBehindWhileScrollSizeIsForwardedFromAnyUrl) {
    Open();
    RegFunc("scene", "f");
    // One function is a direct argument and one sits inside an array, so the check for leftover
    // callbacks covers both places where conversion could store one.
    et::CallPageFunction("window.scene.f", "function, [function]");
    ASSERT_TRUE(et::RunUntilIdle());
    EXPECT_TRUE(side_->calls.empty());
    // The message is logged on the channel that the fixture's sink listens to, which is how log_
    // comes to hold it.
    EXPECT_TRUE(log_.Has("Javascript invoked from non-whitelisted url. Ignored."));
    EXPECT_EQ(MainHandler()->CallbackCount(), 0u);

    // Forwarded from a page the whitelist does not know, by a call or the page's own report.
    et::CallPageFunction("window.scene.onScrollableSizeChange", "10, 20");
    // The first call is made directly with 10 and 20. This directive makes the page report 300 by
    // 400 itself, so calls[1] carries 400 as its second argument.
    et::RunDirectives("scrollsize 300 400");
    ASSERT_TRUE(et::RunUntilIdle());
    ASSERT_EQ(side_->calls.size(), 2u);
    EXPECT_EQ(side_->calls[0].name, "onScrollableSizeChange");
    EXPECT_EQ(side_->calls[1].arguments[1], Number(400));

    // The refused call handed out no id: the first accepted one gets 0.
    Whitelist(kPage);
    et::CallPageFunction("window.scene.f", "function");
    ASSERT_TRUE(et::RunUntilIdle());
    ASSERT_EQ(side_->calls.size(), 3u);
    // Id 0 here shows that the whitelist check comes before the arguments are converted: had the
    // refused call been converted first, its two functions would have used up ids 0 and 1.
    EXPECT_EQ(side_->calls[2].arguments[0].GetFunctionId(), 0u);
    // A whitelist entry for another permission does not allow calls.
    Send(CefMessageSerializer::CreateCleanWlMessage());
    // The fixture's default flag is 4. With the list emptied and then only flag 8 entered for this
    // URL, the call is refused and the count stays at 3.
    Whitelist(kPage, 8);
    et::CallPageFunction("window.scene.f", "1");
    ASSERT_TRUE(et::RunUntilIdle());
    EXPECT_EQ(side_->calls.size(), 3u);
}

TEST_F(RendererTest, CallbackIdsFrom2To31AreNotFoundOnTheWayBack) {
    Open();
    CefRefPtr<JavascriptHandler> h = MainHandler();
    CefRefPtr<Recorder> ran = new Recorder();
    CefRefPtr<CefV8Context> ctx = et::MainFrameContext();
    ASSERT_TRUE(ctx->Enter());
    // The two ids lie on either side of the largest positive 32-bit int, 0x7FFFFFFF. Both
    // functions share one Recorder and are told apart by the name they were made with.
    h->AddCallback(0x7FFFFFFF, CefV8Value::CreateFunction("below", ran.get()));
    h->AddCallback(0x80000000, CefV8Value::CreateFunction("above", ran.get()));
    // The functions had to be created inside the context; running them later goes through the
    // handler, so the test can leave it here.
    ctx->Exit();
    for (int64 id : {int64(0x7FFFFFFF), int64(0x80000000)}) {
        // The id as the browser reads it back from the renderer's message.
        CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
        d->SetString("type", "function");
        // The message stores the id as a 32-bit int. 0x7FFFFFFF keeps its value, while 0x80000000
        // turns into -2147483648, and the id read back from that no longer equals the key given to
        // AddCallback.
        d->SetInt("value", static_cast<int>(static_cast<uint32_t>(id)));
        uint64_t back = CefMessageSerializer::DictionaryToJSVariable(d).GetFunctionId();
        Send(CefMessageSerializer::CreateExecuteJSCallbackMessage(back, qel::vector<JSVariable>()));
    }
    // Both execute messages were sent, but just the first found its function.
    EXPECT_EQ(ran->names, std::vector<std::string>{"below"});
}

TEST_F(RendererTest, RegistrationsPersistIntoLaterContextsAsRegistered) {
    // With pump set to false the load is still pending, so the next registration is sent before
    // the page has a context to put it in.
    Open(kPage, false);
    // Before the page's context exists.
    RegFunc("scene", "early");
    ASSERT_TRUE(et::RunUntilIdle());
    RegFunc("scene", "kept");
    // With persist false the function is put into the live context but not kept for later ones, so
    // it is gone after the reload.
    RegFunc("scene", "once", false);
    RegVar("scene", "v", Number(1));
    // A second registration of the same name changes the value in live contexts, while the stored
    // entry keeps the first value. The page therefore shows 2 now and 1 after the reload.
    RegVar("scene", "v", Number(2));
    RegVar("scene", "lone", Number(3), false);
    CefRefPtr<CefV8Context> ctx = et::MainFrameContext();
    ASSERT_TRUE(ctx->Enter());
    EXPECT_TRUE(At(ctx, "scene.early")->IsFunction());
    EXPECT_TRUE(At(ctx, "scene.once")->IsFunction());
    EXPECT_EQ(At(ctx, "scene.v")->GetDoubleValue(), 2.0);  // live contexts see the second value
    EXPECT_TRUE(At(ctx, "scene.lone"));
    ctx->Exit();

    browser_->Reload();
    ASSERT_TRUE(et::RunUntilIdle());
    // The reload made a new context, so it has to be fetched again; the old reference belongs to
    // the page that was replaced.
    ctx = et::MainFrameContext();
    ASSERT_TRUE(ctx->Enter());
    EXPECT_TRUE(At(ctx, "scene.early")->IsFunction());
    EXPECT_TRUE(At(ctx, "scene.kept")->IsFunction());
    EXPECT_FALSE(At(ctx, "scene.once"));
    EXPECT_EQ(At(ctx, "scene.v")->GetDoubleValue(), 1.0);  // later ones the first
    EXPECT_FALSE(At(ctx, "scene.lone"));
    ctx->Exit();
    EXPECT_EQ(app_->Functions().size(), 3u);  // onScrollableSizeChange, early, kept
    // Both registrations of `v` share one stored entry, and `lone` was never stored because it did
    // not persist.
    EXPECT_EQ(app_->Variables().size(), 1u);
}

TEST_F(RendererTest, SubFramesGetTheirOwnHandlersAndTheMainFrameUrlDecides) {
    // The child URL needs content before the sub-frame is added and loads it.
    et::ServeUrl("https://child-host/frame", "<title>child</title>");
    Open();
    RegFunc("scene", "f");
    int64 sub = et::AddSubFrame("https://child-host/frame");
    ASSERT_TRUE(et::RunUntilIdle());
    ASSERT_EQ(app_->FrameHandlers().size(), 2u);
    ASSERT_TRUE(HandlerOf(sub));
    CefRefPtr<CefV8Context> subCtx = et::FrameContext(sub);
    ASSERT_TRUE(subCtx->Enter());
    // The function was registered before this frame existed, so it comes from the stored
    // registrations.
    EXPECT_TRUE(At(subCtx, "scene.f")->IsFunction());
    subCtx->Exit();

    // The sub-frame's own URL is whitelisted: not enough.
    Whitelist("https://child-host/frame");
    // The two calls pass 1 and 2, so the argument that arrives shows which of them was let
    // through.
    et::CallPageFunctionInFrame(sub, "window.scene.f", "1");
    ASSERT_TRUE(et::RunUntilIdle());
    EXPECT_TRUE(side_->calls.empty());
    // The main frame's is: the sub-frame's call goes through.
    Whitelist(kPage);
    et::CallPageFunctionInFrame(sub, "window.scene.f", "2");
    ASSERT_TRUE(et::RunUntilIdle());
    ASSERT_EQ(side_->calls.size(), 1u);
    EXPECT_EQ(side_->calls[0].arguments[0], Number(2));

    // The scroll-size script runs in the main frame only, with its URL.
    et::Recorded rec = et::Snapshot();
    int inMain = 0, inSub = 0;
    for (const auto& s : rec.renderer_scripts) {
        if (s.code != kScrollSizeScript)
            continue;
        if (s.frame == browser_->GetMainFrame()->GetIdentifier() && s.url == kPage && s.line == 0)
            ++inMain;
        if (s.frame == sub)
            ++inSub;
    }
    EXPECT_EQ(inMain, 1);
    EXPECT_EQ(inSub, 0);

    EXPECT_TRUE(et::RemoveSubFrame(sub));
    ASSERT_TRUE(et::RunUntilIdle());
    // The handler of a removed frame is dropped from the map, leaving the main frame's.
    EXPECT_EQ(app_->FrameHandlers().size(), 1u);
}

TEST_F(RendererTest, ResetAndCleanWlReplyAndLeaveOnlyTheScrollFunction) {
    Open();
    Whitelist(kPage);
    RegFunc("scene", "f");
    RegVar("scene", "v", Number(1));
    // Send pumps until idle, so the renderer's reply has already been counted when the next line
    // checks it.
    Send(CefMessageSerializer::CreateCleanWlMessage());
    EXPECT_EQ(side_->wlCleared, 1);
    EXPECT_FALSE(app_->GetWhitelist().IsWhitelisted(kPage, 4));

    // The list was just emptied, so the page is entered again; otherwise the call below would be
    // refused and no callback stored for the reset to clear.
    Whitelist(kPage);
    et::CallPageFunction("window.scene.f", "function");
    ASSERT_TRUE(et::RunUntilIdle());
    ASSERT_EQ(MainHandler()->CallbackCount(), 1u);
    Send(CefMessageSerializer::CreateResetMessage());
    EXPECT_EQ(side_->resetCompleted, 1);
    // What remains is onScrollableSizeChange, which the renderer registers by itself.
    EXPECT_EQ(app_->Functions().size(), 1u);
    EXPECT_TRUE(app_->Variables().empty());
    EXPECT_EQ(MainHandler()->CallbackCount(), 0u);
    EXPECT_EQ(MainHandler()->Names().size(), 1u);
    // Reset does more than empty the whitelist: about:blank is allowed for flag 8 afterwards,
    // while the page's own entry is gone.
    EXPECT_TRUE(app_->GetWhitelist().IsWhitelisted("about:blank", 8));
    EXPECT_FALSE(app_->GetWhitelist().IsWhitelisted(kPage, 0xFFFFFFFFu));
    // The page was not reloaded, so this is the live context, and reset must have removed the
    // function and the variable from it as well.
    CefRefPtr<CefV8Context> ctx = et::MainFrameContext();
    ASSERT_TRUE(ctx->Enter());
    EXPECT_FALSE(At(ctx, "scene.f"));
    EXPECT_FALSE(At(ctx, "scene.v"));
    EXPECT_TRUE(At(ctx, "scene.onScrollableSizeChange"));
    ctx->Exit();
    // An earlier call to `f` is already recorded, so the check compares with the count before this
    // call.
    size_t before = side_->calls.size();
    et::CallPageFunction("window.scene.onScrollableSizeChange", "1, 2");
    ASSERT_TRUE(et::RunUntilIdle());
    EXPECT_EQ(side_->calls.size(), before + 1);
}

TEST_F(RendererTest, MessagesFromAnotherSourceAreNotHandled) {
    Open();
    // DeliverToRenderer returns whether the message was handled and lets the test choose the
    // sending process. The same kind of message is refused from PID_RENDERER and accepted from
    // PID_BROWSER.
    EXPECT_FALSE(et::DeliverToRenderer(
        PID_RENDERER, CefMessageSerializer::CreateRegJSFuncMessage("scene", "sneaky", true)));
    EXPECT_EQ(app_->Functions().size(), 1u);
    EXPECT_TRUE(et::DeliverToRenderer(
        PID_BROWSER, CefMessageSerializer::CreateRegJSFuncMessage("scene", "fine", true)));
    EXPECT_EQ(app_->Functions().size(), 2u);
    // A name the codec does not know is still the browser's message: handled, and logged.
    EXPECT_TRUE(et::DeliverToRenderer(PID_BROWSER, CefProcessMessage::Create("Nonsense")));
}

TEST_F(RendererTest, LogLinesReachTheBrowserFromInfoUpWhileABrowserIsAttached) {
    // A renderer application with no browser yet: nothing is sent, nothing breaks.
    CefRefPtr<RenderProcessHandler> early = new RenderProcessHandler();
    early->OnRenderThreadCreated(CefListValue::Create());
    VRX_LOG(WARNING, "VRX_Browser", "logged before any browser");
    // The sink is registered under the object's raw pointer, so it is removed before the last
    // reference goes; otherwise later log lines would be sent to a destroyed object.
    RemoveLogSink(early.get());
    early = nullptr;

    Open();
    // Uses another channel than the lines below, which shows that forwarding is not tied to a
    // single channel.
    VRX_LOG(INFO, "Shmem", "info line %d", 1);
    VRX_LOG(ERROR, "VRX_Browser", "error line");
    VRX_LOG(DEBUG, "VRX_Browser", "debug line");
    VRX_LOG(NOISE, "VRX_Browser", "noise line");
    ASSERT_TRUE(et::RunUntilIdle());
    EXPECT_TRUE(side_->HasDiag("info line 1"));
    EXPECT_TRUE(side_->HasDiag("error line"));
    EXPECT_FALSE(side_->HasDiag("debug line"));
    EXPECT_FALSE(side_->HasDiag("noise line"));
    // Lines logged before a browser was attached are not kept and sent later.
    EXPECT_FALSE(side_->HasDiag("logged before any browser"));
    for (const auto& d : side_->diag) {
        if (d.second.find("error line") != std::string::npos) {
            // The level travels with the text as an integer and must arrive unchanged.
            EXPECT_EQ(d.first, static_cast<int>(LogLevel::ERROR));
        }
    }

    // After the browser is gone nothing more is forwarded.
    browser_->GetHost()->CloseBrowser(true);
    // Clearing the member also tells TearDown that there is no browser left to close.
    browser_ = nullptr;
    ASSERT_TRUE(et::RunUntilIdle());
    // The close may log lines of its own, so the count is taken after pumping and compared with
    // the count after the new warning.
    size_t count = side_->diag.size();
    VRX_LOG(WARNING, "VRX_Browser", "after the browser");
    ASSERT_TRUE(et::RunUntilIdle());
    EXPECT_EQ(side_->diag.size(), count);
}

}  // namespace
}  // namespace renderertest

// The script handler's guards: bounded conversion of page values, page-controlled property reads,
// callbacks that outlive or re-enter their context, stored values without a payload, and replies
// that find no browser.
#include <functional>

#include "renderer/tests/renderer_fixture.h"

namespace renderertest {
namespace {

// A page function that runs an action when called.
class Action : public CefV8Handler {
public:
    explicit Action(std::function<void()> action) : action_(std::move(action)) {}
    int runs = 0;
    bool Execute(const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList&,
                 CefRefPtr<CefV8Value>&, CefString&) override {
        ++runs;
        if (action_)
            action_();
        return true;
    }

private:
    std::function<void()> action_;
    IMPLEMENT_REFCOUNTING(Action);
};

class JavascriptHandlerTest : public RendererTest {
protected:
    void SetUp() override {
        RendererTest::SetUp();
        Open();
        Whitelist(kPage);
        RegFunc("scene", "f");
        ctx_ = et::MainFrameContext();
        ASSERT_TRUE(ctx_);
    }
    void TearDown() override {
        ctx_ = nullptr;
        RendererTest::TearDown();
    }
    // Calls window.scene.f with the arguments, as the page would.
    void CallF(const CefV8ValueList& args) {
        ASSERT_TRUE(ctx_->Enter());
        CefRefPtr<CefV8Value> f = At(ctx_, "scene.f");
        ASSERT_TRUE(f);
        f->ExecuteFunction(nullptr, args);
        ctx_->Exit();
        ASSERT_TRUE(et::RunUntilIdle());
    }
    // Arrays nested `depth` deep (depth 1 is a bare number).
    static CefRefPtr<CefV8Value> Nested(int depth) {
        CefRefPtr<CefV8Value> v = CefV8Value::CreateInt(1);
        for (int i = 1; i < depth; ++i) {
            CefRefPtr<CefV8Value> a = CefV8Value::CreateArray(1);
            a->SetValue(0, v);
            v = a;
        }
        return v;
    }
    CefRefPtr<CefV8Context> ctx_;
};

TEST_F(JavascriptHandlerTest, PageValuesPastTheBoundsAreRefusedBeforeAnythingIsConverted) {
    CefRefPtr<JavascriptHandler> h = MainHandler();
    const int depth = JavascriptHandler::kMaxValueDepth;
    ASSERT_TRUE(ctx_->Enter());
    CefRefPtr<CefV8Value> fn = CefV8Value::CreateFunction("cb", new Action(nullptr));
    // A cycle, an array one level too deep, sparse arrays claiming 2^32-1 and 2^31-1
    // elements, and one value too many in all.
    CefRefPtr<CefV8Value> cyclic = CefV8Value::CreateArray(2);
    cyclic->SetValue(0, fn);
    cyclic->SetValue(1, cyclic);
    CefRefPtr<CefV8Value> sparseMax = CefV8Value::CreateArray(1);
    sparseMax->SetValue(0, fn);
    et::SetArrayLength(sparseMax, 0xFFFFFFFFu);
    CefRefPtr<CefV8Value> sparseInt = CefV8Value::CreateArray(0);
    et::SetArrayLength(sparseInt, 0x7FFFFFFFu);
    const int elements = static_cast<int>(JavascriptHandler::kMaxCallValues);
    CefRefPtr<CefV8Value> full = CefV8Value::CreateArray(elements - 1);  // with itself: the bound
    CefRefPtr<CefV8Value> over = CefV8Value::CreateArray(elements);
    struct Case {
        const char* what;
        CefV8ValueList args;
        bool accepted;
    } cases[] = {
        {"cycle", {fn, cyclic}, false},
        {"deepest accepted", {Nested(depth)}, true},
        {"one level deeper", {fn, Nested(depth + 1)}, false},
        {"sparse 2^32-1", {sparseMax}, false},
        {"sparse 2^31-1", {sparseInt}, false},
        {"values at the bound", {full}, true},
        {"one value more", {fn, over}, false},
    };
    ctx_->Exit();
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        size_t calls = side_->calls.size();
        CallF(c.args);
        EXPECT_EQ(side_->calls.size(), calls + (c.accepted ? 1 : 0));
        // A refused call keeps no callback and spends no id.
        EXPECT_EQ(h->CallbackCount(), 0u);
    }
    EXPECT_TRUE(log_.Has("call of 'f' dropped"));
    // The deepest accepted value arrives whole.
    ASSERT_GE(side_->calls.size(), 1u);
    JSVariable v = side_->calls[0].arguments[0];
    int levels = 1;
    while (v.IsArray() && v.ElementsRef().size() == 1) {
        v = v.ElementsRef()[0];
        ++levels;
    }
    EXPECT_EQ(levels, depth);
    // Ids start where they would have without the refused calls.
    CallF({fn});
    EXPECT_EQ(side_->calls.back().arguments[0].GetFunctionId(), 0u);

    // The same bounds for a single value.
    ASSERT_TRUE(ctx_->Enter());
    EXPECT_EQ(h->V8ValueToDictionary(cyclic)->GetSize(), 0u);
    EXPECT_EQ(h->V8ValueToDictionary(Nested(depth))->GetString("type").ToString(), "array");
    // The page would collect its cycles; here they are broken by hand.
    cyclic->SetValue(1, CefV8Value::CreateNull());
    ctx_->Exit();
}

TEST_F(JavascriptHandlerTest, ReadsThatThrowOrGiveNothingAreHandled) {
    ASSERT_TRUE(ctx_->Enter());
    // An element whose getter throws is passed as null; the call still goes.
    CefRefPtr<CefV8Value> a = CefV8Value::CreateArray(3);
    a->SetValue(0, CefV8Value::CreateInt(5));
    ASSERT_TRUE(et::DefineThrowingProperty(a, "1", "element getter"));
    a->SetValue(2, CefV8Value::CreateString("z"));
    ctx_->Exit();
    CallF({a});
    ASSERT_EQ(side_->calls.size(), 1u);
    const qel::vector<JSVariable>& elements = side_->calls[0].arguments[0].ElementsRef();
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_EQ(elements[0], JSVariable::MakeDouble(5));
    EXPECT_EQ(elements[1].GetType(), vrx::browser::JSVariableType::Null);
    EXPECT_EQ(elements[2], JSVariable::MakeString("z"));

    // Scope paths through what the page made: a throwing property, a sealed object, a
    // property that is not an object.
    ASSERT_TRUE(ctx_->Enter());
    CefRefPtr<CefV8Value> global = ctx_->GetGlobal();
    ASSERT_TRUE(et::DefineThrowingProperty(global, "trap", "scope getter"));
    CefRefPtr<CefV8Value> sealed = CefV8Value::CreateObject(nullptr, nullptr);
    et::PreventExtensions(sealed);
    global->SetValue("sealed", sealed, V8_PROPERTY_ATTRIBUTE_NONE);
    global->SetValue("number", CefV8Value::CreateInt(3), V8_PROPERTY_ATTRIBUTE_NONE);
    ctx_->Exit();
    CefRefPtr<JavascriptHandler> h = MainHandler();
    size_t names = h->Names().size();
    RegFunc("trap.inner", "g");
    RegFunc("sealed.inner", "g");
    EXPECT_TRUE(log_.Has("failed to create scope 'trap'"));
    EXPECT_TRUE(log_.Has("failed to create scope 'inner'"));
    EXPECT_EQ(h->Names().size(), names);  // nothing defined, no name kept
    RegFunc("number..deeper.", "g");
    EXPECT_EQ(h->Names().size(), names + 1);
    ASSERT_TRUE(ctx_->Enter());
    EXPECT_TRUE(At(ctx_, "number.deeper.g")->IsFunction());
    ctx_->Exit();
}

TEST_F(JavascriptHandlerTest, CallbacksGoWithTheirContext) {
    et::CallPageFunction("window.scene.f", "function");
    ASSERT_TRUE(et::RunUntilIdle());
    CefRefPtr<JavascriptHandler> old = MainHandler();
    ASSERT_EQ(old->CallbackCount(), 1u);
    browser_->Reload();
    ASSERT_TRUE(et::RunUntilIdle());
    EXPECT_EQ(old->CallbackCount(), 0u);
    EXPECT_FALSE(old->Context());
    EXPECT_NE(MainHandler().get(), old.get());
    size_t console = side_->console.size();
    Send(CefMessageSerializer::CreateExecuteJSCallbackMessage(0, qel::vector<JSVariable>()));
    EXPECT_EQ(side_->console.size(), console);
}

TEST_F(JavascriptHandlerTest, CallbacksThatReenterTheRendererAreSafe) {
    et::ServeUrl("https://child-host/frame", "<title>child</title>");
    int64 sub = et::AddSubFrame("https://child-host/frame");
    ASSERT_TRUE(et::RunUntilIdle());
    CefRefPtr<JavascriptHandler> subHandler = HandlerOf(sub);
    ASSERT_TRUE(subHandler);
    CefRefPtr<CefV8Context> subCtx = et::FrameContext(sub);
    CefRefPtr<CefV8Context> mainCtx = ctx_;
    RenderProcessHandler* app = app_.get();
    // Run from the sub-frame's handler: registers, releases every context (its own included)
    // and starts a navigation, all while the callback runs.
    CefRefPtr<Action> action = new Action([app, subCtx, mainCtx] {
        app->RegJSFunc("scene", "late", false);
        app->OnContextReleased(mainCtx->GetBrowser(), mainCtx->GetFrame(), mainCtx);
        app->OnContextReleased(subCtx->GetBrowser(), subCtx->GetFrame(), subCtx);
        app->Reset();
        subCtx->GetFrame()->LoadURL("https://child-host/frame");
    });
    ASSERT_TRUE(subCtx->Enter());
    subHandler->AddCallback(7, CefV8Value::CreateFunction("reenter", action.get()));
    subCtx->Exit();
    subHandler = nullptr;
    Send(CefMessageSerializer::CreateExecuteJSCallbackMessage(7, qel::vector<JSVariable>()));
    EXPECT_EQ(action->runs, 1);
    // The navigation it started gives the sub-frame a new handler.
    ASSERT_TRUE(et::RunUntilIdle());
    EXPECT_TRUE(HandlerOf(sub));
    EXPECT_FALSE(HandlerOf(browser_->GetMainFrame()->GetIdentifier()));
}

TEST_F(JavascriptHandlerTest, StoredValuesWithoutAPayloadAreDefinedEmpty) {
    // An empty array loses its list when stored; a dictionary may come without "value".
    RegVar("scene", "empty", JSVariable::MakeArray({}));
    CefRefPtr<CefDictionaryValue> bare = CefDictionaryValue::Create();
    bare->SetString("type", "array");
    app_->RegJSVar("scene", "bare", true, bare);
    CefRefPtr<CefDictionaryValue> noText = CefDictionaryValue::Create();
    noText->SetString("type", "string");
    app_->RegJSVar("scene", "text", true, noText);
    app_->RegJSVar("scene", "nothing", true, nullptr);
    browser_->Reload();
    ASSERT_TRUE(et::RunUntilIdle());
    CefRefPtr<CefV8Context> ctx = et::MainFrameContext();
    ASSERT_TRUE(ctx->Enter());
    for (const char* name : {"scene.empty", "scene.bare"}) {
        CefRefPtr<CefV8Value> v = At(ctx, name);
        ASSERT_TRUE(v && v->IsArray()) << name;
        EXPECT_EQ(v->GetArrayLength(), 0);
    }
    EXPECT_EQ(At(ctx, "scene.text")->GetStringValue().ToString(), "");
    EXPECT_TRUE(At(ctx, "scene.nothing")->IsUndefined());
    ctx->Exit();
}

TEST_F(JavascriptHandlerTest, RepliesWithoutABrowserAreDroppedWithALogLine) {
    CefRefPtr<RenderProcessHandler> lone = new RenderProcessHandler();
    lone->CleanWl();
    lone->Reset();
    lone->OnJSFuncCalled("f", CefListValue::Create());
    EXPECT_TRUE(log_.Has("OnWlCleared dropped: no browser or main frame."));
    EXPECT_TRUE(log_.Has("OnResetCompleted dropped: no browser or main frame."));
    EXPECT_TRUE(log_.Has("OnJSFuncCalled dropped: no browser or main frame."));
    // The log sink itself stays silent.
    size_t lines = log_.lines.size();
    RenderProcessHandler::ForwardLogToBrowser(lone.get(), LogLevel::ERROR, "VRX_Browser", "x");
    EXPECT_EQ(log_.lines.size(), lines);
    // After the browser is destroyed the application drops replies likewise.
    app_->OnBrowserDestroyed(nullptr);
    Send(CefMessageSerializer::CreateCleanWlMessage());
    EXPECT_EQ(side_->wlCleared, 0);
}

}  // namespace
}  // namespace renderertest

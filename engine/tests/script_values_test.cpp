// Script values that the page hands back to the engine: results of page calls described as text.
#include <gtest/gtest.h>

#include "engine/tests/test_client.h"

namespace et = engine::testing;

namespace {

// A page function that answers the value it was given when it was made.
class Answer : public CefV8Handler {
public:
    explicit Answer(CefRefPtr<CefV8Value> value) : value_(value) {}
    bool Execute(const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList&,
                 CefRefPtr<CefV8Value>& retval, CefString&) override {
        retval = value_;
        return true;
    }

private:
    CefRefPtr<CefV8Value> value_;
    IMPLEMENT_REFCOUNTING(Answer);
};

class ScriptValuesTest : public ::testing::Test {
protected:
    void SetUp() override {
        et::Reset();
        ASSERT_TRUE(CefInitialize(CefMainArgs(), enginetest::TestSettings(), nullptr, nullptr));
        et::ServeUrl("https://values-host/", "<title>values</title>");
        client_ = new enginetest::RecordingClient();
        browser_ = CefBrowserHost::CreateBrowserSync(enginetest::Windowless(), client_.get(),
                                                     "https://values-host/", CefBrowserSettings(),
                                                     nullptr, nullptr);
        ASSERT_TRUE(browser_);
        ASSERT_TRUE(et::RunUntilIdle());
        context_ = et::MainFrameContext();
        ASSERT_TRUE(context_);
    }
    void TearDown() override {
        context_ = nullptr;
        if (browser_)
            browser_->GetHost()->CloseBrowser(true);
        browser_ = nullptr;
        et::RunUntilIdle();
        CefShutdown();
        et::Reset();
    }
    // Makes window.NAME a function answering `value`.
    void Define(const std::string& name, CefRefPtr<CefV8Value> value) {
        CefRefPtr<CefV8Value> fn = CefV8Value::CreateFunction(name, new Answer(value));
        ASSERT_TRUE(context_->GetGlobal()->SetValue(name, fn, V8_PROPERTY_ATTRIBUTE_NONE));
    }

    CefRefPtr<enginetest::RecordingClient> client_;
    CefRefPtr<CefBrowser> browser_;
    CefRefPtr<CefV8Context> context_;
};

TEST_F(ScriptValuesTest, ObjectsThatHoldThemselvesAreDescribedOnce) {
    ASSERT_TRUE(context_->Enter());
    CefRefPtr<CefV8Value> o = CefV8Value::CreateObject(nullptr, nullptr);
    o->SetValue("n", CefV8Value::CreateInt(1), V8_PROPERTY_ATTRIBUTE_NONE);
    o->SetValue("self", o, V8_PROPERTY_ATTRIBUTE_NONE);
    CefRefPtr<CefV8Value> list = CefV8Value::CreateArray(1);
    list->SetValue(0, list);
    o->SetValue("list", list, V8_PROPERTY_ATTRIBUTE_NONE);
    // Shared but not circular: described in full wherever it stands.
    CefRefPtr<CefV8Value> shared = CefV8Value::CreateArray(1);
    shared->SetValue(0, CefV8Value::CreateBool(true));
    CefRefPtr<CefV8Value> pair = CefV8Value::CreateArray(2);
    pair->SetValue(0, shared);
    pair->SetValue(1, shared);
    Define("circular", o);
    Define("pair", pair);
    context_->Exit();

    EXPECT_EQ(et::CallPageFunction("circular", ""), "{n: 1, self: {...}, list: [[...]]}");
    EXPECT_EQ(et::CallPageFunction("window.pair", ""), "[[true], [true]]");

    // The handler keeps the object out of the context's reach: break its cycles here.
    ASSERT_TRUE(context_->Enter());
    o->DeleteValue("self");
    list->SetValue(0, CefV8Value::CreateNull());
    context_->Exit();
}

TEST_F(ScriptValuesTest, SparseArraysAndThrowingElements) {
    ASSERT_TRUE(context_->Enter());
    CefRefPtr<CefV8Value> a = CefV8Value::CreateArray(2);
    a->SetValue(0, CefV8Value::CreateInt(7));
    // A page's a.length = 2^32-1: holes only, no storage behind them.
    ASSERT_TRUE(et::SetArrayLength(a, 0xFFFFFFFFu));
    EXPECT_EQ(a->GetArrayLength(), -1);
    EXPECT_EQ(a->GetValue("length")->GetDoubleValue(), 4294967295.0);
    EXPECT_EQ(a->GetValue(0)->GetIntValue(), 7);
    EXPECT_TRUE(a->GetValue(1000000)->IsUndefined());
    EXPECT_FALSE(a->HasValue(1000000));
    ASSERT_TRUE(et::SetArrayLength(a, 0x7FFFFFFFu));
    EXPECT_EQ(a->GetArrayLength(), 0x7FFFFFFF);
    // A shorter length drops the elements past it.
    ASSERT_TRUE(et::SetArrayLength(a, 0));
    EXPECT_EQ(a->GetArrayLength(), 0);
    EXPECT_TRUE(a->GetValue(0)->IsUndefined());
    a->SetValue(3, CefV8Value::CreateBool(true));
    EXPECT_EQ(a->GetArrayLength(), 4);

    // An element getter that throws: no value, the exception on the array.
    ASSERT_TRUE(et::DefineThrowingProperty(a, "1", "element getter"));
    EXPECT_FALSE(a->GetValue(1));
    ASSERT_TRUE(a->HasException());
    EXPECT_EQ(a->GetException()->GetMessage().ToString(), "element getter");
    EXPECT_FALSE(et::SetArrayLength(CefV8Value::CreateInt(1), 3));
    context_->Exit();
}

TEST_F(ScriptValuesTest, TheGlobalObjectsWindowIsTheGlobalItself) {
    ASSERT_TRUE(context_->Enter());
    CefRefPtr<CefV8Value> global = context_->GetGlobal();
    ASSERT_TRUE(global->HasValue("window"));
    CefRefPtr<CefV8Value> window = global->GetValue("window");
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->IsSame(global));
    EXPECT_TRUE(window->GetValue("window")->IsSame(global));
    // What is set through window is a global, and the other way round.
    ASSERT_TRUE(window->SetValue("scene", CefV8Value::CreateObject(nullptr, nullptr),
                                 V8_PROPERTY_ATTRIBUTE_NONE));
    EXPECT_TRUE(global->GetValue("scene")->IsObject());
    // It cannot be replaced or deleted, and it is not listed among the global's keys.
    EXPECT_FALSE(global->SetValue("window", CefV8Value::CreateInt(1), V8_PROPERTY_ATTRIBUTE_NONE));
    EXPECT_FALSE(global->DeleteValue("window"));
    EXPECT_TRUE(global->GetValue("window")->IsSame(global));
    std::vector<CefString> keys;
    ASSERT_TRUE(global->GetKeys(keys));
    for (const CefString& key : keys) {
        EXPECT_NE("window", key.ToString());
    }
    // Other objects have no window of their own.
    CefRefPtr<CefV8Value> plain = CefV8Value::CreateObject(nullptr, nullptr);
    EXPECT_FALSE(plain->HasValue("window"));
    EXPECT_TRUE(plain->GetValue("window")->IsUndefined());
    context_->Exit();
}

}  // namespace

/*
 * Tests the codec that turns calls between the browser and renderer processes into CEF process
 * messages and back. Most tests build a message, either with the codec's static builders or by
 * hand, pass it to HandleMessage, and compare what a recording delegate received; the delegate
 * type given to the constructor decides which direction the codec accepts. The rest check the
 * dictionary form of JS values directly. Refused messages must leave the delegate untouched and
 * write a log line, which LogCapture collects, so a capture has to exist before the call it
 * observes.
 */
#include "browser/host/cef_message_serializer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/host/tests/log_capture.h"

namespace vrx {
namespace browser {
namespace {

using testing::LogCapture;

// Copies by size and not up to a terminator, so a NUL that got through the codec would show in the
// recorded text instead of being hidden by the recorder.
std::string Str(const qel::basic_string& s) {
    return std::string(s.c_str(), s.size());
}

// Every call as one line of text, so that a test compares the whole sequence at once.
class RecordingRenderer : public CefMessageSerializer::IRendererDelegate {
public:
    void RegJSFunc(const qel::basic_string& scope, const qel::basic_string& name,
                   bool persist) override {
        calls.push_back("RegJSFunc " + Str(scope) + " " + Str(name) + " " + B(persist));
    }
    void RegJSVar(const qel::basic_string& scope, const qel::basic_string& name, bool persist,
                  CefRefPtr<CefDictionaryValue> value) override {
        calls.push_back("RegJSVar " + Str(scope) + " " + Str(name) + " " + B(persist));
        // The renderer delegate receives the value still in dictionary form and converts it
        // itself, while the browser delegate below gets finished JSVariables. A round trip to the
        // renderer therefore covers both conversions.
        lastValue = CefMessageSerializer::DictionaryToJSVariable(value);
    }
    void RegJSExt(const qel::basic_string& name, const qel::basic_string& code,
                  bool persist) override {
        calls.push_back("RegJSExt " + Str(name) + " " + Str(code) + " " + B(persist));
    }
    void ExecuteJSCallback(uint64_t id, CefRefPtr<CefListValue> arguments) override {
        calls.push_back("ExecuteJSCallback " + std::to_string(id));
        // Emptied on each call, so the list describes only the latest callback, while the recorded
        // calls add up until a test clears them.
        lastArguments.clear();
        for (size_t i = 0; i < arguments->GetSize(); ++i) {
            lastArguments.push_back(
                CefMessageSerializer::DictionaryToJSVariable(arguments->GetDictionary(i)));
        }
    }
    void CleanupJSCallback(uint64_t id) override {
        calls.push_back("CleanupJSCallback " + std::to_string(id));
    }
    void AddWlEntry(const qel::basic_string& entry, int32_t permFlags, bool isRegex) override {
        calls.push_back("AddWlEntry " + Str(entry) + " " + std::to_string(permFlags) + " " +
                        B(isRegex));
    }
    void CleanWl() override { calls.push_back("CleanWl"); }
    void Reset() override { calls.push_back("Reset"); }

    static std::string B(bool b) { return b ? "true" : "false"; }

    std::vector<std::string> calls;
    JSVariable lastValue;
    std::vector<JSVariable> lastArguments;
};

class RecordingBrowser : public CefMessageSerializer::IBrowserDelegate {
public:
    void OnRegisteredFunctionCalled(const qel::basic_string& name,
                                    const qel::vector<JSVariable>& arguments) override {
        calls.push_back("OnRegisteredFunctionCalled " + Str(name));
        // Replaces the earlier arguments, so a later call without arguments leaves this empty.
        lastArguments = arguments;
    }
    void OnDiagMsg(int32_t level, const qel::basic_string& text) override {
        calls.push_back("OnDiagMsg " + std::to_string(level) + " " + Str(text));
    }
    void OnWlCleared() override { calls.push_back("OnWlCleared"); }
    void OnResetCompleted() override { calls.push_back("OnResetCompleted"); }

    std::vector<std::string> calls;
    qel::vector<JSVariable> lastArguments;
};

JSVariable Array(std::initializer_list<JSVariable> values) {
    return JSVariable::MakeArray(qel::vector<JSVariable>(values));
}

// Every type, with arrays nested in arrays and functions inside them.
JSVariable EveryType() {
    // The function ids are small on purpose: the dictionary form carries only 32 bits of an id, so
    // 7 and 9 survive a round trip that a larger id would not. The accented letter is two bytes of
    // UTF-8 and checks the text conversion; the empty string and the empty array must not turn
    // into null.
    return Array({JSVariable::MakeNull(), JSVariable::MakeBool(true), JSVariable::MakeBool(false),
                  JSVariable::MakeDouble(-0.125), JSVariable::MakeString(""),
                  JSVariable::MakeString("h\xC3\xA9llo"), JSVariable::MakeFunction(7), Array({}),
                  Array({Array({JSVariable::MakeString("deep"), JSVariable::MakeFunction(9)}),
                         JSVariable::MakeDouble(1e300)})});
}

// An array nested depth - 1 times around a string: depth levels in all.
JSVariable Nested(int depth) {
    JSVariable v = JSVariable::MakeString("core");
    // Starts at 1 because the string is itself a level: depth 1 is the bare string, and depth 3 is
    // [["core"]].
    for (int i = 1; i < depth; ++i) {
        v = Array({v});
    }
    return v;
}

// The same shape as Nested, written directly in dictionary form around a null. It doesn't pass
// through JSVariableToDictionary, which cuts values at the depth limit, so it can produce input
// deeper than the builders ever send.
CefRefPtr<CefDictionaryValue> NestedDictionary(int depth) {
    CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
    d->SetString("type", "null");
    for (int i = 1; i < depth; ++i) {
        CefRefPtr<CefListValue> list = CefListValue::Create();
        list->SetDictionary(0, d);
        CefRefPtr<CefDictionaryValue> outer = CefDictionaryValue::Create();
        outer->SetString("type", "array");
        outer->SetList("value", list);
        // The finished level becomes the content of the next one. Setting a value that nobody owns
        // hands it over to its container, so from here on only the outermost dictionary may be
        // used.
        d = outer;
    }
    return d;
}

TEST(CefMessageSerializerTest, BrowserToRendererRoundTrips) {
    RecordingRenderer renderer;
    CefMessageSerializer codec(&renderer);
    EXPECT_FALSE(codec.IsBrowserMode());

    qel::vector<JSVariable> arguments;
    arguments.push_back(JSVariable::MakeString("first"));
    arguments.push_back(JSVariable::MakeDouble(2));
    arguments.push_back(EveryType());

    // One message per builder, in the same order as the expected lines below. The callback ids are
    // chosen to need the high half (0x0000000100000002) and the top bit of the low half
    // (0x0000000080000000).
    const CefRefPtr<CefProcessMessage> messages[] = {
        CefMessageSerializer::CreateRegJSFuncMessage("window.scene", "notify", true),
        CefMessageSerializer::CreateRegJSVarMessage("window.scene.cfg", "value", false,
                                                    EveryType()),
        CefMessageSerializer::CreateExecuteJSCallbackMessage(0x0000000100000002ull, arguments),
        CefMessageSerializer::CreateCleanupJSCallbackMessage(0x0000000080000000ull),
        CefMessageSerializer::CreateAddWlEntryMessage("https://a\\.com/.*", 12, true),
        CefMessageSerializer::CreateCleanWlMessage(),
        CefMessageSerializer::CreateResetMessage(),
    };
    for (const auto& m : messages) {
        // A copy, as the receiving process gets one.
        codec.HandleMessage(m->Copy());
    }
    // The ids print in decimal: high half 1 and low half 2 give 1 * 4294967296 + 2 = 4294967298,
    // and 0x80000000 gives 2147483648, which shows that the low half did not turn negative on the
    // way.
    const std::vector<std::string> expected = {
        "RegJSFunc window.scene notify true",
        "RegJSVar window.scene.cfg value false",
        "ExecuteJSCallback 4294967298",
        "CleanupJSCallback 2147483648",
        "AddWlEntry https://a\\.com/.* 12 true",
        "CleanWl",
        "Reset",
    };
    EXPECT_EQ(renderer.calls, expected);
    EXPECT_EQ(renderer.lastValue, EveryType());
    ASSERT_EQ(renderer.lastArguments.size(), 3u);
    for (uint64_t i = 0; i < 3; ++i) {
        EXPECT_EQ(renderer.lastArguments[i], arguments[i]) << i;
    }
}

// Pins the names and argument positions themselves. A round trip alone would still pass if builder
// and reader changed together, but the two ends run in different processes and have to agree on
// this layout.
TEST(CefMessageSerializerTest, MessageNamesAndArgumentPositions) {
    CefRefPtr<CefProcessMessage> m =
        CefMessageSerializer::CreateRegJSVarMessage("s", "n", true, JSVariable::MakeBool(true));
    EXPECT_EQ(m->GetName().ToString(), "RegJSVar");
    CefRefPtr<CefListValue> args = m->GetArgumentList();
    EXPECT_EQ(args->GetSize(), 4u);
    EXPECT_EQ(args->GetString(0).ToString(), "s");
    EXPECT_EQ(args->GetString(1).ToString(), "n");
    EXPECT_TRUE(args->GetBool(2));
    EXPECT_EQ(args->GetDictionary(3)->GetString("type").ToString(), "bool");

    // The name on the wire is "CleanuJSCallback", unlike the builder's and the delegate's names.
    // The reader goes by this exact word, so a change has to reach both ends at once.
    EXPECT_EQ(CefMessageSerializer::CreateCleanupJSCallbackMessage(1)->GetName().ToString(),
              "CleanuJSCallback");
    // A callback without arguments still carries a list at position 2, after the two halves of the
    // id; a message that lacks the list is dropped.
    EXPECT_EQ(CefMessageSerializer::CreateExecuteJSCallbackMessage(1, {})
                  ->GetArgumentList()
                  ->GetList(2)
                  ->GetSize(),
              0u);
    m = CefMessageSerializer::CreateAddWlEntryMessage("e", 8, false);
    // The flags must travel as an int and the regex mark as a bool, because the reader checks the
    // type at each position and does not convert.
    EXPECT_EQ(m->GetArgumentList()->GetType(1), VTYPE_INT);
    EXPECT_EQ(m->GetArgumentList()->GetType(2), VTYPE_BOOL);
    m = CefMessageSerializer::CreateOnDiagMsgMessage(3, "line");
    EXPECT_EQ(m->GetName().ToString(), "OnDiagMsg");
    EXPECT_EQ(m->GetArgumentList()->GetInt(0), 3);
    EXPECT_EQ(m->GetArgumentList()->GetString(1).ToString(), "line");
    EXPECT_EQ(CefMessageSerializer::CreateOnWlClearedMessage()->GetName().ToString(),
              "OnWlCleared");
    EXPECT_EQ(CefMessageSerializer::CreateOnResetCompletedMessage()->GetName().ToString(),
              "OnResetCompleted");
}

TEST(CefMessageSerializerTest, RendererToBrowserRoundTrips) {
    RecordingBrowser browser;
    CefMessageSerializer codec(&browser);
    EXPECT_TRUE(codec.IsBrowserMode());

    CefRefPtr<CefListValue> list = CefListValue::Create();
    list->SetDictionary(0, CefMessageSerializer::JSVariableToDictionary(EveryType()));
    list->SetDictionary(1, CefMessageSerializer::JSVariableToDictionary(JSVariable::MakeNull()));
    codec.HandleMessage(CefMessageSerializer::CreateOnJSFuncCalledMessage("notify", list)->Copy());
    codec.HandleMessage(CefMessageSerializer::CreateOnDiagMsgMessage(4, "bad thing")->Copy());
    codec.HandleMessage(CefMessageSerializer::CreateOnWlClearedMessage());
    codec.HandleMessage(CefMessageSerializer::CreateOnResetCompletedMessage());
    // A null list is sent as an empty one, since the reader refuses a message without a list. It
    // comes last so that the arguments recorded for the first call must have been replaced.
    codec.HandleMessage(CefMessageSerializer::CreateOnJSFuncCalledMessage("empty", nullptr));

    const std::vector<std::string> expected = {
        "OnRegisteredFunctionCalled notify", "OnDiagMsg 4 bad thing", "OnWlCleared",
        "OnResetCompleted", "OnRegisteredFunctionCalled empty"};
    EXPECT_EQ(browser.calls, expected);
    EXPECT_TRUE(browser.lastArguments.empty());

    // Sends the same list a second time: the builder has to leave the caller's list usable, or the
    // two arguments would not arrive here.
    codec.HandleMessage(CefMessageSerializer::CreateOnJSFuncCalledMessage("notify", list));
    ASSERT_EQ(browser.lastArguments.size(), 2u);
    EXPECT_EQ(browser.lastArguments[0], EveryType());
    EXPECT_EQ(browser.lastArguments[1].GetType(), JSVariableType::Null);
}

TEST(CefMessageSerializerTest, StringsAreCutAtTheFirstNul) {
    RecordingBrowser browser;
    CefMessageSerializer codec(&browser);
    CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("OnDiagMsg");
    m->GetArgumentList()->SetInt(0, 2);
    const char text[] = "shown\0hidden";
    // The explicit length, 12 without the terminator, puts the NUL and the text behind it into the
    // message. The cut to "shown" thus happens on the receiving side and not while the message is
    // built.
    m->GetArgumentList()->SetString(1, CefString(text, sizeof(text) - 1));
    codec.HandleMessage(m);
    ASSERT_EQ(browser.calls.size(), 1u);
    EXPECT_EQ(browser.calls[0], "OnDiagMsg 2 shown");
}

TEST(CefMessageSerializerTest, CallbackIdTravelsAsTwoIntsHighFirst) {
    struct Case {
        uint64_t id;
        int32_t high;
        int32_t low;
    };
    // The cases sit where sign handling can go wrong. For 0x0000000080000000 the low int is
    // INT32_MIN; widened with its sign it would fill the high half with ones and yield
    // 0xFFFFFFFF80000000. In the last case the low half 0xFFFFFFFE travels as -2 and the high half
    // as INT32_MIN.
    const Case cases[] = {
        {0x0000000100000002ull, 1, 2},         {0x0000000080000000ull, 0, INT32_MIN},
        {0xFFFFFFFFFFFFFFFFull, -1, -1},       {0, 0, 0},
        {0x7FFFFFFF00000001ull, INT32_MAX, 1}, {0x80000000FFFFFFFEull, INT32_MIN, -2},
    };
    for (const Case& c : cases) {
        RecordingRenderer renderer;
        CefMessageSerializer codec(&renderer);
        CefRefPtr<CefProcessMessage> cleanup =
            CefMessageSerializer::CreateCleanupJSCallbackMessage(c.id);
        CefRefPtr<CefProcessMessage> execute =
            CefMessageSerializer::CreateExecuteJSCallbackMessage(c.id, {});
        // Both message kinds share the id layout, so each id is checked as raw ints first and then
        // as the value rebuilt by the reader.
        for (const auto& m : {cleanup, execute}) {
            EXPECT_EQ(m->GetArgumentList()->GetInt(0), c.high) << c.id;
            EXPECT_EQ(m->GetArgumentList()->GetInt(1), c.low) << c.id;
            codec.HandleMessage(m);
        }
        const std::vector<std::string> expected = {"CleanupJSCallback " + std::to_string(c.id),
                                                   "ExecuteJSCallback " + std::to_string(c.id)};
        EXPECT_EQ(renderer.calls, expected);
    }
}

TEST(CefMessageSerializerTest, DictionaryFormOfEachType) {
    using S = CefMessageSerializer;
    CefRefPtr<CefDictionaryValue> d = S::JSVariableToDictionary(JSVariable::MakeNull());
    EXPECT_EQ(d->GetString("type").ToString(), "null");
    // Null is stated by the type word alone; the same holds for a null inside an array, whose
    // dictionary has just one key.
    EXPECT_FALSE(d->HasKey("value"));

    d = S::JSVariableToDictionary(JSVariable::MakeBool(true));
    EXPECT_EQ(d->GetString("type").ToString(), "bool");
    EXPECT_EQ(d->GetType("value"), VTYPE_BOOL);

    d = S::JSVariableToDictionary(JSVariable::MakeDouble(3.5));
    EXPECT_EQ(d->GetString("type").ToString(), "double");
    EXPECT_EQ(d->GetType("value"), VTYPE_DOUBLE);

    d = S::JSVariableToDictionary(JSVariable::MakeString("t"));
    EXPECT_EQ(d->GetString("type").ToString(), "string");
    EXPECT_EQ(d->GetString("value").ToString(), "t");

    // Only the low half of the id travels.
    d = S::JSVariableToDictionary(JSVariable::MakeFunction(0x0000000100000005ull));
    EXPECT_EQ(d->GetString("type").ToString(), "function");
    EXPECT_EQ(d->GetType("value"), VTYPE_INT);
    EXPECT_EQ(d->GetInt("value"), 5);

    d = S::JSVariableToDictionary(Array({JSVariable::MakeNull(), JSVariable::MakeString("text")}));
    EXPECT_EQ(d->GetString("type").ToString(), "array");
    // Each element is a complete dictionary with its own type word, so a reader handles nested
    // values exactly like top-level ones.
    CefRefPtr<CefListValue> list = d->GetList("value");
    ASSERT_EQ(list->GetSize(), 2u);
    EXPECT_EQ(list->GetDictionary(0)->GetString("type").ToString(), "null");
    EXPECT_EQ(list->GetDictionary(0)->GetSize(), 1u);
    EXPECT_EQ(list->GetDictionary(1)->GetString("type").ToString(), "string");
    EXPECT_EQ(list->GetDictionary(1)->GetString("value").ToString(), "text");
    EXPECT_EQ(S::DictionaryToJSVariable(d),
              Array({JSVariable::MakeNull(), JSVariable::MakeString("text")}));
}

TEST(CefMessageSerializerTest, DictionaryToJSVariableEdges) {
    using S = CefMessageSerializer;
    CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
    d->SetString("type", "function");
    // The 32-bit id is widened with its sign: -1 becomes 64 one bits, and INT32_MIN becomes
    // 0xFFFFFFFF80000000. This differs from the callback id of a message, which is put together
    // from two ints.
    d->SetInt("value", -1);
    EXPECT_EQ(S::DictionaryToJSVariable(d).GetFunctionId(), 0xFFFFFFFFFFFFFFFFull);
    d->SetInt("value", INT32_MIN);
    EXPECT_EQ(S::DictionaryToJSVariable(d).GetFunctionId(), 0xFFFFFFFF80000000ull);

    // Unknown and missing type words read as null.
    for (const char* word : {"object", "Bool", "", "undefined"}) {
        CefRefPtr<CefDictionaryValue> u = CefDictionaryValue::Create();
        u->SetString("type", word);
        u->SetBool("value", true);
        EXPECT_EQ(S::DictionaryToJSVariable(u).GetType(), JSVariableType::Null) << word;
    }
    EXPECT_EQ(S::DictionaryToJSVariable(CefDictionaryValue::Create()).GetType(),
              JSVariableType::Null);
    EXPECT_EQ(S::DictionaryToJSVariable(nullptr).GetType(), JSVariableType::Null);

    // A double sent as an int still reads.
    d = CefDictionaryValue::Create();
    d->SetString("type", "double");
    // The engine may hold a whole number as an int, so the reader of a double value accepts both
    // types.
    d->SetInt("value", 4);
    EXPECT_EQ(S::DictionaryToJSVariable(d).GetDouble(), 4.0);

    // An array without a list is an empty array.
    d = CefDictionaryValue::Create();
    d->SetString("type", "array");
    const JSVariable empty = S::DictionaryToJSVariable(d);
    EXPECT_TRUE(empty.IsArray());
    EXPECT_TRUE(empty.ElementsRef().empty());
}

TEST(CefMessageSerializerTest, NestingIsBoundedInConversions) {
    using S = CefMessageSerializer;
    const int limit = S::kMaxJSValueDepth;
    // A value of exactly the permitted depth passes through both conversions unchanged, so the
    // limit itself is still allowed.
    EXPECT_EQ(S::DictionaryToJSVariable(S::JSVariableToDictionary(Nested(limit))), Nested(limit));

    LogCapture log;
    // One level too deep: the array at the limit becomes null, with a warning.
    const JSVariable cut = S::DictionaryToJSVariable(S::JSVariableToDictionary(Nested(limit + 1)));
    EXPECT_TRUE(log.Has("VRX_Browser", "deeper values sent as null"));
    JSVariable walk = cut;
    int depth = 1;
    // Counts the levels that are left. With a limit of 3, [[["core"]]] has four levels and comes
    // back as [[null]]: the count starts at 1, passes two arrays and stops at 3, on the null. The
    // element is copied out before the array that holds it is replaced.
    while (walk.IsArray() && walk.ElementsRef().size() == 1) {
        JSVariable next = walk.ElementsRef()[0];
        walk = next;
        ++depth;
    }
    EXPECT_EQ(depth, limit);
    EXPECT_EQ(walk.GetType(), JSVariableType::Null);

    // Reading has its own bound, tried with a dictionary the writer would not have produced. The
    // direct conversion cuts the value and warns, whereas HandleMessage refuses a whole message
    // that is too deep.
    const JSVariable read = S::DictionaryToJSVariable(NestedDictionary(limit + 30));
    EXPECT_TRUE(read.IsArray());
    EXPECT_TRUE(log.Has("VRX_Browser", "deeper values read as null"));
}

TEST(CefMessageSerializerTest, NamesOfTheOtherDirectionAreRefused) {
    RecordingBrowser browser;
    CefMessageSerializer browserCodec(&browser);
    RecordingRenderer renderer;
    CefMessageSerializer rendererCodec(&renderer);
    LogCapture log;

    // Names of the renderer direction, an unknown one, one in the wrong case and an empty one. The
    // expected line quotes the name, which ties each check to its own message although all share
    // one capture.
    for (const char* name : {"Reset", "RegJSFunc", "CleanWl", "Nope", "onwlcleared", ""}) {
        browserCodec.HandleMessage(CefProcessMessage::Create(name));
        EXPECT_TRUE(log.Has("VRX_Browser",
                            std::string("unknown browser message name. | Name: '") + name + "'"))
            << name;
    }
    // "CleanupJSCallback" belongs here because the word the renderer codec knows is
    // "CleanuJSCallback".
    for (const char* name : {"OnWlCleared", "OnDiagMsg", "CleanupJSCallback", "reset"}) {
        rendererCodec.HandleMessage(CefProcessMessage::Create(name));
        EXPECT_TRUE(log.Has("VRX_Browser",
                            std::string("unknown renderer message name. | Name: '") + name + "'"))
            << name;
    }
    EXPECT_TRUE(browser.calls.empty());
    EXPECT_TRUE(renderer.calls.empty());
    // A refused name is logged as an error and not merely as a warning; the last line stems from
    // "reset".
    EXPECT_EQ(log.lines.back().level, LogLevel::ERROR);
}

// Each message with one argument missing or of another type.
struct BadCase {
    const char* name;
    // The type to place at each position, in order; a shorter list than the message needs stands
    // for missing arguments.
    std::vector<cef_value_type_t> args;
};

// Fills each position with a harmless value of the requested type, so that only the type or the
// count can be the cause of a refusal. VTYPE_NULL takes the default branch and stores an explicit
// null.
CefRefPtr<CefProcessMessage> BuildBad(const BadCase& c) {
    CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create(c.name);
    CefRefPtr<CefListValue> args = m->GetArgumentList();
    for (size_t i = 0; i < c.args.size(); ++i) {
        switch (c.args[i]) {
            case VTYPE_STRING:
                args->SetString(i, "x");
                break;
            case VTYPE_INT:
                args->SetInt(i, 1);
                break;
            case VTYPE_BOOL:
                args->SetBool(i, true);
                break;
            case VTYPE_DOUBLE:
                args->SetDouble(i, 1);
                break;
            case VTYPE_LIST:
                args->SetList(i, CefListValue::Create());
                break;
            case VTYPE_DICTIONARY:
                args->SetDictionary(i, CefDictionaryValue::Create());
                break;
            default:
                args->SetNull(i);
                break;
        }
    }
    return m;
}

TEST(CefMessageSerializerTest, MalformedRendererMessagesAreDropped) {
    // Types are compared strictly: a bool is no int for AddWlEntry, nor is a double for the low
    // half of a callback id. A null at a required position counts as a wrong type as well.
    const BadCase cases[] = {
        {"RegJSFunc", {}},
        {"RegJSFunc", {VTYPE_STRING, VTYPE_STRING}},
        {"RegJSFunc", {VTYPE_STRING, VTYPE_INT, VTYPE_BOOL}},
        {"RegJSVar", {VTYPE_STRING, VTYPE_STRING, VTYPE_BOOL}},
        {"RegJSVar", {VTYPE_STRING, VTYPE_STRING, VTYPE_BOOL, VTYPE_LIST}},
        {"RegJSExt", {VTYPE_STRING, VTYPE_STRING, VTYPE_INT}},
        {"ExecuteJSCallback", {VTYPE_INT, VTYPE_INT}},
        {"ExecuteJSCallback", {VTYPE_INT, VTYPE_DOUBLE, VTYPE_LIST}},
        {"ExecuteJSCallback", {VTYPE_INT, VTYPE_INT, VTYPE_DICTIONARY}},
        {"CleanuJSCallback", {VTYPE_INT}},
        {"CleanuJSCallback", {VTYPE_STRING, VTYPE_INT}},
        {"AddWlEntry", {VTYPE_STRING, VTYPE_BOOL, VTYPE_BOOL}},
        {"AddWlEntry", {VTYPE_NULL, VTYPE_INT, VTYPE_BOOL}},
    };
    for (const BadCase& c : cases) {
        // A fresh delegate, codec and capture for each case, because the same name occurs several
        // times and an earlier log line would otherwise satisfy a later check.
        RecordingRenderer renderer;
        CefMessageSerializer codec(&renderer);
        LogCapture log;
        codec.HandleMessage(BuildBad(c));
        EXPECT_TRUE(renderer.calls.empty()) << c.name;
        EXPECT_TRUE(log.Has("VRX_Browser", std::string("invalid renderer message arguments. | "
                                                       "Name: '") +
                                               c.name + "'"))
            << c.name;
    }
}

TEST(CefMessageSerializerTest, MalformedBrowserMessagesAreDropped) {
    // The name alone is not enough for OnJSFuncCalled: a call without arguments has to bring an
    // empty list. A dictionary in place of the list is refused too.
    const BadCase cases[] = {
        {"OnJSFuncCalled", {}},
        {"OnJSFuncCalled", {VTYPE_STRING}},
        {"OnJSFuncCalled", {VTYPE_INT, VTYPE_LIST}},
        {"OnJSFuncCalled", {VTYPE_STRING, VTYPE_DICTIONARY}},
        {"OnDiagMsg", {VTYPE_INT}},
        {"OnDiagMsg", {VTYPE_STRING, VTYPE_STRING}},
        {"OnDiagMsg", {VTYPE_DOUBLE, VTYPE_STRING}},
    };
    for (const BadCase& c : cases) {
        RecordingBrowser browser;
        CefMessageSerializer codec(&browser);
        LogCapture log;
        codec.HandleMessage(BuildBad(c));
        EXPECT_TRUE(browser.calls.empty()) << c.name;
        EXPECT_TRUE(
            log.Has("VRX_Browser",
                    std::string("invalid browser message arguments. | Name: '") + c.name + "'"))
            << c.name;
    }
}

TEST(CefMessageSerializerTest, ArrayElementsThatAreNoDictionaryDropTheMessage) {
    RecordingBrowser browser;
    CefMessageSerializer codec(&browser);
    LogCapture log;

    // A top-level argument that is no dictionary.
    CefRefPtr<CefListValue> list = CefListValue::Create();
    // The first argument is valid, so the message is refused only if the check goes on to the
    // second. Nothing is delivered in part: one bad argument drops the whole call.
    list->SetDictionary(0, CefMessageSerializer::JSVariableToDictionary(JSVariable::MakeBool(1)));
    list->SetString(1, "raw");
    codec.HandleMessage(CefMessageSerializer::CreateOnJSFuncCalledMessage("f", list));

    // An array element, two levels down, that is no dictionary.
    CefRefPtr<CefListValue> inner = CefListValue::Create();
    // The plain int ends up inside two arrays, so the check has to descend through every level;
    // looking at the direct arguments alone would accept this message.
    inner->SetInt(0, 3);
    CefRefPtr<CefDictionaryValue> array = CefDictionaryValue::Create();
    array->SetString("type", "array");
    array->SetList("value", inner);
    CefRefPtr<CefListValue> wrapper = CefListValue::Create();
    wrapper->SetDictionary(0, array);
    CefRefPtr<CefDictionaryValue> outer = CefDictionaryValue::Create();
    outer->SetString("type", "array");
    outer->SetList("value", wrapper);
    CefRefPtr<CefListValue> args = CefListValue::Create();
    args->SetDictionary(0, outer);
    codec.HandleMessage(CefMessageSerializer::CreateOnJSFuncCalledMessage("g", args));

    EXPECT_TRUE(browser.calls.empty());
    EXPECT_TRUE(
        log.Has("VRX_Browser", "invalid browser message arguments. | Name: 'OnJSFuncCalled'"));

    RecordingRenderer renderer;
    CefMessageSerializer rendererCodec(&renderer);
    // Starts from a well-formed message, so that the value put at position 3 is the only reason
    // for a refusal.
    CefRefPtr<CefProcessMessage> m =
        CefMessageSerializer::CreateRegJSVarMessage("s", "n", false, JSVariable::MakeNull());
    m->GetArgumentList()->SetDictionary(3, outer);
    rendererCodec.HandleMessage(m);
    EXPECT_TRUE(renderer.calls.empty());
    EXPECT_TRUE(log.Has("VRX_Browser", "invalid renderer message arguments. | Name: 'RegJSVar'"));
}

TEST(CefMessageSerializerTest, DeeplyNestedValuesDropTheMessage) {
    const int tooDeep = CefMessageSerializer::kMaxJSValueDepth + 1;
    LogCapture log;

    RecordingBrowser browser;
    CefMessageSerializer codec(&browser);
    CefRefPtr<CefListValue> list = CefListValue::Create();
    // Exactly at the limit the message must still arrive. Together with the next one, a single
    // level deeper, this fixes the boundary from both sides.
    list->SetDictionary(0, NestedDictionary(CefMessageSerializer::kMaxJSValueDepth));
    codec.HandleMessage(CefMessageSerializer::CreateOnJSFuncCalledMessage("ok", list));
    ASSERT_EQ(browser.calls.size(), 1u);

    list->SetDictionary(0, NestedDictionary(tooDeep));
    codec.HandleMessage(CefMessageSerializer::CreateOnJSFuncCalledMessage("deep", list));
    // Still the one call from before: the message that is too deep is dropped whole, not delivered
    // with a shortened value.
    EXPECT_EQ(browser.calls.size(), 1u);
    EXPECT_TRUE(log.Has("VRX_Browser",
                        "JS value nested too deeply in browser message. | Name: 'OnJSFuncCalled'"));

    RecordingRenderer renderer;
    CefMessageSerializer rendererCodec(&renderer);
    // The builder can't send a value that is too deep, because it cuts it, so a valid message is
    // built first and its value replaced afterwards. The callback message below is prepared the
    // same way through its argument list.
    CefRefPtr<CefProcessMessage> var =
        CefMessageSerializer::CreateRegJSVarMessage("s", "n", false, JSVariable::MakeNull());
    var->GetArgumentList()->SetDictionary(3, NestedDictionary(tooDeep + 100));
    rendererCodec.HandleMessage(var);
    CefRefPtr<CefProcessMessage> exec = CefMessageSerializer::CreateExecuteJSCallbackMessage(1, {});
    CefRefPtr<CefListValue> execArgs = CefListValue::Create();
    execArgs->SetDictionary(0, NestedDictionary(tooDeep));
    exec->GetArgumentList()->SetList(2, execArgs);
    rendererCodec.HandleMessage(exec);
    EXPECT_TRUE(renderer.calls.empty());
    EXPECT_TRUE(log.Has("VRX_Browser",
                        "JS value nested too deeply in renderer message. | Name: 'RegJSVar'"));
    EXPECT_TRUE(
        log.Has("VRX_Browser",
                "JS value nested too deeply in renderer message. | Name: 'ExecuteJSCallback'"));
}

TEST(CefMessageSerializerTest, WhatTheBuildersAcceptIsReceived) {
    const int limit = CefMessageSerializer::kMaxJSValueDepth;
    RecordingRenderer renderer;
    CefMessageSerializer rendererCodec(&renderer);
    // Depths on both sides of the limit. Beyond it the builder puts null in place of what is too
    // deep, so the receiver never sees more than the limit and both messages arrive each time;
    // without that cut the receiver would drop them.
    for (int depth : {limit - 1, limit, limit + 1, limit + 40}) {
        SCOPED_TRACE(depth);
        renderer.calls.clear();
        rendererCodec.HandleMessage(
            CefMessageSerializer::CreateExecuteJSCallbackMessage(1, {Nested(depth)}));
        rendererCodec.HandleMessage(
            CefMessageSerializer::CreateRegJSVarMessage("s", "n", false, Nested(depth)));
        EXPECT_EQ(renderer.calls.size(), 2u);
    }
    // An empty array at the limit has no elements beyond it and goes as it is.
    JSVariable empty = Array({});
    // Wraps the empty array limit - 1 times, which makes limit levels with an array as the deepest
    // one. Only an array at the limit that has elements needs to be cut.
    for (int i = 1; i < limit; ++i) {
        empty = Array({empty});
    }
    renderer.calls.clear();
    // Created only now, since the loop above causes the very warning that must be absent here.
    LogCapture log;
    rendererCodec.HandleMessage(CefMessageSerializer::CreateExecuteJSCallbackMessage(1, {empty}));
    EXPECT_EQ(renderer.calls.size(), 1u);
    EXPECT_FALSE(log.Has("VRX_Browser", "deeper values sent as null"));
}

TEST(CefMessageSerializerTest, ExtraArgumentsAndNullMessagesAreHarmless) {
    RecordingRenderer renderer;
    CefMessageSerializer codec(&renderer);
    CefRefPtr<CefProcessMessage> m = CefMessageSerializer::CreateAddWlEntryMessage("e", 8, false);
    // Position 3 lies behind the three arguments the message needs. The reader demands a minimum
    // and ignores the rest, so the call arrives unchanged.
    m->GetArgumentList()->SetString(3, "extra");
    codec.HandleMessage(m);
    // A null message is ignored without reaching the delegate, which is why exactly one call is
    // expected.
    codec.HandleMessage(nullptr);
    ASSERT_EQ(renderer.calls.size(), 1u);
    EXPECT_EQ(renderer.calls[0], "AddWlEntry e 8 false");
}

}  // namespace
}  // namespace browser
}  // namespace vrx

/*
 * Drives SceneMessageHandler with JSON texts and checks both directions of the codec. For reading,
 * the CodecTest fixture fills the handler slots with lambdas that turn a call into one line of
 * text, while a LogRecorder collects the complaints; Handle clears both and passes one text in,
 * after which a test compares calls and log lines. The tables kComplete and kMissingText supply
 * messages and expected texts by code, and WithMember derives altered variants from them. For
 * writing, WriterTest compares the emitted text literally and then against the member lists that
 * FindSceneMessageInfo returns.
 */
#include "scene/scene_message_handler.h"

#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "scene/protocol.h"
#include "scene/tests/codec/log_recorder.h"

namespace vrx {
namespace scene {
namespace {

using testing::LogRecorder;

// GCC takes the attribute on a declaration but not in this place on a definition, hence the two
// steps. It lets the compiler check the arguments against the format string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    // Longer text is cut to 511 characters plus the terminator, because vsnprintf keeps within the
    // given size. An expected line must therefore stay below 512 characters.
    char buffer[512];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}

// Every slot records one line describing its arguments.
class CodecTest : public ::testing::Test {
protected:
    // Members are built in the order of their declaration: calls_, log_, codec_. The sink is thus
    // in place before the handler exists, and at destruction the handler goes first, so its slots
    // do not outlive the vector they write to.
    CodecTest() : log_("VRX_Scene"), codec_(MakeHandlers(&calls_)) {}

    // The lambdas keep the bare pointer, so the vector object must outlive the handlers and stay
    // at its address. Clearing it between messages is fine.
    static SceneServiceHandlers MakeHandlers(std::vector<std::string>* calls) {
        SceneServiceHandlers h;
        h.onShutdown = [calls]() { calls->push_back("Shutdown"); };
        h.onResizeStart = [calls](int32_t reqId, Vec2D&& size) {
            calls->push_back(Format("ResizeStart reqId=%d size=%d,%d", reqId, size.x, size.y));
        };
        h.onAddBufferTextureCompleted = [calls](int32_t id, bool success) {
            // A bool is promoted to int when it goes through the ellipsis, so %d prints true as 1
            // and false as 0.
            calls->push_back(Format("AddBufferTextureCompleted id=%d success=%d", id, success));
        };
        h.onResizeBufferTextureCompleted = [calls](int32_t id, int32_t reqId, bool success) {
            calls->push_back(Format("ResizeBufferTextureCompleted id=%d reqId=%d success=%d", id,
                                    reqId, success));
        };
        h.onKeyboardEvent = [calls](int32_t key, InputEventType type, int32_t character,
                                    uint32_t modifiers) {
            // Enumerators are printed as numbers, so that an expected line shows the same value as
            // the JSON: "event_type":1 becomes type=1.
            calls->push_back(Format("KeyboardEvent key=%d type=%d char=%d mods=%u", key,
                                    static_cast<int>(type), character, modifiers));
        };
        h.onCharacterEvent = [calls](int32_t character, uint32_t modifiers) {
            calls->push_back(Format("CharacterEvent char=%d mods=%u", character, modifiers));
        };
        h.onMouseMoveEvent = [calls](Vec2D&& pos, uint32_t modifiers) {
            calls->push_back(Format("MouseMoveEvent pos=%d,%d mods=%u", pos.x, pos.y, modifiers));
        };
        h.onMouseButtonEvent = [calls](MouseButton button, InputEventType type, Vec2D&& pos,
                                       uint32_t modifiers) {
            calls->push_back(Format("MouseButtonEvent button=%d type=%d pos=%d,%d mods=%u",
                                    static_cast<int>(button), static_cast<int>(type), pos.x, pos.y,
                                    modifiers));
        };
        h.onMouseWheelEvent = [calls](int32_t delta, Vec2D&& pos, uint32_t modifiers) {
            calls->push_back(Format("MouseWheelEvent delta=%d pos=%d,%d mods=%u", delta, pos.x,
                                    pos.y, modifiers));
        };
        h.onSceneAssetResponse = [calls](int32_t reqId, qel::basic_string&& guid, uint64_t size) {
            // uint64_t is unsigned long on some platforms and unsigned long long on others; the
            // cast makes %llu match on both.
            calls->push_back(Format("SceneAssetResponse reqId=%d guid=%s size=%llu", reqId,
                                    guid.c_str(), static_cast<unsigned long long>(size)));
        };
        h.onImeSetComposition = [calls](qel::basic_string&& text, Range&& repl, Range&& sel,
                                        Range&& under, Color&& color, Color&& back, bool thick) {
            // Colours are printed as red, green, blue, alpha, whereas the message packs alpha into
            // the top byte. For example -16776961 has the bits 0xFF0000FF and prints as
            // 0,0,255,255.
            calls->push_back(
                Format("ImeSet text=%s repl=%d,%d sel=%d,%d under=%d,%d color=%d,%d,%d,%d "
                       "back=%d,%d,%d,%d thick=%d",
                       text.c_str(), repl.from, repl.to, sel.from, sel.to, under.from, under.to,
                       color.r, color.g, color.b, color.a, back.r, back.g, back.b, back.a, thick));
        };
        h.onImeCommitText = [calls](qel::basic_string&& text, Range&& repl, int32_t cursor) {
            calls->push_back(Format("ImeCommit text=%s repl=%d,%d cursor=%d", text.c_str(),
                                    repl.from, repl.to, cursor));
        };
        h.onImeFinishComposing = [calls](bool keep) {
            calls->push_back(Format("ImeFinish keep=%d", keep));
        };
        h.onImeCancelComposition = [calls]() { calls->push_back("ImeCancel"); };
        h.onUserMessage = [calls](qel::basic_string&& text) {
            calls->push_back(Format("UserMessage msg=%s", text.c_str()));
        };
        return h;
    }

    void Handle(const std::string& text) {
        // Both records are emptied first, so what a test compares afterwards comes from this one
        // text. A test that sends several messages has to check each result before the next call.
        calls_.clear();
        log_.Clear();
        codec_.HandleMessage(qel::basic_string(text.data(), text.size()));
    }

    std::vector<std::string> calls_;
    LogRecorder log_;
    SceneMessageHandler codec_;
};

using Lines = std::vector<std::string>;

// One complete message of every code the host reads, and the call it must make.
struct CompleteCase {
    // Must equal the "type" inside json, because FindComplete searches by this field while the
    // handler sees the text alone.
    int32_t code;
    const char* json;
    // Compared character for character with the line a slot from MakeHandlers records, so a change
    // to a format there needs the same change here.
    const char* call;
};

// Codes 0 to 13 sit at the index equal to their code, and code 30 follows at index 14. The parse
// buffer test relies on this when it takes rows 10 and 3 by index, so a new row must not shift
// them. Some values are chosen for their width: the asset size 5000000000 exceeds 4294967295 and
// would be cut in 32 bits, and the two IME colours arrive once signed and once unsigned.
const CompleteCase kComplete[] = {
    {0, R"({"type":0})", "Shutdown"},
    {1, R"({"type":1,"id":7,"success":true})", "AddBufferTextureCompleted id=7 success=1"},
    {2, R"({"type":2,"id":7,"reqId":3,"success":false})",
     "ResizeBufferTextureCompleted id=7 reqId=3 success=0"},
    {3, R"({"type":3,"reqId":9,"width":800,"height":600})", "ResizeStart reqId=9 size=800,600"},
    {4, R"({"type":4,"key_code":65,"event_type":1,"character":97,"modifiers":3})",
     "KeyboardEvent key=65 type=1 char=97 mods=3"},
    {5, R"({"type":5,"character":233,"modifiers":2})", "CharacterEvent char=233 mods=2"},
    {6, R"({"type":6,"x_pos":-5,"y_pos":10,"modifiers":64})", "MouseMoveEvent pos=-5,10 mods=64"},
    {7, R"({"type":7,"button":2,"event_type":0,"x_pos":1,"y_pos":2,"modifiers":128})",
     "MouseButtonEvent button=2 type=0 pos=1,2 mods=128"},
    {8, R"({"type":8,"delta":-120,"x_pos":3,"y_pos":4,"modifiers":0})",
     "MouseWheelEvent delta=-120 pos=3,4 mods=0"},
    {9, R"({"type":9,"req_id":11,"guid":"abc-def","size":5000000000})",
     "SceneAssetResponse reqId=11 guid=abc-def size=5000000000"},
    {10,
     R"({"type":10,"text":"h\u00e9llo","replacement_from":1,"replacement_to":2,"select_from":3,)"
     R"("select_to":4,"under_from":5,"under_to":6,"under_color":-16776961,)"
     R"("under_back_color":2164195328,"under_thick":true})",
     "ImeSet text=h\xc3\xa9llo repl=1,2 sel=3,4 under=5,6 color=0,0,255,255 back=255,0,0,128 "
     "thick=1"},
    {11, R"({"type":11,"text":"done","replace_from":-1,"replace_to":-1,"relative_cursor_pos":4})",
     "ImeCommit text=done repl=-1,-1 cursor=4"},
    {12, R"({"type":12,"keep_selection":true})", "ImeFinish keep=1"},
    {13, R"({"type":13})", "ImeCancel"},
    {30, R"({"type":30,"msg":"{\"type\":1}"})", "UserMessage msg={\"type\":1}"},
};

// Codes 0 and 13 have no entry because they carry nothing but their type. Two tests also iterate
// over this map to decide which messages to damage, so an entry here needs a row in kComplete as
// well.
const std::map<int32_t, std::string> kMissingText = {
    {1, "Received add BufferTexture completed request with missing fields."},
    {2, "Received resize BufferTexture completed request with missing fields."},
    {3, "Received scene resize start with missing fields."},
    {4, "Received scene keyboard event with missing fields."},
    {5, "Received scene character event with missing fields."},
    {6, "Received scene mouse move event with missing fields."},
    {7, "Received scene mouse button event with missing fields."},
    {8, "Received scene mouse wheel event with missing fields."},
    {9, "Received an asset response with missing fields."},
    {10, "Received scene ime set event with missing fields."},
    {11, "Received scene ime commit event with missing fields."},
    {12, "Received scene ime finish event with missing fields."},
    {30, "Received scene user message with missing fields."},
};

// Returns null for a code without a row, such as 14. The coverage test uses that as its answer,
// whereas WithMember dereferences the result and so must be given a code from the table.
const CompleteCase* FindComplete(int32_t code) {
    for (const CompleteCase& c : kComplete) {
        if (c.code == code) {
            return &c;
        }
    }
    return nullptr;
}

// Produces compact JSON without whitespace, with the members in the order the document holds them.
// The size is passed along rather than searched for.
std::string Serialize(const rapidjson::Document& document) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// The complete message of a code with one member replaced (null value: removed).
std::string WithMember(int32_t code, const char* name, const char* valueJson) {
    // For code 3, removing "width" yields {"type":3,"reqId":9,"height":600}; with the value 1.5
    // the result is {"type":3,"reqId":9,"height":600,"width":1.5}.
    rapidjson::Document document;
    document.Parse(FindComplete(code)->json);
    // RapidJSON fills the gap with the last member, so the order can change: taking "reqId" out of
    // code 3 leaves type, height, width. The reader does not depend on the order, so the variants
    // stay usable.
    document.RemoveMember(name);
    if (valueJson != nullptr) {
        // The value is parsed with the target document's allocator, so that its strings and nested
        // nodes live as long as the document that takes them over. With an allocator of its own
        // they would be freed at the end of this block.
        rapidjson::Document value(&document.GetAllocator());
        value.Parse(valueJson);
        // The name is copied into the allocator, so the document does not depend on the caller's
        // pointer.
        rapidjson::Value key(name, document.GetAllocator());
        // AddMember moves key and value into the object and leaves both null, so neither may be
        // used afterwards.
        document.AddMember(key, static_cast<rapidjson::Value&>(value), document.GetAllocator());
    }
    return Serialize(document);
}

TEST_F(CodecTest, EveryClientMessageReachesItsSlotWithItsValues) {
    for (const CompleteCase& c : kComplete) {
        SCOPED_TRACE(c.json);
        Handle(c.json);
        // The whole vector is compared, so a second call from the same message fails the test just
        // like a missing one.
        EXPECT_EQ(calls_, Lines{c.call});
        EXPECT_TRUE(log_.lines().empty());
    }
}

TEST_F(CodecTest, TheTableCoversEveryMessageTheHostReads) {
    // The codes run without gaps from 0 to 30, and each must have an entry in the message table,
    // whichever side sends it.
    for (int32_t code = 0; code < kSceneMessageTypeCount; ++code) {
        const SceneMessageInfo* info = FindSceneMessageInfo(code);
        ASSERT_NE(info, nullptr);
        // A message that travels both ways counts as read too; code 30 is such a case, since it
        // has a row in kComplete and a writer as well.
        const bool read = info->direction != SceneMessageDirection::HostToClient;
        // The comparison works in both directions: a readable code without a row fails, and so
        // does a row for a code that the host merely sends.
        EXPECT_EQ(read, FindComplete(code) != nullptr) << info->name;
        if (read && info->memberCount > 0) {
            EXPECT_EQ(kMissingText.count(code), 1u) << info->name;
        }
    }
    // The nearest values outside the table on either side must give null, not the entry of a
    // neighbour.
    EXPECT_EQ(FindSceneMessageInfo(-1), nullptr);
    EXPECT_EQ(FindSceneMessageInfo(31), nullptr);
}

TEST_F(CodecTest, EachMissingMemberIsLoggedAndDropped) {
    for (const auto& entry : kMissingText) {
        const SceneMessageInfo* info = FindSceneMessageInfo(entry.first);
        // The member list leaves out "type". Removing that one would lead to the invalid JSON
        // report instead of the text expected here.
        for (int32_t i = 0; i < info->memberCount; ++i) {
            const std::string text = WithMember(entry.first, info->members[i].name, nullptr);
            SCOPED_TRACE(text);
            Handle(text);
            EXPECT_TRUE(calls_.empty());
            // One line for the whole message is expected, whichever member is gone; its text
            // depends on the code and does not name the member.
            EXPECT_EQ(log_.Messages(), Lines{entry.second});
            // Stops the test here if there is no line, because the next check takes element 0.
            ASSERT_EQ(log_.lines().size(), 1u);
            EXPECT_EQ(log_.lines()[0].level, LogLevel::ERROR);
        }
    }
}

// A member of the wrong JSON type counts as missing: the reader never reads through it.
TEST_F(CodecTest, AMemberOfTheWrongTypeCountsAsMissing) {
    for (const auto& entry : kMissingText) {
        const SceneMessageInfo* info = FindSceneMessageInfo(entry.first);
        for (int32_t i = 0; i < info->memberCount; ++i) {
            std::vector<const char*> wrong;
            // The wrong values depend on what the kind accepts, so that each list holds near
            // misses: numbers just outside the range, whole numbers written as fractions, and
            // other JSON types.
            switch (info->members[i].kind) {
                case SceneMemberKind::Int32:
                    // 2147483648 and -2147483649 lie one step outside the signed 32-bit range. 1.0
                    // is refused although it is whole, because RapidJSON stores a number with a
                    // decimal point as a double.
                    wrong = {R"("12")",     "1.5",  "1.0", "2147483648",
                             "-2147483649", "null", "[1]", "{}"};
                    break;
                case SceneMemberKind::UInt32:
                    // The accepted range joins the signed and unsigned ones, from -2147483648 to
                    // 4294967295, so the two outer numbers are one step beyond it. A plain -1 is
                    // missing from the list because it is valid for this kind.
                    wrong = {R"("12")", "1.5", "4294967296", "-2147483649", "true"};
                    break;
                case SceneMemberKind::UInt64:
                    // Unlike the 32-bit kind, this one has no signed form, so -1 is refused.
                    // 18446744073709551616 is 2 to the power of 64, one more than the type can
                    // hold.
                    wrong = {R"("12")", "1.5", "-1", "18446744073709551616"};
                    break;
                case SceneMemberKind::String:
                    wrong = {"12", "null", "[\"a\"]", "{}", "false"};
                    break;
                default:
                    continue;  // a boolean of any other type reads as false
            }
            for (const char* value : wrong) {
                const std::string text = WithMember(entry.first, info->members[i].name, value);
                SCOPED_TRACE(text);
                Handle(text);
                EXPECT_TRUE(calls_.empty());
                // The text is the same as for an absent member, so the log does not tell the two
                // cases apart.
                EXPECT_EQ(log_.Messages(), Lines{entry.second});
            }
        }
    }
}

TEST_F(CodecTest, IntegerLimitsAndUnsignedThirtyTwoBitMembers) {
    // The smallest and largest 32-bit integers must pass unchanged; the values one step further
    // are refused in the test on wrong types.
    Handle(R"({"type":3,"reqId":-2147483648,"width":2147483647,"height":-1})");
    EXPECT_EQ(calls_, Lines{"ResizeStart reqId=-2147483648 size=2147483647,-1"});
    // Modifiers arrive signed or unsigned; both mean the same 32 bits.
    Handle(R"({"type":5,"character":1,"modifiers":-1})");
    // -1 has all 32 bits set, which read as unsigned gives 4294967295, the same result as the
    // unsigned spelling below.
    EXPECT_EQ(calls_, Lines{"CharacterEvent char=1 mods=4294967295"});
    Handle(R"({"type":5,"character":1,"modifiers":4294967295})");
    EXPECT_EQ(calls_, Lines{"CharacterEvent char=1 mods=4294967295"});
    // The largest unsigned 64-bit value has to arrive exactly. A detour through double would round
    // it to 18446744073709551616.
    Handle(R"({"type":9,"req_id":1,"guid":"","size":18446744073709551615})");
    EXPECT_EQ(calls_, Lines{"SceneAssetResponse reqId=1 guid= size=18446744073709551615"});
}

// The top byte is alpha, followed by red, green and blue. 305419896 is 0x12345678, so alpha is
// 0x12 = 18, red 0x34 = 52, green 0x56 = 86 and blue 0x78 = 120, printed as 52,86,120,18.
TEST_F(CodecTest, ColoursSplitIntoChannelsWhetherSignedOrUnsigned) {
    struct Case {
        const char* value;
        const char* color;
    };
    const Case cases[] = {
        {"2164195328", "255,0,0,128"},   // 0x80FF0000
        {"-2130771968", "255,0,0,128"},  // the same bits, signed
        {"0", "0,0,0,0"},
        {"4294967295", "255,255,255,255"},
        {"-1", "255,255,255,255"},
        {"305419896", "52,86,120,18"},  // 0x12345678
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Handle(WithMember(10, "under_color", c.value));
        // Without exactly one call there is no element 0 for the search below to read.
        ASSERT_EQ(calls_.size(), 1u);
        // The trailing space closes the last channel: without it an expected alpha of 12 would
        // also match 128. The search leaves the other fields of the line out of the comparison.
        EXPECT_NE(calls_[0].find(std::string(" color=") + c.color + " "), std::string::npos)
            << calls_[0];
    }
}

// A boolean member of another type does not drop the message: the slot is still called, with
// false. Even 1, "true" and [true] read as false, so a client has to send the literal true.
TEST_F(CodecTest, BooleansAreTrueOnlyForJsonTrue) {
    struct Case {
        const char* json;
        const char* call;
    };
    const Case cases[] = {
        {R"({"type":1,"id":1,"success":1})", "AddBufferTextureCompleted id=1 success=0"},
        {R"({"type":1,"id":1,"success":"true"})", "AddBufferTextureCompleted id=1 success=0"},
        {R"({"type":1,"id":1,"success":null})", "AddBufferTextureCompleted id=1 success=0"},
        {R"({"type":1,"id":1,"success":true})", "AddBufferTextureCompleted id=1 success=1"},
        {R"({"type":12,"keep_selection":[true]})", "ImeFinish keep=0"},
        {R"({"type":12,"keep_selection":false})", "ImeFinish keep=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        Handle(c.json);
        EXPECT_EQ(calls_, Lines{c.call});
    }
}

// The order under test is missing members first, then the button, then the event type, and the
// first rule that fails ends the reading. Buttons 0 to 2 and event types 0 and 1 are in range; the
// rows use the neighbours -1, 2 and 3 to mark the edges.
TEST_F(CodecTest, RangeRulesOfInputEventsInTheirOrder) {
    struct Case {
        const char* json;
        const char* log;
    };
    const Case cases[] = {
        {R"({"type":4,"key_code":1,"event_type":2,"character":0,"modifiers":0})",
         "Received invalid input type. | Type: '2'"},
        {R"({"type":4,"key_code":1,"event_type":-1,"character":0,"modifiers":0})",
         "Received invalid input type. | Type: '-1'"},
        {R"({"type":7,"button":3,"event_type":0,"x_pos":0,"y_pos":0,"modifiers":0})",
         "Received invalid mouse button type. | Type: '3'"},
        {R"({"type":7,"button":-1,"event_type":0,"x_pos":0,"y_pos":0,"modifiers":0})",
         "Received invalid mouse button type. | Type: '-1'"},
        // The button is tested first: only its line appears.
        {R"({"type":7,"button":3,"event_type":5,"x_pos":0,"y_pos":0,"modifiers":0})",
         "Received invalid mouse button type. | Type: '3'"},
        {R"({"type":7,"button":0,"event_type":2,"x_pos":0,"y_pos":0,"modifiers":0})",
         "Received invalid input type. | Type: '2'"},
        // Missing members are reported before any range rule.
        {R"({"type":7,"button":3,"event_type":5,"x_pos":0,"y_pos":0})",
         "Received scene mouse button event with missing fields."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        Handle(c.json);
        EXPECT_TRUE(calls_.empty());
        // Comparing the whole list also proves the order: a message that breaks two rules, such as
        // button 3 with event type 5, must leave a single line.
        EXPECT_EQ(log_.Messages(), Lines{c.log});
    }
    // Event type 1 is the highest accepted value, as 2 is refused above. The modifiers have no
    // such rule and pass through as the number sent.
    Handle(R"({"type":7,"button":1,"event_type":1,"x_pos":0,"y_pos":0,"modifiers":256})");
    EXPECT_EQ(calls_, Lines{"MouseButtonEvent button=1 type=1 pos=0,0 mods=256"});
    // Event type 0 is the lower edge, next to the refused -1.
    Handle(R"({"type":4,"key_code":1,"event_type":0,"character":0,"modifiers":0})");
    EXPECT_EQ(calls_, Lines{"KeyboardEvent key=1 type=0 char=0 mods=0"});
}

// The report covers more than syntax errors. Well-formed texts such as [] and 42 get it too, as do
// objects whose "type" is absent or not a 32-bit integer, because no code can be read from them.
// Anything but whitespace after the object is also refused, so two messages joined together do not
// count as the first one.
TEST_F(CodecTest, TextsThatAreNotAnObjectWithAnIntegerTypeAreInvalidJson) {
    const char* const cases[] = {
        "",
        "   ",
        "[]",
        R"([{"type":0}])",
        "42",
        R"("type")",
        "{}",
        R"({"kind":0})",
        R"({"type":1.5,"id":1,"success":true})",
        R"({"type":1.0,"id":1,"success":true})",
        R"({"type":"1","id":1,"success":true})",
        R"({"type":null})",
        R"({"type":true})",
        R"({"type":2147483648})",
        R"({"type":-2147483649})",
        R"({"type":0} x)",
        R"({"type":0}{"type":0})",
        R"({"type":0)",
        R"({"type":0,})",
        "{'type':0}",
        "\xff\xfe",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        Handle(text);
        EXPECT_TRUE(calls_.empty());
        EXPECT_EQ(log_.Messages(), Lines{"Received invalid JSON."});
    }
    // Whitespace around the object is allowed.
    Handle(" \n\t{\"type\":13} \r\n");
    EXPECT_EQ(calls_, Lines{"ImeCancel"});
}

// These types are valid 32-bit integers, so the report can name the code. 14 and 29 are messages
// the host writes but does not read, while -1 and 31 lie just outside the table. 2147483647 is the
// largest code reported this way; one more and the text counts as invalid JSON.
TEST_F(CodecTest, UnknownCodesAreReported) {
    struct Case {
        const char* json;
        const char* log;
    };
    const Case cases[] = {
        {R"({"type":14})", "Unknown scene service message type. | Code: '14'"},
        {R"({"type":29})", "Unknown scene service message type. | Code: '29'"},
        {R"({"type":31,"msg":"x"})", "Unknown scene service message type. | Code: '31'"},
        {R"({"type":-1})", "Unknown scene service message type. | Code: '-1'"},
        {R"({"type":2147483647})", "Unknown scene service message type. | Code: '2147483647'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        Handle(c.json);
        EXPECT_TRUE(calls_.empty());
        EXPECT_EQ(log_.Messages(), Lines{c.log});
    }
}

// These two messages have no members to check, so names that matter to other messages may appear
// here with unsuitable types. The second text also puts "type" behind another member, so the code
// cannot be assumed to come first.
TEST_F(CodecTest, ShutdownAndImeCancelIgnoreEveryOtherMember) {
    Handle(R"({"type":0,"msg":5,"id":"x","deep":{"a":[1,2,{"b":null}]}})");
    EXPECT_EQ(calls_, Lines{"Shutdown"});
    Handle(R"({"text":null,"type":13,"keep_selection":"no"})");
    EXPECT_EQ(calls_, Lines{"ImeCancel"});
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(CodecTest, MemberOrderDuplicatesAndStrings) {
    // Order does not matter; the first of two equal names counts; unknown members are ignored.
    Handle(R"({"height":2,"extra":[1],"width":1,"reqId":5,"type":3,"width":99})");
    // The first "width" is 1 and the later 99 is ignored, hence size=1,2; "height" stands before
    // "type" and is still found.
    EXPECT_EQ(calls_, Lines{"ResizeStart reqId=5 size=1,2"});
    Handle(R"({"type":3,"type":"x","reqId":5,"width":1,"height":2})");
    // The first "type" is the integer 3. If the later "x" counted, the text would be reported as
    // invalid JSON.
    EXPECT_EQ(calls_, Lines{"ResizeStart reqId=5 size=1,2"});
    // Names are case-sensitive.
    Handle(R"({"type":30,"MSG":"x"})");
    EXPECT_EQ(log_.Messages(), Lines{"Received scene user message with missing fields."});
    // A string ends at its first NUL.
    Handle(R"({"type":30,"msg":"ab\u0000cd"})");
    EXPECT_EQ(calls_, Lines{"UserMessage msg=ab"});
    // A message carried inside "msg" keeps its escapes undone and its bars.
    Handle(R"({"type":30,"msg":"a||b \"q\" \\ \u007c"})");
    EXPECT_EQ(calls_, Lines{"UserMessage msg=a||b \"q\" \\ |"});
}

// The texts are long enough that a parser using one call frame per level could run out of stack,
// which would end the whole test program rather than fail one check.
TEST_F(CodecTest, DeepNestingIsRejectedWithoutExhaustingTheStack) {
    Handle(std::string(300000, '['));
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(log_.Messages(), Lines{"Received invalid JSON."});

    // Here the brackets balance, so the syntax is sound; the text is refused because its outermost
    // value is an array and not an object.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    Handle(deep);
    EXPECT_EQ(log_.Messages(), Lines{"Received invalid JSON."});

    // The same 200000 levels inside an unknown member must be accepted. A plain depth limit would
    // therefore break this case, and the reader has to get past the nesting without recursion.
    Handle(R"({"type":30,"msg":"ok","deep":)" + deep + "}");
    EXPECT_EQ(calls_, Lines{"UserMessage msg=ok"});
    EXPECT_TRUE(log_.lines().empty());

    // This fails on syntax: after an opening brace JSON expects a member name or a closing brace,
    // not another opening brace.
    Handle(R"({"type":30,"msg":"ok","deep":)" + std::string(200000, '{') + "}");
    EXPECT_EQ(log_.Messages(), Lines{"Received invalid JSON."});
}

// Follows the size through four messages: a small one that fits, a large one that enlarges the
// buffer, the same one again, and a small one at the end. The size must change at the second step
// and nowhere else.
TEST_F(CodecTest, ParseBufferGrowsAfterALargeMessageAndThenHoldsIt) {
    EXPECT_EQ(codec_.GetParseBufferSize(), 1024u);
    Handle(kComplete[10].json);
    EXPECT_EQ(codec_.GetParseBufferSize(), 1024u);  // fits the first chunk

    // Members and values take pool memory; short names stay inside the values.
    std::string large = R"({"type":30,"msg":"big")";
    // Appends ,"m0":0 up to ,"m199":199, names the reader does not know. They still take memory,
    // because the parsed document holds unknown members too.
    for (int i = 0; i < 200; ++i) {
        large += Format(",\"m%d\":%d", i, i);
    }
    large += "}";
    Handle(large);
    EXPECT_EQ(calls_, Lines{"UserMessage msg=big"});
    const uint64_t grown = codec_.GetParseBufferSize();
    // A RapidJSON member is a name and a value of at least 16 bytes each, so the 200 added members
    // need no less than 200 * 32 = 6400 bytes, far above the initial 1024.
    EXPECT_GT(grown, 200u * 32u);

    // The next message of that size parses inside the first chunk: nothing more to grow.
    Handle(large);
    EXPECT_EQ(calls_, Lines{"UserMessage msg=big"});
    EXPECT_EQ(codec_.GetParseBufferSize(), grown);
    Handle(kComplete[3].json);
    EXPECT_EQ(calls_, Lines{kComplete[3].call});
    EXPECT_EQ(codec_.GetParseBufferSize(), grown);  // it never shrinks
}

// The array is well-formed JSON, but not an object. Its 500 members would need at least 500 * 32 =
// 16000 bytes if they counted, so an unchanged 1024 shows that a refused text does not enlarge the
// buffer for later messages.
TEST_F(CodecTest, InvalidTextsDoNotGrowTheParseBuffer) {
    std::string array = "[";
    for (int i = 0; i < 500; ++i) {
        // The first element goes in without a comma: {"a":0} is followed by ,{"a":1} and so on.
        array += Format("%s{\"a\":%d}", i == 0 ? "" : ",", i);
    }
    array += "]";
    Handle(array);
    EXPECT_EQ(log_.Messages(), Lines{"Received invalid JSON."});
    EXPECT_EQ(codec_.GetParseBufferSize(), 1024u);
}

TEST_F(CodecTest, ReceivedTextIsLeftUnchanged) {
    // The raw literal holds a backslash and an n. Parsing in place would write the decoded line
    // break over them, which the comparison with the copy would reveal.
    const qel::basic_string text(R"({"type":30,"msg":"a\nb"})");
    const qel::basic_string copy(text);
    codec_.HandleMessage(text);
    EXPECT_EQ(calls_, Lines{"UserMessage msg=a\nb"});
    EXPECT_TRUE(text == copy);
}

// A slot that hands a text back in must not disturb the document being read around it.
TEST(SceneMessageHandlerNesting, ATextHandedBackInFromASlotIsParsedOnItsOwn) {
    std::vector<std::string> seen;
    // The slot needs the handler, but the handler is built from the slots. The pointer breaks this
    // circle: the lambda captures it by reference, and it is set before the first message goes in.
    SceneMessageHandler* self = nullptr;
    std::string inner = R"({"type":30,"msg":"inner")";
    // The 300 extra members make the inner document far larger than the 1024 bytes the outer one
    // starts with, so sharing that memory would show up in the size check below.
    for (int i = 0; i < 300; ++i) {
        inner += Format(",\"m%d\":[%d]", i, i);
    }
    inner += "}";
    SceneServiceHandlers handlers;
    handlers.onUserMessage = [&](qel::basic_string&& text) {
        seen.push_back(text.c_str());
        // Only the first call hands a text back in. Without this condition the inner message would
        // send itself again without end.
        if (seen.size() == 1) {
            self->HandleMessage(qel::basic_string(inner.data(), inner.size()));
        }
    };
    SceneMessageHandler codec(std::move(handlers));
    self = &codec;
    codec.HandleMessage(R"({"type":30,"msg":"outer"})");
    // The slot records its text before it calls back in, so "outer" comes first. The parentheses
    // keep the macro from taking the comma inside the braces as an argument separator.
    EXPECT_EQ(seen, (Lines{"outer", "inner"}));
    EXPECT_EQ(codec.GetParseBufferSize(), 1024u);  // only the outer parse sizes the buffer
    // After the nested call the handler must still read an ordinary message, so no state from the
    // nesting may linger.
    codec.HandleMessage(R"({"type":30,"msg":"again"})");
    EXPECT_EQ(seen.back(), "again");
}

// Writers.

class WriterTest : public ::testing::Test {
protected:
    // Copies by size rather than up to the first NUL, so a stray NUL in the output would show up
    // in a comparison.
    static std::string S(const qel::basic_string& s) { return std::string(s.c_str(), s.size()); }

    // The writers are called directly and their results returned, so these tests leave the slots
    // empty.
    SceneMessageHandler codec_{SceneServiceHandlers()};
};

TEST_F(WriterTest, EveryWriterEmitsItsMembersInOrder) {
    qel::vector<Rect> bounds;
    bounds.push_back(Rect(1, 2, 3, 4));
    bounds.push_back(Rect(-5, 6, 7, 8));
    struct Case {
        std::string actual;
        const char* expected;
    };
    const Case cases[] = {
        {S(codec_.WriteServiceReady()), R"({"type":14})"},
        {S(codec_.WriteAddTexture(3, Rect(1, 2, 640, 480), 0x123456789ABCull)),
         R"({"type":15,"id":3,"x_pos":1,"y_pos":2,"width":640,"height":480,)"
         R"("handle":20015998343868})"},
        {S(codec_.WriteAddTexture(1, Rect(0, 0, 1, 1), UINT64_MAX)),
         R"({"type":15,"id":1,"x_pos":0,"y_pos":0,"width":1,"height":1,)"
         R"("handle":18446744073709551615})"},
        {S(codec_.WriteResizeBufferTexture(4, Vec2D(800, 600), 2)),
         R"({"type":16,"id":4,"width":800,"height":600,"reqId":2})"},
        {S(codec_.WriteResizeSharedTexture(4, Vec2D(1920, 1080), 77)),
         R"({"type":17,"id":4,"width":1920,"height":1080,"handle":77})"},
        {S(codec_.WriteRepositionTexture(5, Vec2D(-10, 20))),
         R"({"type":18,"id":5,"x_pos":-10,"y_pos":20})"},
        {S(codec_.WriteUpdateBufferTexture(6, Rect(10, 20, 30, 40))),
         R"({"type":19,"id":6,"rect_x":10,"rect_y":20,"rect_w":30,"rect_h":40})"},
        {S(codec_.WriteRemoveTexture(7)), R"({"type":20,"id":7})"},
        {S(codec_.WriteChangeTextureOrder(1, 2)), R"({"type":21,"texFrom":1,"texTo":2})"},
        {S(codec_.WriteResizeComplete(-3)), R"({"type":22,"req_id":-3})"},
        {S(codec_.WriteSizeRequest(Vec2D(1024, 768))), R"({"type":23,"width":1024,"height":768})"},
        {S(codec_.WriteSceneAssetRequest(9, "images/a.png", 0, 4096)),
         R"({"type":24,"req_id":9,"key":"images/a.png","offset":0,"size":4096})"},
        {S(codec_.WriteSceneAssetRequest(9, "k", -1, -2147483647 - 1)),
         R"({"type":24,"req_id":9,"key":"k","offset":-1,"size":-2147483648})"},
        {S(codec_.WriteImeCompositionRangeChanged(Range(2, 5), bounds)),
         R"({"type":25,"character_bounds":[[1,2,3,4],[-5,6,7,8]],)"
         R"("selected_range_from":2,"selected_range_to":5})"},
        {S(codec_.WriteImeCompositionRangeChanged(Range(0, 0), qel::vector<Rect>())),
         R"({"type":25,"character_bounds":[],"selected_range_from":0,"selected_range_to":0})"},
        {S(codec_.WriteImeStateChanged(16, "before after")),
         R"({"type":26,"input_type":16,"surrounding_text":"before after"})"},
        {S(codec_.WriteImeCompositionCanceled()), R"({"type":27})"},
        {S(codec_.WriteTextSelectionChanged("sel\"ected", 3, Range(4, 12))),
         R"({"type":28,"text":"sel\"ected","offset":3,"range_from":4,"range_to":12})"},
        {S(codec_.WriteSelectionBoundsChanged(Rect(1, 2, 0, 16), Rect(9, 2, 0, 16), true)),
         R"({"type":29,"anchor_rect":[1,2,0,16],"focus_rect":[9,2,0,16],"is_anchor_first":true})"},
        {S(codec_.WriteSelectionBoundsChanged(Rect(), Rect(), false)),
         R"({"type":29,"anchor_rect":[0,0,0,0],"focus_rect":[0,0,0,0],"is_anchor_first":false})"},
        {S(codec_.WriteSceneUserMessage(R"({"type":27,"x":"caf\u00e9"})")),
         R"({"type":30,"msg":"{\"type\":27,\"x\":\"caf\\u00e9\"}"})"},
        {S(codec_.WriteSceneUserMessage("")), R"({"type":30,"msg":""})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.actual, c.expected);
    }
}

TEST_F(WriterTest, StringsAreCopiedUpToTheirFirstNulAndNeverCarryTheRecordSeparator) {
    // The length is given because a plain C string would end at the NUL: a, b, NUL, c, d make 5.
    // The writer then emits just "ab".
    const qel::basic_string withNul("ab\0cd", 5);
    EXPECT_EQ(S(codec_.WriteSceneUserMessage(withNul)), R"({"type":30,"msg":"ab"})");
    // The message file splits records on "||": a bar inside a string goes out escaped.
    const std::string text = S(codec_.WriteSceneUserMessage("a||b"));
    // No bar at all may remain, which is stricter than forbidding the pair and also covers a bar
    // at the end of one string meeting another.
    EXPECT_EQ(text.find('|'), std::string::npos) << text;
    EXPECT_EQ(text, R"({"type":30,"msg":"a\u007c\u007cb"})");
    // UTF-8 passes through as it is.
    EXPECT_EQ(S(codec_.WriteImeStateChanged(1, "Jos\xc3\xa9")),
              "{\"type\":26,\"input_type\":1,\"surrounding_text\":\"Jos\xc3\xa9\"}");
}

// What a writer emits matches the message table, member for member and kind for kind.
TEST_F(WriterTest, WriterOutputMatchesTheMessageTable) {
    qel::vector<Rect> one;
    // The list must not be empty, or the loop over its rectangles further down would check
    // nothing.
    one.push_back(Rect(1, 2, 3, 4));
    // The entries must follow the codes 14 to 30 without a gap, because the loop counts the
    // expected code up by one per text. A new writer belongs at the position of its code.
    const qel::basic_string texts[] = {
        codec_.WriteServiceReady(),
        codec_.WriteAddTexture(1, Rect(1, 2, 3, 4), 5),
        codec_.WriteResizeBufferTexture(1, Vec2D(2, 3), 4),
        codec_.WriteResizeSharedTexture(1, Vec2D(2, 3), 4),
        codec_.WriteRepositionTexture(1, Vec2D(2, 3)),
        codec_.WriteUpdateBufferTexture(1, Rect(1, 2, 3, 4)),
        codec_.WriteRemoveTexture(1),
        codec_.WriteChangeTextureOrder(1, 2),
        codec_.WriteResizeComplete(1),
        codec_.WriteSizeRequest(Vec2D(1, 2)),
        codec_.WriteSceneAssetRequest(1, "k", 2, 3),
        codec_.WriteImeCompositionRangeChanged(Range(1, 2), one),
        codec_.WriteImeStateChanged(1, "t"),
        codec_.WriteImeCompositionCanceled(),
        codec_.WriteTextSelectionChanged("t", 1, Range(2, 3)),
        codec_.WriteSelectionBoundsChanged(Rect(1, 2, 3, 4), Rect(5, 6, 7, 8), true),
        codec_.WriteSceneUserMessage("m"),
    };
    int32_t expectedCode = static_cast<int32_t>(SceneMessageType::ServiceReady);
    for (const qel::basic_string& text : texts) {
        SCOPED_TRACE(text.c_str());
        rapidjson::Document document;
        document.Parse(text.c_str());
        ASSERT_TRUE(document.IsObject());
        const SceneMessageInfo* info = FindSceneMessageInfo(expectedCode);
        ASSERT_NE(info, nullptr);
        // Messages for both directions are allowed here, which code 30 needs.
        EXPECT_NE(info->direction, SceneMessageDirection::ClientToHost);
        // One more than the table lists, for the leading "type". The test stops on a mismatch, as
        // the loop below moves the iterator by the table's count and could otherwise run past the
        // last member.
        ASSERT_EQ(static_cast<int32_t>(document.MemberCount()), info->memberCount + 1);
        auto it = document.MemberBegin();
        EXPECT_STREQ(it->name.GetString(), "type");
        EXPECT_EQ(it->value.GetInt(), expectedCode);
        ++it;
        for (int32_t i = 0; i < info->memberCount; ++i, ++it) {
            EXPECT_STREQ(it->name.GetString(), info->members[i].name);
            switch (info->members[i].kind) {
                case SceneMemberKind::Int32:
                    EXPECT_TRUE(it->value.IsInt());
                    break;
                case SceneMemberKind::UInt32:
                    EXPECT_TRUE(it->value.IsUint());
                    break;
                case SceneMemberKind::UInt64:
                    // RapidJSON sets the flag of each integer type that can hold the value, so a
                    // small handle such as 5 passes here as well as a large one.
                    EXPECT_TRUE(it->value.IsUint64());
                    break;
                case SceneMemberKind::Bool:
                    EXPECT_TRUE(it->value.IsBool());
                    break;
                case SceneMemberKind::String:
                    EXPECT_TRUE(it->value.IsString());
                    break;
                case SceneMemberKind::Rect:
                    EXPECT_TRUE(it->value.IsArray() && it->value.Size() == 4);
                    break;
                case SceneMemberKind::RectList:
                    // Stops before GetArray, which requires an array.
                    ASSERT_TRUE(it->value.IsArray());
                    for (const auto& rect : it->value.GetArray()) {
                        EXPECT_TRUE(rect.IsArray() && rect.Size() == 4);
                    }
                    break;
            }
        }
        ++expectedCode;
    }
    // Ends at 31 after the 17 texts, so a message added at the end of the table without a writer
    // in the list fails here.
    EXPECT_EQ(expectedCode, kSceneMessageTypeCount);
}

TEST(SceneValueTypes, ColoursAndModifiers) {
    // 0x80FF0000 has alpha 0x80 = 128 and red 0xFF = 255. FromArgb takes alpha from the top byte,
    // while the constructor expects it last.
    EXPECT_EQ(Color::FromArgb(0x80FF0000u), Color(255, 0, 0, 128));
    EXPECT_EQ(Color::FromArgb(0x11223344u), Color(0x22, 0x33, 0x44, 0x11));
    // The four-channel construction clamps each channel.
    EXPECT_EQ(Color(300, -5, 128, 255), Color(255, 0, 128, 255));
    // 256 and -1 are the nearest values outside a channel: they become 255 and 0 and do not wrap
    // around.
    EXPECT_EQ(Color(256, 255, 0, -1), Color(255, 255, 0, 0));
    EXPECT_EQ(kModifierControl | kModifierShift | kModifierAlt | kModifierCommand, 0xFu);
    // 0x1C0 is 64 + 128 + 256, so the mouse button flags stay clear of the four keyboard flags in
    // the low bits.
    EXPECT_EQ(kModifierLeftMouseButton | kModifierRightMouseButton | kModifierMiddleMouseButton,
              0x1C0u);
    // These numbers travel in the messages, so the enumerators may not be renumbered. 2 and 1 are
    // also the highest values the range rules accept for button and event type.
    EXPECT_EQ(static_cast<int32_t>(MouseButton::Right), 2);
    EXPECT_EQ(static_cast<int32_t>(InputEventType::Released), 1);
}

}  // namespace
}  // namespace scene
}  // namespace vrx

/*
 * Feeds JSON texts to a BrowserMessagePrinter and compares the decoded name and the printed lines
 * exactly. Accepted messages give their name and one "browser" line, while refused ones give an
 * empty name and one "browser-log" line. Decoding depends on earlier calls: an answer to a host
 * zoom request is accepted only after NoteSent has seen the request with the same guid.
 */
#include "tools/scene-client/browser_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scene_client {
namespace {

using Lines = std::vector<std::string>;

TEST(BrowserMessagePrinter, DescribesEachClientMessageByNameAndMembers) {
    struct Case {
        const char* text;
        const char* name;
        const char* line;
    };
    // Some members left out of the JSON are still printed, with empty defaults: the cookie has no
    // domain, path or secureonly and gives domain="" path="" secureonly=false. An empty object in
    // args prints as null, and a function id keeps its sign as function:-2. The guid
    // 18446744073709551615 is 2^64-1, which neither a signed 64-bit integer nor a double could
    // carry through unchanged.
    const Case cases[] = {
        {R"({"type":27})", "OnReady", "browser OnReady"},
        {R"({"type":31,"new_url":"about:blank"})", "OnPageLoadBegin",
         R"(browser OnPageLoadBegin new_url="about:blank")"},
        {R"({"type":32,"new_url":"https://a.test/","browser_state":{"can_nav_back":true,)"
         R"("can_nav_forward":false,"error":-3,"response":{"status":200,)"
         R"("header_map":[{"key":"Content-Type","value":"text/html"}]}}})",
         "OnPageLoadCompleted",
         R"(browser OnPageLoadCompleted new_url="https://a.test/" browser_state={)"
         R"(can_nav_back=true can_nav_forward=false error=-3 response={status=200 )"
         R"(header_map={"Content-Type":"text/html"} certificates=[]}})"},
        {R"({"type":35,"name":"notify","args":[{},{"bool":true},{"number":1.5},)"
         R"({"string":"a\"b\n"},{"function":-2},{"array":[{"number":2}]}]})",
         "OnRegisteredFunctionCalled",
         R"(browser OnRegisteredFunctionCalled name="notify" )"
         R"(args=[null,true,1.5,"a\"b\n",function:-2,[2]])"},
        {R"({"type":36,"x":1,"y":-2})", "OnScrollPositionChanged",
         "browser OnScrollPositionChanged x=1 y=-2"},
        {R"({"type":42,"url":"u","result":0,"cookies":[{"name":"sid","value":"v","expir":0.0,)"
         R"("httponly":true}]})",
         "OnGetCookie",
         R"(browser OnGetCookie url="u" result=0 cookies=[{name="sid" value="v" domain="" )"
         R"(path="" expir=0 secureonly=false httponly=true}])"},
        {R"({"type":44,"request_id":3,"url":"https://qel-asset/a"})", "AssetUrlRequest",
         R"(browser AssetUrlRequest request_id=3 url="https://qel-asset/a" header_map={})"},
        {R"({"type":46,"dialog_type":1,"origin":"o","message":"m","default_prompt":"",)"
         R"("guid":18446744073709551615})",
         "OnJavascriptDialog",
         R"(browser OnJavascriptDialog dialog_type=1 origin="o" message="m" default_prompt="" )"
         R"(guid=18446744073709551615)"},
        {R"({"type":48,"url":"myapp://x"})", "OnSchemeLoadBegin",
         R"(browser OnSchemeLoadBegin url="myapp://x")"},
    };
    // One printer decodes all rows, so each row also shows that no line of the message before it
    // is carried over.
    BrowserMessagePrinter printer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const DecodedBrowserMessage decoded = printer.Decode(c.text);
        EXPECT_EQ(decoded.name, c.name);
        EXPECT_EQ(decoded.lines, Lines{c.line});
    }
}

TEST(BrowserMessagePrinter, PrintsWhatTheReaderRefused) {
    BrowserMessagePrinter printer;
    struct Case {
        const char* text;
        const char* line;
    };
    // The last row is the accepted OnPageLoadBegin without its new_url, so that member is
    // required, unlike the cookie members that fall back to defaults.
    const Case cases[] = {
        {"not json", "browser-log ERROR Received invalid JSON."},
        {R"({"type":1,"nav_type":0,"url":"u"})",
         "browser-log ERROR Unknown browser client message type. | Code: '1'"},
        {R"({"type":43,"cursor":13})",
         "browser-log ERROR Received invalid cursor type. | Type: '13'"},
        {R"({"type":31})", "browser-log ERROR Received page load begin with missing fields."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const DecodedBrowserMessage decoded = printer.Decode(c.text);
        EXPECT_EQ(decoded.name, "");
        EXPECT_EQ(decoded.lines, Lines{c.line});
    }
}

TEST(BrowserMessagePrinter, AnswersHostZoomRequestsTheClientSent) {
    BrowserMessagePrinter printer;
    // No request has been noted yet, so even a well-formed answer is refused.
    EXPECT_EQ(printer.Decode(R"({"type":41,"zoom":1.5,"guid":7})").lines,
              Lines{"browser-log INFO [OnGetHostZoom] callback not assigned."});
    printer.NoteSent(R"({"type":19,"host":"a.test","guid":7})");
    printer.NoteSent(R"({"type":20,"host":"a.test","guid":8})");
    // The text refused above is accepted now, because type 19 was noted with guid 7 in between.
    const DecodedBrowserMessage answer = printer.Decode(R"({"type":41,"zoom":1.5,"guid":7})");
    EXPECT_EQ(answer.name, "OnGetHostZoom");
    EXPECT_EQ(answer.lines, Lines{"browser OnGetHostZoom zoom=1.5 guid=7"});
    // Guid 8 was noted with type 20 only, which does not make the printer expect a zoom answer.
    EXPECT_EQ(printer.Decode(R"({"type":41,"zoom":1.5,"guid":8})").lines,
              Lines{"browser-log INFO [OnGetHostZoom] callback not assigned."});
}

}  // namespace
}  // namespace scene_client

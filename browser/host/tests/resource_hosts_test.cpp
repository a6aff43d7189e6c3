// The custom hosts as a page meets them: requests through the engine's resource pipeline on its
// IO thread, real files on disk, and a recording owner.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browser/host/tests/log_capture.h"
#include "browser/host/tests/resource_files.h"
#include "browser/host/tests/resource_host_fixture.h"
#include "core/fileio/file_io.h"
#include "core/log/log.h"

namespace vrx {
namespace browser {
namespace testing {
namespace {

using engine::testing::PageRequest;
using engine::testing::PageResponse;

constexpr const char* kPage = "https://app.example";
// The LL suffix makes the product 64-bit, so multiples such as 4 * kGiB do not overflow.
constexpr int64_t kGiB = 1024LL * 1024 * 1024;

// ---- Registration and qel-data ---------------------------------------------------------------

TEST_F(ResourceHostTest, RefusedSchemeRegistrationLogsAndClearsTheFactories) {
    // The registration made by SetUp has to go first, otherwise its handlers could answer the
    // request at the end of the test.
    factory_->Clear();
    CefRequestContext::GetGlobalContext()->ClearSchemeHandlerFactories();
    factory_ = nullptr;
    LogCapture log;
    engine::testing::FailSchemeRegistrationAfter(2);  // qel-data and qel-file go in, qel-html not
    RecordingOwner owner;
    EXPECT_FALSE(
        ResourceHandlerFactory::RegisterFactory(CefRequestContext::GetGlobalContext(), &owner));
    EXPECT_TRUE(log.Has("VRX_Browser", "failed to register scheme handlers."));
    engine::testing::FailSchemeRegistrationAfter(-1);
    // The origin is allowed, so a qel-data factory left behind would produce an HTTP status here
    // instead of the name error.
    owner.whitelist.Add(Q(kPage), 0xFF, false);
    PageResponse r = Send(Request("GET", "https://qel-data/x", kPage));
    EXPECT_EQ(r.error, ERR_NAME_NOT_RESOLVED);  // the two accepted ones were cleared again
}

TEST_F(ResourceHostTest, QelHtmlGetsNoHandler) {
    // The wide permission mask rules out a missing permission as the reason for the failure.
    owner_.whitelist.Add(Q(kPage), 0xFF, false);
    PageResponse r = Send(Request("GET", "http://qel-html/page", kPage));
    EXPECT_NE(r.error, 0);
    EXPECT_EQ(factory_->LiveHandlerCount(), 0u);
}

TEST_F(ResourceHostTest, DataGetFollowsOriginPermissionAndRegistration) {
    // Three origins with different rights: one may read, one may only post, and the opaque origin
    // "null" may read. The checks below depend on these rights staying apart.
    owner_.whitelist.Add(Q(kPage), WhitelistPermission::DataAccess, false);
    owner_.whitelist.Add(Q("https://poster.example"), WhitelistPermission::DataPost, false);
    owner_.whitelist.Add(Q("null"), WhitelistPermission::DataAccess, false);
    factory_->RegisterData(Q("scores"), Q("{\"a\":1}"));
    factory_->RegisterData(Q("scores"), Q("{\"a\":22}"));  // the second text wins

    // The query and the fragment are not part of the key: "scores?x=1#f" still finds "scores". The
    // body is the second text, {"a":22}, which is 8 bytes long and gives the two lengths below.
    PageResponse r = Send(Request("GET", "https://qel-data/scores?x=1#f", kPage));
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.status_text, "OK");
    EXPECT_EQ(r.mime_type, "application/json");
    EXPECT_EQ(r.body, "{\"a\":22}");
    EXPECT_EQ(r.response_length, 8);
    EXPECT_EQ(Header(r, "Content-Length"), "8");
    EXPECT_EQ(Header(r, "Content-Type"), "application/json");
    EXPECT_EQ(Header(r, "Access-Control-Allow-Origin"), kPage);
    EXPECT_EQ(Header(r, "Access-Control-Expose-Headers"), "Content-Length, Content-Type");

    // The data host serves whole texts; the engine cuts a requested range out of them.
    PageRequest ranged = Request("GET", "https://qel-data/scores", kPage);
    // Bytes 2 to 4 of {"a":22} are a, the quote and the colon. The status stays 200 because the
    // handler itself answered with the whole text.
    ranged.headers = {{"Range", "bytes=2-4"}};
    r = Send(ranged);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "a\":");

    // A sandboxed frame sends "null", which only a "null" entry allows.
    r = Send(Request("GET", "https://qel-data/scores", "null"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(Header(r, "Access-Control-Allow-Origin"), "null");

    // The origin may read, so an unknown key is reported as 404 and keeps the JSON type with an
    // empty body.
    r = Send(Request("GET", "https://qel-data/unknown", kPage));
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.status_text, "Not Found");
    EXPECT_EQ(r.mime_type, "application/json");
    EXPECT_TRUE(r.body.empty());

    // Created just before the request without an Origin, so the warning found below comes from
    // that request.
    LogCapture log;
    r = Send(Request("GET", "https://qel-data/scores", ""));
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.status_text, "Forbidden");
    EXPECT_TRUE(log.Has("VRX_Browser", "Request does not include an Origin header"));

    r = Send(Request("GET", "https://qel-data/scores", "https://poster.example"));
    EXPECT_EQ(r.status, 403);  // allowed to post, not to read

    // The origin and the key are both good here, so the method alone causes the 400, and that
    // answer has no MIME type.
    r = Send(Request("PUT", "https://qel-data/scores", kPage));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.status_text, "Bad Request");
    EXPECT_EQ(r.mime_type, "");

    // A preflight is answered whatever is registered or allowed.
    r = Send(Request("OPTIONS", "https://qel-data/nothing", "https://elsewhere.example"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.response_length, 0);
    EXPECT_EQ(Header(r, "Access-Control-Allow-Methods"), "OPTIONS, GET, POST");
    // The origin is echoed although it is on no whitelist. The file host differs: there a
    // preflight from an unknown origin gets 403.
    EXPECT_EQ(Header(r, "Access-Control-Allow-Origin"), "https://elsewhere.example");
}

TEST_F(ResourceHostTest, DataPostsReachTheOwner) {
    owner_.whitelist.Add(Q(kPage), WhitelistPermission::DataPost, false);
    struct PostCase {
        std::string url;
        std::string origin;
        bool hasBody;
        std::string body;
        int status;
        std::string posted;  // "" when nothing may reach the owner
    };
    // The length is given because the literal would otherwise end at its NUL. The owner is
    // expected to get "ab", the text before that NUL.
    const std::string withNul("ab\0cd", 5);
    const std::string atBound(DataResourceHandler::kMaxPostBytes, 'x');
    // One byte over the limit, next to atBound, which is exactly at it: the first must give 413
    // and the second must arrive whole.
    const std::string overBound(DataResourceHandler::kMaxPostBytes + 1, 'x');
    // The body as a whole is over the limit, but its NUL sits at index 10. It is accepted with ten
    // characters, which shows that the limit applies to the text before the first NUL and not to
    // the raw body.
    std::string nulInsideBound = std::string(10, 'y') + std::string(1, '\0') + overBound;
    // Posting needs no registered key, but the key must not be empty. A body that is present but
    // empty is accepted and posted as "", while a request with no body at all gets 400.
    const PostCase cases[] = {
        {"https://qel-data/results", kPage, true, "{\"score\":7}", 200, "{\"score\":7}"},
        {"https://qel-data/never-registered", kPage, true, "x", 200, "x"},
        {"https://qel-data/nul", kPage, true, withNul, 200, "ab"},
        {"https://qel-data/empty", kPage, true, "", 200, ""},
        {"https://qel-data/bound", kPage, true, atBound, 200, atBound},
        {"https://qel-data/over", kPage, true, overBound, 413, ""},
        {"https://qel-data/nul-first", kPage, true, nulInsideBound, 200, std::string(10, 'y')},
        {"https://qel-data/", kPage, true, "x", 400, ""},
        {"https://qel-data/results", "https://other.example", true, "x", 403, ""},
        {"https://qel-data/results", kPage, false, "", 400, ""},
    };
    for (const PostCase& c : cases) {
        SCOPED_TRACE(c.url + " status " + std::to_string(c.status));
        // Posts pile up across the cases, so each case compares with the count before it. An exact
        // before + 1 also catches a body delivered twice.
        const size_t before = owner_.Posts().size();
        PageRequest request = Request("POST", c.url, c.origin);
        request.has_body = c.hasBody;
        request.body = c.body;
        PageResponse r = Send(request);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.status, c.status);
        std::vector<RecordingOwner::Post> posts = owner_.Posts();
        if (c.status == 200) {
            ASSERT_EQ(posts.size(), before + 1);
            // The key is what follows the host and its slash in the URL.
            EXPECT_EQ(posts.back().key, c.url.substr(strlen("https://qel-data/")));
            EXPECT_EQ(posts.back().body, c.posted);
            EXPECT_EQ(Header(r, "Access-Control-Allow-Origin"), c.origin);
        } else {
            EXPECT_EQ(posts.size(), before);
        }
        if (c.status == 413) {
            EXPECT_EQ(r.status_text, "Payload Too Large");
        }
    }
}

// ---- qel-file and qel-local ------------------------------------------------------------------

class FileHostTest : public ResourceHostTest {
protected:
    void SetUp() override {
        // The base goes first because it creates the factory_ that the file is registered on
        // below.
        ResourceHostTest::SetUp();
        ASSERT_FALSE(folder_.path().empty());
        // The pattern makes neighbouring positions differ, so a range that is off by one fails the
        // body comparison.
        content_ = CountingBytes(1000);
        path_ = folder_.Child("movie.bin");
        ASSERT_TRUE(WriteFixture(path_, content_));
        factory_->RegisterFile(Q("movie.bin"), Q(path_));
        // File access alone is granted, so a test that needs data or asset rights has to add them
        // itself.
        owner_.whitelist.Add(Q(kPage), WhitelistPermission::FileAccess, false);
    }

    // As a member, the folder outlives TearDown, so its files are deleted after the handlers are
    // detached and the engine is shut down.
    ResourceFolder folder_{"file"};
    std::string content_;
    std::string path_;
};

TEST_F(FileHostTest, RangesAnswerWithStatusHeadersAndBytes) {
    struct RangeCase {
        std::vector<std::pair<std::string, std::string>> headers;
        int readSize;
        int status;
        std::string contentRange;   // "<none>" when absent
        std::string contentLength;  // "<none>" when absent
        int64_t first;              // the bytes expected: [first, first + length)
        int64_t length;
    };
    // The file has offsets 0 to 999. An explicit end must lie inside it, so 900-1000 is refused
    // with 416, whereas a suffix longer than the file, -2000, is cut to the whole file. The
    // 20-digit start does not fit in 64 bits and must count as past the end rather than wrap. Of
    // several ranges the first is served, and text that is not a byte range gives 400.
    const RangeCase cases[] = {
        {{}, 32768, 200, "<none>", "1000", 0, 1000},
        {{{"Range", "bytes=100-199"}}, 32768, 206, "bytes 100-199/1000", "100", 100, 100},
        {{{"range", "bytes=100-199"}}, 32768, 206, "bytes 100-199/1000", "100", 100, 100},
        {{{"RANGE", "bytes=0-0"}}, 32768, 206, "bytes 0-0/1000", "1", 0, 1},
        {{{"Range", "bytes=999-999"}}, 32768, 206, "bytes 999-999/1000", "1", 999, 1},
        {{{"Range", "bytes=900-1000"}}, 32768, 416, "bytes */1000", "<none>", 0, 0},
        {{{"Range", "bytes=200-100"}}, 32768, 416, "bytes */1000", "<none>", 0, 0},
        {{{"Range", "bytes=99999999999999999999-"}}, 32768, 416, "bytes */1000", "<none>", 0, 0},
        {{{"Range", "bytes=-0"}}, 32768, 416, "bytes */1000", "<none>", 0, 0},
        {{{"Range", "bytes=500-"}}, 32768, 206, "bytes 500-999/1000", "500", 500, 500},
        {{{"Range", "bytes=0-"}}, 32768, 206, "bytes 0-999/1000", "1000", 0, 1000},
        {{{"Range", "bytes=-500"}}, 32768, 206, "bytes 500-999/1000", "500", 500, 500},
        {{{"Range", "bytes=-2000"}}, 32768, 206, "bytes 0-999/1000", "1000", 0, 1000},
        {{{"Range", "bytes=0-9,20-29"}}, 32768, 206, "bytes 0-9/1000", "10", 0, 10},
        {{{"Range", "items=0-5"}}, 32768, 400, "<none>", "<none>", 0, 0},
        {{{"Range", "bytes=five-six"}}, 32768, 400, "<none>", "<none>", 0, 0},
        {{{"Range", ""}}, 32768, 200, "<none>", "1000", 0, 1000},  // empty: no range
        // The first in map order of a header given twice ("Range" sorts before "range").
        {{{"range", "bytes=0-1"}, {"Range", "bytes=5-6"}}, 32768, 206, "bytes 5-6/1000", "2", 5, 2},
        // Reads smaller than the range.
        {{{"Range", "bytes=100-199"}}, 7, 206, "bytes 100-199/1000", "100", 100, 100},
        {{}, 64, 200, "<none>", "1000", 0, 1000},
    };
    for (const RangeCase& c : cases) {
        std::string trace;
        for (const auto& h : c.headers) {
            trace += h.first + ": " + h.second + "; ";
        }
        SCOPED_TRACE(trace + "read size " + std::to_string(c.readSize));
        PageRequest request = Request("GET", "https://qel-file/movie.bin", kPage);
        request.headers = c.headers;
        // Caps a single read; the small sizes force the handler to continue a range over many
        // calls.
        request.read_size = c.readSize;
        PageResponse r = Send(request);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.error, 0);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(Header(r, "Content-Range"), c.contentRange);
        EXPECT_EQ(Header(r, "Content-Length"), c.contentLength);
        // The error cases have length 0, so this also checks that they send no body.
        EXPECT_EQ(r.body,
                  content_.substr(static_cast<size_t>(c.first), static_cast<size_t>(c.length)));
        EXPECT_LE(r.largest_read, c.readSize);
        if (c.status == 200) {
            EXPECT_EQ(r.status_text, "OK");
            EXPECT_EQ(r.mime_type, "application/octet-stream");
            EXPECT_EQ(r.response_length, 1000);
            EXPECT_EQ(Header(r, "Access-Control-Expose-Headers"), "Content-Length");
        } else if (c.status == 206) {
            EXPECT_EQ(r.status_text, "Partial Content");
            EXPECT_EQ(r.mime_type, "application/octet-stream");
            EXPECT_EQ(Header(r, "Access-Control-Expose-Headers"),
                      "Content-Length, Content-Range, Content-Type");
        } else if (c.status == 416) {
            EXPECT_EQ(r.status_text, "Requested Range Not Satisfiable");
            EXPECT_EQ(Header(r, "Access-Control-Expose-Headers"), "Content-Range");
        } else {
            EXPECT_EQ(r.status_text, "Bad Request");
            // A 400 carries no headers at all, which is why the origin check below leaves it out.
            EXPECT_TRUE(r.headers.empty());
        }
        if (c.status != 400) {
            EXPECT_EQ(Header(r, "Access-Control-Allow-Origin"), kPage);
        }
        if (c.readSize < c.length) {
            // A lower bound by whole division: 100 bytes at 7 per read gives at least 14, though
            // 15 reads are really needed, the last one for 2 bytes.
            EXPECT_GE(r.reads, static_cast<int>(c.length / c.readSize));
        }
    }
    // Checked once after the loop, so a file left open by any of the cases, the refused ones
    // included, shows here.
    EXPECT_EQ(FileResourceHandler::OpenFileCount(), 0);
    EXPECT_EQ(factory_->LiveHandlerCount(), 0u);
}

TEST_F(FileHostTest, PreflightAndLookupsComeFirst) {
    // A preflight for a known file from an allowed origin gets headers alone; the file's bytes are
    // not sent.
    PageResponse r = Send(Request("OPTIONS", "https://qel-file/movie.bin", kPage));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.response_length, 0);
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(Header(r, "Access-Control-Allow-Methods"), "OPTIONS, GET");
    EXPECT_EQ(Header(r, "Access-Control-Allow-Headers"), "Range");
    EXPECT_EQ(Header(r, "Access-Control-Allow-Origin"), kPage);

    // The file host asks the factory before it looks at the method.
    EXPECT_EQ(Send(Request("OPTIONS", "https://qel-file/movie.bin", "https://x.example")).status,
              403);
    EXPECT_EQ(Send(Request("OPTIONS", "https://qel-file/other.bin", kPage)).status, 404);
    // Origin and file are both fine here, so the 400 is about the method. The file host offers
    // OPTIONS and GET, without the POST that the data host takes.
    EXPECT_EQ(Send(Request("POST", "https://qel-file/movie.bin", kPage)).status, 400);

    // The Origin header is found whatever the case of its name.
    PageRequest lower = Request("GET", "https://qel-file/movie.bin", "");
    // The empty origin above keeps the engine from adding its own Origin header, so this
    // lower-case one is the only one the handler can find.
    lower.headers = {{"origin", kPage}};
    r = Send(lower);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, content_);
    // The opaque origin needs its own whitelist entry, and SetUp added one for kPage alone.
    EXPECT_EQ(Send(Request("GET", "https://qel-file/movie.bin", "null")).status, 403);
}

TEST_F(FileHostTest, VanishedFileIsNotFoundAndNamesThePath) {
    // The file goes after SetUp has registered it, so the request must cope with a path that was
    // good at registration. The result is 404, the same as for an unknown name, but the log gives
    // the path.
    ASSERT_EQ(FileIO::Remove(path_.c_str()), 0);
    LogCapture log;
    PageResponse r = Send(Request("GET", "https://qel-file/movie.bin", kPage));
    EXPECT_EQ(r.status, 404);
    EXPECT_TRUE(log.Has("VRX_Browser", "registered file was not found | '" + path_ + "'"));
    // A folder registered as a file cannot be opened.
    factory_->RegisterFile(Q("folder"), Q(folder_.path()));
    // The path exists, so this is an open failure with status 400 and its own log text, not a 404.
    r = Send(Request("GET", "https://qel-file/folder", kPage));
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(
        log.Has("VRX_Browser", "registered file failed to open | '" + folder_.path() + "'"));
    EXPECT_EQ(FileResourceHandler::OpenFileCount(), 0);
}

TEST_F(FileHostTest, LocalContentKeepsItsFirstTypeAndNeedsTheWholeUrl) {
    const std::string html = folder_.Child("page.html");
    const std::string gif = folder_.Child("page.gif");
    ASSERT_TRUE(WriteFixture(html, "<html>first</html>"));
    ASSERT_TRUE(WriteFixture(gif, "GIF89a-second"));
    factory_->RegisterLocal(Q("page"), Q(html), MimeType::Html);
    // Registering the key again replaces the path but not the type. The response below therefore
    // has the GIF file's bytes under the text/html of the first call.
    factory_->RegisterLocal(Q("page"), Q(gif), MimeType::Gif);
    // The entry is the complete URL with the navigation right, not an origin.
    owner_.whitelist.Add(Q("https://qel-local/page"), WhitelistPermission::Navigation, false);

    // Decided by the whole URL: no Origin needed, and a whitelisted origin does not help.
    PageResponse r = Send(Request("GET", "https://qel-local/page", ""));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.mime_type, "text/html");
    EXPECT_EQ(r.body, "GIF89a-second");
    owner_.whitelist.Add(Q(kPage), 0xFF, false);
    // With a query or a trailing slash the URL is no longer the whitelisted text, and the wide
    // rights just given to the page's origin do not change that.
    EXPECT_EQ(Send(Request("GET", "https://qel-local/page?v=2", kPage)).status, 403);
    EXPECT_EQ(Send(Request("GET", "https://qel-local/page/", kPage)).status, 403);
    owner_.whitelist.Add(Q("https://qel-local/missing"), WhitelistPermission::Navigation, false);
    // The whitelist lets this URL through, so 404 shows that the lookup of the content was reached
    // and found nothing.
    EXPECT_EQ(Send(Request("GET", "https://qel-local/missing", "")).status, 404);
    // Registered files are not local content.
    owner_.whitelist.Add(Q("https://qel-local/movie.bin"), WhitelistPermission::Navigation, false);
    // SetUp registered movie.bin through RegisterFile; the two kinds of content have separate
    // names, so it is unknown here.
    EXPECT_EQ(Send(Request("GET", "https://qel-local/movie.bin", "")).status, 404);
}

TEST_F(FileHostTest, SkipMovesThroughTheRange) {
    struct SkipCase {
        std::string range;
        int64_t skip;
        int readSize;
        int64_t first;  // bytes expected: [first, first + length)
        int64_t length;
        int64_t skipped;
    };
    // A skip counts from the start of the range, not of the file. For "bytes=-100" the range is
    // 900 to 999, so skipping 1 leaves 99 bytes from 901. For "bytes=100-199", skipping 30 leaves
    // 70 bytes from 130. Skipping exactly the whole length is still a success with an empty body.
    const SkipCase cases[] = {
        {"", 10, 32768, 10, 990, 10},
        {"", 999, 32768, 999, 1, 999},
        {"", 1000, 32768, 0, 0, 1000},
        {"", 5000, 32768, 0, 0, 1000},  // past the end: what there was
        {"bytes=100-199", 50, 32768, 150, 50, 50},
        {"bytes=100-199", 30, 16, 130, 70, 30},
        {"bytes=-100", 1, 32768, 901, 99, 1},
    };
    for (const SkipCase& c : cases) {
        SCOPED_TRACE("range '" + c.range + "' skip " + std::to_string(c.skip));
        PageRequest request = Request("GET", "https://qel-file/movie.bin", kPage);
        // An empty text means no Range header, so the skip then works on the whole file.
        if (!c.range.empty()) {
            request.headers = {{"Range", c.range}};
        }
        request.skip_bytes = c.skip;
        request.read_size = c.readSize;
        PageResponse r = Send(request);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.error, 0);
        // Reports what was really skipped: 5000 asked of a 1000-byte file gives 1000.
        EXPECT_EQ(r.skipped, c.skipped);
        EXPECT_EQ(r.body,
                  content_.substr(static_cast<size_t>(c.first), static_cast<size_t>(c.length)));
    }
    EXPECT_EQ(FileResourceHandler::OpenFileCount(), 0);
}

TEST_F(FileHostTest, CancelMidBodyClosesTheFile) {
    PageRequest request = Request("GET", "https://qel-file/movie.bin", kPage);
    // With 100-byte reads and a cancel after 300 bytes, the body ends after three full reads. The
    // status is still 200, since the headers had gone out before the cancel.
    request.read_size = 100;
    request.cancel_after_bytes = 300;
    PageResponse r = Send(request);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.error, ERR_ABORTED);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, content_.substr(0, 300));
    EXPECT_EQ(FileResourceHandler::OpenFileCount(), 0);
    EXPECT_EQ(factory_->LiveHandlerCount(), 0u);
    // The file is not held: it can go at once (Windows refuses to delete an open file).
    EXPECT_EQ(FileIO::Remove(path_.c_str()), 0);
}

TEST_F(FileHostTest, CancelClosesTheFileWhileTheEngineStillHoldsTheHandler) {
    // The handler is driven by hand, without a page, so that the test can keep its reference after
    // Cancel. That shows whether Cancel closes the file itself or leaves it to the destructor.
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL("https://qel-file/movie.bin");
    request->SetMethod("GET");
    CefRequest::HeaderMap headers;
    // No page adds an Origin here, and without it the lookup would refuse the request.
    headers.insert(std::make_pair(CefString("Origin"), CefString(kPage)));
    request->SetHeaderMap(headers);
    CefRefPtr<CefResourceHandler> handler = factory_->Create(nullptr, nullptr, "https", request);
    ASSERT_TRUE(handler);
    bool handle = false;
    // Open finds and opens the file before it returns, so the count is already 1 on the next
    // check.
    ASSERT_TRUE(handler->Open(request, handle, nullptr));
    EXPECT_TRUE(handle);
    EXPECT_EQ(FileResourceHandler::OpenFileCount(), 1);
    handler->Cancel();
    EXPECT_EQ(FileResourceHandler::OpenFileCount(), 0);
    EXPECT_EQ(factory_->LiveHandlerCount(), 0u);  // it left the live list while still held
    char buffer[8];
    int read = 0;
    // A cancelled handler must refuse further calls even though it still exists. The negative
    // count marks an error; 0 together with false would look like a normal end of the body.
    EXPECT_FALSE(handler->Read(buffer, sizeof(buffer), read, nullptr));
    EXPECT_EQ(read, -2);
    int64 skipped = 0;
    EXPECT_FALSE(handler->Skip(4, skipped, nullptr));
    EXPECT_EQ(skipped, -2);
}

TEST_F(FileHostTest, FilesAbove4GiBAreMeasuredAndServedAnywhere) {
    const std::string big = folder_.Child("big.bin");
    // 5368709136 bytes, so both the length and the offsets near the end need more than 32 bits.
    const int64_t size = 5 * kGiB + 16;
    // Not each file system can make such a file, and then the test is skipped rather than failed.
    if (!MakeSparseFile(big, size)) {
        GTEST_SKIP() << "no sparse files here";
    }
    // Offset 4 GiB is 2 to the power 32, whose low 32 bits are 0. An offset cut to 32 bits would
    // read zeros from the start of the file instead of this marker.
    ASSERT_TRUE(WriteAt(big, 4 * kGiB, "four"));
    ASSERT_TRUE(WriteAt(big, size - 4, "tail"));
    factory_->RegisterFile(Q("big.bin"), Q(big));
    const std::string sizeText = std::to_string(size);

    PageRequest request = Request("GET", "https://qel-file/big.bin", kPage);
    request.headers = {{"Range", "bytes=4294967296-4294967299"}};
    PageResponse r = Send(request);
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(Header(r, "Content-Range"), "bytes 4294967296-4294967299/" + sizeText);
    EXPECT_EQ(Header(r, "Content-Length"), "4");
    EXPECT_EQ(r.body, "four");

    // The last four bytes are 5368709132 to 5368709135, so the start of a suffix range must be
    // worked out in 64 bits as well.
    request.headers = {{"Range", "bytes=-4"}};
    r = Send(request);
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(Header(r, "Content-Range"), "bytes " + std::to_string(size - 4) + "-" +
                                              std::to_string(size - 1) + "/" + sizeText);
    EXPECT_EQ(r.body, "tail");

    // The whole file: its 64-bit length, then a skip past 4 GiB without reading what lies
    // before.
    request.headers.clear();
    // The skip lands on the first marker, and the cancel after four bytes spares the test from
    // reading the remaining gigabyte.
    request.skip_bytes = 4 * kGiB;
    request.cancel_after_bytes = 4;
    r = Send(request);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(Header(r, "Content-Length"), sizeText);
    EXPECT_EQ(r.skipped, 4 * kGiB);
    // One read may deliver more than four bytes before the cancel takes effect, so only the start
    // is compared.
    EXPECT_EQ(r.body.substr(0, 4), "four");

    // A start equal to the size is the first offset past the end, so it gives 416. The skip and
    // the cancel limit are put back because the request object is used again.
    request.headers = {{"Range", "bytes=" + sizeText + "-"}};
    request.skip_bytes = 0;
    request.cancel_after_bytes = -1;
    r = Send(request);
    EXPECT_EQ(r.status, 416);
    EXPECT_EQ(Header(r, "Content-Range"), "bytes */" + sizeText);
    EXPECT_EQ(FileResourceHandler::OpenFileCount(), 0);
}

// ---- qel-asset -------------------------------------------------------------------------------

TEST_F(ResourceHostTest, AssetRequestsAreAnsweredByTheClient) {
    PageRequest request = Request("GET", "https://qel-asset/logo.png", kPage);
    // X-Two is given twice on purpose: the owner gets one entry per name, with the values joined
    // as "a|b" in the order they were sent.
    request.headers = {{"X-Two", "a"}, {"X-Two", "b"}, {"Accept", "*/*"}};
    // Returns without waiting for the answer, unlike Send. The request cannot finish until this
    // test itself delivers the asset.
    std::shared_ptr<engine::testing::PageRequestRun> run =
        engine::testing::StartPageRequest(request);
    engine::testing::RunUntilIdle();
    EXPECT_FALSE(run->Finished());  // waits for the client
    std::vector<RecordingOwner::AssetRequest> asked = owner_.Assets();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].url, "https://qel-asset/logo.png");
    EXPECT_EQ(asked[0].headers["X-Two"], "a|b");
    EXPECT_EQ(asked[0].headers["Accept"], "*/*");
    EXPECT_EQ(asked[0].headers["Origin"], kPage);
    EXPECT_EQ(factory_->PendingAssetCount(), 1u);

    // The client's headers replace the handler's own of the same name.
    BrowserResponse answer;
    answer.status = 200;
    // Spelled in lower case to show that replacement ignores case: one content type header may
    // remain, and it is the client's.
    answer.header_map[Q("content-type")] = Q("image/png");
    answer.header_map[Q("X-Asset")] = Q("7");
    // The explicit length of 8 keeps the NUL and what follows it. An asset body is bytes and goes
    // through whole, unlike a posted text.
    const std::string bytes("PNG\0body", 8);
    factory_->DeliverAssetResponse(asked[0].id, reinterpret_cast<const uint8_t*>(bytes.data()),
                                   bytes.size(), answer);
    // A second answer for the same id, or one for an id never issued, changes nothing.
    factory_->DeliverAssetResponse(asked[0].id, reinterpret_cast<const uint8_t*>("x"), 1, answer);
    factory_->DeliverAssetResponse(asked[0].id + 100, reinterpret_cast<const uint8_t*>("y"), 1,
                                   answer);
    // The answer travels through the IO thread, so the test keeps the engine running until the
    // request reports its end.
    while (!run->Finished()) {
        engine::testing::RunUntilIdle();
    }
    PageResponse r = run->Result();
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.status_text, "OK");
    EXPECT_EQ(r.body, bytes);
    // The MIME type stays the handler's own even though the client's header says image/png; the
    // two are set separately.
    EXPECT_EQ(r.mime_type, "text/html");
    EXPECT_EQ(CountIgnoringCase(r, "Content-Type"), 1);
    EXPECT_EQ(Header(r, "content-type"), "image/png");
    EXPECT_EQ(Header(r, "X-Asset"), "7");
    // The client gave no length, so this one was derived from the 8 delivered bytes.
    EXPECT_EQ(Header(r, "Content-Length"), "8");
    EXPECT_EQ(Header(r, "Access-Control-Allow-Origin"), kPage);
    EXPECT_EQ(factory_->PendingAssetCount(), 0u);
    EXPECT_EQ(factory_->LiveHandlerCount(), 0u);
}

TEST_F(ResourceHostTest, AssetStatusesPreflightAndOtherMethods) {
    struct AssetCase {
        int status;
        std::string statusText;
    };
    // The client's status and body are passed on as they are, a 302 included, which is not
    // followed here. Two of these statuses come with a text, and 302 and 500 have an empty one.
    const AssetCase cases[] = {{404, "Not Found"}, {302, ""}, {500, ""}, {403, "Forbidden"}};
    for (const AssetCase& c : cases) {
        SCOPED_TRACE(c.status);
        auto run =
            engine::testing::StartPageRequest(Request("GET", "https://qel-asset/thing", kPage));
        engine::testing::RunUntilIdle();
        // Takes just the requests since the last pass, so the expected size is 1 in each round
        // although the owner keeps the earlier ones.
        std::vector<RecordingOwner::AssetRequest> asked = owner_.TakeAssets();
        ASSERT_EQ(asked.size(), 1u);
        BrowserResponse answer;
        answer.status = c.status;
        answer.header_map[Q("X-Why")] = Q("because");
        factory_->DeliverAssetResponse(asked[0].id, reinterpret_cast<const uint8_t*>("gone"), 4,
                                       answer);
        while (!run->Finished()) {
            engine::testing::RunUntilIdle();
        }
        PageResponse r = run->Result();
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.status_text, c.statusText);
        EXPECT_EQ(r.body, "gone");
        EXPECT_EQ(r.mime_type, "text/html");
        EXPECT_EQ(Header(r, "X-Why"), "because");
        // The client's own header is passed on, but for these statuses no origin header is added
        // as it is for a 200.
        EXPECT_EQ(Header(r, "Access-Control-Allow-Origin"), "<none>");
    }

    PageResponse r = Send(Request("OPTIONS", "https://qel-asset/thing", kPage));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.response_length, 0);
    EXPECT_EQ(Header(r, "Access-Control-Allow-Methods"), "OPTIONS, GET, POST");
    r = Send(Request("DELETE", "https://qel-asset/thing", kPage));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.status_text, "Bad Request");
    // Neither the preflight nor the refused method may ask the client for anything.
    EXPECT_TRUE(owner_.TakeAssets().empty());
}

TEST_F(ResourceHostTest, CancelledAssetRequestIgnoresTheLateAnswer) {
    auto run = engine::testing::StartPageRequest(Request("GET", "https://qel-asset/slow", kPage));
    engine::testing::RunUntilIdle();
    std::vector<RecordingOwner::AssetRequest> asked = owner_.TakeAssets();
    ASSERT_EQ(asked.size(), 1u);
    // Cancels while the request waits for the client, so no headers and no body have been sent
    // yet.
    run->Cancel();
    while (!run->Finished()) {
        engine::testing::RunUntilIdle();
    }
    EXPECT_EQ(run->Result().error, ERR_ABORTED);
    EXPECT_EQ(factory_->PendingAssetCount(), 0u);  // the cancelled handler went
    EXPECT_EQ(factory_->LiveHandlerCount(), 0u);
    BrowserResponse answer;
    answer.status = 200;
    // The id was issued but is no longer pending. Delivering to it must neither reach the finished
    // request nor change its result, which the last check reads again.
    factory_->DeliverAssetResponse(asked[0].id, reinterpret_cast<const uint8_t*>("late"), 4,
                                   answer);
    engine::testing::RunUntilIdle();
    EXPECT_EQ(run->Result().error, ERR_ABORTED);
}

// ---- Clear -----------------------------------------------------------------------------------

TEST_F(FileHostTest, ClearCancelsWaitersDetachesHandlersAndForgetsContent) {
    // The data and the right to read it exist before Clear, and the whitelist belongs to the owner
    // and stays. The 404 answers at the end therefore mean forgotten content, not a refused
    // origin.
    factory_->RegisterData(Q("d"), Q("{}"));
    owner_.whitelist.Add(Q(kPage), WhitelistPermission::DataAccess, false);
    auto asset = engine::testing::StartPageRequest(Request("GET", "https://qel-asset/a", kPage));
    // A body in flight on the IO thread while Clear runs here.
    const std::string large = folder_.Child("large.bin");
    ASSERT_TRUE(WriteFixture(large, CountingBytes(1 << 20)));
    factory_->RegisterFile(Q("large.bin"), Q(large));
    PageRequest slow = Request("GET", "https://qel-file/large.bin", kPage);
    // One MiB at 16 bytes per read takes 65536 reads, which makes it likely that Clear meets the
    // body halfway.
    slow.read_size = 16;
    auto file = engine::testing::StartPageRequest(slow);
    // Waits until the asset request has reached the owner, so that there is surely a pending one
    // for Clear to cancel.
    while (owner_.Assets().empty()) {
        engine::testing::RunUntilIdle(10);
    }
    factory_->Clear();
    while (!asset->Finished() || !file->Finished()) {
        engine::testing::RunUntilIdle();
    }
    EXPECT_EQ(asset->Result().error, ERR_ABORTED);
    const PageResponse f = file->Result();
    // The file request may finish before Clear gets to it, and that is accepted. Only if it failed
    // must the body be shorter than the file.
    if (f.error != 0) {
        EXPECT_EQ(f.error, ERR_FAILED);  // the detached handler's next read
        EXPECT_LT(f.body.size(), static_cast<size_t>(1 << 20));
    }
    EXPECT_EQ(factory_->PendingAssetCount(), 0u);
    EXPECT_EQ(factory_->LiveHandlerCount(), 0u);
    EXPECT_EQ(FileResourceHandler::OpenFileCount(), 0);
    // Clear empties the factory but does not unregister it from the engine, so requests still
    // reach a handler and get a status.
    EXPECT_EQ(Send(Request("GET", "https://qel-data/d", kPage)).status, 404);
    EXPECT_EQ(Send(Request("GET", "https://qel-file/movie.bin", kPage)).status, 404);
}

// Blocks the IO thread inside a handler's Open, while it holds the handler's lock, until the
// test has let Clear run on another thread.
class OpenGate {
public:
    // Registers for warnings of the browser's log tag. The gate must therefore exist before the
    // request starts, or the message it waits for could pass unseen.
    OpenGate() { AddLogSink(this, LogLevel::WARNING, "VRX_Browser", &OpenGate::Sink); }
    ~OpenGate() { RemoveLogSink(this, &OpenGate::Sink); }
    void WaitUntilInside() {
        std::unique_lock<std::mutex> lock(mu_);
        // The condition also covers a handler that arrived before this call, so an early
        // notification is not lost.
        cv_.wait(lock, [this] { return inside_; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mu_);
        released_ = true;
        cv_.notify_all();
    }

private:
    static void Sink(void* user, LogLevel, const char*, const char* text) {
        // Open logs this warning when the Origin is missing, so the message serves as the hook
        // into the middle of Open. Other warnings pass without blocking.
        if (strstr(text, "Request does not include an Origin header") != nullptr) {
            static_cast<OpenGate*>(user)->Hold();
        }
    }
    void Hold() {
        // Runs on the thread that logged, and so stops the handler where it stands. released_ is
        // not set back, so a later matching warning passes straight through.
        std::unique_lock<std::mutex> lock(mu_);
        inside_ = true;
        cv_.notify_all();
        cv_.wait(lock, [this] { return released_; });
    }
    std::mutex mu_;
    std::condition_variable cv_;
    bool inside_ = false;
    bool released_ = false;
};

TEST_F(ResourceHostTest, ClearDoesNotDeadlockWithAHandlerInOpen) {
    std::atomic<bool> cleared{false};
    // Declared outside the block because it is joined after the gate has been removed.
    std::thread clearer;
    {
        OpenGate gate;
        // The empty origin is what triggers the warning that OpenGate holds on.
        auto run = engine::testing::StartPageRequest(Request("GET", "https://qel-data/x", ""));
        gate.WaitUntilInside();  // the handler holds its lock and is about to ask the factory
        clearer = std::thread([this, &cleared] {
            factory_->Clear();
            cleared = true;
        });
        // The pause makes it likely, not certain, that Clear is already waiting on the handler. If
        // the other thread is slow, the test checks less but does not fail.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let Clear take its lock
        gate.Release();
        // A deadlock would otherwise hang the whole test run, so the wait is limited to ten
        // seconds and ends in a clear failure.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((!cleared || !run->Finished()) && std::chrono::steady_clock::now() < deadline) {
            engine::testing::RunUntilIdle(20);
        }
        if (!cleared || !run->Finished()) {
            ADD_FAILURE() << "Clear and a handler in Open wait on each other";
            // Returning is no way out here: join would block for good, and destroying a
            // std::thread that was not joined ends the process anyway.
            std::abort();  // the two threads can never end
        }
        // Refused by the lookup, or detached before its headers: answering as cancelled.
        const PageResponse r = run->Result();
        // Both orders are right. If Open completes its lookup the missing Origin gives 403, and if
        // Clear detaches the handler first the request fails with ERR_FAILED.
        EXPECT_TRUE(r.error == ERR_FAILED || (r.error == 0 && r.status == 403)) << r.error;
    }
    // Both threads are known to be done with Clear and Open here, so the join is short and the
    // count below is final.
    clearer.join();
    EXPECT_EQ(factory_->LiveHandlerCount(), 0u);
}

}  // namespace
}  // namespace testing
}  // namespace browser
}  // namespace vrx

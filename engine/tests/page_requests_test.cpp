// Page requests of the testing API: what reaches the handler, and how the engine drives Skip,
// reads of a chosen size and cancellation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "engine/tests/test_client.h"

namespace {

namespace et = engine::testing;

// Serves a fixed body; Skip is scripted by the test.
class BodyHandler : public CefResourceHandler {
public:
    // How Skip answers: through the base class, all at once, one byte per call, one byte more than
    // asked, with an error code, or later from another thread.
    enum SkipMode { kDefault, kExact, kInSteps, kTooMuch, kFails, kLater };

    BodyHandler(std::string body, int status, SkipMode skip)
        : body_(std::move(body)), status_(status), skip_(skip) {}

    bool Open(CefRefPtr<CefRequest> request, bool& handle_request,
              CefRefPtr<CefCallback> callback) override {
        request->GetHeaderMap(seenHeaders);
        seenMethod = request->GetMethod().ToString();
        // True here together with a true return means the request is accepted at once and the
        // callback is not needed.
        handle_request = true;
        return true;
    }
    void GetResponseHeaders(CefRefPtr<CefResponse> response, int64& response_length,
                            CefString&) override {
        response->SetStatus(status_);
        // The length of the whole body, even when the request carries a Range header; the handler
        // itself never looks at ranges.
        response_length = static_cast<int64>(body_.size());
    }
    bool Skip(int64 bytes_to_skip, int64& bytes_skipped,
              CefRefPtr<CefResourceSkipCallback> callback) override {
        // Counted before the mode is looked at, so a count of zero proves that the engine did not
        // call Skip at all.
        ++skipCalls;
        switch (skip_) {
            case kDefault:
                // The base class does not move offset_, so the bytes to drop still come out of
                // Read and the engine has to discard them.
                return CefResourceHandler::Skip(bytes_to_skip, bytes_skipped, callback);
            case kExact:
                offset_ += static_cast<size_t>(bytes_to_skip);
                bytes_skipped = bytes_to_skip;
                return true;
            case kInSteps:
                // Progress of one byte makes the engine ask again for the rest: a skip of 4 takes
                // four calls.
                offset_ += 1;
                bytes_skipped = 1;
                return true;
            case kTooMuch:
                // Claims 3 bytes for a skip of 2; the engine must refuse this with ERR_FAILED.
                bytes_skipped = bytes_to_skip + 1;
                return true;
            case kFails:
                // A false return with a negative count hands the error code to the engine, which
                // reports it as the error of the request.
                bytes_skipped = ERR_FILE_NOT_FOUND;
                return false;
            case kLater: {
                size_t n = static_cast<size_t>(bytes_to_skip);
                // The thread is detached and may outlive this call, so it holds its own references
                // to the callback and the handler.
                CefRefPtr<CefResourceSkipCallback> cb = callback;
                CefRefPtr<BodyHandler> self = this;
                std::thread([self, n, cb] {
                    // The offset moves before Continue, because the engine may call Read as soon
                    // as it is told of the skip.
                    self->offset_ += n;
                    cb->Continue(static_cast<int64>(n));
                }).detach();
                // Zero with a true return means that the result will come through the callback.
                bytes_skipped = 0;
                return true;
            }
        }
        return false;
    }
    bool Read(void* data_out, int bytes_to_read, int& bytes_read,
              CefRefPtr<CefResourceReadCallback>) override {
        // The last piece is shorter: with 100 bytes, offset 98 and a request for 7, n is 2.
        size_t n = std::min(body_.size() - offset_, static_cast<size_t>(bytes_to_read));
        if (overrun && n > 0) {
            memcpy(data_out, body_.data() + offset_, n);
            static_cast<char*>(data_out)[bytes_to_read] = 'X';  // one byte too many
        } else if (n > 0) {
            memcpy(data_out, body_.data() + offset_, n);
        }
        offset_ += n;
        bytes_read = static_cast<int>(n);
        // False with zero bytes read marks the end of the body.
        return n > 0;
    }
    void Cancel() override { ++cancels; }

    CefRequest::HeaderMap seenHeaders;
    std::string seenMethod;
    std::atomic<int> skipCalls{0};
    std::atomic<int> cancels{0};
    bool overrun = false;

private:
    std::string body_;
    int status_;
    SkipMode skip_;
    // Atomic because a kLater skip advances it from its own thread.
    std::atomic<size_t> offset_{0};
    IMPLEMENT_REFCOUNTING(BodyHandler);
};

// Hands the same handler object to every request, so a test chooses the answer by setting the
// field before it sends.
class OneHandlerFactory : public CefSchemeHandlerFactory {
public:
    CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                         const CefString&, CefRefPtr<CefRequest>) override {
        return handler;
    }
    CefRefPtr<CefResourceHandler> handler;
    IMPLEMENT_REFCOUNTING(OneHandlerFactory);
};

class PageRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        et::Reset();
        ASSERT_TRUE(CefInitialize(CefMainArgs(), enginetest::TestSettings(), nullptr, nullptr));
        factory_ = new OneHandlerFactory();
        ASSERT_TRUE(CefRequestContext::GetGlobalContext()->RegisterSchemeHandlerFactory(
            "https", "host", factory_.get()));
    }
    void TearDown() override {
        // The factory is still registered with the global context here, so its handler is dropped
        // by hand before shutdown.
        factory_->handler = nullptr;
        CefShutdown();
        et::Reset();
    }
    // A handler keeps its read offset and counters, so each request needs a new one. The returned
    // reference lets the test read what the handler saw.
    CefRefPtr<BodyHandler> Serve(const std::string& body, int status = 200,
                                 BodyHandler::SkipMode skip = BodyHandler::kExact) {
        CefRefPtr<BodyHandler> h = new BodyHandler(body, status, skip);
        factory_->handler = h.get();
        return h;
    }
    CefRefPtr<OneHandlerFactory> factory_;
};

TEST_F(PageRequestsTest, HeadersOriginAndMethodReachTheHandlerAsGiven) {
    CefRefPtr<BodyHandler> h = Serve("ok");
    et::PageRequest r;
    r.method = "OPTIONS";
    r.url = "https://host/x";
    r.origin = "null";
    // Mixed case and a repeated name: neither may be normalized or merged on the way.
    r.headers = {{"x-lower", "1"}, {"X-MiXeD", "2"}, {"X-Twice", "a"}, {"X-Twice", "b"}};
    et::PageResponse resp = et::SendPageRequest(r);
    ASSERT_TRUE(resp.finished);
    EXPECT_EQ(resp.error, 0);
    EXPECT_EQ(resp.body, "ok");
    EXPECT_EQ(h->seenMethod, "OPTIONS");
    // Copied into plain strings for the comparison. Entries with equal names keep their insertion
    // order, so "a" must also arrive before "b".
    std::multimap<std::string, std::string> seen;
    for (const auto& kv : h->seenHeaders)
        seen.insert(std::make_pair(kv.first.ToString(), kv.second.ToString()));
    EXPECT_EQ(seen, (std::multimap<std::string, std::string>{{"Origin", "null"},
                                                             {"X-MiXeD", "2"},
                                                             {"X-Twice", "a"},
                                                             {"X-Twice", "b"},
                                                             {"x-lower", "1"}}));

    // Without a page there is no origin to send.
    h = Serve("ok");
    r.origin.clear();
    r.headers.clear();
    et::SendPageRequest(r);
    EXPECT_EQ(h->seenHeaders.count("Origin"), 0u);
}

TEST_F(PageRequestsTest, SkipIsDrivenUntilTheBytesAreGone) {
    // With error 0 the body is compared; with any other error the body is ignored and exactly one
    // Cancel is expected.
    struct SkipCase {
        BodyHandler::SkipMode mode;
        int64_t skip;
        std::string range;
        int error;
        std::string body;
    };
    // The body is "0123456789", so each digit is its own offset. Range ends are inclusive:
    // "bytes=2-4" leaves offsets 2, 3 and 4, which is "234".
    const SkipCase cases[] = {
        {BodyHandler::kExact, 3, "", 0, "3456789"},
        {BodyHandler::kInSteps, 4, "", 0, "456789"},
        {BodyHandler::kLater, 2, "", 0, "23456789"},
        {BodyHandler::kDefault, 5, "", 0, "56789"},  // read and dropped by the engine
        {BodyHandler::kTooMuch, 2, "", ERR_FAILED, ""},
        {BodyHandler::kFails, 2, "", ERR_FILE_NOT_FOUND, ""},
        // A 200 answer to a single range: the engine cuts the range out.
        {BodyHandler::kExact, 0, "bytes=2-4", 0, "234"},
        {BodyHandler::kExact, 0, "bytes=6-", 0, "6789"},
        {BodyHandler::kDefault, 0, "bytes=1-2", 0, "12"},
        {BodyHandler::kExact, 0, "bytes=0-2,5-6", 0, "0123456789"},  // a list: left alone
    };
    for (const SkipCase& c : cases) {
        // Names the failing row in the output, since all rows share the same checks.
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " skip " + std::to_string(c.skip) +
                     " range " + c.range);
        CefRefPtr<BodyHandler> h = Serve("0123456789", 200, c.mode);
        et::PageRequest r;
        r.url = "https://host/x";
        r.skip_bytes = c.skip;
        if (!c.range.empty())
            r.headers = {{"Range", c.range}};
        et::PageResponse resp = et::SendPageRequest(r);
        ASSERT_TRUE(resp.finished);
        EXPECT_EQ(resp.error, c.error);
        if (c.error == 0)
            EXPECT_EQ(resp.body, c.body);
        else
            EXPECT_EQ(h->cancels, 1);
    }
    // A 206 answer already is the range: nothing is skipped.
    CefRefPtr<BodyHandler> h = Serve("234", 206);
    et::PageRequest r;
    r.url = "https://host/x";
    // The same range as in the table, with only the status changed. Skipping 2 bytes here by
    // mistake would leave just "4".
    r.headers = {{"Range", "bytes=2-4"}};
    et::PageResponse resp = et::SendPageRequest(r);
    EXPECT_EQ(resp.body, "234");
    EXPECT_EQ(h->skipCalls, 0);
}

TEST_F(PageRequestsTest, ReadSizeOverrunAndCancellation) {
    CefRefPtr<BodyHandler> h = Serve(std::string(100, 'b'));
    et::PageRequest r;
    r.url = "https://host/x";
    // 100 bytes in pieces of 7 are 14 full reads, which make 98, and one of 2: 15 reads in all.
    r.read_size = 7;
    et::PageResponse resp = et::SendPageRequest(r);
    EXPECT_EQ(resp.body.size(), 100u);
    EXPECT_EQ(resp.largest_read, 7);
    EXPECT_EQ(resp.reads, 15);

    h = Serve(std::string(100, 'b'));
    // The handler still reports the correct count, so the engine can notice the extra byte only in
    // the memory behind the bytes it asked for.
    h->overrun = true;
    resp = et::SendPageRequest(r);
    EXPECT_EQ(resp.error, ERR_FAILED);

    h = Serve(std::string(100, 'b'));
    // The read size is still 7, so the limit is met exactly after three reads. The headers came
    // before that, which is why the status is still 200.
    r.cancel_after_bytes = 21;
    resp = et::SendPageRequest(r);
    EXPECT_EQ(resp.error, ERR_ABORTED);
    EXPECT_EQ(resp.body.size(), 21u);
    EXPECT_EQ(resp.status, 200);
    EXPECT_EQ(h->cancels, 1);
}

// Open waits for its callback, which never comes: only a cancel ends the request.
class WaitingHandler : public CefResourceHandler {
public:
    bool Open(CefRefPtr<CefRequest>, bool& handle_request, CefRefPtr<CefCallback>) override {
        // False with a true return means that the decision comes later through the callback, which
        // this handler does not keep.
        handle_request = false;
        return true;
    }
    void GetResponseHeaders(CefRefPtr<CefResponse>, int64&, CefString&) override {}
    void Cancel() override { ++cancels; }
    std::atomic<int> cancels{0};
    IMPLEMENT_REFCOUNTING(WaitingHandler);
};

TEST_F(PageRequestsTest, CancelFromAnotherThreadEndsAWaitingRequest) {
    CefRefPtr<WaitingHandler> h = new WaitingHandler();
    factory_->handler = h.get();
    et::PageRequest r;
    r.url = "https://host/wait";
    // Returns without waiting for the end, unlike SendPageRequest, so the test can look at the
    // request while it is pending.
    std::shared_ptr<et::PageRequestRun> run = et::StartPageRequest(r);
    et::RunUntilIdle();
    EXPECT_FALSE(run->Finished());
    // The lambda holds its own reference to the run, and join makes sure Cancel has returned
    // before the loop is pumped again.
    std::thread([run] { run->Cancel(); }).join();
    while (!run->Finished())
        et::RunUntilIdle();
    EXPECT_EQ(run->Result().error, ERR_ABORTED);
    EXPECT_EQ(h->cancels, 1);
}

}  // namespace

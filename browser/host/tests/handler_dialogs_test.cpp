// The browser handler's JavaScript dialogs: held until the client answers, answered at most
// once, closed all at once, suppressed until the engine resets the dialog state.
#include <string>

#include "browser/host/tests/handler_fixture.h"

namespace vrx {
namespace browser {
namespace {

using testing::HandlerTest;
using testing::LogCapture;
namespace et = engine::testing;

// Loading the start page may already have filled the listener, so it is cleared after Start and
// each test counts its dialogs from zero.
class DialogTest : public HandlerTest {
protected:
    void SetUp() override {
        HandlerTest::SetUp();
        Start();
        listener_.Clear();
    }
};

// type is the number the listener receives: 0 alert, 1 confirm, 2 prompt, 3 leaving a page, 4
// reloading it. input is both what the client sends and what the engine must get as user_input.
struct AnswerCase {
    const char* name;
    int32_t type;
    DialogResult result;
    const char* input;
    bool success;
};

TEST_F(DialogTest, EachTypeWaitsForTheClientsAnswer) {
    // Accept alone counts as success; the cast value 2 is refused just like Cancel.
    const AnswerCase cases[] = {
        {"alert", 0, DialogResult::Accept, "", true},
        {"confirm", 1, DialogResult::Accept, "", true},
        {"confirm", 1, DialogResult::Cancel, "", false},
        {"prompt", 2, DialogResult::Accept, "typed", true},
        {"prompt", 2, static_cast<DialogResult>(2), "", false},
        {"leave", 3, DialogResult::Accept, "", true},
        {"reload", 4, DialogResult::Cancel, "", false},
    };
    uint64_t expectedId = 0;
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        listener_.Clear();
        std::shared_ptr<et::DialogRecord> record;
        switch (c.type) {
            case 0:
                record = et::ShowJSDialog(JSDIALOGTYPE_ALERT, "hello", "ignored");
                break;
            case 1:
                record = et::ShowJSDialog(JSDIALOGTYPE_CONFIRM, "sure?", "ignored",
                                          "https://a.b:81/page?q");
                break;
            case 2:
                record = et::ShowJSDialog(JSDIALOGTYPE_PROMPT, "name?", "default");
                break;
            default:
                // Both unload types come from one call, with the reload flag set for type 4 and
                // clear for type 3.
                record = et::ShowBeforeUnloadDialog("leave?", c.type == 4);
                break;
        }
        // Handled but not answered means the engine is waiting: the callback is held until
        // DialogClosed is called with the dialog's id.
        EXPECT_TRUE(record->handled);
        EXPECT_FALSE(record->answered);
        ASSERT_EQ(listener_.dialogs.size(), 1u);
        const testing::RecordingListener::Dialog& d = listener_.dialogs[0];
        EXPECT_EQ(d.type, c.type);
        EXPECT_EQ(d.id, expectedId);
        // A default text reaches the listener for prompts alone; the one passed with alerts and
        // confirms is dropped. The origin keeps scheme, host and port but loses path and query,
        // and is empty when no URL was given.
        EXPECT_EQ(d.defaultPrompt, c.type == 2 ? "default" : "");
        EXPECT_EQ(d.origin, c.type == 1 ? "https://a.b:81" : "");
        handler_->DialogClosed(d.id, c.result, qel::basic_string(c.input));
        EXPECT_TRUE(record->answered);
        EXPECT_EQ(record->success, c.success);
        EXPECT_EQ(record->user_input, c.input);
        // Ids count up from 0 across dialog types and are not affected by clearing the listener,
        // so the seven cases get 0 to 6.
        ++expectedId;
    }
}

TEST_F(DialogTest, EachDialogIsAnsweredAtMostOnce) {
    std::shared_ptr<et::DialogRecord> first = et::ShowJSDialog(JSDIALOGTYPE_ALERT, "one");
    std::shared_ptr<et::DialogRecord> second = et::ShowJSDialog(JSDIALOGTYPE_ALERT, "two");
    std::shared_ptr<et::DialogRecord> third = et::ShowBeforeUnloadDialog("bye", true);
    ASSERT_EQ(listener_.dialogs.size(), 3u);
    EXPECT_EQ(listener_.dialogs[1].id, 1u);
    EXPECT_EQ(listener_.dialogs[2].id, 2u);
    EXPECT_EQ(listener_.dialogs[2].type, 4);
    LogCapture log;
    handler_->DialogClosed(1, DialogResult::Accept, "");
    EXPECT_FALSE(first->answered);
    EXPECT_TRUE(second->answered);
    EXPECT_TRUE(second->success);
    // Id 1 is no longer held after its first answer, so the repeat is logged as unknown and
    // continue_calls stays at 1.
    handler_->DialogClosed(1, DialogResult::Accept, "");
    EXPECT_EQ(second->continue_calls, 1);
    EXPECT_TRUE(log.Has("VRX_Browser", "received unknown dialog callback ID."));
    handler_->DialogClosed(99, DialogResult::Accept, "");

    // Closing all answers the rest once, oldest first.
    handler_->CloseAllDialogs();
    EXPECT_TRUE(first->answered);
    EXPECT_TRUE(first->success);
    EXPECT_TRUE(third->answered);
    // Closing all accepts the alert but refuses the reload. Ids 0 and 2 are then gone, so the late
    // answers below do not reach the engine a second time.
    EXPECT_FALSE(third->success);
    handler_->DialogClosed(0, DialogResult::Accept, "");
    handler_->DialogClosed(2, DialogResult::Accept, "");
    EXPECT_EQ(first->continue_calls, 1);
    EXPECT_EQ(third->continue_calls, 1);
}

TEST_F(DialogTest, AfterClosingAllNewDialogsAreSuppressedUntilTheStateResets) {
    std::shared_ptr<et::DialogRecord> confirm = et::ShowJSDialog(JSDIALOGTYPE_CONFIRM, "ok?");
    handler_->CloseAllDialogs();
    EXPECT_TRUE(confirm->answered);
    EXPECT_FALSE(confirm->success);
    listener_.Clear();

    std::shared_ptr<et::DialogRecord> suppressed = et::ShowJSDialog(JSDIALOGTYPE_CONFIRM, "again?");
    // Not handled with the suppress flag set tells the engine to show no dialog at all. An unload
    // dialog is instead accepted at once, which lets the page go, whereas one still waiting when
    // all are closed is refused.
    EXPECT_FALSE(suppressed->handled);
    EXPECT_TRUE(suppressed->suppressed);
    std::shared_ptr<et::DialogRecord> unload = et::ShowBeforeUnloadDialog("bye", false);
    EXPECT_TRUE(unload->handled);
    EXPECT_TRUE(unload->answered);
    EXPECT_TRUE(unload->success);
    EXPECT_TRUE(listener_.dialogs.empty());

    // A navigation resets the engine's dialog state.
    handler_->GetBrowser()->Reload();
    Pump();
    std::shared_ptr<et::DialogRecord> shown = et::ShowJSDialog(JSDIALOGTYPE_ALERT, "back");
    EXPECT_TRUE(shown->handled);
    ASSERT_EQ(listener_.dialogs.size(), 1u);
    // The first confirm took id 0 and the two dialogs in between took none, so this one gets 1.
    EXPECT_EQ(listener_.dialogs[0].id, 1u);  // ids are never reused
}

TEST_F(DialogTest, ResetAndDestructionReleaseWaitingDialogsUnanswered) {
    std::shared_ptr<et::DialogRecord> waiting = et::ShowJSDialog(JSDIALOGTYPE_PROMPT, "?", "x");
    // A reset drops the held callback without calling it, so id 0 is unknown to the late answer.
    handler_->OnResetDialogState(handler_->GetBrowser());
    EXPECT_FALSE(waiting->answered);
    LogCapture log;
    handler_->DialogClosed(0, DialogResult::Accept, "late");
    EXPECT_FALSE(waiting->answered);
    EXPECT_TRUE(log.Has("VRX_Browser", "received unknown dialog callback ID."));

    std::shared_ptr<et::DialogRecord> pending = et::ShowJSDialog(JSDIALOGTYPE_CONFIRM, "?");
    // Closing the browser and releasing the handler must not answer the pending dialog either, so
    // continue_calls stays at 0.
    handler_->Shutdown();
    Pump();
    handler_ = nullptr;
    EXPECT_FALSE(pending->answered);
    EXPECT_EQ(pending->continue_calls, 0);
}

TEST_F(DialogTest, DialogsOfAnotherBrowserAreNotShown) {
    bool suppress = false;
    EXPECT_FALSE(handler_->OnJSDialog(nullptr, "", JSDIALOGTYPE_ALERT, "x", "", nullptr, suppress));
    EXPECT_TRUE(suppress);
    // An unknown type, here 7, gets the same refusal as a null browser: not handled, suppressed,
    // and the listener is not told.
    std::shared_ptr<et::DialogRecord> unknownType =
        et::ShowJSDialog(static_cast<cef_jsdialog_type_t>(7), "odd");
    EXPECT_FALSE(unknownType->handled);
    EXPECT_TRUE(unknownType->suppressed);
    EXPECT_TRUE(listener_.dialogs.empty());
}

TEST_F(DialogTest, APromptsAnswerStaysOutOfTheLog) {
    et::ShowJSDialog(JSDIALOGTYPE_PROMPT, "password?", "");
    LogCapture log;
    handler_->DialogClosed(0, DialogResult::Accept, "hunter2");
    // The log gives the length of the input, 7 characters, in place of its text; result 0 is
    // Accept.
    EXPECT_TRUE(log.Has("VRX_Browser",
                        "[BrowserProcessHandler] DialogClosed invoked result:0 userInput:7"));
    for (const LogCapture::Line& line : log.lines) {
        EXPECT_EQ(line.text.find("hunter2"), std::string::npos) << line.text;
    }
}

TEST_F(DialogTest, APagesConfirmIsAnsweredThroughTheHandler) {
    et::RunDirectives("confirm Keep going?");
    Pump();
    ASSERT_EQ(listener_.dialogs.size(), 1u);
    EXPECT_EQ(listener_.dialogs[0].type, 1);
    EXPECT_EQ(listener_.dialogs[0].message, "Keep going?");
    // The page's script stands still inside confirm until it is answered, so its console line
    // appears only after DialogClosed and a pump.
    EXPECT_EQ(listener_.Count("console"), 0);
    handler_->DialogClosed(listener_.dialogs[0].id, DialogResult::Accept, "");
    Pump();
    EXPECT_EQ(listener_.Count("console"), 1);
    EXPECT_TRUE(listener_.Has("console 2 confirm -> true @about:blank:1"));
}

}  // namespace
}  // namespace browser
}  // namespace vrx

// The host executable as a program: started alone, as an engine sub-process, and by the test
// scene client, each in its own process.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/testing/test_folder_win.h"
#include "scene/scene_folder.h"
#include "tools/scene-client/client_run_win.h"
#include "tools/scene-client/image_file.h"

namespace {

using scene_client_run::ReadText;

// The separator is added here, so ExecutableFolder() has to return its path without a trailing
// backslash. The host is looked up beside the test executable.
std::string HostPath() {
    return ExecutableFolder() + "\\VornhaleBrowser.exe";
}

std::string ClientPath() {
    // VRX_SCENE_CLIENT_FOLDER must be a string literal, since it is pasted between two others by
    // the preprocessor. It is joined directly to the file name, so a non-empty value has to end
    // with its own separator.
    return ExecutableFolder() + "\\" VRX_SCENE_CLIENT_FOLDER "scene-client.exe";
}

// An empty folder of this test process (UTF-8 path).
std::string MakeFolder(const std::string& name) {
    // The tests pass names that differ from each other, which matters because ProgramLog() accepts
    // a folder with exactly one log: two runs sharing a folder would read as no log at all.
    std::wstring folder;
    MakeFreshFolder(L"vrx-entry-", name.c_str(), &folder);
    return Narrow(folder);
}

// The program log files ("Browser-*.log") of a folder.
std::vector<std::string> ProgramLogs(const std::string& folder) {
    std::vector<std::string> paths;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(Widen(folder + "\\Browser-*.log").c_str(), &data);
    // An invalid handle covers both a folder without a matching file and a folder that cannot be
    // read; either way the result is an empty list.
    if (find != INVALID_HANDLE_VALUE) {
        // FindFirstFileW has already filled data with the first match, so the body runs before
        // FindNextFileW is asked for another.
        do {
            std::wstring name(data.cFileName);
            // The file name is narrowed one unit at a time, which keeps ASCII names intact; the
            // folder part is prepended as it came, with its UTF-8 bytes, so non-ASCII folders
            // still work.
            paths.push_back(folder + "\\" + std::string(name.begin(), name.end()));
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    return paths;
}

// Gives the text of the folder's single program log, or an empty string when there is none or more
// than one. An empty string makes a check for a present message fail but lets a check for an
// absent one pass, so EXPECT_FALSE on the log proves something only next to a check that finds
// some text in it.
std::string ProgramLog(const std::string& folder) {
    const std::vector<std::string> logs = ProgramLogs(folder);
    return logs.size() == 1 ? ReadText(logs[0]) : std::string();
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Runs a command line with its output in a file; the exit code, or 999 when it did not start or
// end within the wait.
DWORD RunProcess(const std::string& commandLine, const std::string& outputPath,
                 DWORD waitMs = 60000) {
    const HANDLE process = scene_client_run::StartWithOutput(commandLine, outputPath);
    if (process == nullptr) {
        return 999;
    }
    // This value stays in place when the wait does not succeed or the exit code cannot be read, so
    // the caller sees 999 and not a stale or random code.
    DWORD code = 999;
    if (WaitForSingleObject(process, waitMs) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process, &code);
    } else {
        // Ends a process that outlived the wait so that it does not linger into later tests. The
        // 998 is the code the process itself gets; code is not read again, so the caller still
        // receives 999.
        TerminateProcess(process, 998);
    }
    // The handle from StartWithOutput is owned here and is closed on both the finished and the
    // terminated path.
    CloseHandle(process);
    return code;
}

using scene_client_run::ClientRun;
using scene_client_run::SceneFilesOfClient;

// Runs the test scene client with a script against the host, whose log folder is folder.
ClientRun RunClient(const std::string& folder, const std::string& script,
                    const std::string& extra = std::string()) {
    return scene_client_run::RunSceneClient(ClientPath(), HostPath(), folder, script, extra);
}

// The client's configuration as a browser-protocol line of the client's script.
std::string ConfigurationLine(int rateMs = 10, const std::string& startUrl = "about:blank") {
    // The start URL goes into the JSON unescaped, so it must hold no double quote or backslash;
    // this is why the data URLs below write attributes without quotes, as in type=text/x-engine.
    // The closing newline ends the script line, so a caller can append the next command directly.
    return "user {\"type\":0,\"enable_local_storage\":false,\"start_url\":\"" + startUrl +
           "\","
           "\"allow_all_certs\":false,\"enable_plugins\":false,\"user_agent\":\"\","
           "\"background_color\":{\"r\":255,\"g\":255,\"b\":255,\"a\":255},\"locale\":2,"
           "\"show_native_scrollbar\":false,\"enable_javascript_console\":false,"
           "\"browser_process_rate\":" +
           std::to_string(rateMs) + ",\"enable_hardware_acceleration\":true,\"cache_path\":\"\"}\n";
}

// Sets an environment variable of this process, which the client and its host inherit, for
// the scope.
class ScopedEnvironment {
public:
    // Only the pointer is kept, not a copy of the name, so the string must outlive the object; a
    // literal does. The variable is set for the whole process, hence for every child started
    // during the scope.
    ScopedEnvironment(const wchar_t* name, const wchar_t* value) : name_(name) {
        SetEnvironmentVariableW(name, value);
    }
    // Passing a null value deletes the variable. A value it had before the scope is not put back.
    ~ScopedEnvironment() { SetEnvironmentVariableW(name_, nullptr); }

private:
    const wchar_t* name_;
};

TEST(ProgramEntry, WithoutClientAndUidTheHostLogsWhyAndExitsWithOne) {
    const std::string folder = MakeFolder("alone");
    // The command line has neither --client nor --uid, so the host has no client to serve and must
    // give up by itself.
    const DWORD code =
        RunProcess("\"" + HostPath() + "\" \"--cachepath=" + folder + "\"", folder + "\\out.txt");
    EXPECT_EQ(1u, code);
    const std::string log = ProgramLog(folder);
    const size_t scene = log.find("[ERROR]-[VRX_Browser]: ");
    ASSERT_NE(std::string::npos, scene) << log;
    const size_t first = log.find("Failed to create scene service.");
    const size_t second = log.find("failed to initialize BrowserService");
    ASSERT_NE(std::string::npos, first) << log;
    ASSERT_NE(std::string::npos, second) << log;
    // Both messages are known to be present here, so their positions give the order: the scene
    // service's failure is logged first, then the browser service's failure that follows from it.
    EXPECT_LT(first, second);
}

TEST(ProgramEntry, ACacheFolderOutsideTheAnsiCodePageStillGetsTheLog) {
    // Greek and Cyrillic letters: no single-byte code page holds both.
    const std::string folder = MakeFolder("\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1-\xd0\x96");
    const DWORD code =
        RunProcess("\"" + HostPath() + "\" \"--cachepath=" + folder + "\"", folder + "\\out.txt");
    EXPECT_EQ(1u, code);
    // ProgramLog() looks in the folder by its UTF-8 name, so a log written under a mangled path
    // would give an empty text and fail this check.
    EXPECT_TRUE(Has(ProgramLog(folder), "Failed to create scene service.")) << folder;
}

TEST(ProgramEntry, AnEngineSubProcessNeverOpensTheProgramLogAndKeepsItsExitCode) {
    struct Case {
        const char* type;
        DWORD expected;
    } cases[] = {
        {"renderer", 1},     // a renderer without its channel to the browser process
        {"gpu-process", 0},  // the engine ends other sub-process types at once
    };
    for (const Case& c : cases) {
        const std::string folder = MakeFolder(std::string("sub-") + c.type);
        // The client, uid and cache folder are passed as for a browser process, so --type is what
        // sets this run apart.
        const DWORD code = RunProcess("\"" + HostPath() + "\" --type=" + c.type +
                                          " --client=1 --uid=1 \"--cachepath=" + folder + "\"",
                                      folder + "\\out.txt");
        EXPECT_EQ(c.expected, code) << c.type;
        // For the renderer this is the telling check: its expected exit code 1 is also what a host
        // without a client returns, but that host would have left a log in the folder.
        EXPECT_TRUE(ProgramLogs(folder).empty()) << c.type;
    }
}

TEST(ProgramEntry, AClientThatLeavesBeforeItsConfigurationEndsTheHostWithZero) {
    const std::string folder = MakeFolder("early-shutdown");
    // The script sends no configuration line between ServiceReady and shutdown, so the host has to
    // leave from the state in which it still waits for one.
    const ClientRun run = RunClient(folder,
                                    "wait ServiceReady\n"
                                    "shutdown\n"
                                    "expect-exit 0\n");
    EXPECT_EQ(0u, run.exitCode) << run.output;
    EXPECT_TRUE(Has(run.output, "recv ServiceReady {\"type\":14}")) << run.output;
    EXPECT_TRUE(Has(run.output, "host exited 0")) << run.output;
    const std::string log = ProgramLog(folder);
    EXPECT_TRUE(Has(log, "received shutdown message from client.")) << log;
    // The engine never started, so it is not shut down.
    EXPECT_FALSE(Has(log, "shutting down CEF.")) << log;
    // Comparing with an empty list, where empty() would do, makes gtest print the names of the
    // files left behind when the check fails.
    EXPECT_EQ(std::vector<std::string>{}, SceneFilesOfClient(run.clientPid));
}

TEST(ProgramEntry, AKilledClientEndsTheHostLeavingNoSceneFiles) {
    const std::string folder = MakeFolder("killed-client");
    const ClientRun run = RunClient(folder,
                                    "wait ServiceReady\n"
                                    "sleep 200\n"
                                    "kill-self\n");
    // The client ends itself with code 9, so here 9 means that the script reached kill-self, not
    // that a step failed.
    EXPECT_EQ(9u, run.exitCode) << run.output;
    ASSERT_GE(run.hostEndedMsAfterClient, 0) << run.output;
    std::printf("host ended %.0f ms after the client was killed\n", run.hostEndedMsAfterClient);
    // A killed client can no longer print "host exited 0", so the host's end is taken from the
    // fields of the run and not from the output.
    EXPECT_EQ(0u, run.hostExitCode);
    EXPECT_TRUE(Has(ProgramLog(folder), "client process has terminated."));
    EXPECT_EQ(std::vector<std::string>{}, SceneFilesOfClient(run.clientPid));
}

TEST(ProgramEntry, AConfiguredRunStartsTheEngineAndShutsItDownAfterTheBrowser) {
    const std::string folder = MakeFolder("configured");
    // The pause leaves the engine time to start before the shutdown, so that the log shows a full
    // start and stop and not the early exit of a host without configuration.
    const ClientRun run = RunClient(folder, "wait ServiceReady\n" + ConfigurationLine() +
                                                "sleep 1000\n"
                                                "shutdown\n"
                                                "expect-exit 0 20000\n");
    EXPECT_EQ(0u, run.exitCode) << run.output;
    EXPECT_TRUE(Has(run.output, "host exited 0")) << run.output;
    const std::string log = ProgramLog(folder);
    EXPECT_TRUE(Has(log, "shutting down CEF.")) << log;
    EXPECT_FALSE(Has(log, "browser destroyed unexpectedly")) << log;
    EXPECT_FALSE(Has(log, "[ERROR]-[VRX_Browser]")) << log;
    EXPECT_EQ(std::vector<std::string>{}, SceneFilesOfClient(run.clientPid));
}

TEST(ProgramEntry, AFailedEngineStartReachesTheClientBeforeTheSceneLinkCloses) {
    const std::string folder = MakeFolder("failed-start");
    // Declared outside the block so that the result outlives the environment variable, which is
    // removed as soon as the client returns. Later tests in this process then start the engine
    // normally.
    ClientRun run;
    {
        ScopedEnvironment failStart(L"VRX_ENGINE_FAIL_INITIALIZE", L"1");
        run = RunClient(folder, "wait ServiceReady\n" + ConfigurationLine() +
                                    "wait SceneUserMessage\n"
                                    "expect-exit 0\n");
    }
    EXPECT_EQ(0u, run.exitCode) << run.output;
    // The host's message is printed as JSON within JSON, so its quotes arrive with a backslash:
    // the literal matches the output text \"type\":28,\"reason\":1.
    EXPECT_TRUE(Has(run.output, "\\\"type\\\":28,\\\"reason\\\":1")) << run.output;
    EXPECT_TRUE(Has(run.output, "host exited 0")) << run.output;
    const std::string log = ProgramLog(folder);
    EXPECT_TRUE(Has(log, "failed to initialize CEF.")) << log;
    EXPECT_FALSE(Has(log, "shutting down CEF.")) << log;
    EXPECT_EQ(std::vector<std::string>{}, SceneFilesOfClient(run.clientPid));
}

TEST(ProgramEntry, ARendererCrashReachesTheClientAndTheHostShutsDownInOrder) {
    const std::string folder = MakeFolder("renderer-crash");
    // The script sends no shutdown: after the crash message the host has to end on its own, and
    // expect-exit checks that it does so with code 0.
    const ClientRun run = RunClient(
        folder,
        "wait ServiceReady\n" +
            ConfigurationLine(10, "data:text/html,<script type=text/x-engine>crash</script>") +
            "wait SceneUserMessage 20000\n"
            "expect-exit 0 20000\n");
    EXPECT_EQ(0u, run.exitCode) << run.output;
    EXPECT_TRUE(Has(run.output, "\\\"type\\\":28,\\\"reason\\\":7")) << run.output;
    EXPECT_TRUE(Has(run.output, "host exited 0")) << run.output;
    const std::string log = ProgramLog(folder);
    EXPECT_TRUE(Has(log, "shutting down CEF.")) << log;
    EXPECT_FALSE(Has(log, "browser destroyed unexpectedly")) << log;
    EXPECT_EQ(std::vector<std::string>{}, SceneFilesOfClient(run.clientPid));
}

// Replaces each occurrence from left to right and resumes after the inserted text, so a
// replacement may contain the searched text: C:\a becomes C:\\a, whereas searching again from the
// same place would double the backslash forever. The searched text must not be empty, as an empty
// one matches everywhere.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Doubling backslashes is enough for a Windows path, because file names there cannot contain
// double quotes or control characters.
std::string JsonEscaped(const std::string& path) {
    return Replace(path, "\\", "\\\\");
}

TEST(ProgramEntry, APageServedFromARegisteredLocalFileLoads) {
    const std::string folder = MakeFolder("local-page");
    const std::string page = folder + "\\page.html";
    ASSERT_TRUE(
        WriteWholeFile(page,
                       "<html><head><title>Local page</title></head><body>"
                       "<script type=\"text/x-engine\">\ncall window.scene.notify(1)\n</script>"
                       "</body></html>"));
    // The order of the messages matters: the file is registered under the key page.html and the
    // function notify under window.scene before the navigation, so that both are known when the
    // page loads and its script calls the function.
    const ClientRun run = RunClient(
        folder, "wait ServiceReady\n" + ConfigurationLine() +
                    "user {\"type\":4,\"key\":\"page.html\",\"path\":\"" + JsonEscaped(page) +
                    "\",\"content_type\":3}\n"
                    "user {\"type\":10,\"name\":\"notify\",\"persist\":true,"
                    "\"scope\":\"window.scene\"}\n"
                    "user {\"type\":1,\"nav_type\":0,\"url\":\"https://qel-local/page.html\"}\n"
                    "sleep 2000\n"
                    "shutdown\n"
                    "expect-exit 0 20000\n");
    EXPECT_EQ(0u, run.exitCode) << run.output;
    const std::string log = ProgramLog(folder);
    EXPECT_FALSE(Has(log, "denied navigation")) << log;
    EXPECT_FALSE(Has(log, "[ERROR]-[VRX_Browser]")) << log;
    // The local page's load started after the start page's and completed, with its title.
    size_t starts = 0;
    for (size_t at = log.find("OnLoadStart"); at != std::string::npos;
         at = log.find("OnLoadStart", at + 1)) {
        ++starts;
    }
    // One start belongs to the about:blank start page and one to the local page; a further one
    // would mean an unexpected load.
    EXPECT_EQ(2u, starts) << log;
    // This must stop the test when a name is missing: rfind would then return npos, the largest
    // size_t, and the comparisons below would pass for an event that did not happen.
    ASSERT_TRUE(Has(log, "OnLoadEnd") && Has(log, "OnTitleChange")) << log;
    // The last OnLoadStart is the local page's, so an end and a title logged after it belong to
    // that page and not to the start page.
    EXPECT_LT(log.rfind("OnLoadStart"), log.rfind("OnLoadEnd")) << log;
    EXPECT_LT(log.rfind("OnLoadStart"), log.rfind("OnTitleChange")) << log;
    // The engine's own log lies beside the program's.
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(Widen(folder + "\\CEF-*.log").c_str(), &data);
    EXPECT_NE(INVALID_HANDLE_VALUE, find);
    if (find != INVALID_HANDLE_VALUE) {
        FindClose(find);
    }
}

// A file of the source tree; a path of the build machine's own file system is reached through
// the drive that maps its root.
std::string SourceFile(const std::string& relative) {
    std::string root = __FILE__;
    // The first cut removes the file name and the other three the folders tests, service and
    // browser: /src/browser/service/tests/program_entry_win_test.cpp becomes /src. Moving this
    // file to another depth requires another count.
    for (int up = 0; up < 4; ++up) {
        root = root.substr(0, root.find_last_of("\\/"));
    }
    if (!root.empty() && root[0] == '/') {
        root = "Z:" + root;
    }
    return root + "/" + relative;
}

// A decoded picture with four bytes for each pixel in the order blue, green, red, alpha, and rows
// that follow each other without padding. A width and height of 0 stand for a picture that could
// not be decoded.
struct Png {
    std::vector<uint8_t> bgra;
    int width = 0;
    int height = 0;
    // Returns the pixel as 0xAARRGGBB: the bytes 40 30 20 FF give 0xFF203040. In a picture 640
    // wide, (600, 350) starts at byte (350 * 640 + 600) * 4 = 898400. The coordinates are not
    // checked, so the caller must have verified the size first.
    uint32_t Pixel(int x, int y) const {
        const uint8_t* p = &bgra[(static_cast<size_t>(y) * width + x) * 4];
        return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[1]) << 8 | p[0];
    }
};

Png ReadPng(const std::string& path) {
    const std::string bytes = ReadText(path);
    Png png;
    if (!scene_client::DecodeStoredPng(std::vector<uint8_t>(bytes.begin(), bytes.end()), png.bgra,
                                       png.width, png.height)) {
        // Clears whatever size the decoder may have set before it failed, so that the size checks
        // of the caller fail and no pixel is read.
        png.width = png.height = 0;
    }
    return png;
}

// The demo's scenario (scripts/demo) with the real host: the page calls the registered function
// and gets the client's answer, posts data, opens a popup and waits for its dialog's answer; the
// client clicks and types, and the frames it saves are the host's.
TEST(ProgramEntry, TheDemoScenarioRunsEndToEnd) {
    const std::string folder = MakeFolder("demo");
    ASSERT_TRUE(WriteWholeFile(folder + "\\demo.html",
                               ReadText(SourceFile("tools/scene-client/demo/demo.html"))));
    std::string script = ReadText(SourceFile("tools/scene-client/demo/demo-script.txt"));
    ASSERT_FALSE(script.empty());
    // The script names the folder in two forms: within JSON the backslashes must be doubled,
    // elsewhere the path stands as it is.
    script = Replace(script, "@FOLDER_JSON@", JsonEscaped(folder));
    script = Replace(script, "@FOLDER@", folder);
    // The view size given here is the one that the saved frames and the pixel positions below rely
    // on; change them together.
    const ClientRun run = RunClient(folder, script, "--width=640 --height=400");
    ASSERT_EQ(0u, run.exitCode) << run.output;
    EXPECT_TRUE(
        run.Has("browser OnRegisteredFunctionCalled name=\"notify\" "
                "args=[1,\"hello from the page\",[true,2.5],function:0]"))
        << run.output;
    EXPECT_TRUE(run.Has("message=\"callback 1(\\\"hello from the client\\\")\"")) << run.output;
    EXPECT_TRUE(run.Has("browser OnDataPost key=\"results\" data=\"{\\\"score\\\": 7}\""))
        << run.output;
    // The dialog waited for the client's answer.
    const size_t dialog = run.Find("browser OnJavascriptDialog dialog_type=1");
    const size_t answer = run.Find("cmd dialog 0");
    const size_t answered = run.Find("message=\"confirm -> ");
    ASSERT_NE(std::string::npos, dialog) << run.output;
    EXPECT_LT(dialog, answer);
    EXPECT_LT(answer, answered);
    EXPECT_EQ(answered, run.Find("message=\"confirm -> true\""));
    // The popup is a texture of its own.
    EXPECT_TRUE(
        run.Has("recv AddTexture {\"type\":15,\"id\":2,\"x_pos\":360,\"y_pos\":40,"
                "\"width\":200,\"height\":120"))
        << run.output;
    for (const char* saved : {"view-before.png 640x400", "view.png 640x400", "popup.png 200x120"}) {
        EXPECT_TRUE(run.Has(std::string(saved) + ", equal to the host's buffer")) << saved;
    }
    const Png before = ReadPng(folder + "\\view-before.png");
    const Png after = ReadPng(folder + "\\view.png");
    const Png popup = ReadPng(folder + "\\popup.png");
    // The sizes are asserted, not just expected, because Pixel() indexes the buffer unchecked and
    // a failed decode leaves a size of 0.
    ASSERT_EQ(640, before.width);
    ASSERT_EQ(400, before.height);
    ASSERT_EQ(640, after.width);
    ASSERT_EQ(400, after.height);
    ASSERT_EQ(200, popup.width);
    ASSERT_EQ(120, popup.height);
    // The page's background, and the popup's own face.
    EXPECT_EQ(0xFF203040u, after.Pixel(600, 350));
    // The popup has its own picture, so this position counts from the popup's corner within 200 by
    // 120, not from the view's.
    EXPECT_EQ(0xFFF0F0F0u, popup.Pixel(150, 100));
    // The typed text shows on the line of typed text in the frame after the typing.
    int changed = 0;
    // Compares a strip of 48 by 8 pixels, x from 16 to 63 and y from 56 to 63, in the frames saved
    // before and after the typing. A single differing pixel is enough, so the check does not
    // depend on the exact shape of the letters.
    for (int y = 56; y < 64; ++y) {
        for (int x = 16; x < 64; ++x) {
            changed += before.Pixel(x, y) != after.Pixel(x, y) ? 1 : 0;
        }
    }
    EXPECT_GT(changed, 0);
    const size_t latency = run.Find("latency n=");
    ASSERT_NE(std::string::npos, latency) << run.output;
    // Prints the rest of the latency line without its newline. The figure is only reported; no
    // limit is set on it.
    std::printf("input to frame: %s\n",
                run.output.substr(latency, run.output.find('\n', latency) - latency).c_str());
    EXPECT_TRUE(run.Has("host exited 0")) << run.output;
    const std::string log = ProgramLog(folder);
    EXPECT_FALSE(Has(log, "[ERROR]-[VRX_Browser]")) << log;
    EXPECT_TRUE(Has(log, "shutting down CEF.")) << log;
    EXPECT_EQ(std::vector<std::string>{}, SceneFilesOfClient(run.clientPid));
}

TEST(ProgramEntry, AClientKilledWhileItsPageRunsEndsTheHostInOrder) {
    const std::string folder = MakeFolder("killed-running");
    // Waiting for the completed load makes sure that the engine and a browser are running when the
    // client dies, unlike the kill right after ServiceReady above, so the host must also shut the
    // engine down here.
    const ClientRun run =
        RunClient(folder, "wait ServiceReady\n" +
                              ConfigurationLine(10, "data:text/html,<title>running</title>") +
                              "wait OnPageLoadCompleted 20000\n"
                              "kill-self\n");
    ASSERT_EQ(9u, run.exitCode) << run.output;
    ASSERT_GE(run.hostEndedMsAfterClient, 0) << run.output;
    std::printf("host with a running page ended %.0f ms after the client was killed\n",
                run.hostEndedMsAfterClient);
    EXPECT_EQ(0u, run.hostExitCode);
    const std::string log = ProgramLog(folder);
    EXPECT_TRUE(Has(log, "client process has terminated.")) << log;
    EXPECT_TRUE(Has(log, "shutting down CEF.")) << log;
    EXPECT_EQ(std::vector<std::string>{}, SceneFilesOfClient(run.clientPid));
}

// Wine has no shared texture handles: depending on its Direct3D, the texture factory does not
// start (reason 2) or its textures cannot be shared, and the frames are dropped while the page
// keeps running.
TEST(ProgramEntry, SharedTexturesUnderWineEndWithReason2OrDropFramesAndKeepServing) {
    const std::string folder = MakeFolder("shared-texture");
    // The second page is loaded after the first frames and a click, so its completion shows that
    // the host still handles input and navigation without deliverable textures. The message of
    // type 9 names the same URL and is sent before the navigation to it.
    const ClientRun run = RunClient(
        folder,
        "wait ServiceReady\n" + ConfigurationLine(10, "data:text/html,<title>first</title>") +
            "sleep 2000\n"
            "click 10 10\n"
            "user {\"type\":9,\"entry\":\"data:text/html,<title>second</title>\",\"flags\":8,"
            "\"is_regex\":false}\n"
            "user {\"type\":1,\"nav_type\":0,\"url\":\"data:text/html,<title>second</title>\"}\n"
            "expect 20000 browser OnPageLoadCompleted new_url=\"data:text/html,<title>second\n"
            "shutdown\n"
            "expect-exit 0 20000\n",
        "--host-arg=--usesharedtexture");
    const std::string log = ProgramLog(folder);
    // In this outcome the client's exit code is not compared, since the script goes on to expect a
    // second page that needs a running engine. The other branch requires the script to run to its
    // end.
    if (run.Has("browser onBrowserDisconnectReason reason=2")) {
        std::printf("the texture factory did not start\n");
        EXPECT_TRUE(Has(log, "failed to initialize shared texture factory.")) << log;
        EXPECT_FALSE(Has(log, "shutting down CEF.")) << log;
    } else {
        std::printf("frames dropped: the textures cannot be shared\n");
        EXPECT_EQ(0u, run.exitCode) << run.output;
        EXPECT_TRUE(Has(log, "[TextureFactory] Failed to get the shared handle")) << log;
        // Dropped frames must not reach the client at all, so no texture may be announced, while
        // the page load checked next still has to be.
        EXPECT_FALSE(run.Has("recv AddTexture")) << run.output;
        EXPECT_TRUE(run.Has("browser OnPageLoadCompleted new_url=\"data:text/html,<title>second"))
            << run.output;
        EXPECT_TRUE(Has(log, "shutting down CEF.")) << log;
    }
    // Whichever way the textures failed, the host must end with 0 and leave no scene files behind.
    EXPECT_EQ(0u, run.hostExitCode) << run.output;
    EXPECT_EQ(std::vector<std::string>{}, SceneFilesOfClient(run.clientPid));
}

}  // namespace

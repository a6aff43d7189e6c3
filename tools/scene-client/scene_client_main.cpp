// scene-client: a scene client of our own, for tests and for people. It creates the message
// file and its inbox, starts the host with its command line, speaks the scene protocol, keeps a
// copy of every BufferTexture's frame, and runs a script (README.md). Every message received is
// printed on one line: "recv <Name> <json>"; a browser-protocol message the host sends inside a
// scene user message is printed again as the protocol's reader decoded it: "browser <Name> ...".

#include <windows.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "browser/service/message_serializer.h"
#include "scene/message_channel.h"
#include "scene/protocol.h"
#include "scene/scene_folder.h"
#include "scene/shmem/shmem_mapped_file.h"
#include "tools/scene-client/browser_messages.h"
#include "tools/scene-client/client_script.h"
#include "tools/scene-client/image_file.h"

namespace scene_client {
namespace {

using Clock = std::chrono::steady_clock;

// Flushing after each line lets another process follow redirected output while the client runs,
// and keeps the lines printed before kill-self, which ends the process without flushing.
void Out(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::wstring Widen(const std::string& s) {
    if (s.empty()) {
        return std::wstring();
    }
    // With -1 as the length the count includes the terminator: "ab" gives 3, and the string is cut
    // back to 2 at the end.
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
    w.resize(static_cast<size_t>(n - 1));
    return w;
}

// The message files split records on "||": a '|' may only occur inside JSON strings, where its
// escape is equivalent.
std::string EscapeBars(const std::string& json) {
    std::string out;
    for (char c : json) {
        if (c == '|') {
            out += "\\u007c";
        } else {
            out += c;
        }
    }
    return out;
}

// A flat message: "type" first, then members in the order given.
class Message {
public:
    explicit Message(vrx::scene::SceneMessageType type) : writer_(buffer_) {
        writer_.StartObject();
        Int("type", static_cast<int>(type));
    }
    Message& Int(const char* name, long long v) {
        writer_.Key(name);
        writer_.Int64(v);
        return *this;
    }
    Message& Bool(const char* name, bool v) {
        writer_.Key(name);
        writer_.Bool(v);
        return *this;
    }
    Message& String(const char* name, const std::string& v) {
        writer_.Key(name);
        writer_.String(v.c_str(), static_cast<rapidjson::SizeType>(v.size()));
        return *this;
    }
    // Closes the object, so it has to be the last call and may be made just once. The bars are
    // escaped here because Send passes its text on unchanged.
    std::string Text() {
        writer_.EndObject();
        return EscapeBars(std::string(buffer_.GetString(), buffer_.GetSize()));
    }

private:
    // Declared before writer_, whose constructor is given this buffer.
    rapidjson::StringBuffer buffer_;
    rapidjson::Writer<rapidjson::StringBuffer> writer_;
};

// One texture of the host. The mapping shows the image buffer the host paints into; frame is the
// client's own copy in BGRA, brought up to date by the rectangles of the host's updates. Comparing
// the two is how Save finds updates that went missing.
struct Texture {
    int id = 0;
    int width = 0;
    int height = 0;
    // Number of the image buffer in use, which is part of its file name: 0 for the first one,
    // later the reqId of the resize that brought it; -1 before any was tried.
    int generation = -1;
    std::string file;
    std::unique_ptr<ShmemMappedFile> mapping;
    std::vector<uint8_t> frame;
};

// An entry for Wait. One scene user message can make two of them: the message itself, then the
// browser message inside it under its own name.
struct Received {
    std::string name;
    std::string json;
};

// The client's end of the link. Start creates the channel and the host process and has to succeed
// before anything else is called. Pump reads the inbox and passes each text to Handle, which
// prints it, queues it for Wait and updates the textures. There is no background thread: the host
// gets its answers while some command is pumping, which is why the waiting methods pump in a loop.
class SceneClient {
public:
    SceneClient(std::string hostPath, std::vector<std::string> hostArgs, int uid, int width,
                int height)
        : hostPath_(std::move(hostPath)),
          hostArgs_(std::move(hostArgs)),
          uid_(uid),
          width_(width),
          height_(height) {}

    // The mappings go first, because Windows does not delete a file that is still mapped. The
    // buffers are removed just when the host has already ended; a running host may still be using
    // them.
    ~SceneClient() {
        textures_.clear();
        channel_.reset();
        if (host_ != nullptr) {
            if (WaitForSingleObject(host_, 0) == WAIT_OBJECT_0) {
                RemoveLeftOverBuffers();
            }
            CloseHandle(host_);
        }
    }

    // Shutdown ends the link: the frames are no longer needed, and a mapping held open would
    // keep the host from deleting its image buffers.
    void ReleaseTextures() { textures_.clear(); }

    // Image buffers the host could not delete while they were mapped here; called once the host
    // has ended.
    void RemoveLeftOverBuffers() {
        for (const std::string& file : mappedFiles_) {
            DeleteFileW(Widen(file).c_str());
        }
        mappedFiles_.clear();
    }

    bool Start() {
        pid_ = GetCurrentProcessId();
        folder_ = GetSceneDataFolder().c_str();
        if (folder_.empty()) {
            Out("error no scene folder");
            return false;
        }
        const std::string name = std::to_string(pid_) + "_" + std::to_string(uid_);
        // The channel is made before the host is started, so it is there when the host looks for
        // it. Both parts of its name also go to the host as --client and --uid.
        channel_.reset(ShmemMessageChannel::Create(pid_, name.c_str()));
        if (!channel_) {
            Out("error cannot create the message channel " + name);
            return false;
        }
        // RunSceneClient finds the process ids by the texts "client pid " and "host pid ", so the
        // wording of these two lines has to stay in step with it.
        Out("client pid " + std::to_string(pid_) + " uid " + std::to_string(uid_));

        std::string command =
            "\"" + hostPath_ + "\" --client=" + std::to_string(pid_) +
            " --uid=" + std::to_string(uid_) + " --width=" + std::to_string(width_) +
            " --height=" + std::to_string(height_) + " --nocrashreport --nocrashdialog";
        // Arguments are appended as given; one that contains blanks has to bring its own quotes.
        for (const std::string& arg : hostArgs_) {
            command += " " + arg;
        }
        std::wstring wide = Widen(command);
        // CreateProcessW may modify the command line, so it is given a writable, terminated copy.
        std::vector<wchar_t> line(wide.begin(), wide.end());
        line.push_back(L'\0');
        STARTUPINFOW startup;
        std::memset(&startup, 0, sizeof startup);
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info;
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &info)) {
            Out("error cannot start host (" + std::to_string(GetLastError()) + "): " + command);
            return false;
        }
        CloseHandle(info.hThread);
        host_ = info.hProcess;
        hostPid_ = info.dwProcessId;
        // The host's id is not known until the process exists, so the channel learns its target
        // here, before anything is sent.
        channel_->SetTargetProcess(hostPid_);
        Out("host pid " + std::to_string(hostPid_));
        return true;
    }

    // Reads the inbox once and answers what needs an answer.
    void Pump() {
        qel::vector<qel::basic_string> texts;
        // A failed read is reported but ends nothing; the waiting methods try again until their
        // time is up.
        if (channel_->Receive(&texts) != 0) {
            Out("error receive failed");
            return;
        }
        for (uint64_t i = 0; i < texts.size(); ++i) {
            Handle(std::string(texts[i].c_str(), texts[i].size()));
        }
    }

    // Takes messages off the queue up to and including the match: with A, B, C queued, waiting for
    // B drops A and leaves C. A script therefore has to wait for messages in the order they
    // arrive, or use expect, which does not touch this queue. json may be null when the text is
    // not wanted.
    bool Wait(const std::string& name, int timeoutMs, std::string* json) {
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            while (!unconsumed_.empty()) {
                Received r = unconsumed_.front();
                unconsumed_.pop_front();
                if (r.name == name) {
                    if (json != nullptr) {
                        *json = r.json;
                    }
                    return true;
                }
            }
            if (Clock::now() >= end) {
                return false;
            }
            Pump();
            // Sleeps just when nothing came in, so a burst of messages is worked through without
            // delay.
            if (unconsumed_.empty()) {
                Sleep(2);
            }
        }
    }

    void PumpFor(int ms) {
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
        // The body runs before the clock is read, so even 0 ms reads the inbox once.
        do {
            Pump();
            Sleep(5);
        } while (Clock::now() < end);
    }

    // The text must not contain a bare '|'. Message::Text takes care of that, and the script's
    // send command escapes its JSON before calling.
    bool Send(const std::string& text) {
        if (channel_->Send(text.c_str(), text.size()) != 0) {
            Out("error send failed: " + text);
            return false;
        }
        return true;
    }

    // A browser-protocol message (a service message) inside a SceneUserMessage.
    bool SendUser(const std::string& json) {
        // Noted before the inbox is read again, so the codec knows of the request by the time its
        // answer is decoded. The JSON then travels as a string value: {"type":3} is sent as
        // "msg":"{\"type\":3}".
        browser_.NoteSent(json);
        return Send(
            Message(vrx::scene::SceneMessageType::SceneUserMessage).String("msg", json).Text());
    }

    // Waits until the host has announced itself, leaving its ServiceReady to the script's own
    // "wait ServiceReady".
    bool WaitServiceReady(int timeoutMs) {
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        // Watches the flag that Handle sets, not the queue, which stays as it is.
        while (!serviceReady_) {
            if (Clock::now() >= end) {
                return false;
            }
            Pump();
            if (!serviceReady_) {
                Sleep(2);
            }
        }
        return true;
    }

    // Resize and roundtrip share this counter, so an answer to one cannot be taken for an answer
    // to the other.
    int NextRequestId() { return nextRequestId_++; }

    bool Save(const std::string& path, int id) {
        Texture* texture = nullptr;
        // Id 0 stands for the view, the texture with the lowest id, because the map is ordered by
        // id.
        if (id == 0 && !textures_.empty()) {
            texture = &textures_.begin()->second;
        } else if (textures_.count(id) != 0) {
            texture = &textures_[id];
        }
        if (texture == nullptr || texture->frame.empty()) {
            Out("error no frame to save");
            return false;
        }
        // The copy is built from the dirty rectangles only, so comparing it with the buffer the
        // host paints into shows a lost update. The host may be writing its next frame, whose
        // update is still on its way: the comparison is repeated until the link is quiet.
        uint64_t differing = DifferingBytes(*texture);
        // Up to 50 rounds of at least 20 ms, so about a second at the least before a lasting
        // difference is accepted. It is then named in the output, but the image is still written
        // and the command succeeds.
        for (int tries = 0; differing != 0 && tries < 50; ++tries) {
            PumpFor(20);
            differing = DifferingBytes(*texture);
        }
        if (!SavePng(path, texture->frame.data(), texture->width, texture->height)) {
            Out("error cannot write " + path);
            return false;
        }
        Out("saved " + path + " " + std::to_string(texture->width) + "x" +
            std::to_string(texture->height) +
            (differing == 0
                 ? std::string(", equal to the host's buffer")
                 : ", " + std::to_string(differing) + " bytes differ from the host's buffer"));
        return true;
    }

    // Answers the latest JavaScript dialog the host reported.
    bool AnswerDialog(int result, const std::string& input) {
        if (!dialogPending_) {
            Out("error no dialog to answer");
            return false;
        }
        // A dialog can be answered once; the next answer needs a new OnJavascriptDialog, which
        // also replaces the guid.
        dialogPending_ = false;
        rapidjson::StringBuffer buffer;
        // Message is not used here: it starts with a scene message type and has no unsigned 64-bit
        // member, which the guid needs.
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        writer.StartObject();
        writer.Key("type");
        writer.Int(static_cast<int>(vrx::browser::BrowserMessageType::DialogClosed));
        writer.Key("guid");
        writer.Uint64(dialogGuid_);
        writer.Key("result");
        writer.Int(result);
        writer.Key("input");
        writer.String(input.c_str(), static_cast<rapidjson::SizeType>(input.size()));
        writer.EndObject();
        return SendUser(std::string(buffer.GetString(), buffer.GetSize()));
    }

    // Waits for a received line that contains text and that no earlier "expect" matched: page
    // events of one load may arrive in any order.
    bool Expect(const std::string& text, int timeoutMs) {
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        // Starts at the oldest line, so lines that came before this call count too. Within the
        // call from moves forward only, so no line is looked at twice.
        size_t from = 0;
        for (;;) {
            for (; from < lines_.size(); ++from) {
                if (!matched_[from] && lines_[from].find(text) != std::string::npos) {
                    // Marking the line uses it up: two expects for the same text need two lines
                    // that contain it.
                    matched_[from] = true;
                    return true;
                }
            }
            if (Clock::now() >= end) {
                return false;
            }
            Pump();
            if (from == lines_.size()) {
                Sleep(2);
            }
        }
    }

    // Waits for the view's next update and then for the updates to stop for a moment: the
    // frame that shows the input sent before.
    bool NextFrame(int timeoutMs) {
        if (textures_.empty()) {
            Out("error no view");
            return false;
        }
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        // The current count is passed by value and serves as the baseline, so updates handled
        // before this call do not count.
        if (!WaitForViewUpdate(viewUpdates_, timeoutMs)) {
            Out("error no frame came");
            return false;
        }
        // A span of 200 ms without an update means the view has settled; each update starts a new
        // span. The deadline is looked at after an update, so a view that keeps repainting fails
        // and a quiet one passes.
        while (WaitForViewUpdate(viewUpdates_, 200)) {
            if (Clock::now() >= end) {
                Out("error the view kept changing");
                return false;
            }
        }
        return true;
    }

    // Pumps until the view has had more than `after` updates; false after timeoutMs.
    bool WaitForViewUpdate(uint64_t after, int timeoutMs) {
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // The inbox is read before the clock, so an update already waiting there counts even
            // with a timeout of 0.
            Pump();
            if (viewUpdates_ > after) {
                return true;
            }
            if (Clock::now() >= end) {
                return false;
            }
            Sleep(2);
        }
    }

    // Input-to-frame latency: a mouse move over the view, then the time until the view's next
    // update arrives, count times.
    bool Latency(int count) {
        if (textures_.empty() || count <= 0) {
            Out("error no view to measure");
            return false;
        }
        std::vector<double> times;
        for (int i = 0; i < count; ++i) {
            // Frames still on their way belong to earlier input.
            PumpFor(30);
            const uint64_t before = viewUpdates_;
            const Clock::time_point start = Clock::now();
            // x alternates between 40 and 60, so two moves in a row differ in position. The
            // measurement needs a page that repaints when the mouse moves; otherwise the wait
            // below runs out after 5 seconds.
            Send(Message(vrx::scene::SceneMessageType::MouseMoveEvent)
                     .Int("x_pos", 40 + (i % 2) * 20)
                     .Int("y_pos", height_ / 2)
                     .Int("modifiers", 0)
                     .Text());
            if (!WaitForViewUpdate(before, 5000)) {
                Out("error no frame after input " + std::to_string(i));
                return false;
            }
            times.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        PrintTimes("latency", times);
        return true;
    }

    bool ExpectExit(int code, int timeoutMs) {
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // Looked at before the clock, so a host that has already ended passes even with a
            // timeout of 0.
            if (WaitForSingleObject(host_, 0) == WAIT_OBJECT_0) {
                break;
            }
            if (Clock::now() >= end) {
                Out("error host still running");
                return false;
            }
            // The inbox is still served here, because the host may go on sending messages that
            // want an answer until it ends.
            Pump();
            Sleep(5);
        }
        DWORD exitCode = 0;
        GetExitCodeProcess(host_, &exitCode);
        // The mappings have to be gone before the files behind them can be deleted.
        textures_.clear();
        RemoveLeftOverBuffers();
        Out("host exited " + std::to_string(exitCode));
        // The comparison is signed, so a script can name a negative code: 0xFFFFFFFF matches -1.
        return static_cast<int>(exitCode) == code;
    }

    // Times a ResizeStart with the current size until its ResizeComplete. Wait drops other
    // messages it passes, so a script cannot wait for those afterwards.
    bool RoundTrip(int count) {
        std::vector<double> times;
        for (int i = 0; i < count; ++i) {
            const int req = NextRequestId();
            const Clock::time_point start = Clock::now();
            Send(Message(vrx::scene::SceneMessageType::ResizeStart)
                     .Int("reqId", req)
                     .Int("width", width_)
                     .Int("height", height_)
                     .Text());
            std::string json;
            bool got = false;
            // Only the answer to this request counts.
            while (!got) {
                // The 5 seconds apply to each wait, so an answer to an older request starts them
                // again.
                if (!Wait("ResizeComplete", 5000, &json)) {
                    Out("error no ResizeComplete for " + std::to_string(req));
                    return false;
                }
                rapidjson::Document d;
                d.Parse(json.c_str());
                // The request names the member reqId, the answer req_id. The type is tested before
                // GetInt because RapidJSON asserts on a value of another type.
                got = d.IsObject() && d.HasMember("req_id") && d["req_id"].IsInt() &&
                      d["req_id"].GetInt() == req;
            }
            times.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        PrintTimes("roundtrip", times);
        return true;
    }

    // Takes its own copy of the times because it sorts them, and needs at least one. With 10 times
    // the median is index 5, the sixth smallest, and p90 is index 9, the largest.
    static void PrintTimes(const char* name, std::vector<double> times) {
        std::sort(times.begin(), times.end());
        double sum = 0;
        for (double t : times) {
            sum += t;
        }
        char line[200];
        std::snprintf(line, sizeof line,
                      "%s n=%zu mean=%.2fms median=%.2fms p90=%.2fms min=%.2fms max=%.2fms", name,
                      times.size(), sum / times.size(), times[times.size() / 2],
                      times[times.size() * 9 / 10], times.front(), times.back());
        Out(line);
    }

    // Just remembers the size, for the height Latency aims at and the size RoundTrip asks for;
    // telling the host is up to the caller.
    void ResizeScene(int width, int height) {
        width_ = width;
        height_ = height;
    }

private:
    void Handle(const std::string& json) {
        rapidjson::Document d;
        d.Parse(json.c_str(), json.size());
        // Text without a usable type is printed and dropped: neither wait nor expect will see it.
        if (d.HasParseError() || !d.IsObject() || !d.HasMember("type") || !d["type"].IsInt()) {
            Out("recv <invalid> " + json);
            return;
        }
        const int code = d["type"].GetInt();
        const vrx::scene::SceneMessageInfo* info = vrx::scene::FindSceneMessageInfo(code);
        // A code the protocol table does not know still gets a name, such as Unknown999, which a
        // script can wait for.
        const std::string name = info != nullptr ? info->name : "Unknown" + std::to_string(code);
        Print("recv " + name + " " + json);
        // Queued before the switch, so a SceneUserMessage stands ahead of the browser message that
        // OnUserMessage takes out of it.
        unconsumed_.push_back(Received{name, json});
        switch (static_cast<vrx::scene::SceneMessageType>(code)) {
            case vrx::scene::SceneMessageType::ServiceReady:
                serviceReady_ = true;
                break;
            case vrx::scene::SceneMessageType::SceneUserMessage:
                OnUserMessage(d);
                break;
            case vrx::scene::SceneMessageType::AddTexture:
                OnAddTexture(d);
                break;
            case vrx::scene::SceneMessageType::ResizeBufferTexture:
                OnResizeBufferTexture(d);
                break;
            case vrx::scene::SceneMessageType::UpdateBufferTexture:
                OnUpdateBufferTexture(d);
                break;
            case vrx::scene::SceneMessageType::RemoveTexture:
                if (d.HasMember("id") && d["id"].IsInt()) {
                    // Erasing the entry also closes its mapping; the file's path stays in
                    // mappedFiles_ for the clean-up after the host's end.
                    textures_.erase(d["id"].GetInt());
                }
                break;
            default:
                break;
        }
    }

    // The browser-protocol text, decoded; a message that reached its handler can be waited for
    // by its own name, after the SceneUserMessage that carried it.
    void OnUserMessage(const rapidjson::Document& d) {
        if (!d.HasMember("msg") || !d["msg"].IsString()) {
            return;
        }
        const std::string msg(d["msg"].GetString(), d["msg"].GetStringLength());
        const DecodedBrowserMessage decoded = browser_.Decode(msg);
        for (const std::string& line : decoded.lines) {
            Print(line);
        }
        if (decoded.name == "OnJavascriptDialog") {
            // Parsed a second time because the decoder hands back just a name and printable lines,
            // while AnswerDialog needs the guid as a number.
            rapidjson::Document message;
            message.Parse(msg.c_str(), msg.size());
            if (message.IsObject() && message.HasMember("guid") && message["guid"].IsUint64()) {
                dialogGuid_ = message["guid"].GetUint64();
                dialogPending_ = true;
            }
        }
        // The name is empty when the message did not reach its handler, so a dropped message shows
        // up in the output but cannot be waited for.
        if (!decoded.name.empty()) {
            unconsumed_.push_back(Received{decoded.name, msg});
        }
    }

    // A line about a received message: printed, and kept for "expect".
    void Print(const std::string& line) {
        Out(line);
        // lines_ and matched_ are indexed together by Expect, so they have to grow together.
        lines_.push_back(line);
        matched_.push_back(false);
    }

    // Bytes in which the texture's copy differs from its image buffer now.
    static uint64_t DifferingBytes(const Texture& t) {
        if (!t.mapping || t.mapping->GetMappedSize() < t.frame.size()) {
            // With nothing to compare against, the whole frame counts as different, so Save does
            // not report a match it could not check.
            return t.frame.size();
        }
        const uint8_t* view = static_cast<const uint8_t*>(t.mapping->GetView());
        uint64_t differing = 0;
        for (size_t i = 0; i < t.frame.size(); ++i) {
            differing += t.frame[i] != view[i] ? 1 : 0;
        }
        return differing;
    }

    // A missing member or one of another type reads as 0, which callers then treat as an empty
    // size or an unknown id. d has to be an object, as Handle has made sure.
    static int IntMember(const rapidjson::Document& d, const char* name) {
        return d.HasMember(name) && d[name].IsInt() ? d[name].GetInt() : 0;
    }

    bool Map(Texture& t, int generation) {
        // The old buffer is let go before the new one is opened, so a failure leaves the texture
        // without a mapping and not with an outdated one.
        t.mapping.reset();
        t.generation = generation;
        // The name has to match the one the host gives its buffer: process 4120, uid 1, texture 3
        // and generation 0 make scene_4120_1_3_0_bfr.shmem.
        t.file = folder_ + "scene_" + std::to_string(pid_) + "_" + std::to_string(uid_) + "_" +
                 std::to_string(t.id) + "_" + std::to_string(generation) + "_bfr.shmem";
        ShmemMappedFileSettings settings;
        settings.persistent = true;
        std::unique_ptr<ShmemMappedFile> mapping(new ShmemMappedFile(settings));
        const ShmemResult result = mapping->Bind(t.file.c_str(), nullptr, kShmemBindOpenOnly);
        // Read here because mapping may be moved away just below, and the size is printed for
        // failures too.
        const uint64_t mappedSize = mapping->GetMappedSize();
        if (result == SHMEM_SUCCESS) {
            t.mapping = std::move(mapping);
        }
        // Also covers a failed bind: without a mapping it clears the frame and returns false.
        const bool ok = TakeFrame(t);
        if (ok) {
            // Kept so that RemoveLeftOverBuffers can delete the file once the host has ended.
            mappedFiles_.push_back(t.file);
        }
        Out(std::string("map ") + t.file + (ok ? " ok " : " failed ") + std::to_string(mappedSize));
        return ok;
    }

    // Copies the texture's frame out of its mapping. A mapping smaller than the texture is
    // dropped, so that no later update reads or writes past either buffer.
    static bool TakeFrame(Texture& t) {
        const bool valid = t.width >= 0 && t.height >= 0;
        // The size is widened before it is multiplied, so large textures do not overflow an int;
        // negative sizes are ruled out first, as they would turn into huge ones. A 320 x 240
        // texture needs 307200 bytes.
        const uint64_t needed = valid ? static_cast<uint64_t>(t.width) * t.height * 4 : 0;
        if (!t.mapping || !valid || t.mapping->GetMappedSize() < needed) {
            t.mapping.reset();
            t.frame.clear();
            return false;
        }
        const uint8_t* view = static_cast<const uint8_t*>(t.mapping->GetView());
        t.frame.assign(view, view + needed);
        return true;
    }

    void OnAddTexture(const rapidjson::Document& d) {
        Texture& t = textures_[IntMember(d, "id")];
        t.id = IntMember(d, "id");
        t.width = IntMember(d, "width");
        t.height = IntMember(d, "height");
        // An empty size is refused without looking for a file. The host is answered either way,
        // and the entry stays in the map even when mapping failed, so a later resize can still
        // give it a buffer.
        const bool ok = t.width > 0 && t.height > 0 && Map(t, 0);
        Send(Message(vrx::scene::SceneMessageType::AddBufferTextureCompleted)
                 .Int("id", t.id)
                 .Bool("success", ok)
                 .Text());
    }

    void OnResizeBufferTexture(const rapidjson::Document& d) {
        const int id = IntMember(d, "id");
        const int req = IntMember(d, "reqId");
        bool ok = false;
        if (textures_.count(id) != 0) {
            Texture& t = textures_[id];
            t.width = IntMember(d, "width");
            t.height = IntMember(d, "height");
            // A reqId other than the current generation names a new buffer file to map. With the
            // same reqId and a live mapping the buffer is kept, and the frame is read again at the
            // new size. An unknown texture is answered with success false.
            ok = req != t.generation || !t.mapping ? Map(t, req) : TakeFrame(t);
        }
        Send(Message(vrx::scene::SceneMessageType::ResizeBufferTextureCompleted)
                 .Int("id", id)
                 .Int("reqId", req)
                 .Bool("success", ok)
                 .Text());
    }

    void OnUpdateBufferTexture(const rapidjson::Document& d) {
        const int id = IntMember(d, "id");
        // Counted before the checks below, so an update with an empty or refused rectangle still
        // counts as one for frame and latency.
        if (!textures_.empty() && id == textures_.begin()->first) {
            ++viewUpdates_;
        }
        if (textures_.count(id) == 0 || !textures_[id].mapping) {
            Out("error update of a texture without a buffer: " + std::to_string(id));
            return;
        }
        Texture& t = textures_[id];
        // Held as long long so that x + w and y + h cannot overflow before they are compared with
        // the size.
        const long long x = IntMember(d, "rect_x"), y = IntMember(d, "rect_y");
        const long long w = IntMember(d, "rect_w"), h = IntMember(d, "rect_h");
        if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > t.width || y + h > t.height) {
            // An empty rectangle is skipped without a message; any other that does not fit is
            // reported and copies nothing.
            if (w != 0 && h != 0) {
                Out("error rectangle outside texture " + std::to_string(id));
            }
            return;
        }
        const uint8_t* view = static_cast<const uint8_t*>(t.mapping->GetView());
        const size_t stride = static_cast<size_t>(t.width) * 4;
        for (long long r = y; r < y + h; ++r) {
            // The same offset serves both buffers, as TakeFrame made sure the mapping is no
            // smaller than the frame. At width 320 a row has 1280 bytes, so x = 10 in row 2 starts
            // at 2 * 1280 + 40 = 2600.
            const size_t at = static_cast<size_t>(r) * stride + static_cast<size_t>(x) * 4;
            std::memcpy(&t.frame[at], view + at, static_cast<size_t>(w) * 4);
        }
    }

    std::string hostPath_;
    std::vector<std::string> hostArgs_;
    int uid_;
    int width_;
    int height_;
    uint32_t pid_ = 0;
    std::string folder_;
    std::unique_ptr<ShmemMessageChannel> channel_;
    // Owned here and closed by the destructor; null until Start has succeeded.
    HANDLE host_ = nullptr;
    DWORD hostPid_ = 0;
    // The ordering matters: begin(), the lowest id, is taken as the view.
    std::map<int, Texture> textures_;
    // Received messages that no Wait has taken or passed over yet, oldest first.
    std::deque<Received> unconsumed_;
    std::vector<std::string> mappedFiles_;
    int nextRequestId_ = 1;
    bool serviceReady_ = false;
    BrowserMessagePrinter browser_;
    // The view's (the first texture's) updates received so far.
    uint64_t viewUpdates_ = 0;
    // Every line printed for a received message, and whether an "expect" matched it.
    std::vector<std::string> lines_;
    std::vector<bool> matched_;
    uint64_t dialogGuid_ = 0;
    bool dialogPending_ = false;
};

// Keeps the blanks inside the text: "5000 recv  Foo" gives "recv  Foo". A lone word gives an empty
// string, so "dialog 1" answers with empty input.
std::string RestAfterFirstWord(const std::string& rest) {
    const size_t blank = rest.find_first_of(" \t");
    if (blank == std::string::npos) {
        return std::string();
    }
    const size_t start = rest.find_first_not_of(" \t", blank);
    return start == std::string::npos ? std::string() : rest.substr(start);
}

// Runs one parsed command; false stops the script. ParseScript has checked the number of words and
// which of them are numbers, so required words are read without a test here.
bool Run(SceneClient& client, const ScriptCommand& c) {
    using vrx::scene::SceneMessageType;
    long long a = 0, b = 0, n = 0;
    // Supplies the fallback for an optional word that was left out, such as a timeout.
    auto num = [&c](size_t i, long long fallback) {
        long long v = fallback;
        if (i < c.words.size()) {
            ParseInteger(c.words[i], &v);
        }
        return v;
    };
    if (c.verb == "wait") {
        const bool ok = client.Wait(c.words[0], static_cast<int>(num(1, 10000)), nullptr);
        if (!ok) {
            Out("error timed out waiting for " + c.words[0]);
        }
        return ok;
    }
    if (c.verb == "send") {
        // The JSON goes out as written apart from the bars, without being checked, so a script can
        // also try texts that Message would not build.
        return client.Send(EscapeBars(c.rest));
    }
    if (c.verb == "user") {
        return client.SendUser(c.rest);
    }
    if (c.verb == "mouse") {
        a = num(0, 0);
        b = num(1, 0);
        return client.Send(Message(SceneMessageType::MouseMoveEvent)
                               .Int("x_pos", a)
                               .Int("y_pos", b)
                               .Int("modifiers", 0)
                               .Text());
    }
    if (c.verb == "click") {
        a = num(0, 0);
        b = num(1, 0);
        n = num(2, 0);
        // One click is two messages at the same position, event_type 0 and then 1; the button is 0
        // unless the script names another.
        for (int type = 0; type < 2; ++type) {
            if (!client.Send(Message(SceneMessageType::MouseButtonEvent)
                                 .Int("button", n)
                                 .Int("event_type", type)
                                 .Int("x_pos", a)
                                 .Int("y_pos", b)
                                 .Int("modifiers", 0)
                                 .Text())) {
                return false;
            }
        }
        return true;
    }
    if (c.verb == "wheel") {
        // The script gives x, y and then the delta, while the message starts with the delta.
        return client.Send(Message(SceneMessageType::MouseWheelEvent)
                               .Int("delta", num(2, 0))
                               .Int("x_pos", num(0, 0))
                               .Int("y_pos", num(1, 0))
                               .Int("modifiers", 0)
                               .Text());
    }
    if (c.verb == "key") {
        // Like a click, a key is two messages; the script's one number is sent both as key_code
        // and as character.
        for (int type = 0; type < 2; ++type) {
            if (!client.Send(Message(SceneMessageType::KeyboardEvent)
                                 .Int("key_code", num(0, 0))
                                 .Int("event_type", type)
                                 .Int("character", num(0, 0))
                                 .Int("modifiers", 0)
                                 .Text())) {
                return false;
            }
        }
        return true;
    }
    if (c.verb == "char") {
        return client.Send(Message(SceneMessageType::CharacterEvent)
                               .Int("character", num(0, 0))
                               .Int("modifiers", 0)
                               .Text());
    }
    if (c.verb == "resize") {
        // The new size is stored before the request goes out, so a following roundtrip or latency
        // uses it. The command does not wait for ResizeComplete; the script does that if it needs
        // to.
        client.ResizeScene(static_cast<int>(num(0, 0)), static_cast<int>(num(1, 0)));
        return client.Send(Message(SceneMessageType::ResizeStart)
                               .Int("reqId", client.NextRequestId())
                               .Int("width", num(0, 0))
                               .Int("height", num(1, 0))
                               .Text());
    }
    if (c.verb == "save") {
        // Takes in updates that are already in the inbox, so the saved frame includes them.
        client.Pump();
        return client.Save(c.words[0], static_cast<int>(num(1, 0)));
    }
    if (c.verb == "sleep") {
        client.PumpFor(static_cast<int>(num(0, 0)));
        return true;
    }
    if (c.verb == "shutdown") {
        const bool sent = client.Send(Message(SceneMessageType::Shutdown).Text());
        // Done even if sending failed. The frames go with the textures, so a save has to come
        // before the shutdown.
        client.ReleaseTextures();
        return sent;
    }
    if (c.verb == "expect-exit") {
        return client.ExpectExit(static_cast<int>(num(0, 0)), static_cast<int>(num(1, 10000)));
    }
    if (c.verb == "kill-self") {
        Out("killing self");
        // Ends the process on the spot with exit code 9: no destructor runs and no Shutdown is
        // sent, so the host has to notice by itself that its client is gone.
        TerminateProcess(GetCurrentProcess(), 9);
        return false;
    }
    if (c.verb == "roundtrip") {
        return client.RoundTrip(static_cast<int>(num(0, 1)));
    }
    if (c.verb == "print") {
        Out(c.rest);
        return true;
    }
    if (c.verb == "dialog") {
        return client.AnswerDialog(static_cast<int>(num(0, 0)), RestAfterFirstWord(c.rest));
    }
    if (c.verb == "expect") {
        const std::string text = RestAfterFirstWord(c.rest);
        const bool ok = client.Expect(text, static_cast<int>(num(0, 0)));
        if (!ok) {
            Out("error timed out expecting " + text);
        }
        return ok;
    }
    if (c.verb == "frame") {
        return client.NextFrame(static_cast<int>(num(0, 10000)));
    }
    if (c.verb == "latency") {
        return client.Latency(static_cast<int>(num(0, 0)));
    }
    Out("error unknown command " + c.verb);
    return false;
}

const char kUsage[] =
    "usage: scene-client --host=HOST.exe --script=FILE|- [--uid=N] [--width=W] [--height=H] "
    "[--host-arg=ARG]... [--user=JSON]...";

// Returns 0 when the whole script ran, 1 when the arguments, the script text, the start or a
// --user message failed, and 2 when a script command failed.
int Main(int argc, char** argv) {
    std::string host;
    std::string scriptPath;
    std::vector<std::string> hostArgs;
    std::vector<std::string> userMessages;
    int uid = 1;
    int width = 320;
    int height = 240;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Returns the text after key, or null when the argument does not begin with it: "--uid=7"
        // with "--uid=" gives "7". The pointer leads into arg and is good for this round of the
        // loop only.
        auto value = [&arg](const char* key) -> const char* {
            const size_t n = std::strlen(key);
            return arg.compare(0, n, key) == 0 ? arg.c_str() + n : nullptr;
        };
        if (const char* v = value("--host=")) {
            host = v;
        } else if (const char* v = value("--script=")) {
            scriptPath = v;
        } else if (const char* v = value("--host-arg=")) {
            hostArgs.push_back(v);
        } else if (const char* v = value("--user=")) {
            userMessages.push_back(v);
        } else if (const char* v = value("--uid=")) {
            uid = std::atoi(v);
        } else if (const char* v = value("--width=")) {
            width = std::atoi(v);
        } else if (const char* v = value("--height=")) {
            height = std::atoi(v);
        } else {
            Out(kUsage);
            return 1;
        }
    }
    // atoi gives 0 for text that is not a number, so a malformed --uid is turned away here as
    // well.
    if (host.empty() || scriptPath.empty() || uid == 0) {
        Out(kUsage);
        return 1;
    }
    std::stringstream text;
    if (scriptPath == "-") {
        // Standard input is read to its end before the host starts, so the script cannot be typed
        // in step by step.
        text << std::cin.rdbuf();
    } else {
        std::ifstream file(scriptPath, std::ios::binary);
        if (!file) {
            Out("error cannot read script " + scriptPath);
            return 1;
        }
        text << file.rdbuf();
    }
    std::vector<ScriptCommand> commands;
    std::string error;
    // The whole script is checked before the host is started, so a mistyped command on the last
    // line is found without running anything.
    if (!ParseScript(text.str(), &commands, &error)) {
        Out("error " + error);
        return 1;
    }
    SceneClient client(host, hostArgs, uid, width, height);
    if (!client.Start()) {
        return 1;
    }
    // Browser-protocol messages of the command line go first, once the host can read them.
    if (!userMessages.empty() && !client.WaitServiceReady(10000)) {
        Out("error timed out waiting for ServiceReady");
        return 1;
    }
    for (const std::string& json : userMessages) {
        Out("cmd user " + json);
        if (!client.SendUser(json)) {
            return 1;
        }
    }
    for (const ScriptCommand& command : commands) {
        // Written with Out and not kept in lines_; otherwise an expect would find its own text in
        // this echo.
        Out("cmd " + command.verb + (command.rest.empty() ? "" : " " + command.rest));
        if (!Run(client, command)) {
            Out("error line " + std::to_string(command.line) + " failed");
            return 2;
        }
    }
    Out("done");
    return 0;
}

}  // namespace
}  // namespace scene_client

int main(int argc, char** argv) {
    return scene_client::Main(argc, argv);
}

/*
 * Builds the folder that holds the scene files and clears out files left behind by processes that
 * have ended. MakeSceneDataFolder composes the path and creates it level by level from the top.
 * RemoveStaleSceneFiles lists a folder and hands each entry name to a callback, which takes the
 * process id out of the name and deletes the entry unless that process still runs. Everything that
 * differs by platform goes through scene_folder_detail.
 */
#include "scene/scene_folder.h"

#include <cstring>

#include "core/log/log.h"
#include "core/qz/format.h"

namespace {

constexpr const char* kChannel = "VRX_Scene";
constexpr uint64_t kMaxFolderPath = 780;
constexpr int kErrnoExists = 17;

void RemoveIfStale(void* context, const char* name) {
    // SceneFileProcessId also gives 0 for a name without the marker, so the marker is tested here
    // first; otherwise unrelated files would reach the removal.
    const char* marker = std::strstr(name, "scene_");
    if (marker == nullptr) {
        return;
    }
    const uint32_t processId = SceneFileProcessId(name);
    if (processId != 0 && scene_folder_detail::IsSceneProcessAlive(processId)) {
        return;
    }
    // The name is appended without a separator, so the folder must already end in one, as the
    // result of MakeSceneDataFolder does.
    qel::basic_string path(*static_cast<const qel::basic_string*>(context));
    path.append(name);
    scene_folder_detail::RemoveFile(path.c_str());
}

}  // namespace

uint32_t SceneFileProcessId(const char* name) {
    const char* marker = std::strstr(name, "scene_");
    if (marker == nullptr) {
        return 0;
    }
    // 6 is the length of "scene_". For "scene_1234_tex", start points at "1234_tex", end at the
    // next "_", and the id is 1234.
    const char* start = marker + 6;
    const char* end = std::strchr(start, '_');
    const qel::basic_string text(
        start, end != nullptr ? static_cast<uint64_t>(end - start) : std::strlen(start));
    const int32_t value = qel::stol(text, nullptr, 10);
    return value > 0 ? static_cast<uint32_t>(value) : 0;
}

qel::basic_string MakeSceneDataFolder(const qel::basic_string& localAppDataFolder) {
    if (localAppDataFolder.empty()) {
        VRX_LOG(ERROR, kChannel, "Failed to determine folder for local application data.");
        return qel::basic_string();
    }
    const char separator[2] = {scene_folder_detail::kSeparator, '\0'};
    char composed[kMaxFolderPath];
    const int32_t n =
        qzSNPrintf(composed, sizeof(composed), "%s%s%s%s%s%s", localAppDataFolder.c_str(),
                   separator, "Quillmarsh", separator, "Scene", separator);
    if (n < 0 || static_cast<uint64_t>(n) >= sizeof(composed)) {
        // A cut path would name another folder.
        VRX_LOG(ERROR, kChannel, "Failed to create directory '%s'. | Error: %d (%s)", composed, 36,
                "File name too long");
        return qel::basic_string();
    }
    const qel::basic_string folder(composed);

    // Make every folder along the path, from the top.
    uint64_t start = 0;
    bool first = true;
    while (start < folder.size()) {
        uint64_t end = folder.find(scene_folder_detail::kSeparator, start);
        if (end == qel::basic_string::npos) {
            end = folder.size();
        }
        const qel::basic_string component = folder.substr(start, end - start);
        // The drive of "C:\Users" cannot be made, and a leading or doubled separator yields an
        // empty component.
        const bool skip = component.empty() || component == "." || component == ".." ||
                          (first && component.find(':') != qel::basic_string::npos);
        first = false;
        if (!skip) {
            const qel::basic_string path = folder.substr(0, end);
            const int error = scene_folder_detail::MakeDirectory(path.c_str());
            // Upper levels normally exist already, so that error counts as success.
            if (error != 0 && error != kErrnoExists) {
                VRX_LOG(ERROR, kChannel, "Failed to create directory '%s'. | Error: %d (%s)", path,
                        error, std::strerror(error));
                return qel::basic_string();
            }
        }
        start = end + 1;
    }
    return folder;
}

qel::basic_string GetSceneDataFolder() {
    return MakeSceneDataFolder(scene_folder_detail::LocalAppDataFolder());
}

void RemoveStaleSceneFiles(const qel::basic_string& folder) {
    // The callback gets this string as its context, so it must outlive the listing.
    qel::basic_string base(folder);
    scene_folder_detail::ListFolder(folder.c_str(), &RemoveIfStale, &base);
}

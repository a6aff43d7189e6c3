// Host form of the folder functions: the local application data folder is $XDG_DATA_HOME or
// $HOME/.local/share.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "scene/scene_folder.h"

namespace scene_folder_detail {

const char kSeparator = '/';

qel::basic_string LocalAppDataFolder() {
    const char* data = getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] != '\0') {
        return qel::basic_string(data);
    }
    const char* home = getenv("HOME");
    // An empty result makes MakeSceneDataFolder log the failure and give up.
    if (home == nullptr || home[0] == '\0') {
        return qel::basic_string();
    }
    qel::basic_string folder(home);
    folder.append("/.local/share");
    return folder;
}

int MakeDirectory(const char* path) {
    // Only the owner may enter the new folder. The errno goes back to the caller, which must tell
    // an existing folder from a real failure.
    return mkdir(path, 0700) == 0 ? 0 : errno;
}

bool ListFolder(const char* folder, void (*visit)(void* context, const char* name), void* context) {
    DIR* dir = opendir(folder);
    if (dir == nullptr) {
        return false;
    }
    while (struct dirent* entry = readdir(dir)) {
        // "." and ".." can come through here too; RemoveIfStale passes over them because they lack
        // the marker.
        visit(context, entry->d_name);
    }
    closedir(dir);
    return true;
}

bool IsSceneProcessAlive(uint32_t processId) {
    // kill takes 0 and negative numbers as process groups, and an id above 0x7FFFFFFF would turn
    // negative in pid_t.
    if (processId == 0 || processId > 0x7FFFFFFFu) {
        return false;
    }
    // Signal 0 only tests for existence; EPERM means the process exists but belongs to another
    // user.
    return kill(static_cast<pid_t>(processId), 0) == 0 || errno == EPERM;
}

void RemoveFile(const char* path) {
    unlink(path);
}

}  // namespace scene_folder_detail

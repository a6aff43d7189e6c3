/*
 * Forwards the platform parts of the scene folder code to the shared file and process helpers,
 * with a backslash as the path separator.
 */
#include <errno.h>

#include "core/fileio/file_io.h"
#include "core/qz/system.h"
#include "scene/scene_folder.h"

namespace scene_folder_detail {

const char kSeparator = '\\';

qel::basic_string LocalAppDataFolder() {
    return GetLocalAppDataFolder();
}

int MakeDirectory(const char* path) {
    if (FileIO::MakeDirectory(path) == 0) {
        return 0;
    }
    // The caller reads 0 as success, so a failure that left errno at 0 is reported as EIO.
    return errno != 0 ? errno : EIO;
}

bool ListFolder(const char* folder, void (*visit)(void* context, const char* name), void* context) {
    FileIO::Dir* dir = FileIO::OpenDir(folder);
    if (dir == nullptr) {
        return false;
    }
    while (FileIO::DirEntry* entry = FileIO::ReadDir(dir)) {
        visit(context, entry->name);
    }
    FileIO::CloseDir(dir);
    return true;
}

bool IsSceneProcessAlive(uint32_t processId) {
    return IsProcessAlive(processId);
}

void RemoveFile(const char* path) {
    FileIO::Remove(path);
}

}  // namespace scene_folder_detail

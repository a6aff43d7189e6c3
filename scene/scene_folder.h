#pragma once

// The scene folder: every shared-memory file of the link to the scene client lies directly in
// it, and every such file's name begins with "scene_".

#include <cstdint>

#include "core/qel/string.h"

// The local application data folder + "Quillmarsh" + "Scene", made when missing, with a trailing
// separator; empty (after logging) on failure.
qel::basic_string GetSceneDataFolder();

// The same below a given local application data folder (without a trailing separator).
qel::basic_string MakeSceneDataFolder(const qel::basic_string& localAppDataFolder);

// Deletes the entries of the folder whose name carries, behind its first "scene_", the id of a
// process that no longer runs. Failures to delete are ignored.
void RemoveStaleSceneFiles(const qel::basic_string& folder);

// The decimal number between the first "scene_" of an entry name and the next "_" (or the end);
// 0 when the name holds no "scene_" or no digits there. Negative numbers count as 0.
uint32_t SceneFileProcessId(const char* name);

// The platform parts, one form per platform.
namespace scene_folder_detail {
// The path separator of the platform.
extern const char kSeparator;
qel::basic_string LocalAppDataFolder();
// 0, or the errno of the failure.
int MakeDirectory(const char* path);
// Calls visit for every entry name of the folder; false when the folder cannot be read.
bool ListFolder(const char* folder, void (*visit)(void* context, const char* name), void* context);
bool IsSceneProcessAlive(uint32_t processId);
void RemoveFile(const char* path);
}  // namespace scene_folder_detail

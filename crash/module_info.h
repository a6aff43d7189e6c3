#pragma once

// Loaded modules as the crash report lists them: what a module's headers in memory say about it
// (size, time stamp, CodeView debug record) and the "DBG-MODULE" lines of the report.

#include <cstddef>
#include <cstdint>

#include "crash/crash_text.h"

struct DebugModuleGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

struct DebugModuleRecord {
    uint64_t base;         // load address (the DOS header)
    uint32_t imageSize;    // SizeOfImage of the optional header
    char name[256];        // file name without folder, UTF-8
    char debugFile[256];   // debug-file path of the CodeView record, empty without one
    uint32_t signature;    // "NB10" signature, else 0
    DebugModuleGuid guid;  // "RSDS" GUID, else zero
    uint32_t age;          // CodeView age, else 0
    uint32_t timeStamp;    // TimeDateStamp of the file header
    uint32_t moduleStamp;  // build stamp; 0 when the module carries none
};

// Fills the header-derived fields of a record from the image at base, of which the first
// `available` bytes may be read: nothing outside them is touched. False when the image is not a
// PE32 or PE32+ image.
bool ReadPeInfo(const void* base, uint64_t available, DebugModuleRecord* record);

constexpr uint32_t kMaxDebugModules = 256;

// The modules of one report.
struct DebugModuleList {
    DebugModuleRecord records[kMaxDebugModules];
    uint32_t count;
};

// Appends a copy of the record; answers whether fewer than 256 records are now held.
bool CollectModuleCallback(const DebugModuleRecord& record, void* list);
// Orders records by base, unsigned, ascending: -1, 0 or 1.
int CompareModuleBase(const DebugModuleRecord& a, const DebugModuleRecord& b);
// Sorts the list by base and writes one "DBG-MODULE" line per record.
void WriteModuleLines(DebugModuleList& list, CrashLineSink sink, void* user);
// One finished "DBG-MODULE" line.
void FormatModuleLine(char* line, const DebugModuleRecord& record);

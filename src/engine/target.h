// Everything the engine does to a target besides moving data: opening it for the test's mode
// (with a handle per stream), locking the volumes of a disk under a write test, measuring its
// size and sector size, and closing it all again.
#pragma once
#include <windows.h>
#include <cstdint>
#include <vector>

#include "common/target_path.h"
#include "common/device_platform.h"
#include "engine/engine_run.h"

// Size in bytes, 0 when unknown or the device is not ready. Also used by the drive scan.
int64_t queryTargetSize(HANDLE handle, const wchar_t* path);
int64_t queryTargetSize(DevicePlatform& platform, HANDLE handle, const wchar_t* path);

// Bytes per sector of the target in slot 0 (512 when nothing better is known); its fall-backs
// look at the run's target path, and for a file at the volume that holds it.
uint32_t querySectorSize(const EngineRunState& run, HANDLE handle);

// Opens the run's target for its mode into the stream slots: slot 0 with retries, the
// others as duplicates; for a write test on a device also locks and dismounts. With several
// streams the handle is opened for overlapped transfers so that they are in flight together.
void openTarget(EngineRunState& run);
// Locks and dismounts the lettered volumes that lie on disk `disk` into the run's list.
void lockDiskVolumes(EngineRunState& run, uint32_t disk);
// Releases the volume locks (last first), then closes the stream handles (last slot first).
void closeTarget(EngineRunState& run);

// The access a test of this mode needs: a read test never asks to write.
DWORD AccessForMode(uint32_t modeCode);
// A file whose reads would not all reach the disk: some of it never allocated (a sparse file,
// or regions never written), or kept compressed by the file system.
constexpr uint32_t STORAGE_SPARSE = 1;
constexpr uint32_t STORAGE_COMPRESSED = 2;
uint32_t StorageWarningsOf(int64_t length, int64_t allocated, DWORD attributes);

// Opens path as a run of this mode would (retrying a busy target until limitMs have passed on
// clock), checks it is what its name says, measures it and closes it again: NO_ERROR and its
// size, or why a run could not use it. A name of no other kind of device is never opened. For
// a file, storageWarnings (when given) receives the STORAGE_ flags that apply to it.
DWORD CheckTargetForRun(DevicePlatform& platform, const wchar_t* path, uint32_t modeCode,
                        uint32_t limitMs, RetryClock& clock, int64_t* size,
                        uint32_t* storageWarnings = nullptr);

// The record's stream count kept within 1..MAX_STREAMS.
uint32_t usedStreamCount(const RunRecord& record);

// A file's version resource, read once for the About box and for the crash log.
#pragma once
#include <windows.h>

#include <cstdint>

// Reads with the wide version calls when the system has them, else with the 8-bit ones. The
// block lives on heap (the process heap when none is named): a crash report names a heap of its
// own, as the faulting thread may hold the process heap's lock.
class VersionBlock {
  public:
    explicit VersionBlock(const wchar_t* path, HANDLE heap = nullptr);
    ~VersionBlock();
    VersionBlock(const VersionBlock&) = delete;
    VersionBlock& operator=(const VersionBlock&) = delete;

    bool valid() const { return block != nullptr && read; }
    const void* data() const { return block; }
    // The fixed file version, most significant part first; 0 when the block has none.
    uint64_t fixedVersion() const;

  private:
    HANDLE heap;
    void* block = nullptr;
    bool read = false;
};

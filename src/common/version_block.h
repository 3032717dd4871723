// A file's version resource, read once for the About box and for the crash log.
#pragma once
#include <windows.h>

#include <cstdint>

// Reads with the wide version calls when the system has them, else with the 8-bit ones. The
// block lives on the process heap, which a crash report can still use.
class VersionBlock {
  public:
    explicit VersionBlock(const wchar_t* path);
    ~VersionBlock();
    VersionBlock(const VersionBlock&) = delete;
    VersionBlock& operator=(const VersionBlock&) = delete;

    bool valid() const { return block != nullptr && read; }
    const void* data() const { return block; }
    // The fixed file version, most significant part first; 0 when the block has none.
    uint64_t fixedVersion() const;

  private:
    void* block = nullptr;
    bool read = false;
};

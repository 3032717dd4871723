#include "common/version_block.h"

#include "common/system_functions.h"

#include <iterator>

VersionBlock::VersionBlock(const wchar_t* path, HANDLE blockHeap)
    : heap(blockHeap ? blockHeap : GetProcessHeap()) {
    const bool wide =
        SystemFunctionTable.GetFileVersionInfoSizeW && SystemFunctionTable.GetFileVersionInfoW;
    char ansiPath[MAX_PATH * 2] = {};
    if (!wide)
        ConvertToAnsi(path, ansiPath, std::size(ansiPath));
    DWORD ignored = 0;
    const DWORD size = wide ? SystemFunctionTable.GetFileVersionInfoSizeW(path, &ignored)
                            : GetFileVersionInfoSizeA(ansiPath, &ignored);
    if (size == 0)
        return;
    block = HeapAlloc(heap, HEAP_ZERO_MEMORY, size);
    if (!block)
        return;
    read = wide ? SystemFunctionTable.GetFileVersionInfoW(path, 0, size, block) != 0
                : GetFileVersionInfoA(ansiPath, 0, size, block) != 0;
}

VersionBlock::~VersionBlock() {
    if (block)
        HeapFree(heap, 0, block);
}

uint64_t VersionBlock::fixedVersion() const {
    if (!valid())
        return 0;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block, "\\", reinterpret_cast<void**>(&fixed), &length) || !fixed ||
        length < sizeof(VS_FIXEDFILEINFO))
        return 0;
    return (static_cast<uint64_t>(fixed->dwFileVersionMS) << 32) | fixed->dwFileVersionLS;
}

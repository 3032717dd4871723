#include "engine/target.h"

int64_t queryTargetSize(HANDLE handle, const wchar_t*) {
    LARGE_INTEGER size{};
    return GetFileSizeEx(handle, &size) ? size.QuadPart : 0;
}

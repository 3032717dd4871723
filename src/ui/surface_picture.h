// The picture of a surface map: rate against position over the whole target (0-100 % along
// x), the slowest transfer of each bucket as a mark on its own scale, slow regions shaded,
// unreadable ones in red and ones a verifying map read back wrong in purple. While the pass
// runs, the rate of each slot so far instead. Drawn
// on the map window and, the same way, into the PNG file it saves.
#pragma once
#include <windows.h>
#include <cstdint>
#include <vector>

#include "engine/surface_map.h"
#include "run/run_session.h"

struct SurfacePictureData {
    int64_t targetSize;
    const SurfaceMap* map;                 // the map of the pass that ended, or null
    const std::vector<SurfacePoint>* live; // the slots of the pass under way, or null
    uint32_t base;                         // 1024 or 1000, as the main window shows
};

void DrawSurfacePicture(HDC dc, const RECT& area, const SurfacePictureData& data);
// The picture as a PNG of this size: the file's bytes, empty when it could not be made.
std::string SurfacePicturePng(const SurfacePictureData& data, int width, int height);

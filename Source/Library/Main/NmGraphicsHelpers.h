// Small helpers the graphics front end and its renderers share.
#pragma once

#include "NmBaseImage.h"
#include "NmGraphics.h"

namespace Nimbal {

// Whether drawing goes to a graphics device rather than to the software screen.
inline bool Graphics_InHardwareMode()
{
    return GraphicsScreenState.HardwareInUse != 0;
}

// How far a stretched draw moves its samples, in graph pixels, so that a pixel whose centre falls
// exactly on the edge between two texels takes the texel on its left (above it) on the screen,
// the one its left (top) edge lies in, where software samples. Drawn over whole pixels, the
// pixels' centres and the texels' edges lie on one grid of 1 / (2 x span) graph pixels; moved
// half of that toward the screen's left (top), every sample stays half a step from every
// edge, beyond what either device's rounding reaches. Subtract it from the graph coordinates of the
// axis; span is the drawn width or height in pixels, negative on a mirrored axis. Nothing moves
// while the draw filters.
inline float Graphics_StretchTieNudge(float span)
{
    return GraphicsDrawState.FilterMode == 0 && span != 0.0f ? 0.25f / span : 0.0f;
}

// The smallest power of two that is at least size (1 for sizes below 2).
inline int NextPow2(int size)
{
    int pow2 = 1;
    while (pow2 < size)
        pow2 *= 2;
    return pow2;
}

// Whether width x height at (x, y) lies inside a limitWidth x limitHeight area, none of the four
// negative. Compared with what the area leaves past x and y: x + width would wrap past INT_MAX
// and let a rectangle far outside pass.
inline bool Graphics_RectInside(int x, int y, int width, int height, int limitWidth, int limitHeight)
{
    return x >= 0 && y >= 0 && width >= 0 && height >= 0 && width <= limitWidth - x && height <= limitHeight - y;
}

inline int Clamp255(int value)
{
    return value < 0 ? 0 : value > 255 ? 255 : value;
}

// The side of mip level `level` of a side: halved that many times, never below 1.
inline int Graphics_MipSide(int size, int level)
{
    const int s = size >> level;
    return s > 0 ? s : 1;
}

// A rectangle of level 0 at a mip level: its edges shifted, at least one pixel wide and high,
// inside the level's width x height. A piece of a split image whose origin lies at or past a
// deeper level's edge (96 >> 3 = 12 = 100 >> 3) takes that level's last column or row.
inline RECT Graphics_MipLevelRect(const RECT &rect, int level, int width, int height)
{
    RECT out = {rect.left >> level, rect.top >> level, rect.right >> level, rect.bottom >> level};
    out.left = out.left < width - 1 ? out.left : width - 1;
    out.top = out.top < height - 1 ? out.top : height - 1;
    out.right = out.right > out.left + 1 ? out.right : out.left + 1;
    out.right = out.right < width ? out.right : width;
    out.bottom = out.bottom > out.top + 1 ? out.bottom : out.top + 1;
    out.bottom = out.bottom < height ? out.bottom : height;
    return out;
}

// Whether a colour-format kind stores 4 x 4 pixel blocks (DXT1 to BC7).
inline bool IsBlockKind(int kind)
{
    return kind >= COLORFORMAT_KIND_DXT1 && kind <= COLORFORMAT_KIND_BC7_SRGB;
}

// Bytes of one 4 x 4 block: 8 for DXT1, 16 for the other block kinds.
inline int Graphics_BlockBytes(int kind)
{
    return kind == COLORFORMAT_KIND_DXT1 ? 8 : 16;
}

// The side a block image's levels halve. The transfer hands the renderers block images with
// their sides rounded up to whole blocks, but the levels below were made from the picture's own
// side, which the texture set made from it keeps: 98 >> 2 = 24 is 6 blocks where 100 >> 2 = 25
// would be 7, and every later level would lie elsewhere, the last ones past the data.
inline int Graphics_BlockLevelSide(int imageSide, int setSide)
{
    return (setSide + 3) / 4 * 4 == imageSide ? setSide : imageSide;
}

// Where mip level `level` of one face of block data lies: the levels one after another, each
// of whole blocks of its width x height halved, rows of blocks packed. Asked for the level
// after the last, Offset is the face's size.
struct GRAPH_BLOCK_LEVEL
{
    size_t Offset;   // of its first block from the face's first byte
    int Columns, Rows;
};

inline GRAPH_BLOCK_LEVEL Graphics_BlockLevel(int width, int height, int blockBytes, int level)
{
    GRAPH_BLOCK_LEVEL b = {0, 0, 0};
    for (int j = 0;; j++) {
        b.Columns = (Graphics_MipSide(width, j) + 3) / 4;
        b.Rows = (Graphics_MipSide(height, j) + 3) / 4;
        if (j >= level)
            return b;
        b.Offset += size_t(b.Columns) * size_t(b.Rows) * size_t(blockBytes);
    }
}

// A face of block data as the renderers copy it: the sides its levels halve (the image's, or
// the texture set's: Graphics_BlockLevelSide), the bytes of a block and of one face with all
// the image's levels (Graphics_BlockLevel).
struct GRAPH_BLOCK_FACES
{
    int Width, Height, BlockBytes;
    size_t FaceBytes;
};

inline GRAPH_BLOCK_FACES Graphics_BlockFaces(const GRAPH_TEXSET *set, const BASEIMG *image)
{
    GRAPH_BLOCK_FACES b;
    b.Width = Graphics_BlockLevelSide(image->Width, set->Width);
    b.Height = Graphics_BlockLevelSide(image->Height, set->Height);
    b.BlockBytes = Graphics_BlockBytes(image->Format.Kind);
    const int levels = image->MipCount > 1 ? image->MipCount : 1;
    b.FaceBytes = Graphics_BlockLevel(b.Width, b.Height, b.BlockBytes, levels).Offset;
    return b;
}

// The blocks a texture level of texColumns x texRows blocks takes from mip level `level` of a
// face of block data: those holding the source rectangle's Graphics_MipLevelRect, by the same
// rule in whole blocks. An edge piece whose origin reaches a
// deeper level's last block (96 >> 3 = 12, the fourth block of a 12-wide level) takes that
// level's last column or row of blocks; never more than the level holds from there, so the
// copy stays inside the data.
struct GRAPH_BLOCK_COPY
{
    size_t Offset;   // of the first block from the face's first byte
    size_t Pitch;    // bytes of a row of the level's blocks
    int Columns, Rows;
};

inline GRAPH_BLOCK_COPY Graphics_BlockLevelCopy(const GRAPH_BLOCK_FACES &face, const RECT &source, int level,
                                                int texColumns, int texRows)
{
    const int blockBytes = face.BlockBytes;
    const GRAPH_BLOCK_LEVEL from = Graphics_BlockLevel(face.Width, face.Height, blockBytes, level);
    const RECT pixels = Graphics_MipLevelRect(source, level, Graphics_MipSide(face.Width, level),
                                              Graphics_MipSide(face.Height, level));
    const int left = pixels.left / 4, top = pixels.top / 4;
    const int columns = (pixels.right + 3) / 4 - left, rows = (pixels.bottom + 3) / 4 - top;
    GRAPH_BLOCK_COPY copy;
    copy.Pitch = size_t(from.Columns) * size_t(blockBytes);
    copy.Offset = from.Offset + size_t(top) * copy.Pitch + size_t(left) * size_t(blockBytes);
    copy.Columns = columns < texColumns ? columns : texColumns;
    copy.Rows = rows < texRows ? rows : texRows;
    return copy;
}

}  // namespace Nimbal

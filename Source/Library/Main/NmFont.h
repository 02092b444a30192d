// Fonts: what the graphics front end calls.
#pragma once

namespace Nimbal {

// Re-creates every font's glyph cache after the graphics device was rebuilt.
int Font_RebuildAllCaches();

}  // namespace Nimbal

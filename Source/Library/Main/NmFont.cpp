#include "NmFont.h"

namespace Nimbal {

// Fonts are not built yet: there are no glyph caches to rebuild.
int Font_RebuildAllCaches()
{
    return 0;
}

}  // namespace Nimbal

// The engine's version text, also written to the log at start-up.
#include "Nimbal.h"

namespace Nimbal {

extern const char EngineVersionText[] = "Nimbal 1.0";

}  // namespace Nimbal

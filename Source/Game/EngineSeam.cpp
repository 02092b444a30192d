#include "EngineSeam.h"

namespace Tolvane {

CEngineSeam *g_Engine = nullptr;

}  // namespace Tolvane

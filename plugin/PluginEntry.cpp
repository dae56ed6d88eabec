// The plug-in wrappers create the processor through createPluginFilter(), which lives with the
// processor. This translation unit only makes sure the wrapper target has a source of its own.
#include "processor/PluginProcessor.h"

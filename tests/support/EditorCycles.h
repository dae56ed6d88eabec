#pragma once

#include <algorithm>
#include <cstdlib>
#include <string>

namespace nimbrel::test
{

/** How many times the open/close tests open the editor: NIMBREL_EDITOR_CYCLES when set (the
    sanitizer stage of the test command asks for 200), otherwise the given count. */
inline int editorCycles (int otherwise)
{
    const char* requested = std::getenv ("NIMBREL_EDITOR_CYCLES");
    return requested != nullptr ? std::max (1, std::atoi (requested)) : otherwise;
}

/** Whether this open should stay up long enough for the editor's timers, its OpenGL start-up and
    a few painted frames (every eighth), rather than closing almost at once. */
inline bool lingersOnCycle (int cycle) { return cycle % 8 == 0; }

} // namespace nimbrel::test

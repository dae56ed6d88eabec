#pragma once

#include "ui/PluginEditor.h"

#include "support/MessagePump.h"

namespace nimbrel::test
{

/** Waits until the shown editor's OpenGL start-up has been judged by its watchdog: true when the
    glow drew and OpenGL is kept, false when the editor gave OpenGL up (or nothing happened at all). */
inline bool openGLStartedAndDrew (NimbrelSaturatorAudioProcessorEditor& editor)
{
    pumpMessagesUntil ([&]
                       {
                           return ! editor.isOpenGLEnabled()
                                  || (editor.getPulseField().getDrawnFrameCount() > 0 && ! editor.isOpenGLWatchPending());
                       });
    return editor.isOpenGLEnabled() && editor.getPulseField().getDrawnFrameCount() > 0 && ! editor.isOpenGLWatchPending();
}

} // namespace nimbrel::test

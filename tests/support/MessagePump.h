#pragma once

#include <juce_events/juce_events.h>

namespace juce
{
// JUCE's own plug-in wrappers pump the Linux message queue with this (juce_linux_Messaging.cpp).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace nimbrel::test
{

/** Runs the message loop for a while, as a host's main thread would. */
inline void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
}

} // namespace nimbrel::test

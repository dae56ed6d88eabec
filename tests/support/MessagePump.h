#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

namespace juce
{
// JUCE's own plug-in wrappers pump the Linux message queue with this (juce_linux_Messaging.cpp).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace nimbrel::test
{

/** How long a test waits for something it expects to happen (a timer tick, a painted frame, a
    window reaching the X server). Far longer than any of these take, even in a sanitizer build on
    a machine busy with other work: a wait that runs out means the thing did not happen. */
inline constexpr int kPatientWaitMilliseconds = 30000;

/** Runs the message loop for a while, as a host's main thread would. For exercising the editor
    over time (open/close cycles); a test that expects something to happen waits for it with
    pumpMessagesUntil instead. */
inline void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
}

/** Runs the message loop until the condition holds, or until the deadline passes. Returns whether
    the condition holds. */
template <typename Condition>
bool pumpMessagesUntil (Condition&& condition, int timeoutMilliseconds = kPatientWaitMilliseconds)
{
    const auto start = juce::Time::getMillisecondCounter();
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() - start > (juce::uint32) timeoutMilliseconds)
            return condition();
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
    }
    return true;
}

/** Runs the message loop until everything posted to it before this call has been delivered (the
    queue is first in, first out): a button's triggered click, an attachment's deferred update. */
inline bool pumpPostedMessages (int timeoutMilliseconds = kPatientWaitMilliseconds)
{
    auto delivered = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([delivered] { delivered->store (true); });
    return pumpMessagesUntil ([&] { return delivered->load(); }, timeoutMilliseconds);
}

/** Runs the message loop until the value read by `read` has stayed the same for `quietMilliseconds`
    (something that should stop, has stopped), or until the deadline passes. Returns whether it
    settled. */
template <typename Read>
bool pumpMessagesUntilSettled (Read&& read, int quietMilliseconds, int timeoutMilliseconds = kPatientWaitMilliseconds)
{
    const auto start = juce::Time::getMillisecondCounter();
    auto last = read();
    auto lastChange = start;
    for (;;)
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (now - lastChange >= (juce::uint32) quietMilliseconds)
            return true;
        if (now - start > (juce::uint32) timeoutMilliseconds)
            return false;
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
        if (const auto value = read(); value != last)
        {
            last = value;
            lastChange = juce::Time::getMillisecondCounter();
        }
    }
}

} // namespace nimbrel::test

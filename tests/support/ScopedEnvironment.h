#pragma once

#include <cstdlib>

namespace nimbrel::test
{
/** Sets an environment variable (or removes it, given null) for the lifetime of the object, and
    removes it afterwards. */
struct ScopedEnvironment
{
    ScopedEnvironment (const char* variable, const char* value) : name (variable)
    {
        if (value != nullptr)
            setenv (variable, value, 1);
        else
            unsetenv (variable);
    }
    ~ScopedEnvironment() { unsetenv (name); }
    ScopedEnvironment (const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator= (const ScopedEnvironment&) = delete;

    const char* name;
};
} // namespace nimbrel::test

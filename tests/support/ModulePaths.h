#pragma once

#include <cstdlib>

namespace nimbrel::test
{
// The module a host test loads: the one this build made, or an installed copy named by the
// environment variable of the same name (the package test runs the host tests on what it installed).
inline const char* modulePath (const char* variable, const char* built)
{
    const char* installed = std::getenv (variable);
    return installed != nullptr && *installed != '\0' ? installed : built;
}
} // namespace nimbrel::test

#define NIMBREL_MODULE_PATH(name) ::nimbrel::test::modulePath (#name, name)

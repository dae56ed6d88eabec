/* Keeps the shipped binaries loadable on glibc 2.35 (Ubuntu 22.04 and its kin), although they are
   built against a newer one: the static C++ runtime's std::random_device code refers to
   arc4random, which glibc only has from 2.36. Nothing here constructs a random_device; should
   anything ever do so, this gives it the kernel's randomness just the same. Bound inside each
   binary, never exported. */
#include <stdint.h>
#include <sys/random.h>

__attribute__((visibility("hidden"))) uint32_t arc4random(void)
{
    uint32_t value = 0;
    while (getrandom(&value, sizeof value, 0) != (ssize_t) sizeof value)
    {
    }
    return value;
}

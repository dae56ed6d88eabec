/* The stream libpng's default message handlers write to (see NimbrelJuce.cmake): the C library's
   own stderr, bound once when the binary is loaded. */
#include <stdio.h>

__attribute__((visibility("hidden"))) FILE* nimbrel_libpng_stderr;

__attribute__((constructor)) static void nimbrelBindLibpngStderr(void)
{
    nimbrel_libpng_stderr = stderr;
}

/* A host that keeps the version text and reads it again from its own exit
   handler, registered before the library made any static of its own: the
   text must still be there after the library's static destructors ran. */
#include "orvane.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char* version;
static char expected[128];

static void readVersionAtExit(void)
{
    if (strcmp(version, expected) != 0) {
        fputs("version text gone at exit\n", stderr);
        _Exit(1);
    }
}

int main(void)
{
    OrvnModule* module;
    atexit(readVersionAtExit);
    module = Module_Create();
    version = Module_Version(module);
    if (strlen(version) >= sizeof expected)
        return 2;
    strcpy(expected, version);
    return 0;
}

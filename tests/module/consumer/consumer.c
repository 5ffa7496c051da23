/* A host built against an installed liborvane. */
#include <orvane.h>

#include <stdio.h>
#include <string.h>

int main(void)
{
    const char* version = Module_Version(Module_Create());
    printf("installed: %s\n", version);
    return strncmp(version, "orvane ", 7) == 0 ? 0 : 1;
}

/* orvane_demo - a small host of liborvane.
 *
 * It creates the module, prints the library version, tries to start the
 * module and prints the result code with its text. Starting, and with it
 * accounts and calls, is not available in this build yet; the demo says so
 * instead of pretending. */

#include <orvane.h>

#include <stdio.h>

int main(void)
{
    OrvnModule* module = Module_Create();
    IniData* settings;
    int32_t result;

    printf("Orvane demo host\n");
    printf("library:      %s (version code %d)\n", Module_Version(module), (int)Module_VersionCode(module));

    settings = Ini_GetDefault();
    Ini_SetBrandName(settings, "Orvane Demo");
    result = Module_Initialize(module, settings); /* takes the record over */
    printf("start:        %d \"%s\"\n", (int)result, GetErrorText(result));

    if (result != ORVN_OK) {
        printf("\nThis build cannot start the module yet, so it cannot register accounts,\n"
               "place or answer calls, send messages or list devices. Every such operation\n"
               "answers %d \"%s\" for now.\n",
               ORVN_ERR_NOT_INITIALIZED, GetErrorText(ORVN_ERR_NOT_INITIALIZED));
        return 0;
    }
    Module_UnInitialize(module);
    return 0;
}

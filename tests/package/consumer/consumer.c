/* Opens a session on the installed service, finds its chassis and asks the
 * installed run-time for its error buffer: the headers and both libraries
 * of the installed tree, used as another project would. */
#include <stdio.h>

#include <quornrte.h>
#include <velsyscfg.h>

int main(void) {
    VelSysCfgSessionHandle session = NULL;
    VelSysCfgEnumResourceHandle found = NULL;
    VelSysCfgStatus status =
        VelSysCfgInitializeSession(NULL, NULL, NULL, VelSysCfgLocaleDefault, VelSysCfgBoolTrue, 1000, NULL, &session);
    if (status != VelSysCfg_OK) {
        printf("session: %d\n", status);
        return 1;
    }
    status = VelSysCfgFindHardware(session, VelSysCfgFilterModeMatchValuesAll, NULL, VelSysCfgExpertPxi, &found);
    VelSysCfgCloseHandle(found);
    VelSysCfgCloseHandle(session);
    if (status != VelSysCfg_OK || found == NULL) {
        printf("find: %d\n", status);
        return 1;
    }
    if (GetThreadLocalErrorStringBuffer() == NULL) {
        printf("no error buffer\n");
        return 1;
    }
    printf("consumer ok\n");
    return 0;
}

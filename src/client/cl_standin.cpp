// Stand-ins for the client parts still to come: input and key catchers and
// connecting. Each does what the real one does while nothing of its own
// runs (mostly nothing).
#include <cstring>

#include "client/cl_local.h"

int frontEndMsec;
int backEndMsec;

void CL_CommandStandin_f() {}

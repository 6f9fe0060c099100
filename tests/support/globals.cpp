// The test programs stand in for a main module: they own the globals.
#define QX_DEFINE_GLOBALS
#include "func/globals.h"

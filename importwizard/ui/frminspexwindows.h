#pragma once
// The other windows the program creates at start: the pipe-assignment dialog (its creation
// initialises the map geo set that page 1 fills and the analysis page reads), the print-out window and
// its image export size dialog (created at start, never shown by the wizard).

#include "importwizard/ui/frminspexpipeselect.h"
#include "printout/ui/frmprintout.h"
#include "printout/ui/frmprintoutjpgset.h"

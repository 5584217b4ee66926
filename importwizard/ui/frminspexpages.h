#pragma once
// The nine wizard pages, in the order the user meets them: 1, 2, 3, 4, 4a, 4b, 5 (the import), 5a and
// 6. Each carries its step badge, heading, explanation text and buttons.

#include "importwizard/ui/frminspex1.h"
#include "importwizard/ui/frminspex2.h"
#include "importwizard/ui/frminspex4.h"
#include "importwizard/ui/frminspex4b.h"
#include "importwizard/ui/frminspex5.h"
#include "importwizard/ui/frminspex5a.h"

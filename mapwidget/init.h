#pragma once
// The map widget as a module of the start-up object (foundation/startup.h): mapwidget_initialize (see
// mapimagewidget.h) after the map view; nothing to free at the end.

#include "mapview/init.h"
#include "mapwidget/mapimagewidget.h"

inline constexpr EngineModule mapwidget_module{"mapwidget", 70, &mapwidget_initialize, nullptr, {&mapview_module}};

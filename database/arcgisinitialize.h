#pragma once
// Binding of the geodatabase runtime, once per run.
//
// The runtime behind the geodatabase layer is GDAL with its file geodatabase and shapefile drivers
// (platform/gdb). "Binding" registers the drivers and checks that the needed ones are present; the
// installed version is the version of that library (3.6 for "3.6.2"), 0 when the drivers are
// missing. The registry is not consulted: a version recorded there says nothing about the drivers
// this process can use.
//
// A run is "not tried" at start, then "bound" or "failed" for good: a failed binding is not repeated
// and its user message is shown once. database_initialize() returns to "not tried".

#include <QString>

// Binds the runtime when that has not been tried yet in this run; true when it is bound (now or
// earlier). The first failing attempt shows one user message; later calls return at once.
bool arcGisInitialize_bindRuntime();

// The installed runtime version as major.minor; 0 when there is none. Read anew on every call.
double arcGisInitialize_getInstalledVersion();
// The text the version number is read from ("3.6.2"); '' when there is none.
QString arcGisInitialize_getInstalledVersionText();

// The number of a version text: the text up to its second '.' read as a number ("10.8.1" -> 10.8,
// "10,8" -> 10.8); 0 for an empty or unreadable text.
double arcGisInitialize_versionFromText(const QString& text);

bool arcGisInitialize_isBound();
bool arcGisInitialize_wasTried();

// Start-up state: not tried, not bound. Called by database_initialize().
void arcGisInitialize_initialize();

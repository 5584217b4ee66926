#pragma once
// Folder listings, file dates and the test whether a folder takes new files.

#include <QString>

#include "foundation/datetime.h"
#include "foundation/stringlist.h"

// The entries of folder in name order (A to Z folded): a file as folder + "/" + name, a subfolder
// whose name does not begin with "." as folder + "/" + name + "/", followed at once, when recursive,
// by its own entries (depth first). With relativeNames the starting folder is left out, so every line
// begins with "/" ("/sub/", "/sub/a.txt"). Empty when the folder does not exist.
TStringList fileCopy_listFiles(const QString& folder, bool relativeNames, bool recursive);

// The time of the file's last change (local time); 0 when it is missing or on any error.
TDateTime fileCopy_getFileDate(const QString& fileName);

// True when folder exists and a new empty file can be made in it. The test file has a name of its own
// that did not exist before and is removed again, so no file of the user is ever touched.
bool fileCopy_isFolderWritable(const QString& folder);

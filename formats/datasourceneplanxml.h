#pragma once
// NEPLAN 360 XML export (".neplst360", and ".xml" files recognised by their content).

#include <QString>

// True when the extension is ".xml" or ".neplst360" (any case) and one of the file's first 20 lines
// holds "<ListXMLContainer" or "<ImportProjectContainer" (A-Z folded). False on any error. Lines are
// scanned as bytes, so a line of any length is looked at without being held whole.
bool datasourceNeplanXml_isNeplanXmlFile(const QString& fileName);

#pragma once
// The transfer file of an import and the choice of its inspections: the file is read whole into a
// geo set (one layer per transfer class), and its inspections (layer "KEK.Untersuchung") are listed
// by designation for the selection page.
//
// Designations are not unique in real transfers. The list makes them unique for display with " (#n)"
// ("H1", "h1 (#2)", "H1 (#3)"), but each item keeps the element it stands for, so that the import
// writes the designation of the transfer and a correction made on the way (which changes the
// element's designation) keeps the item selected.

#include "geodata/geodata.h"
#include "interlis/datasourceinterlis2.h"
#include "platform/filestamp.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

struct TransferInspectionItem {
    QString text;     // as listed: the designation, made unique with " (#n)"
    int element = -1; // element index in the inspection layer
};

// Empties the geo set and reads the whole transfer file into it. endsEarlyAtLine (when given) receives
// the last line of a transfer that ends before its </TRANSFER> (it was read only up to there), 0 for
// a complete one; objectsNotRead (when given) the objects the load left out because they are not
// well-formed; readError (when given) why the transfer could not be read to its end, which the load
// told the user (then nothing of it was read), else ''.
TInterlis2LoadStatus transferSelection_load(TGeoSet& geoSet, const QString& fileName,
                                            qint64* endsEarlyAtLine = nullptr,
                                            std::vector<TInterlis2ObjectNotRead>* objectsNotRead = nullptr,
                                            QString* readError = nullptr);

// What the selection page's status line says of a transfer read only up to line lastLine.
QString transferSelection_incompleteStatus(qint64 lastLine);

// The inspection layer: the first non-query layer whose table name, else layer name, is
// "KEK.Untersuchung" (case-insensitive); -1 when the transfer has none.
int transferSelection_inspectionLayer(const TGeoSet& geoSet);

// One item per inspection with a non-empty designation, sorted case-insensitively in the locale's
// order (items of equal text keep element order). Work grows with the number of inspections, also
// when thousands share a designation; the progress callback follows it. namesTried (for tests):
// how many names were looked up to make the designations unique.
QList<TransferInspectionItem> transferSelection_items(const TGeoSet& geoSet, int* namesTried = nullptr);

// The items as transferSelection_items lists them, without progress.
QList<TransferInspectionItem> transferSelection_list(const TGeoSet& geoSet);

// The digest (SHA-256, hex) of a list's items in element order (each element index with its text):
// the same for every load of the same transfer, whatever order the page sorts them in.
QByteArray transferSelection_listDigest(const QList<TransferInspectionItem>& items);

// The digest (SHA-256, hex) of a transfer file's bytes as they are read now, and its stamp before the
// read: '' when the file cannot be read to its end. A load whose file's stamp differs from it afterwards
// did not read these bytes (another program wrote the file meanwhile).
QByteArray transferSelection_fileDigest(const QString& fileName, PlatformFileStamp* stamp = nullptr);

// The element indexes of the items whose text is one of texts (case-insensitive).
QSet<int> transferSelection_elementsOf(const QList<TransferInspectionItem>& items, const QStringList& texts);

#pragma once
// A small reader of file geodatabase table files for tests, independent of GDAL and of the layer
// under test: the header fields of a .gdbtable file, its field entries, and the size of every live
// row as the offsets in its .gdbtablx file locate them. With it a test checks that the header
// states what the rows really are.

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

struct GdbTableFile {
    QString error;                  // '' when both files could be read

    // Header.
    quint32 version = 0;
    qint64 validRowsField = 0;      // number of valid rows
    qint64 largestRowField = 0;     // size of the largest row (at least the field section's size)
    qint64 fileSizeField = 0;       // size of the file
    qint64 fieldSectionOffset = 0;

    qint64 fieldSectionSize = 0;    // as the section states it (its own size field excluded)
    int geometryType = 0;
    struct Field {
        QString name;
        QString alias;
        int type = -1;              // 4 string, 6 object id, 7 geometry, 10 GUID, 11 GlobalID, ...
    };
    QList<Field> fields;            // every field, or those before a geometry or raster field
    int fieldCount = 0;             // as the section states it

    qint64 fileSize = 0;            // on disk
    QMap<qint64, qint64> rowSizes;  // live rows: object id -> size of the row data

    qint64 largestRow() const;
    int fieldType(const QString& name) const;   // -1 when the field was not read
    // What in the header contradicts the rows; empty when nothing does.
    QStringList inconsistencies() const;
};

GdbTableFile readGdbTableFile(const QString& gdbtablePath);

// The .gdbtable file of a table, found through the geodatabase's system catalog; '' when absent.
QString gdbTableFileOf(const QString& gdbPath, const QString& tableName);

// Every .gdbtable file of a geodatabase folder whose header contradicts its rows, each with the
// contradictions; empty when all are consistent.
QStringList inconsistentGdbTables(const QString& gdbPath);

// The files of a geodatabase folder with their content, lock files left out (not its folders).
QMap<QString, QByteArray> gdbFolderFiles(const QString& gdbPath);

// Runs one of GDAL's programs (ogrinfo, ogr2ogr) with the arguments; stdout and stderr together.
// *exitCode gets the exit code (-1 when it could not run).
QString runGdalTool(const QString& program, const QStringList& arguments, int* exitCode = nullptr);

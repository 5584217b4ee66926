#pragma once
// Checks of a file that a saver wrote over, read without the readers: the file keeps every line it held
// outside the tables the save replaced, and each replaced table holds everything the file held of it.

#include <QByteArray>
#include <QString>
#include <QStringList>

struct TPnt;

namespace fuzzsupport {

// True for a binary layer file (".bdf", told by its version tag); anything else is taken for VXM text.
bool isBinaryLayerFile(const QByteArray& bytes);

// Two points the same as the writers write them (a coordinate with 15 significant digits).
bool samePoint(const TPnt& a, const TPnt& b);

// The lines of VXM text: UTF-8 after a byte-order mark, else Windows-1252.
QStringList vxmLines(const QByteArray& bytes);

// VXM text saved over input, the given tables replaced (each from its first TABLE line to the next TABLE
// line of another name): each table of input is in the saved file (a table input does not hold may be
// added, or not, as the layers of other tables are not saved), and the non-blank lines outside those
// runs are the same.
void checkVxmOutside(const QByteArray& input, const QByteArray& saved, const QStringList& tables);

// checkVxmOutside, and each item of each line of a table's run in input (values, names, types, domain
// values, properties, anything after the closing ";"; the save's time stamp and the points aside) stands
// in its run in saved at least as often; with pointsAsRead, the run's points (POINT and ARCPT lines, as
// numbers) are the same, in their order.
void checkVxmFile(const QByteArray& input, const QByteArray& saved, const QStringList& tables,
                  bool pointsAsRead = false);

// The names of the tables of VXM text, each once, in the order of their first TABLE lines.
QStringList vxmTableNames(const QByteArray& bytes);

// A binary layer file saved over input, its one table replaced: input held the table's block and nothing
// else, read whole; the saved file is one whole block with the same type, the same columns (columns
// added after them when columnsAdded), element lines (the same ones when no column was added) and point
// records.
void checkBdfFile(const QByteArray& input, const QByteArray& saved, const QString& table, bool columnsAdded);

} // namespace fuzzsupport

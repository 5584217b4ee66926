#pragma once
// Delimited text reader (".txt", ".csv"): the first record names the columns, every further
// non-empty record is one element. A record is a line, unless a field quoted from its start holds
// line breaks and its closing quote ends the field (the delimiter, a line break or the end of the
// text follows it): they belong to its value. A quote in the middle of a field quotes to the end of
// its line only; a quoted section closed in the middle of a field, or left open to the end of the
// file, quotes to the end of the line where it began. When the header has an x column ("x" or
// "xcoord") and a y column ("y" or "ycoord", names folded A to Z; the last of each counts), every
// record whose two values are numbers ("." or "," as the decimal separator) gets a point there and the
// layer is a point layer; otherwise it is an attribute table.
//
// The text is read whole (a byte-order mark selects UTF-8 or UTF-16, otherwise Windows-1252); room is
// taken for the records it holds, not for its lines. The delimiter is chosen once from the header's
// first line: a tab when it holds one, else ";", else ",", else a tab.
// The coordinate columns of an element with a point hold its coordinates as the data model writes
// them ("." as the decimal separator), like those of every point layer with coordinate columns.
//
// A failure in the middle of the records (memory, the test seam below) ends the read with a trace
// line (category "datasourceTxt", level 0); the layer keeps the records read before it, counted and
// processed like a complete load.

#include <QChar>
#include <QString>
#include <QStringView>
#include <functional>

#include "foundation/stringlist.h"

struct TGeoSet;

inline constexpr auto datasourceTxt_traceModule = "datasourceTxt";
// Records between two progress texts, and between two rounds of pending window messages.
inline constexpr int datasourceTxt_progressEvery = 100;
inline constexpr int datasourceTxt_messagesEvery = 10000;

// Loads a delimited text file into a geo set. With layerIndex -1 a new layer is appended (layer and
// table name = the file name without folder, data file name = fileName); with an existing layer index
// the file is that layer's dataFilename (fileName is then ignored) and the layer's columns, elements
// and points are replaced. Both read-only flags of the layer tell whether the file is read-only. A
// file that does not exist, cannot be read or has no line after the header loads nothing.
void datasourceTxt_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName);

// Splits one line into fields (the list is cleared first). A delimiter outside double quotes ends a
// field, which is added even when empty; a double quote outside quotes starts quoting, inside quotes
// two double quotes give one and a single one ends quoting (the quotes themselves are dropped);
// blanks at the start of a field are dropped, inside quotes too. After the last character the field
// is added only when it is not empty, so a line ending with a delimiter has no empty last field.
void datasourceTxt_splitLine(QStringView line, TStringList& fields, QChar delimiter);

// The delimiter of a file with this header line: tab, ";", "," in that order of precedence; a tab
// when the header holds none of them.
QChar datasourceTxt_chooseDelimiter(QStringView header);

// Test seam: called with the number of the record (from 0) before it is read. It may throw to stand
// for a failure while reading. Empty: no call.
void datasourceTxt_setRecordHook(std::function<void(int record)> hook);

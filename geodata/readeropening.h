#pragma once
// The opening that the layer readers share. A reader is called either for a whole file (layer index
// -1 and the file's name) or to reload one layer (its index; the layer's own data file is read). The
// opening holds the loading scope, shows the first progress text, takes the data file from the layer
// or the name, looks the file up as it exists on disk and tells whether it is read-only; when the
// reader returns, by whatever way, the progress is reset (position 0, no text).
//
//     void datasourceXyz_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName)
//     {
//         ReaderOpening open(geoSet, layerIndex, fileName);
//         if (!open.found()) return;
//         ... read open.existing() ...
//     }

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QList>

#include "geodata/geodata.h"

// A data file that is no regular file (a device such as /dev/zero, a pipe or a socket; a link is
// followed) is read by no reader: its reading would never end, or block. existing: the file as found
// on disk; name: the data file as the user gave it. True when the file is refused: the user is told
// and the trace says so (module "ReaderOpening", level 0).
bool readerOpening_refusesFile(const QString& existing, const QString& name);

class ReaderOpening {
public:
    // How the progress starts: "Lade Daten..." at position 0, or the file's own text at once; silent:
    // the progress is neither set nor reset (a reader that shows none, or hands its file to another).
    enum class Start { loadingText, fileText, silent };

    ReaderOpening(const TGeoSet& geoSet, int layerIndex, const QString& fileName, Start start = Start::loadingText);
    ~ReaderOpening();
    ReaderOpening(const ReaderOpening&) = delete;
    ReaderOpening& operator=(const ReaderOpening&) = delete;

    // False when the layer index is not -1 and names no layer.
    bool hasLayer() const { return m_hasLayer; }
    // The layer's data file (a reload) or the name given (a whole file).
    const QString& dataFile() const { return m_dataFile; }
    // The data file as it exists on disk (the existing-file search, looked up once); empty: none, or
    // one that is no regular file (refused, readerOpening_refusesFile).
    const QString& existing();
    // A layer (when one is named) and its data file on disk.
    bool found() { return m_hasLayer && !existing().isEmpty(); }
    // The data file is on disk but no regular file: it was refused (and the user told).
    bool refused()
    {
        existing();
        return m_refused;
    }
    // The file on disk is read-only (fileFunc_isReadOnly); false when there is none.
    bool readOnly();
    // The progress text with the data file's name: "Lade Daten...  (name)"; the whole path when asked.
    void showFileText(bool wholePath = false) const;
    // The layer to fill: the one named, or for -1 a new layer of the set named by the data file (its
    // layer and table name the file's name).
    int fileLayer(TGeoSet& geoSet, int layerIndex) const;

private:
    LoadingScope m_loading;
    bool m_progress = true;
    bool m_hasLayer = true;
    bool m_searched = false;
    bool m_refused = false;
    QString m_dataFile;
    QString m_existing;
};

// The first bytes of a data file, read once when a file is loaded by its extension and handed to the
// content tests of the readers that share the extension, so that each test need not open the file.
struct FileProbe {
    // Bytes read from the start of a file.
    static constexpr qsizetype kHeadBytes = 64 * 1024;

    QString fileName;   // as given
    QString existing;   // the file on disk (the existing-file search); empty: none
    QByteArray head;    // its first bytes, at most kHeadBytes
    bool whole = false; // head holds the whole file

    // Reads the probe of a file; a file that is missing, cannot be read (a read error in its head too)
    // or is no regular file gives an empty head (and no existing file).
    static FileProbe read(const QString& fileName);

    // The first maxLines lines of the file, each with its line feed as QIODevice::readLine gives it
    // (a line ends at LF): from the head when it holds them, else read from the file (none when a read
    // error meets them).
    QList<QByteArray> firstLines(int maxLines) const;
};

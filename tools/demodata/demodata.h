#pragma once
// Demo and test data: VSA-KEK-like INTERLIS 2 transfers written by a small streaming writer, and the
// ready demo, a transfer together with a target file geodatabase whose pipes and manholes the
// transfer's inspections name.
//
// Typical use:
//     QString xtf, gdbPath, error;
//     if (!demodata_createDemo(folder, xtf, gdbPath, error)) ... error says why

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

// One pipe or manhole inspection (KEK.Untersuchung). Empty texts are left out of the transfer.
struct TDemoInspection {
    QByteArray tid;
    QString designation;  // Bezeichnung: the pipe (or, for a manhole inspection, the manhole)
    QString fromPoint;    // VonPunktBezeichnung
    QString toPoint;      // BisPunktBezeichnung (empty for a manhole inspection)
    QString length;       // Inspizierte_Laenge, metres as text ("42.50")
    QString time;         // Zeitpunkt, "yyyy-MM-ddThh:mm:ss"
    QString operatorName; // Operateur
    QString method;       // Erfassungsart
    QString remark;       // Bemerkung (may hold line breaks)
    QString detailData;   // Detaildaten
    QString result;       // Ergebnis
};

// One pipe damage (KEK.Kanalschaden) of an inspection.
struct TDemoPipeDamage {
    QByteArray tid;
    QByteArray inspectionTid;
    QString distance;
    QString code;
    QString positionFrom, positionTo;
    QString quantification1;
    QString damageClass;
    QString stretch;
    QString videoCounter;
    QString remark;
};

// One manhole damage (KEK.Normschachtschaden) of an inspection.
struct TDemoManholeDamage {
    QByteArray tid;
    QByteArray inspectionTid;
    QString distance;
    QString code;
    QString area;        // Schachtbereich
    QString connection;  // Verbindung
    QString remark;
};

// One file reference (KEK.Datei): a film of an inspection or a photo of a damage.
struct TDemoFile {
    QByteArray tid;
    QString name;      // Bezeichnung: the file name
    QString klasse;    // Klasse: "Untersuchung", "Kanalschaden", "Normschachtschaden"
    QByteArray object; // Objekt: the TID of the object the file belongs to
    QString relativePath;
};

// How a demo transfer is laid out.
//  - Plain: one model in the header and one basket "<model>.KEK" (BID "b1"), one tag per line
//    without indentation, references with REF only, empty values left out.
//  - Exporter: as inspection software writes VSA-KEK transfers: tab indentation, an XML comment
//    before the transfer and before each inspection and one inside it, the models
//    SIA405_Base_LV95, SIA405_ABWASSER_2015_LV95 and <model> in the header, a first basket
//    "SIA405_Base_LV95.Administration" (BID "b0") with the sender as Organisation, then the KEK
//    basket (BID "b1"), both KIND="UPDATE" with STARTSTATE and ENDSTATE; every object starts with the
//    structure <Metaattribute><SIA405_Base_LV95.Metaattribute> (Datenherr "Gemeinde Demo",
//    Datenlieferant = sender, Letzte_Aenderung = lastChange when set); point designations as the model spells them
//    (vonPunktBezeichnung, bisPunktBezeichnung); references with REF and BID; an empty inspection
//    remark as <Bemerkung/> and an empty damage remark as <Anmerkung></Anmerkung>.
enum class TDemoTransferForm { Plain, Exporter };

// Writes a transfer object by object (CR LF, UTF-8, text values XML-escaped) in one of the forms
// above. Call finish() at the end; nothing is complete before.
class TDemoTransferWriter {
public:
    TDemoTransferWriter(const QString& fileName, const QByteArray& model, const QByteArray& sender)
        : TDemoTransferWriter(fileName, model, sender, TDemoTransferForm::Plain)
    {
    }
    TDemoTransferWriter(const QString& fileName, const QByteArray& model, const QByteArray& sender,
                        TDemoTransferForm form);
    ~TDemoTransferWriter();
    TDemoTransferWriter(const TDemoTransferWriter&) = delete;
    TDemoTransferWriter& operator=(const TDemoTransferWriter&) = delete;

    bool isOpen() const { return m_file.isOpen(); }
    void inspection(const TDemoInspection& i);
    void pipeDamage(const TDemoPipeDamage& d);
    void manholeDamage(const TDemoManholeDamage& d);
    void file(const TDemoFile& f);
    // Letzte_Aenderung ("yyyy-MM-ddThh:mm:ss.zzz") of the objects written from now on (Exporter
    // form only); empty leaves it out.
    void setLastChange(const QString& lastChange) { m_lastChange = lastChange; }
    // Closes the basket and the transfer and the file; false when the file could not be written.
    bool finish();
    qint64 objectCount() const { return m_objects; }

private:
    bool exporter() const { return m_form == TDemoTransferForm::Exporter; }
    void line(const QByteArray& l);
    void element(const char* tag, const QString& value);
    // An element that the Exporter form writes empty (as written in emptyForm) when value is empty.
    void elementOrEmpty(const char* tag, const QString& value, const QByteArray& emptyForm);
    void reference(const char* tag, const QByteArray& ref);
    void comment(const QString& text);
    void metaattributes();
    void begin(const char* cls, const QByteArray& tid);
    void end(const char* cls);

    QFile m_file;
    QByteArray m_model;
    QByteArray m_sender;
    TDemoTransferForm m_form = TDemoTransferForm::Plain;
    QByteArray m_indent;  // Exporter form: the tabs of the current nesting level
    QString m_lastChange;
    QByteArray m_buffer;
    qint64 m_objects = 0;
    bool m_failed = false;
    bool m_finished = false;
};

// A transfer of n inspections "H<i> Straße" (S<i> to S<i+1>), each with pipeDamages pipe damages, 2
// manhole damages and a film (about 15 lines per object), for the benchmarks. The number of objects
// written; -1 when the file could not be written.
qint64 demodata_writeSeriesTransfer(const QString& fileName, int inspections, int pipeDamages = 10);

// The demo transfer, in the Exporter form: pipe inspections of the demo geodatabase's pipes H1, H2
// and HT with damages, films and damage photos, one manhole inspection of S4 with manhole damages,
// and the inspection H99 (S90 to S91) that matches no pipe; the objects of each inspection carry the
// Letzte_Aenderung of the day after it. False when the file could not be written.
bool demodata_writeDemoTransfer(const QString& fileName);
// The designations of the demo transfer's inspections in transfer order.
QStringList demodata_demoInspections();
// The model name of the demo transfer.
QString demodata_demoModel();
// The tables of the demo geodatabase the import writes into and reads from.
QStringList demodata_targetTables();

// A VXM text file of many tables and a legend with a layer line for each, all naming that one file
// (vxmName) as their data file: tables t0, t1, ... of 25 line elements "t<table>e<element>" with 4
// points each (about 3.8 KB per table).
void demodata_multiTableVxm(int tables, const QByteArray& vxmName, QByteArray& vxm, QByteArray& legend);

// Makes the ready demo in folder (created when missing): "demo.gdb", the target geodatabase of the
// inspection import in its current data model, "demo.xtf", and the films and photos the transfer
// names (empty stand-ins in "Video" and "Fotos"; the film of H99 is missing on purpose). An existing demo.gdb or demo.xtf is
// removed first. False with error set when something could not be made.
bool demodata_createDemo(const QString& folder, QString& transferFile, QString& gdbFile, QString& error);

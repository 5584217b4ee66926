/*
 * Writes INTERLIS 2.3 transfer files of sewer inspection objects, both for benchmarks and for a
 * demo folder that also holds a target geodatabase and empty media files. TDemoTransferWriter
 * writes the declaration, the header and an open KEK basket in its constructor. inspection,
 * pipeDamage, manholeDamage and file each add one object between begin and end, and finish closes
 * the basket, the sections and the transfer. Every line goes through line(), which buffers in
 * memory and stops once m_failed is set. The Exporter form adds tab indentation, comments,
 * metaattribute blocks, an organisation basket and BIDs on references.
 */
#include "tools/demodata/demodata.h"

#include "foundation/strings.h"
#include "tools/demodata/targetschema.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Decimal text of a number, used to build TIDs such as k3_1 or u12.
QByteArray num(qint64 v) { return QByteArray::number(v); }

} // namespace

TDemoTransferWriter::TDemoTransferWriter(const QString& fileName, const QByteArray& model, const QByteArray& sender,
                                         TDemoTransferForm form)
    : m_file(fileName), m_model(model), m_sender(sender), m_form(form)
{
    // If the file cannot be opened, the writer only marks itself failed; later line() calls then
    // write nothing and finish() returns false.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_failed = true;
        return;
    }
    line("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    // Default form: no indentation and a single model entry. The KEK basket b1 stays open for the
    // objects, and finish() closes it.
    if (!exporter()) {
        line("<TRANSFER xmlns=\"http://www.interlis.ch/INTERLIS2.3\">");
        line("<HEADERSECTION SENDER=\"" + sender + "\" VERSION=\"2.3\">");
        line("<MODELS>");
        line("<MODEL NAME=\"" + model + "\" VERSION=\"1\" URI=\"x\"/>");
        line("</MODELS>");
        line("</HEADERSECTION>");
        line("<DATASECTION>");
        line("<" + model + ".KEK BID=\"b1\">");
        return;
    }
    // Exporter form: each nesting level is one tab, set by assigning m_indent directly before the
    // lines of that level.
    comment(QStringLiteral("VSA-KEK export of ") + QString::fromUtf8(sender));
    line("<TRANSFER xmlns=\"http://www.interlis.ch/INTERLIS2.3\">");
    m_indent = "\t";
    line("<HEADERSECTION SENDER=\"" + sender + "\" VERSION=\"2.3\">");
    m_indent = "\t\t";
    line("<MODELS>");
    m_indent = "\t\t\t";
    line("<MODEL NAME=\"SIA405_Base_LV95\" VERSION=\"05.10.2018\" URI=\"http://www.sia.ch/405\"/>");
    line("<MODEL NAME=\"SIA405_ABWASSER_2015_LV95\" VERSION=\"05.10.2018\" URI=\"http://www.sia.ch/405\"/>");
    line("<MODEL NAME=\"" + model + "\" VERSION=\"1\" URI=\"http://www.vsa.ch/models\"/>");
    m_indent = "\t\t";
    line("</MODELS>");
    m_indent = "\t";
    line("</HEADERSECTION>");
    line("<DATASECTION>");
    m_indent = "\t\t";
    comment(QStringLiteral("Organisationen"));
    // An Administration basket b0 with one organisation comes before the KEK basket; the
    // organisation counts as an object too.
    line("<SIA405_Base_LV95.Administration BID=\"b0\" KIND=\"UPDATE\" STARTSTATE=\"s0\" ENDSTATE=\"s1\">");
    m_indent = "\t\t\t";
    line("<SIA405_Base_LV95.Administration.Organisation TID=\"org1\">");
    m_indent = "\t\t\t\t";
    metaattributes();
    element("Bezeichnung", QString::fromUtf8(sender));
    m_indent = "\t\t\t";
    line("</SIA405_Base_LV95.Administration.Organisation>");
    ++m_objects;
    m_indent = "\t\t";
    line("</SIA405_Base_LV95.Administration>");
    comment(QStringLiteral("Kanalfernsehen"));
    // The KEK basket gets BID b1, the BID that reference() uses for UntersuchungRef in this form;
    // objects start three tabs deep.
    line("<" + model + ".KEK BID=\"b1\" KIND=\"UPDATE\" STARTSTATE=\"s0\" ENDSTATE=\"s1\">");
    m_indent = "\t\t\t";
}

TDemoTransferWriter::~TDemoTransferWriter()
{
    // Closes the document if the caller did not. The result of finish() is lost here, so callers
    // that need it call finish() themselves.
    if (!m_finished) finish();
}

void TDemoTransferWriter::line(const QByteArray& l)
{
    // After a failed open or write, nothing more is buffered.
    if (m_failed) return;
    m_buffer += m_indent;
    m_buffer += l;
    m_buffer += "\r\n";
    // The buffer goes out once it passes 1 << 20 = 1048576 bytes. A short write marks failure, and
    // the buffer is dropped either way; the rest goes out in finish().
    if (m_buffer.size() > (1 << 20)) {
        if (m_file.write(m_buffer) != m_buffer.size()) m_failed = true;
        m_buffer.clear();
    }
}

void TDemoTransferWriter::element(const char* tag, const QString& value)
{
    // Empty values write no element, so optional fields can be passed as empty strings.
    if (value.isEmpty()) return;
    const QByteArray t(tag);
    // The value passes through strings_encodeXmlChars before being encoded as UTF-8.
    line("<" + t + ">" + strings_encodeXmlChars(value).toUtf8() + "</" + t + ">");
}

void TDemoTransferWriter::elementOrEmpty(const char* tag, const QString& value, const QByteArray& emptyForm)
{
    // In the Exporter form an empty value still writes emptyForm, such as <Bemerkung/> or
    // <Anmerkung></Anmerkung>. In the default form it falls through to element(), which writes
    // nothing.
    if (value.isEmpty() && exporter()) line(emptyForm);
    else element(tag, value);
}

void TDemoTransferWriter::reference(const char* tag, const QByteArray& ref)
{
    // An empty reference writes nothing, and the default form writes REF alone.
    if (ref.isEmpty()) return;
    if (!exporter()) {
        line("<" + QByteArray(tag) + " REF=\"" + ref + "\"/>");
        return;
    }
    // Damages refer into the KEK basket; the structures lie in a basket of the wastewater data.
    const QByteArray bid = qstrcmp(tag, "UntersuchungRef") == 0 ? QByteArrayLiteral("b1") : QByteArrayLiteral("abwasser1");
    line("<" + QByteArray(tag) + " REF=\"" + ref + "\" BID=\"" + bid + "\"/>");
}

void TDemoTransferWriter::comment(const QString& text)
{
    // "--" may not stand inside a comment.
    QByteArray t = text.toUtf8();
    while (t.contains("--")) t.replace("--", "- -");
    // The loop is needed because one replace pass over "---" leaves "- --", and only a second pass
    // gives "- - -". The blanks inside the delimiters keep a leading or trailing "-" from touching
    // them.
    line("<!-- " + t + " -->");
}

void TDemoTransferWriter::metaattributes()
{
    // Writes the block at the current indent, with its inner element one tab deeper and its fields
    // two tabs deeper. Letzte_Aenderung is left out while m_lastChange is empty.
    line("<Metaattribute>");
    // The outer indent is saved and restored whole, so the block leaves m_indent as it found it.
    const QByteArray outer = m_indent;
    m_indent += '\t';
    line("<SIA405_Base_LV95.Metaattribute>");
    m_indent += '\t';
    element("Datenherr", QStringLiteral("Gemeinde Demo"));
    element("Datenlieferant", QString::fromUtf8(m_sender));
    element("Letzte_Aenderung", m_lastChange);
    m_indent.chop(1);
    line("</SIA405_Base_LV95.Metaattribute>");
    m_indent = outer;
    line("</Metaattribute>");
}

void TDemoTransferWriter::begin(const char* cls, const QByteArray& tid)
{
    // In the Exporter form the object's fields sit one tab deeper and start with a metaattribute
    // block. end() removes that tab again, so each begin() needs its end().
    line("<" + m_model + ".KEK." + cls + " TID=\"" + tid + "\">");
    if (!exporter()) return;
    m_indent += '\t';
    metaattributes();
}

void TDemoTransferWriter::end(const char* cls)
{
    if (exporter()) m_indent.chop(1);
    line("</" + m_model + ".KEK." + cls + ">");
    // The count grows with each closed object of any class; demodata_writeSeriesTransfer returns
    // it through objectCount().
    ++m_objects;
}

void TDemoTransferWriter::inspection(const TDemoInspection& i)
{
    // The comments and the lower-case point tag names appear only in the Exporter form.
    if (exporter()) comment(QStringLiteral("Untersuchung ") + i.designation);
    begin("Untersuchung", i.tid);
    element("Bezeichnung", i.designation);
    element(exporter() ? "vonPunktBezeichnung" : "VonPunktBezeichnung", i.fromPoint);
    element(exporter() ? "bisPunktBezeichnung" : "BisPunktBezeichnung", i.toPoint);
    element("Inspizierte_Laenge", i.length);
    element("Zeitpunkt", i.time);
    element("Operateur", i.operatorName);
    element("Erfassungsart", i.method);
    elementOrEmpty("Bemerkung", i.remark, "<Bemerkung/>");
    element("Detaildaten", i.detailData);
    element("Ergebnis", i.result);
    if (exporter()) comment(QStringLiteral("Abwasserbauwerk"));
    // The structure reference is built from the inspection TID, so u1 gives ab_u1; in the Exporter
    // form it also carries BID abwasser1.
    reference("AbwasserbauwerkRef", "ab_" + i.tid);
    end("Untersuchung");
}

void TDemoTransferWriter::pipeDamage(const TDemoPipeDamage& d)
{
    begin("Kanalschaden", d.tid);
    element("Distanz", d.distance);
    // The code tag is spelt Kanalschadencode in the Exporter form and KanalSchadencode otherwise.
    element(exporter() ? "Kanalschadencode" : "KanalSchadencode", d.code);
    element("SchadenlageAnfang", d.positionFrom);
    element("SchadenlageEnde", d.positionTo);
    element("Quantifizierung1", d.quantification1);
    element("Einzelschadenklasse", d.damageClass);
    element("Streckenschaden", d.stretch);
    element("Videozaehlerstand", d.videoCounter);
    elementOrEmpty("Anmerkung", d.remark, "<Anmerkung></Anmerkung>");
    // Links the damage to its inspection by TID; in the Exporter form it also carries BID b1, the
    // KEK basket.
    reference("UntersuchungRef", d.inspectionTid);
    end("Kanalschaden");
}

void TDemoTransferWriter::manholeDamage(const TDemoManholeDamage& d)
{
    // Same layout as a pipe damage, with area and connection in place of the position,
    // quantification, class, stretch and video counter fields.
    begin("Normschachtschaden", d.tid);
    element("Distanz", d.distance);
    element("Schachtschadencode", d.code);
    element("Schachtbereich", d.area);
    element("Verbindung", d.connection);
    elementOrEmpty("Anmerkung", d.remark, "<Anmerkung></Anmerkung>");
    reference("UntersuchungRef", d.inspectionTid);
    end("Normschachtschaden");
}

void TDemoTransferWriter::file(const TDemoFile& f)
{
    begin("Datei", f.tid);
    element("Bezeichnung", f.name);
    element("Klasse", f.klasse);
    // Objekt holds the TID of the object the file belongs to: an inspection such as u1 or a damage
    // such as k1_3.
    element("Objekt", QString::fromUtf8(f.object));
    element("Relativpfad", f.relativePath);
    end("Datei");
}

bool TDemoTransferWriter::finish()
{
    // A second call writes nothing and returns the outcome of the first call.
    if (m_finished) return !m_failed;
    m_finished = true;
    // The indent is reset to the basket and section levels, whatever the last object left behind.
    if (exporter()) m_indent = "\t\t";
    line("</" + m_model + ".KEK>");
    if (exporter()) m_indent = "\t";
    line("</DATASECTION>");
    m_indent.clear();
    line("</TRANSFER>");
    // The remaining buffer, under 1 MiB, is written only if nothing failed before.
    if (!m_failed && m_file.write(m_buffer) != m_buffer.size()) m_failed = true;
    m_buffer.clear();
    // Skips the flush and the close when the open failed.
    if (m_file.isOpen()) {
        if (!m_file.flush()) m_failed = true;
        m_file.close();
    }
    // False if the open, any buffered write or the flush failed.
    return !m_failed;
}

qint64 demodata_writeSeriesTransfer(const QString& fileName, int inspections, int pipeDamages)
{
    // Default form with model BENCH_KEK: no organisation basket, no metaattributes and no
    // comments.
    TDemoTransferWriter w(fileName, "BENCH_KEK", "bench");
    // -1 marks a file that could not be opened or written.
    if (!w.isOpen()) return -1;
    // Each inspection adds 1 + pipeDamages + 2 manhole damages + 1 file object, e.g. 8 objects
    // when pipeDamages is 4.
    for (int i = 0; i < inspections; ++i) {
        const QByteArray u = "u" + num(i);
        w.inspection({u, QStringLiteral("H%1 Stra\u00DFe").arg(i), QStringLiteral("S%1").arg(i),
                      QStringLiteral("S%1").arg(i + 1), QStringLiteral("42.50"), QStringLiteral("2024-05-17T08:30:00"),
                      QStringLiteral("M. Muster"), QStringLiteral("Kanalfernsehen"),
                      QStringLiteral("Erste Zeile\r\nzweite Zeile"), {}, {}});
        // The distance is d × 4 plus .25, so d 2 gives 8.25. The video counter keeps one minute
        // digit through d % 10, so d 13 gives 00:03:12.
        for (int d = 0; d < pipeDamages; ++d)
            w.pipeDamage({"k" + num(i) + "_" + num(d), u, QString::number(d * 4) + QStringLiteral(".25"),
                          QStringLiteral("BAB"), QStringLiteral("3"), QStringLiteral("9"), QStringLiteral("5"),
                          QStringLiteral("EZ2"), QStringLiteral("A1"), QStringLiteral("00:0%1:12").arg(d % 10),
                          QStringLiteral("Riss laengs")});
        // Both manhole damages have an empty remark, which the default form leaves out.
        for (int d = 0; d < 2; ++d)
            w.manholeDamage({"n" + num(i) + "_" + num(d), u, QStringLiteral("0.00"), QStringLiteral("DAB"),
                             QStringLiteral("A"), QStringLiteral("nein"), QString()});
        w.file({"d" + num(i), QStringLiteral("video%1.mpg").arg(i), QStringLiteral("Untersuchung"), u,
                QStringLiteral("videos")});
    }
    if (!w.finish()) return -1;
    return w.objectCount();
}

// Model name of the demo transfer, also used in its KEK class tags.
QString demodata_demoModel() { return QStringLiteral("VSA_KEK_2019_LV95"); }

// Designations of the five demo inspections, in the order demodata_writeDemoTransfer writes them.
QStringList demodata_demoInspections()
{
    return {QStringLiteral("H1"), QStringLiteral("H2"), QStringLiteral("HT"), QStringLiteral("S4"),
            QStringLiteral("H99")};
}

QStringList demodata_targetTables()
{
    return {QStringLiteral("awz_auftrag"),          QStringLiteral("AWZ_FILM"),
            QStringLiteral("awz_inspektion_haltung"), QStringLiteral("AWZ_ZUSTAND_HALTUNG"),
            QStringLiteral("AWZR_INSPEKTION_HALTUNG"), QStringLiteral("awz_inspektion_knoten"),
            QStringLiteral("AWZ_ZUSTAND_Knoten"),   QStringLiteral("awk_haltung"),
            QStringLiteral("awk_abwasserknoten"),   QStringLiteral("kv_lookup")};
}

bool demodata_writeDemoTransfer(const QString& fileName)
{
    // Exporter form with the demo model. Each setLastChange below dates the metaattributes of the
    // next inspection and of the objects that follow it.
    TDemoTransferWriter w(fileName, demodata_demoModel().toUtf8(), "Inspex demo", TDemoTransferForm::Exporter);
    if (!w.isOpen()) return false;
    const QString tv = QStringLiteral("Kanalfernsehen");
    const QString op = QStringLiteral("M. M\u00FCller");

    // H1, S1 to S2: cracks and a displaced joint, a film and a photo of the worst damage.
    w.setLastChange(QStringLiteral("2024-05-18T16:00:00.000"));
    w.inspection({"u1", QStringLiteral("H1"), QStringLiteral("S1"), QStringLiteral("S2"), QStringLiteral("50.00"),
                  QStringLiteral("2024-05-17T08:30:00"), op, tv, QStringLiteral("Wurzeleinwuchs bei 31 m"),
                  QStringLiteral("vorta=Sanierung 2025 geplant"), QStringLiteral("bauzst=z3;sanbed=kurzfristig")});
    w.pipeDamage({"k1_1", "u1", QStringLiteral("0.00"), QStringLiteral("BCD"), {}, {}, {}, {}, {},
                  QStringLiteral("00:00:05"), QStringLiteral("Rohranfang")});
    w.pipeDamage({"k1_2", "u1", QStringLiteral("12.40"), QStringLiteral("BAB"), QStringLiteral("3"),
                  QStringLiteral("9"), QStringLiteral("2"), QStringLiteral("EZ2"), {}, QStringLiteral("00:02:41"),
                  QStringLiteral("Riss l\u00E4ngs")});
    w.pipeDamage({"k1_3", "u1", QStringLiteral("31.05"), QStringLiteral("BBA"), QStringLiteral("12"), {},
                  QStringLiteral("10"), QStringLiteral("EZ3"), {}, QStringLiteral("00:05:12"), {}});
    w.pipeDamage({"k1_4", "u1", QStringLiteral("50.00"), QStringLiteral("BCE"), {}, {}, {}, {}, {},
                  QStringLiteral("00:08:40"), QStringLiteral("Rohrende")});
    // Relativpfad Video and Fotos match the folders where demodata_createDemo creates the media
    // files, and the file names match too.
    w.file({"d1", QStringLiteral("H1_20240517.mpg"), QStringLiteral("Untersuchung"), "u1", QStringLiteral("Video")});
    // The photo belongs to damage k1_3 at 31.05 m.
    w.file({"d2", QStringLiteral("H1_31m.jpg"), QStringLiteral("Kanalschaden"), "k1_3", QStringLiteral("Fotos")});

    // H2, S3 to S2: a stretch damage.
    w.setLastChange(QStringLiteral("2024-05-18T16:05:00.000"));
    w.inspection({"u2", QStringLiteral("H2"), QStringLiteral("S3"), QStringLiteral("S2"), QStringLiteral("50.00"),
                  QStringLiteral("2024-05-17T10:15:00"), op, tv, {}, {}, QStringLiteral("bauzst=z1;sanbed=langfristig")});
    w.pipeDamage({"k2_1", "u2", QStringLiteral("0.00"), QStringLiteral("BCD"), {}, {}, {}, {}, {},
                  QStringLiteral("00:00:03"), {}});
    w.pipeDamage({"k2_2", "u2", QStringLiteral("8.00"), QStringLiteral("BAF"), QStringLiteral("4"),
                  QStringLiteral("8"), {}, QStringLiteral("EZ1"), QStringLiteral("A1"), QStringLiteral("00:01:30"),
                  QStringLiteral("Oberfl\u00E4chenschaden")});
    w.pipeDamage({"k2_3", "u2", QStringLiteral("20.50"), QStringLiteral("BAF"), QStringLiteral("4"),
                  QStringLiteral("8"), {}, QStringLiteral("EZ1"), QStringLiteral("B1"), QStringLiteral("00:03:55"), {}});
    w.pipeDamage({"k2_4", "u2", QStringLiteral("50.00"), QStringLiteral("BCE"), {}, {}, {}, {}, {},
                  QStringLiteral("00:07:10"), {}});
    w.file({"d3", QStringLiteral("H2_20240517.mpg"), QStringLiteral("Untersuchung"), "u2", QStringLiteral("Video")});

    // HT, S5 to S6: a walk-through with an obstacle and its photo.
    w.setLastChange(QStringLiteral("2024-05-19T11:30:00.000"));
    // The remark holds & and <, which pass through strings_encodeXmlChars on output.
    w.inspection({"u3", QStringLiteral("HT"), QStringLiteral("S5"), QStringLiteral("S6"), QStringLiteral("206.15"),
                  QStringLiteral("2024-05-18T07:45:00"), QStringLiteral("A. Weber"), QStringLiteral("Begehung"),
                  QStringLiteral("Abbruch & Wiederaufnahme <ohne Befund>"), {}, QStringLiteral("sanbed=keiner")});
    w.pipeDamage({"k3_1", "u3", QStringLiteral("0.00"), QStringLiteral("BCD"), {}, {}, {}, {}, {}, {}, {}});
    w.pipeDamage({"k3_2", "u3", QStringLiteral("77.30"), QStringLiteral("BBE"), QStringLiteral("6"), {},
                  QStringLiteral("20"), QStringLiteral("EZ3"), {}, {}, QStringLiteral("Hindernis")});
    w.pipeDamage({"k3_3", "u3", QStringLiteral("206.15"), QStringLiteral("BCE"), {}, {}, {}, {}, {}, {}, {}});
    w.file({"d4", QStringLiteral("HT_77m.jpg"), QStringLiteral("Kanalschaden"), "k3_2", QStringLiteral("Fotos")});

    // Manhole S4 with its damages, a film and a photo.
    w.setLastChange(QStringLiteral("2024-05-19T11:45:00.000"));
    // Fields left empty here write no elements.
    w.inspection({"u4", QStringLiteral("S4"), QStringLiteral("S4"), {}, {}, QStringLiteral("2024-05-18T09:00:00"),
                  QStringLiteral("A. Weber"), tv, {}, {}, {}});
    w.manholeDamage({"n4_1", "u4", QStringLiteral("0.00"), QStringLiteral("DAA"), QStringLiteral("A"),
                     QStringLiteral("nein"), QStringLiteral("Deckel")});
    w.manholeDamage({"n4_2", "u4", QStringLiteral("1.20"), QStringLiteral("DAB"), QStringLiteral("D"),
                     QStringLiteral("nein"), QStringLiteral("Riss im Konus")});
    w.manholeDamage({"n4_3", "u4", QStringLiteral("2.85"), QStringLiteral("DCG"), QStringLiteral("F"),
                     QStringLiteral("ja"), QStringLiteral("Anschluss H1")});
    w.file({"d5", QStringLiteral("S4_20240518.mpg"), QStringLiteral("Untersuchung"), "u4", QStringLiteral("Video")});
    // The photo points at manhole damage n4_2.
    w.file({"d6", QStringLiteral("S4_Konus.jpg"), QStringLiteral("Normschachtschaden"), "n4_2", QStringLiteral("Fotos")});

    // H99, S90 to S91: no such pipe in the geodatabase.
    w.setLastChange(QStringLiteral("2024-05-20T08:10:00.000"));
    w.inspection({"u5", QStringLiteral("H99"), QStringLiteral("S90"), QStringLiteral("S91"), QStringLiteral("18.20"),
                  QStringLiteral("2024-05-19T13:20:00"), op, tv, QStringLiteral("Haltung nicht im GIS"), {}, {}});
    w.pipeDamage({"k5_1", "u5", QStringLiteral("0.00"), QStringLiteral("BCD"), {}, {}, {}, {}, {},
                  QStringLiteral("00:00:02"), {}});
    w.pipeDamage({"k5_2", "u5", QStringLiteral("18.20"), QStringLiteral("BCE"), {}, {}, {}, {}, {},
                  QStringLiteral("00:03:02"), {}});
    w.file({"d7", QStringLiteral("H99_20240519.mpg"), QStringLiteral("Untersuchung"), "u5", QStringLiteral("Video")});
    return w.finish();
}

bool demodata_createDemo(const QString& folder, QString& transferFile, QString& gdbFile, QString& error)
{
    // error is cleared first and set with a bilingual message at the first step that fails;
    // transferFile and gdbFile are already set when a later step fails.
    error.clear();
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        error = QStringLiteral("Ordner kann nicht angelegt werden / cannot create folder: ") + folder;
        return false;
    }
    // Absolute paths, so the returned file names do not depend on the working directory.
    const QString base = QFileInfo(folder).absoluteFilePath();
    transferFile = base + QStringLiteral("/demo.xtf");
    gdbFile = base + QStringLiteral("/demo.gdb");
    // A previous demo.gdb is removed as a directory tree before the new target is created.
    if (QFileInfo::exists(gdbFile) && !QDir(gdbFile).removeRecursively()) {
        error = QStringLiteral("Alte Geodatenbank nicht entfernbar / cannot remove old geodatabase: ") + gdbFile;
        return false;
    }
    if (QFileInfo::exists(transferFile) && !QFile::remove(transferFile)) {
        error = QStringLiteral("Alte Transferdatei nicht entfernbar / cannot remove old transfer: ") + transferFile;
        return false;
    }
    // Target variant A; if creation fails, its status message ends up in error.
    const gdb::Status st = demodata_createTarget(gdbFile, DemoTargetVariant::A);
    if (!st.ok()) {
        error = QStringLiteral("Geodatenbank nicht erstellt / geodatabase not created: ") + st.message;
        return false;
    }
    if (!demodata_writeDemoTransfer(transferFile)) {
        error = QStringLiteral("Transferdatei nicht geschrieben / transfer not written: ") + transferFile;
        return false;
    }
    // Empty media files named as in the demo transfer's file objects. Each QFile closes when it
    // goes out of scope, and nothing is written to it.
    for (const char* media : {"Video/H1_20240517.mpg", "Video/H2_20240517.mpg", "Video/S4_20240518.mpg",
                              "Fotos/H1_31m.jpg", "Fotos/HT_77m.jpg", "Fotos/S4_Konus.jpg"}) {
        const QString path = base + u'/' + QString::fromLatin1(media);
        QFile file(path);
        // Subfolders are created first; failing to make one, or to open the file, stops the demo.
        if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !file.open(QIODevice::WriteOnly)) {
            error = QStringLiteral("Mediendatei nicht erstellt / media file not made: ") + path;
            return false;
        }
    }
    return true;
}

void demodata_multiTableVxm(int tables, const QByteArray& vxmName, QByteArray& vxm, QByteArray& legend)
{
    // Both outputs are cleared first, so a table count of 0 yields empty text.
    vxm.clear();
    legend.clear();
    for (int t = 0; t < tables; ++t) {
        const QByteArray table = "t" + QByteArray::number(t);
        // Each table t0, t1, ... has type LINE, one name column and 25 records of four points.
        vxm += "TABLE = " + table + ";\r\nTYPE = LINE;\r\nCOLUMN = name, \"char(20)\";\r\n";
        for (int e = 0; e < 25; ++e) {
            vxm += "DATA = \"" + table + "e" + QByteArray::number(e) + "\";\r\n";
            // x = 2600000 + t × 100 + e × 2 + p, so t 1, e 3, p 2 give x 2600108.125 and y
            // 1200002.5. e × 2 + p stays at most 51, below 100, which keeps the tables' x ranges
            // apart.
            for (int p = 0; p < 4; ++p)
                vxm += "POINT = " + QByteArray::number(2600000 + t * 100 + e * 2 + p) + ".125, " +
                       QByteArray::number(1200000 + p) + ".5;\r\n";
        }
        // One legend line per table, naming the table, the vxmName data file and color t.
        legend += "layer = table=" + table + ", datafile=" + vxmName + ", color=" + QByteArray::number(t) + "\r\n";
    }
}

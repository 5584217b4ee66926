// A save of a file geodatabase cut short by a power cut (or an OS crash) or by a kill at any point. The
// file operations of a save (writes, cuts, renames, removals and every forcing onto the disk) are
// recorded through the file layer (gdb::setFileOperationHook); a simulated disk then gives, for every
// point of the save, what a disk may hold after a power cut there: what each file and folder held at
// its last forcing onto the disk, with none, all, or one file's or folder's part of what followed.
// Each such disk is opened with this program and must hold every table as last saved or with the
// save, read by GDAL without error. A kill leaves what a process wrote before it (all of it): at every
// write of the save GDAL's ogrinfo reads each table with every row as last saved or as saved now, none
// missing and no error, before this program opens the geodatabase again.

#include "platform/gdb/gdb.h"
#include "tests/platform/gdbtablefile.h"
#include "tests/platform/platformtest.h"
#include "tests/support/childprocess.h"
#include "tests/support/diskfaults.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <sys/stat.h>

using namespace gdb;

namespace {

// --- the simulated disk --------------------------------------------------------------------------

// The files and folders below a folder, as operations change them, and as a power cut after any of
// them may leave them on the disk. Each file and folder is an object; an operation belongs to the
// file it writes or cuts, or to the folder whose entries it changes (making, renaming and removing
// files and folders). Forcing an object onto the disk keeps what its operations did until then.
class SimulatedDisk {
public:
    // Starts from the files and folders below root as they are.
    explicit SimulatedDisk(const QString& root) : m_root(root)
    {
        m_folders.insert(0, {});
        m_bytes.append(QByteArray());
        m_live.insert(QString(), 0);
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        QStringList paths;
        while (it.hasNext())
            paths << it.next().mid(root.size() + 1);
        paths.sort(); // a folder before what it holds
        for (const QString& p : std::as_const(paths)) {
            const int node = newNode();
            const QFileInfo fi(root + u'/' + p);
            if (fi.isDir())
                m_folders.insert(node, {});
            else
                m_bytes[node] = readFileBytes(fi.filePath());
            m_folders[m_live.value(parentOf(p))].insert(nameOf(p), node);
            m_live.insert(p, node);
        }
        m_initialFolders = m_folders;
        m_initialBytes = m_bytes;
    }

    // Takes an operation of the file layer; false when it concerns nothing below the root.
    bool take(const FileOperation& op)
    {
        if (op.path != m_root && !op.path.startsWith(m_root + u'/'))
            return false;
        const QString p = op.path.mid(m_root.size() + 1);
        Op o;
        o.kind = op.kind;
        o.path = p;
        o.name = nameOf(p);
        o.offset = op.offset;
        o.bytes = op.bytes;
        switch (op.kind) {
        case FileOperation::Kind::Create:
        case FileOperation::Kind::MakeFolder:
            o.object = m_live.value(parentOf(p), -1);
            o.node = newNode();
            if (op.kind == FileOperation::Kind::MakeFolder)
                m_folders.insert(o.node, {});
            m_live.insert(p, o.node);
            break;
        case FileOperation::Kind::Write:
        case FileOperation::Kind::Resize:
        case FileOperation::Kind::Sync:
            o.object = m_live.value(p, -1);
            break;
        case FileOperation::Kind::Rename:
            o.object = m_live.value(parentOf(p), -1);
            o.node = m_live.value(p, -1);
            o.target = nameOf(op.target.mid(m_root.size() + 1));
            EXPECT_EQ(parentOf(op.target.mid(m_root.size() + 1)), parentOf(p)) << "a rename across folders";
            m_live.remove(p);
            m_live.insert(op.target.mid(m_root.size() + 1), o.node);
            break;
        case FileOperation::Kind::Remove:
        case FileOperation::Kind::RemoveFolder:
            o.object = m_live.value(parentOf(p), -1);
            m_live.remove(p);
            break;
        }
        EXPECT_GE(o.object, 0) << "an operation on an unknown file: " << op.path.toStdString();
        if (op.kind == FileOperation::Kind::Sync)
            m_syncs[o.object].append(int(m_ops.size()));
        m_ops.push_back(o);
        return true;
    }

    int operations() const { return int(m_ops.size()); }
    FileOperation::Kind kindOf(int op) const { return m_ops[size_t(op)].kind; }
    // The file or folder an operation concerns, below the root.
    QString pathOf(int op) const { return m_ops[size_t(op)].path; }

    // The objects with operations after their last forcing onto the disk, when the first `cut`
    // operations were made.
    QList<int> unforced(int cut) const
    {
        QSet<int> r;
        for (int i = 0; i < cut; ++i)
            if (i > lastSync(m_ops[size_t(i)].object, cut))
                r.insert(m_ops[size_t(i)].object);
        QList<int> list = r.values();
        std::sort(list.begin(), list.end());
        return list;
    }

    // The files (path -> bytes) and folders (path + '/' -> '') below the root when the first `cut`
    // operations were made and a power cut followed: of what each object had after its last forcing,
    // only the operations of the objects in `kept` reached the disk (every object's: all).
    QMap<QString, QByteArray> state(int cut, const QSet<int>& kept, bool all) const
    {
        QHash<int, QMap<QString, int>> folders = m_initialFolders;
        QVector<QByteArray> bytes = m_initialBytes;
        bytes.resize(m_bytes.size());
        for (int i = 0; i < cut; ++i) {
            const Op& o = m_ops[size_t(i)];
            if (!all && !kept.contains(o.object) && i > lastSync(o.object, cut))
                continue;
            switch (o.kind) {
            case FileOperation::Kind::Create:
                folders[o.object].insert(o.name, o.node);
                bytes[o.node].clear();
                break;
            case FileOperation::Kind::MakeFolder:
                folders[o.object].insert(o.name, o.node);
                folders[o.node].clear();
                break;
            case FileOperation::Kind::Write: {
                QByteArray& b = bytes[o.object];
                if (b.size() < o.offset + o.bytes.size())
                    b.append(QByteArray(o.offset + o.bytes.size() - b.size(), '\0'));
                std::memcpy(b.data() + o.offset, o.bytes.constData(), size_t(o.bytes.size()));
                break;
            }
            case FileOperation::Kind::Resize: {
                QByteArray& b = bytes[o.object];
                if (b.size() > o.offset)
                    b.truncate(o.offset);
                else
                    b.append(QByteArray(o.offset - b.size(), '\0'));
                break;
            }
            case FileOperation::Kind::Rename:
                folders[o.object].remove(o.name);
                folders[o.object].insert(o.target, o.node);
                break;
            case FileOperation::Kind::Remove:
            case FileOperation::Kind::RemoveFolder:
                folders[o.object].remove(o.name);
                break;
            case FileOperation::Kind::Sync:
                break;
            }
        }
        QMap<QString, QByteArray> r;
        const std::function<void(int, const QString&)> walk = [&](int folder, const QString& prefix) {
            const QMap<QString, int> entries = folders.value(folder);
            for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
                if (folders.contains(it.value())) {
                    r.insert(prefix + it.key() + u'/', QByteArray());
                    walk(it.value(), prefix + it.key() + u'/');
                } else {
                    r.insert(prefix + it.key(), bytes.value(it.value()));
                }
            }
        };
        walk(0, QString());
        return r;
    }

private:
    struct Op {
        FileOperation::Kind kind;
        int object = -1; // the file written or cut, or the folder whose entries change
        int node = -1;   // the file or folder made or renamed
        QString path;
        QString name;
        QString target;
        qint64 offset = 0;
        QByteArray bytes;
    };

    static QString parentOf(const QString& p) { return p.left(std::max<qsizetype>(p.lastIndexOf(u'/'), 0)); }
    static QString nameOf(const QString& p) { return p.mid(p.lastIndexOf(u'/') + 1); }

    int newNode()
    {
        m_bytes.append(QByteArray());
        return int(m_bytes.size() - 1);
    }

    // The last forcing of an object onto the disk among the first `cut` operations; -1 when none.
    int lastSync(int object, int cut) const
    {
        int last = -1;
        for (int s : m_syncs.value(object))
            if (s < cut)
                last = s;
        return last;
    }

    QString m_root;
    QHash<QString, int> m_live;               // path -> object, as the operations go
    QHash<int, QMap<QString, int>> m_folders; // the objects that are folders
    QVector<QByteArray> m_bytes;              // by object (files)
    QHash<int, QMap<QString, int>> m_initialFolders;
    QVector<QByteArray> m_initialBytes;
    std::vector<Op> m_ops;
    QHash<int, QList<int>> m_syncs; // object -> its forcings, by operation
};

SimulatedDisk* g_disk = nullptr;

void recordOperation(const FileOperation& op)
{
    if (g_disk)
        g_disk->take(op);
}

// Writes the files and folders of a state below a new folder.
void materialize(const QMap<QString, QByteArray>& state, const QString& folder)
{
    ASSERT_TRUE(QDir().mkpath(folder));
    for (auto it = state.constBegin(); it != state.constEnd(); ++it) {
        if (it.key().endsWith(u'/')) {
            ASSERT_TRUE(QDir().mkpath(folder + u'/' + it.key()));
            continue;
        }
        QFile f(folder + u'/' + it.key());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << it.key().toStdString();
        ASSERT_EQ(f.write(it.value()), it.value().size());
    }
}

QByteArray fingerprint(const QMap<QString, QByteArray>& state)
{
    QCryptographicHash h(QCryptographicHash::Sha1);
    for (auto it = state.constBegin(); it != state.constEnd(); ++it) {
        h.addData(it.key().toUtf8() + '\0' + QByteArray::number(it.value().size()) + '\0');
        h.addData(it.value());
    }
    return h.result();
}

// --- the tables ----------------------------------------------------------------------------------

// What a table holds: its rows by object id, with the value of one field each.
using Rows = QMap<qint64, QString>;

// The tables of the orders schema: orders (by nummer) and links (by order_ref).
struct Tables {
    Rows orders;
    Rows links;
    bool operator==(const Tables& o) const { return orders == o.orders && links == o.links; }
};

Rows rowsOf(const Table& t, const char* field)
{
    Rows r;
    Cursor c = t.search();
    while (Row row = c.next())
        r.insert(row.oid(), row.valueText(t.findField(QLatin1String(field))));
    return r;
}

Tables tablesOf(const Workspace& ws)
{
    return {rowsOf(ws.openTable("orders"), "nummer"), rowsOf(ws.openTable("links"), "order_ref")};
}

QString describe(const Rows& rows)
{
    QStringList r;
    for (auto it = rows.constBegin(); it != rows.constEnd(); ++it)
        r << QStringLiteral("%1=%2").arg(it.key()).arg(it.value());
    return r.join(u' ');
}

// The rows GDAL reads from the two tables through its own API, its feature counts, and the messages
// of every error it met.
struct GdalReading {
    Tables tables;
    qint64 ordersCount = -1;
    qint64 linksCount = -1;
    QStringList errors;
};

void CPL_STDCALL collectError(CPLErr level, CPLErrorNum, const char* message)
{
    if (level >= CE_Failure)
        static_cast<QStringList*>(CPLGetErrorHandlerUserData())->append(QString::fromUtf8(message));
}

GdalReading readWithGdal(const QString& gdbPath)
{
    GdalReading r;
    CPLPushErrorHandlerEx(collectError, &r.errors);
    const char* drivers[] = {"OpenFileGDB", nullptr};
    GDALDataset* ds = GDALDataset::FromHandle(
        GDALOpenEx(gdbPath.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, nullptr, nullptr));
    if (!ds) {
        r.errors << QStringLiteral("not opened");
    } else {
        const auto read = [&](const char* name, const char* field, Rows* rows, qint64* count) {
            OGRLayer* l = ds->GetLayerByName(name);
            if (!l) {
                r.errors << QStringLiteral("no layer %1").arg(QLatin1String(name));
                return;
            }
            *count = l->GetFeatureCount();
            const int index = l->GetLayerDefn()->GetFieldIndex(field);
            l->ResetReading();
            while (OGRFeatureUniquePtr f{l->GetNextFeature()})
                rows->insert(f->GetFID(), QString::fromUtf8(f->GetFieldAsString(index)).toUpper());
        };
        read("orders", "nummer", &r.tables.orders, &r.ordersCount);
        read("links", "order_ref", &r.tables.links, &r.linksCount);
        GDALClose(ds);
    }
    CPLPopErrorHandler();
    return r;
}

// What ogrinfo reads of the two tables (every row), its feature counts, and the lines of its errors.
GdalReading readWithOgrinfo(const QString& gdbPath)
{
    GdalReading r;
    int exit = -1;
    const QString out = runGdalTool(QStringLiteral("ogrinfo"), {"-ro", "-al", gdbPath, "orders", "links"}, &exit);
    if (exit != 0)
        r.errors << QStringLiteral("exit code %1").arg(exit);
    static const QRegularExpression feature(QStringLiteral("^OGRFeature\\((\\w+)\\):(\\d+)$"));
    static const QRegularExpression value(QStringLiteral("^\\s+(nummer|order_ref) \\(\\w+\\) = (.*)$"));
    static const QRegularExpression count(QStringLiteral("^Layer name: (\\w+)$|^Feature Count: (\\d+)$"));
    QString layer;
    qint64 fid = 0;
    for (const QString& line : out.split(u'\n')) {
        if (line.contains(QLatin1String("ERROR")))
            r.errors << line;
        if (const QRegularExpressionMatch m = count.match(line); m.hasMatch()) {
            if (!m.captured(1).isEmpty())
                layer = m.captured(1);
            else
                (layer == QLatin1String("orders") ? r.ordersCount : r.linksCount) = m.captured(2).toLongLong();
        } else if (const QRegularExpressionMatch f = feature.match(line); f.hasMatch()) {
            layer = f.captured(1);
            fid = f.captured(2).toLongLong();
            (layer == QLatin1String("orders") ? r.tables.orders : r.tables.links).insert(fid, QString());
        } else if (const QRegularExpressionMatch v = value.match(line); v.hasMatch()) {
            (layer == QLatin1String("orders") ? r.tables.orders : r.tables.links)[fid] = v.captured(2).toUpper();
        }
    }
    return r;
}

// Why the rows read are not each as last saved or as saved now: an error, a row of the last save
// missing, a row neither save has, a value of neither ('' when there is nothing to say).
QString rowsOldOrNew(const Rows& read, const Rows& before, const Rows& after)
{
    for (auto it = before.constBegin(); it != before.constEnd(); ++it)
        if (!read.contains(it.key()))
            return QStringLiteral("row %1 of the last save is missing").arg(it.key());
    for (auto it = read.constBegin(); it != read.constEnd(); ++it) {
        if (!after.contains(it.key()))
            return QStringLiteral("row %1 is in no save").arg(it.key());
        if (it.value() != after.value(it.key()) && (!before.contains(it.key()) || it.value() != before.value(it.key())))
            return QStringLiteral("row %1 reads %2").arg(it.key()).arg(it.value());
    }
    return QString();
}

Tables upper(Tables t)
{
    for (Rows* rows : {&t.orders, &t.links})
        for (QString& v : *rows)
            v = v.toUpper();
    return t;
}

// --- the save ------------------------------------------------------------------------------------

const char kNoteBefore[] = "Stand vor dem Speichern.";
const char kNoteAfter[] = "Stand nach dem Speichern.";

// The recorded save: a geodatabase with a saved session of five orders, then a chunk that changes
// order 1 (it grows, so GDAL moves it to the end of the row file and frees its old place) and adds
// orders and links, saved; then the next session begins and writes a row it never saves.
class GdbPowerCut : public testing::Test {
protected:
    void SetUp() override
    {
        path = dir.file("cut.gdb");
        ASSERT_TRUE(fixtureBuilt(path, QString::fromLatin1(kOrdersSchema)));
        Workspace ws = Workspace::open(path);
        ASSERT_TRUE(ws);
        const Table orders = ws.openTable("orders");
        const Table links = ws.openTable("links");
        ASSERT_TRUE(saveFiveOrders(ws, orders).ok());
        before = tablesOf(ws);

        disk = std::make_unique<SimulatedDisk>(path);
        g_disk = disk.get();
        setFileOperationHook(&recordOperation);
        // The notes of the run: what the tables hold before the save, and once it is done.
        ws.setEditNote(QString::fromLatin1(kNoteBefore));
        ASSERT_TRUE(ws.startEditing().ok());
        Row first = orders.getRow(1);
        ASSERT_TRUE(first.setText(orders.findField("nummer"), "overwritten-by-the-chunk").ok());
        ASSERT_TRUE(first.store().ok());
        for (int i = 0; i < 12; ++i) {
            QString gid;
            ASSERT_TRUE(storeOrder(orders, QStringLiteral("chunk-%1").arg(i), &gid).ok());
            if (i % 2 == 0) {
                Row link = links.createRow();
                ASSERT_TRUE(link.setText(links.findField("order_ref"), gid).ok());
                ASSERT_TRUE(link.store().ok());
            }
        }
        saving = disk->operations();
        ws.setEditNote(QString::fromLatin1(kNoteAfter));
        const Status saved = ws.stopEditing(true);
        ASSERT_TRUE(saved.ok()) << saved.message.toStdString();
        reported = disk->operations();
        after = tablesOf(ws);
        ASSERT_TRUE(ws.startEditing().ok());
        ASSERT_TRUE(storeOrder(orders, "never-saved").ok());
        setFileOperationHook(nullptr);
        g_disk = nullptr;
        // What the operations recorded make of the files is what they are (lock files aside).
        QMap<QString, QByteArray> live = disk->state(disk->operations(), {}, true);
        QMap<QString, QByteArray> real;
        QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString p = it.next();
            real.insert(p.mid(path.size() + 1) + (QFileInfo(p).isDir() ? QStringLiteral("/") : QString()),
                        QFileInfo(p).isDir() ? QByteArray() : readFileBytes(p));
        }
        for (auto* m : {&live, &real})
            for (const QString& k : m->keys())
                if (k.endsWith(QLatin1String(".lock")))
                    m->remove(k);
        ASSERT_EQ(live.keys(), real.keys());
        ASSERT_TRUE(live == real) << "the recorded operations do not make the files as they are";
        ASSERT_NE(before.orders, after.orders);
        ASSERT_EQ(after.links.size(), 6);
    }

    TestDir dir;
    QString path;
    std::unique_ptr<SimulatedDisk> disk;
    int saving = 0;   // the operations made when the save began
    int reported = 0; // the operations made when the save was reported saved
    Tables before;
    Tables after;
};

TEST_F(GdbPowerCut, everyTableIsAsLastSavedOrHoldsTheSaveWhereverAPowerCutEndsIt)
{
    QSet<QByteArray> seen;
    int checked = 0;
    for (int cut = 0; cut <= disk->operations(); ++cut) {
        const QList<int> unforced = disk->unforced(cut);
        // None of what followed each object's last forcing, all of it, or one object's part of it.
        QList<std::pair<QString, QMap<QString, QByteArray>>> states;
        states.append({QStringLiteral("none"), disk->state(cut, {}, false)});
        states.append({QStringLiteral("all"), disk->state(cut, {}, true)});
        for (int object : unforced)
            states.append({QStringLiteral("object %1").arg(object), disk->state(cut, {object}, false)});
        const bool saved = cut >= reported;
        for (const auto& [what, state] : states) {
            if (seen.contains(fingerprint(state) + char(saved)))
                continue;
            seen.insert(fingerprint(state) + char(saved));
            SCOPED_TRACE(QStringLiteral("power cut after %1 of %2 operations (saved after %3), kept: %4")
                             .arg(cut)
                             .arg(disk->operations())
                             .arg(reported)
                             .arg(what)
                             .toStdString());
            const QString copy = dir.file(QStringLiteral("disk-%1/cut.gdb").arg(++checked));
            materialize(state, copy);
            {
                Status s;
                Workspace ws = Workspace::open(copy, &s);
                ASSERT_TRUE(ws) << s.message.toStdString();
                const Tables t = tablesOf(ws);
                if (saved)
                    EXPECT_TRUE(t == after) << describe(t.orders).toStdString();
                else
                    EXPECT_TRUE(t == before || t == after) << describe(t.orders).toStdString();
                // What the open says of the run is what the tables hold, never the note of the other state.
                EXPECT_FALSE(s.message.contains(QLatin1String(t == after ? kNoteBefore : kNoteAfter)))
                    << s.message.toStdString();
                EXPECT_LE(s.message.count(QLatin1String(t == after ? kNoteAfter : kNoteBefore)), 1)
                    << s.message.toStdString();
            }
            const GdalReading g = readWithGdal(copy);
            EXPECT_EQ(g.errors, QStringList());
            EXPECT_TRUE(g.tables == upper(saved ? after : before) || g.tables == upper(after))
                << describe(g.tables.orders).toStdString();
            EXPECT_EQ(g.ordersCount, g.tables.orders.size());
            EXPECT_EQ(inconsistentGdbTables(copy), QStringList());
            QDir(dir.file(QStringLiteral("disk-%1").arg(checked))).removeRecursively();
        }
    }
    // Every point of the save was reached, with the writes into the tables among them.
    EXPECT_GT(disk->operations(), reported / 2);
    EXPECT_GT(checked, 10);
}

TEST_F(GdbPowerCut, gdalReadsEveryRowAsLastSavedOrAsSavedNowWhereverAKillEndsTheSave)
{
    const Tables old = upper(before);
    const Tables now = upper(after);
    int writes = 0;
    bool tablesWritten = false;
    for (int cut = saving + 1; cut <= reported; ++cut) {
        if (disk->kindOf(cut - 1) != FileOperation::Kind::Write)
            continue;
        tablesWritten = tablesWritten || !disk->pathOf(cut - 1).startsWith(QLatin1String(".ogrtransaction_backup/"));
        // A kill leaves everything the process wrote. The writes into the commit record leave the
        // tables as they are: the tables are read after the first of them.
        if (!tablesWritten && writes > 0)
            continue;
        const QMap<QString, QByteArray> state = disk->state(cut, {}, true);
        SCOPED_TRACE(QStringLiteral("killed after operation %1 of %2").arg(cut).arg(reported).toStdString());
        const QString copy = dir.file(QStringLiteral("kill-%1/cut.gdb").arg(cut));
        materialize(state, copy);
        ++writes;
        const GdalReading g = readWithOgrinfo(copy);
        EXPECT_EQ(g.errors, QStringList());
        EXPECT_EQ(rowsOldOrNew(g.tables.orders, old.orders, now.orders), QString())
            << describe(g.tables.orders).toStdString();
        EXPECT_EQ(rowsOldOrNew(g.tables.links, old.links, now.links), QString())
            << describe(g.tables.links).toStdString();
        EXPECT_TRUE(g.ordersCount == old.orders.size() || g.ordersCount == now.orders.size()) << g.ordersCount;
        EXPECT_TRUE(g.linksCount == old.links.size() || g.linksCount == now.links.size()) << g.linksCount;
        // The next open completes the save once it has begun to write the tables, and drops it before.
        Status s;
        {
            Workspace ws = Workspace::open(copy, &s);
            ASSERT_TRUE(ws) << s.message.toStdString();
            EXPECT_TRUE(tablesOf(ws) == (tablesWritten ? after : before));
        }
        QDir(dir.file(QStringLiteral("kill-%1").arg(cut))).removeRecursively();
    }
    EXPECT_TRUE(tablesWritten);
    EXPECT_GE(writes, 8);
}

// A save killed while it wrote the tables, whose commit record was then damaged (a byte changed): the
// open is refused and nothing is written, and what the message says of each table is true. A table
// that GDAL reads with rows of the save is never said to show nothing of it, and the message never
// says that the tables are as last saved; where a table holds part of the save it advises a copy kept
// before rather than an import of the save's data again.
TEST_F(GdbPowerCut, aRecordDamagedAfterAKillMidSaveIsMetWithWhatTheTablesHold)
{
    const QString record = QStringLiteral(".ogrtransaction_backup/edit-session.commit");
    // The tables the message says show nothing of the save.
    static const QRegularExpression nothing(
        QStringLiteral("der Tabellen ([^.]*) ist nichts von diesem Speichern zu erkennen"));
    int holdingPart = 0;
    int checked = 0;
    for (int cut = saving + 1; cut <= reported; ++cut) {
        if (disk->kindOf(cut - 1) != FileOperation::Kind::Write)
            continue;
        QMap<QString, QByteArray> state = disk->state(cut, {}, true);
        if (!state.contains(record))
            continue;
        SCOPED_TRACE(QStringLiteral("killed after operation %1 of %2").arg(cut).arg(reported).toStdString());
        QByteArray& b = state[record];
        b[b.size() / 2] = char(b[b.size() / 2] ^ 0x20);
        const QString copy = dir.file(QStringLiteral("damaged-%1/cut.gdb").arg(cut));
        materialize(state, copy);
        ++checked;
        const GdalReading g = readWithGdal(copy);
        const auto files = gdbFolderFiles(copy);
        Status s;
        EXPECT_FALSE(Workspace::open(copy, &s));
        EXPECT_TRUE(s.message.contains("ist beschädigt (ihre Prüfsumme stimmt nicht)")) << s.message.toStdString();
        EXPECT_FALSE(s.message.contains("zuletzt vollständig gespeichert")) << s.message.toStdString();
        EXPECT_TRUE(gdbFolderFiles(copy) == files);
        const QStringList showingNothing = nothing.match(s.message).captured(1).split(QStringLiteral(", "));
        const Tables old = upper(before);
        const bool ordersHold = g.tables.orders != old.orders;
        const bool linksHold = g.tables.links != old.links;
        EXPECT_FALSE(ordersHold && showingNothing.contains("orders")) << s.message.toStdString();
        EXPECT_FALSE(linksHold && showingNothing.contains("links")) << s.message.toStdString();
        if (ordersHold || linksHold) {
            ++holdingPart;
            EXPECT_TRUE(s.message.contains("aus einer Sicherungskopie wieder her")) << s.message.toStdString();
            EXPECT_FALSE(s.message.contains("Um weiterzuarbeiten")) << s.message.toStdString();
        }
        QDir(dir.file(QStringLiteral("damaged-%1").arg(cut))).removeRecursively();
    }
    EXPECT_GT(holdingPart, 0);
    EXPECT_GT(checked, holdingPart);
}

} // namespace

namespace {

// Copies a folder with everything below it.
void copyFolder(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        const QString target = to + p.mid(from.size());
        if (QFileInfo(p).isDir())
            QDir().mkpath(target);
        else
            QFile::copy(p, target);
    }
}

// Where the step hook leaves a copy of the geodatabase once the commit record of a save is in place.
QString g_copyAtCommit;
QString g_copyTo;

void copyAtCommit(const char* step, const QString&)
{
    if (std::strcmp(step, "committing") == 0 && !g_copyTo.isEmpty()) {
        copyFolder(g_copyAtCommit, g_copyTo);
        g_copyTo.clear();
    }
}

} // namespace

// A commit record that the next open finds damaged (cut short, a byte changed, one of the earlier
// form cut short, or one whose note claims a length near 2^63) is never written in part: the open is
// refused and says what is true, and nothing changes. Of a record of the current form it says what the
// sizes and headers of the tables' files show of the save (here: nothing, the record was taken before
// any table was written) and how to go on; once the session folder is moved aside the geodatabase opens
// so. A record whose file cannot be written stays for the next open, which completes the save once the
// file can be written.
// Saves five orders into a new geodatabase at path, then eight more, and copies the geodatabase to left
// once the commit record of that save is in place, before any table is written: the tables as last
// saved (*before) and with the save (*after).
void leaveSaveAtItsRecord(const QString& path, const QString& left, Tables* before, Tables* after)
{
    ASSERT_TRUE(fixtureBuilt(path, QString::fromLatin1(kOrdersSchema)));
    Workspace ws = Workspace::open(path);
    const Table orders = ws.openTable("orders");
    ASSERT_TRUE(saveFiveOrders(ws, orders).ok());
    *before = tablesOf(ws);
    ws.setEditNote("Vom Import sind 5 Aufträge gespeichert.");
    ASSERT_TRUE(ws.startEditing().ok());
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(storeOrder(orders, QStringLiteral("chunk-%1").arg(i)).ok());
    g_copyAtCommit = path;
    g_copyTo = left;
    setEditSessionStepHook(&copyAtCommit);
    ws.setEditNote("Vom Import sind 13 Aufträge gespeichert.");
    const Status saved = ws.stopEditing(true);
    setEditSessionStepHook(nullptr);
    ASSERT_TRUE(saved.ok()) << saved.message.toStdString();
    *after = tablesOf(ws);
    ASSERT_TRUE(QFileInfo::exists(left + "/.ogrtransaction_backup/edit-session.commit"));
}

// A save left behind once its commit record is in place, before any table was written (left).
class GdbCommitRecord : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(leaveSaveAtItsRecord(dir.file("left.gdb"), left, &before, &after));
    }

    TestDir dir;
    const QString left = dir.file("committing.gdb");
    const QString record = QStringLiteral("/.ogrtransaction_backup/edit-session.commit");
    Tables before;
    Tables after;
};

TEST_F(GdbCommitRecord, aDamagedRecordIsNeverWrittenInPartAndTheOpenSaysWhatIsTrue)
{
    const QString rows = QStringLiteral("/") + QFileInfo(gdbTableFileOf(left, "orders")).fileName();
    const auto rewrite = [](const QString& file, const QByteArray& bytes) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    };
    const struct {
        const char* what;
        std::function<void(const QString& gdb)> spoil;
        std::function<void(const QString& gdb)> mend; // null: the record stays damaged
        QStringList said;
    } cases[] = {
        {"cut short",
         [&](const QString& gdb) {
             QFile f(gdb + record);
             ASSERT_TRUE(f.resize(f.size() - 7));
         },
         nullptr,
         {"ist beschädigt (sie ist unvollständig)",
          "An Größe und Kopf der Dateien der Tabellen orders ist nichts von diesem Speichern zu erkennen",
          "verschieben Sie den Ordner", "noch einmal importiert", "Vom Import sind 5 Aufträge gespeichert."}},
        {"a byte changed",
         [&](const QString& gdb) {
             QByteArray b = readFileBytes(gdb + record);
             b[b.size() / 2] = char(b[b.size() / 2] ^ 0x20);
             rewrite(gdb + record, b);
         },
         nullptr,
         {"ist beschädigt (ihre Prüfsumme stimmt nicht)", "orders ist nichts von diesem Speichern zu erkennen",
          "verschieben Sie den Ordner"}},
        // A note length that overflows an offset when added to it, in a record of the current form whose
        // checksum matches and in one of the earlier form.
        {"a note of 2^63 - 1 bytes",
         [&](const QString& gdb) {
             const QByteArray text = "edit-session commit 3\nfile " + QFileInfo(rows).fileName().toUtf8()
                                   + "\nnote 9223372036854775807\nx\nsteps 0\n";
             rewrite(gdb + record, text + "\ncheck " + QByteArray::number(text.size()) + ' '
                                       + QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex() + '\n');
         },
         nullptr,
         {"ist beschädigt (sie ist nicht lesbar)",
          "Welchen Kopf dieses Speichern den Dateien der Tabellen orders schreibt, ist in der Aufzeichnung nicht "
          "lesbar"}},
        {"of the earlier form, with a note of 2^63 - 1 bytes",
         [&](const QString& gdb) {
             rewrite(gdb + record, "edit-session commit 2\nfile 0 -1 4000 0 " + QFileInfo(rows).fileName().toUtf8()
                                       + "\nnote 9223372036854775807\nx\ndata\n");
         },
         nullptr,
         {"ist beschädigt (sie ist nicht lesbar)", "früheren Version"}},
        {"of the earlier form, cut short",
         [&](const QString& gdb) {
             rewrite(gdb + record, "edit-session commit 2\nfile 0 -1 4000 1 " + QFileInfo(rows).fileName().toUtf8()
                                       + "\nnote 0\n\ndata\n" + QByteArray(10, '\0'));
         },
         nullptr,
         {"ist beschädigt (sie ist nicht lesbar)", "früheren Version", "Sicherungskopie"}},
        {"a file that cannot be written",
         [&](const QString& gdb) {
             ASSERT_TRUE(QFile::rename(gdb + rows, gdb + "/aside"));
             ASSERT_TRUE(QDir().mkdir(gdb + rows));
         },
         [&](const QString& gdb) {
             ASSERT_TRUE(QDir().rmdir(gdb + rows));
             ASSERT_TRUE(QFile::rename(gdb + "/aside", gdb + rows));
         },
         {"kann jetzt nicht vervollständigt werden", QFileInfo(rows).fileName(), "nächste Öffnen versucht es erneut"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString gdb = dir.file(QStringLiteral("case-%1.gdb").arg(int(&c - cases)));
        copyFolder(left, gdb);
        c.spoil(gdb);
        const auto files = gdbFolderFiles(gdb);
        Status s;
        EXPECT_FALSE(Workspace::open(gdb, &s));
        EXPECT_EQ(s.code, StatusCode::Failed);
        for (const QString& said : c.said)
            EXPECT_TRUE(s.message.contains(said)) << said.toStdString() << "\n" << s.message.toStdString();
        EXPECT_FALSE(s.message.contains("von Hand")) << s.message.toStdString();
        EXPECT_TRUE(gdbFolderFiles(gdb) == files);
        EXPECT_TRUE(QFileInfo::exists(gdb + record));
        if (c.mend) {
            c.mend(gdb);
            Workspace ws = Workspace::open(gdb, &s);
            ASSERT_TRUE(ws) << s.message.toStdString();
            EXPECT_TRUE(s.message.contains("vervollständigt")) << s.message.toStdString();
            EXPECT_TRUE(tablesOf(ws) == after);
            continue;
        }
        const GdalReading g = readWithGdal(gdb);
        EXPECT_EQ(g.errors, QStringList());
        EXPECT_TRUE(g.tables == upper(before)) << describe(g.tables.orders).toStdString();
        ASSERT_TRUE(
            QDir().rename(gdb + "/.ogrtransaction_backup", dir.file(QStringLiteral("aside-%1").arg(int(&c - cases)))));
        Workspace ws = Workspace::open(gdb, &s);
        ASSERT_TRUE(ws) << s.message.toStdString();
        EXPECT_TRUE(tablesOf(ws) == before);
    }
}

namespace {

int g_readFault = 0;

int failReadingTheRecord(const char* step, const QString&)
{
    return std::strcmp(step, "read") == 0 ? g_readFault : 0;
}

} // namespace

// A commit record that cannot be read (something else in its place, or the system refuses to read it)
// is not taken for "no save under way": the open is refused with why, nothing is written or removed, and
// once the record can be read the next open completes the save.
TEST_F(GdbCommitRecord, aRecordThatCannotBeReadIsKeptAndTheOpenCompletesTheSaveOnceItCanBeRead)
{
    const auto putAside = [&](const QString& gdb) { ASSERT_TRUE(QFile::rename(gdb + record, gdb + "/record")); };
    const auto putBack = [&](const QString& gdb) { ASSERT_TRUE(QFile::rename(gdb + "/record", gdb + record)); };
    const struct {
        const char* what;
        int error; // what reading the record fails with: made so by what is in its place, or else injected
        std::function<void(const QString& gdb)> spoil;
        std::function<void(const QString& gdb)> mend;
        const char* reason = nullptr; // what the message says of it; null: the system's text of the error
    } cases[] = {
        {"a folder in its place", EISDIR,
         [&](const QString& gdb) {
             putAside(gdb);
             ASSERT_TRUE(QDir().mkdir(gdb + record));
         },
         [&](const QString& gdb) {
             ASSERT_TRUE(QDir().rmdir(gdb + record));
             putBack(gdb);
         },
         "an ihrer Stelle steht ein Ordner"},
        {"a link to a folder in its place", ELOOP,
         [&](const QString& gdb) {
             putAside(gdb);
             ASSERT_TRUE(QDir().mkdir(gdb + "/elsewhere"));
             ASSERT_TRUE(QFile::link(gdb + "/elsewhere", gdb + record));
         },
         [&](const QString& gdb) {
             ASSERT_TRUE(QFile::remove(gdb + record));
             putBack(gdb);
         },
         "an ihrer Stelle steht eine symbolische Verknüpfung"},
        {"no permission", EACCES, nullptr, nullptr},
        {"a failing disk", EIO, nullptr, nullptr},
        {"too many open files", EMFILE, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString gdb = dir.file(QStringLiteral("case-%1.gdb").arg(int(&c - cases)));
        copyFolder(left, gdb);
        if (c.spoil)
            c.spoil(gdb);
        const auto files = gdbFolderFiles(gdb);
        const QStringList session =
            QDir(gdb + "/.ogrtransaction_backup").entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        g_readFault = c.spoil ? 0 : c.error;
        setEditSessionFaultHook(&failReadingTheRecord);
        Status s;
        EXPECT_FALSE(Workspace::open(gdb, &s));
        setEditSessionFaultHook(nullptr);
        EXPECT_EQ(s.code, StatusCode::Failed);
        const QString reason = c.reason ? QString::fromUtf8(c.reason) : QString::fromLocal8Bit(std::strerror(c.error));
        for (const QString& said :
             {QStringLiteral("ist nicht lesbar (%1)").arg(reason),
              QStringLiteral("Dieses Speichern wurde nicht beendet"), QStringLiteral("Aufzeichnung bleibt erhalten"),
              QStringLiteral("vervollständigt das nächste Öffnen das Speichern")})
            EXPECT_TRUE(s.message.contains(said)) << said.toStdString() << "\n" << s.message.toStdString();
        EXPECT_FALSE(s.message.contains("zurückgesetzt")) << s.message.toStdString();
        EXPECT_TRUE(gdbFolderFiles(gdb) == files);
        EXPECT_EQ(QDir(gdb + "/.ogrtransaction_backup").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), session);
        if (c.mend)
            c.mend(gdb);
        Workspace ws = Workspace::open(gdb, &s);
        ASSERT_TRUE(ws) << s.message.toStdString();
        EXPECT_TRUE(s.message.contains("vervollständigt")) << s.message.toStdString();
        EXPECT_TRUE(tablesOf(ws) == after) << describe(tablesOf(ws).orders).toStdString();
    }
}

namespace {

void makeFifo(const QString& path)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0644), 0) << path.toStdString();
}

// A FIFO in a folder beside the geodatabase, and a link to it at path.
void linkToAFifo(const QString& gdb, const QString& path)
{
    const QString elsewhere = gdb + QStringLiteral(".elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_NO_FATAL_FAILURE(makeFifo(elsewhere + "/fifo"));
    ASSERT_TRUE(QFile::link(elsewhere + "/fifo", path));
}

// The entries of a folder with their kind and size (as lstat gives them), not their bytes: a FIFO is
// not read, nor a file of a terabyte.
QStringList entriesOf(const QString& folder)
{
    QStringList r;
    for (const QString& f :
         QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        struct stat st { };
        ::lstat(QFile::encodeName(folder + u'/' + f).constData(), &st);
        r << QStringLiteral("%1 %2 %3").arg(f).arg(st.st_mode, 0, 8).arg(qint64(st.st_size));
    }
    return r;
}

// Removes the lock files a copy of a geodatabase took along: the program that held them has ended.
void removeLockFiles(const QString& gdb)
{
    for (const QString& f : QDir(gdb).entryList({QStringLiteral("*.lock")}, QDir::Files | QDir::Hidden))
        ASSERT_TRUE(QFile::remove(gdb + u'/' + f));
}

} // namespace

// What stands in the place of a commit record, of the session's marker, of its list of files or of the
// hint of a pending save is read without waiting, and a record only within what a record can hold: a
// record of a terabyte (its head, then a hole), a FIFO, a link to a FIFO. The open, in a second process
// (one that waits or ends fails the test instead of holding or ending it), returns at once: refused with
// what the place holds as its reason where the save cannot be completed, the record kept and nothing
// changed; else opened, the save completed or, without a record, the session dropped.
TEST_F(GdbCommitRecord, whatStandsInTheRecordsPlaceIsReadWithoutWaitingAndWithinWhatARecordCanHold)
{
    const QByteArray whole = readFileBytes(left + record);
    const qsizetype steps = whole.indexOf("\nsteps ");
    ASSERT_GT(steps, 0);
    const QByteArray head = whole.left(whole.indexOf('\n', steps + 1) + 1);
    constexpr qint64 terabyte = qint64(1) << 40;
    const auto terabyteAfterTheHead = [&](const QString& gdb, bool closed) {
        QFile f(gdb + record);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(head), head.size());
        if (closed) {
            // The closing line states the length of what is before it: the file's size less that line.
            const qint64 length = terabyte - 62;
            const QByteArray closing = "\ncheck " + QByteArray::number(length) + ' ' + QByteArray(40, 'a') + '\n';
            ASSERT_EQ(closing.size(), 62);
            ASSERT_TRUE(f.seek(length));
            ASSERT_EQ(f.write(closing), closing.size());
        }
        ASSERT_TRUE(f.resize(terabyte));
    };
    const QString session = QStringLiteral("/.ogrtransaction_backup");
    const auto replaced = [&](const QString& gdb, const char* file, bool link) {
        const QString path = gdb + session + u'/' + QLatin1String(file);
        ASSERT_TRUE(QFile::remove(path));
        if (link)
            linkToAFifo(gdb, path);
        else
            makeFifo(path);
    };
    const auto noRecord = [&](const QString& gdb) { ASSERT_TRUE(QFile::remove(gdb + record)); };
    const QString unreadable = QStringLiteral("ist nicht lesbar (%1)");
    const struct {
        const char* what;
        std::function<void(const QString& gdb)> spoil;
        QStringList refusal; // the open is refused saying so; empty: it opens
        bool saved;          // opened: the save completed (else the tables as last saved)
    } cases[] = {
        {"a record of a terabyte: its head, then a hole",
         [&](const QString& gdb) { terabyteAfterTheHead(gdb, false); },
         {"ist beschädigt (sie ist unvollständig)"},
         false},
        {"a record of a terabyte whose closing line states its length",
         [&](const QString& gdb) { terabyteAfterTheHead(gdb, true); },
         {unreadable.arg(QStringLiteral("sie ist größer als der Arbeitsspeicher dieses Computers"))},
         false},
        {"a FIFO in the record's place",
         [&](const QString& gdb) { replaced(gdb, "edit-session.commit", false); },
         {unreadable.arg(QStringLiteral("an ihrer Stelle steht keine gewöhnliche Datei"))},
         false},
        {"a link to a FIFO in the record's place",
         [&](const QString& gdb) { replaced(gdb, "edit-session.commit", true); },
         {unreadable.arg(QStringLiteral("an ihrer Stelle steht eine symbolische Verknüpfung"))},
         false},
        {"a FIFO in the place of the hint of a pending save",
         [&](const QString& gdb) { makeFifo(gdb + session + "/edit-session.pending"); },
         {},
         true},
        {"a FIFO in the marker's place, no record",
         [&](const QString& gdb) {
             noRecord(gdb);
             replaced(gdb, "edit-session", false);
         },
         {},
         false},
        {"a link to a FIFO in the marker's place, no record",
         [&](const QString& gdb) {
             noRecord(gdb);
             replaced(gdb, "edit-session", true);
         },
         {},
         false},
        {"a FIFO in the place of the list of files, no record",
         [&](const QString& gdb) {
             noRecord(gdb);
             replaced(gdb, "edit-session.files", false);
         },
         {},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString gdb = dir.file(QStringLiteral("case-%1.gdb").arg(int(&c - cases)));
        copyFolder(left, gdb);
        ASSERT_NO_FATAL_FAILURE(removeLockFiles(gdb));
        ASSERT_NO_FATAL_FAILURE(c.spoil(gdb));
        const auto files = gdbFolderFiles(gdb);
        const QStringList entries = entriesOf(gdb + session);
        TestChildProcess child(QStringLiteral("--gdb-child"), {QStringLiteral("open"), gdb, QStringLiteral("0")});
        const QString opened = child.report();
        if (!c.refusal.isEmpty()) {
            EXPECT_TRUE(opened.startsWith("error open ")) << opened.toStdString();
            for (const QString& said : c.refusal + QStringList{QStringLiteral("Aufzeichnung ihres letzten Speicherns")})
                EXPECT_TRUE(opened.contains(said)) << said.toStdString() << "\n" << opened.toStdString();
            EXPECT_EQ(child.waitForExit(), 1);
            EXPECT_TRUE(gdbFolderFiles(gdb) == files);
            EXPECT_EQ(entriesOf(gdb + session), entries);
            continue;
        }
        EXPECT_EQ(opened, QStringLiteral("opened 0 %1").arg((c.saved ? after : before).orders.size()));
        const QString message = child.report();
        EXPECT_TRUE(message.contains(c.saved ? "vervollständigt" : "die nicht gespeichert wurde"))
            << message.toStdString();
        EXPECT_EQ(child.waitForExit(), 0);
        if (QFileInfo::exists(gdb + session)) {
            ADD_FAILURE() << "the session folder is left";
            continue;
        }
        Workspace ws = Workspace::open(gdb);
        ASSERT_TRUE(ws);
        EXPECT_TRUE(tablesOf(ws) == (c.saved ? after : before)) << describe(tablesOf(ws).orders).toStdString();
    }
}

// The same in a geodatabase whose session folder cannot be written (opened by another user, here in a
// process of an unprivileged user): a FIFO in the record's place keeps the open refused, one in the
// marker's place (no record) lets it open for reading; neither waits, and nothing is changed.
TEST_F(GdbCommitRecord, whatStandsInTheRecordsPlaceOfAFolderThatCannotBeWrittenIsReadWithoutWaiting)
{
    QString error;
    ASSERT_TRUE(testfaults::letEveryUserPass(dir.path(), &error)) << error.toStdString();
    const QString session = QStringLiteral("/.ogrtransaction_backup");
    for (const bool saving : {true, false}) {
        SCOPED_TRACE(saving ? "a FIFO in the record's place" : "a FIFO in the marker's place, no record");
        const QString gdb = dir.file(QStringLiteral("readonly-%1.gdb").arg(int(saving)));
        copyFolder(left, gdb);
        ASSERT_NO_FATAL_FAILURE(removeLockFiles(gdb));
        const QString file = gdb + (saving ? record : session + QStringLiteral("/edit-session"));
        if (!saving) {
            ASSERT_TRUE(QFile::remove(gdb + record));
        }
        ASSERT_TRUE(QFile::remove(file));
        ASSERT_NO_FATAL_FAILURE(makeFifo(file));
        testfaults::takeWritePermission(gdb + session, false);
        const QStringList entries = entriesOf(gdb + session);
        QString opened;
        {
            TestChildProcess reader(QStringLiteral("--gdb-child"), {QStringLiteral("open"), gdb}, true);
            if (!reader.started())
                GTEST_SKIP() << reader.whyNot().toStdString();
            opened = reader.report();
            EXPECT_EQ(reader.waitForExit(), saving ? 1 : 0);
        }
        if (saving) {
            EXPECT_TRUE(opened.startsWith("error open ") && opened.contains("wurde gerade gespeichert"))
                << opened.toStdString();
        } else {
            EXPECT_EQ(opened, QStringLiteral("opened 1 %1").arg(before.orders.size()));
        }
        EXPECT_EQ(entriesOf(gdb + session), entries);
        testfaults::giveWritePermission(gdb + session);
    }
}

namespace {

// Folder syncs for the tests below: after g_folderSyncsPassing that pass, the next g_folderSyncsFailing
// fail with g_folderSyncError (-1: every one), or after a commit record was removed the next
// g_unforcedRemovals fail with EIO; the next g_putFaults writes of a save into a file fail with EIO.
// The operations of the file layer go to the simulated disk g_disk where there is one.
int g_folderSyncError = 0;
int g_folderSyncsPassing = 0;
int g_folderSyncsFailing = -1;
int g_unforcedRemovals = 0;
bool g_recordRemoved = false;
int g_putFaults = 0;

void noteRecordRemoved(const FileOperation& op)
{
    recordOperation(op);
    if (op.kind == FileOperation::Kind::Remove && op.path.endsWith(QLatin1String("/edit-session.commit")))
        g_recordRemoved = true;
}

int failFolderSyncs(const char* step, const QString&)
{
    if (std::strcmp(step, "put") == 0 && g_putFaults > 0) {
        --g_putFaults;
        return EIO;
    }
    if (std::strcmp(step, "syncfolder") != 0)
        return 0;
    if (g_recordRemoved && g_unforcedRemovals > 0) {
        g_recordRemoved = false;
        --g_unforcedRemovals;
        return EIO;
    }
    if (g_folderSyncError == 0 || g_folderSyncsFailing == 0)
        return 0;
    if (g_folderSyncsPassing > 0) {
        --g_folderSyncsPassing;
        return 0;
    }
    if (g_folderSyncsFailing > 0)
        --g_folderSyncsFailing;
    return g_folderSyncError;
}

struct FolderSyncFaults {
    FolderSyncFaults(int error, int unforcedRemovals, int putFaults, int passing = 0, int failing = -1)
    {
        g_folderSyncError = error;
        g_folderSyncsPassing = passing;
        g_folderSyncsFailing = failing;
        g_unforcedRemovals = unforcedRemovals;
        g_recordRemoved = false;
        g_putFaults = putFaults;
        setEditSessionFaultHook(&failFolderSyncs);
        setFileOperationHook(&noteRecordRemoved);
    }
    ~FolderSyncFaults()
    {
        setEditSessionFaultHook(nullptr);
        setFileOperationHook(nullptr);
    }
};

// Saves eight orders in a session; the tables then.
Status saveEightOrders(Workspace& ws, Tables* after)
{
    const Table orders = ws.openTable("orders");
    if (Status s = ws.startEditing(); !s.ok())
        return s;
    for (int i = 0; i < 8; ++i)
        if (Status s = storeOrder(orders, QStringLiteral("chunk-%1").arg(i)); !s.ok())
            return s;
    const Status s = ws.stopEditing(true);
    *after = tablesOf(ws);
    return s;
}

} // namespace

// A folder whose file system answers that it cannot force a folder onto the disk (EINVAL, EBADF) is
// no reason to fail a save: the save is saved (a trace line says so). Errors that mean the folder's
// entries may not be on the disk still fail it, and it is not saved: here the forcing of the commit
// record's place (its session folder, or the geodatabase folder holding that) fails once. The record
// is then taken out of its place, and that is forced onto the disk before the save says it is not
// saved: after a power cut at that moment or later (whatever the disk kept of what followed each file's
// and folder's last forcing), the next open finds no record and never writes the save.
TEST(GdbFolderSync, aFolderThatCannotBeForcedOntoTheDiskFailsASaveOnlyWhenItsEntriesMayBeLost)
{
    const struct {
        int error;
        int passing; // the folder syncs of the save that pass before the one that fails
        int failing; // -1: every one
        bool saved;
    } cases[] = {{EINVAL, 0, -1, true}, {EBADF, 0, -1, true}, {EIO, 0, 1, false},
                 {ENOSPC, 0, 1, false}, {EIO, 1, 1, false},   {ENOSPC, 1, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1, after %2 folder syncs")
                         .arg(QString::fromLocal8Bit(std::strerror(c.error)))
                         .arg(c.passing)
                         .toStdString());
        TestDir dir;
        const QString path = dir.file("sync.gdb");
        ASSERT_TRUE(fixtureBuilt(path, QString::fromLatin1(kOrdersSchema)));
        Tables before;
        Tables after;
        std::optional<SimulatedDisk> recorded;
        int told = 0;
        {
            Workspace ws = Workspace::open(path);
            ASSERT_TRUE(saveFiveOrders(ws, ws.openTable("orders")).ok());
            before = tablesOf(ws);
            recorded.emplace(path);
            g_disk = &*recorded;
            FolderSyncFaults faults(c.error, 0, 0, c.passing, c.failing);
            const Status s = saveEightOrders(ws, &after);
            told = recorded->operations();
            EXPECT_EQ(s.ok(), c.saved) << s.message.toStdString();
            EXPECT_EQ(s.message.contains("nicht gespeichert"), !c.saved) << s.message.toStdString();
            // Discarding the session (a full disk has dropped it already) removes its folder.
            if (ws.isBeingEdited()) {
                EXPECT_TRUE(ws.stopEditing(false).ok());
            }
        }
        g_disk = nullptr;
        {
            Status s;
            Workspace ws = Workspace::open(path, &s);
            ASSERT_TRUE(ws) << s.message.toStdString();
            EXPECT_FALSE(ws.isReadOnly());
            EXPECT_EQ(tablesOf(ws).orders.size(), before.orders.size() + (c.saved ? 8 : 0));
            EXPECT_FALSE(QFileInfo::exists(path + "/.ogrtransaction_backup"));
        }
        if (c.saved)
            continue;
        const SimulatedDisk& disk = *recorded;
        int checked = 0;
        for (int cut = told; cut <= disk.operations(); ++cut) {
            QList<QMap<QString, QByteArray>> states = {disk.state(cut, {}, false), disk.state(cut, {}, true)};
            for (int object : disk.unforced(cut))
                states.append(disk.state(cut, {object}, false));
            for (const QMap<QString, QByteArray>& state : std::as_const(states)) {
                SCOPED_TRACE(QStringLiteral("power cut after %1 of %2 operations (told after %3)")
                                 .arg(cut)
                                 .arg(disk.operations())
                                 .arg(told)
                                 .toStdString());
                const QString copy = dir.file(QStringLiteral("disk-%1/sync.gdb").arg(++checked));
                materialize(state, copy);
                Status s;
                Workspace ws = Workspace::open(copy, &s);
                ASSERT_TRUE(ws) << s.message.toStdString();
                EXPECT_TRUE(tablesOf(ws) == before) << describe(tablesOf(ws).orders).toStdString();
            }
        }
        EXPECT_GT(checked, 3);
    }
}

// Where the place of a save's commit record cannot be forced onto the disk, nor the record's removal
// from it, a power cut could bring the record back and an open would then write the save: the record is
// left in its place and the save to the next open, which completes it (its close does where it can force
// the record onto the disk by then). Until then the tables are as last saved and nothing is written; an
// open that cannot force the record onto the disk either is refused and writes nothing.
TEST(GdbFolderSync, aSaveWhoseRecordCannotBeForcedNorTakenBackIsLeftToTheNextOpen)
{
    for (const bool faultsAtClose : {false, true}) {
        SCOPED_TRACE(faultsAtClose ? "the forcing fails at the close too" : "the close can force it");
        TestDir dir;
        const QString path = dir.file("sync.gdb");
        ASSERT_TRUE(fixtureBuilt(path, QString::fromLatin1(kOrdersSchema)));
        const QString record = path + "/.ogrtransaction_backup/edit-session.commit";
        Tables before;
        Tables after;
        {
            // (Declared before the workspace: where it is kept, it lasts through the workspace's close.)
            std::optional<FolderSyncFaults> faults;
            Workspace ws = Workspace::open(path);
            ASSERT_TRUE(saveFiveOrders(ws, ws.openTable("orders")).ok());
            before = tablesOf(ws);
            faults.emplace(EIO, 0, 0);
            {
                const Status s = saveEightOrders(ws, &after);
                EXPECT_EQ(s.code, StatusCode::SavedPending) << s.message.toStdString();
                for (const QString& said :
                     {QStringLiteral("Die Bearbeitung ist gespeichert, aber noch nicht in die Geodatabase \"%1\" "
                                     "übertragen: Ihre Aufzeichnung im Ordner \"%1/.ogrtransaction_backup\" kann "
                                     "nicht auf den Datenträger gebracht werden (%2).")
                          .arg(path, QString::fromLocal8Bit(std::strerror(EIO))),
                      QStringLiteral("Das nächste Öffnen der Geodatabase vervollständigt das Speichern; bis dahin "
                                     "kann sie nur gelesen werden.")})
                    EXPECT_TRUE(s.message.contains(said)) << said.toStdString() << "\n" << s.message.toStdString();
            }
            if (!faultsAtClose)
                faults.reset();
            EXPECT_TRUE(ws.isReadOnly());
            EXPECT_FALSE(ws.startEditing().ok());
            EXPECT_TRUE(QFileInfo(record).isFile());
            const GdalReading g = readWithGdal(path);
            EXPECT_EQ(g.errors, QStringList());
            EXPECT_TRUE(g.tables == upper(before)) << describe(g.tables.orders).toStdString();
        }
        EXPECT_EQ(QFileInfo(record).isFile(), faultsAtClose);
        if (faultsAtClose) {
            // An open that cannot force the record onto the disk either writes nothing of the save.
            FolderSyncFaults faults(EIO, 0, 0);
            Status s;
            EXPECT_FALSE(Workspace::open(path, &s));
            for (const QString& said :
                 {QStringLiteral(
                      "dieses Speichern kann jetzt nicht vervollständigt werden: .ogrtransaction_backup kann "
                      "nicht geschrieben werden (%1)")
                      .arg(QString::fromLocal8Bit(std::strerror(EIO))),
                  QStringLiteral("bleibt erhalten, und das nächste Öffnen versucht es erneut")})
                EXPECT_TRUE(s.message.contains(said)) << said.toStdString() << "\n" << s.message.toStdString();
            EXPECT_TRUE(QFileInfo(record).isFile());
            const GdalReading g = readWithGdal(path);
            EXPECT_TRUE(g.tables == upper(before)) << describe(g.tables.orders).toStdString();
        }
        Status s;
        Workspace ws = Workspace::open(path, &s);
        ASSERT_TRUE(ws) << s.message.toStdString();
        EXPECT_FALSE(ws.isReadOnly());
        EXPECT_EQ(tablesOf(ws).orders.size(), before.orders.size() + 8);
        EXPECT_EQ(s.message.contains("vervollständigt"), faultsAtClose) << s.message.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path + "/.ogrtransaction_backup"));
    }
}

// Where the removal of a commit record cannot be forced onto the disk, a power cut could bring the
// record back, and an open after it would write that save over later ones. A save whose record's
// removal failed so ends pending: the geodatabase reads as saved and is not written until it is opened
// again. A save that failed and was put back, whose record's removal failed so, is written to its end
// instead (saved, whatever the disk keeps). An open that completed a save left behind, whose record's
// removal failed so, opens the geodatabase only for reading.
TEST(GdbFolderSync, aFailedForcingAfterARecordsRemovalKeepsTheGeodatabaseFromLaterSaves)
{
    TestDir dir;
    // A save whose record's removal is not forced (pending), and one that fails to write a file, is put
    // back and then finds the same (saved).
    for (const int putFaults : {0, 1}) {
        SCOPED_TRACE(putFaults ? "a save put back" : "a save");
        const QString path = dir.file(QStringLiteral("saved-%1.gdb").arg(putFaults));
        ASSERT_TRUE(fixtureBuilt(path, QString::fromLatin1(kOrdersSchema)));
        Tables after;
        {
            Workspace ws = Workspace::open(path);
            ASSERT_TRUE(saveFiveOrders(ws, ws.openTable("orders")).ok());
            const qsizetype saved = tablesOf(ws).orders.size();
            FolderSyncFaults faults(0, 1, putFaults);
            const Status s = saveEightOrders(ws, &after);
            EXPECT_EQ(after.orders.size(), saved + 8);
            EXPECT_EQ(s.code, putFaults ? StatusCode::Ok : StatusCode::SavedPending) << s.message.toStdString();
            EXPECT_EQ(ws.isReadOnly(), !putFaults);
            if (!putFaults) {
                for (const char* said : {"Die Bearbeitung ist gespeichert", "Entfernen ihrer Aufzeichnung",
                                         "kann nicht auf den Datenträger gebracht werden", "nur gelesen"})
                    EXPECT_TRUE(s.message.contains(QString::fromUtf8(said))) << said << "\n" << s.message.toStdString();
                EXPECT_FALSE(ws.startEditing().ok());
            }
        }
        Workspace ws = Workspace::open(path);
        ASSERT_TRUE(ws);
        EXPECT_FALSE(ws.isReadOnly());
        EXPECT_TRUE(tablesOf(ws) == after);
    }
    {
        SCOPED_TRACE("a save left behind");
        const QString path = dir.file("left.gdb");
        const QString left = dir.file("committing.gdb");
        Tables before;
        Tables after;
        ASSERT_NO_FATAL_FAILURE(leaveSaveAtItsRecord(path, left, &before, &after));
        {
            FolderSyncFaults faults(0, 1, 0);
            Status s;
            Workspace ws = Workspace::open(left, &s);
            ASSERT_TRUE(ws) << s.message.toStdString();
            EXPECT_TRUE(ws.isReadOnly());
            for (const char* said : {"wurde vervollständigt", "Entfernen seiner Aufzeichnung", "nur gelesen"})
                EXPECT_TRUE(ws.readOnlyReason().contains(QString::fromUtf8(said))) << said << "\n"
                                                                                   << ws.readOnlyReason().toStdString();
            EXPECT_TRUE(tablesOf(ws) == after);
        }
        Workspace ws = Workspace::open(left);
        ASSERT_TRUE(ws);
        EXPECT_FALSE(ws.isReadOnly());
        EXPECT_TRUE(tablesOf(ws) == after);
    }
}

// Workspaces of the geodatabase layer: opening by path kind, the tables and their definitions, domains,
// the system catalog, and what this process last saw of the table files on disk. The edit sessions,
// the lock files and the backups left behind have files of their own.

#include "platform/gdb/gdbprivate.h"
#include "platform/system.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <atomic>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace gdb {

namespace {

QString normalizedPath(const QString& path)
{
    QString p = path;
    p.replace(u'\\', u'/');
    while (p.size() > 1 && p.endsWith(u'/'))
        p.chop(1);
    return p;
}

QString lowerSuffix(const QString& path)
{
    const QString name = path.mid(path.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : platform_lowerAZ(name.mid(dot));
}

QString folderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return QStringLiteral(".");
    if (slash == 0)
        return QStringLiteral("/");
    return path.left(slash);
}

GDALDataset* openDataset(const QString& path, bool update, const char* driver, char** openOptions = nullptr)
{
    const QByteArray p = path.toUtf8();
    const char* drivers[] = {driver, nullptr};
    unsigned flags = GDAL_OF_VECTOR | (update ? GDAL_OF_UPDATE : GDAL_OF_READONLY);
    return GDALDataset::FromHandle(GDALOpenEx(p.constData(), flags, drivers, openOptions, nullptr));
}

} // namespace

bool pathExists(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

namespace {

OGRLayer* findLayer(GDALDataset* ds, const QString& name);

} // namespace

WorkspaceImpl::FileStamp WorkspaceImpl::stampOf(const QString& path, int headBytes)
{
    WorkspaceImpl::FileStamp st;
    st.file = platform_fileStamp(path);
    if (!st.file.exists)
        return st;
    QFile f(path);
    if (f.open(QIODevice::ReadOnly))
        st.head = f.read(headBytes);
    return st;
}

QPair<WorkspaceImpl::FileStamp, WorkspaceImpl::FileStamp> WorkspaceImpl::tableStampOf(const QString& base)
{
    return {stampOf(base + QStringLiteral(".gdbtable"), 40), stampOf(base + QStringLiteral(".gdbtablx"), 16)};
}

// --- WorkspaceImpl -----------------------------------------------------------------------------

WorkspaceImpl::~WorkspaceImpl()
{
    bool keepRunNote = false;
    if (pg)
        pg_closeWorkspace(*this);
    if (ds && kind == WorkspaceKind::FileGdb && staging_isActive(realPath)) {
        // A session that nobody saved is discarded, as a program end without saving would; a save
        // that could not put every file in place is finished, or left to the next open.
        if (editing)
            trace(2, QStringLiteral("Edit session of %1 discarded on close").arg(path));
        ds.reset();
        const Status s = staging_discard(realPath);
        if (!s.ok())
            trace(1, s.message);
        // A pending save that another program took over: its lock is that program's business now.
        if (s.code == StatusCode::Locked || s.code == StatusCode::SavedByAnother)
            forgetLock();
        // A save left to the next open keeps the note of its run, which its record takes the place of.
        keepRunNote = s.code == StatusCode::SavedPending;
        takeTableFileWrites(realPath);
    }
    // The tables are written out and closed before the lock goes; the note of the run before it.
    ds.reset();
    if (!keepRunNote)
        endRunNote();
    releaseWriteLock();
}

void WorkspaceImpl::stampTableFiles(const QString& stem) const
{
    if (kind != WorkspaceKind::FileGdb || readOnly)
        return;
    const QStringList stems = stem.isEmpty() ? tableStamps.keys() : QStringList{stem};
    for (const QString& st : stems)
        tableStamps.insert(st, tableStampOf(realPath + u'/' + st));
}

QStringList WorkspaceImpl::tablesChangedOnDisk() const
{
    QStringList changed;
    for (auto it = tableStamps.constBegin(); it != tableStamps.constEnd(); ++it)
        if (!(tableStampOf(realPath + u'/' + it.key()) == it.value()))
            changed << it.key();
    return changed;
}

void WorkspaceImpl::rereadChangedTables()
{
    if (kind != WorkspaceKind::FileGdb || readOnly || editing)
        return;
    const QStringList changed = tablesChangedOnDisk();
    if (changed.isEmpty())
        return;
    trace(1, QStringLiteral("Tables of %1 changed by another program since they were read (%2): read anew")
                 .arg(path, changed.join(QStringLiteral(", "))));
    reopenDataset({}, true);
}

void WorkspaceImpl::reopenDataset(const std::function<void()>& between, bool recountIds)
{
    const auto live = liveTables();
    for (const auto& t : live) {
        t->claimLayer(nullptr);
        t->invalidateIndexes();
        t->freeListDropped = false;
    }
    headers.layersWritten.clear();
    ds.reset();
    if (between)
        between();
    // What was recorded of writes to files the close wrote or a discarded session held has no
    // use any more.
    takeTableFileWrites(realPath);
    gdalErrorReset();
    // A geodatabase opened for reading only (not through the file layer) is opened so again.
    ds.reset(keepsGlobalIds ? openDataset(keepGlobalIdPath(realPath), true, "OpenFileGDB")
                            : openDataset(realPath, false, "OpenFileGDB"));
    if (!ds && keepsGlobalIds) {
        readOnly = true;
        readOnlyReason = QStringLiteral("Die Geodatabase \"%1\" kann nicht mehr zum Schreiben geöffnet werden: %2")
                             .arg(path, gdalErrorOr(QStringLiteral("unbekannter Fehler")));
        trace(1, readOnlyReason);
        ds.reset(openDataset(realPath, false, "OpenFileGDB"));
    }
    for (const auto& t : live) {
        OGRLayer* layer = ds ? findLayer(ds.get(), t->name) : nullptr;
        if (!layer) {
            if (!standIns) {
                GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("Memory");
                standIns.reset(memory ? memory->Create("", 0, 0, 0, GDT_Unknown, nullptr) : nullptr);
            }
            layer = standIns ? standIns->CreateLayer(t->name.toUtf8().constData(), nullptr, wkbNone, nullptr) : nullptr;
            readOnly = true;
            if (readOnlyReason.isEmpty())
                readOnlyReason = QStringLiteral("Die Tabelle %1 der Geodatabase \"%2\" ist nicht mehr da").arg(t->name, path);
            trace(1, readOnlyReason);
        }
        if (layer)
            t->layer = layer;
        t->unsettledFid = 0;
        // Another program may have used the next ids; ids given here before are not given again.
        if (recountIds && t->nextFid > 0) {
            t->minNextFid = std::max(t->minNextFid, t->nextFid);
            t->nextFid = 0;
        }
    }
    stampTableFiles();
}

void tableFile_remove(const WorkspaceImpl& ws, const QString& path)
{
    if (ws.keepsGlobalIds)
        VSIUnlink(keepGlobalIdPath(path).toUtf8().constData());
    else
        ::unlink(QFile::encodeName(path).constData());
}

QList<std::shared_ptr<TableImpl>> WorkspaceImpl::liveTables()
{
    QList<std::shared_ptr<TableImpl>> r;
    for (auto it = tables.begin(); it != tables.end(); ++it)
        if (auto t = it.value().lock())
            r.append(t);
    return r;
}

// The table names of a file geodatabase by their file numbers (a0000000N), from its system catalog.
QMap<int, QString> catalogNames(const QString& realPath)
{
    QMap<int, QString> r;
    // The system catalog lists the tables in the order of their file numbers.
    std::unique_ptr<GDALDataset, GdalDatasetCloser> cat(
        openDataset(realPath + QStringLiteral("/a00000001.gdbtable"), false, "OpenFileGDB"));
    if (!cat || cat->GetLayerCount() < 1)
        return r;
    OGRLayer* l = cat->GetLayer(0);
    const int nameField = l->GetLayerDefn()->GetFieldIndex("Name");
    if (nameField < 0)
        return r;
    l->ResetReading();
    while (OGRFeatureUniquePtr f{l->GetNextFeature()}) {
        const QString n = QString::fromUtf8(f->GetFieldAsString(nameField));
        if (!n.isEmpty())
            r.insert(int(f->GetFID()), n);
    }
    return r;
}

void WorkspaceImpl::readCatalog()
{
    if (catalogRead)
        return;
    catalogRead = true;
    if (kind != WorkspaceKind::FileGdb)
        return;
    const QMap<int, QString> names = catalogNames(realPath);
    for (auto it = names.constBegin(); it != names.constEnd(); ++it)
        tableFileNumbers.insert(platform_lowerAZ(it.value()), it.key());
}

// --- Workspace ---------------------------------------------------------------------------------

QString Workspace::workspacePathFor(const QString& path, WorkspaceKind* kind)
{
    const QString p = normalizedPath(path);
    const QString ext = lowerSuffix(p);
    WorkspaceKind k = WorkspaceKind::None;
    QString ws;
    if (ext == QLatin1String(".gdb")) {
        k = WorkspaceKind::FileGdb;
        ws = p;
    } else if (ext == QLatin1String(".gdbtable")) {
        k = WorkspaceKind::FileGdb;
        ws = folderOf(p);
    } else if (ext == QLatin1String(".shp")) {
        k = WorkspaceKind::Shapefile;
        ws = folderOf(p);
    } else if (ext == QLatin1String(".mdb")) {
        k = WorkspaceKind::PersonalGdb;
        ws = p;
    }
    if (kind)
        *kind = k;
    return ws;
}

namespace {

// GDAL 3.6 forms the paths of a geodatabase's files in buffers of 2048 bytes (the closing zero
// included); a longer path fails with "Destination buffer too small", at the open or, for the
// files of the indexes, without a word (the index is then taken for missing). The longest names GDAL
// forms in the folder are those of index files, "a0000000N.<index name>.atx"; room is kept for
// index names of up to 34 characters.
constexpr qsizetype kGdalPathBuffer = 2048;
constexpr qsizetype kLongestFileName = 48;

// The longest path of a geodatabase folder, in bytes of UTF-8, as GDAL is given it (with the file
// layer's prefix).
constexpr qsizetype kLongestGdalFolderPath = kGdalPathBuffer - 1 - 1 - kLongestFileName;

// Refuses a geodatabase whose folder path is too long for GDAL (said in German, for the user).
Status checkPathLength(const QString& realPath)
{
    const qsizetype bytes = keepGlobalIdPath(realPath).toUtf8().size();
    if (bytes <= kLongestGdalFolderPath)
        return Status::success();
    const qsizetype prefix = bytes - realPath.toUtf8().size();
    // A path of that length is cut in the middle for the message.
    const QString shown = realPath.size() > 160 ? realPath.left(60) + QStringLiteral(" ... ") + realPath.right(90)
                                                : realPath;
    return Status::error(StatusCode::InvalidArgument,
                         QStringLiteral("Der Pfad der Geodatabase \"%1\" ist zu lang: er hat %2 Zeichen, möglich sind "
                                        "höchstens %3. Bitte verschieben oder kopieren Sie die Geodatabase in einen "
                                        "Ordner mit kürzerem Pfad.")
                             .arg(shown)
                             .arg(bytes - prefix)
                             .arg(kLongestGdalFolderPath - prefix));
}

// A geodatabase whose folder (or the folder of an edit session left in it) cannot be written holds
// an edit session that a process has not ended: one that still runs, or one that never ended it. Not
// saved, the session never changed the tables: they are as last saved, and the geodatabase opens for
// reading, with a message that says so and what is known of that process (*message, also the reason
// it cannot be written). A save that was under way may have put some tables in place and not
// others: such a geodatabase is not opened (false with *status) until its save can be completed.
bool openWithLeftSessionForReading(WorkspaceImpl& impl, const QString& lockedFolder, QString* message, Status* status)
{
    LeftSession left;
    staging_inspect(impl.realPath, &left);
    const QString note = staging_shownNote(impl.realPath, left);
    if (left.saving) {
        const Status s = Status::error(
            StatusCode::Failed,
            QStringLiteral(
                "Die Geodatabase \"%1\" wurde gerade gespeichert, als das Programm beendet wurde; das Speichern "
                "ist nicht vollständig, ihre Tabellen können zum Teil auf dem neuen und zum Teil auf dem "
                "alten Stand sein. Das nächste Öffnen vervollständigt das Speichern, sobald der Ordner "
                "\"%2\" beschrieben werden kann; bis dahin wird die Geodatabase nicht geöffnet. Bitte "
                "ändern Sie ihre Dateien nicht von Hand.")
                    .arg(impl.path, lockedFolder)
                + note);
        trace(1, s.message);
        setStatus(status, s);
        return false;
    }
    // Whether the program of the session has ended is known only by its lock: a lock of a process of this
    // computer that runs, one that cannot be judged (of another computer, of an earlier form), or none
    // that is not stale.
    const QString lock = impl.liveForeignLock();
    const qint64 running = lock.isEmpty() ? 0 : lock_runningHere(impl.realPath, lock);
    if (running != 0)
        *message = QStringLiteral("Die Geodatabase \"%1\" wird auf diesem Computer vom Prozess %2 bearbeitet "
                                  "(Sperrdatei \"%3\"); was er bearbeitet, ist noch nicht gespeichert. Ihre Tabellen "
                                  "sind so, wie sie zuletzt gespeichert wurden. Bis die Bearbeitung beendet ist, wird "
                                  "die Geodatabase nur zum Lesen geöffnet.")
                       .arg(impl.path, QString::number(running), lock);
    else if (!lock.isEmpty())
        *message = QStringLiteral("Die Geodatabase \"%1\" enthält eine Bearbeitung, die nicht beendet ist; die "
                                  "Sperrdatei \"%2\" des Programms, das sie bearbeitet, ist noch da, und ob es noch "
                                  "läuft, kann hier nicht festgestellt werden. Ihre Tabellen sind so, wie sie zuletzt "
                                  "gespeichert wurden. Läuft jenes Programm nicht mehr, dann muss der Ordner \"%3\" "
                                  "beschrieben werden können und die Sperrdatei entfernt werden, um die unterbrochene "
                                  "Bearbeitung zu verwerfen; bis dahin wird die Geodatabase nur zum Lesen geöffnet.")
                       .arg(impl.path, lock, lockedFolder);
    else
        *message = QStringLiteral(
            "Die Geodatabase \"%1\" enthält eine Bearbeitung, die nicht beendet wurde (das Programm "
            "wurde während der Bearbeitung beendet). Ihre Tabellen sind so, wie sie zuletzt "
            "gespeichert wurden. Um die unterbrochene Bearbeitung zu verwerfen, muss der Ordner "
            "\"%2\" beschrieben werden können; bis dahin wird die Geodatabase nur zum Lesen geöffnet.")
                       .arg(impl.path, lockedFolder);
    *message += note;
    impl.readOnlyReason = *message;
    trace(1, *message);
    return true;
}

// Tells the runs of programs that ended before they told their users what the tables hold (their notes
// beside their locks, whose locks are gone), once: each is taken (removed) by the open that tells it.
// The note of the session the open completed or dropped is told where the open took the note of that
// session's run (the lock a save's record names, else the one the session's folder names): it is the
// newer one. Where the note of that run is gone, its program took it and told its user itself (it came
// back after another program took the geodatabase over, or it told its user before it ended), and the
// session's note is not told a second time. A session that names no run (of an earlier version, or cut
// off before its folder named it) is told as it stands, and a note of its text is taken with it.
// others: the notes of other ended runs are taken and told as well.
void tellEndedRuns(WorkspaceImpl& impl, const RecoveredRun& recovered, QString* message, bool others)
{
    const bool sessionNote = recovered.recovered && !recovered.note.isEmpty();
    const auto tell = [&](const QString& text) {
        *message = message->isEmpty() ? text : *message + u' ' + text;
        trace(1, text);
    };
    if (sessionNote && recovered.lockFile.isEmpty())
        tell(editNote_told(recovered.note, QByteArray(), QString(), true).trimmed());
    // (A session that names no run is told as it stands, and a note of the same text is its run's.)
    const auto ofSession = [&](const EndedRun& run) {
        return sessionNote
            && (recovered.lockFile.isEmpty() ? run.note.trimmed() == recovered.note
                                             : run.lockFile == recovered.lockFile);
    };
    QList<EndedRun> ended;
    if (others)
        ended = runNote_takeEnded(impl.realPath);
    else if (sessionNote)
        ended = runNote_takeEnded(impl.realPath, ofSession);
    // A run whose note stays (its list cannot be read now, or the note cannot be removed now) is told
    // by a later open; this one says why it cannot tell it now.
    const auto left = [&](const EndedRun& run) {
        tell(QStringLiteral("Das Programm, das die Geodatabase \"%1\" zuletzt bearbeitete (Sperrdatei \"%2\"), wurde "
                            "beendet, bevor es sagen konnte, was es gespeichert hat. Was es gespeichert hat und welche "
                            "Untersuchungen seines Imports noch fehlen, lässt sich jetzt nicht sagen: %3. Seine Notiz "
                            "bleibt erhalten, und das nächste Öffnen der Geodatabase sagt es.")
                 .arg(impl.path, run.lockFile, run.leftBecause));
    };
    for (const EndedRun& run : ended) {
        if (!ofSession(run) || recovered.lockFile.isEmpty())
            continue;
        // The session's note is the newer; the marks in it refer to its run's list.
        if (run.leftBecause.isEmpty())
            tell(editNote_told(recovered.note, run.list, run.listProblem, true, run.atHand).trimmed());
        else
            left(run);
        break;
    }
    for (const EndedRun& run : ended) {
        if (ofSession(run) || !others)
            continue;
        // (A note that cannot be read now has no text yet: it is told as left all the same.)
        if (!run.leftBecause.isEmpty()) {
            left(run);
            continue;
        }
        const QString note = run.note.trimmed();
        if (note.isEmpty())
            continue;
        tell(QStringLiteral("Das Programm, das die Geodatabase \"%1\" zuletzt bearbeitete (Sperrdatei \"%2\"), wurde "
                            "beendet, bevor es sagen konnte, was es gespeichert hat; ihre Tabellen sind so, wie es sie "
                            "gespeichert hat. %3")
                 .arg(impl.path, run.lockFile,
                      editNote_told(note, run.list, run.listProblem, true, run.atHand).trimmed()));
    }
}

// Opens a file geodatabase: a save that another program is writing is waited for, what an edit session
// that a process never ended left behind is played back (in a folder that can be written), then the
// geodatabase is opened for writing with its GlobalIDs kept, else for reading. A save of another
// program that does not end in time (or that ended unfinished in a program that keeps the geodatabase
// open) is left to that program: the geodatabase opens for reading, as it stands. False (with
// *status) when such a backup cannot be played back.
bool openFileGdb(WorkspaceImpl& impl, const QFileInfo& fi, QString* recovered, Status* status)
{
    if (const Status w = impl.waitForSaveOfAnotherProgram(); !w.ok()) {
        setStatus(status, w);
        return false;
    }
    if (!impl.readOnlyReason.isEmpty()) {
        impl.ds.reset(openDataset(impl.realPath, false, "OpenFileGDB"));
        return true;
    }
    const QString backup = impl.realPath + u'/' + QLatin1String(kBackupFolder);
    const QFileInfo bi(backup);
    // An edit session of this layer left behind: its folder must be written as well to end it.
    const bool sessionLeft = bi.isDir() && !bi.isSymLink() && staging_isSessionFolder(backup);
    const bool writable = fi.isWritable() && (!sessionLeft || bi.isWritable());
    if (writable) {
        RecoveredRun run;
        const Status r = recoverInterruptedSession(impl, recovered, &impl.readOnlyReason, &run);
        if (!r.ok()) {
            setStatus(status, r);
            return false;
        }
        impl.removeStaleLocks();
        tellEndedRuns(impl, run, recovered, impl.readOnlyReason.isEmpty());
    } else if (sessionLeft) {
        if (!openWithLeftSessionForReading(impl, fi.isWritable() ? backup : impl.path, recovered, status))
            return false;
    } else if (pathExists(backup) && !staging_holdsNothing(backup)) {
        // (An empty folder is what the end of a save leaves when its process ends right before it
        // removes it: it holds nothing to complete or drop.)
        const Status r = Status::error(
            StatusCode::Failed, refusal(impl.path, backup, QStringLiteral("der Ordner der Geodatabase ist schreibgeschützt")));
        trace(1, r.message);
        setStatus(status, r);
        return false;
    }
    if (writable && impl.readOnlyReason.isEmpty()) {
        impl.readCatalog();
        for (auto it = impl.tableFileNumbers.constBegin(); it != impl.tableFileNumbers.constEnd(); ++it)
            if (!it.key().startsWith(QLatin1String("gdb_")))
                keepGlobalIdAllow(QStringLiteral("%1/a%2.gdbtable").arg(impl.realPath).arg(it.value(), 8, 16, QLatin1Char('0')));
        impl.ds.reset(openDataset(keepGlobalIdPath(impl.realPath), true, "OpenFileGDB"));
        if (impl.ds) {
            impl.readOnly = false;
            impl.keepsGlobalIds = true;
        } else {
            impl.readOnlyReason = gdalLastError();
        }
    }
    if (!impl.ds) {
        gdalErrorReset();
        impl.ds.reset(openDataset(impl.realPath, false, "OpenFileGDB"));
    }
    return true;
}

// Opens a personal geodatabase through GDAL's PGeo driver; false (with *status) where it cannot be read.
bool openPersonalGdb(WorkspaceImpl& impl, Status* status)
{
    if (!GetGDALDriverManager()->GetDriverByName("PGeo")) {
        setStatus(status, Status::error(StatusCode::DriverMissing,
                                        QStringLiteral("Personal geodatabases cannot be read here (no PGeo driver)")));
        return false;
    }
    impl.ds.reset(openDataset(impl.realPath, false, "PGeo"));
    if (!impl.ds) {
        setStatus(status, Status::error(StatusCode::DriverMissing,
                                        gdalErrorOr(QStringLiteral("Personal geodatabases can only be read where an "
                                                                   "MDB ODBC driver is installed"))));
        return false;
    }
    return true;
}

} // namespace

Workspace Workspace::open(const QString& path, Status* status)
{
    ensureGdal();
    WorkspaceKind kind = WorkspaceKind::None;
    const QString wsPath = workspacePathFor(path, &kind);
    if (kind == WorkspaceKind::None) {
        setStatus(status, Status::error(StatusCode::Unsupported,
                                        QStringLiteral("No geodatabase workspace for %1").arg(path)));
        return Workspace();
    }
    const QFileInfo fi(wsPath);
    const bool isFolder = kind != WorkspaceKind::PersonalGdb;
    if (!fi.exists() || (isFolder && !fi.isDir()) || (!isFolder && !fi.isFile())) {
        setStatus(status, Status::error(StatusCode::NotFound, QStringLiteral("Not found: %1").arg(wsPath)));
        return Workspace();
    }
    // One geodatabase is open once per process: a second open of the same folder shares the
    // workspace, so that two writers never work on the same files.
    static QHash<QString, std::weak_ptr<WorkspaceImpl>> openWorkspaces;
    const QString canonical = fi.canonicalFilePath();
    if (auto existing = openWorkspaces.value(canonical).lock()) {
        setStatus(status, Status::success());
        return Workspace(existing);
    }
    auto impl = std::make_shared<WorkspaceImpl>();
    impl->kind = kind;
    impl->path = wsPath;
    impl->realPath = fi.absoluteFilePath();
    QString recovered;
    gdalErrorReset();
    switch (kind) {
    case WorkspaceKind::FileGdb:
        if (const Status s = checkPathLength(impl->realPath); !s.ok()) {
            trace(1, s.message);
            setStatus(status, s);
            return Workspace();
        }
        if (!openFileGdb(*impl, fi, &recovered, status))
            return Workspace();
        break;
    case WorkspaceKind::Shapefile:
        impl->ds.reset(openDataset(impl->realPath, false, "ESRI Shapefile"));
        break;
    case WorkspaceKind::PersonalGdb:
        if (!openPersonalGdb(*impl, status))
            return Workspace();
        break;
    case WorkspaceKind::None:
    case WorkspaceKind::Enterprise:   // opened by openPostgres, never by a path
        break;
    }
    if (!impl->ds) {
        // What the open did before (a session completed or dropped, the notes of ended runs taken) is
        // told with the failure: those records are gone, and no later open tells it again.
        const QString failed = gdalErrorOr(QStringLiteral("Cannot open %1").arg(wsPath));
        setStatus(status, Status::error(StatusCode::Failed,
                                        recovered.isEmpty() ? failed : failed + u' ' + recovered));
        return Workspace();
    }
    trace(3, QStringLiteral("Workspace %1 opened%2").arg(wsPath, impl->readOnly ? QStringLiteral(" read-only") : QString()));
    for (auto it = openWorkspaces.begin(); it != openWorkspaces.end();)
        it = it.value().expired() ? openWorkspaces.erase(it) : std::next(it);
    openWorkspaces.insert(canonical, impl);
    setStatus(status, recovered.isEmpty() ? Status::success() : Status{StatusCode::Ok, recovered});
    return Workspace(impl);
}

WorkspaceKind Workspace::kind() const
{
    return m_impl ? m_impl->kind : WorkspaceKind::None;
}

QString Workspace::pathName() const
{
    return m_impl ? m_impl->path : QString();
}

bool Workspace::isReadOnly() const
{
    return !m_impl || m_impl->readOnly;
}

QString Workspace::readOnlyReason() const
{
    if (!m_impl)
        return QStringLiteral("Es ist keine Datenbank geöffnet.");
    if (!m_impl->readOnly)
        return QString();
    if (!m_impl->readOnlyReason.isEmpty())
        return m_impl->readOnlyReason;
    switch (m_impl->kind) {
    case WorkspaceKind::Shapefile:
        return QStringLiteral("Shapefiles werden hier nur gelesen.");
    case WorkspaceKind::PersonalGdb:
        return QStringLiteral("Personal-Geodatabases (.mdb) werden hier nur gelesen.");
    default:
        break;
    }
    if (!QFileInfo(m_impl->realPath).isWritable())
        return QStringLiteral("Der Ordner \"%1\" ist schreibgeschützt.").arg(m_impl->path);
    return QStringLiteral("Die Datenbank \"%1\" ist nur zum Lesen geöffnet.").arg(m_impl->path);
}

QString Workspace::connectionProperty(const QString& name) const
{
    if (m_impl && m_impl->pg)
        return pg_connectionProperty(*m_impl, name);
    return QString();
}

QStringList Workspace::tableNames() const
{
    QStringList names;
    if (m_impl && m_impl->pg)
        return pg_tableNames(*m_impl);
    if (!m_impl || !m_impl->ds)
        return names;
    for (int i = 0; i < m_impl->ds->GetLayerCount(); ++i)
        names << QString::fromUtf8(m_impl->ds->GetLayer(i)->GetName());
    return names;
}

namespace {

OGRLayer* findLayer(GDALDataset* ds, const QString& name)
{
    if (name.isEmpty())
        return nullptr;
    OGRLayer* folded = nullptr;
    for (int i = 0; i < ds->GetLayerCount(); ++i) {
        OGRLayer* l = ds->GetLayer(i);
        const QString n = QString::fromUtf8(l->GetName());
        if (n == name)
            return l;
        if (!folded && platform_sameAZ(n, name))
            folded = l;
    }
    return folded;
}

Field fieldFromOgr(const OGRFieldDefn* d)
{
    Field f;
    f.name = QString::fromUtf8(d->GetNameRef());
    f.aliasName = QString::fromUtf8(d->GetAlternativeNameRef());
    switch (d->GetType()) {
    case OFTInteger:
        f.type = d->GetSubType() == OFSTInt16 ? FieldType::SmallInteger : FieldType::Integer;
        break;
    case OFTInteger64:
        f.type = FieldType::Integer;
        break;
    case OFTReal:
        f.type = d->GetSubType() == OFSTFloat32 ? FieldType::Single : FieldType::Double;
        break;
    case OFTDate:
    case OFTDateTime:
    case OFTTime:
        f.type = FieldType::Date;
        break;
    case OFTBinary:
        f.type = FieldType::Blob;
        break;
    default:
        f.type = d->GetSubType() == OFSTUUID ? FieldType::GUID : FieldType::String;
        break;
    }
    f.length = f.type == FieldType::String ? d->GetWidth() : fieldType_defaultLength(f.type);
    f.nullable = d->IsNullable() != 0;
    f.domainName = QString::fromStdString(d->GetDomainName());
    return f;
}

ShapeType shapeTypeFromOgr(OGRwkbGeometryType t)
{
    switch (wkbFlatten(t)) {
    case wkbPoint: return ShapeType::Point;
    case wkbMultiPoint: return ShapeType::Multipoint;
    case wkbLineString:
    case wkbMultiLineString:
    case wkbCircularString:
    case wkbCompoundCurve:
    case wkbMultiCurve: return ShapeType::Polyline;
    case wkbPolygon:
    case wkbMultiPolygon:
    case wkbCurvePolygon:
    case wkbMultiSurface: return ShapeType::Polygon;
    case wkbTIN:
    case wkbPolyhedralSurface: return ShapeType::MultiPatch;
    default: return ShapeType::None;
    }
}

// The table's definition XML (file geodatabases keep one per table) and what it says.
DefinitionInfo readDefinition(WorkspaceImpl& ws, TableImpl& t)
{
    if (ws.kind != WorkspaceKind::FileGdb)
        return DefinitionInfo();
    const QByteArray sql = "GetLayerDefinition " + t.name.toUtf8();
    if (OGRLayer* r = ws.ds->ExecuteSQL(sql.constData(), nullptr, nullptr)) {
        if (OGRFeatureUniquePtr f{r->GetNextFeature()})
            t.xml = QString::fromUtf8(f->GetFieldAsString(0));
        ws.ds->ReleaseResultSet(r);
    }
    return parseDefinitionXml(t.xml);
}

// The fields in the order of the definition, each mapped to its OGR field (*ogrUsed marks those).
void addDefinedFields(TableImpl& t, const DefinitionInfo& info, OGRFeatureDefn* defn, QVector<bool>* ogrUsed)
{
    for (Field f : info.fields) {
        int idx = TableImpl::kUnmapped;
        if (f.type == FieldType::OID) {
            idx = TableImpl::kOid;
        } else if (f.type == FieldType::Geometry) {
            idx = TableImpl::kShape;
        } else {
            const QByteArray n = f.name.toUtf8();
            idx = defn->GetFieldIndex(n.constData());
            if (idx >= 0) {
                (*ogrUsed)[idx] = true;
                const OGRFieldDefn* d = defn->GetFieldDefn(idx);
                if (f.domainName.isEmpty())
                    f.domainName = QString::fromStdString(d->GetDomainName());
                if (f.type == FieldType::String && f.length <= 0)
                    f.length = d->GetWidth();
            } else {
                idx = TableImpl::kUnmapped;
            }
        }
        t.fields.append(f);
        t.ogrIndex.append(idx);
    }
}

// Without a definition: the object id field and the shape field as GDAL names them.
void addIdAndShapeFields(TableImpl& t, const WorkspaceImpl& ws, OGRLayer* layer)
{
    Field oid;
    const char* fidName = layer->GetFIDColumn();
    oid.name = (fidName && *fidName) ? QString::fromUtf8(fidName)
                                     : (ws.kind == WorkspaceKind::Shapefile ? QStringLiteral("FID")
                                                                            : QStringLiteral("OBJECTID"));
    oid.type = FieldType::OID;
    oid.length = 4;
    oid.nullable = false;
    t.fields.append(oid);
    t.ogrIndex.append(TableImpl::kOid);
    if (wkbFlatten(layer->GetGeomType()) != wkbNone) {
        Field shape;
        const char* geomName = layer->GetGeometryColumn();
        shape.name = (geomName && *geomName) ? QString::fromUtf8(geomName) : QStringLiteral("Shape");
        shape.type = FieldType::Geometry;
        t.fields.append(shape);
        t.ogrIndex.append(TableImpl::kShape);
    }
}

// The object id, shape and GlobalID fields among the table's fields.
void findSpecialFields(TableImpl& t)
{
    for (int i = 0; i < t.fields.size(); ++i) {
        const Field& f = t.fields[i];
        if (f.type == FieldType::OID && t.oidIndex < 0)
            t.oidIndex = i;
        else if (f.type == FieldType::Geometry && t.shapeIndex < 0)
            t.shapeIndex = i;
        else if (f.type == FieldType::GlobalID && t.ogrIndex[i] >= 0)
            t.globalIdFields.append(i);
    }
}

// What GDAL has read of the table's files (another program that writes them later is noticed), and
// whether its GlobalIDs can be kept on writes.
void noteTableFiles(WorkspaceImpl& ws, TableImpl& t)
{
    if (ws.kind == WorkspaceKind::FileGdb && !ws.readOnly) {
        ws.readCatalog();
        const int number = ws.tableFileNumbers.value(platform_lowerAZ(t.name), 0);
        if (number > 0)
            ws.stampTableFiles(QStringLiteral("a%1").arg(number, 8, 16, QLatin1Char('0')));
    }
    if (!t.globalIdFields.isEmpty() && !ws.readOnly) {
        ws.readCatalog();
        const int number = ws.tableFileNumbers.value(platform_lowerAZ(t.name), 0);
        const QString file = QStringLiteral("%1/a%2.gdbtable").arg(ws.realPath).arg(number, 8, 16, QLatin1Char('0'));
        t.globalIdsKept = ws.keepsGlobalIds && number > 0 && keptGlobalIdFieldCount(file) >= t.globalIdFields.size();
        if (!t.globalIdsKept)
            trace(1, QStringLiteral("The GlobalIDs of table %1 cannot be kept; it is not written").arg(t.name));
    }
}

std::atomic<TableReadHook> g_tableReadHook{nullptr};

// The files of a table of a file geodatabase as GDAL reads them for the first time, when it is first
// asked for the table's fields.
class FirstRead {
public:
    FirstRead(WorkspaceImpl& ws, const QString& name)
    {
        if (ws.kind != WorkspaceKind::FileGdb)
            return;
        ws.readCatalog();
        const int number = ws.tableFileNumbers.value(platform_lowerAZ(name), 0);
        if (number > 0) {
            m_base = QStringLiteral("%1/a%2").arg(ws.realPath).arg(number, 8, 16, QLatin1Char('0'));
            m_before = WorkspaceImpl::tableStampOf(m_base);
        }
    }
    // Lets GDAL read the layer's fields; false when it failed to.
    bool read(OGRLayer* layer) const
    {
        if (TableReadHook hook = g_tableReadHook.load(); hook && !m_base.isEmpty())
            hook(m_base + QStringLiteral(".gdbtable"));
        gdalErrorReset();
        layer->GetLayerDefn()->GetFieldCount();
        return gdalLastError().isEmpty();
    }
    // True when the table's files changed since the object was made.
    bool changed() const { return !m_base.isEmpty() && !(WorkspaceImpl::tableStampOf(m_base) == m_before); }

private:
    QString m_base; // the table's files without their extension; '' when they are not known
    QPair<WorkspaceImpl::FileStamp, WorkspaceImpl::FileStamp> m_before;
};

std::shared_ptr<TableImpl> buildTable(const std::shared_ptr<WorkspaceImpl>& ws, OGRLayer* layer)
{
    auto t = std::make_shared<TableImpl>();
    t->ws = ws;
    t->layer = layer;
    t->name = QString::fromUtf8(layer->GetName());
    OGRFeatureDefn* defn = layer->GetLayerDefn();
    const DefinitionInfo info = readDefinition(*ws, *t);
    t->aliasName = info.aliasName;

    QVector<bool> ogrUsed(defn->GetFieldCount(), false);
    if (info.valid && !info.fields.isEmpty())
        addDefinedFields(*t, info, defn, &ogrUsed);
    else
        addIdAndShapeFields(*t, *ws, layer);
    for (int i = 0; i < defn->GetFieldCount(); ++i) {
        if (ogrUsed[i])
            continue;
        t->fields.append(fieldFromOgr(defn->GetFieldDefn(i)));
        t->ogrIndex.append(i);
    }
    findSpecialFields(*t);
    t->shapeType = info.shapeType != ShapeType::None ? info.shapeType : shapeTypeFromOgr(layer->GetGeomType());
    if (t->shapeIndex < 0)
        t->shapeType = ShapeType::None;
    t->sr = spatialReferenceFromOgr(layer->GetSpatialRef());
    t->subtypes = info.subtypes;
    noteTableFiles(*ws, *t);
    return t;
}

} // namespace

Table Workspace::openTable(const QString& name, Status* status) const
{
    if (m_impl && m_impl->pg)
        return pg_openTable(m_impl, name, status);
    if (!m_impl || !m_impl->ds) {
        setStatus(status, Status::error(StatusCode::InvalidArgument, QStringLiteral("No workspace")));
        return Table();
    }
    OGRLayer* layer = findLayer(m_impl->ds.get(), name);
    if (!layer) {
        const qsizetype dot = name.lastIndexOf(u'.');
        if (dot >= 0)
            layer = findLayer(m_impl->ds.get(), name.mid(dot + 1));
    }
    if (!layer) {
        setStatus(status, Status::error(StatusCode::NotFound, QStringLiteral("Table not found: %1").arg(name)));
        return Table();
    }
    const QString key = platform_lowerAZ(QString::fromUtf8(layer->GetName()));
    if (auto existing = m_impl->tables.value(key).lock()) {
        setStatus(status, Status::success());
        return Table(existing);
    }
    // GDAL reads a table's files when it is first asked for its fields, and keeps a table it failed to
    // read as one without fields until its dataset is opened again. Another program that writes the
    // table meanwhile (ogr2ogr appending rows) changes their header and size under that read, and GDAL
    // then fails to read it. Such a read is made once more, from the dataset opened anew (not in an
    // edit session); a table that still cannot be read while its files change is not opened: the
    // status says that another program is changing it, and the next open reads it anew.
    const QString layerName = QString::fromUtf8(layer->GetName());
    const auto reopen = [&] {
        m_impl->reopenDataset();
        layer = m_impl->ds ? findLayer(m_impl->ds.get(), layerName) : nullptr;
        if (!layer)
            setStatus(status, Status::error(StatusCode::NotFound, QStringLiteral("Table not found: %1").arg(name)));
        return layer != nullptr;
    };
    if (m_impl->tornReads.contains(key)) {
        if (m_impl->editing) {
            setStatus(status, Status::error(StatusCode::Failed,
                                            QStringLiteral("Die Tabelle %1 wurde von einem anderen Programm geändert, "
                                                           "während sie gelesen wurde; sie kann erst nach dem Ende "
                                                           "der Bearbeitung wieder gelesen werden.")
                                                .arg(layerName)));
            return Table();
        }
        m_impl->tornReads.remove(key);
        if (!reopen())
            return Table();
    }
    const FirstRead read(*m_impl, layerName);
    bool readFailed = !read.read(layer);
    if (readFailed && m_impl->kind == WorkspaceKind::FileGdb && !m_impl->editing) {
        if (!reopen())
            return Table();
        readFailed = !read.read(layer);
    }
    if (readFailed && read.changed()) {
        trace(1, QStringLiteral("Table %1 of %2 changed while it was read: %3")
                     .arg(layerName, m_impl->path, gdalLastError()));
        m_impl->tornReads.insert(key);
        setStatus(status,
                  Status::error(StatusCode::Failed,
                                QStringLiteral("Die Tabelle %1 wird gerade von einem anderen Programm geändert: "
                                               "ihre Dateien haben sich geändert, während sie gelesen wurde. "
                                               "Bitte versuchen Sie es erneut, wenn das andere Programm fertig "
                                               "ist.")
                                    .arg(layerName)));
        return Table();
    }
    auto t = buildTable(m_impl, layer);
    m_impl->tables.insert(key, t);
    setStatus(status, Status::success());
    return Table(t);
}

void setTableReadHook(TableReadHook hook)
{
    g_tableReadHook.store(hook);
}

QStringList Workspace::domainNames() const
{
    QStringList r;
    if (m_impl && m_impl->pg)
        return pg_domainNames(*m_impl);
    if (!m_impl || !m_impl->ds)
        return r;
    for (const std::string& n : m_impl->ds->GetFieldDomainNames())
        r << QString::fromStdString(n);
    return r;
}

CodedDomain Workspace::codedDomain(const QString& name, Status* status) const
{
    CodedDomain d;
    if (m_impl && m_impl->pg && !name.isEmpty())
        return pg_codedDomain(*m_impl, name, status);
    if (!m_impl || !m_impl->ds || name.isEmpty()) {
        setStatus(status, Status::error(StatusCode::InvalidArgument, QStringLiteral("No domain name")));
        return d;
    }
    const OGRFieldDomain* fd = m_impl->ds->GetFieldDomain(name.toStdString());
    if (!fd) {
        setStatus(status, Status::error(StatusCode::NotFound, QStringLiteral("Domain not found: %1").arg(name)));
        return d;
    }
    if (fd->GetDomainType() != OFDT_CODED) {
        setStatus(status, Status::error(StatusCode::Unsupported,
                                        QStringLiteral("Domain %1 is not a coded-value domain").arg(name)));
        return d;
    }
    const auto* cd = static_cast<const OGRCodedFieldDomain*>(fd);
    d.name = QString::fromStdString(fd->GetName());
    d.description = QString::fromStdString(fd->GetDescription());
    switch (fd->GetFieldType()) {
    case OFTInteger:
        d.fieldType = fd->GetFieldSubType() == OFSTInt16 ? FieldType::SmallInteger : FieldType::Integer;
        break;
    case OFTReal:
        d.fieldType = fd->GetFieldSubType() == OFSTFloat32 ? FieldType::Single : FieldType::Double;
        break;
    case OFTDateTime:
        d.fieldType = FieldType::Date;
        break;
    default:
        d.fieldType = FieldType::String;
        break;
    }
    for (const OGRCodedValue* v = cd->GetEnumeration(); v && v->pszCode; ++v)
        d.values.append({QString::fromUtf8(v->pszCode), QString::fromUtf8(v->pszValue ? v->pszValue : "")});
    setStatus(status, Status::success());
    return d;
}

qint64 Workspace::freeDiskSpace() const
{
    if (!m_impl || m_impl->kind != WorkspaceKind::FileGdb)
        return -1;
    struct statvfs st;
    if (::statvfs(QFile::encodeName(m_impl->realPath).constData(), &st) != 0)
        return -1;
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}

qint64 Workspace::lastEditBytes() const
{
    return m_impl && m_impl->kind == WorkspaceKind::FileGdb ? m_impl->lastEditBytes : -1;
}

qint64 Table::fileSize() const
{
    if (!m_impl || !m_impl->ws || m_impl->ws->kind != WorkspaceKind::FileGdb)
        return -1;
    WorkspaceImpl& ws = *m_impl->ws;
    ws.readCatalog();
    const int number = ws.tableFileNumbers.value(platform_lowerAZ(m_impl->name), 0);
    if (number <= 0)
        return -1;
    const QString stem = QStringLiteral("a%1").arg(number, 8, 16, QLatin1Char('0'));
    qint64 total = 0;
    for (const QString& f : tableFilesIn(ws.realPath, stem))
        total += QFileInfo(ws.realPath + u'/' + f).size();
    return total;
}

} // namespace gdb

// Backups that an edit session left behind when its process ended: checked whole and played back
// (GDAL's own transaction backups) or recovered through the staging (this layer's sessions) when the
// geodatabase is next opened.

#include "platform/gdb/gdbprivate.h"
#include "platform/safefile.h"
#include "platform/system.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QtEndian>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gdb {

// GDAL keeps the backup of an open transaction (the files of each table first changed in it) in
// this folder of the geodatabase, and removes the folder when the transaction ends. The edit
// sessions of this layer keep their commit records in the same folder (gdbstaging.cpp).
extern const char kBackupFolder[] = ".ogrtransaction_backup";

namespace {

// A backup that is no longer needed: the session was saved, or the backup was played back. The
// folder is renamed to this in one step before it is removed, so that a process that ends while
// removing it never leaves a part of a backup behind.
const char kObsoleteFolder[] = ".ogrtransaction_obsolete";
// Table files being played back from a backup are written under this suffix and then renamed.
const char kRestoringSuffix[] = ".restoring";

bool removeTree(const QString& path)
{
    const QFileInfo fi(path);
    if (fi.isDir() && !fi.isSymLink())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

// --- an edit session left behind ---------------------------------------------------------------

// The table files GDAL backs up for a table: those whose name without its last extension is the
// table's file name (a0000000N.gdbtable, .gdbtablx, .gdbindexes, .spx, .freelist, ...).
const QRegularExpression& tableFileName()
{
    static const QRegularExpression re(QStringLiteral("^(a[0-9a-fA-F]{8})\\.[^.]+$"));
    return re;
}

quint32 readU32(const QByteArray& b, int offset)
{
    return qFromLittleEndian<quint32>(b.constData() + offset);
}

// What is wrong with the two main files of a table in a folder ('' when nothing is): one missing or
// unreadable, or shorter than its header says. exact: the row file must be exactly as long as its
// header says (a copy), rather than at least that long (GDAL itself writes a stale size into the
// header of a file it makes longer). *incomplete tells whether a file is missing or cut short (rather
// than unreadable); *damaged whether the bytes of a file are wrong, rather than a file that cannot
// be opened (whose reason, the system's, is named).
QString tableFilesProblem(const QString& folder, const QString& stem, const QStringList& files, bool exact,
                          bool* incomplete, bool* damaged = nullptr)
{
    if (incomplete)
        *incomplete = true;
    if (damaged)
        *damaged = false;
    const QString table = stem + QStringLiteral(".gdbtable");
    const QString index = stem + QStringLiteral(".gdbtablx");
    for (const QString& needed : {table, index})
        if (!files.contains(needed))
            return QStringLiteral("%1 fehlt").arg(needed);
    QFile t(folder + u'/' + table);
    QFile x(folder + u'/' + index);
    for (QFile* f : {&t, &x}) {
        const int fd = ::open(QFile::encodeName(f->fileName()).constData(), O_RDONLY | O_CLOEXEC);
        const int error = fd < 0 ? errno : 0;
        if (fd < 0 || !f->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            if (fd >= 0)
                ::close(fd);
            if (incomplete)
                *incomplete = false;
            return QStringLiteral("%1 kann nicht geöffnet werden (%2)")
                .arg(f == &t ? table : index, error ? platform_errnoText(error) : f->errorString());
        }
    }
    if (damaged)
        *damaged = true;
    const auto badHeader = [&](const QString& file) {
        return exact ? QStringLiteral("%1 ist unvollständig").arg(file)
                     : QStringLiteral("%1 hat keinen gültigen Kopf").arg(file);
    };
    const auto shorter = [&](const QString& file, quint64 stated, qint64 size) {
        return exact ? QStringLiteral("%1 ist unvollständig").arg(file)
                     : QStringLiteral("%1 ist kürzer, als ihr Kopf angibt (%2 statt %3 Bytes)")
                           .arg(file)
                           .arg(size)
                           .arg(stated);
    };
    const QByteArray th = t.read(40);
    if (th.size() < 40 || (readU32(th, 0) != 3 && readU32(th, 0) != 4))
        return badHeader(table);
    const quint64 statedSize = qFromLittleEndian<quint64>(th.constData() + 24);
    if (exact ? statedSize != quint64(t.size()) : statedSize > quint64(t.size()))
        return shorter(table, statedSize, t.size());
    const QByteArray xh = x.read(16);
    const quint32 offsetSize = xh.size() == 16 ? readU32(xh, 12) : 0;
    if (offsetSize < 4 || offsetSize > 6)
        return badHeader(index);
    const quint64 statedIndexSize = 16 + quint64(readU32(xh, 4)) * 1024 * offsetSize;
    if (statedIndexSize > quint64(x.size()))
        return shorter(index, statedIndexSize, x.size());
    return QString();
}

// Checks that a table copied into a folder is whole: both of its main files are there and their
// headers agree with their sizes (a copy that was cut short when the process ended does not).
QString checkBackedUpTable(const QString& backup, const QString& stem, const QStringList& files,
                           bool* incomplete = nullptr)
{
    return tableFilesProblem(backup, stem, files, true, incomplete);
}

} // namespace


// The files of a table (a0000000N.*) directly in a folder.
QStringList tableFilesIn(const QString& folder, const QString& stem)
{
    QStringList r;
    for (const QString& f : QDir(folder).entryList({stem + QStringLiteral(".*")}, QDir::Files | QDir::Hidden | QDir::System))
        if (tableFileName().match(f).hasMatch())
            r << f;
    return r;
}

QString tableFile_problem(const QString& folder, const QString& stem, bool* damaged)
{
    // The two files are opened whatever a listing of the folder says, so that a file that cannot be
    // opened is told with the system's reason.
    const QStringList files = {stem + QStringLiteral(".gdbtable"), stem + QStringLiteral(".gdbtablx")};
    return tableFilesProblem(folder, stem, files, false, nullptr, damaged);
}

namespace {

// Copies a file and makes sure that the copy is on disk before it is used.
QString copyFileSynced(const QString& from, const QString& to)
{
    SafeFile in(from, SafeFileMode::Read);
    if (!in)
        return QStringLiteral("%1: %2").arg(from, in.errorText());
    struct stat st;
    const mode_t mode = ::fstat(in.handle(), &st) == 0 ? (st.st_mode & 0777) : 0644;
    SafeFile out(to, SafeFileMode::Replace, mode);
    if (!out)
        return QStringLiteral("%1: %2").arg(to, out.errorText());
    char buffer[1 << 16];
    for (;;) {
        const qsizetype n = in.read(buffer, sizeof buffer);
        if (n < 0)
            return QStringLiteral("%1: %2").arg(from, in.errorText());
        if (n == 0)
            break;
        if (!out.writeAll(buffer, n))
            return QStringLiteral("%1: %2").arg(to, out.errorText());
    }
    if (!out.sync())
        return QStringLiteral("%1: %2").arg(to, out.errorText());
    return QString();
}

} // namespace

QString refusal(const QString& gdb, const QString& backup, const QString& reason)
{
    return QStringLiteral("Die Geodatabase \"%1\" enthält im Ordner \"%2\" die Sicherung einer Bearbeitung, die nicht "
                          "beendet wurde (das Programm wurde während der Bearbeitung beendet). Die Tabellen können "
                          "nicht auf den Stand vor dieser Bearbeitung zurückgesetzt werden: %3. Die Geodatabase "
                          "wurde nicht verändert; bitte stellen Sie die Tabellen von Hand aus diesem Ordner oder aus "
                          "einer Sicherungskopie wieder her.")
        .arg(gdb, backup, reason);
}

namespace {

// Why a session that a process left behind cannot be ended, for the user.
QString leftSessionRefusal(const QString& gdb, const QString& backup, const LeftSession& left, const QString& error)
{
    const QString note = staging_shownNote(backup.left(backup.lastIndexOf(u'/')), left);
    if (left.recordError != 0)
        return QStringLiteral(
                   "Die Geodatabase \"%1\" wird nicht geöffnet: Die Aufzeichnung ihres letzten Speicherns im "
                   "Ordner \"%2\" ist nicht lesbar (%3). Dieses Speichern wurde nicht beendet, ihre Tabellen "
                   "können zum Teil auf dem neuen Stand sein, und nur mit dieser Aufzeichnung kann es "
                   "vervollständigt werden. Die Geodatabase wurde nicht verändert, und die Aufzeichnung bleibt "
                   "erhalten: Sobald sie gelesen werden kann (etwa mit den nötigen Berechtigungen), "
                   "vervollständigt das nächste Öffnen das Speichern.")
            .arg(gdb, backup, record_readErrorText(left.recordError));
    if (!left.damage.isEmpty() && left.recordWholeBeforeWrites) {
        // Only what was checked is said: the record was whole on the disk before the save wrote any
        // table, but it may have been damaged after that.
        const QString folderOfGdb = backup.left(backup.lastIndexOf(u'/'));
        QString text = QStringLiteral(
                           "Die Geodatabase \"%1\" wird nicht geöffnet: Die Aufzeichnung ihres letzten Speicherns "
                           "im Ordner \"%2\" ist beschädigt (%3); dieses Speichern kann nicht vervollständigt werden.")
                           .arg(gdb, backup, left.damage);
        const std::pair<const QStringList*, QString> findings[] = {
            {&left.tablesWithSave,
             QStringLiteral(" Die Dateien der Tabellen %1 tragen schon den Kopf, den dieses Speichern schreibt.")},
            {&left.tablesWithPartOfSave,
             QStringLiteral(" Die Tabellen %1 enthalten schon einen Teil dieses Speicherns: Ihre Zeilendatei ist "
                            "länger, als ihr Kopf angibt, oder eine ihrer Dateien trägt schon den Kopf, den dieses "
                            "Speichern schreibt.")},
            {&left.tablesWithoutSave,
             QStringLiteral(" An Größe und Kopf der Dateien der Tabellen %1 ist nichts von diesem Speichern zu "
                            "erkennen.")},
            {&left.tablesUnchecked,
             QStringLiteral(" Welchen Kopf dieses Speichern den Dateien der Tabellen %1 schreibt, ist in der "
                            "Aufzeichnung nicht lesbar; ob sie schon Teile davon enthalten, wurde nicht geprüft.")},
        };
        for (const auto& [tables, sentence] : findings)
            if (!tables->isEmpty())
                text += sentence.arg(tableNamesOf(folderOfGdb, *tables));
        const bool named = !left.tablesWithSave.isEmpty() || !left.tablesWithPartOfSave.isEmpty()
                        || !left.tablesWithoutSave.isEmpty() || !left.tablesUnchecked.isEmpty();
        if (!named)
            text += QStringLiteral(" Welche Tabellen es ändert, ist in der Aufzeichnung nicht lesbar; ob sie schon "
                                   "Teile davon enthalten, wurde nicht geprüft.");
        if (!left.tablesWithSave.isEmpty() || !left.tablesWithPartOfSave.isEmpty())
            return text
                 + QStringLiteral(" Bitte stellen Sie die Geodatabase aus einer Sicherungskopie wieder her: Wird "
                                  "nur der Ordner \"%1\" aus der Geodatabase verschoben, bleibt in den Tabellen, "
                                  "was dieses Speichern schon geschrieben hat, und ein neuer Import seiner Daten "
                                  "kann es doppelt schreiben.")
                       .arg(backup);
        if (!named || !left.tablesUnchecked.isEmpty())
            return text
                 + QStringLiteral(" Bitte stellen Sie die Geodatabase aus einer Sicherungskopie wieder her, oder "
                                  "verschieben Sie den Ordner \"%1\" aus der Geodatabase und importieren Sie die "
                                  "Daten dieses Speicherns noch einmal.")
                       .arg(backup);
        return text
             + QStringLiteral(" Um weiterzuarbeiten, verschieben Sie den Ordner \"%1\" aus der Geodatabase; was mit "
                              "diesem Speichern gespeichert werden sollte, geht damit verloren und muss noch einmal "
                              "importiert werden.")
                   .arg(backup)
             + note;
    }
    if (!left.damage.isEmpty())
        return QStringLiteral(
                   "Die Geodatabase \"%1\" wird nicht geöffnet: Die Aufzeichnung ihres letzten Speicherns im "
                   "Ordner \"%2\" ist beschädigt (%3); dieses Speichern kann nicht vervollständigt werden. "
                   "Die Aufzeichnung stammt von einer früheren Version des Programms, die Tabellen schon "
                   "schreiben konnte, bevor ihre Aufzeichnung ganz auf dem Datenträger war: Tabellen, die "
                   "dieses Speichern ändert, können zum Teil auf dem neuen Stand sein. Bitte stellen Sie die "
                   "Geodatabase aus einer Sicherungskopie wieder her, oder verschieben Sie den Ordner \"%2\" "
                   "aus der Geodatabase und importieren Sie die Daten dieses Speicherns noch einmal.")
            .arg(gdb, backup, left.damage);
    if (!left.failedFile.isEmpty())
        return QStringLiteral(
                   "Die Geodatabase \"%1\" wurde gerade gespeichert, als das Programm beendet wurde, und "
                   "dieses Speichern kann jetzt nicht vervollständigt werden: %2 kann nicht geschrieben "
                   "werden (%3). Seine Aufzeichnung im Ordner \"%4\" bleibt erhalten, und das nächste Öffnen "
                   "versucht es erneut; bis dahin wird die Geodatabase nicht geöffnet.")
            .arg(gdb, left.failedFile, platform_errnoText(left.failedError), backup);
    return refusal(gdb, backup, error);
}

// Plays back the backup of an edit session that a process began and never ended (it was killed or
// crashed), so that every table it touched is as it was before the session; tables of sessions
// saved earlier keep their rows. The backup is checked whole before anything is changed. The
// playback writes each file under a temporary name and renames it, and removes the backup only at
// the end, so a process that ends during the playback leaves a backup that the next open plays
// back again.
//
// A table whose copy in the backup is incomplete (a file missing or cut short) while the table
// itself is whole was being copied when the process ended: GDAL changes a table only after its
// copy is complete, so the table is as it was and the copy is dropped (*dropped).
//
// On success *restored holds the table file names (a0000000N) played back. The workspace must
// hold its edit lock.
// Reads the backup's table files into groups (the file names by table) and checks each table's
// copy whole. A table whose copy is incomplete while the table itself is whole is dropped (*dropped)
// and left out of groups.
Status readBackup(const QString& gdbPath, const QString& folder, const QString& backup,
                  QMap<QString, QStringList>& groups, QStringList* dropped)
{
    const QFileInfo bi(backup);
    if (bi.isSymLink() || !bi.isDir())
        return Status::error(StatusCode::Failed,
                             refusal(gdbPath, backup, QStringLiteral("die Sicherung ist kein Ordner")));
    const QDir dir(backup);
    if (!dir.isReadable())
        return Status::error(StatusCode::Failed,
                             refusal(gdbPath, backup, QStringLiteral("der Ordner kann nicht gelesen werden")));
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& e : entries) {
        const QRegularExpressionMatch m = tableFileName().match(e.fileName());
        if (e.isSymLink() || !e.isFile() || !m.hasMatch())
            return Status::error(StatusCode::Failed,
                                 refusal(gdbPath, backup, QStringLiteral("unerwarteter Eintrag %1").arg(e.fileName())));
        groups[m.captured(1)].append(e.fileName());
    }
    for (auto it = groups.constBegin(); it != groups.constEnd(); ++it) {
        bool incomplete = false;
        const QString problem = checkBackedUpTable(backup, it.key(), it.value(), &incomplete);
        if (problem.isEmpty())
            continue;
        if (incomplete && checkBackedUpTable(folder, it.key(), tableFilesIn(folder, it.key())).isEmpty()) {
            trace(2, QStringLiteral("Incomplete copy of %1 in %2 dropped (%3)").arg(it.key(), backup, problem));
            dropped->append(it.key());
            continue;
        }
        return Status::error(StatusCode::Failed, refusal(gdbPath, backup, problem));
    }
    for (const QString& stem : std::as_const(*dropped))
        groups.remove(stem);
    return Status::success();
}

// Puts the backed-up files of one table (stem) in place, each written under a temporary name and
// renamed, and removes the files of the table that the session added (a free list, for example), as
// GDAL's own rollback does. current: the folder's files before the playback.
Status playBackTable(const QString& gdbPath, const QString& folder, const QString& backup, const QString& stem,
                     const QStringList& files, const QStringList& current)
{
    for (const QString& file : files) {
        const QString target = folder + u'/' + file;
        const QString temp = target + QLatin1String(kRestoringSuffix);
        QString error = copyFileSynced(backup + u'/' + file, temp);
        if (error.isEmpty() && ::rename(QFile::encodeName(temp).constData(), QFile::encodeName(target).constData()) != 0)
            error = QStringLiteral("%1: %2").arg(target, platform_errnoText(errno));
        if (!error.isEmpty()) {
            QFile::remove(temp);
            return Status::error(
                StatusCode::Failed,
                QStringLiteral("Die Geodatabase \"%1\" konnte nicht auf den Stand vor der nicht beendeten "
                               "Bearbeitung zurückgesetzt werden (%2). Die Sicherung im Ordner \"%3\" bleibt "
                               "erhalten; das nächste Öffnen versucht es erneut.")
                    .arg(gdbPath, error, backup));
        }
    }
    for (const QString& file : current) {
        const QRegularExpressionMatch m = tableFileName().match(file);
        if (m.hasMatch() && m.captured(1) == stem && !files.contains(file))
            QFile::remove(folder + u'/' + file);
    }
    return Status::success();
}

// Plays back the backup of an edit session that a process began and never ended (it was killed or
// crashed), so that every table it touched is as it was before the session; tables of sessions
// saved earlier keep their rows. The backup is checked whole before anything is changed. The
// playback writes each file under a temporary name and renames it, and removes the backup only at
// the end, so a process that ends during the playback leaves a backup that the next open plays
// back again.
//
// A table whose copy in the backup is incomplete (a file missing or cut short) while the table
// itself is whole was being copied when the process ended: GDAL changes a table only after its
// copy is complete, so the table is as it was and the copy is dropped (*dropped).
//
// The backup is removed only once the renames of the playback are forced onto the disk: a power cut
// after the removal then finds every table played back. Where that forcing fails, the backup stays and
// the open is refused; the next open plays it back again. The removal is a rename to the obsolete
// folder, forced in turn; where that forcing fails (*removalNotForced: its errno), the obsolete folder
// stays whole (a power cut may bring the backup back whole, never in part), and the caller opens the
// geodatabase only for reading, so that no later save is written over by a backup a power cut brings
// back. The next open removes the obsolete folder.
//
// On success *restored holds the table file names (a0000000N) played back. The workspace must
// hold its edit lock.
Status restoreBackup(const QString& gdbPath, const QString& folder, QStringList* restored, QStringList* dropped,
                     int* removalNotForced)
{
    const QString backup = folder + u'/' + QLatin1String(kBackupFolder);
    QMap<QString, QStringList> groups;
    if (Status s = readBackup(gdbPath, folder, backup, groups, dropped); !s.ok())
        return s;

    // Table files left by a playback that was itself cut short.
    static const QRegularExpression restoring(QStringLiteral("^a[0-9a-fA-F]{8}\\.[^.]+\\.restoring$"));
    for (const QString& f : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (restoring.match(f).hasMatch())
            QFile::remove(folder + u'/' + f);
    const QStringList current = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (auto it = groups.constBegin(); it != groups.constEnd(); ++it) {
        if (Status s = playBackTable(gdbPath, folder, backup, it.key(), it.value(), current); !s.ok())
            return s;
        restored->append(it.key());
    }
    if (const int e = staging_syncFolder(folder))
        return Status::error(
            StatusCode::Failed,
            QStringLiteral("Die Geodatabase \"%1\" konnte nicht auf den Stand vor der nicht beendeten "
                           "Bearbeitung zurückgesetzt werden (%2: %3). Die Sicherung im Ordner \"%4\" bleibt "
                           "erhalten; das nächste Öffnen versucht es erneut.")
                .arg(gdbPath, folder, platform_errnoText(e), backup));
    const QString obsolete = folder + u'/' + QLatin1String(kObsoleteFolder);
    if (::rename(QFile::encodeName(backup).constData(), QFile::encodeName(obsolete).constData()) != 0) {
        removeTree(backup);
        return Status::success();
    }
    if (const int e = staging_syncFolder(folder)) {
        *removalNotForced = e;
        trace(1, QStringLiteral("The removal of the backup of %1 cannot be forced onto the disk (%2); the folder %3 "
                                "stays until the next open")
                     .arg(gdbPath, platform_errnoText(e), obsolete));
        return Status::success();
    }
    removeTree(obsolete);
    return Status::success();
}

} // namespace

// Looks for what an edit session that a process never ended left in the folder of a geodatabase
// that can be written, before GDAL opens it (GDAL opens such a geodatabase only for reading).
// A backup whose session may still be running in another program (a lock that is not stale) is
// left alone, and the geodatabase opens for reading only (*readOnlyReason). Otherwise the backup
// is played back under this workspace's edit lock; *done then tells what was done. An error
// means that the backup cannot be played back; nothing was changed then.
Status recoverInterruptedSession(WorkspaceImpl& ws, QString* done, QString* readOnlyReason, RecoveredRun* run)
{
    const QString folder = ws.realPath;
    const QString obsolete = folder + u'/' + QLatin1String(kObsoleteFolder);
    if (pathExists(obsolete)) {
        removeTree(obsolete);
        trace(2, QStringLiteral("Backup of an ended edit session removed from %1").arg(ws.path));
    }
    const QString backup = folder + u'/' + QLatin1String(kBackupFolder);
    if (!pathExists(backup))
        return Status::success();
    const QFileInfo bi(backup);
    // An empty folder (or one with nothing but the file that names its run) is what the end of a save
    // leaves when its process ends right before it removes the folder (every file of it gone): there is
    // nothing to complete nor to drop, and nothing to say. While the program of a lock that is not stale
    // may still run, the folder is its own, made for a session it begins or left by a save it is ending:
    // the geodatabase is left to it and opens for reading, as beside any program that edits it.
    if (bi.isDir() && !bi.isSymLink() && staging_holdsNothing(backup)) {
        const Status lock = ws.acquireWriteLock();
        if (lock.code == StatusCode::Locked) {
            *readOnlyReason = lock.message;
            trace(1, QStringLiteral("The empty session folder in %1 left alone: %2").arg(ws.path, lock.message));
        } else if (lock.ok() && staging_removeFolderHoldingNothing(backup)) {
            trace(2, QStringLiteral("The empty folder of an ended edit session removed from %1").arg(ws.path));
        }
        return Status::success();
    }
    // Whether the program whose save is left is known to have ended: its lock is still there and this
    // computer judges it stale (the lock goes when this open takes its own). A lock removed by hand (as
    // messages advise where a program cannot be judged) leaves that program's writes possibly under way.
    bool ownerEnded = false;
    if (SaveOwner owner; staging_saveOwner(folder, &owner) && owner.named)
        ownerEnded = pathExists(folder + u'/' + owner.lockFile) && lock_isStale(folder, owner.lockFile);

    const Status lock = ws.acquireWriteLock();
    if (lock.code == StatusCode::Locked) {
        *readOnlyReason = lock.message;
        trace(1, QStringLiteral("Backup of an edit session in %1 left alone: %2").arg(ws.path, lock.message));
        return Status::success();
    }
    if (!lock.ok())
        return Status::error(StatusCode::Failed, refusal(ws.path, backup, lock.message));
    QStringList restored;
    QStringList dropped;
    QString note;
    bool completed = false;
    bool staged = false;
    Status s;
    if (!bi.isSymLink() && bi.isDir() && staging_isSessionFolder(backup)) {
        // A session of this layer: the tables are as last saved, or a save was being completed.
        staged = true;
        LeftSession left;
        s = staging_recover(folder, ownerEnded, &left);
        if (!s.ok())
            s = Status::error(StatusCode::Failed, leftSessionRefusal(ws.path, backup, left, s.message));
        restored = left.tables;
        note = left.note;
        completed = left.saving;
        if (run) {
            run->note = note.trimmed();
            run->lockFile = completed && !left.lockFile.isEmpty() ? left.lockFile : left.runLockFile;
            run->recovered = s.ok();
        }
        if (s.ok() && left.removalNotForced != 0) {
            // A power cut could bring the record back, and the next open would write it over whatever
            // this one saves: this open only reads.
            *readOnlyReason = QStringLiteral(
                                  "Das unterbrochene Speichern der Geodatabase \"%1\" wurde vervollständigt, aber "
                                  "das Entfernen seiner Aufzeichnung aus dem Ordner \"%2\" kann nicht auf den "
                                  "Datenträger gebracht werden (%3). Damit ein Stromausfall diese Aufzeichnung nicht "
                                  "zurückbringt und sie über spätere Speicherungen geschrieben wird, wird die "
                                  "Geodatabase bis zu ihrem nächsten Öffnen nur gelesen.")
                                  .arg(ws.path, backup, platform_errnoText(left.removalNotForced));
            trace(1, *readOnlyReason);
        }
    } else {
        int removalNotForced = 0;
        s = restoreBackup(ws.path, folder, &restored, &dropped, &removalNotForced);
        if (s.ok() && removalNotForced != 0) {
            *readOnlyReason = QStringLiteral(
                                  "Die Geodatabase \"%1\" wurde auf den Stand vor der nicht beendeten Bearbeitung "
                                  "zurückgesetzt, aber das Entfernen ihrer Sicherung aus dem Ordner \"%2\" kann nicht "
                                  "auf den Datenträger gebracht werden (%3). Damit ein Stromausfall diese Sicherung "
                                  "nicht zurückbringt und das nächste Öffnen sie über spätere Speicherungen schreibt, "
                                  "wird die Geodatabase bis zu ihrem nächsten Öffnen nur gelesen.")
                                  .arg(ws.path, folder, platform_errnoText(removalNotForced));
            trace(1, *readOnlyReason);
        }
    }
    if (!s.ok()) {
        ws.releaseWriteLock();
        trace(1, s.message);
        return s;
    }
    const auto namesOf = [&](const QStringList& stems) { return tableNamesOf(folder, stems); };
    if (completed)
        *done = QStringLiteral("Die Geodatabase \"%1\" wurde gerade gespeichert, als das Programm beendet wurde. Das "
                               "Speichern der Tabellen %2 wurde jetzt vervollständigt.")
                    .arg(ws.path, namesOf(restored));
    else if (staged)
        // The session was never saved: nothing of it reached the tables, so nothing was reset.
        *done = restored.isEmpty()
                  ? QStringLiteral("Die Geodatabase \"%1\" enthielt eine Bearbeitung, die nicht gespeichert wurde "
                                   "(das Programm wurde während der Bearbeitung beendet); sie hatte noch keine "
                                   "Tabelle geändert und wurde verworfen. Die Tabellen sind so, wie sie zuletzt "
                                   "gespeichert wurden; was vorher gespeichert wurde, bleibt erhalten.")
                        .arg(ws.path)
                  : QStringLiteral("Die Geodatabase \"%1\" enthielt eine Bearbeitung der Tabellen %2, die nicht "
                                   "gespeichert wurde (das Programm wurde während der Bearbeitung beendet); sie "
                                   "wurde verworfen. Die Tabellen sind so, wie sie zuletzt gespeichert wurden; was "
                                   "vorher gespeichert wurde, bleibt erhalten.")
                        .arg(ws.path, namesOf(restored));
    else if (restored.isEmpty())
        *done = QStringLiteral("Die Geodatabase \"%1\" enthielt die Sicherung einer Bearbeitung, die nicht beendet "
                               "wurde; keine Tabelle war verändert. Die Sicherung wurde entfernt.")
                    .arg(ws.path);
    else
        *done = QStringLiteral("Die Geodatabase \"%1\" enthielt eine Bearbeitung, die nicht beendet wurde (das "
                               "Programm wurde während der Bearbeitung beendet). Die Tabellen %2 wurden auf den "
                               "Stand vor dieser Bearbeitung zurückgesetzt; was vorher gespeichert wurde, bleibt "
                               "erhalten.")
                    .arg(ws.path, namesOf(restored));
    if (!dropped.isEmpty())
        *done += QStringLiteral(" Die unvollständige Kopie der Tabellen %1 in der Sicherung wurde verworfen; diese "
                                "Tabellen waren noch nicht verändert.")
                     .arg(namesOf(dropped));
    // (The session's note is told by the caller, where it takes the note of the session's run.)
    if (!note.trimmed().isEmpty() && !run)
        *done += u' ' + note.trimmed();
    trace(1, *done);
    return Status::success();
}

} // namespace gdb

// What a process left behind in a session folder: the next open completes a save from its commit
// record (or drops a session never saved) and removes the folder; the reads of a session folder for an
// open that cannot write it and for another process that waits for a save.
// What holds after a kill, a power cut and for other readers: the head of gdbstaging.cpp.

#include "platform/gdb/gdbstagingprivate.h"
#include "platform/safefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gdb {

QString staging_runLockOf(QByteArrayView bytes)
{
    if (bytes.size() > 1024)
        return QString();
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString run = utf8.decode(bytes);
    if (utf8.hasError() || !run.startsWith(QLatin1String("_gdb.")) || !run.endsWith(QLatin1String(".ed.lock"))
        || !isSessionFileName(run.chopped(5)))
        return QString();
    return run;
}

bool staging_holdsNothing(const QString& folder)
{
    const QFileInfo fi(folder);
    if (!fi.isDir() || fi.isSymLink())
        return false;
    const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                       | QDir::NoDotAndDotDot);
    return entries.isEmpty() || entries == QStringList{QLatin1String(kRunFile)};
}

bool staging_removeFolderHoldingNothing(const QString& folder)
{
    if (!staging_holdsNothing(folder))
        return false;
    QFile::remove(folder + u'/' + QLatin1String(kRunFile));
    return QDir(folder + QStringLiteral("/..")).rmdir(QFileInfo(folder).fileName());
}

bool staging_isSessionFolder(const QString& folder)
{
    const QDir dir(folder);
    for (const char* f : {kMarkerFile, kCommitFile, kFilesFile})
        if (QFileInfo::exists(folder + u'/' + QLatin1String(f)))
            return true;
    return !dir.entryList({QStringLiteral("*") + QLatin1String(kStagedSuffix)},
                          QDir::Files | QDir::Hidden | QDir::System)
                .isEmpty();
}

namespace {

// Completes the save of a session of the earliest form (whole copies renamed into place).
Status recoverCopies(const QString& gdbRealPath, const QString& folder, const QByteArray& bytes, LeftSession* left)
{
    const qsizetype noteAt = bytes.indexOf("\nnote\n");
    const auto damaged = [&] {
        left->damage = QStringLiteral("sie ist nicht lesbar");
        return Status::error(StatusCode::Failed, QStringLiteral("Unreadable commit record in %1").arg(folder));
    };
    if (noteAt < 0)
        return damaged();
    const QList<QByteArray> lines = bytes.left(noteAt).split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& l = lines[i];
        const QString name = QString::fromUtf8(l.mid(l.indexOf(' ') + 1));
        if (!isSessionFileName(name) || !(l.startsWith("put ") || l.startsWith("remove ")))
            return damaged();
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& l = lines[i];
        const QString name = QString::fromUtf8(l.mid(l.indexOf(' ') + 1));
        if (l.startsWith("remove ")) {
            ::unlink(disk_native(gdbRealPath + u'/' + name).constData());
            continue;
        }
        const QString copy = folder + u'/' + name + QLatin1String(kStagedSuffix);
        if (QFileInfo::exists(copy)
            && ::rename(disk_native(copy).constData(), disk_native(gdbRealPath + u'/' + name).constData()) != 0) {
            left->failedFile = name;
            left->failedError = errno;
            return Status::error(StatusCode::Failed, QStringLiteral("%1 cannot be put in place").arg(name));
        }
        addTableOf(left->tables, name);
    }
    left->note = readRecordHead(bytes).note;
    return Status::success();
}

// Reads a file of a session folder (the commit record, the marker, the list of files, the hint of a
// pending save) from its beginning, at most limit bytes: 0, ENOENT when there is none, or the errno of
// what keeps it from being read. The one opener of these files: it follows no link, reads regular files
// only and never waits (a FIFO in a file's place is refused at once, as anything else that is no
// regular file is). *st (when given) gets the file's status.
int readSessionFile(const QString& path, qint64 limit, QByteArray* bytes, struct stat* st = nullptr)
{
    bytes->clear();
    SafeFile f(path, SafeFileMode::Read);
    if (!f)
        return f.error();
    if (st && ::fstat(f.handle(), st) != 0)
        return errno;
    return f.readUpTo(limit, bytes) ? 0 : f.error();
}

} // namespace

QString record_readErrorText(int error)
{
    switch (error) {
    case ELOOP:
        return QStringLiteral("an ihrer Stelle steht eine symbolische Verknüpfung");
    case EISDIR:
        return QStringLiteral("an ihrer Stelle steht ein Ordner");
    case EINVAL:
        return QStringLiteral("an ihrer Stelle steht keine gewöhnliche Datei");
    case EFBIG:
        return QStringLiteral("sie ist größer als der Arbeitsspeicher dieses Computers");
    default:
        return platform_errnoText(error);
    }
}

namespace {

// How much of the beginning of a commit record (or of a list of files) is read for its head alone: its
// note, for a folder that cannot be written.
constexpr qint64 kRecordHeadBytes = 1 << 24;
// How much of a commit record that is not whole is read: its readable part, for the message that says
// what the tables' files show of it.
constexpr qint64 kRecordBeginningBytes = qint64(1) << 26;

// The largest commit record this computer can complete: a record holds what its session kept in the
// memory of its process, and the next open reads it into memory to write it, so one larger than this
// computer's memory cannot be completed here (on a computer with more memory it can).
qint64 largestReadableRecord()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? qint64(pages) * pageSize : std::numeric_limits<qint64>::max();
}

// Whether the closing line of a record of the current form of size bytes, among the last bytes of it
// (tail), states the record's length before it: "check <length> <sha1>", the length being where the
// line begins less the line end before it. Only then can the record be whole.
bool closingLineFits(const QByteArray& tail, qint64 size)
{
    if (tail.size() < 2 || !tail.endsWith('\n'))
        return false;
    const qsizetype begin = tail.lastIndexOf('\n', tail.size() - 2) + 1;
    if (begin == 0)
        return false;
    const QList<QByteArray> check = tail.mid(begin, tail.size() - 1 - begin).split(' ');
    bool ok = false;
    const qint64 length = check.size() == 3 && check[0] == "check" ? check[1].toLongLong(&ok) : -1;
    return ok && length == size - (tail.size() - begin) - 1;
}

// Reads the commit record of a session folder: 0, ENOENT when there is none, or the errno of what keeps
// it from being read (something else in its place, no permission, a failing disk, too many open files,
// a record larger than this computer can complete: EFBIG, memory that cannot be had: ENOMEM). The read
// is bounded by what the record says of itself: of one whose first line is of no form known, and of one
// of the current form whose closing line does not state its size (it is not whole), only the beginning
// is read (*whole false), for the message; any other is read whole (*whole), within what this computer
// can complete.
int readRecordFile(const QString& folder, QByteArray* bytes, bool* whole)
{
    bytes->clear();
    *whole = false;
    if (const int e = disk_fault("read", QLatin1String(kCommitFile)))
        return e;
    SafeFile f(folder + u'/' + QLatin1String(kCommitFile), SafeFileMode::Read);
    struct stat st;
    if (!f)
        return f.error();
    if (::fstat(f.handle(), &st) != 0)
        return errno;
    const qint64 size = st.st_size;
    // Its first line, and its last bytes, which hold the whole closing line (at most 6 + 19 + 1 + 40 + 1
    // bytes) of a record of the current form.
    QByteArray first(qsizetype(std::min<qint64>(size, qint64(std::strlen(kRecordHead)))), Qt::Uninitialized);
    QByteArray tail(qsizetype(std::min<qint64>(size, 80)), Qt::Uninitialized);
    for (auto [part, at] : {std::pair{&first, qint64(0)}, std::pair{&tail, size - tail.size()}}) {
        const qint64 n = preadAll(f.handle(), part->data(), part->size(), at);
        if (n < 0)
            return errno;
        part->resize(qsizetype(n));
    }
    const bool known = first == kRecordHead || first == kRecordHead2 || first == kRecordHead1;
    if (!known || (first == kRecordHead && !closingLineFits(tail, size)))
        return f.readUpTo(kRecordBeginningBytes, bytes) ? 0 : f.error();
    if (size > largestReadableRecord())
        return EFBIG;
    if (!f.readUpTo(size, bytes))
        return f.error();
    *whole = true;
    return 0;
}

// What the files of the tables that a damaged record of the current form names show of its save, for
// the message of the open: checked, not derived. The readable part of the record (its file lines, and
// its steps up to the first that cannot be read) gives the header the save writes into the row file
// and the offset file of each table; the files in place are compared with them, and a row file longer
// than its header states holds rows that the save appended and its header does not count yet. Only
// the files of the geodatabase folder that the record names are read; nothing is written.
void checkDamagedSave(const QString& gdbRealPath, const QByteArray& bytes, LeftSession* left)
{
    Record r;
    const RecordHead h = readRecordHead(bytes);
    r.plan.files = h.files;
    qsizetype at = h.dataAt;
    bool ok = false;
    const qint64 count = h.opening.startsWith("steps ") ? h.opening.mid(6).toLongLong(&ok) : 0;
    if (ok && count > 0)
        readSteps(bytes, &at, bytes.size(), count, &r.plan);
    // The writes of the save into the headers of the files (the fields GDAL changed in them).
    QHash<int, QList<Step>> headWrites;
    for (const Step& st : std::as_const(r.plan.steps))
        if (st.kind == Step::Write && st.offset < kRowFileHeader)
            headWrites[st.file].append(st);
    QStringList stems;
    for (const QString& name : std::as_const(r.plan.files))
        addTableOf(stems, name);
    for (const QString& stem : std::as_const(stems)) {
        bool newHead = false; // a main file carries the header the save writes
        bool oldHead = false; // one carries another header
        bool longer = false;  // the row file is longer than its header states
        bool known = false;   // the record tells the header of a main file
        for (const bool rows : {true, false}) {
            const QString name = stem + QLatin1String(rows ? ".gdbtable" : ".gdbtablx");
            const qint64 headSize = rows ? kRowFileHeader : kOffsetFileHeader;
            QFile f(gdbRealPath + u'/' + name);
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QByteArray head = f.read(headSize);
            bool wanted = false;
            bool same = true;
            for (const Step& w : headWrites.value(int(r.plan.files.indexOf(name)))) {
                if (w.offset >= headSize)
                    continue;
                const qint64 n = std::min(w.length, headSize - w.offset);
                wanted = true;
                same = same && head.mid(w.offset, n) == QByteArrayView(w.data, n);
            }
            known = known || wanted;
            newHead = newHead || (wanted && same);
            oldHead = oldHead || (wanted && !same);
            if (rows && head.size() == kRowFileHeader)
                longer = qint64(qFromLittleEndian<quint64>(head.constData() + 24)) < f.size();
        }
        if (newHead && !oldHead && !longer)
            left->tablesWithSave << stem;
        else if (newHead || longer)
            left->tablesWithPartOfSave << stem;
        else if (known)
            left->tablesWithoutSave << stem;
        else
            left->tablesUnchecked << stem;
    }
}

// The lock file a commit record names as the lock of its save ('' when it names none).
QString savedLockOf(const QByteArray& bytes)
{
    SaveOwner owner;
    staging_parseSaveOwner(bytes.left(qsizetype(std::strlen(kRecordHead)) + 1024), &owner);
    return owner.lockFile;
}

// Writes the files a save writes anew before it is completed by another program than the one that wrote
// it: each is copied under another name (".<name>.renew"), forced onto the disk and renamed over itself,
// with its permissions and group, and the folder is forced at the end. A write of that program that is
// still under way (a write that hangs on a share, its program taken for ended by the user as a message
// advised) then lands in a file that the geodatabase no longer holds, never over the completion or a
// later save. A file the save makes, and is not there yet, is nothing to copy. 0 or the errno (*failed:
// the file); a copy cut short is removed by the next one.
int renewFiles(const QString& gdbRealPath, const QStringList& files, QString* failed)
{
    bool renewed = false;
    for (const QString& name : files) {
        const QString path = gdbRealPath + u'/' + name;
        const QString temp = gdbRealPath + u'/' + u'.' + name + QStringLiteral(".renew");
        *failed = name;
        const int in = ::open(disk_native(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (in < 0 && errno == ENOENT)
            continue;
        if (in < 0)
            return errno;
        struct stat st;
        const int statError = ::fstat(in, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : 0;
        if (statError != 0) {
            ::close(in);
            return statError;
        }
        int error = diskRemove(temp);
        DiskFile out;
        if (error == 0 || error == ENOENT)
            error = out.create(temp);
        if (error == 0 && ::fchmod(out.fd(), st.st_mode & 07777) != 0)
            error = errno;
        if (error == 0 && ::fchown(out.fd(), uid_t(-1), st.st_gid) != 0)
            trace(2, QStringLiteral("%1 keeps the group of this process: %2").arg(temp, reasonOf(errno)));
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        for (qint64 at = 0; error == 0;) {
            const qint64 n = preadAll(in, buffer.data(), buffer.size(), at);
            if (n < 0)
                error = errno;
            else if (n == 0)
                break;
            else
                error = out.write(at, buffer.constData(), n);
            at += std::max<qint64>(n, 0);
        }
        ::close(in);
        if (error == 0)
            error = out.sync();
        if (const int closed = out.close(); error == 0)
            error = closed;
        if (error == 0)
            error = diskRename(temp, path);
        if (error != 0) {
            diskRemove(temp);
            return error;
        }
        renewed = true;
    }
    failed->clear();
    return renewed ? diskSyncFolder(gdbRealPath) : 0;
}

// Completes a save from its commit record (of the second form or the current one): writes its steps
// again, forces the files onto the disk, removes the files it removes and forces the folder onto the
// disk.
Status completeSave(const QString& gdbRealPath, const Record& r, LeftSession* left)
{
    left->note = r.note;
    bool made = false;
    QString failed;
    int error = takeSteps(gdbRealPath, r.plan, nullptr, &made, &failed);
    if (error == 0 && (error = removeAndForceFolder(gdbRealPath, r.plan.remove, made)) != 0)
        failed = QFileInfo(gdbRealPath).fileName();
    if (error != 0) {
        left->failedFile = failed;
        left->failedError = error;
        return Status::error(StatusCode::Failed, QStringLiteral("%1 cannot be written").arg(failed));
    }
    for (const QString& f : r.plan.files)
        addTableOf(left->tables, f);
    return Status::success();
}

} // namespace

Status staging_recover(const QString& gdbRealPath, bool ownerEnded, LeftSession* left)
{
    const QString folder = staging_folder(gdbRealPath);
    QByteArray bytes;
    if (const int e = readSessionFile(folder + u'/' + QLatin1String(kMarkerFile), 1 << 20, &bytes); e == 0)
        left->note = QString::fromUtf8(bytes);
    else if (e != ENOENT)
        trace(2, QStringLiteral("The note of the edit session left in %1 cannot be read: %2").arg(folder, reasonOf(e)));
    // The run the session was of: a lock file's name in the geodatabase folder, nothing else.
    if (readSessionFile(folder + u'/' + QLatin1String(kRunFile), 1024, &bytes) == 0)
        left->runLockFile = staging_runLockOf(bytes);
    bool whole = false;
    int unreadable = readRecordFile(folder, &bytes, &whole);
    Record r;
    if (unreadable == 0) {
        // Where the memory to take in its steps cannot be had all the same, the record cannot be read.
        try {
            if (!whole && bytes.startsWith(kRecordHead)) {
                r.version = 3;
                r.damage = QStringLiteral("sie ist unvollständig");
            } else {
                r = parseRecord(bytes, gdbRealPath);
            }
        } catch (const std::bad_alloc&) {
            unreadable = ENOMEM;
        }
    }
    if (unreadable != 0 && unreadable != ENOENT) {
        // Only a record that is not there means that no save was under way. One that cannot be read is
        // the only means to complete its save: nothing is written and nothing removed.
        left->saving = true;
        left->recordError = unreadable;
        left->damage = QStringLiteral("sie ist nicht lesbar: %1").arg(record_readErrorText(unreadable));
        return Status::error(StatusCode::Failed,
                             QStringLiteral("Unreadable commit record in %1: %2").arg(folder, reasonOf(unreadable)));
    }
    if (unreadable == 0) {
        // The save was under way: its changes are written (again) now.
        left->saving = true;
        if (r.version == 1) {
            if (Status s = recoverCopies(gdbRealPath, folder, bytes, left); !s.ok())
                return s;
        } else if (!r.damage.isEmpty()) {
            // Never written in part: the files in place stay as they are.
            left->damage = r.damage;
            left->recordWholeBeforeWrites = r.version == 3;
            if (r.version == 3)
                checkDamagedSave(gdbRealPath, bytes, left);
            return Status::error(StatusCode::Failed, QStringLiteral("Damaged commit record in %1").arg(folder));
        } else if (const int e = forceRecord(folder, gdbRealPath)) {
            // The record is on the disk before any file in place is written, also where the save that
            // wrote it could not force it there (it was left pending).
            left->failedFile = QLatin1String(kSessionFolder);
            left->failedError = e;
            return Status::error(
                StatusCode::Failed,
                QStringLiteral("The commit record in %1 cannot be forced onto the disk: %2").arg(folder, reasonOf(e)));
        } else {
            left->lockFile = savedLockOf(bytes);
            QString failed;
            if (!ownerEnded) {
                // Its program is not known to have ended: a write of it may still be under way.
                if (const int e = renewFiles(gdbRealPath, r.plan.files, &failed)) {
                    left->failedFile = failed;
                    left->failedError = e;
                    return Status::error(StatusCode::Failed, QStringLiteral("%1 cannot be written anew").arg(failed));
                }
            }
            if (Status s = completeSave(gdbRealPath, r, left); !s.ok())
                return s;
        }
    } else {
        if (readSessionFile(folder + u'/' + QLatin1String(kFilesFile), kRecordHeadBytes, &bytes) == 0)
            for (const QByteArray& line : bytes.split('\n'))
                addTableOf(left->tables, QString::fromUtf8(line));
        for (const QString& f : QDir(folder).entryList({QStringLiteral("*") + QLatin1String(kStagedSuffix)},
                                                       QDir::Files | QDir::Hidden | QDir::System, QDir::Name))
            addTableOf(left->tables, f);
    }
    DiskFolder left_;
    QString rest;
    if (const int e = left_.open(folder); e != 0 && e != ENOENT)
        rest = QStringLiteral("%1 (%2)").arg(folder, reasonOf(e));
    else if (e == 0)
        rest = removeSessionFolder(left_, left->saving, &left->removalNotForced);
    if (!rest.isEmpty())
        return Status::error(StatusCode::Failed,
                             QStringLiteral("Der Ordner \"%1\" kann nicht entfernt werden: %2").arg(folder, rest));
    return Status::success();
}

void staging_inspect(const QString& gdbRealPath, LeftSession* left)
{
    const QString folder = staging_folder(gdbRealPath);
    // A commit record, readable or not, means that the save may have begun; so does anything at its
    // place, or a place that cannot be looked at. Its note is the newer.
    QByteArray bytes;
    const int record = readSessionFile(folder + u'/' + QLatin1String(kCommitFile), kRecordHeadBytes, &bytes);
    left->saving = record != ENOENT;
    if (left->saving) {
        if (record == 0)
            left->note = readRecordHead(bytes).note;
    } else if (readSessionFile(folder + u'/' + QLatin1String(kMarkerFile), kRecordHeadBytes, &bytes) == 0) {
        left->note = QString::fromUtf8(bytes);
    }
    if (readSessionFile(folder + u'/' + QLatin1String(kRunFile), 1024, &bytes) == 0)
        left->runLockFile = staging_runLockOf(bytes);
}

QString staging_shownNote(const QString& gdbRealPath, const LeftSession& left)
{
    const QString note = left.note.trimmed();
    if (note.isEmpty())
        return QString();
    const QString run = left.runLockFile.isEmpty() ? left.lockFile : left.runLockFile;
    QString problem;
    const QByteArray list = run.isEmpty() ? QByteArray() : runList_read(gdbRealPath, run, &problem);
    return u' ' + editNote_told(note, list, problem, false).trimmed();
}

CommitRecordReading readCommitRecord(const QByteArray& bytes, const QString& gdbFolder)
{
    CommitRecordReading out;
    const Record r = parseRecord(bytes, gdbFolder);
    out.form = r.version;
    out.damage = r.damage;
    out.note = r.note;
    out.headNote = readRecordHead(bytes.left(kRecordHeadBytes)).note;
    out.files = r.plan.files;
    out.steps = int(r.plan.steps.size());
    for (const Step& st : r.plan.steps)
        if (st.kind == Step::Write)
            out.writes.append({st.file, st.offset, st.length, qint64(st.data - r.bytes.constData())});
    if (r.version == 3 && !r.damage.isEmpty()) {
        LeftSession left;
        checkDamagedSave(gdbFolder, bytes, &left);
        out.tablesNamed = left.tablesWithSave + left.tablesWithPartOfSave + left.tablesWithoutSave
                        + left.tablesUnchecked;
    }
    return out;
}

void staging_step(const char* name)
{
    disk_step(name);
}

bool staging_saveUnderWay(const QString& gdbRealPath)
{
    return pathExists(staging_folder(gdbRealPath) + u'/' + QLatin1String(kCommitFile));
}

void staging_parseSaveOwner(const QByteArray& head, SaveOwner* owner)
{
    const QByteArray line = readRecordHead(head).lock;
    if (line.isNull())
        return;
    const qsizetype gap1 = line.indexOf(' ');
    const qsizetype gap2 = gap1 < 0 ? -1 : line.indexOf(' ', gap1 + 1);
    bool ok = false;
    const qint64 pid = gap1 < 0 ? 0 : line.left(gap1).toLongLong(&ok);
    const QString lock = gap2 < 0 ? QString() : QString::fromUtf8(line.mid(gap1 + 1, gap2 - gap1 - 1));
    // A lock file directly in the geodatabase folder, nothing else.
    if (!ok || pid <= 0 || lock.isEmpty() || lock.contains(u'/') || lock.contains(u'\\') || lock.startsWith(u'.')
        || !(lock.endsWith(QLatin1String(".ed.lock")) || lock.endsWith(QLatin1String(".wr.lock"))))
        return;
    owner->named = true;
    owner->process = pid;
    owner->lockFile = lock;
    owner->computer = QString::fromUtf8(line.mid(gap2 + 1));
}

bool staging_saveOwner(const QString& gdbRealPath, SaveOwner* owner)
{
    *owner = SaveOwner();
    const QString folder = staging_folder(gdbRealPath);
    const QString record = folder + u'/' + QLatin1String(kCommitFile);
    // The lock line follows the first line, and a line of a lock file's name and a computer's name
    // is short.
    QByteArray head;
    struct stat st;
    const int error = readSessionFile(record, qsizetype(std::strlen(kRecordHead)) + 1024, &head, &st);
    // Something that is no record in its place (a link, a FIFO) is there all the same: it names nobody.
    if (error == ENOENT || (error != 0 && ::lstat(disk_native(record).constData(), &st) != 0))
        return false;
    owner->stamp = QByteArray::number(quint64(st.st_ino)) + ' ' + QByteArray::number(qint64(st.st_size)) + ' '
                 + QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.' + QByteArray::number(qint64(st.st_mtim.tv_nsec));
    if (error != 0)
        return true;
    staging_parseSaveOwner(head, owner);
    if (!owner->named)
        return true;
    QByteArray pending;
    owner->pending = readSessionFile(folder + u'/' + QLatin1String(kPendingFile), 4096, &pending) == 0
                  && QString::fromUtf8(pending) == owner->lockFile;
    return true;
}

} // namespace gdb

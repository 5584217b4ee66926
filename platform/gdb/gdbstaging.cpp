// Edit sessions of file geodatabases on the changes they wrote.
//
// While a session is open, GDAL's writes never reach the files of the geodatabase. The file system
// layer under GDAL (gdbkeepglobalid.cpp) asks here where each access to a file goes:
//  - the first write of the session to a file takes note of the file in place (it is then
//    "staged"); every write keeps its bytes in the session, and every read of the file is answered
//    with what the session wrote over the file in place;
//  - a file GDAL makes anew (or empties) exists in the session only; a file GDAL removes is only
//    marked as removed (opens then find no file).
// So the session holds what it wrote, not copies of whole files, and a save costs what the session
// wrote, however large the tables are.
//
// Saving the session writes a commit record into the session folder: the files it changes, in the
// order a save writes them, and every byte range the session wrote, with the new size of each file.
// Then it writes the ranges into the files in place, file by file: per table the row file before the
// offset file, and within a file the bytes past the old end first, the header last, so that a reader
// finds the rows a file adds only once they are there. The next open of the geodatabase writes a
// commit record found in the session folder again (which changes nothing where it was written
// before), so a process that ends at any moment leaves the geodatabase as last saved or with the save
// completed by the next open. Programs that read the geodatabase meanwhile see it as last saved,
// except during the writing of a save, which takes as long as writing what the session changed.
// Discarding a session drops what it wrote.
//
// A save that fails while it writes the files puts back what it wrote (this process keeps the bytes
// it overwrote) and removes its commit record: it is not saved. Where that cannot be done it writes
// the files again to the end, and where that fails too it counts as saved and leaves its commit
// record for the next open; the caller is told which.
//
// The session folder is GDAL's transaction backup folder: GDAL programs refuse to write a
// geodatabase that holds one, so none writes while a session is open. It holds a marker file with the
// session's note for the user, the names of the files the session wrote (for the message of the next
// open should the process end), and, while a save writes the files, the commit record. A session
// folder without the marker, the commit record or copies is a backup of GDAL's own transactions
// (gdbbackup.cpp plays those back).
//
// A session that met a write error (a full disk, a file that could not be staged) is not saved.

#include "platform/gdb/gdbprivate.h"
#include "platform/safefile.h"
#include "platform/system.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gdb {

namespace {

const char kSessionFolder[] = ".ogrtransaction_backup";
const char kMarkerFile[] = "edit-session";
const char kFilesFile[] = "edit-session.files";
const char kCommitFile[] = "edit-session.commit";
const char kCommitTempFile[] = "edit-session.commit.new";
// Sessions kept whole copies of the files they wrote before, which a save renamed into place; such a
// session left behind is still completed or dropped at the next open.
const char kStagedSuffix[] = ".staged";
const char kReplacedSuffix[] = ".replaced";

std::atomic<EditSessionStepHook> g_stepHook{nullptr};
std::atomic<EditSessionFaultHook> g_faultHook{nullptr};

void step(const char* name, const QString& file = QString())
{
    if (EditSessionStepHook hook = g_stepHook.load())
        hook(name, file);
}

// The error a test makes the step fail with; 0 when none.
int fault(const char* name, const QString& file)
{
    const EditSessionFaultHook hook = g_faultHook.load();
    return hook ? hook(name, file) : 0;
}

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// The files of a geodatabase folder that a session may write or remove: table files (a0000000N.*)
// and GDAL's other files directly in the folder; never lock files, folders or hidden entries.
bool isSessionFileName(const QString& name)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]*$"));
    return re.match(name).hasMatch() && !name.endsWith(QLatin1String(".lock")) && !name.endsWith(QLatin1String(kStagedSuffix))
           && !name.endsWith(QLatin1String(kReplacedSuffix));
}

QString reasonOf(int error)
{
    return platform_errnoText(error);
}

// What a session wrote to one file.
struct Overlay {
    WorkspaceImpl::FileStamp stamp;         // the file in place when the session first wrote it (size -1: none)
    qint64 base = 0;                        // below this offset the file in place shows where nothing was written
    qint64 size = 0;                        // the size of the file in the session
    int fd = -1;                            // the file in place, for reading; -1 when there is none
    std::map<qint64, QByteArray> extents;   // the bytes written, by offset: disjoint and never adjacent

    void write(qint64 pos, const char* data, qint64 n)
    {
        const qint64 end = pos + n;
        auto first = extents.upper_bound(pos);
        if (first != extents.begin()) {
            const auto before = std::prev(first);
            if (before->first + before->second.size() >= pos)
                first = before;
        }
        auto last = first;   // past the last extent that touches [pos, end]
        while (last != extents.end() && last->first <= end)
            ++last;
        if (first == last) {
            extents.emplace(pos, QByteArray(data, n));
        } else if (std::next(first) == last && first->first <= pos) {
            // Within or at the end of one range, as rows are appended: written in place and extended.
            QByteArray& e = first->second;
            const qint64 at = pos - first->first;
            const qint64 inside = std::min<qint64>(n, e.size() - at);
            if (inside > 0)
                std::memcpy(e.data() + at, data, size_t(inside));
            if (inside < n)
                e.append(data + std::max<qint64>(inside, 0), n - std::max<qint64>(inside, 0));
        } else {
            const qint64 start = std::min(pos, first->first);
            const auto back = std::prev(last);
            const qint64 stop = std::max(end, back->first + back->second.size());
            QByteArray merged(stop - start, '\0');
            for (auto it = first; it != last; ++it)
                std::memcpy(merged.data() + (it->first - start), it->second.constData(), size_t(it->second.size()));
            std::memcpy(merged.data() + (pos - start), data, size_t(n));
            extents.erase(first, last);
            extents.emplace(start, std::move(merged));
        }
        size = std::max(size, end);
    }

    // Reads n bytes at pos, which lie within the size; false (errno set) when the file in place
    // cannot be read.
    bool read(qint64 pos, char* out, qint64 n) const
    {
        qint64 done = 0;
        while (done < n) {
            const qint64 at = pos + done;
            auto next = extents.upper_bound(at);
            if (next != extents.begin()) {
                const auto e = std::prev(next);
                const qint64 eEnd = e->first + e->second.size();
                if (at < eEnd) {
                    const qint64 k = std::min(n - done, eEnd - at);
                    std::memcpy(out + done, e->second.constData() + (at - e->first), size_t(k));
                    done += k;
                    continue;
                }
            }
            const qint64 gapEnd = next == extents.end() ? pos + n : std::min(pos + n, next->first);
            qint64 filled = 0;
            if (at < base && fd >= 0) {
                filled = preadAll(fd, out + done, std::min(gapEnd, base) - at, at);
                if (filled < 0)
                    return false;
            }
            std::memset(out + done + filled, 0, size_t(gapEnd - at - filled));
            done = gapEnd - pos;
        }
        return true;
    }

    void truncate(qint64 n)
    {
        extents.erase(extents.lower_bound(n), extents.end());
        if (!extents.empty()) {
            auto& last = *extents.rbegin();
            if (last.first + last.second.size() > n)
                last.second.resize(n - last.first);
        }
        base = std::min(base, n);
        size = n;
    }

    // The offset below which the save first cuts the file in place, or -1: the session cut it below its
    // size (or made it anew).
    qint64 cutTo() const { return base < stamp.size ? base : -1; }

    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    // The file is made anew in the session: nothing of the file in place shows any more.
    void makeEmpty()
    {
        close();
        extents.clear();
        base = size = 0;
    }
};

// What a save overwrote in a file in place, to put it back should the save fail.
struct Undo {
    bool taken = false;
    bool existed = false;
    qint64 size = 0;
    QList<QPair<qint64, QByteArray>> ranges;
};

struct Session {
    QString gdb;                        // absolute folder of the geodatabase
    QString folder;                     // the session folder
    QHash<QString, Overlay> files;      // what the session wrote, by file name in the geodatabase folder
    QSet<QString> removed;              // file names removed in the session
    int ioError = 0;                    // errno of the first failed write, 0 when none
    QString ioErrorFile;
    // Saved, but not every file is written yet: the commit record stays for the next open.
    bool pending = false;
    QStringList put;                    // the files the save writes, in order
    QStringList remove;                 // the files the save removes
    QHash<QString, Undo> undo;          // what the save overwrote, by file name
};

struct Registry {
    QMutex mutex{};
    QHash<QString, Session> sessions;   // by geodatabase folder
};

Registry& registry()
{
    static Registry r;
    return r;
}

std::atomic<quint64> g_generation{1};
std::atomic<int> g_sessionCount{0};

void changed()
{
    g_generation.fetch_add(1);
}

void splitPath(const QString& path, QString* folder, QString* name)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    *folder = slash < 0 ? QString() : path.left(slash);
    *name = slash < 0 ? path : path.mid(slash + 1);
}

// The session a file of a geodatabase folder belongs to; null when none is open or the file is no
// file a session handles. The registry must be locked.
Session* sessionOf(Registry& reg, const QString& path, QString* name)
{
    if (reg.sessions.isEmpty())
        return nullptr;
    QString folder;
    splitPath(path, &folder, name);
    auto it = reg.sessions.find(folder);
    if (it == reg.sessions.end() || !isSessionFileName(*name))
        return nullptr;
    return &it.value();
}

bool isDiskFull(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

void noteError(Session& s, int error, const QString& file)
{
    if (s.ioError == 0 && error != 0) {
        s.ioError = error;
        s.ioErrorFile = file;
        trace(1, QStringLiteral("Write error in the edit session of %1 (%2): %3").arg(s.gdb, file, platform_errnoText(error)));
    }
}

// When the next open completes a save that could not write every file: on a full disk, once there is
// room again (until then it cannot write the files either).
QString onceItCan(int error)
{
    return isDiskFull(error) ? QStringLiteral(", sobald auf ihrem Datenträger wieder Platz ist") : QString();
}

Status ioFailure(const QString& what, int error)
{
    return Status::error(isDiskFull(error) ? StatusCode::DiskFull : StatusCode::Failed,
                         QStringLiteral("%1: %2").arg(what, reasonOf(error)));
}

// Takes note of a file the session writes for the first time: how it is in place now (made: the
// session makes it anew, nothing of the file in place is read). Null (errno set) when that fails;
// the session then remembers the error. The registry must be locked.
Overlay* stage(Session& s, const QString& path, const QString& name, bool made)
{
    if (const int e = fault("stage", name)) {
        noteError(s, e, name);
        errno = e;
        return nullptr;
    }
    Overlay o;
    o.stamp = WorkspaceImpl::stampOf(path, 40);
    if (!made && !s.removed.contains(name)) {
        o.fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (o.fd >= 0 && ::fstat(o.fd, &st) == 0) {
            o.base = o.size = st.st_size;
        } else if (o.fd >= 0 || errno != ENOENT) {
            const int e = errno;
            o.close();
            noteError(s, e, name);
            errno = e;
            return nullptr;
        }
    }
    s.removed.remove(name);
    // The names of the files the session wrote, for the message of the next open should the process
    // end before a save; nothing depends on it otherwise.
    SafeFile list(s.folder + u'/' + QLatin1String(kFilesFile), SafeFileMode::Append, 0644);
    if (!list || !list.writeAll((name + u'\n').toUtf8()))
        trace(2, QStringLiteral("The list of the files of the edit session of %1 lacks %2").arg(s.gdb, name));
    Overlay& placed = s.files[name];
    placed = std::move(o);
    changed();
    step("staged", name);
    return &placed;
}

// The session a write to a file goes to; null (errno set) when none concerns the file, or when the
// session met an error before (it writes nothing more then). The registry must be locked.
Session* writingSession(Registry& reg, const QString& path, QString* name)
{
    Session* s = sessionOf(reg, path, name);
    if (!s || s->ioError != 0) {
        errno = s ? s->ioError : EINVAL;
        return nullptr;
    }
    return s;
}

// The overlay of a file, staged for a write when needed; null (errno set) when the file cannot be
// staged. The registry must be locked.
Overlay* overlayForWrite(Session& s, const QString& path, const QString& name)
{
    const auto it = s.files.find(name);
    if (it != s.files.end())
        return &it.value();
    return stage(s, path, name, false);
}

QString tableStem(const QString& name)
{
    static const QRegularExpression re(QStringLiteral("^(a[0-9a-fA-F]{8})\\."));
    const QRegularExpressionMatch m = re.match(name);
    return m.hasMatch() ? m.captured(1) : QString();
}

// Adds the table of a table file to the list, once; other files add nothing.
void addTableOf(QStringList& stems, const QString& name)
{
    const QString stem = tableStem(name);
    if (!stem.isEmpty() && !stems.contains(stem))
        stems << stem;
}

// The order in which a save writes the files: per table its row file first (the rows it adds are
// not yet found through the old offset file), its offset file last; other files between.
QStringList commitOrder(const QStringList& names)
{
    QStringList sorted = names;
    const auto rank = [](const QString& n) {
        if (n.endsWith(QLatin1String(".gdbtable")))
            return 0;
        if (n.endsWith(QLatin1String(".gdbtablx")))
            return 2;
        return 1;
    };
    std::sort(sorted.begin(), sorted.end(), [&](const QString& a, const QString& b) {
        const QString sa = tableStem(a), sb = tableStem(b);
        if (sa != sb)
            return sa < sb;
        if (rank(a) != rank(b))
            return rank(a) < rank(b);
        return a < b;
    });
    return sorted;
}

// Removes the files of a session folder and the folder; '' or what could not be removed. The commit
// record goes first: a process that ends on the way leaves no record whose changes are gone.
QString removeSessionFolder(const QString& folder)
{
    QStringList left;
    const QString record = folder + u'/' + QLatin1String(kCommitFile);
    const int refused = fault("unlink", QLatin1String(kCommitFile));
    if (refused != 0 || (::unlink(native(record).constData()) != 0 && errno != ENOENT))
        return QStringLiteral("%1 (%2)").arg(QLatin1String(kCommitFile), reasonOf(refused ? refused : errno));
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                             | QDir::NoDotAndDotDot);
    for (const QFileInfo& e : entries) {
        if (e.isDir() && !e.isSymLink()) {
            if (!QDir(e.filePath()).removeRecursively())
                left << e.fileName();
        } else if (::unlink(native(e.filePath()).constData()) != 0 && errno != ENOENT) {
            left << QStringLiteral("%1 (%2)").arg(e.fileName(), reasonOf(errno));
        }
    }
    if (::rmdir(native(folder).constData()) != 0 && errno != ENOENT)
        left << QStringLiteral("%1 (%2)").arg(folder, reasonOf(errno));
    return left.join(QStringLiteral(", "));
}

// --- the commit record ---------------------------------------------------------------------------
//
//   edit-session commit 2
//   file <base> <cut to or -1> <size> <ranges> <name>     per file, in the order of the save
//   remove <name>                                          per file the save removes
//   note <bytes>                                           then the note's bytes and a line end
//   data                                                   then per file its ranges, each as offset
//                                                          and length (8 bytes each, little endian)
//                                                          and the bytes

const char kRecordHead[] = "edit-session commit 2\n";

struct RecordFile {
    QString name;
    qint64 cutTo = -1;
    qint64 size = 0;
    QList<QPair<qint64, QByteArray>> ranges;
};

struct Record {
    bool valid = false;
    QList<RecordFile> files;
    QStringList remove;
    QString note;
};

QByteArray recordHeader(const Session& s, const QString& note)
{
    QByteArray b = kRecordHead;
    for (const QString& n : s.put) {
        const Overlay& o = *s.files.constFind(n);
        b += "file " + QByteArray::number(o.base) + ' ' + QByteArray::number(o.cutTo()) + ' '
           + QByteArray::number(o.size) + ' ' + QByteArray::number(qint64(o.extents.size())) + ' ' + n.toUtf8() + '\n';
    }
    for (const QString& n : s.remove)
        b += "remove " + n.toUtf8() + '\n';
    const QByteArray text = note.toUtf8();
    b += "note " + QByteArray::number(text.size()) + '\n' + text + "\ndata\n";
    return b;
}

QByteArray rangeHead(qint64 offset, qint64 length)
{
    QByteArray h(16, '\0');
    qToLittleEndian<quint64>(quint64(offset), h.data());
    qToLittleEndian<quint64>(quint64(length), h.data() + 8);
    return h;
}

// Reads a commit record written by recordHeader and the ranges after it.
Record parseRecord(const QByteArray& bytes)
{
    Record r;
    qsizetype at = 0;
    const auto line = [&]() {
        const qsizetype end = bytes.indexOf('\n', at);
        if (end < 0)
            return QByteArray();
        const QByteArray l = bytes.mid(at, end - at);
        at = end + 1;
        return l;
    };
    if (!bytes.startsWith(kRecordHead))
        return r;
    at = qsizetype(std::strlen(kRecordHead));
    QList<qint64> counts;
    for (;;) {
        const QByteArray l = line();
        if (l.startsWith("file ")) {
            const QList<QByteArray> f = l.mid(5).split(' ');
            if (f.size() < 5)
                return r;
            RecordFile file;
            bool ok[4] = {};
            f[0].toLongLong(&ok[0]);
            file.cutTo = f[1].toLongLong(&ok[1]);
            file.size = f[2].toLongLong(&ok[2]);
            counts << f[3].toLongLong(&ok[3]);
            file.name = QString::fromUtf8(l.mid(5 + f[0].size() + f[1].size() + f[2].size() + f[3].size() + 4));
            if (!(ok[0] && ok[1] && ok[2] && ok[3]) || file.size < 0 || counts.last() < 0
                || !isSessionFileName(file.name))
                return r;
            r.files << file;
        } else if (l.startsWith("remove ")) {
            const QString name = QString::fromUtf8(l.mid(7));
            if (!isSessionFileName(name))
                return r;
            r.remove << name;
        } else if (l.startsWith("note ")) {
            bool ok = false;
            const qint64 n = l.mid(5).toLongLong(&ok);
            if (!ok || n < 0 || at + n + 1 > bytes.size())
                return r;
            r.note = QString::fromUtf8(bytes.mid(at, n));
            at += n + 1;
            if (line() != "data")
                return r;
            break;
        } else {
            return r;
        }
    }
    for (int i = 0; i < r.files.size(); ++i) {
        for (qint64 k = 0; k < counts[i]; ++k) {
            if (at + 16 > bytes.size())
                return r;
            const qint64 offset = qint64(qFromLittleEndian<quint64>(bytes.constData() + at));
            const qint64 length = qint64(qFromLittleEndian<quint64>(bytes.constData() + at + 8));
            at += 16;
            if (offset < 0 || length < 0 || length > bytes.size() - at)
                return r;
            r.files[i].ranges.append({offset, bytes.mid(at, length)});
            at += length;
        }
    }
    r.valid = at == bytes.size();
    return r;
}

// The note of a commit record (of either form) from its beginning; '' when it cannot be read.
QString recordNote(const QByteArray& head)
{
    if (head.startsWith("edit-session commit 1\n")) {
        const qsizetype at = head.indexOf("\nnote\n");
        return at < 0 ? QString() : QString::fromUtf8(head.mid(at + 6));
    }
    if (!head.startsWith(kRecordHead))
        return QString();
    for (qsizetype at = head.indexOf('\n') + 1; at > 0 && at < head.size();) {
        const qsizetype end = head.indexOf('\n', at);
        if (end < 0)
            break;
        if (head.mid(at, 5) == "note ") {
            bool ok = false;
            const qint64 n = head.mid(at + 5, end - at - 5).toLongLong(&ok);
            return ok && n >= 0 ? QString::fromUtf8(head.mid(end + 1, n)) : QString();
        }
        at = end + 1;
    }
    return QString();
}

// Writes the commit record of the save into the session folder: made whole under another name and
// renamed, so that it is there whole or not at all. Nothing is forced onto the disk (as GDAL never
// does): the steps keep their order for every reader and for a process that ends at any moment,
// which is what the session guards against. 0 or the errno of the failure (*file: the file whose
// changes were being written).
int writeRecord(const Session& s, const QString& note, QString* file)
{
    const QString record = s.folder + u'/' + QLatin1String(kCommitFile);
    const QString temp = s.folder + u'/' + QLatin1String(kCommitTempFile);
    SafeFile f(temp, SafeFileMode::Replace, 0644);
    if (!f)
        return f.error();
    qint64 total = 0;
    for (const QString& n : s.put)
        for (const auto& [offset, bytes] : s.files.constFind(n)->extents)
            total += 16 + bytes.size();
    bool ok = f.writeAll(recordHeader(s, note));
    qint64 written = 0;
    bool halfway = false;
    for (const QString& n : s.put) {
        *file = n;
        for (const auto& [offset, bytes] : s.files.constFind(n)->extents) {
            ok = ok && f.writeAll(rangeHead(offset, bytes.size())) && f.writeAll(bytes);
            written += 16 + bytes.size();
            if (ok && !halfway && 2 * written >= total) {
                halfway = true;
                step("copy", n);
            }
        }
    }
    if (!ok || !f.close()) {
        const int e = f.error() ? f.error() : EIO;
        ::unlink(native(temp).constData());
        return e;
    }
    if (::rename(native(temp).constData(), native(record).constData()) != 0) {
        const int e = errno;
        ::unlink(native(temp).constData());
        file->clear();
        return e;
    }
    return 0;
}

// The ranges of a file in the order a save writes them: bytes past the old end first, the header last.
QList<QPair<qint64, const QByteArray*>> writeOrder(const std::map<qint64, QByteArray>& extents, qint64 oldSize)
{
    QList<QPair<qint64, const QByteArray*>> order;
    for (const auto& [offset, bytes] : extents)
        order.append({offset, &bytes});
    const auto rank = [&](qint64 offset) { return offset == 0 ? 2 : offset >= oldSize ? 0 : 1; };
    std::stable_sort(order.begin(), order.end(),
                     [&](const auto& a, const auto& b) { return rank(a.first) < rank(b.first); });
    return order;
}

// Writes the changes of one file into the file in place: cut where the session cut it, the ranges,
// the new size. On the first write of a save, what it overwrites is kept in *undo. 0 or the errno of
// the failure.
int writeFile(const QString& path, qint64 cutTo, qint64 size, const std::map<qint64, QByteArray>& extents, Undo* undo)
{
    int fd = ::open(native(path).constData(), O_RDWR | O_CLOEXEC);
    const bool existed = fd >= 0;
    if (fd < 0 && errno == ENOENT)
        fd = ::open(native(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    int error = 0;
    struct stat st;
    if (::fstat(fd, &st) != 0)
        error = errno;
    const qint64 oldSize = error ? 0 : st.st_size;
    if (!error && undo && !undo->taken) {
        undo->existed = existed;
        undo->size = oldSize;
        const auto keep = [&](qint64 from, qint64 to) {
            to = std::min(to, oldSize);
            if (error || from >= to)
                return;
            QByteArray old(to - from, Qt::Uninitialized);
            if (preadAll(fd, old.data(), old.size(), from) != old.size())
                error = errno ? errno : EIO;
            else
                undo->ranges.append({from, old});
        };
        if (cutTo >= 0)
            keep(cutTo, oldSize);
        for (const auto& [offset, bytes] : extents)
            keep(offset, offset + bytes.size());
        undo->taken = !error;
    }
    if (!error && cutTo >= 0 && cutTo < oldSize && ::ftruncate(fd, cutTo) != 0)
        error = errno;
    for (const auto& [offset, bytes] : writeOrder(extents, oldSize)) {
        if (error)
            break;
        error = pwriteAll(fd, bytes->constData(), bytes->size(), offset);
    }
    if (!error && ::fstat(fd, &st) == 0 && st.st_size != size && ::ftruncate(fd, size) != 0)
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    return error;
}

// Puts back what a failed save overwrote in a file. False when that cannot be done.
bool restoreFile(Session& s, const QString& name)
{
    Undo& u = s.undo[name];
    if (!u.taken)
        return true;
    if (fault("restore", name) != 0)
        return false;
    const QString path = s.gdb + u'/' + name;
    if (!u.existed) {
        if (::unlink(native(path).constData()) != 0 && errno != ENOENT)
            return false;
        u = Undo();
        return true;
    }
    const int fd = ::open(native(path).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::ftruncate(fd, u.size) == 0;
    for (const auto& [offset, bytes] : std::as_const(u.ranges))
        ok = ok && pwriteAll(fd, bytes.constData(), bytes.size(), offset) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok)
        u = Undo();
    return ok;
}

// Writes the changes of every file of the save; 0 or the errno of the file that could not be written
// (*failed).
int putAll(Session& s, QString* failed)
{
    for (const QString& n : std::as_const(s.put)) {
        const Overlay& o = s.files[n];
        int e = fault("put", n);
        if (e == 0)
            e = writeFile(s.gdb + u'/' + n, o.cutTo(), o.size, o.extents, &s.undo[n]);
        if (e != 0) {
            *failed = n;
            return e;
        }
        step("renamed", n);
    }
    return 0;
}

// The table names of table files, for the user: by the system catalog where it names them.
QString tableNamesOf(const QString& gdb, const QStringList& stems)
{
    const QMap<int, QString> catalog = catalogNames(gdb);
    QStringList names;
    for (const QString& stem : stems) {
        bool ok = false;
        const int number = stem.mid(1).toInt(&ok, 16);
        const QString name = ok ? catalog.value(number, stem) : stem;
        if (!names.contains(name))
            names << name;
    }
    return names.join(QStringLiteral(", "));
}

// The table files the save would write that another program changed since this process read them
// (changedSinceRead) or since the session first wrote them.
QStringList changedByOthers(const Session& s, const QStringList& changedSinceRead)
{
    QStringList stems;
    for (auto it = s.files.constBegin(); it != s.files.constEnd(); ++it) {
        const QString stem = tableStem(it.key());
        const bool changed = (!stem.isEmpty() && changedSinceRead.contains(stem))
                          || !(WorkspaceImpl::stampOf(s.gdb + u'/' + it.key(), 40) == it->stamp);
        if (changed && !stems.contains(stem.isEmpty() ? it.key() : stem))
            stems << (stem.isEmpty() ? it.key() : stem);
    }
    return stems;
}

// Drops a session from the registry, its folder left as it is; returns the folder. The registry must
// be locked.
QString dropSession(Registry& reg, QHash<QString, Session>::iterator it)
{
    for (Overlay& o : it->files)
        o.close();
    const QString folder = it->folder;
    reg.sessions.erase(it);
    g_sessionCount.fetch_sub(1);
    changed();
    return folder;
}

// The end of a session: the files it removed go (when saved), its folder too. The registry must be
// locked.
void endSession(Registry& reg, const QString& gdbRealPath, bool saved, QString* left)
{
    const auto it = reg.sessions.find(gdbRealPath);
    if (saved)
        for (const QString& n : std::as_const(it->remove))
            ::unlink(native(gdbRealPath + u'/' + n).constData());
    *left = removeSessionFolder(dropSession(reg, it));
}

} // namespace

void setEditSessionStepHook(EditSessionStepHook hook)
{
    g_stepHook.store(hook);
}

void setEditSessionFaultHook(EditSessionFaultHook hook)
{
    g_faultHook.store(hook);
}

QString staging_folder(const QString& gdbRealPath)
{
    return gdbRealPath + u'/' + QLatin1String(kSessionFolder);
}

quint64 staging_generation()
{
    return g_generation.load();
}

void staging_noteWrittenOutside()
{
    changed();
}

Status staging_begin(const QString& gdbRealPath, const QString& note)
{
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    if (reg.sessions.contains(gdbRealPath))
        return Status::error(StatusCode::Failed, QStringLiteral("The workspace is already being edited"));
    const QString folder = staging_folder(gdbRealPath);
    if (::mkdir(native(folder).constData(), 0755) != 0)
        return ioFailure(QStringLiteral("Der Ordner \"%1\" für die Bearbeitung kann nicht angelegt werden").arg(folder), errno);
    SafeFile marker(folder + u'/' + QLatin1String(kMarkerFile), SafeFileMode::CreateNew, 0644);
    if (!marker || !marker.writeAll(note.toUtf8()) || !marker.close()) {
        const int error = marker.error();
        removeSessionFolder(folder);
        return ioFailure(QStringLiteral("Die Bearbeitung kann im Ordner \"%1\" nicht beginnen").arg(folder), error);
    }
    Session s;
    s.gdb = gdbRealPath;
    s.folder = folder;
    reg.sessions.insert(gdbRealPath, s);
    g_sessionCount.fetch_add(1);
    changed();
    return Status::success();
}

bool staging_isActive(const QString& gdbRealPath)
{
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    return reg.sessions.contains(gdbRealPath);
}

int staging_writeError(const QString& gdbRealPath, QString* file)
{
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    const auto it = reg.sessions.constFind(gdbRealPath);
    if (it == reg.sessions.constEnd())
        return 0;
    if (file)
        *file = it->ioErrorFile;
    return it->ioError;
}

QStringList staging_stagedTables(const QString& gdbRealPath)
{
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    QStringList stems;
    const auto it = reg.sessions.constFind(gdbRealPath);
    if (it == reg.sessions.constEnd())
        return stems;
    for (auto f = it->files.constBegin(); f != it->files.constEnd(); ++f)
        addTableOf(stems, f.key());
    return stems;
}

qint64 staging_bytes(const QString& gdbRealPath)
{
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    qint64 bytes = 0;
    const auto it = reg.sessions.constFind(gdbRealPath);
    if (it != reg.sessions.constEnd())
        for (const Overlay& o : it->files)
            for (const auto& [offset, extent] : o.extents)
                bytes += extent.size();
    return bytes;
}

StagingState staging_state(const QString& path)
{
    if (g_sessionCount.load() == 0)
        return StagingState::Outside;
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    QString name;
    const Session* s = sessionOf(reg, path, &name);
    if (!s)
        return StagingState::Outside;
    if (s->files.contains(name))
        return StagingState::Written;
    return s->removed.contains(name) ? StagingState::Missing : StagingState::InPlace;
}

namespace {

// What the session wrote to a file; null when no session has written it. The registry must be locked.
const Overlay* overlayOf(Registry& reg, const QString& path)
{
    QString name;
    const Session* s = sessionOf(reg, path, &name);
    if (!s)
        return nullptr;
    const auto it = s->files.constFind(name);
    return it == s->files.constEnd() ? nullptr : &it.value();
}

} // namespace

qint64 staging_size(const QString& path)
{
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    const Overlay* o = overlayOf(reg, path);
    return o ? o->size : -1;
}

qint64 staging_read(const QString& path, qint64 pos, void* buffer, qint64 bytes)
{
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    const Overlay* o = overlayOf(reg, path);
    if (!o) {
        errno = ENOENT;
        return -1;
    }
    const qint64 n = std::max<qint64>(0, std::min(bytes, o->size - pos));
    if (n > 0 && !o->read(pos, static_cast<char*>(buffer), n))
        return -1;
    return n;
}

bool staging_write(const QString& path, qint64 pos, const void* data, qint64 bytes)
{
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    QString name;
    Session* s = writingSession(reg, path, &name);
    Overlay* o = s ? overlayForWrite(*s, path, name) : nullptr;
    if (!o)
        return false;
    if (bytes > 0)
        o->write(pos, static_cast<const char*>(data), bytes);
    return true;
}

bool staging_truncate(const QString& path, qint64 size)
{
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    QString name;
    Session* s = writingSession(reg, path, &name);
    Overlay* o = s ? overlayForWrite(*s, path, name) : nullptr;
    if (!o)
        return false;
    o->truncate(size);
    return true;
}

bool staging_make(const QString& path)
{
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    QString name;
    Session* s = writingSession(reg, path, &name);
    if (!s)
        return false;
    const auto it = s->files.find(name);
    if (it == s->files.end())
        return stage(*s, path, name, true) != nullptr;
    it->makeEmpty();
    changed();
    return true;
}

int staging_unlink(const QString& path, bool* handled)
{
    *handled = false;
    if (g_sessionCount.load() == 0)
        return 0;
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    QString name;
    Session* s = sessionOf(reg, path, &name);
    if (!s)
        return 0;
    *handled = true;
    const auto it = s->files.find(name);
    const bool live = pathExists(path);
    if (it == s->files.end() && (!live || s->removed.contains(name))) {
        errno = ENOENT;
        return -1;
    }
    if (it != s->files.end()) {
        it->close();
        s->files.erase(it);
    }
    if (live)
        s->removed.insert(name);
    changed();
    return 0;
}

int staging_rename(const QString& from, const QString& to, bool* handled)
{
    *handled = false;
    if (g_sessionCount.load() == 0)
        return 0;
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    QString fromName, toName;
    Session* s = sessionOf(reg, from, &fromName);
    Session* t = sessionOf(reg, to, &toName);
    if (!s && !t)
        return 0;
    *handled = true;
    if (s != t) {
        errno = EXDEV;
        return -1;
    }
    // The file's content as the session sees it becomes that of the new name, made anew (GDAL renames
    // files only when it rewrites a table, which writes the whole file anyway).
    QByteArray content;
    const auto source = s->files.constFind(fromName);
    if (source != s->files.constEnd()) {
        content.resize(source->size);
        if (!source->read(0, content.data(), content.size()))
            return -1;
    } else {
        if (s->removed.contains(fromName) || !pathExists(from)) {
            errno = ENOENT;
            return -1;
        }
        QFile f(from);
        if (!f.open(QIODevice::ReadOnly)) {
            errno = EIO;
            return -1;
        }
        content = f.readAll();
    }
    if (s->ioError != 0) {
        errno = s->ioError;
        return -1;
    }
    auto target = s->files.find(toName);
    Overlay* o = target != s->files.end() ? &target.value() : stage(*s, to, toName, true);
    if (!o)
        return -1;
    o->makeEmpty();
    if (!content.isEmpty())
        o->write(0, content.constData(), content.size());
    if (auto old = s->files.find(fromName); old != s->files.end()) {
        old->close();
        s->files.erase(old);
    }
    if (pathExists(from))
        s->removed.insert(fromName);
    changed();
    return 0;
}

bool staging_listFolder(const QString& folder, QStringList* names)
{
    if (g_sessionCount.load() == 0)
        return false;
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    const auto it = reg.sessions.constFind(folder);
    if (it == reg.sessions.constEnd())
        return false;
    QStringList r;
    for (const QString& n : std::as_const(*names))
        if (!it->removed.contains(n))
            r << n;
    for (auto f = it->files.constBegin(); f != it->files.constEnd(); ++f)
        if (!r.contains(f.key()))
            r << f.key();
    *names = r;
    return true;
}

Status staging_commit(const QString& gdbRealPath, const QString& note, const QStringList& changedSinceRead,
                      QString* warning)
{
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    const auto it = reg.sessions.find(gdbRealPath);
    if (it == reg.sessions.end())
        return Status::success();
    if (it->pending)
        return Status::error(StatusCode::SavedPending,
                             QStringLiteral(
                                 "Das Speichern der Geodatabase \"%1\" wird beim nächsten Öffnen vervollständigt.")
                                 .arg(gdbRealPath));
    Session& s = it.value();
    if (s.ioError != 0)
        return ioFailure(QStringLiteral("Die Bearbeitung kann nicht gespeichert werden, weil eine Datei der Tabelle nicht "
                                        "ganz geschrieben werden konnte (%1)")
                             .arg(s.ioErrorFile),
                         s.ioError);
    // Writing the session's changes would drop what another program wrote into the files meanwhile.
    if (const QStringList others = changedByOthers(s, changedSinceRead); !others.isEmpty())
        return Status::error(StatusCode::Failed,
                             QStringLiteral(
                                 "Die Bearbeitung wurde nicht gespeichert, weil ein anderes Programm die Tabelle "
                                 "%1 während der Bearbeitung geändert hat; was das andere Programm geschrieben "
                                 "hat, bleibt erhalten.")
                                 .arg(tableNamesOf(gdbRealPath, others)));

    s.put = commitOrder(s.files.keys());
    s.remove.clear();
    for (const QString& n : std::as_const(s.removed))
        if (!s.files.contains(n))
            s.remove << n;
    s.remove.sort();
    s.undo.clear();
    QString file;
    if (const int e = writeRecord(s, note, &file)) {
        // A full disk spoils the session (what is kept in it cannot be saved); any other reason leaves
        // it as it was, to be saved again later.
        if (isDiskFull(e))
            noteError(s, e, file.isEmpty() ? QLatin1String(kCommitFile) : file);
        return ioFailure(QStringLiteral("Die Bearbeitung wurde nicht gespeichert; der Ordner \"%1\" kann nicht "
                                        "beschrieben werden")
                             .arg(s.folder),
                         e);
    }
    step("committing");
    QString failed;
    const int error = putAll(s, &failed);
    if (error != 0) {
        // Once the commit record is there the save ends in one of two states: not saved (every file
        // back as it was, then the record removed) or saved (every file written); never a mix.
        bool back = true;
        for (auto n = s.put.crbegin(); back && n != s.put.crend(); ++n)
            back = restoreFile(s, *n);
        if (back && ::unlink(native(s.folder + u'/' + QLatin1String(kCommitFile)).constData()) == 0) {
            trace(1, QStringLiteral("Save of %1 undone: %2 could not be written (%3)")
                         .arg(gdbRealPath, failed, reasonOf(error)));
            if (isDiskFull(error))
                noteError(s, error, failed);
            return ioFailure(QStringLiteral(
                                 "Die Bearbeitung wurde nicht gespeichert; die Datei %1 der Geodatabase \"%2\" "
                                 "kann nicht geschrieben werden, die Tabellen sind wie zuletzt gespeichert")
                                 .arg(failed, gdbRealPath),
                             error);
        }
        QString still;
        const int again = putAll(s, &still);
        if (again != 0) {
            s.pending = true;
            changed();
            const QString message =
                QStringLiteral(
                    "Die Bearbeitung ist gespeichert, aber noch nicht ganz in die Geodatabase \"%1\" übertragen: "
                    "%2 kann nicht geschrieben werden (%3). Das nächste Öffnen der Geodatabase vervollständigt "
                    "das Speichern%4; bis dahin kann sie nur gelesen werden.")
                    .arg(gdbRealPath, still, reasonOf(again), onceItCan(again));
            trace(1, message);
            return Status::error(StatusCode::SavedPending, message);
        }
    }
    QString left;
    endSession(reg, gdbRealPath, true, &left);
    if (!left.isEmpty() && warning)
        *warning = QStringLiteral(
                       "Die Bearbeitung ist gespeichert, aber ihr Ordner \"%1\" kann nicht entfernt werden "
                       "(%2); das nächste Öffnen der Geodatabase entfernt ihn, bis dahin kann sie nur gelesen werden.")
                       .arg(staging_folder(gdbRealPath), left);
    step("saved");
    return Status::success();
}

Status staging_discard(const QString& gdbRealPath)
{
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    const auto it = reg.sessions.find(gdbRealPath);
    if (it == reg.sessions.end())
        return Status::success();
    QString left;
    if (it->pending) {
        // A save that could not write every file: finished now, or by the next open. Its commit record
        // never goes while changes of it are in place.
        QString failed;
        const int error = putAll(*it, &failed);
        if (error != 0) {
            const QString folder = dropSession(reg, it);
            return Status::error(StatusCode::SavedPending,
                                 QStringLiteral(
                                     "Das Speichern der Geodatabase \"%1\" ist noch nicht vollständig: %2 kann "
                                     "nicht geschrieben werden (%3). Der Ordner \"%4\" bleibt; das nächste Öffnen "
                                     "der Geodatabase vervollständigt das Speichern%5.")
                                     .arg(gdbRealPath, failed, reasonOf(error), folder, onceItCan(error)));
        }
        endSession(reg, gdbRealPath, true, &left);
        if (!left.isEmpty())
            trace(1,
                  QStringLiteral("The folder of the saved edit session of %1 stays behind: %2").arg(gdbRealPath, left));
        return Status::success();
    }
    const QString folder = it->folder;
    endSession(reg, gdbRealPath, false, &left);
    if (!left.isEmpty())
        return Status::error(StatusCode::Failed,
                             QStringLiteral("Die verworfene Bearbeitung hinterlässt im Ordner \"%1\" Dateien, die nicht "
                                            "entfernt werden können (%2); die Tabellen sind davon nicht betroffen, das "
                                            "nächste Öffnen der Geodatabase entfernt sie.")
                                 .arg(folder, left));
    return Status::success();
}

// --- reads and writes at an offset ---------------------------------------------------------------

qint64 preadAll(int fd, char* out, qint64 bytes, qint64 pos)
{
    qint64 done = 0;
    while (done < bytes) {
        const ssize_t n = ::pread(fd, out + done, size_t(bytes - done), off_t(pos + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

int pwriteAll(int fd, const char* data, qint64 bytes, qint64 pos)
{
    qint64 done = 0;
    while (done < bytes) {
        const ssize_t n = ::pwrite(fd, data + done, size_t(bytes - done), off_t(pos + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += n;
    }
    return 0;
}

// --- SessionFile ---------------------------------------------------------------------------------

FileInPlace::~FileInPlace()
{
    close();
}

bool FileInPlace::open(bool forWriting)
{
    if (fd >= 0 && (writable || !forWriting))
        return true;
    const int opened = ::open(native(path).constData(), (forWriting ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (opened < 0)
        return false;
    close();
    fd = opened;
    writable = forWriting;
    return true;
}

void FileInPlace::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

SessionFile::SessionFile(const QString& path) : m_path(path), m_file(path) { }

bool SessionFile::exists() const
{
    switch (staging_state(m_path)) {
    case StagingState::Written:
        return true;
    case StagingState::Missing:
        return false;
    default:
        return pathExists(m_path);
    }
}

qint64 SessionFile::size() const
{
    if (staging_state(m_path) == StagingState::Written)
        return staging_size(m_path);
    struct stat st;
    return ::stat(native(m_path).constData(), &st) == 0 ? qint64(st.st_size) : -1;
}

QByteArray SessionFile::read(qint64 pos, qint64 bytes) const
{
    QByteArray b(bytes, Qt::Uninitialized);
    qint64 n = -1;
    const StagingState state = staging_state(m_path);
    if (state == StagingState::Written)
        n = staging_read(m_path, pos, b.data(), bytes);
    else if (state != StagingState::Missing && m_file.open(false))
        n = preadAll(m_file.fd, b.data(), bytes, pos);
    if (n < 0)
        return QByteArray();
    b.resize(n);
    return b;
}

bool SessionFile::write(qint64 pos, const QByteArray& bytes)
{
    const StagingState state = staging_state(m_path);
    if (state != StagingState::Outside)
        return state != StagingState::Missing && staging_write(m_path, pos, bytes.constData(), bytes.size());
    if (!m_file.open(true) || pwriteAll(m_file.fd, bytes.constData(), bytes.size(), pos) != 0)
        return false;
    staging_noteWrittenOutside();
    return true;
}

// --- what a process left behind ------------------------------------------------------------------

bool staging_isSessionFolder(const QString& folder)
{
    const QDir dir(folder);
    for (const char* f : {kMarkerFile, kCommitFile, kFilesFile})
        if (QFileInfo::exists(folder + u'/' + QLatin1String(f)))
            return true;
    return !dir.entryList({QStringLiteral("*") + QLatin1String(kStagedSuffix)}, QDir::Files | QDir::Hidden | QDir::System)
                .isEmpty();
}

namespace {

// A commit record left behind that cannot be read.
Status unreadableRecord(const QString& folder)
{
    return Status::error(
        StatusCode::Failed,
        QStringLiteral("Der Ordner \"%1\" enthält eine unlesbare Aufzeichnung einer Speicherung").arg(folder));
}

// A save left behind that cannot be completed: a file of it cannot be written.
Status cannotCompleteSave(const QString& file, int error)
{
    return Status::error(StatusCode::Failed,
                         QStringLiteral("Das unterbrochene Speichern kann nicht vervollständigt werden: %1 (%2)")
                             .arg(file, reasonOf(error)));
}

// Completes the save of a session of the earlier form (whole copies renamed into place).
Status recoverCopies(const QString& gdbRealPath, const QString& folder, const QByteArray& bytes, LeftSession* left)
{
    const qsizetype noteAt = bytes.indexOf("\nnote\n");
    if (noteAt < 0)
        return unreadableRecord(folder);
    const QList<QByteArray> lines = bytes.left(noteAt).split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& l = lines[i];
        const QString name = QString::fromUtf8(l.mid(l.indexOf(' ') + 1));
        if (!isSessionFileName(name) || !(l.startsWith("put ") || l.startsWith("remove ")))
            return unreadableRecord(folder);
        if (l.startsWith("remove ")) {
            ::unlink(native(gdbRealPath + u'/' + name).constData());
            continue;
        }
        const QString copy = folder + u'/' + name + QLatin1String(kStagedSuffix);
        if (QFileInfo::exists(copy)
            && ::rename(native(copy).constData(), native(gdbRealPath + u'/' + name).constData()) != 0)
            return cannotCompleteSave(name, errno);
        addTableOf(left->tables, name);
    }
    left->note = recordNote(bytes);
    return Status::success();
}

} // namespace

Status staging_recover(const QString& gdbRealPath, LeftSession* left)
{
    const QString folder = staging_folder(gdbRealPath);
    QFile marker(folder + u'/' + QLatin1String(kMarkerFile));
    if (marker.open(QIODevice::ReadOnly))
        left->note = QString::fromUtf8(marker.read(1 << 20));
    QFile commit(folder + u'/' + QLatin1String(kCommitFile));
    if (commit.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = commit.readAll();
        commit.close();
        // The save was under way: its changes are written (again) now.
        left->saving = true;
        if (bytes.startsWith("edit-session commit 1\n")) {
            if (Status s = recoverCopies(gdbRealPath, folder, bytes, left); !s.ok())
                return s;
        } else {
            const Record r = parseRecord(bytes);
            if (!r.valid)
                return unreadableRecord(folder);
            left->note = r.note;
            for (const RecordFile& f : r.files) {
                std::map<qint64, QByteArray> extents;
                for (const auto& [offset, bytes] : f.ranges)
                    extents.emplace(offset, bytes);
                if (const int e = writeFile(gdbRealPath + u'/' + f.name, f.cutTo, f.size, extents, nullptr))
                    return cannotCompleteSave(f.name, e);
                addTableOf(left->tables, f.name);
            }
            for (const QString& n : r.remove)
                ::unlink(native(gdbRealPath + u'/' + n).constData());
        }
    } else {
        QFile files(folder + u'/' + QLatin1String(kFilesFile));
        if (files.open(QIODevice::ReadOnly))
            for (const QByteArray& line : files.readAll().split('\n'))
                addTableOf(left->tables, QString::fromUtf8(line));
        for (const QString& f : QDir(folder).entryList({QStringLiteral("*") + QLatin1String(kStagedSuffix)},
                                                       QDir::Files | QDir::Hidden | QDir::System, QDir::Name))
            addTableOf(left->tables, f);
    }
    const QString rest = removeSessionFolder(folder);
    if (!rest.isEmpty())
        return Status::error(StatusCode::Failed,
                             QStringLiteral("Der Ordner \"%1\" kann nicht entfernt werden: %2").arg(folder, rest));
    return Status::success();
}

void staging_inspect(const QString& gdbRealPath, LeftSession* left)
{
    const QString folder = staging_folder(gdbRealPath);
    // A commit record, readable or not, means that the save may have begun. Its note is the newer.
    left->saving = QFileInfo::exists(folder + u'/' + QLatin1String(kCommitFile));
    QFile source(folder + u'/' + QLatin1String(left->saving ? kCommitFile : kMarkerFile));
    if (!source.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = source.read(1 << 24);
    left->note = left->saving ? recordNote(bytes) : QString::fromUtf8(bytes);
}

} // namespace gdb

/*
 * A library that a test preloads (LD_PRELOAD) into a child process to fault every file operation the
 * child makes below chosen folders: those of Qt (QFile, QSaveFile, QLockFile), of our platform layer and
 * of GDAL alike. It stands between the program and the C library's file calls, numbers the operations
 * on the folders 1, 2, 3 ... in the order they happen, and at the operation the test names kills the
 * process (after or before the operation), stops it, or fails the call with an error of the test's
 * choosing. The plan comes from the environment, read once at the first call (tests/support/fileshim.h
 * writes it):
 *
 *   INSPEX_SHIM_ROOTS   ':'-separated absolute folders; a path counts when it is one of them or below
 *                       one. Without roots nothing is counted and every call passes straight through.
 *   INSPEX_SHIM_KINDS   ','-separated kinds to count (below); default: every kind that changes
 *                       something; "all": every kind, opens and reads as well.
 *   INSPEX_SHIM_MATCH   ','-separated texts; an operation counts only when the last part of its path
 *                       (of a rename or a link: of either path) contains one of them.
 *   INSPEX_SHIM_AT      the number of the operation the action hits (0 or unset: none).
 *   INSPEX_SHIM_ACTION  kill (after the operation), killbefore, stall (after the operation: writes
 *                       "@@shim stalled <n> <kind> <path>" on standard output and stops with SIGSTOP),
 *                       fail:<ERRNO>[:<count>|:all] (the call fails with that error and does nothing,
 *                       at the operations AT .. AT+count-1, or at every one from AT on).
 *   INSPEX_SHIM_LOG     a file that every counted operation appends "<n> <kind> <path>" to.
 *   INSPEX_SHIM_ARMED   "0": nothing is counted until the program calls inspex_fileshim_arm(1).
 *   INSPEX_SHIM_CHANGES "1": only the operations that change what a reader of the folders sees count
 *                       (not a sync, an open for writing of a file that is there without truncating
 *                       it, a removal or rename of what is not there, a mkdir of what is).
 *   INSPEX_SHIM_PRELOAD the LD_PRELOAD of the processes that this one starts (empty: none); the
 *                       INSPEX_SHIM_* variables are taken away from them as well, so that they run
 *                       without the shim.
 *
 * The kinds: create (an open that may change the file, creat), open (an open for reading only), read,
 * write (writes, and the flush of a stream open for writing), sync (fsync, fdatasync, sync_file_range;
 * of a folder as well), truncate, rename (the path is the source; it counts when either path lies below
 * a root), remove (unlink, remove), mkdir, rmdir, link (link, linkat, symlink; the path is the new
 * name). Closes and dups are followed but never counted.
 *
 * The shim knows the path of every descriptor opened through it (a table from descriptor to path), so
 * that reads, writes and syncs are told by the file they go to; a descriptor opened elsewhere (a pipe,
 * a socket, opendir) is not counted, except that a sync or a truncate asks the system for its path. A
 * file made without a name (O_TMPFILE, as QSaveFile makes its new file) is told by its folder until a
 * link gives it its name. The C library's streams are counted at fwrite and fflush; the bytes that
 * fclose writes out of a stream's buffer, and those of fputs, fprintf and the like, are not.
 *
 * Built without the sanitizers. A program built with AddressSanitizer needs the sanitizer's runtime
 * ahead of this library in LD_PRELOAD; the runtime's interceptors then call into this library, which
 * calls the C library.
 */

#define _GNU_SOURCE
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

/* The C library's checked variants, which its headers declare only where programs are fortified. */
int __open_2(const char* path, int flags);
int __open64_2(const char* path, int flags);
int __openat_2(int dirfd, const char* path, int flags);
int __openat64_2(int dirfd, const char* path, int flags);
ssize_t __read_chk(int fd, void* buf, size_t count, size_t size);
ssize_t __pread_chk(int fd, void* buf, size_t count, off_t offset, size_t size);
ssize_t __pread64_chk(int fd, void* buf, size_t count, off64_t offset, size_t size);
size_t __fread_chk(void* buf, size_t size, size_t item, size_t count, FILE* stream);

/* The arming switch that the program finds with dlsym(RTLD_DEFAULT, ...). */
__attribute__((visibility("default"))) void inspex_fileshim_arm(int on);

/* ---- The C library's functions ---------------------------------------------------------------- */

/* Each function's next definition (the C library's), looked up at its first use. Threads that look it
 * up at once store the same pointer. */
static void* next_symbol(_Atomic(void*)* slot, const char* name)
{
    void* p = atomic_load_explicit(slot, memory_order_acquire);
    if (p)
        return p;
    p = dlsym(RTLD_NEXT, name);
    if (!p) {
        static const char text[] = "fileshim: the C library lacks a function the program calls\n";
        ssize_t ignored = syscall(SYS_write, 2, text, sizeof text - 1);
        (void)ignored;
        abort();
    }
    atomic_store_explicit(slot, p, memory_order_release);
    return p;
}

#define NEXT_SLOT(name) static _Atomic(void*) next_##name
#define NEXT(name) ((__typeof__(&name))next_symbol(&next_##name, #name))

NEXT_SLOT(open);
NEXT_SLOT(open64);
NEXT_SLOT(openat);
NEXT_SLOT(openat64);
NEXT_SLOT(__open_2);
NEXT_SLOT(__open64_2);
NEXT_SLOT(__openat_2);
NEXT_SLOT(__openat64_2);
NEXT_SLOT(creat);
NEXT_SLOT(creat64);
NEXT_SLOT(fopen);
NEXT_SLOT(fopen64);
NEXT_SLOT(freopen);
NEXT_SLOT(freopen64);
NEXT_SLOT(close);
NEXT_SLOT(fclose);
NEXT_SLOT(dup);
NEXT_SLOT(dup2);
NEXT_SLOT(dup3);
NEXT_SLOT(fcntl);
NEXT_SLOT(fcntl64);
NEXT_SLOT(read);
NEXT_SLOT(__read_chk);
NEXT_SLOT(pread);
NEXT_SLOT(pread64);
NEXT_SLOT(__pread_chk);
NEXT_SLOT(__pread64_chk);
NEXT_SLOT(readv);
NEXT_SLOT(preadv);
NEXT_SLOT(preadv64);
NEXT_SLOT(write);
NEXT_SLOT(pwrite);
NEXT_SLOT(pwrite64);
NEXT_SLOT(writev);
NEXT_SLOT(pwritev);
NEXT_SLOT(pwritev64);
NEXT_SLOT(fread);
NEXT_SLOT(__fread_chk);
NEXT_SLOT(fwrite);
NEXT_SLOT(fflush);
NEXT_SLOT(sendfile);
NEXT_SLOT(sendfile64);
NEXT_SLOT(copy_file_range);
NEXT_SLOT(fsync);
NEXT_SLOT(fdatasync);
NEXT_SLOT(sync_file_range);
NEXT_SLOT(ftruncate);
NEXT_SLOT(ftruncate64);
NEXT_SLOT(truncate);
NEXT_SLOT(truncate64);
NEXT_SLOT(rename);
NEXT_SLOT(renameat);
NEXT_SLOT(renameat2);
NEXT_SLOT(unlink);
NEXT_SLOT(unlinkat);
NEXT_SLOT(remove);
NEXT_SLOT(mkdir);
NEXT_SLOT(mkdirat);
NEXT_SLOT(rmdir);
NEXT_SLOT(link);
NEXT_SLOT(linkat);
NEXT_SLOT(symlink);
NEXT_SLOT(symlinkat);

/* ---- The plan ---------------------------------------------------------------------------------- */

enum kind {
    K_CREATE,
    K_OPEN,
    K_READ,
    K_WRITE,
    K_SYNC,
    K_TRUNCATE,
    K_RENAME,
    K_REMOVE,
    K_MKDIR,
    K_RMDIR,
    K_LINK,
    K_COUNT
};
static const char* const kind_names[K_COUNT] = {"create", "open",   "read",  "write", "sync", "truncate",
                                                "rename", "remove", "mkdir", "rmdir", "link"};
#define KIND_BIT(k) (1u << (k))
#define CHANGING_KINDS                                                                                                 \
    (KIND_BIT(K_CREATE) | KIND_BIT(K_WRITE) | KIND_BIT(K_SYNC) | KIND_BIT(K_TRUNCATE) | KIND_BIT(K_RENAME)             \
     | KIND_BIT(K_REMOVE) | KIND_BIT(K_MKDIR) | KIND_BIT(K_RMDIR) | KIND_BIT(K_LINK))

enum action { A_NONE, A_KILL, A_KILLBEFORE, A_STALL, A_FAIL };

#define MAX_ROOTS 32
#define MAX_MATCHES 32

static pthread_once_t plan_once = PTHREAD_ONCE_INIT;
static int tracking; /* roots are set: descriptors are followed */
static char* roots[MAX_ROOTS];
static size_t root_lengths[MAX_ROOTS];
static int root_count;
static unsigned kinds = CHANGING_KINDS;
/* INSPEX_SHIM_CHANGES: only the operations that change what a reader of the folders sees are counted:
 * not a sync (a kill leaves what the page cache holds), nor an open for writing of a file that is there
 * without truncating it, nor a removal or rename of what is not there, nor a mkdir of what is. A kill
 * right after one of those leaves the same files as a kill right before it. */
static int changes_only;
static char* matches[MAX_MATCHES];
static int match_count;
static long action_at;
static enum action action;
static int fail_errno;
static long fail_count = 1; /* -1: every operation from action_at on */
static int log_fd = -1;
static atomic_int armed = 1;
static atomic_long counter;

/* Set while the shim itself runs, so that the calls it makes pass straight through. */
static __thread int in_shim __attribute__((tls_model("initial-exec")));

static void say(const char* text)
{
    ssize_t ignored = NEXT(write)(2, text, strlen(text));
    (void)ignored;
}

/* Drops "." and empty parts, and a ".." with the part before it; path is absolute. */
static void normalize(char* path)
{
    char* out = path;
    const char* in = path;
    while (*in) {
        while (*in == '/')
            ++in;
        if (!*in)
            break;
        const char* end = strchrnul(in, '/');
        const size_t length = (size_t)(end - in);
        if (length == 1 && in[0] == '.') {
            /* nothing */
        } else if (length == 2 && in[0] == '.' && in[1] == '.') {
            while (out > path && *--out != '/') { }
        } else {
            *out++ = '/';
            memmove(out, in, length);
            out += length;
        }
        in = end;
    }
    if (out == path)
        *out++ = '/';
    *out = '\0';
}

static const struct {
    const char* name;
    int value;
} errno_names[] = {{"EIO", EIO},     {"ENOSPC", ENOSPC}, {"ESTALE", ESTALE}, {"EACCES", EACCES},
                   {"EROFS", EROFS}, {"EDQUOT", EDQUOT}, {"ENOENT", ENOENT}, {"EPERM", EPERM},
                   {"EFBIG", EFBIG}, {"EINTR", EINTR},   {"ENOMEM", ENOMEM}, {"EAGAIN", EAGAIN}};

static int parse_errno(const char* text, size_t length)
{
    for (size_t i = 0; i < sizeof errno_names / sizeof errno_names[0]; ++i)
        if (strlen(errno_names[i].name) == length && strncmp(errno_names[i].name, text, length) == 0)
            return errno_names[i].value;
    char* end = NULL;
    const long value = strtol(text, &end, 10);
    return end == text + length && value > 0 ? (int)value : 0;
}

static void parse_action(const char* text)
{
    if (strcmp(text, "kill") == 0) {
        action = A_KILL;
    } else if (strcmp(text, "killbefore") == 0) {
        action = A_KILLBEFORE;
    } else if (strcmp(text, "stall") == 0) {
        action = A_STALL;
    } else if (strncmp(text, "fail:", 5) == 0) {
        const char* code = text + 5;
        const char* colon = strchr(code, ':');
        fail_errno = parse_errno(code, colon ? (size_t)(colon - code) : strlen(code));
        if (colon)
            fail_count = strcmp(colon + 1, "all") == 0 ? -1 : strtol(colon + 1, NULL, 10);
        if (fail_errno > 0 && fail_count != 0)
            action = A_FAIL;
        else
            say("fileshim: INSPEX_SHIM_ACTION names an unknown error or count\n");
    } else if (*text) {
        say("fileshim: INSPEX_SHIM_ACTION is none of kill, killbefore, stall, fail:<ERRNO>[:<count>|:all]\n");
    }
}

static void parse_kinds(const char* text)
{
    kinds = 0;
    for (const char* part = text; *part;) {
        const char* end = strchrnul(part, ',');
        const size_t length = (size_t)(end - part);
        int known = length == 3 && strncmp(part, "all", 3) == 0;
        if (known)
            kinds = KIND_BIT(K_COUNT) - 1;
        for (int k = 0; k < K_COUNT && !known; ++k)
            if (strlen(kind_names[k]) == length && strncmp(kind_names[k], part, length) == 0) {
                kinds |= KIND_BIT(k);
                known = 1;
            }
        if (!known && length > 0)
            say("fileshim: INSPEX_SHIM_KINDS names an unknown kind\n");
        part = *end ? end + 1 : end;
    }
}

/* Splits a copy of text at sep into at most max parts (empty parts dropped). */
static int split(const char* text, char sep, char** parts, int max)
{
    int count = 0;
    char* copy = strdup(text);
    if (!copy)
        return 0;
    char* save = NULL;
    const char separators[2] = {sep, '\0'};
    for (char* part = strtok_r(copy, separators, &save); part && count < max; part = strtok_r(NULL, separators, &save))
        parts[count++] = part;
    return count;
}

static void read_plan(void)
{
    in_shim = 1;
    const char* value = getenv("INSPEX_SHIM_ROOTS");
    if (value && *value) {
        root_count = split(value, ':', roots, MAX_ROOTS);
        for (int i = 0; i < root_count; ++i) {
            if (roots[i][0] != '/') {
                say("fileshim: INSPEX_SHIM_ROOTS names a folder that is not absolute\n");
                continue;
            }
            normalize(roots[i]);
            root_lengths[i] = strlen(roots[i]);
            if (root_lengths[i] == 1) /* "/": every path */
                root_lengths[i] = 0;
        }
    }
    if ((value = getenv("INSPEX_SHIM_KINDS")) && *value)
        parse_kinds(value);
    if ((value = getenv("INSPEX_SHIM_MATCH")) && *value)
        match_count = split(value, ',', matches, MAX_MATCHES);
    if ((value = getenv("INSPEX_SHIM_AT")))
        action_at = strtol(value, NULL, 10);
    if ((value = getenv("INSPEX_SHIM_ACTION")))
        parse_action(value);
    if ((value = getenv("INSPEX_SHIM_CHANGES")) && strcmp(value, "1") == 0)
        changes_only = 1;
    if ((value = getenv("INSPEX_SHIM_ARMED")) && strcmp(value, "0") == 0)
        atomic_store(&armed, 0);
    if (root_count > 0 && (value = getenv("INSPEX_SHIM_LOG")) && *value) {
        log_fd = NEXT(open)(value, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (log_fd < 0)
            say("fileshim: cannot open the log that INSPEX_SHIM_LOG names\n");
    }
    tracking = root_count > 0;
    in_shim = 0;
}

/* True when the call is the program's own and a plan with roots is set; else it passes through. */
static inline int watching(void)
{
    if (in_shim)
        return 0;
    pthread_once(&plan_once, read_plan);
    return tracking;
}

/* Reads the plan before the program runs, and takes the shim out of the environment that the processes
 * it starts get. Nothing else runs yet, so changing the environment is safe here. */
__attribute__((constructor)) static void start(void)
{
    pthread_once(&plan_once, read_plan);
    in_shim = 1;
    const char* preload = getenv("INSPEX_SHIM_PRELOAD");
    if (preload) {
        if (*preload)
            setenv("LD_PRELOAD", preload, 1);
        else
            unsetenv("LD_PRELOAD");
    }
    static const char* const variables[] = {"INSPEX_SHIM_ROOTS", "INSPEX_SHIM_KINDS",  "INSPEX_SHIM_MATCH",
                                            "INSPEX_SHIM_AT",    "INSPEX_SHIM_ACTION", "INSPEX_SHIM_LOG",
                                            "INSPEX_SHIM_ARMED", "INSPEX_SHIM_PRELOAD", "INSPEX_SHIM_CHANGES"};
    for (size_t i = 0; i < sizeof variables / sizeof variables[0]; ++i)
        unsetenv(variables[i]);
    in_shim = 0;
}

void inspex_fileshim_arm(int on)
{
    pthread_once(&plan_once, read_plan);
    atomic_store(&armed, on ? 1 : 0);
}

/* ---- Descriptors and paths --------------------------------------------------------------------- */

#define FD_SLOTS 65536
#define RETIRED_SLOTS 4096

static _Atomic(char*) fd_paths[FD_SLOTS];
/* Paths of closed descriptors, freed only after as many more have been closed: a thread that copies
 * the path of a descriptor that another thread closes at that moment never reads freed memory. */
static _Atomic(char*) retired[RETIRED_SLOTS];
static atomic_uint retired_next;

static void retire(char* path)
{
    if (!path)
        return;
    const unsigned at = atomic_fetch_add(&retired_next, 1) % RETIRED_SLOTS;
    free(atomic_exchange(&retired[at], path));
}

/* Gives the descriptor a copy of the path ('' or NULL: none). */
static void set_fd_path(int fd, const char* path)
{
    if (fd < 0 || fd >= FD_SLOTS)
        return;
    in_shim = 1;
    char* copy = path && *path ? strdup(path) : NULL;
    retire(atomic_exchange(&fd_paths[fd], copy));
    in_shim = 0;
}

/* Copies the descriptor's path into out; 0 when it has none. ask: asks the system where the shim
 * did not see the open. */
static int fd_path(int fd, char* out, int ask)
{
    if (fd >= 0 && fd < FD_SLOTS) {
        const char* p = atomic_load(&fd_paths[fd]);
        if (p) {
            strncpy(out, p, PATH_MAX - 1);
            out[PATH_MAX - 1] = '\0';
            return 1;
        }
    }
    if (!ask || fd < 0)
        return 0;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    in_shim = 1;
    const ssize_t length = readlink(link, out, PATH_MAX - 1);
    in_shim = 0;
    if (length <= 0 || out[0] != '/')
        return 0;
    out[length] = '\0';
    return 1;
}

static void copy_fd_path(int from, int to)
{
    if (to < 0 || to >= FD_SLOTS || from == to)
        return;
    char path[PATH_MAX];
    set_fd_path(to, fd_path(from, path, 0) ? path : NULL);
}

/* The absolute path of path seen from dirfd, into out; 0 when it cannot be told. */
static int absolute_path(int dirfd, const char* path, char* out)
{
    if (!path)
        return 0;
    const size_t length = strlen(path);
    size_t base = 0;
    if (path[0] != '/') {
        if (dirfd == AT_FDCWD) {
            in_shim = 1;
            const char* cwd = getcwd(out, PATH_MAX);
            in_shim = 0;
            if (!cwd)
                return 0;
        } else if (!fd_path(dirfd, out, 1)) {
            return 0;
        }
        base = strlen(out);
    }
    if (base + 1 + length >= PATH_MAX)
        return 0;
    if (base > 0 && length > 0)
        out[base++] = '/';
    memcpy(out + base, path, length + 1);
    normalize(out);
    return 1;
}

/* ---- Operations -------------------------------------------------------------------------------- */

static int under_roots(const char* path)
{
    for (int i = 0; i < root_count; ++i) {
        const size_t length = root_lengths[i];
        if (roots[i][0] == '/' && strncmp(path, roots[i], length) == 0 && (path[length] == '\0' || path[length] == '/'))
            return 1;
    }
    return 0;
}

static int name_matches(const char* path)
{
    const char* name = strrchr(path, '/');
    name = name ? name + 1 : path;
    for (int i = 0; i < match_count; ++i)
        if (strstr(name, matches[i]))
            return 1;
    return 0;
}

/* One call of the program on the folders. */
struct op {
    long number; /* 0: not counted */
    enum kind kind;
    int fail; /* the error the call fails with, 0: it is carried out */
    enum action after;
    char path[PATH_MAX];
    char other[PATH_MAX]; /* of a rename or a link, the second path */
};

static _Noreturn void kill_self(void)
{
    kill(getpid(), SIGKILL);
    for (;;)
        pause();
}

/* Counts the operation when the plan asks so, logs it and takes the action that hits it. */
static void count(struct op* op, enum kind kind, int known, int other_known, int unchanged)
{
    op->number = 0;
    op->fail = 0;
    op->after = A_NONE;
    op->kind = kind;
    if (!atomic_load_explicit(&armed, memory_order_relaxed) || !(kinds & KIND_BIT(kind)))
        return;
    if (changes_only && (kind == K_SYNC || unchanged))
        return;
    if (!(known && under_roots(op->path)) && !(other_known && under_roots(op->other)))
        return;
    if (match_count > 0 && !(known && name_matches(op->path)) && !(other_known && name_matches(op->other)))
        return;
    const long n = atomic_fetch_add(&counter, 1) + 1;
    op->number = n;
    const char* path = known ? op->path : "?";
    if (log_fd >= 0) {
        char line[PATH_MAX + 64];
        const int length = snprintf(line, sizeof line, "%ld %s %s\n", n, kind_names[kind], path);
        ssize_t ignored = NEXT(write)(log_fd, line, (size_t)length < sizeof line ? (size_t)length : sizeof line - 1);
        (void)ignored;
    }
    if (action_at <= 0 || n < action_at)
        return;
    switch (action) {
    case A_KILLBEFORE:
        if (n == action_at)
            kill_self();
        break;
    case A_KILL:
    case A_STALL:
        if (n == action_at)
            op->after = action;
        break;
    case A_FAIL:
        if (fail_count < 0 || n - action_at < fail_count)
            op->fail = fail_errno;
        break;
    case A_NONE:
        break;
    }
}

/* After the call was carried out: the kill or the stop that the plan puts right after it. */
static void done(const struct op* op)
{
    if (op->after == A_NONE)
        return;
    if (op->after == A_KILL)
        kill_self();
    const int saved = errno;
    char line[PATH_MAX + 64];
    const int length = snprintf(line, sizeof line, "@@shim stalled %ld %s %s\n", op->number, kind_names[op->kind],
                                op->path[0] ? op->path : "?");
    ssize_t ignored = NEXT(write)(1, line, (size_t)length < sizeof line ? (size_t)length : sizeof line - 1);
    (void)ignored;
    raise(SIGSTOP);
    errno = saved;
}

/* Before a call on a path (and of a rename or a link, on a second path): 0 to carry it out, -1 when
 * it fails (errno set). */
/* Whether something is at the path now (a link is not followed). */
static int exists_at(int dirfd, const char* path)
{
    struct stat st;
    return path && fstatat(dirfd, path, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

/* Whether a call of the kind on the path changes nothing a reader sees (see changes_only); flags: of an
 * open. */
static int unchanged_by(enum kind kind, int dirfd, const char* path, int flags)
{
    if (!changes_only)
        return 0;
    switch (kind) {
    case K_CREATE:
        return !(flags & O_TRUNC) && exists_at(dirfd, path);
    case K_REMOVE:
    case K_RMDIR:
    case K_RENAME:
        return !exists_at(dirfd, path);
    case K_MKDIR:
        return exists_at(dirfd, path);
    default:
        return 0;
    }
}

static int before_path(struct op* op, enum kind kind, int dirfd, const char* path, int other_dirfd, const char* other,
                       int unchanged)
{
    const int known = absolute_path(dirfd, path, op->path);
    if (!known)
        op->path[0] = '\0';
    const int other_known = other && absolute_path(other_dirfd, other, op->other);
    if (!other_known)
        op->other[0] = '\0';
    count(op, kind, known, other_known, unchanged);
    if (op->fail) {
        errno = op->fail;
        return -1;
    }
    return 0;
}

/* Before a call on a descriptor: as before_path. Leaves calls of kinds that are not counted at once. */
static int before_fd(struct op* op, enum kind kind, int fd)
{
    op->number = 0;
    op->fail = 0;
    op->after = A_NONE;
    if (!atomic_load_explicit(&armed, memory_order_relaxed) || !(kinds & KIND_BIT(kind)))
        return 0;
    const int known = fd_path(fd, op->path, kind == K_SYNC || kind == K_TRUNCATE);
    if (!known)
        return 0;
    count(op, kind, known, 0, 0);
    if (op->fail) {
        errno = op->fail;
        return -1;
    }
    return 0;
}

static enum kind open_kind(int flags)
{
    return (flags & (O_CREAT | O_TRUNC | O_WRONLY | O_RDWR)) ? K_CREATE : K_OPEN;
}

static enum kind fopen_kind(const char* mode)
{
    return mode && mode[0] == 'r' && !strchr(mode, '+') ? K_OPEN : K_CREATE;
}

/* After an open: the new descriptor's path, the action after the open; gives the result back with
 * its errno. */
static int opened(struct op* op, int fd)
{
    const int saved = errno;
    if (fd >= 0)
        set_fd_path(fd, op->path);
    done(op);
    errno = saved;
    return fd;
}

static FILE* opened_stream(struct op* op, FILE* stream)
{
    const int saved = errno;
    if (stream)
        set_fd_path(fileno(stream), op->path);
    done(op);
    errno = saved;
    return stream;
}

/* Carries the call out, then takes the action after it; gives the result back with its errno. */
#define FINISH(op, call)                                                                                               \
    do {                                                                                                               \
        const __typeof__(call) result_ = call;                                                                         \
        const int saved_errno_ = errno;                                                                                \
        done(op);                                                                                                      \
        errno = saved_errno_;                                                                                          \
        return result_;                                                                                                \
    } while (0)

static void mark_stream_failed(FILE* stream)
{
    flockfile(stream);
    stream->_flags |= _IO_ERR_SEEN;
    funlockfile(stream);
}

/* ---- Opens ------------------------------------------------------------------------------------- */

#define MODE_ARGUMENT(flags, mode)                                                                                     \
    mode_t mode = 0;                                                                                                   \
    if (__OPEN_NEEDS_MODE(flags)) {                                                                                    \
        va_list arguments;                                                                                             \
        va_start(arguments, flags);                                                                                    \
        mode = va_arg(arguments, mode_t);                                                                              \
        va_end(arguments);                                                                                             \
    }

#define OPEN_AT(dirfd, path, flags, call)                                                                              \
    do {                                                                                                               \
        if (!watching())                                                                                               \
            return call;                                                                                               \
        struct op op;                                                                                                  \
        if (before_path(&op, open_kind(flags), dirfd, path, AT_FDCWD, NULL,                                            \
                        unchanged_by(open_kind(flags), dirfd, path, flags))                                            \
            != 0)                                                                                                      \
            return -1;                                                                                                 \
        return opened(&op, call);                                                                                      \
    } while (0)

int open(const char* path, int flags, ...)
{
    MODE_ARGUMENT(flags, mode);
    OPEN_AT(AT_FDCWD, path, flags, NEXT(open)(path, flags, mode));
}

int open64(const char* path, int flags, ...)
{
    MODE_ARGUMENT(flags, mode);
    OPEN_AT(AT_FDCWD, path, flags, NEXT(open64)(path, flags, mode));
}

int openat(int dirfd, const char* path, int flags, ...)
{
    MODE_ARGUMENT(flags, mode);
    OPEN_AT(dirfd, path, flags, NEXT(openat)(dirfd, path, flags, mode));
}

int openat64(int dirfd, const char* path, int flags, ...)
{
    MODE_ARGUMENT(flags, mode);
    OPEN_AT(dirfd, path, flags, NEXT(openat64)(dirfd, path, flags, mode));
}

int __open_2(const char* path, int flags)
{
    OPEN_AT(AT_FDCWD, path, flags, NEXT(__open_2)(path, flags));
}

int __open64_2(const char* path, int flags)
{
    OPEN_AT(AT_FDCWD, path, flags, NEXT(__open64_2)(path, flags));
}

int __openat_2(int dirfd, const char* path, int flags)
{
    OPEN_AT(dirfd, path, flags, NEXT(__openat_2)(dirfd, path, flags));
}

int __openat64_2(int dirfd, const char* path, int flags)
{
    OPEN_AT(dirfd, path, flags, NEXT(__openat64_2)(dirfd, path, flags));
}

int creat(const char* path, mode_t mode)
{
    OPEN_AT(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, NEXT(creat)(path, mode));
}

int creat64(const char* path, mode_t mode)
{
    OPEN_AT(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, NEXT(creat64)(path, mode));
}

#define FOPEN(path, mode, call)                                                                                        \
    do {                                                                                                               \
        if (!watching())                                                                                               \
            return call;                                                                                               \
        struct op op;                                                                                                  \
        if (before_path(&op, fopen_kind(mode), AT_FDCWD, path, AT_FDCWD, NULL,                                         \
                        unchanged_by(fopen_kind(mode), AT_FDCWD, path, mode && mode[0] == 'w' ? O_TRUNC : 0))          \
            != 0)                                                                                                      \
            return NULL;                                                                                               \
        return opened_stream(&op, call);                                                                               \
    } while (0)

FILE* fopen(const char* path, const char* mode)
{
    FOPEN(path, mode, NEXT(fopen)(path, mode));
}

FILE* fopen64(const char* path, const char* mode)
{
    FOPEN(path, mode, NEXT(fopen64)(path, mode));
}

/* A new path for a stream: an open like fopen; without a path only the mode changes. */
FILE* freopen(const char* path, const char* mode, FILE* stream)
{
    if (!watching() || !path)
        return NEXT(freopen)(path, mode, stream);
    set_fd_path(fileno(stream), NULL);
    FOPEN(path, mode, NEXT(freopen)(path, mode, stream));
}

FILE* freopen64(const char* path, const char* mode, FILE* stream)
{
    if (!watching() || !path)
        return NEXT(freopen64)(path, mode, stream);
    set_fd_path(fileno(stream), NULL);
    FOPEN(path, mode, NEXT(freopen64)(path, mode, stream));
}

/* ---- Closes and dups --------------------------------------------------------------------------- */

/* The descriptor forgets its path before it is closed: afterwards its number may already be another
 * thread's new one. */
int close(int fd)
{
    if (watching())
        set_fd_path(fd, NULL);
    return NEXT(close)(fd);
}

int fclose(FILE* stream)
{
    if (watching())
        set_fd_path(fileno(stream), NULL);
    return NEXT(fclose)(stream);
}

int dup(int fd)
{
    const int r = NEXT(dup)(fd);
    if (r >= 0 && watching()) {
        const int saved = errno;
        copy_fd_path(fd, r);
        errno = saved;
    }
    return r;
}

int dup2(int fd, int to)
{
    const int r = NEXT(dup2)(fd, to);
    if (r >= 0 && watching()) {
        const int saved = errno;
        copy_fd_path(fd, r);
        errno = saved;
    }
    return r;
}

int dup3(int fd, int to, int flags)
{
    const int r = NEXT(dup3)(fd, to, flags);
    if (r >= 0 && watching()) {
        const int saved = errno;
        copy_fd_path(fd, r);
        errno = saved;
    }
    return r;
}

/* fcntl's third argument, where there is one, is an int or a pointer; both pass as a pointer does. */
#define FCNTL(name)                                                                                                    \
    int name(int fd, int command, ...)                                                                                 \
    {                                                                                                                  \
        va_list arguments;                                                                                             \
        va_start(arguments, command);                                                                                  \
        void* argument = va_arg(arguments, void*);                                                                     \
        va_end(arguments);                                                                                             \
        const int r = NEXT(name)(fd, command, argument);                                                               \
        if (r >= 0 && (command == F_DUPFD || command == F_DUPFD_CLOEXEC) && watching()) {                              \
            const int saved = errno;                                                                                   \
            copy_fd_path(fd, r);                                                                                       \
            errno = saved;                                                                                             \
        }                                                                                                              \
        return r;                                                                                                      \
    }

FCNTL(fcntl)
FCNTL(fcntl64)

/* ---- Reads and writes -------------------------------------------------------------------------- */

#define ON_FD(kind, fd, failed, call)                                                                                  \
    do {                                                                                                               \
        if (!watching())                                                                                               \
            return call;                                                                                               \
        struct op op;                                                                                                  \
        if (before_fd(&op, kind, fd) != 0)                                                                             \
            return failed;                                                                                             \
        FINISH(&op, call);                                                                                             \
    } while (0)

ssize_t read(int fd, void* buf, size_t count)
{
    ON_FD(K_READ, fd, -1, NEXT(read)(fd, buf, count));
}

ssize_t __read_chk(int fd, void* buf, size_t count, size_t size)
{
    ON_FD(K_READ, fd, -1, NEXT(__read_chk)(fd, buf, count, size));
}

ssize_t pread(int fd, void* buf, size_t count, off_t offset)
{
    ON_FD(K_READ, fd, -1, NEXT(pread)(fd, buf, count, offset));
}

ssize_t pread64(int fd, void* buf, size_t count, off64_t offset)
{
    ON_FD(K_READ, fd, -1, NEXT(pread64)(fd, buf, count, offset));
}

ssize_t __pread_chk(int fd, void* buf, size_t count, off_t offset, size_t size)
{
    ON_FD(K_READ, fd, -1, NEXT(__pread_chk)(fd, buf, count, offset, size));
}

ssize_t __pread64_chk(int fd, void* buf, size_t count, off64_t offset, size_t size)
{
    ON_FD(K_READ, fd, -1, NEXT(__pread64_chk)(fd, buf, count, offset, size));
}

ssize_t readv(int fd, const struct iovec* parts, int count)
{
    ON_FD(K_READ, fd, -1, NEXT(readv)(fd, parts, count));
}

ssize_t preadv(int fd, const struct iovec* parts, int count, off_t offset)
{
    ON_FD(K_READ, fd, -1, NEXT(preadv)(fd, parts, count, offset));
}

ssize_t preadv64(int fd, const struct iovec* parts, int count, off64_t offset)
{
    ON_FD(K_READ, fd, -1, NEXT(preadv64)(fd, parts, count, offset));
}

ssize_t write(int fd, const void* buf, size_t count)
{
    ON_FD(K_WRITE, fd, -1, NEXT(write)(fd, buf, count));
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset)
{
    ON_FD(K_WRITE, fd, -1, NEXT(pwrite)(fd, buf, count, offset));
}

ssize_t pwrite64(int fd, const void* buf, size_t count, off64_t offset)
{
    ON_FD(K_WRITE, fd, -1, NEXT(pwrite64)(fd, buf, count, offset));
}

ssize_t writev(int fd, const struct iovec* parts, int count)
{
    ON_FD(K_WRITE, fd, -1, NEXT(writev)(fd, parts, count));
}

ssize_t pwritev(int fd, const struct iovec* parts, int count, off_t offset)
{
    ON_FD(K_WRITE, fd, -1, NEXT(pwritev)(fd, parts, count, offset));
}

ssize_t pwritev64(int fd, const struct iovec* parts, int count, off64_t offset)
{
    ON_FD(K_WRITE, fd, -1, NEXT(pwritev64)(fd, parts, count, offset));
}

/* A copy between descriptors counts as a write of the one it goes to. */
ssize_t sendfile(int to, int from, off_t* offset, size_t count)
{
    ON_FD(K_WRITE, to, -1, NEXT(sendfile)(to, from, offset, count));
}

ssize_t sendfile64(int to, int from, off64_t* offset, size_t count)
{
    ON_FD(K_WRITE, to, -1, NEXT(sendfile64)(to, from, offset, count));
}

ssize_t copy_file_range(int from, off64_t* from_offset, int to, off64_t* to_offset, size_t count, unsigned flags)
{
    ON_FD(K_WRITE, to, -1, NEXT(copy_file_range)(from, from_offset, to, to_offset, count, flags));
}

/* A failed stream call also sets the stream's error flag, as a failing disk does. */
#define ON_STREAM(kind, stream, failed, call)                                                                          \
    do {                                                                                                               \
        if (!watching())                                                                                               \
            return call;                                                                                               \
        struct op op;                                                                                                  \
        if (before_fd(&op, kind, fileno(stream)) != 0) {                                                               \
            mark_stream_failed(stream);                                                                                \
            return failed;                                                                                             \
        }                                                                                                              \
        FINISH(&op, call);                                                                                             \
    } while (0)

size_t fread(void* buf, size_t size, size_t count, FILE* stream)
{
    ON_STREAM(K_READ, stream, 0, NEXT(fread)(buf, size, count, stream));
}

size_t __fread_chk(void* buf, size_t bufsize, size_t size, size_t count, FILE* stream)
{
    ON_STREAM(K_READ, stream, 0, NEXT(__fread_chk)(buf, bufsize, size, count, stream));
}

size_t fwrite(const void* buf, size_t size, size_t count, FILE* stream)
{
    ON_STREAM(K_WRITE, stream, 0, NEXT(fwrite)(buf, size, count, stream));
}

/* The flush of a stream open for writing is a write; fflush(NULL) (every stream) is not counted. */
int fflush(FILE* stream)
{
    if (!stream || !__fwritable(stream))
        return NEXT(fflush)(stream);
    ON_STREAM(K_WRITE, stream, EOF, NEXT(fflush)(stream));
}

/* ---- Syncs and truncates ----------------------------------------------------------------------- */

int fsync(int fd)
{
    ON_FD(K_SYNC, fd, -1, NEXT(fsync)(fd));
}

int fdatasync(int fd)
{
    ON_FD(K_SYNC, fd, -1, NEXT(fdatasync)(fd));
}

int sync_file_range(int fd, off64_t offset, off64_t count, unsigned int flags)
{
    ON_FD(K_SYNC, fd, -1, NEXT(sync_file_range)(fd, offset, count, flags));
}

int ftruncate(int fd, off_t length)
{
    ON_FD(K_TRUNCATE, fd, -1, NEXT(ftruncate)(fd, length));
}

int ftruncate64(int fd, off64_t length)
{
    ON_FD(K_TRUNCATE, fd, -1, NEXT(ftruncate64)(fd, length));
}

/* ---- Calls on paths ---------------------------------------------------------------------------- */

#define ON_PATHS(kind, dirfd, path, other_dirfd, other, call)                                                          \
    do {                                                                                                               \
        if (!watching())                                                                                               \
            return call;                                                                                               \
        struct op op;                                                                                                  \
        if (before_path(&op, kind, dirfd, path, other_dirfd, other, unchanged_by(kind, dirfd, path, 0)) != 0)          \
            return -1;                                                                                                 \
        FINISH(&op, call);                                                                                             \
    } while (0)

#define ON_PATH(kind, dirfd, path, call) ON_PATHS(kind, dirfd, path, AT_FDCWD, NULL, call)

int truncate(const char* path, off_t length)
{
    ON_PATH(K_TRUNCATE, AT_FDCWD, path, NEXT(truncate)(path, length));
}

int truncate64(const char* path, off64_t length)
{
    ON_PATH(K_TRUNCATE, AT_FDCWD, path, NEXT(truncate64)(path, length));
}

int rename(const char* from, const char* to)
{
    ON_PATHS(K_RENAME, AT_FDCWD, from, AT_FDCWD, to, NEXT(rename)(from, to));
}

int renameat(int from_dirfd, const char* from, int to_dirfd, const char* to)
{
    ON_PATHS(K_RENAME, from_dirfd, from, to_dirfd, to, NEXT(renameat)(from_dirfd, from, to_dirfd, to));
}

int renameat2(int from_dirfd, const char* from, int to_dirfd, const char* to, unsigned int flags)
{
    ON_PATHS(K_RENAME, from_dirfd, from, to_dirfd, to, NEXT(renameat2)(from_dirfd, from, to_dirfd, to, flags));
}

int unlink(const char* path)
{
    ON_PATH(K_REMOVE, AT_FDCWD, path, NEXT(unlink)(path));
}

int unlinkat(int dirfd, const char* path, int flags)
{
    ON_PATH((flags & AT_REMOVEDIR) ? K_RMDIR : K_REMOVE, dirfd, path, NEXT(unlinkat)(dirfd, path, flags));
}

int remove(const char* path)
{
    ON_PATH(K_REMOVE, AT_FDCWD, path, NEXT(remove)(path));
}

int mkdir(const char* path, mode_t mode)
{
    ON_PATH(K_MKDIR, AT_FDCWD, path, NEXT(mkdir)(path, mode));
}

int mkdirat(int dirfd, const char* path, mode_t mode)
{
    ON_PATH(K_MKDIR, dirfd, path, NEXT(mkdirat)(dirfd, path, mode));
}

int rmdir(const char* path)
{
    ON_PATH(K_RMDIR, AT_FDCWD, path, NEXT(rmdir)(path));
}

int symlink(const char* target, const char* path)
{
    ON_PATH(K_LINK, AT_FDCWD, path, NEXT(symlink)(target, path));
}

int symlinkat(const char* target, int dirfd, const char* path)
{
    ON_PATH(K_LINK, dirfd, path, NEXT(symlinkat)(target, dirfd, path));
}

int link(const char* from, const char* to)
{
    ON_PATHS(K_LINK, AT_FDCWD, to, AT_FDCWD, from, NEXT(link)(from, to));
}

/* The descriptor of a file made without a name (O_TMPFILE) that linkat gives a name, through
 * /proc/self/fd/<n> or AT_EMPTY_PATH; -1 for a link of a named file. */
static int linked_descriptor(int dirfd, const char* from, int flags)
{
    if ((flags & AT_EMPTY_PATH) && from && !*from)
        return dirfd;
    static const char prefix[] = "/proc/self/fd/";
    if (!from || strncmp(from, prefix, sizeof prefix - 1) != 0)
        return -1;
    char* end = NULL;
    const long fd = strtol(from + sizeof prefix - 1, &end, 10);
    return end && !*end && fd >= 0 && fd < FD_SLOTS ? (int)fd : -1;
}

/* A file made without a name is counted by the name it gets, and its descriptor takes that name. */
int linkat(int from_dirfd, const char* from, int to_dirfd, const char* to, int flags)
{
    if (!watching())
        return NEXT(linkat)(from_dirfd, from, to_dirfd, to, flags);
    struct op op;
    const int fd = linked_descriptor(from_dirfd, from, flags);
    if (before_path(&op, K_LINK, to_dirfd, to, fd >= 0 ? AT_FDCWD : from_dirfd, fd >= 0 ? NULL : from, 0) != 0)
        return -1;
    const int r = NEXT(linkat)(from_dirfd, from, to_dirfd, to, flags);
    if (r == 0 && fd >= 0 && op.path[0]) {
        const int saved = errno;
        set_fd_path(fd, op.path);
        errno = saved;
    }
    FINISH(&op, r);
}

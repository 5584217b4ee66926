#include "platform/filerewrite.h"

#include "tests/support/testsupport.h"

#include <QFileInfo>
#include <QLockFile>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

// A program killed while it changed the file leaves its lock file behind: the next change takes the
// lock over (its process is gone) and is made on the file as the killed program left it, whole.
TEST(FileRewrite, ALockLeftByAKilledProgramIsTakenOver)
{
    TestDir dir;
    const QString file = dir.write(QStringLiteral("Inspex.ini"), "a=1\r\n");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Takes the lock and ends at once, as a kill would: the lock is never given back.
        QLockFile lock(file + QStringLiteral(".lock"));
        ::_exit(lock.tryLock(0) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(QFileInfo::exists(file + QStringLiteral(".lock")));
    QString error;
    EXPECT_TRUE(platform_rewriteFile(file, [](QByteArray& bytes) {
        bytes += "b=2\r\n";
        return true;
    }, &error)) << error.toStdString();
    EXPECT_EQ(readFileBytes(file), "a=1\r\nb=2\r\n");
    EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".lock")));
}

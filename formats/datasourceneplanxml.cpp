#include "formats/datasourceneplanxml.h"

#include "foundation/filefunc.h"
#include "foundation/textfold.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <exception>

namespace {

// Lines of the file in which the content test looks for the root element.
constexpr int kTestLines = 20;

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool holdsRootTag(const QByteArray& lowered)
{
    return lowered.contains("<listxmlcontainer") || lowered.contains("<importprojectcontainer");
}

} // namespace

bool datasourceNeplanXml_isNeplanXmlFile(const QString& fileName)
{
    try {
        const QString ext = text_lowerAZ(fileFunc_extractFileExt(fileName));
        if (ext != u".xml" && ext != u".neplst360") return false;
        const QString existing = fileFunc_findExistingFile(fileName);
        if (existing.isEmpty() || !QFileInfo(existing).isFile()) return false;
        QFile file(existing);
        if (!file.open(QIODevice::ReadOnly)) return false;

        // The current line, lower-cased; a long line keeps only its tail once it has been searched,
        // long enough for a tag that runs on into the next block.
        constexpr qsizetype keepTail = 32;
        constexpr qsizetype searchFrom = 65536;
        QByteArray line;
        int lineIndex = 0;
        bool afterCr = false;
        while (lineIndex < kTestLines) {
            const QByteArray block = file.read(65536);
            if (block.isEmpty()) break;
            for (char c : block) {
                if (c == '\n' && afterCr) {
                    afterCr = false;
                    continue;  // CR LF is one line break
                }
                afterCr = c == '\r';
                if (c == '\r' || c == '\n') {
                    if (holdsRootTag(line)) return true;
                    line.clear();
                    if (++lineIndex >= kTestLines) break;
                    continue;
                }
                line.append(lowerAscii(c));
                if (line.size() >= searchFrom) {
                    if (holdsRootTag(line)) return true;
                    line = line.right(keepTail);
                }
            }
        }
        return lineIndex < kTestLines && holdsRootTag(line);
    } catch (const std::exception&) {
        return false;
    }
}

#pragma once
// Shared between the splitting and the reading half of the INTERLIS 2 transfer reader.

#include <QByteArray>
#include <QString>

#include <functional>

#include "foundation/textfold.h"
#include "xml/deftree.h"

namespace interlis2_internal {

inline const QString kModule = QStringLiteral("datasourceInterlis");

// The start tag at the beginning of a line (after blanks): its name, whether it carries an attribute
// named exactly BID or TID (and the TID's value; a TID written without quotes counts, its value up to
// a blank or the tag's end), whether it closes itself ("/>") and where it ends (one past its ">"; -1
// when it goes on past the line or is not written as XML writes it). False when the line does not
// begin with a start tag.
bool parseLeadingStartTag(QByteArrayView line, QByteArrayView& name, bool& hasBid, bool& hasTid, bool& selfClosing,
                          QByteArray* tid = nullptr, qsizetype* end = nullptr);

// Reads a file line by line as the split reads a transfer (lines end also between a ">" and a "<"
// and after the end of a comment, CDATA section or processing instruction that a tag follows) and
// hands on each line (its bytes as they stand; a UTF-16 file as UTF-8) with the file's line it begins
// on and its markup: the line with its comments, CDATA sections and processing instructions, also
// those begun on the lines before, made blanks. False when the file cannot be read.
bool readMarkupLines(const QString& fileName,
                     const std::function<void(QByteArrayView text, qint64 lineNo, QByteArrayView markup)>& take);

// The first own child of node named name (A-Z folded); null when none.
inline const TDefTreeNode* firstChild(const TDefTreeNode* node, QStringView name)
{
    if (!node) return nullptr;
    for (const TDefTreeNode* c : node->getChildren())
        if (c && text_sameText(c->Name(), name)) return c;
    return nullptr;
}

} // namespace interlis2_internal

#pragma once
// Shared between the splitting and the reading half of the INTERLIS 2 transfer reader.

#include <QString>

#include "foundation/textfold.h"
#include "interlis/deftree.h"

namespace interlis2_internal {

inline const QString kModule = QStringLiteral("datasourceInterlis");

// Set by a split that reported an error to the user.
extern bool s_splitHadErrors;

// The first own child of node named name (A-Z folded); null when none.
inline const TDefTreeNode* firstChild(const TDefTreeNode* node, QStringView name)
{
    if (!node) return nullptr;
    for (const TDefTreeNode* c : node->getChildren())
        if (c && text_sameText(c->Name(), name)) return c;
    return nullptr;
}

} // namespace interlis2_internal

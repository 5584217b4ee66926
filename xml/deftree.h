#pragma once
// The definition tree: the in-memory form of an XML document (or of any other definition text) that
// the readers build and the transfer and format readers walk.
//
// A node owns its children when it was created with ownsObjects true (every node the readers make
// is), so a tree is freed by deleting its root. Trees are freed without recursion, whatever their
// depth.
//
// Overlay nodes: a node carrying appendexisting="true" (or replaceexisting / deleteexisting) together
// with an id stands for a change of another node with the same name and id. After Overload(base) it
// wraps that base node (and owns it) and shows the base node's children in front of its own.

#include <QList>
#include <QString>
#include <QStringList>
#include <stdexcept>
#include <vector>

#include "foundation/stringlist.h"

enum TDefTreeNodeType { ntElement, ntText, ntXmlText };

class TDefTreeNode;
using TDefTreeNodeList = QList<TDefTreeNode*>;

// Raised when the merged children of an appendexisting node cannot be built.
class EInvalidOverloadedNode : public std::runtime_error {
public:
    explicit EInvalidOverloadedNode(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

class TDefTreeVisitor {
public:
    virtual ~TDefTreeVisitor() = default;
    virtual void VisitDefTreeNode(TDefTreeNode*& Node) = 0;
};

// A comment and its position among the own children of its node (the child count when it was added).
struct TDefTreeComment {
    QString text;
    int position = 0;
};

class TDefTreeNode {
public:
    explicit TDefTreeNode(bool OwnsObjects = true);
    virtual ~TDefTreeNode();
    TDefTreeNode(const TDefTreeNode&) = delete;
    TDefTreeNode& operator=(const TDefTreeNode&) = delete;

    // ---- fields ----------------------------------------------------------------------------------
    // Running number, unique in the process, never reused.
    quint32 InternalId() const { return FInternalId; }

    const QString& Name() const { return FName; }
    virtual void setName(const QString& Value);
    // Sets the name to the value with A to Z lower-cased.
    void SetNewName(const QString& Value);

    TDefTreeNode* Parent() const { return FParent; }
    void setParent(TDefTreeNode* Value) { FParent = Value; }
    // The node this one overloads. It is owned: deleting this node deletes it. Setting it hands the
    // given node to this one; a node set before is not deleted (clearing it hands it back).
    TDefTreeNode* BaseNode() const { return FBaseNode; }
    void setBaseNode(TDefTreeNode* Value) { FBaseNode = Value; }

    // Free slots for the caller; not owned.
    void* Data() const { return FData; }
    void setData(void* Value) { FData = Value; }
    void* SchemaNode() const { return FSchemaNode; }
    void setSchemaNode(void* Value) { FSchemaNode = Value; }

    bool OwnsObjects() const { return FOwnsObjects; }
    void setOwnsObjects(bool Value) { FOwnsObjects = Value; }

    TDefTreeNodeType NodeType() const { return FNodeType; }
    void setNodeType(TDefTreeNodeType Value) { FNodeType = Value; }

    const QString& Text() const { return FText; }
    void setText(const QString& Value) { FText = Value; }
    void appendText(const QString& Value) { FText.append(Value); }
    void appendText(QStringView Value) { FText.append(Value); }

    // One line name=value per attribute, in document order; names compared folding A to Z.
    const TStringList& Attributes() const { return FAttributes; }
    TStringList& Attributes() { return FAttributes; }
    void setAttributes(const TStringList& Value) { FAttributes = Value; }

    const QList<TDefTreeComment>& Comments() const { return FComments; }

    int Level() const { return FLevel; }
    // Stores the level in this node and in all its descendants.
    void setLevel(int Value);
    const QString& Filename() const { return FFilename; }
    // Stores the file name in this node and in its direct children.
    void setFilename(const QString& Value);

    int ColumnNumber() const { return FColumnNumber; }
    void setColumnNumber(int Value) { FColumnNumber = Value; }
    int LineNumber() const { return FLineNumber; }
    void setLineNumber(int Value) { FLineNumber = Value; }
    bool Recursive() const { return FRecursive; }
    void setRecursive(bool Value) { FRecursive = Value; }
    int RecursionCount() const { return FRecursionCount; }
    void setRecursionCount(int Value) { FRecursionCount = Value; }

    // Attributes "class" and "id".
    QString ClassAttribute() const { return FAttributes.value(u"class"); }
    void setClassAttribute(const QString& Value) { FAttributes.setValue(QStringLiteral("class"), Value); }
    QString IdAttribute() const { return FAttributes.value(u"id"); }
    void setIdAttribute(const QString& Value) { FAttributes.setValue(QStringLiteral("id"), Value); }
    // The overlay flags replaceexisting, appendexisting and deleteexisting: true exactly when the
    // attribute's value is "true" (any case); written as "true" or "false".
    bool ReplaceAttribute() const;
    void setReplaceAttribute(bool Value);
    bool AppendAttribute() const;
    void setAppendAttribute(bool Value);
    bool DeleteAttribute() const;
    void setDeleteAttribute(bool Value);

    // ---- structure -------------------------------------------------------------------------------
    // Empties the name, clears Data and Parent and the child list (owned children are deleted).
    virtual void Clear();
    // Appends Node to the own children, sets its parent and returns it (nullptr for nullptr).
    virtual TDefTreeNode* AddChild(TDefTreeNode* Node);
    // AddChild(Name, nullptr).
    virtual TDefTreeNode* AddChild(const QString& Name);
    // Creates an owning node with the name and Data = Element, adds it and returns it.
    virtual TDefTreeNode* AddChild(const QString& Name, void* Element);
    // Inserts into the own children at Index (limited to 0..count) and sets the parent.
    void Insert(int Index, TDefTreeNode* Node);
    // Index of Node among the own children or -1; a found node leaves the list (not deleted) and
    // loses its parent.
    int Extract(TDefTreeNode* Node);
    // As Extract, but the node is deleted when this node owns its children.
    int Remove(TDefTreeNode* Node);
    // The own child list.
    const TDefTreeNodeList& getChildren() const { return FChildren; }
    const TDefTreeNodeList& Children() const { return FChildren; }

    // The child at Index: the own child, or the merged child for an appendexisting node unless
    // WriteAppended. nullptr for an index outside the own list; an index outside the merged list
    // raises EInvalidOverloadedNode.
    TDefTreeNode* defTree_getChild(int Index, bool WriteAppended = false) const;
    // Number of (merged unless WriteAppended) children; with Recursive, all descendants as well.
    int CountChildren(bool Recursive, bool WriteAppended) const;
    bool HasChildren(bool WriteAppended) const { return CountChildren(false, WriteAppended) > 0; }
    bool HasParent() const { return FParent != nullptr; }
    bool HasBaseNode() const { return FBaseNode != nullptr; }
    // The parent carries one of the three overlay flags, or has an overloaded parent itself.
    bool HasOverloadedParent() const;
    int IndexOf(const TDefTreeNode* Node, bool WriteAppended) const;

    // The base node's merged children, then the own children not yet among them, for an
    // appendexisting node with a base node; a copy of the own children otherwise.
    void GetMergedChildren(TDefTreeNodeList& List) const;
    int CountMergedChildren() const;

    virtual void Accept(TDefTreeVisitor& Visitor);
    // Makes this node a copy of Source: name, Data, parent, node type, attributes, text, schema node
    // and copies of its children. Comments, base node, level, file name and position stay.
    virtual void Assign(const TDefTreeNode* Source);
    // Fills Node from this node (name, text, level, attributes, node type, Data, schema node and
    // parent) and appends copies of the own children to it.
    void Clone(TDefTreeNode& Node) const;

    // Puts this node in the place of Base (same parent, same index) and takes Base as its base node.
    void Overload(TDefTreeNode* Base);
    // Puts the base node back in this node's place and hands it back (this node is left detached).
    void RemoveOverload();

    // ---- comments --------------------------------------------------------------------------------
    void AddComment(const QString& Comment);
    // The comments at position Pos: the first one trimmed, each directly following non-empty one of
    // the same position after CR LF. Empty when there is none.
    QString GetComment(int Pos) const;

    // The name, then for each own child CR LF and the child's text.
    virtual QString ToString() const;

    // ---- searching (names compared folding A to Z, own children only) ---------------------------
    TDefTreeNode* Find(const QString& NodeName, bool Recursive);
    void FindAll(const QString& NodeName, TDefTreeNodeList& FoundElements, bool Recursive);
    TDefTreeNode* FindByAttribute(const QString& ElementName, const QString& AttributeName,
                                  const QString& AttributeValue, bool Recursive);
    void FindAllByAttribute(TDefTreeNodeList& FoundElements, const QString& ElementName,
                            const QString& AttributeName, const QString& AttributeValue, bool Recursive);

    // ---- typed attributes ------------------------------------------------------------------------
    // Readers never raise: an absent or unconvertible value gives Default.
    virtual QString ReadStrAttribute(const QString& Name, const QString& Default) const;
    virtual int ReadIntAttribute(const QString& Name, int Default) const;
    // "," and "." are both taken as the decimal separator.
    virtual long double ReadFloatAttribute(const QString& Name, long double Default) const;
    virtual bool ReadBoolAttribute(const QString& Name, bool Default) const;
    // "r,g,b" or "(r,g,b)" to red + green * 256 + blue * 65536.
    virtual int ReadColorAttribute(const QString& Name, int Default) const;
    // Index of the first entry of Values equal to the value (folding A to Z), else Default.
    virtual int ReadOrdinalAttribute(const QString& Name, const QStringList& Values, int Default) const;
    // Writers: an empty text removes the attribute.
    virtual void WriteStrAttribute(const QString& Name, const QString& Value);
    virtual void WriteIntAttribute(const QString& Name, int Value);
    // General format, 18 significant digits, the process decimal separator.
    virtual void WriteFloatAttribute(const QString& Name, long double Value);
    virtual void WriteBoolAttribute(const QString& Name, bool Value);
    virtual void WriteColorAttribute(const QString& Name, int Value);
    // Stores Values[Index]; nothing when Index is outside Values.
    virtual void WriteOrdinalAttribute(const QString& Name, int Index, const QStringList& Values);

private:
    bool mergedView() const;
    TDefTreeNodeList childView(bool WriteAppended) const;
    // Moves the owned children and the base node into pending and empties the lists.
    void releaseOwned(std::vector<TDefTreeNode*>& pending);
    [[noreturn]] void raiseInvalidOverload() const;
    bool isInSubtreeOf(const TDefTreeNode* ancestor) const;

    quint32 FInternalId;
    TDefTreeNode* FParent = nullptr;
    TDefTreeNodeList FChildren;
    bool FOwnsObjects;
    QString FName;
    void* FData = nullptr;
    TDefTreeNodeType FNodeType = ntElement;
    TStringList FAttributes;
    QString FText;
    QList<TDefTreeComment> FComments;
    TDefTreeNode* FBaseNode = nullptr;
    int FLevel = 0;
    void* FSchemaNode = nullptr;
    QString FFilename;
    int FColumnNumber = 0;
    int FLineNumber = 0;
    bool FRecursive = false;
    int FRecursionCount = 0;
};

// Frees a node and everything it owns without recursion (as delete does).
inline void defTree_free(TDefTreeNode*& Node)
{
    delete Node;
    Node = nullptr;
}

// The abstract reader that turns files or text into a definition tree.
class TDefReader {
public:
    // The base class ignores both flags; they are for the concrete readers.
    TDefReader(bool readComments, bool parseAttributes);
    virtual ~TDefReader();
    TDefReader(const TDefReader&) = delete;
    TDefReader& operator=(const TDefReader&) = delete;

    const TStringList& FileNames() const { return FFilenames; }
    // Copies the list; nullptr clears it.
    void setFileNames(const TStringList* Value);
    const TStringList& FailedDocuments() const { return FFailedDocuments; }
    TStringList& FailedDocuments() { return FFailedDocuments; }
    bool LogFailedDocuments() const { return FLogFailedDocuments; }
    void setLogFailedDocuments(bool Value) { FLogFailedDocuments = Value; }

    // Parses the lines into the tree below RootNode; a nullptr root is created by the parse.
    virtual void ParseDocument(const TStringList& Lines, TDefTreeNode*& RootNode) = 0;
    // Splits the text into lines and calls ParseDocument.
    virtual void ParseText(const QString& Lines, TDefTreeNode*& RootNode);
    virtual void ReplaceExistingNodes(TDefTreeNode* RootNode);
    virtual bool IsValidFile(const QString& Filename);
    virtual void DeleteExistingNodes(TDefTreeNode* RootNode);

    // Reads every file of FileNames that exists and is valid; a file that fails adds
    // "<file name>: <message>" to FailedDocuments and the next one is read.
    void Parse(TDefTreeNode*& RootNode);
    void ParseFile(const QString& Filename, TDefTreeNode*& RootNode);
    void ParseFile(const TStringList& Filenames, TDefTreeNode*& RootNode);
    // Reads the entries of the folder(s) matching Filter (wildcards * and ?, A to Z folded).
    void ParseDirectory(const QString& Directory, const QString& Filter, TDefTreeNode*& RootNode);
    void ParseDirectory(const TStringList& Directories, const QString& Filter, TDefTreeNode*& RootNode);

protected:
    // Reads one file into the tree. The base class loads the file as text (a byte-order mark
    // decides UTF-8 or UTF-16, Windows-1252 otherwise) and calls ParseDocument.
    virtual void ParseFileContent(const QString& Filename, TDefTreeNode*& RootNode);

private:
    TStringList FFilenames;
    TStringList FFailedDocuments;
    bool FLogFailedDocuments = false;
};

// The exception's message as text (what() is UTF-8 for every exception of the engine).
QString defTree_exceptionMessage(const std::exception& e);

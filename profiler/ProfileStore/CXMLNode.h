#pragma once

#include <QList>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

// One node of the profile store's document tree: an element with its
// attributes in the order they were set and its children, or a text node.
// A parent owns its children; handles to nodes are plain pointers, valid as
// long as the tree they belong to.
class CXMLNode
{
public:
    enum class Kind { Element, Text };

    CXMLNode(Kind kind, QString nameOrText) : m_Kind(kind), m_Value(std::move(nameOrText)) {}
    CXMLNode(const CXMLNode&) = delete;
    CXMLNode& operator=(const CXMLNode&) = delete;

    Kind kind() const { return m_Kind; }
    bool isElement() const { return m_Kind == Kind::Element; }
    bool isText() const { return m_Kind == Kind::Text; }
    // The element's name; a text node's name is "#text".
    QString name() const { return isElement() ? m_Value : QStringLiteral("#text"); }
    // A text node's text; the string value (all descendant text) of an element.
    QString stringValue() const;
    CXMLNode* parent() const { return m_pParent; }

    const std::vector<std::unique_ptr<CXMLNode>>& children() const { return m_Children; }
    CXMLNode* appendChild(std::unique_ptr<CXMLNode> child);
    // Text next to a text child (a CDATA section beside plain text) joins it.
    void appendText(const QString& text);
    CXMLNode* firstChildElement(const QString& name) const;

    // Empty when absent.
    QString attribute(const QString& name) const;
    bool hasAttribute(const QString& name) const;
    void setAttribute(const QString& name, const QString& value);
    // For a reader, whose attributes are distinct by the rules of XML.
    void reserveAttributes(qsizetype count) { m_Attributes.reserve(count); }
    void appendAttribute(QString name, QString value) { m_Attributes.append({std::move(name), std::move(value)}); }
    bool hasChildElements() const { return m_nChildElements > 0; }
    const QList<std::pair<QString, QString>>& attributes() const { return m_Attributes; }

private:
    void appendStringValue(QString& into) const;

    Kind m_Kind;
    QString m_Value;
    CXMLNode* m_pParent = nullptr;
    QList<std::pair<QString, QString>> m_Attributes;
    std::vector<std::unique_ptr<CXMLNode>> m_Children;
    int m_nChildElements = 0;
};

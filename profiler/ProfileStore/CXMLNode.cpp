/*
 * Builds and searches the document tree: children and attributes are added at the end and found by
 * a scan from the front. Every new child passes through appendChild, which keeps parent links and
 * the child element count in step with the list.
 */
#include "ProfileStore/CXMLNode.h"

QString CXMLNode::stringValue() const
{
    if (isText())
        return m_Value;
    QString value;
    // One string is filled through the whole recursion, in document order: <a>x<b>y</b>z</a> gives
    // "xyz".
    appendStringValue(value);
    return value;
}

void CXMLNode::appendStringValue(QString& into) const
{
    for (const auto& child : m_Children) {
        if (child->isText())
            into += child->m_Value;
        else
            child->appendStringValue(into);
    }
}

CXMLNode* CXMLNode::appendChild(std::unique_ptr<CXMLNode> child)
{
    child->m_pParent = this;
    // Counted before the move below, which leaves `child` null.
    if (child->isElement())
        ++m_nChildElements;
    // Elements with children mostly have several: skip the first regrowths.
    if (m_Children.empty())
        m_Children.reserve(4);
    m_Children.push_back(std::move(child));
    return m_Children.back().get();
}

void CXMLNode::appendText(const QString& text)
{
    if (!m_Children.empty() && m_Children.back()->isText()) {
        m_Children.back()->m_Value += text;
        return;
    }
    appendChild(std::make_unique<CXMLNode>(Kind::Text, text));
}

CXMLNode* CXMLNode::firstChildElement(const QString& name) const
{
    for (const auto& child : m_Children) {
        // m_Value holds a name or a text, so the kind check keeps a text "b" from matching an
        // element b.
        if (child->isElement() && child->m_Value == name)
            return child.get();
    }
    return nullptr;
}

QString CXMLNode::attribute(const QString& name) const
{
    for (const auto& [key, value] : m_Attributes) {
        if (key == name)
            return value;
    }
    // An attribute set to "" also reads as empty; hasAttribute tells the two apart.
    return QString();
}

bool CXMLNode::hasAttribute(const QString& name) const
{
    for (const auto& attribute : m_Attributes) {
        if (attribute.first == name)
            return true;
    }
    return false;
}

void CXMLNode::setAttribute(const QString& name, const QString& value)
{
    for (auto& attribute : m_Attributes) {
        if (attribute.first == name) {
            // Replacing in place keeps the attribute's position.
            attribute.second = value;
            return;
        }
    }
    m_Attributes.append({name, value});
}

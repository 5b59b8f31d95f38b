#include "ProfileStore/CXMLDomBuilder.h"

#include "platform/Assert.h"
#include "platform/FileContents.h"
#include "platform/XmlLimits.h"

#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <array>
#include <cstddef>
#include <vector>

namespace {

constexpr int kIndentation = 2;
// Deeper documents are refused: no profile comes near it, and the tree's
// recursive walks stay shallow whatever a file holds.
constexpr int kMaximumDepth = 64;

void writeNode(QXmlStreamWriter& writer, const CXMLNode& node)
{
    if (node.isText()) {
        writer.writeCharacters(node.stringValue());
        return;
    }
    if (node.children().empty())
        writer.writeEmptyElement(node.name());
    else
        writer.writeStartElement(node.name());
    for (const auto& [name, value] : node.attributes())
        writer.writeAttribute(name, value);
    if (node.children().empty())
        return;
    for (const auto& child : node.children())
        writeNode(writer, *child);
    writer.writeEndElement();
}

} // namespace

namespace {

// Short texts of one document, each kept once: a profile file repeats a
// few dozen names and values ("event", "type", "keydown", "50") thousands
// of times, and nodes holding the same text share it instead of allocating
// a copy each. Found by a hash of a few of their letters; a text that finds
// its few slots taken by others is simply copied.
class TextCache
{
public:
    QString intern(QStringView text)
    {
        if (text.isEmpty() || text.size() > kLongest)
            return text.toString();
        const std::size_t start = slotOf(text);
        for (std::size_t probe = 0; probe < kProbes; ++probe) {
            QString& known = m_Slots[(start + probe) % m_Slots.size()];
            if (known.isNull()) {
                known = text.toString();
                return known;
            }
            if (known.size() == text.size() && known == text)
                return known;
        }
        return text.toString();
    }

private:
    static constexpr qsizetype kLongest = 24;
    static constexpr std::size_t kProbes = 4;

    static std::size_t slotOf(QStringView text)
    {
        const auto size = std::size_t(text.size());
        return size * 131 + text.front().unicode() * 31 + text[text.size() / 2].unicode() * 7
            + text.back().unicode();
    }

    std::array<QString, 256> m_Slots;
};

} // namespace

std::unique_ptr<CXMLNode> CXMLDomBuilder::ParseDocument(const QByteArray& bytes)
{
    if (!platform::XmlLimits::shapeWithin(bytes, kMaximumElements, kMaximumAttributes))
        return nullptr;
    QXmlStreamReader reader(bytes);
    std::unique_ptr<CXMLNode> root;
    qint64 elements = 0;
    CXMLNode* current = nullptr;
    int depth = 0;
    platform::XmlLimits::TextBudget text;
    TextCache texts;
    // Blank text is the indentation between elements unless it turns out to
    // be the whole content of an element without child elements, so it waits
    // here until the next tag says which.
    QString blank;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            if (platform::XmlLimits::declaresInternalSubset(reader))
                return nullptr;
            break;
        case QXmlStreamReader::StartElement: {
            if (++depth > kMaximumDepth || ++elements > kMaximumElements)
                return nullptr;
            blank.resize(0);
            auto element = std::make_unique<CXMLNode>(CXMLNode::Kind::Element, texts.intern(reader.qualifiedName()));
            const QXmlStreamAttributes attributes = reader.attributes();
            if (attributes.size() > kMaximumAttributes)
                return nullptr;
            element->reserveAttributes(attributes.size());
            for (const QXmlStreamAttribute& attribute : attributes) {
                if (!text.take(attribute.value().size()))
                    return nullptr;
                element->appendAttribute(texts.intern(attribute.qualifiedName()), texts.intern(attribute.value()));
            }
            if (!current) {
                root = std::move(element);
                current = root.get();
            } else {
                current = current->appendChild(std::move(element));
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            --depth;
            if (current && !blank.isEmpty() && !current->hasChildElements())
                current->appendText(blank);
            blank.resize(0);
            if (current)
                current = current->parent();
            break;
        case QXmlStreamReader::Characters:
            if (!text.take(reader.text().size()))
                return nullptr;
            if (!current)
                break;
            if (reader.isWhitespace() && !reader.isCDATA()) {
                if (!current->hasChildElements())
                    blank += reader.text();
                break;
            }
            if (!blank.isEmpty()) {
                current->appendText(blank);
                blank.resize(0);
            }
            current->appendText(reader.text().toString());
            break;
        default:
            break;
        }
    }
    if (reader.hasError())
        return nullptr;
    return root;
}

CXMLDomBuilder::CXMLDomBuilder()
{
    ClearLastError();
}

CXMLDomBuilder::~CXMLDomBuilder() = default;

bool CXMLDomBuilder::Initialize()
{
    CreateEmptyDocument();
    return true;
}

bool CXMLDomBuilder::SetNamespace(const IQVD_String& text)
{
    QVD_ASSERT(text.wrapsString());
    m_Namespace = text;
    return true;
}

bool CXMLDomBuilder::SetSchema(const IQVD_String& text)
{
    QVD_ASSERT(text.wrapsString());
    m_Schema = text;
    return true;
}

bool CXMLDomBuilder::SetSchema(const IQVD_String&, const IQVD_String&)
{
    return false;
}

void CXMLDomBuilder::ClearLastError()
{
    m_LastError.dwLine = 0;
    m_LastError.dwColumn = 0;
    m_LastError.szReason.erase();
    m_LastError.szSource.erase();
}

bool CXMLDomBuilder::AdoptDocument(const QByteArray& bytes)
{
    auto root = ParseDocument(bytes);
    if (!root)
        return false;
    m_pRoot = std::move(root);
    return true;
}

bool CXMLDomBuilder::LoadFromFile(const QString& path)
{
    const auto bytes = platform::readFileContents(path, kMaximumDocumentSize);
    if (!bytes)
        return false;
    return AdoptDocument(*bytes);
}

bool CXMLDomBuilder::LoadFromBuffer(const void* bytes, std::uint32_t size)
{
    QVD_ASSERT(NULL != bytes);
    QVD_ASSERT(0 != size);
    if (size > kMaximumDocumentSize)
        return false;
    // Borrowed, not copied: the parser reads the caller's bytes in place.
    return AdoptDocument(QByteArray::fromRawData(static_cast<const char*>(bytes), qsizetype(size)));
}

QByteArray CXMLDomBuilder::SaveToBuffer() const
{
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    writer.setAutoFormatting(m_bPrettyPrint);
    writer.setAutoFormattingIndent(kIndentation);
    writer.writeStartDocument(QStringLiteral("1.0"));
    if (m_pRoot)
        writeNode(writer, *m_pRoot);
    writer.writeEndDocument();
    return bytes;
}

int CXMLDomBuilder::SaveToFile(const QString& path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return -1;
    const QByteArray bytes = SaveToBuffer();
    if (file.write(bytes) != bytes.size())
        return -1;
    return file.commit() ? 0 : -1;
}

QList<CXMLNode*> CXMLDomBuilder::get_collection(const CXMLNode* node, const QString& name) const
{
    QList<CXMLNode*> elements;
    if (!node)
        return elements;
    elements.reserve(qsizetype(node->children().size()));
    for (const auto& child : node->children()) {
        if (child->isElement() && child->name() == name)
            elements.append(child.get());
    }
    return elements;
}

CXMLNode* CXMLDomBuilder::get_first_node(CXMLNode* element, const QString& name, bool create)
{
    QVD_ASSERT(NULL != element);
    CXMLNode* found = element->firstChildElement(name);
    if (!found && create)
        found = create_element(element, name);
    return found;
}

IQVD_String CXMLDomBuilder::get_child_text(const CXMLNode* element, const QString& name) const
{
    QVD_ASSERT(NULL != element);
    const CXMLNode* child = element->firstChildElement(name);
    return IQVD_String(child ? child->stringValue() : QString());
}

IQVD_String CXMLDomBuilder::get_node_text(const CXMLNode* node) const
{
    QVD_ASSERT(NULL != node);
    for (const auto& child : node->children()) {
        if (child->isText())
            return IQVD_String(node->stringValue());
    }
    return IQVD_String();
}

IQVD_String CXMLDomBuilder::get_node_name(const CXMLNode* node) const
{
    QVD_ASSERT(NULL != node);
    return IQVD_String(node->name());
}

IQVD_String CXMLDomBuilder::get_node_value(const CXMLNode* node) const
{
    QVD_ASSERT(NULL != node);
    return IQVD_String(node->stringValue());
}

CXMLNode* CXMLDomBuilder::get_parent_node(const CXMLNode* node) const
{
    QVD_ASSERT(NULL != node);
    return node->parent();
}

IQVD_String CXMLDomBuilder::get_attribute(const CXMLNode* element, const QString& name, bool) const
{
    QVD_ASSERT(NULL != element);
    return IQVD_String(element->attribute(name));
}

IQVD_String CXMLDomBuilder::get_attribute(const CXMLNode* node, const QString& name) const
{
    QVD_ASSERT(NULL != node);
    return IQVD_String(node->attribute(name));
}

CXMLNode* CXMLDomBuilder::create_element(CXMLNode* parent, const QString& name, const QString& text,
                                         bool preserveSpace)
{
    QVD_ASSERT(NULL != parent);
    CXMLNode* element = parent->appendChild(std::make_unique<CXMLNode>(CXMLNode::Kind::Element, name));
    if (!text.isNull()) {
        if (preserveSpace)
            element->setAttribute(QStringLiteral("xml:space"), QStringLiteral("preserve"));
        element->appendChild(std::make_unique<CXMLNode>(CXMLNode::Kind::Text, text));
    }
    return element;
}

bool CXMLDomBuilder::set_attribute(CXMLNode* element, const QString& name, const QString& text)
{
    QVD_ASSERT(NULL != element);
    element->setAttribute(name, text);
    return true;
}

bool CXMLDomBuilder::set_attribute(CXMLNode* element, const QString& name, int number)
{
    return set_attribute(element, name, QString::number(number));
}

CXMLNode* CXMLDomBuilder::create_text(CXMLNode*, const QString&)
{
    return nullptr;
}

CXMLNode* CXMLDomBuilder::CreateRoot(const QString& name)
{
    m_pRoot = std::make_unique<CXMLNode>(CXMLNode::Kind::Element, name);
    return m_pRoot.get();
}

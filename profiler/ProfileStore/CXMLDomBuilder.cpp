/*
 * Parses XML bytes into a tree of nodes, offers calls to query and edit that tree, and writes it
 * back to bytes or a file. ReadDocument makes the pass over the bytes: it enforces the limits and
 * hands starts, ends and runs of text to a TokenHandler, which builds the tree, captures only the
 * root and the text, or records the calls. Replay later feeds a recording to another handler with
 * the same calls and the same result. A load swaps in its tree only after the whole document
 * parsed. The builder owns the tree through its root, so node pointers handed out die when the
 * tree is replaced.
 */
#include "ProfileStore/CXMLDomBuilder.h"

#include "platform/Assert.h"
#include "platform/FileContents.h"
#include "platform/XmlLimits.h"

#include <QBuffer>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace {

constexpr int kIndentation = 2;
// Deeper documents are refused: no profile comes near it, and the tree's
// recursive walks stay shallow whatever a file holds.
constexpr int kMaximumDepth = 64;

// Writes a node and its subtree in document order. Attributes must follow the opening call
// directly, because the writer closes the tag at the next content it is given.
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
    // An element opened with writeEmptyElement closes itself; a writeEndElement here would close
    // its parent instead.
    if (node.children().empty())
        return;
    for (const auto& child : node.children())
        writeNode(writer, *child);
    writer.writeEndElement();
}

} // namespace

// Short texts of one document, each kept once: a profile file repeats a
// few dozen names and values ("event", "type", "keydown", "50") thousands
// of times, and nodes holding the same text share it instead of allocating
// a copy each. Found by a hash of a few of their letters; a text that finds
// its few slots taken by others is simply copied.
class CXMLDomBuilder::TreeBuilder::TextCache
{
public:
    QString intern(QStringView text)
    {
        // Empty text must leave here, since slotOf reads its first letter. It also means a filled
        // slot never holds a null string, so null can mark a free one.
        if (text.isEmpty() || text.size() > kLongest)
            return text.toString();
        const std::size_t start = slotOf(text);
        for (std::size_t probe = 0; probe < kProbes; ++probe) {
            // The probe wraps past the last slot: a start of 255 tries 255, 0, 1 and 2. Slots are
            // never emptied, so the first free one proves that the text is not in the cache.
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

    // Reads the length and three letters, whatever the text's size; equal hashes are told apart by
    // the comparison in intern. For "50" it gives 2*131 + 53*31 + 48*7 + 48 = 2289, which intern
    // reduces modulo 256 to slot 241.
    static std::size_t slotOf(QStringView text)
    {
        const auto size = std::size_t(text.size());
        return size * 131 + text.front().unicode() * 31 + text[text.size() / 2].unicode() * 7
            + text.back().unicode();
    }

    std::array<QString, 256> m_Slots;
};

CXMLDomBuilder::TreeBuilder::TreeBuilder(Texts texts)
    : m_pTexts(texts == Texts::Shared ? std::make_unique<TextCache>() : nullptr)
{
}

// Defined here because destroying the unique_ptr needs the full TextCache, which only this file
// has.
CXMLDomBuilder::TreeBuilder::~TreeBuilder() = default;

QString CXMLDomBuilder::TreeBuilder::Intern(QStringView text)
{
    return m_pTexts ? m_pTexts->intern(text) : text.toString();
}

// Opens an element below the current one and makes it current. The views die with the call, so
// names and values are copied or shared through Intern.
void CXMLDomBuilder::TreeBuilder::StartElement(QStringView name, AttributeList attributes)
{
    // Blank text before a child element is layout between tags and is dropped.
    m_Blank.resize(0);
    auto element = std::make_unique<CXMLNode>(CXMLNode::Kind::Element, Intern(name));
    element->reserveAttributes(attributes.size());
    for (const Attribute& attribute : attributes)
        element->appendAttribute(Intern(attribute.name), Intern(attribute.value));
    if (!m_pCurrent) {
        m_pRoot = std::move(element);
        m_pCurrent = m_pRoot.get();
    } else {
        m_pCurrent = m_pCurrent->appendChild(std::move(element));
    }
}

// Closes the current element. Blank text still held is content if no child element came: "<a>
// </a>" keeps its two spaces, while "<a> <b/> </a>" keeps none.
void CXMLDomBuilder::TreeBuilder::EndElement()
{
    if (m_pCurrent && !m_Blank.isEmpty() && !m_pCurrent->hasChildElements())
        m_pCurrent->appendText(m_Blank);
    m_Blank.resize(0);
    if (m_pCurrent)
        m_pCurrent = m_pCurrent->parent();
}

// Blank text cannot be judged when it arrives, so it waits in m_Blank until a child element, real
// text or the end tag decides. Text outside the root is ignored.
void CXMLDomBuilder::TreeBuilder::Characters(QStringView text, bool blank)
{
    if (!m_pCurrent)
        return;
    if (blank) {
        if (!m_pCurrent->hasChildElements())
            m_Blank += text;
        return;
    }
    // Real text makes the blank run before it content too, as with spaces ahead of a CDATA
    // section; it goes in first to keep the order.
    if (!m_Blank.isEmpty()) {
        m_pCurrent->appendText(m_Blank);
        m_Blank.resize(0);
    }
    m_pCurrent->appendText(text.toString());
}

// Keeps a node for the root alone. Deeper elements leave just a flag on the stack, saying whether
// they have had a child element, which is what the blank-text rule needs. That rule must stay the
// same as TreeBuilder's, or the two would yield different text for one document.
void CXMLDomBuilder::TextCapture::StartElement(QStringView name, AttributeList attributes)
{
    m_Blank.resize(0);
    if (m_OpenHasChildElements.empty()) {
        m_pRoot = std::make_unique<CXMLNode>(CXMLNode::Kind::Element, name.toString());
        m_pRoot->reserveAttributes(attributes.size());
        for (const Attribute& attribute : attributes)
            m_pRoot->appendAttribute(attribute.name.toString(), attribute.value.toString());
    } else {
        m_OpenHasChildElements.back() = true;
    }
    m_OpenHasChildElements.push_back(false);
}

void CXMLDomBuilder::TextCapture::EndElement()
{
    if (m_OpenHasChildElements.empty())
        return;
    if (!m_Blank.isEmpty() && !m_OpenHasChildElements.back())
        AppendText(m_Blank);
    m_Blank.resize(0);
    m_OpenHasChildElements.pop_back();
}

void CXMLDomBuilder::TextCapture::Characters(QStringView text, bool blank)
{
    if (m_OpenHasChildElements.empty())
        return;
    if (blank) {
        if (!m_OpenHasChildElements.back())
            m_Blank += text;
        return;
    }
    if (!m_Blank.isEmpty()) {
        AppendText(m_Blank);
        m_Blank.resize(0);
    }
    AppendText(text);
}

void CXMLDomBuilder::TextCapture::AppendText(QStringView text)
{
    m_Text += text;
    // A stack of one means that only the root is open, so this text is the root's own. Once set,
    // the flag holds for the whole document.
    m_bDirectText = m_bDirectText || m_OpenHasChildElements.size() == 1;
}

// Hands over the root with all captured text in a single text node; a second call returns null.
std::unique_ptr<CXMLNode> CXMLDomBuilder::TextCapture::TakeRoot()
{
    if (m_pRoot && !m_Text.isEmpty()) {
        CXMLNode* holder = m_pRoot.get();
        // get_node_text answers only for a node with a text child of its own. For
        // "<a><b>x</b><c>y</c></a>" the text "xy" therefore goes under an unnamed child, so that
        // the root does not appear to have direct text.
        if (!m_bDirectText)
            holder = holder->appendChild(std::make_unique<CXMLNode>(CXMLNode::Kind::Element, QString()));
        holder->appendText(std::exchange(m_Text, QString()));
    }
    m_OpenHasChildElements.clear();
    m_bDirectText = false;
    return std::move(m_pRoot);
}

// Copies each token into the recording, since the reader's views do not outlast the call. Texts
// are kept as offset and length, not as pointers, because m_Texts may move as it grows.
class CXMLDomBuilder::Recorder : public TokenHandler
{
public:
    explicit Recorder(Recording& into) : m_Into(into) {}

    void StartElement(QStringView name, AttributeList attributes) override
    {
        // The index of the first attribute is taken before the loop appends any, so the token's
        // range starts at its own attributes.
        m_Into.m_Tokens.push_back({Recording::Kind::Start, Keep(name), std::uint32_t(m_Into.m_Attributes.size()),
                                   std::uint32_t(attributes.size())});
        for (const Attribute& attribute : attributes)
            m_Into.m_Attributes.push_back({Keep(attribute.name), Keep(attribute.value)});
    }
    void EndElement() override { m_Into.m_Tokens.push_back({Recording::Kind::End, {}}); }
    void Characters(QStringView text, bool blank) override
    {
        m_Into.m_Tokens.push_back({blank ? Recording::Kind::Blank : Recording::Kind::Text, Keep(text)});
    }

private:
    // The reader's limits keep a document's texts far below what the
    // recording's offsets can count.
    Recording::Text Keep(QStringView text)
    {
        const Recording::Text kept{std::uint32_t(m_Into.m_Texts.size()), std::uint32_t(text.size())};
        m_Into.m_Texts.insert(m_Into.m_Texts.end(), text.utf16(), text.utf16() + text.size());
        return kept;
    }

    Recording& m_Into;
};

CXMLDomBuilder::Recording CXMLDomBuilder::Record(const QByteArray& bytes)
{
    Recording recording;
    // A profile file has a token for every twenty bytes or so, an attribute
    // for every twenty-five, and texts of about three quarters of its size.
    const auto size = std::size_t(bytes.size());
    // Each reserve is a little above the estimate, to avoid regrowth: 16000 bytes reserve 1000
    // tokens, 800 attributes and 14000 text units, against about 800, 640 and 12000 expected.
    recording.m_Tokens.reserve(size / 16);
    recording.m_Attributes.reserve(size / 20);
    recording.m_Texts.reserve(size - size / 8);
    Recorder recorder(recording);
    recording.m_bComplete = ReadDocument(bytes, recorder);
    return recording;
}

// Makes the calls ReadDocument made, in the same order. A recording of a refused document replays
// the tokens up to the failure and then returns false, so a handler's result counts only when this
// returns true. The views point into the recording and the attribute list is reused, so a handler
// must copy what it keeps.
bool CXMLDomBuilder::Replay(const Recording& recording, TokenHandler& handler)
{
    std::vector<Attribute> attributes;
    for (const Recording::Token& token : recording.m_Tokens) {
        switch (token.kind) {
        case Recording::Kind::Start:
            attributes.clear();
            for (std::uint32_t n = 0; n < token.attributeCount; ++n) {
                const Recording::RecordedAttribute& attribute = recording.m_Attributes[token.firstAttribute + n];
                attributes.push_back({recording.View(attribute.name), recording.View(attribute.value)});
            }
            handler.StartElement(recording.View(token.text), attributes);
            break;
        case Recording::Kind::End: handler.EndElement(); break;
        case Recording::Kind::Text: handler.Characters(recording.View(token.text), false); break;
        case Recording::Kind::Blank: handler.Characters(recording.View(token.text), true); break;
        }
    }
    return recording.m_bComplete;
}

// Returns false for a document that is malformed or over a limit. The handler may have had many
// calls by then, so its partial result must be discarded.
bool CXMLDomBuilder::ReadDocument(const QByteArray& bytes, TokenHandler& handler)
{
    // Checked on the raw bytes first, because the reader collects a whole start tag with its
    // attributes before the counts below can see it.
    if (!platform::XmlLimits::shapeWithin(bytes, kMaximumElements, kMaximumAttributes))
        return false;
    // Read through a device, so that the reader decodes the document a block
    // at a time instead of holding all of it decoded at once.
    QBuffer device;
    device.setData(bytes);
    device.open(QIODevice::ReadOnly);
    QXmlStreamReader reader(&device);
    qint64 elements = 0;
    int depth = 0;
    std::vector<Attribute> views;
    // One budget for the whole document, drawn on by attribute values and character data alike.
    platform::XmlLimits::TextBudget text;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            // An internal subset can declare entities, whose expansion may be much longer than the
            // file itself.
            if (platform::XmlLimits::declaresInternalSubset(reader))
                return false;
            break;
        case QXmlStreamReader::StartElement: {
            // The root counts as depth 1, so 64 nested elements pass and a 65th is refused.
            if (++depth > kMaximumDepth || ++elements > kMaximumElements)
                return false;
            const QXmlStreamAttributes attributes = reader.attributes();
            if (attributes.size() > kMaximumAttributes)
                return false;
            views.clear();
            for (const QXmlStreamAttribute& attribute : attributes) {
                if (!text.take(attribute.value().size()))
                    return false;
                views.push_back({attribute.qualifiedName(), attribute.value()});
            }
            handler.StartElement(reader.qualifiedName(), views);
            break;
        }
        case QXmlStreamReader::EndElement:
            --depth;
            handler.EndElement();
            break;
        case QXmlStreamReader::Characters:
            if (!text.take(reader.text().size()))
                return false;
            // Whitespace in a CDATA section was written on purpose, so it is passed on as real
            // text and never dropped as layout.
            handler.Characters(reader.text(), reader.isWhitespace() && !reader.isCDATA());
            break;
        default:
            break;
        }
    }
    // The loop also ends on a parse error, so only this tells a finished document from a broken or
    // truncated one.
    return !reader.hasError();
}

std::unique_ptr<CXMLNode> CXMLDomBuilder::ParseDocument(const QByteArray& bytes)
{
    TreeBuilder tree;
    if (!ReadDocument(bytes, tree))
        return nullptr;
    return tree.TakeRoot();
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

// Replaces the tree only on success; after a failed load the previous document and pointers into
// it are still valid.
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

// The buffer must be neither null nor empty. It need only last for this call, as the tree holds
// its own copies of the texts.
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
    // The line breaks and indentation added between elements are blank text, which TreeBuilder
    // drops when the document is read back.
    writer.setAutoFormatting(m_bPrettyPrint);
    writer.setAutoFormattingIndent(kIndentation);
    writer.writeStartDocument(QStringLiteral("1.0"));
    if (m_pRoot)
        writeNode(writer, *m_pRoot);
    writer.writeEndDocument();
    return bytes;
}

// Returns 0 on success and -1 on failure. QSaveFile writes to a temporary file and replaces the
// target in commit, so the early returns leave an existing file as it was.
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

// Lists direct child elements of that name in document order, not deeper ones. A null node gives
// an empty list, unlike the calls below, which assert. The nodes stay owned by the tree.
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

// With create set, a missing child is appended after the existing children; otherwise the result
// is null.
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

// Gives the node's string value only if a text node is among its direct children; an element whose
// text lies wholly in its descendants yields an empty string. get_node_value has no such
// condition.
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
    // Null and empty differ here: a null text adds no text node, and preserveSpace is then
    // ignored, while an empty but non-null text adds an empty one.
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

// Destroys any previous tree, so pointers into it must not be used afterwards. The returned root
// stays owned by the builder.
CXMLNode* CXMLDomBuilder::CreateRoot(const QString& name)
{
    m_pRoot = std::make_unique<CXMLNode>(CXMLNode::Kind::Element, name);
    return m_pRoot.get();
}

#pragma once

#include "Model/Interface/IQVD_String.h"

#include "ProfileStore/CXMLNode.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QXmlStreamReader>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// Details of a failed load. Nothing fills it: load failures are reported by
// the results of the load operations alone, so it always reads as cleared.
struct QVD_XML_PARSE_ERROR
{
    std::uint32_t dwLine = 0;
    std::uint32_t dwColumn = 0;
    IQVD_String szReason;
    IQVD_String szSource;
};

// The profile store's document layer: one root element, loaded from a file
// or from bytes in memory (Qt's stream reader), walked and built by a
// subclass, and saved as a UTF-8 document, compact or indented, with every
// element's attributes in the order they were set.
class CXMLDomBuilder
{
public:
    // Files and buffers above this size are refused rather than parsed.
    static constexpr qint64 kMaximumDocumentSize = 64 * 1024 * 1024;
    // Documents with more elements, or an element with more attributes, are
    // refused before they are parsed: far above any profile file (a large
    // one holds some tens of thousands of elements, none with more than a
    // dozen attributes), and far below what would fill memory or take long.
    static constexpr qint64 kMaximumElements = 1'000'000;
    static constexpr qint64 kMaximumAttributes = 256;

    CXMLDomBuilder();
    virtual ~CXMLDomBuilder();
    CXMLDomBuilder(const CXMLDomBuilder&) = delete;
    CXMLDomBuilder& operator=(const CXMLDomBuilder&) = delete;

    bool Initialize();
    bool IsInitialized() const { return m_pRoot != nullptr; }
    bool IsValid() const { return true; }
    bool SetNamespace(const IQVD_String& text);
    bool SetSchema(const IQVD_String& text);
    bool SetSchema(const IQVD_String& text, const IQVD_String& location);
    void EnablePrettyPrint(bool enable) { m_bPrettyPrint = enable; }
    void ClearLastError();
    const QVD_XML_PARSE_ERROR& GetLastError() const { return m_LastError; }

    // True when a root element was read; otherwise false and the previous
    // root stays. Documents beyond platform::XmlLimits (entity
    // declarations, too much text) or beyond the caps above are refused like
    // malformed ones.
    bool LoadFromFile(const QString& path);
    // The bytes are parsed where they lie; nothing goes through a file.
    bool LoadFromBuffer(const void* bytes, std::uint32_t size);
    // 0 when the document was written, -1 otherwise. The file is replaced
    // atomically: a failed or interrupted save leaves the old file.
    int SaveToFile(const QString& path);
    // The document as SaveToFile writes it.
    QByteArray SaveToBuffer() const;

    // A document's tokens as ReadDocument hands them to a reader, taken on
    // any thread and handed to a reader later on another: the parse is most
    // of the work of a read, and needs nothing but the bytes. The tokens'
    // texts are copied, one after another, into one block.
    class Recording
    {
    public:
        // Whether the document parsed to its end within the limits; when it
        // did not, the tokens before the point where it stopped are kept,
        // as a reader would have seen them.
        bool IsComplete() const { return m_bComplete; }

    private:
        friend class CXMLDomBuilder;
        enum class Kind : std::uint8_t { Start, End, Text, Blank };
        // Where a text lies in m_Texts.
        struct Text
        {
            std::uint32_t start = 0;
            std::uint32_t size = 0;
        };
        struct Token
        {
            Kind kind;
            Text text; // an element's name, or character data
            std::uint32_t firstAttribute = 0;
            std::uint32_t attributeCount = 0;
        };
        struct RecordedAttribute
        {
            Text name;
            Text value;
        };
        QStringView View(Text text) const { return QStringView(m_Texts.data() + text.start, text.size); }

        // All in a few blocks, whatever the document holds: a recording is
        // made on one thread and let go on another, where many small blocks
        // would each cost a round through the allocator's locks.
        std::vector<Token> m_Tokens;
        std::vector<RecordedAttribute> m_Attributes;
        std::vector<char16_t> m_Texts;
        bool m_bComplete = false;
    };
    static Recording Record(const QByteArray& bytes);

    // Child elements named `name`, in document order.
    QList<CXMLNode*> get_collection(const CXMLNode* node, const QString& name) const;
    // The first child element named `name`; without one, a new empty child
    // when `create` is set, else NULL.
    CXMLNode* get_first_node(CXMLNode* element, const QString& name, bool create);
    // String value of the first child element named `name`, or "".
    IQVD_String get_child_text(const CXMLNode* element, const QString& name) const;
    // String value of the node when a direct child is text, else "".
    IQVD_String get_node_text(const CXMLNode* node) const;
    IQVD_String get_node_name(const CXMLNode* node) const;
    IQVD_String get_node_value(const CXMLNode* node) const;
    CXMLNode* get_parent_node(const CXMLNode* node) const;
    // The attribute's value, "" when absent. Names match exactly.
    IQVD_String get_attribute(const CXMLNode* element, const QString& name, bool assertFlag) const;
    IQVD_String get_attribute(const CXMLNode* node, const QString& name) const;

    // Appends a new element to `parent`; a non-null text becomes its content.
    CXMLNode* create_element(CXMLNode* parent, const QString& name, const QString& text = QString(),
                             bool preserveSpace = false);
    bool set_attribute(CXMLNode* element, const QString& name, const QString& text);
    bool set_attribute(CXMLNode* element, const QString& name, int number);
    CXMLNode* create_text(CXMLNode* parent, const QString& text);
    bool add_xml_header() { return true; }
    void DumpNode(const CXMLNode*) const {}

private:
    class Recorder;

protected:
    // An attribute of the element a reader is handed: views that hold for
    // the call alone.
    struct Attribute
    {
        QStringView name;
        QStringView value;
    };
    using AttributeList = std::span<const Attribute>;

    // What a document's reader is handed, token by token, once each token is
    // within the limits LoadFromBuffer holds documents to.
    class TokenHandler
    {
    public:
        virtual ~TokenHandler() = default;
        virtual void StartElement(QStringView name, AttributeList attributes) = 0;
        virtual void EndElement() = 0;
        // Character data, including what lies outside the root element;
        // `blank` when it is white space alone, outside a CDATA section.
        virtual void Characters(QStringView text, bool blank) = 0;
    };

    // Builds the tree of the elements it is handed, the first one its root,
    // as LoadFromBuffer keeps it: the blanks that indent child elements are
    // dropped, the text of an element without child elements is kept whole.
    class TreeBuilder : public TokenHandler
    {
    public:
        // Whether nodes share their repeated short names and values: worth
        // it for a whole document, not for the few nodes of one element's
        // content.
        enum class Texts { Shared, Copied };
        explicit TreeBuilder(Texts texts = Texts::Shared);
        ~TreeBuilder() override;
        void StartElement(QStringView name, AttributeList attributes) override;
        void EndElement() override;
        void Characters(QStringView text, bool blank) override;
        std::unique_ptr<CXMLNode> TakeRoot() { return std::move(m_pRoot); }

    private:
        class TextCache;
        QString Intern(QStringView text);

        std::unique_ptr<CXMLNode> m_pRoot;
        CXMLNode* m_pCurrent = nullptr;
        std::unique_ptr<TextCache> m_pTexts;
        // Blank text is the indentation between elements unless it turns out
        // to be the whole content of an element without child elements, so it
        // waits here until the next tag says which.
        QString m_Blank;
    };

    // Keeps of an element only what a text taken whole needs: its start tag's
    // attributes and the string value of its content (the text TreeBuilder
    // would keep under it, in document order); the elements under it are
    // not kept, so its memory is its text. The element taken (TakeRoot) has
    // one text child when text lay directly in it, else the text under one
    // unnamed child element.
    class TextCapture : public TokenHandler
    {
    public:
        void StartElement(QStringView name, AttributeList attributes) override;
        void EndElement() override;
        void Characters(QStringView text, bool blank) override;
        std::unique_ptr<CXMLNode> TakeRoot();

    private:
        void AppendText(QStringView text);

        std::unique_ptr<CXMLNode> m_pRoot;
        // Whether each open element has a child element yet, the root first.
        std::vector<bool> m_OpenHasChildElements;
        QString m_Text;
        bool m_bDirectText = false;
        QString m_Blank;
    };

    // Hands the document's tokens to the handler in order; false as soon as
    // the document turns out malformed or beyond the limits, the handler
    // having seen the tokens before.
    static bool ReadDocument(const QByteArray& bytes, TokenHandler& handler);
    // Hands the recorded tokens to the handler in order, with the result
    // ReadDocument would have given for the recorded document.
    static bool Replay(const Recording& recording, TokenHandler& handler);

    CXMLNode* GetRoot() const { return m_pRoot.get(); }
    // Makes a new element named `name` the root.
    CXMLNode* CreateRoot(const QString& name);
    bool IsXmlHeaderWritten() const { return m_bXmlHeaderWritten; }

private:
    bool CreateEmptyDocument() { return true; }
    bool AdoptDocument(const QByteArray& bytes);
    static std::unique_ptr<CXMLNode> ParseDocument(const QByteArray& bytes);

    std::unique_ptr<CXMLNode> m_pRoot;
    IQVD_String m_Namespace;
    IQVD_String m_Schema;
    bool m_bXmlHeaderWritten = false;
    bool m_bPrettyPrint = false;
    QVD_XML_PARSE_ERROR m_LastError;
};

#pragma once

#include <QByteArrayView>
#include <QXmlStreamReader>

// What every XML reader of the suite refuses, so that no file can make it
// eat memory. Qt's stream reader resolves no external entities and caps the
// expansion of each internal entity, but not how often one is used: a few
// hundred kilobytes that reference one large entity many times expand to
// gigabytes. Our formats never declare entities, so a document type with an
// internal subset (where declarations live) is refused before any reference
// can be expanded, and the text of a whole document is capped.
namespace platform::XmlLimits {

// Text (character data and attribute values) a document may hold, in UTF-16
// units: far above any settings file or profile export.
inline constexpr qint64 kMaximumTextUnits = 16 * 1024 * 1024;

// For the DTD token: true when the document type declares anything of its
// own (an internal subset, entities, notations). A bare DOCTYPE line, such
// as the standard one of property lists, is fine.
bool declaresInternalSubset(const QXmlStreamReader& reader);

// Counts the text of one document against kMaximumTextUnits.
class TextBudget {
public:
    // False once the document's text goes beyond the cap.
    bool take(qsizetype units)
    {
        m_used += units;
        return m_used <= kMaximumTextUnits;
    }

private:
    qint64 m_used = 0;
};

// How many elements a document holds and how many attributes its largest
// start tag has, from a scan of its bytes that stops as soon as either passes
// its cap: false then. Run before a parser sees the bytes, since building a
// tree of millions of empty elements takes gigabytes, and the parser takes
// time quadratic in the attributes of one element to check them for
// duplicates. Documents in UTF-16 (with a byte-order mark or starting with
// "<" as UTF-16) are scanned by code unit; others byte by byte, as ASCII.
bool shapeWithin(QByteArrayView document, qint64 maximumElements, qint64 maximumAttributes);

} // namespace platform::XmlLimits

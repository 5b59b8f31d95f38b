#include "platform/XmlLimits.h"

namespace platform::XmlLimits {

bool declaresInternalSubset(const QXmlStreamReader& reader)
{
    if (!reader.entityDeclarations().isEmpty() || !reader.notationDeclarations().isEmpty())
        return true;
    // The internal subset is the part in brackets; the public and system
    // identifiers are quoted and may hold any character.
    QChar quote;
    for (const QChar c : reader.text()) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == u'[') {
            return true;
        }
    }
    return false;
}

} // namespace platform::XmlLimits

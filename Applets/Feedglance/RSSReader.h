#pragma once

#include "Feedglance/RSSItem.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Reads a fetched feed: RSS 2.0, RSS 1.0 (RDF) or Atom, decided by the
// document's first element. Elements are matched by name within their
// namespace, so "dc:creator" is found under any prefix. An item's fields are
// its own children in its own namespace (and Dublin Core's creator); an
// Atom entry's description is its summary, else its content.
class RSSReader {
public:
    struct Result {
        bool readable = false;   // false: not a feed at all (empty, not XML, refused)
        bool complete = false;   // the whole document parsed; false after an error
        QList<RSSItem> items;    // the items completed before any error
        QString title;           // the feed's title, empty when none
        QString logoURL;         // RSS only: the channel image's address
        QString error;           // the parse error, when there was one
    };

    // Parses a document. The logo address of an earlier parse is kept when
    // this document names none.
    Result parseXMLFeed(const QByteArray& document);

    // Item text without HTML: tags removed (a "<" up to the next ">"), spaces
    // trimmed, entities decoded (HTML's named ones, "&mdash;" and "&nbsp;" as
    // a hyphen and a space; numeric ones, "&#150;" as the en dash), each
    // occurrence, in one pass. Only text written as HTML comes here: plain
    // text and XHTML elements' text are shown as they are.
    static QString stripHTMLTags(const QString& text);

private:
    QString mRssLogoURLString;
};

#pragma once

#include <QString>

// One news item of a feed. A null string means the feed did not give it.
struct RSSItem {
    QString title;
    QString link;
    QString description;
    QString author;
    QString pubDateString;
};

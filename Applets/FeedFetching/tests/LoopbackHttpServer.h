#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <chrono>

class QTcpSocket;

// A small HTTP/1.1 server on the loopback address for tests: each path
// answers as the test set it up (at once, held until released, dripped a
// few bytes at a time, or stalled after its headers), and every request is
// logged. One request per connection. HEAD asks for the headers only, and a
// request with a byte range ("Range: bytes=first-[last]") of a 200 answer
// gets that part (206), so players can seek over it, unless the answer
// says it takes no ranges.
class LoopbackHttpServer : public QObject {
    Q_OBJECT

public:
    enum class Mode { Immediate, Held, Dripped, Stalled };

    struct Answer {
        Answer(int status = 200, QByteArray body = {}, QByteArray contentType = "application/xml",
               Mode mode = Mode::Immediate, bool announceLength = true)
            : status(status)
            , body(std::move(body))
            , contentType(std::move(contentType))
            , mode(mode)
            , announceLength(announceLength)
        {
        }
        int status;
        QByteArray body;
        QByteArray contentType;
        Mode mode;
        bool announceLength;
        QList<QPair<QByteArray, QByteArray>> headers;
        // Bytes of each dripped piece (one every 20 ms).
        qsizetype dripBytes = 16;
        // Off: a 200 answer says nothing of byte ranges and is sent whole
        // whatever range is asked, as a source that must be read in order.
        bool acceptsRanges = true;
    };

    LoopbackHttpServer();
    ~LoopbackHttpServer() override;

    QUrl url(const QString& pathAndQuery) const;
    // An address on the loopback whose port nobody listens on: a server that
    // cannot be reached.
    static QUrl unreachableUrl(const QString& pathAndQuery);
    void answer(const QString& path, Answer answer);
    void answer(const QString& path, const QByteArray& body) { answer(path, Answer{200, body}); }
    void redirect(const QString& path, const QUrl& to, int status = 302);
    // Sends the answers held for this path.
    void release(const QString& path);

    // Requests as received: the path with its query.
    const QStringList& requests() const { return mRequests; }
    int requestsFor(const QString& path) const { return static_cast<int>(mRequests.count(path)); }
    int heldCount() const;
    // The request head (request line and headers) last received for a path.
    QByteArray lastHead(const QString& path) const { return mHeads.value(path); }

private:
    void onConnection();
    void onReadable(QTcpSocket* socket);
    void send(QTcpSocket* socket, const Answer& answer, bool headOnly = false);
    // The part of a 200 answer a Range header asks for; the answer itself
    // without one or for another status.
    static Answer ranged(const Answer& answer, const QByteArray& head);

    QTcpServer mServer;
    QHash<QString, Answer> mAnswers;
    QHash<QTcpSocket*, QByteArray> mPending;
    QList<QPair<QString, QTcpSocket*>> mHeld;
    QStringList mRequests;
    QHash<QString, QByteArray> mHeads;
};

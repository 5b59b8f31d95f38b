/*
 * Serves canned HTTP answers to tests, driven by socket signals, so requests are handled only
 * while the event loop of its thread runs. Bytes of a connection gather in mPending until the
 * request head is complete; then the path picks an answer from mAnswers, or a 404. ranged() cuts
 * the answer to the requested bytes and send() writes it, while held requests wait in mHeld for
 * release(). The tables hold bare socket pointers, which handlers on each socket's destruction
 * take out again.
 */
#include "LoopbackHttpServer.h"

#include <QTcpSocket>
#include <QTimer>

LoopbackHttpServer::LoopbackHttpServer()
{
    mServer.listen(QHostAddress::LocalHost);
    connect(&mServer, &QTcpServer::newConnection, this, &LoopbackHttpServer::onConnection);
}

// The connections are children of the listening server, which is destroyed
// after the tables their signals reach: end them while the tables are whole.
LoopbackHttpServer::~LoopbackHttpServer()
{
    mServer.close();
    const QList<QTcpSocket*> sockets = mServer.findChildren<QTcpSocket*>();
    for (QTcpSocket* socket : sockets) {
        // Cut off first, so that the deletion does not call the handlers that edit the tables.
        socket->disconnect(this);
        delete socket;
    }
}

QUrl LoopbackHttpServer::url(const QString& pathAndQuery) const
{
    // The path is filled in last, so an escape such as "%20" in it is not taken for a placeholder.
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(mServer.serverPort()).arg(pathAndQuery));
}

QUrl LoopbackHttpServer::unreachableUrl(const QString& pathAndQuery)
{
    // A port just given up: the system hands it to no one else so soon.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(pathAndQuery));
}

void LoopbackHttpServer::answer(const QString& path, Answer answer)
{
    mAnswers.insert(path, std::move(answer));
}

void LoopbackHttpServer::redirect(const QString& path, const QUrl& to, int status)
{
    Answer answer;
    answer.status = status;
    answer.headers.append({"Location", to.toEncoded()});
    mAnswers.insert(path, answer);
}

void LoopbackHttpServer::release(const QString& path)
{
    // The answer is looked up now and not when the request came, so a test may still change it
    // while the request is held. Erasing yields the next entry, which is why only the other branch
    // steps on.
    for (auto it = mHeld.begin(); it != mHeld.end();) {
        if (it->first == path && it->second) {
            Answer answer = mAnswers.value(path);
            answer.mode = Mode::Immediate;
            send(it->second, answer);
            it = mHeld.erase(it);
        } else {
            ++it;
        }
    }
}

int LoopbackHttpServer::heldCount() const
{
    return static_cast<int>(mHeld.size());
}

void LoopbackHttpServer::onConnection()
{
    // One signal can stand for several waiting connections, so all of them are taken.
    while (QTcpSocket* socket = mServer.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [this, socket] {
            mPending.remove(socket);
            mHeld.removeIf([socket](const auto& held) { return held.second == socket; });
        });
    }
}

void LoopbackHttpServer::onReadable(QTcpSocket* socket)
{
    // A request may arrive in several pieces; each call adds to what came before and returns until
    // the blank line is there.
    QByteArray& pending = mPending[socket];
    pending.append(socket->readAll());
    const qsizetype end = pending.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const QList<QByteArray> firstLine = pending.left(pending.indexOf("\r\n")).split(' ');
    const QString path = firstLine.size() >= 2 ? QString::fromLatin1(firstLine.at(1)) : QString();
    const QByteArray head = pending.left(end);
    // `pending` refers into the table and is gone after this; the path, the head and the first
    // line were copied out before.
    mPending.remove(socket);
    mRequests.append(path);
    mHeads.insert(path, head);
    // Drops both handlers of this server, so later bytes on the connection are ignored. The
    // deletion on disconnect has the socket as its receiver and stays; the clean-up of mHeld has
    // to be connected again.
    socket->disconnect(this, nullptr);
    connect(socket, &QObject::destroyed, this, [this, socket] {
        mHeld.removeIf([socket](const auto& held) { return held.second == socket; });
    });

    const auto found = mAnswers.constFind(path);
    if (found == mAnswers.cend()) {
        send(socket, Answer{404, "not here", "text/plain"});
        return;
    }
    if (found->mode == Mode::Held) {
        mHeld.append({path, socket});
        return;
    }
    send(socket, ranged(*found, head), firstLine.value(0) == "HEAD");
}

LoopbackHttpServer::Answer LoopbackHttpServer::ranged(const Answer& answer, const QByteArray& head)
{
    if (!answer.acceptsRanges)
        return answer;
    Answer whole = answer;
    if (answer.status == 200)
        whole.headers.append(qMakePair(QByteArray("Accept-Ranges"), QByteArray("bytes")));
    if (answer.status != 200)
        return whole;
    for (const QByteArray& line : head.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.toLower().startsWith("range: bytes="))
            continue;
        // The 13 characters are the length of "range: bytes=". "2-4" gives the bounds 2 and 4, and
        // "3-" gives 3 and an empty text that is no number, so the last byte of the body is used.
        const QList<QByteArray> bounds = trimmed.mid(13).split('-');
        bool firstOk = false;
        const qsizetype size = answer.body.size();
        const qsizetype first = bounds.value(0).toLongLong(&firstOk);
        bool lastOk = false;
        qsizetype last = bounds.value(1).toLongLong(&lastOk);
        if (!lastOk || last >= size)
            last = size - 1;
        // For ten bytes, "10-" has first 10 and last 9 and is refused; "8-20" is cut to 8 to 9 and
        // served.
        if (!firstOk || first > last) {
            Answer refused{416, {}, answer.contentType};
            refused.headers.append(qMakePair(QByteArray("Content-Range"), "bytes */" + QByteArray::number(size)));
            return refused;
        }
        Answer part = whole;
        part.status = 206;
        part.body = answer.body.mid(first, last - first + 1);
        part.headers.append(qMakePair(QByteArray("Content-Range"), "bytes " + QByteArray::number(first) + '-' +
                                                                       QByteArray::number(last) + '/' +
                                                                       QByteArray::number(size)));
        return part;
    }
    return whole;
}

void LoopbackHttpServer::send(QTcpSocket* socket, const Answer& answer, bool headOnly)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " Answer\r\n";
    head += "Content-Type: " + answer.contentType + "\r\nConnection: close\r\n";
    // Without a length, the client can tell the end of the body only by the closed connection.
    if (answer.announceLength)
        head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    for (const auto& [name, value] : answer.headers)
        head += name + ": " + value + "\r\n";
    head += "\r\n";
    socket->write(head);
    // Comes before the mode is looked at, so a HEAD request is closed right after its headers,
    // with the length the body would have had.
    if (headOnly) {
        socket->disconnectFromHost();
        return;
    }

    switch (answer.mode) {
    case Mode::Stalled:
        return; // headers only; the client waits for a body that never comes
    case Mode::Dripped: {
        // The timer belongs to the socket and dies with it, so no tick can write to a deleted
        // socket. Body and offset are kept by the handler, since `answer` may be gone by the first
        // tick.
        auto* timer = new QTimer(socket);
        auto offset = std::make_shared<qsizetype>(0);
        QByteArray body = answer.body;
        // At least one byte, or the offset would stand still and the answer would not end.
        const qsizetype piece = std::max<qsizetype>(1, answer.dripBytes);
        connect(timer, &QTimer::timeout, socket, [socket, timer, offset, body, piece] {
            socket->write(body.mid(*offset, piece));
            *offset += piece;
            // With 200 bytes in pieces of 16, the 13th tick writes the last 8 and brings the
            // offset to 208, which ends the answer.
            if (*offset >= body.size()) {
                timer->stop();
                socket->disconnectFromHost();
            }
        });
        timer->start(20);
        return;
    }
    case Mode::Immediate:
    case Mode::Held:
        socket->write(answer.body);
        // Closes only after the bytes written above have gone out.
        socket->disconnectFromHost();
        return;
    }
}

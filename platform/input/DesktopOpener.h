#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace platform::input {

// Opens addresses and files with the desktop's default handler: a web
// address in the browser, a folder in the file manager, a document in its
// application. No shell is ever involved: the address travels as one
// argument of the handler program, so no text can become a command.
class DesktopOpener {
public:
    virtual ~DesktopOpener() = default;

    // Hands a URL with a scheme (http:, mailto:, file:, ...) to the default
    // handler. False when the URL is not valid, has no scheme or no handler
    // program could be started.
    virtual bool openUrl(const QUrl& url) = 0;

    // The opener everyone uses; the desktop's unless a test set another.
    static DesktopOpener& shared();

    // Replaces the shared opener (nullptr: back to the desktop's), so tests
    // can record what would be opened. Not for use while others open.
    static void setShared(std::shared_ptr<DesktopOpener> opener);
};

// Starts the first installed handler program of a list (xdg-open, then gio
// open, then kde-open) detached, with the URL as its last argument.
class DesktopHandlerOpener final : public DesktopOpener {
public:
    // A handler program and the arguments that go before the URL.
    struct Handler {
        QString program;
        QStringList arguments;
    };

    DesktopHandlerOpener();
    explicit DesktopHandlerOpener(QList<Handler> handlers);

    bool openUrl(const QUrl& url) override;

private:
    QList<Handler> m_handlers;
};

} // namespace platform::input

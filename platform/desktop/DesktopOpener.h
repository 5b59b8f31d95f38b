#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

namespace platform {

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

    // Asks the desktop to open the URL and tells `done`, on `context`'s
    // thread once its event loop turns, whether it did: false for an
    // address that is not valid, when no handler program is installed, or
    // when the handler ended with a failure (no program to open such
    // addresses is set up); true when it ended well or still runs after a
    // while (it shows the address itself). Nothing is told once `context`
    // is gone. The base opener tells what openUrl answers.
    virtual void openUrlAndTell(const QUrl& url, QObject* context, std::function<void(bool opened)> done);

    // The user's applications of a few kinds, as the desktop knows them.
    enum class Application {
        WebBrowser,  // the default handler of http addresses
        Email,       // the default handler of mailto addresses
        MediaPlayer, // the default application of MPEG videos
        Calculator,  // the first installed of the common calculators
    };

    // Starts the application. False when the desktop names none or it
    // cannot be started.
    virtual bool launchApplication(Application application) = 0;

    // Starts the application of a desktop entry file the user chose (a
    // ".desktop" path). False when it is no readable desktop entry or it
    // cannot be started. The base opener starts nothing.
    virtual bool launchDesktopEntry(const QString& path);

    // The opener everyone uses; the desktop's unless a test set another.
    static DesktopOpener& shared();

    // Replaces the shared opener (nullptr: back to the desktop's), so tests
    // can record what would be opened. Not for use while others open.
    static void setShared(std::shared_ptr<DesktopOpener> opener);
};

// Starts the first installed handler program of a list (xdg-open, then gio
// open, then kde-open) detached, with the URL as its last argument.
// Applications are found by their desktop entries (xdg-mime names the
// default one of a type) and started by the first installed launcher (gio
// launch, then gtk-launch).
class DesktopHandlerOpener final : public DesktopOpener {
public:
    // A handler program and the arguments that go before the URL.
    struct Handler {
        QString program;
        QStringList arguments;
    };
    // A launcher program, the arguments before the desktop entry, and
    // whether it takes the entry's path (or else its id).
    struct Launcher {
        QString program;
        QStringList arguments;
        bool takesPath = true;
    };

    // How long a handler may run before it counts as showing the address.
    static constexpr int kDefaultSettleMs = 3000;

    DesktopHandlerOpener();
    explicit DesktopHandlerOpener(QList<Handler> handlers, QString mimeQueryProgram = QStringLiteral("xdg-mime"),
                                  QList<Launcher> launchers = defaultLaunchers(), int settleMs = kDefaultSettleMs);

    static QList<Launcher> defaultLaunchers();

    bool openUrl(const QUrl& url) override;
    // The first installed handler runs detached, watched by a process of its
    // own that reports its exit status, or that it still runs after the
    // settle time.
    void openUrlAndTell(const QUrl& url, QObject* context, std::function<void(bool opened)> done) override;
    bool launchApplication(Application application) override;
    bool launchDesktopEntry(const QString& path) override;

private:
    QString defaultDesktopEntry(const QString& mimeType) const;
    // The entry at path, whose id is id, through the first launcher that starts.
    bool launchEntry(const QString& path, const QString& id);

    QList<Handler> m_handlers;
    QString m_mimeQueryProgram;
    QList<Launcher> m_launchers;
    int m_settleMs = kDefaultSettleMs;
};

} // namespace platform

/*
 * Keeps each account's password as one item in the default keyring, through libsecret's blocking
 * calls. Storing, looking up and removing pass the same schema and the same three attributes, so
 * they reach the same item; a change to one of them must be made in all three. Text crosses to
 * libsecret as UTF-8. Failures arrive as a GError, which these three log and turn into an empty
 * result or false.
 */
#include "Mailglance/Settings/SecretServicePasswordStore.h"

#include <QByteArray>
#include <QDebug>

// GLib names a field "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <memory>

namespace {

// Items of every build share this schema, so that a password saved by one
// version is found by the next.
const SecretSchema kMailPasswordSchema = {
    SUITE_ID_PREFIX ".Mailglance.Password",
    SECRET_SCHEMA_NONE,
    {
        {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Recorded with each secret; the lookup decodes the bytes as UTF-8 without consulting it.
constexpr char kContentType[] = "text/plain";

// Frees a GLib error on every return path. unique_ptr skips the deleter for a null pointer, which
// g_error_free does not accept.
struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPointer = std::unique_ptr<GError, ErrorDeleter>;

// A SecretValue is reference-counted, so this gives up our reference rather than freeing it
// outright.
struct ValueDeleter {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePointer = std::unique_ptr<SecretValue, ValueDeleter>;

// An error's text names the keyring's trouble, never the password.
void warn(const char* what, const GError* error)
{
    // The error may be null, because saving can report failure without giving one.
    qWarning().noquote() << "Mailglance:" << what << "in the keyring failed:"
                         << (error ? QString::fromUtf8(error->message) : QStringLiteral("no reason given"));
}

} // namespace

SecretServicePasswordStore::SecretServicePasswordStore(const QString& application) : m_application(application) {}

std::optional<QString> SecretServicePasswordStore::lookUp(const QString& server, const QString& user)
{
    // These named arrays must live until the call returns, since libsecret is handed bare pointers
    // into them.
    const QByteArray application = m_application.toUtf8();
    const QByteArray serverText = server.toUtf8();
    const QByteArray userText = user.toUtf8();
    // GLib expects the error pointer to be null before a call that may set it.
    GError* rawError = nullptr;
    // The binary form keeps every byte, a NUL included.
    ValuePointer value(secret_password_lookup_binary_sync(&kMailPasswordSchema, nullptr, &rawError, "application",
                                                          application.constData(), "server", serverText.constData(),
                                                          "user", userText.constData(), nullptr));
    const ErrorPointer error(rawError);
    if (error) {
        warn("Looking up the password", error.get());
        return std::nullopt;
    }
    // No value and no error means that no item matches; this is not logged as a failure.
    if (!value)
        return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return QString::fromUtf8(bytes, static_cast<qsizetype>(length));
}

bool SecretServicePasswordStore::store(const QString& server, const QString& user, const QString& password)
{
    const QByteArray application = m_application.toUtf8();
    const QByteArray serverText = server.toUtf8();
    const QByteArray userText = user.toUtf8();
    // The label is for people browsing the keyring, such as "Mailglance: ann on pop.example.org";
    // lookups go by the attributes. Filling both places in one arg() call keeps a "%2" inside a
    // user name as it is.
    const QByteArray label = QStringLiteral("Mailglance: %1 on %2").arg(user, server).toUtf8();
    QByteArray secret = password.toUtf8();
    ValuePointer value(secret_value_new(secret.constData(), secret.size(), kContentType));
    // secret_value_new has made its own copy, so our buffer can be overwritten; doing this earlier
    // would store zeros.
    secret.fill('\0');
    GError* rawError = nullptr;
    // The attributes are name and value pairs ended by a null pointer. Saving again with the same
    // attributes updates the existing item.
    const gboolean stored = secret_password_store_binary_sync(
        &kMailPasswordSchema, SECRET_COLLECTION_DEFAULT, label.constData(), value.get(), nullptr, &rawError,
        "application", application.constData(), "server", serverText.constData(), "user", userText.constData(),
        nullptr);
    const ErrorPointer error(rawError);
    if (!stored || error) {
        warn("Saving the password", error.get());
        return false;
    }
    return true;
}

bool SecretServicePasswordStore::asksToCreateKeyring()
{
    GError* rawError = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &rawError);
    const ErrorPointer serviceError(rawError);
    if (!service)
        return false; // no keyring service: nothing asks
    rawError = nullptr;
    SecretCollection* keyring = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                 SECRET_COLLECTION_NONE, nullptr, &rawError);
    const ErrorPointer error(rawError);
    // The service and the collection each come with a reference of ours, released here and below.
    g_object_unref(service);
    if (keyring) {
        g_object_unref(keyring);
        return false;
    }
    // No collection and no error means the service answered that there is no default keyring, so
    // saving would have to create one. After an error that is unknown, and the answer is false.
    return !error;
}

bool SecretServicePasswordStore::remove(const QString& server, const QString& user)
{
    const QByteArray application = m_application.toUtf8();
    const QByteArray serverText = server.toUtf8();
    const QByteArray userText = user.toUtf8();
    GError* rawError = nullptr;
    // False without an error only means there was nothing to remove.
    secret_password_clear_sync(&kMailPasswordSchema, nullptr, &rawError, "application", application.constData(),
                               "server", serverText.constData(), "user", userText.constData(), nullptr);
    const ErrorPointer error(rawError);
    if (error) {
        warn("Removing the password", error.get());
        return false;
    }
    return true;
}

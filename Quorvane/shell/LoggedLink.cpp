#include "LoggedLink.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace {

// A URL without the user name and password of its authority ("https://user:secret@host/x" becomes
// "https://host/x"); text that is no such URL stays as it is.
std::string withoutCredentials(std::string_view url) {
    const auto separator = url.find("://");
    if (separator == std::string_view::npos)
        return std::string(url);
    const auto authority = separator + 3;
    const auto at = url.substr(authority, url.find_first_of("/?#", authority) - authority).rfind('@');
    if (at == std::string_view::npos)
        return std::string(url);
    return std::string(url.substr(0, authority)) + std::string(url.substr(authority + at + 1));
}

// The text, or its first `limit` bytes and its length when it is longer.
std::string prefix(std::string text, std::size_t limit) {
    if (text.size() <= limit)
        return text;
    const std::string length = std::to_string(text.size());
    text.resize(limit);
    return text + "… (" + length + " bytes)";
}

// A query item as log lines show it: a value that is a URL with credentials loses them, and a long value is
// cut to a prefix.
std::string loggedQueryItem(std::string_view item, std::size_t valueLimit) {
    const auto equals = item.find('=');
    if (equals == std::string_view::npos)
        return prefix(std::string(item), valueLimit);
    std::string value(item.substr(equals + 1));
    const std::string decoded =
        QByteArray::fromPercentEncoding(QByteArray::fromStdString(value)).toStdString();
    if (const std::string plain = withoutCredentials(decoded); plain != decoded)
        value = QUrl::toPercentEncoding(QString::fromStdString(plain)).toStdString();
    return std::string(item.substr(0, equals + 1)) + prefix(std::move(value), valueLimit);
}

// The text with its control characters percent-encoded.
std::string withControlsEncoded(std::string_view text) {
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            constexpr char digits[] = "0123456789ABCDEF";
            encoded += '%';
            encoded += digits[byte >> 4];
            encoded += digits[byte & 0xf];
        } else {
            encoded += c;
        }
    }
    return encoded;
}

}  // namespace

std::string loggedLink(std::string_view link, std::size_t valueLimit) {
    constexpr std::size_t linkLimit = 1024;
    const std::string url = withControlsEncoded(link);
    const auto query = url.find('?');
    std::string logged = withoutCredentials(std::string_view(url).substr(0, query));
    if (query != std::string::npos) {
        logged += '?';
        const std::string_view items = std::string_view(url).substr(query + 1);
        for (std::size_t start = 0;;) {
            const auto end = items.find('&', start);
            logged += loggedQueryItem(items.substr(start, end - start), valueLimit);
            if (end == std::string_view::npos)
                break;
            logged += '&';
            start = end + 1;
        }
    }
    return prefix(std::move(logged), linkLimit);
}

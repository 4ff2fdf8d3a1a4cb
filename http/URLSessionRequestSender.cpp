/*
 * Sends HTTP/1.1 requests over its own pooled connections and follows redirects one hop at a time.
 * For each hop, data() checks the URL, method and host, then serializes the request with the jar's
 * cookies. It gets a connection from connectionTo, which reuses an idle one for the origin or
 * opens a new one whose peer is checked by the delegate. After the exchange it returns the
 * connection through keepIdle and folds the reply's fields. It then either rewrites the request
 * with redirected() and loops, or returns the result. The cookie jar and the idle pool persist
 * across calls, so later requests see earlier cookies and connections.
 */
#include "http/URLSessionRequestSender.h"

#include <QLocale>
#include <QNetworkCookie>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <algorithm>
#include <string_view>
#include <vector>

#include "http/VastelError.h"

namespace vastel {

namespace {

// Handed to every new HTTPConnection alongside its peer check.
const std::string refusedChain = "The server's certificate chain holds none of the pinned certificates";

// Only these five statuses are followed; 300 and 304 come back to the caller as the server's
// reply.
bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The request of the next hop: 303, and 301/302 after a POST, continue as a GET without body.
URLRequest redirected(URLRequest request, int status, const QUrl& target) {
    request.url = target;
    // POST after 302 becomes GET. HEAD after 303 stays HEAD. PUT after 301 keeps PUT and its body,
    // and 307/308 keep everything. The body fields are dropped with the body so the next hop does
    // not announce content it no longer sends.
    const bool toGet = (status == 303 && request.httpMethod != "HEAD") ||
                       ((status == 301 || status == 302) && request.httpMethod == "POST");
    if (toGet) {
        request.httpMethod = "GET";
        request.httpBody.reset();
        request.allHTTPHeaderFields.remove("Content-Type");
        request.allHTTPHeaderFields.remove("Content-Length");
    }
    return request;
}

// Used both for error texts and for the host comparisons against hopHost.
std::string text(const QString& string) {
    return string.toStdString();
}

// Idle connections a sender keeps open for later requests.
constexpr std::size_t maximumIdleConnections = 6;

bool isFieldText(std::string_view text) {
    // The view has length 3, so the NUL counts as a character; without the explicit length the
    // literal would end at the NUL and only CR and LF would be caught.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Fields the connection writes itself; a caller's would contradict them.
bool isFramingField(std::string_view name) {
    // A caller's value for one of these is skipped silently, not refused; serialized() writes Host
    // and Content-Length from the URL and body itself.
    for (std::string_view own : {"Host", "Content-Length", "Transfer-Encoding", "Connection"})
        if (equalsIgnoringCase(name, own))
            return true;
    return false;
}

// The languages the user reads, as browsers send them: the system locale, then English, then any.
QByteArray acceptLanguage() {
    // "de_DE" gives "de-DE,en,*", "en_GB" gives "en-GB,*" (English is not repeated), and the "C"
    // locale gives "en,*".
    QString locale = QLocale::system().name().replace(QLatin1Char('_'), QLatin1Char('-'));
    if (locale == QLatin1String("C"))
        return "en,*";
    if (locale.startsWith(QLatin1String("en-")))
        return (locale + QLatin1String(",*")).toLatin1();
    return (locale + QLatin1String(",en,*")).toLatin1();
}

// The request's bytes on the wire. Fields holding a line break are refused: they would forge other fields.
QByteArray serialized(const URLRequest& request, const QList<QNetworkCookie>& cookies) {
    const QUrl& url = request.url;
    const bool hasBody = request.httpBody.has_value();
    // POST or PUT without a body still announce Content-Length: 0, while GET, HEAD and DELETE
    // without a body send no length at all.
    const bool emptyBody = !hasBody && (request.httpMethod == "POST" || request.httpMethod == "PUT");
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    // toAce turns an international host name into its ASCII form. An IPv6 literal contains ':' and
    // is bracketed, and the port is added only when the URL names one: "[::1]:8443".
    QByteArray host = QUrl::toAce(url.host());
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() != -1)
        host += ':' + QByteArray::number(url.port());

    QByteArray message;
    message.reserve(512 + (hasBody ? qsizetype(request.httpBody->size()) : 0));
    message +=
        QByteArray::fromStdString(request.httpMethod) + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    bool languageSet = false;
    bool agentSet = false;
    for (const auto& [name, value] : request.allHTTPHeaderFields.fields()) {
        // Checked before the message is returned, so a bad field throws before any byte reaches a
        // connection; the name in the error is cut to 64 characters.
        if (!isFieldText(name) || !isFieldText(value) || name.find(':') != std::string::npos || name.empty())
            throw TransportError(QNetworkReply::ProtocolInvalidOperationError,
                                 "The header field \"" + std::string(name.substr(0, 64)) + "\" is not valid");
        if (isFramingField(name))
            continue;
        // A caller's own Accept-Language or User-Agent, in any case, suppresses the default that
        // follows.
        languageSet = languageSet || equalsIgnoringCase(name, "Accept-Language");
        agentSet = agentSet || equalsIgnoringCase(name, "User-Agent");
        message += QByteArray::fromStdString(name) + ": " + QByteArray::fromStdString(value) + "\r\n";
    }
    if (!languageSet)
        message += "Accept-Language: " + acceptLanguage() + "\r\n";
    if (!agentSet)
        message += "User-Agent: Mozilla/5.0\r\n";
    // All cookies go on one Cookie line as name=value pairs joined by "; ", without their
    // attributes.
    if (!cookies.isEmpty()) {
        message += "Cookie: ";
        for (qsizetype i = 0; i < cookies.size(); ++i)
            message += (i ? "; " : "") + cookies[i].toRawForm(QNetworkCookie::NameAndValueOnly);
        message += "\r\n";
    }
    // The only Content-Length in the message, since a caller's was skipped as a framing field
    // above.
    if (hasBody || emptyBody)
        message +=
            "Content-Length: " + QByteArray::number(hasBody ? qsizetype(request.httpBody->size()) : 0) +
            "\r\n";
    message += "\r\n";
    if (hasBody)
        message.append(reinterpret_cast<const char*>(request.httpBody->data()),
                       qsizetype(request.httpBody->size()));
    return message;
}

// Letters, digits, '-', '_' and '.' only, so the method cannot break the request line: "GET"
// passes, "GET /x" or "" throws in data().
bool isValidMethod(const std::string& method) {
    return !method.empty() && std::all_of(method.begin(), method.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_' || c == '.';
    });
}

// The proxy the system names for the URL; HTTPS goes through an HTTP proxy as a tunnel.
QNetworkProxy proxyFor(const QUrl& url) {
    const auto proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    if (proxies.isEmpty())
        return QNetworkProxy(QNetworkProxy::NoProxy);
    QNetworkProxy proxy = proxies.front();
    // A caching proxy is used as a plain HTTP proxy. DefaultProxy would defer to the
    // application-wide proxy setting, so it is mapped to NoProxy to make the system's answer
    // final.
    if (proxy.type() == QNetworkProxy::HttpCachingProxy)
        proxy.setType(QNetworkProxy::HttpProxy);
    if (proxy.type() == QNetworkProxy::DefaultProxy)
        proxy.setType(QNetworkProxy::NoProxy);
    return proxy;
}

}  // namespace

// The limit is clamped: asking for 100 MiB gives 64 MiB. environment_ is declared before
// delegate_, so delegate_ is built from the member, not from the moved-from parameter.
URLSessionRequestSender::URLSessionRequestSender(APIEnvironment environment, std::int64_t maximumBodySize,
                                                 RedirectPolicy redirects)
    : environment_(std::move(environment)),
      delegate_(environment_, redirects),
      maximumBodySize_(std::min(maximumBodySize, maximumReplyBodySize)) {}

URLSessionRequestSender::~URLSessionRequestSender() = default;

std::unique_ptr<HTTPConnection> URLSessionRequestSender::connectionTo(
    const QUrl& url, const std::string& hopHost, const QSslConfiguration& configuration) {
    const HTTPOrigin origin = HTTPOrigin::of(url);
    // Connections the server closed meanwhile go first; the most recently used open one is taken.
    std::erase_if(idle_, [](const auto& connection) { return !connection->reusable(); });
    // Walking backwards finds the connection pushed last by keepIdle; std::next(it).base() is the
    // forward iterator to the same element, which erase needs.
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
        if ((*it)->origin() == origin) {
            auto connection = std::move(*it);
            idle_.erase(std::next(it).base());
            return connection;
        }
    }
    // The anchors and both host names are copied into the check, which runs later at the
    // handshake; it reaches delegate_ through this.
    const auto anchors = configuration.caCertificates();
    auto acceptPeer = [this, anchors, hopHost, host = url.host().toStdString()](const QSslSocket& socket) {
        return delegate_.serverTrustAccepted(hopHost, host, socket.peerCertificateChain(), anchors);
    };
    return std::make_unique<HTTPConnection>(origin, configuration, proxyFor(url), std::move(acceptPeer),
                                            refusedChain, maximumBodySize_);
}

// A connection that cannot be reused is simply destroyed. The pool keeps the six most recently
// returned, so a seventh pushes out the one at the front, the oldest.
void URLSessionRequestSender::keepIdle(std::unique_ptr<HTTPConnection> connection) {
    if (!connection->reusable())
        return;
    idle_.push_back(std::move(connection));
    if (idle_.size() > maximumIdleConnections)
        idle_.erase(idle_.begin());
}

QCoro::Task<RequestSenderResult> URLSessionRequestSender::data(URLRequest request) {
    // One deadline for the whole call, across every hop and retry, while timeoutInterval is handed
    // to each exchange on its own.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (request.resourceTimeoutInterval)
        deadline = std::chrono::steady_clock::now() + *request.resourceTimeoutInterval;
    const RedirectPolicy& redirects = delegate_.redirectPolicy();
    // The host this hop's connection must match: the environment's, then the one each followed redirect
    // named.
    std::string hopHost = delegate_.trustedHost();
    // hop counts redirects followed so far; hop 0 is the caller's request.
    for (int hop = 0;; ++hop) {
        const QUrl url = request.url;
        const QString scheme = url.scheme().toLower();
        // Checked on every hop because a redirect may name another scheme or host.
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            throw TransportError(QNetworkReply::ProtocolUnknownError,
                                 "Unsupported URL: " + text(url.toString(QUrl::FullyEncoded)));
        if (url.host().isEmpty())
            throw TransportError(QNetworkReply::HostNotFoundError,
                                 "The URL has no host: " + text(url.toString(QUrl::FullyEncoded)));
        if (!isValidMethod(request.httpMethod))
            throw TransportError(QNetworkReply::ProtocolInvalidOperationError,
                                 "The method \"" + request.httpMethod.substr(0, 64) + "\" is not valid");
        const bool secure = scheme == QLatin1String("https");
        // The https URL's host must match the environment's host or the host the followed redirect
        // named; plain http is not checked here.
        if (secure && !SessionDelegate::hostMatches(text(url.host()), hopHost))
            throw TransportError(
                QNetworkReply::OperationCanceledError,
                "The connection to " + text(url.host()) + " was cancelled: not the server's host");

        // Cookies are looked up per hop, so cookies set by a redirect reply go out with the next
        // hop.
        const QByteArray message = serialized(request, cookies_.cookiesForUrl(url));
        const bool head = request.httpMethod == "HEAD";
        HTTPReply reply;
        // A connection kept open may have been closed by the server just before this request went out: then
        // a request that is safe to repeat goes once more, on a new connection. Any other may have been
        // carried out already (the server may have closed after handling it): it is never sent twice.
        const bool repeatable = head || request.httpMethod == "GET";
        // Runs at most twice: continue sets retried, and a second failure is rethrown.
        for (bool retried = false;; retried = true) {
            auto connection = connectionTo(url, hopHost, delegate_.sslConfiguration());
            try {
                reply = co_await connection->exchange(message, head, request.timeoutInterval, deadline);
            } catch (const TransportError&) {
                if (!retried && repeatable && connection->failedAsStale())
                    continue;
                throw;
            }
            // Only a connection that completed an exchange returns to the pool; a failed one is
            // destroyed when it leaves scope.
            keepIdle(std::move(connection));
            break;
        }

        const int status = reply.statusCode;
        HTTPHeaderFields headerFields;
        QByteArray location;
        // Repeated fields are folded: two "Vary" lines "a" and "b" become "a, b". Every Set-Cookie
        // line reaches the jar for this URL, and the last Location wins.
        for (auto& [name, value] : reply.headerFields) {
            if (equalsIgnoringCase(name, "Set-Cookie"))
                cookies_.setCookiesFromUrl(QNetworkCookie::parseCookies(QByteArray::fromStdString(value)),
                                           url);
            if (equalsIgnoringCase(name, "Location"))
                location = QByteArray::fromStdString(value);
            auto existing = headerFields.value(name);
            headerFields.setValue(existing ? *existing + ", " + value : value, name);
        }

        // A Location that does not parse proposes no URL: resolving it would quietly repair it into one.
        const QUrl target(QString::fromUtf8(location), QUrl::StrictMode);
        // With no Location, the empty target skips this block and the 3xx is returned as the
        // reply.
        if (isRedirect(status) && target.isValid() && !target.isEmpty()) {
            const QUrl resolved = url.resolved(target);
            if (delegate_.redirectAllowed(resolved)) {
                // With maximumHops N, N redirects are followed and the reply to request N+1
                // throws: for N = 5 that is six requests.
                if (hop >= redirects.maximumHops)
                    throw TransportError(QNetworkReply::TooManyRedirectsError,
                                         "More than " + std::to_string(redirects.maximumHops) + " redirects");
                // The redirect's host, lowercased, is what the next hop's https check must match.
                hopHost = text(resolved.host().toLower());
                request = redirected(std::move(request), status, resolved);
                continue;
            }
            // Under the any-host policy a refusal means the target was not https, and that is an
            // error. Under other policies the refused 3xx falls through as the reply.
            if (redirects.anyHost)
                throw TransportError(QNetworkReply::InsecureRedirectError,
                                     "The redirect to " + text(resolved.toString(QUrl::FullyEncoded)) +
                                         " was refused: not an https URL");
        }

        RequestSenderResult result;
        result.data.assign(reply.body.begin(), reply.body.end());
        // The URL of the last hop, not necessarily the one the caller asked for.
        result.response.url = url;
        result.response.httpStatusCode = status;
        result.response.headerFields = std::move(headerFields);
        co_return result;
    }
}

}  // namespace vastel

// The live client over real TLS on loopback: trust and pins, client identity, statuses and bodies as sent and
// received, redirects, requests in flight together, and bounded replies.
#include <gtest/gtest.h>

#include <QNetworkReply>
#include <condition_variable>
#include <mutex>

#include "HttpTestSupport.h"
#include "ScriptedServer.h"
#include "TestServer.h"
#include "http/URLSessionRequestSender.h"
#include "http/VastelClientLive.h"
#include "http/VastelClientProvider.h"
#include "platform/qt/TlsTrust.h"
#include "platform/testing/TestEnvironment.h"

namespace {

using httptest::run;
using httptest::TestServer;
using testsupport::ServerPKI;
using vastel::APIEnvironment;
using vastel::HTTPMethod;
using vastel::NetworkRequest;
using vastel::VastelError;
using Chain = std::vector<platform::Bytes>;

// One certificate hierarchy shared by every test, so each test can issue certificates against the
// same root, intermediate and leaves.
const ServerPKI& pki() {
    return ServerPKI::shared();
}

// The test root is trusted for the whole process, as the deployment configuration's extra CA would be. The
// unrelated root never is.
void trustTestRoot() {
    // The static lambda runs once per process; later calls only assert on its cached result.
    static const bool trusted = [] {
        auto file = testsupport::makeTempDir("ca") / "root.pem";
        testsupport::writeFile(file, pki().root.certificatePEM());
        return platform::addTrustedCACertificates(file);
    }();
    ASSERT_TRUE(trusted);
}

// /hello answers "hello". /echo answers the method, a space and the body. /status/N answers with
// status N. /redirect answers with the status in "code" and the Location in "to".
void addHandlers(httplib::Server& server) {
    server.Get("/hello", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("hello", "text/plain");
    });
    auto echo = [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(request.method + " " + request.body, "text/plain");
    };
    server.Post("/echo", echo);
    server.Put("/echo", echo);
    server.Get("/echo", echo);
    server.Delete("/echo", echo);
    server.Get(R"(/status/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
        // matches[1] is the digit group of the route's pattern.
        response.status = std::stoi(request.matches[1]);
        // Challenges too: a 401 or 407 is still the server's reply, not a transport failure.
        response.set_header("WWW-Authenticate", "Basic realm=\"api\"");
        response.set_header("Proxy-Authenticate", "Basic realm=\"api\"");
        response.set_header("X-Reply", "yes");
        response.set_content("status " + std::string(request.matches[1]), "application/octet-stream");
    });
    auto redirect = [](const httplib::Request& request, httplib::Response& response) {
        response.status = std::stoi(request.get_param_value("code"));
        response.set_header("Location", request.get_param_value("to"));
        response.set_content("moved", "text/plain");
    };
    server.Get("/redirect", redirect);
    server.Post("/redirect", redirect);
}

// Trusts the test root once before a suite's first test, so every fixture derived from it talks to
// a trusted server.
struct Trusted : ::testing::Test {
    static void SetUpTestSuite() { trustTestRoot(); }
};

vastel::VastelClientLive clientFor(const std::string& basePath, Chain pins = {},
                                   std::optional<vastel::PKCS12> identity = std::nullopt) {
    return vastel::VastelClientLive(APIEnvironment(basePath, std::move(pins), std::move(identity)));
}

// -1 when the error does not wrap a TransportError, so a comparison with any QNetworkReply code
// fails and shows the message.
int transportCode(const VastelError& error) {
    auto transport = httptest::underlying<vastel::TransportError>(error);
    return transport ? transport->code() : -1;
}

using TLS = Trusted;

TEST_F(TLS, AcceptsOnlyVerifiedChainsForTheHostAndPinsWithinThem) {
    const auto& p = pki();
    testsupport::CertificateRequest wrongHost;
    wrongHost.commonName = "wrong.example";
    wrongHost.dnsNames = {"wrong.example"};
    const auto wrongHostLeaf = testsupport::issue(wrongHost, p.intermediate);
    testsupport::CertificateRequest selfSignedRequest;
    selfSignedRequest.commonName = "localhost";
    selfSignedRequest.dnsNames = {"localhost"};
    const auto selfSigned = testsupport::makeSelfSigned(selfSignedRequest);
    // The leaf is held by reference; the locals it refers to live until the end of the test.
    struct Case {
        const char* name;
        const testsupport::Issued& leaf;
        std::vector<platform::Certificate> chain;
        Chain pins;
        bool accepted;
    };
    const Case cases[] = {
        {"trusted chain, no pins", p.leaf, {p.intermediate.certificate}, {}, true},
        {"unknown CA", p.unrelatedLeaf, {p.unrelatedRoot.certificate}, {}, false},
        {"wrong host name", wrongHostLeaf, {p.intermediate.certificate}, {}, false},
        {"expired leaf", p.expiredLeaf, {p.intermediate.certificate}, {}, false},
        {"pin mismatch", p.leaf, {p.intermediate.certificate}, {p.unrelatedRoot.der()}, false},
        {"pinned root beside a foreign leaf", p.unrelatedLeaf, {p.root.certificate}, {p.root.der()}, false},
        {"pinned leaf", p.leaf, {p.intermediate.certificate}, {p.leaf.der()}, true},
        {"pinned intermediate", p.leaf, {p.intermediate.certificate}, {p.intermediate.der()}, true},
        {"pinned root", p.leaf, {p.intermediate.certificate}, {p.root.der()}, true},
        // Pins are anchors too: a server outside the trust store is reached through its pinned root or its
        // pinned self-signed certificate, still for the right host name only.
        {"pinned root outside the trust store",
         p.unrelatedLeaf,
         {p.unrelatedRoot.certificate},
         {p.unrelatedRoot.der()},
         true},
        {"pinned self-signed leaf", selfSigned, {}, {selfSigned.der()}, true},
        {"self-signed leaf, not pinned", selfSigned, {}, {}, false},
        {"one pin of several",
         p.leaf,
         {p.intermediate.certificate},
         {p.unrelatedRoot.der(), p.leaf.der()},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server per case, so requests() counts only that case's requests.
        TestServer server(c.leaf, c.chain);
        addHandlers(server.server());
        server.start();
        auto client = clientFor(server.origin(), c.pins);
        // Twice: the second request may reuse the first one's connection.
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto outcome = run(client.send(NetworkRequest<std::string>(HTTPMethod::get, "/hello")));
            if (c.accepted) {
                ASSERT_TRUE(outcome.value) << outcome.errorAs<vastel::VastelError>()->what();
                EXPECT_EQ(outcome.value->value, "hello");
            } else {
                auto error = outcome.errorAs<vastel::VastelError>();
                ASSERT_TRUE(error);
                EXPECT_EQ(error->kind(), VastelError::Kind::networkError);
                // Every refusal, whether trust store, host name, expiry or pin, surfaces as a
                // failed handshake.
                EXPECT_EQ(transportCode(*error), QNetworkReply::SslHandshakeFailedError) << error->what();
            }
        }
        // A refused server never sees the request.
        EXPECT_EQ(server.requests().size(), c.accepted ? 2u : 0u);
    }
}

TEST_F(TLS, RefusesAnotherHostThanTheBasePaths) {
    // Joined as text, the path extends the base path's host name: the connection is not even attempted.
    auto client = clientFor("https://localhost");
    auto error = run(client.send(NetworkRequest<std::string>(HTTPMethod::get, ".invalid/hello")))
                     .errorAs<vastel::VastelError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), VastelError::Kind::networkError);
    EXPECT_EQ(transportCode(*error), QNetworkReply::OperationCanceledError) << error->what();
}

// Three clients against a server that asks for a certificate: with a full identity, with a
// certificate-only bundle, and with none. Only the first presents a certificate.
TEST_F(TLS, PresentsTheClientIdentityWhenAsked) {
    const auto& p = pki();
    TestServer server(p.leaf, {p.intermediate.certificate}, /*requestClientCertificate=*/true);
    addHandlers(server.server());
    server.start();

    // The bundle carries the client certificate and the root under the password "pw", which make()
    // must match.
    auto identity = vastel::PKCS12::make(testsupport::makePKCS12(p.client, {p.root}, "pw"), "pw");
    ASSERT_TRUE(identity);
    auto withIdentity = clientFor(server.origin(), {}, identity);
    ASSERT_TRUE(run(withIdentity.send(NetworkRequest<std::string>(HTTPMethod::get, "/hello"))).value);

    auto certificateOnly =
        vastel::PKCS12::make(testsupport::makePKCS12(p.client, {p.root}, "pw", false), "pw");
    ASSERT_TRUE(certificateOnly);
    ASSERT_TRUE(run(clientFor(server.origin(), {}, certificateOnly)
                        .send(NetworkRequest<std::string>(HTTPMethod::get, "/hello")))
                    .value);
    ASSERT_TRUE(
        run(clientFor(server.origin()).send(NetworkRequest<std::string>(HTTPMethod::get, "/hello"))).value);

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].clientCertificate, p.client.der());
    // The certificate-only bundle is not presented, just as if no identity were given.
    EXPECT_FALSE(requests[1].clientCertificate);
    EXPECT_FALSE(requests[2].clientCertificate);
}

// A reply without a length runs to the connection's end. Over TLS only the closure alert tells that end from
// a connection cut short (by the network, or by someone between who cannot forge the alert).
TEST_F(TLS, AReplyThatRunsToTheEndCountsOnlyWithTheClosureAlert) {
    using End = httptest::ScriptedServer::Answer::End;
    // No Content-Length and no chunked encoding, so the body is whatever arrives before the
    // connection ends.
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";
    const QByteArray half = R"({"signatures":["MEUCIQ)";
    struct Case {
        const char* name;
        End end;
        bool complete;
    };
    // End::close finishes with the TLS closure alert, End::cut drops the connection without it.
    for (auto c : {Case{"closure alert", End::close, true}, Case{"cut", End::cut, false}}) {
        SCOPED_TRACE(c.name);
        httptest::ScriptedServer server(pki().leaf, {pki().intermediate.certificate});
        server.reply = [&](int, int) { return httptest::ScriptedServer::Answer(head + half, c.end); };
        // The sender is used directly, so the transport error reaches the test unwrapped.
        vastel::URLSessionRequestSender sender(APIEnvironment(server.url().toString().toStdString()));
        vastel::URLRequest request;
        request.url = server.url("/consent");
        auto outcome = run(sender.data(request));
        if (c.complete) {
            ASSERT_TRUE(outcome.value);
            EXPECT_EQ(platform::toString(outcome.value->data), half.toStdString());
        } else {
            ASSERT_TRUE(outcome.error);
            try {
                std::rethrow_exception(outcome.error);
            } catch (const vastel::TransportError& e) {
                // A cut reply fails as a protocol failure instead of returning the truncated JSON.
                EXPECT_EQ(e.code(), QNetworkReply::ProtocolFailure) << e.what();
            }
        }
    }
}

// A new TLS server per test, with the standard handlers, behind the trusted test root.
struct Live : Trusted {
    void SetUp() override {
        server = std::make_unique<TestServer>(pki().leaf, std::vector{pki().intermediate.certificate});
        addHandlers(server->server());
        server->start();
    }
    std::unique_ptr<TestServer> server;
    std::string base() const { return server->origin() + "/api"; }
};

TEST_F(Live, SendsMethodBodyAndHeaderFieldsAsBuilt) {
    auto client = clientFor(server->origin());
    struct Case {
        HTTPMethod method;
        vastel::RequestBody body;
        vastel::HTTPHeaders headers;
        std::string reply;
        std::optional<std::string> contentType;
        std::optional<std::string> contentLength;
    };
    // POST without a body still sends Content-Length "0", while GET and DELETE send none. A
    // lowercase "content-type" from the caller arrives as the request's Content-Type.
    const Case cases[] = {
        {HTTPMethod::get, {}, {{"X-Custom", "1"}}, "GET ", std::nullopt, std::nullopt},
        {HTTPMethod::delete_, {}, {}, "DELETE ", std::nullopt, std::nullopt},
        {HTTPMethod::post, {}, {}, "POST ", std::nullopt, "0"},
        {HTTPMethod::post,
         std::string(R"({"a":1})"),
         {{"X-Custom", "1"}},
         R"(POST {"a":1})",
         "application/json",
         "7"},
        {HTTPMethod::put,
         platform::Bytes{'x', 'y'},
         {{"content-type", "text/plain"}},
         "PUT xy",
         "text/plain",
         "2"},
    };
    for (const auto& c : cases) {
        auto outcome = run(client.send(NetworkRequest<std::string>(c.method, "/echo", c.body, c.headers)));
        ASSERT_TRUE(outcome.value) << outcome.errorAs<vastel::VastelError>()->what();
        EXPECT_EQ(outcome.value->value, c.reply);
        EXPECT_EQ(outcome.value->statusCode(), 200);
        // The last request the server saw is the one just sent, since the client runs one request
        // at a time here.
        const auto sent = server->requests().back();
        EXPECT_EQ(sent.header("Content-Type"), c.contentType) << c.reply;
        EXPECT_EQ(sent.header("Content-Length"), c.contentLength) << c.reply;
        if (c.headers.count("X-Custom")) {
            EXPECT_EQ(sent.header("X-Custom"), "1");
        }
    }
}

TEST_F(Live, ChecksTheStatusOfRealReplies) {
    auto client = clientFor(server->origin());
    // Statuses 200–299 are values; the rest, 300 and 304 included, become unexpectedStatusCode
    // errors that still carry the status, body and header fields. 204 and 304 carry no body.
    for (int status : {200, 201, 204, 299, 300, 304, 400, 401, 404, 407, 409, 418, 500, 503, 599}) {
        SCOPED_TRACE(status);
        auto outcome = run(client.send(
            NetworkRequest<platform::Bytes>(HTTPMethod::get, "/status/" + std::to_string(status))));
        const bool hasBody = status != 204 && status != 304;
        const std::string body = hasBody ? "status " + std::to_string(status) : "";
        if (status >= 200 && status <= 299) {
            ASSERT_TRUE(outcome.value) << outcome.errorAs<vastel::VastelError>()->what();
            EXPECT_EQ(outcome.value->statusCode(), status);
            EXPECT_EQ(platform::toString(outcome.value->data), body);
            EXPECT_EQ(outcome.value->response.headerFields.value("x-reply"), "yes");
        } else {
            auto error = outcome.errorAs<vastel::VastelError>();
            ASSERT_TRUE(error);
            ASSERT_EQ(error->kind(), VastelError::Kind::unexpectedStatusCode) << error->what();
            EXPECT_EQ(error->response().statusCode(), status);
            EXPECT_EQ(platform::toString(error->body()), body);
            EXPECT_EQ(error->response().headerFields.value("X-Reply"), "yes");
        }
    }
}

TEST_F(Live, FollowsRedirectsOnlyToHTTPSOnTheSameHost) {
    // Without a certificate the server speaks plain HTTP, the target of the refused http redirect
    // below.
    TestServer plain;
    addHandlers(plain.server());
    plain.start();
    auto client = clientFor(server->origin());
    // The target is percent-encoded so it survives as the single "to" parameter.
    auto redirect = [&](int code, const std::string& to) {
        return "/redirect?code=" + std::to_string(code) +
               "&to=" + QUrl::toPercentEncoding(QString::fromStdString(to)).toStdString();
    };
    // The uppercase scheme checks that the scheme is compared case-insensitively.
    const std::string sameHostUpper = "HTTPS://localhost:" + std::to_string(server->port()) + "/echo";

    // "HTTPS" on the same host: followed. 302 and 303 after a POST continue as a GET without body; 307 and
    // 308 keep method and body.
    struct Case {
        HTTPMethod method;
        int code;
        std::string reply;
    };
    const Case followed[] = {{HTTPMethod::get, 302, "GET "},
                             {HTTPMethod::post, 302, "GET "},
                             {HTTPMethod::post, 303, "GET "},
                             {HTTPMethod::post, 307, "POST payload"},
                             {HTTPMethod::post, 308, "POST payload"}};
    for (const auto& c : followed) {
        SCOPED_TRACE(c.code);
        vastel::RequestBody body;
        if (c.method == HTTPMethod::post)
            body = std::string("payload");
        auto outcome =
            run(client.send(NetworkRequest<std::string>(c.method, redirect(c.code, sameHostUpper), body)));
        ASSERT_TRUE(outcome.value) << outcome.errorAs<vastel::VastelError>()->what();
        EXPECT_EQ(outcome.value->value, c.reply);
        EXPECT_EQ(outcome.value->response.url.path().toStdString(), "/echo");
    }
    // The follow-up requests counted so far; each refused case below must add exactly one.
    const auto followedRequests = server->requests().size();

    // Plain HTTP on the same host, HTTPS on another host name, a Location that is no URL or empty: not
    // followed; the 3xx is the reply.
    const std::string refused[] = {plain.origin() + "/echo", server->origin("127.0.0.1") + "/echo",
                                   "not a url", ""};
    for (const auto& to : refused) {
        SCOPED_TRACE(to);
        auto error = run(client.send(NetworkRequest<std::string>(HTTPMethod::get, redirect(302, to))))
                         .errorAs<vastel::VastelError>();
        ASSERT_TRUE(error);
        ASSERT_EQ(error->kind(), VastelError::Kind::unexpectedStatusCode) << error->what();
        EXPECT_EQ(error->response().statusCode(), 302);
        EXPECT_EQ(platform::toString(error->body()), "moved");
    }
    EXPECT_EQ(server->requests().size(), followedRequests + std::size(refused));
    // The refused http redirect never reaches the plain server.
    EXPECT_TRUE(plain.requests().empty());
}

TEST_F(Live, BoundsTheNumberOfRedirects) {
    // The route redirects to itself, so only the hop limit ends the loop.
    server->server().Get("/loop", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/loop", 302);
    });
    auto error = run(clientFor(server->origin()).send(NetworkRequest<std::string>(HTTPMethod::get, "/loop")))
                     .errorAs<vastel::VastelError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), VastelError::Kind::networkError);
    EXPECT_EQ(transportCode(*error), QNetworkReply::TooManyRedirectsError);
    // N followed redirects plus the request whose redirect was refused: maximumHops + 1 requests.
    EXPECT_EQ(server->requests().size(), size_t(vastel::sameHostRedirects.maximumHops + 1));
}

TEST_F(Live, KeepsSeveralRequestsInFlightAtOnce) {
    // Each request is answered only once all of them have arrived: requests sent one after another would wait
    // for each other until the server gives up.
    constexpr int count = 4;
    std::mutex mutex;
    std::condition_variable arrived;
    int waiting = 0;
    server->server().Get("/together", [&](const httplib::Request&, httplib::Response& response) {
        std::unique_lock lock(mutex);
        ++waiting;
        arrived.notify_all();
        // Each handler waits up to 20 seconds for the others; a request that arrives alone gets
        // 503 "alone".
        bool all = arrived.wait_for(lock, std::chrono::seconds(20), [&] { return waiting >= count; });
        response.status = all ? 200 : 503;
        response.set_content(all ? "together" : "alone", "text/plain");
    });
    auto client = clientFor(server->origin());
    // All tasks are made before the first is awaited, so their requests must already be under way
    // side by side.
    std::vector<QCoro::Task<vastel::NetworkResponse<std::string>>> tasks;
    for (int i = 0; i < count; ++i)
        tasks.push_back(client.send(NetworkRequest<std::string>(HTTPMethod::get, "/together")));
    for (auto& task : tasks) {
        auto outcome = run(std::move(task));
        ASSERT_TRUE(outcome.value) << outcome.errorAs<vastel::VastelError>()->what();
        EXPECT_EQ(outcome.value->value, "together");
    }
}

TEST_F(Live, RefusesRepliesLargerThanTheLimit) {
    constexpr size_t chunk = 1 << 20;
    // One byte over the 64 MiB limit.
    const size_t tooLarge = size_t(vastel::maximumReplyBodySize) + 1;
    // Announced by Content-Length, and sent in chunks without a length.
    server->server().Get("/announced", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(tooLarge, "application/octet-stream",
                                      [&](size_t offset, size_t length, httplib::DataSink& sink) {
                                          // Zero bytes in pieces of at most one MiB; the offset is
                                          // not needed because every byte is the same.
                                          std::string data(std::min(chunk, length), '\0');
                                          (void)offset;
                                          return sink.write(data.data(), data.size());
                                      });
    });
    server->server().Get("/chunked", [&](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/octet-stream",
                                              [&](size_t offset, httplib::DataSink& sink) {
                                                  // Chunks continue until more than tooLarge + chunk
                                                  // bytes are out, past the limit with no length
                                                  // announced.
                                                  if (offset >= tooLarge + chunk) {
                                                      sink.done();
                                                      return true;
                                                  }
                                                  std::string data(chunk, '\0');
                                                  return sink.write(data.data(), data.size());
                                              });
    });
    auto client = clientFor(server->origin());
    for (const char* path : {"/announced", "/chunked"}) {
        SCOPED_TRACE(path);
        auto error = run(client.send(NetworkRequest<platform::Bytes>(HTTPMethod::get, path)))
                         .errorAs<vastel::VastelError>();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), VastelError::Kind::networkError);
        // Both the announced and the streamed overflow fail as a protocol failure.
        EXPECT_EQ(transportCode(*error), QNetworkReply::ProtocolFailure) << error->what();
    }
    // The client stays usable.
    ASSERT_TRUE(run(client.send(NetworkRequest<std::string>(HTTPMethod::get, "/hello"))).value);
}

TEST_F(Live, ReportsAFailedConnectionAsNetworkError) {
    auto port = server->port();
    // Stopping the server frees the port, so the connection is refused.
    server.reset();
    auto error = run(clientFor("https://localhost:" + std::to_string(port))
                         .send(NetworkRequest<std::string>(HTTPMethod::get, "/hello")))
                     .errorAs<vastel::VastelError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), VastelError::Kind::networkError);
    EXPECT_EQ(transportCode(*error), QNetworkReply::ConnectionRefusedError) << error->what();
}

TEST_F(Live, ProviderMakesClientsThatShareNothing) {
    APIEnvironment environment(server->origin());
    auto first = vastel::VastelClientProvider::live(environment);
    auto second = vastel::VastelClientProvider::live(environment);
    auto* a = dynamic_cast<vastel::VastelClientLive*>(first.get());
    auto* b = dynamic_cast<vastel::VastelClientLive*>(second.get());
    ASSERT_TRUE(a && b);
    // Each live client gets its own sender, so cookies and connections are not shared between
    // them.
    EXPECT_NE(a->requestSender(), b->requestSender());
    EXPECT_TRUE(std::dynamic_pointer_cast<vastel::URLSessionRequestSender>(a->requestSender()));
    auto outcome = run(first->send(NetworkRequest<std::string>(HTTPMethod::get, "/hello")));
    ASSERT_TRUE(outcome.value);
    EXPECT_EQ(outcome.value->value, "hello");
    // The client may go before its reply arrives.
    auto task = second->send(NetworkRequest<std::string>(HTTPMethod::get, "/hello"));
    second.reset();
    auto late = run(std::move(task));
    ASSERT_TRUE(late.value);
    EXPECT_EQ(late.value->value, "hello");
}

}  // namespace

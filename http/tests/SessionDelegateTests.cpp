// The connection rules as plain functions: host checks, redirects, pins over a verified chain, client
// identity.
#include <gtest/gtest.h>

#include "http/SessionDelegate.h"
#include "platform/testing/TestPKI.h"

namespace {

using testsupport::ServerPKI;
using vastel::APIEnvironment;
using vastel::SessionDelegate;
using Chain = std::vector<platform::Bytes>;

// Every test takes its certificates from the one object that ServerPKI::shared returns, so pins
// and chains built in different places come from one set of issued certificates.
const ServerPKI& pki() {
    return ServerPKI::shared();
}

// Gives the Qt-facing checks the same DER bytes that the byte-level checks use; the length is cast
// to QByteArray's size type.
QSslCertificate qt(const testsupport::Issued& issued) {
    auto der = issued.der();
    return QSslCertificate(QByteArray(reinterpret_cast<const char*>(der.data()), qsizetype(der.size())),
                           QSsl::Der);
}

TEST(SessionDelegate, TrustedHostIsTheBasePathsHostInLowerCase) {
    EXPECT_EQ(SessionDelegate(APIEnvironment("https://Server.Example:8443/srv")).trustedHost(),
              "server.example");
    // A base path that does not parse, or an empty one, yields no host at all.
    EXPECT_EQ(SessionDelegate(APIEnvironment("not a url")).trustedHost(), "");
    EXPECT_EQ(SessionDelegate(APIEnvironment("")).trustedHost(), "");

    SessionDelegate delegate(APIEnvironment("https://server.example/srv"));
    EXPECT_TRUE(delegate.challengeHostMatches("server.example"));
    // Host names compare without regard to case.
    EXPECT_TRUE(delegate.challengeHostMatches("SERVER.example"));
    EXPECT_FALSE(delegate.challengeHostMatches("other.example"));
    // The whole name must match: a longer name that merely starts with the trusted one is refused.
    EXPECT_FALSE(delegate.challengeHostMatches("server.example.evil"));
    // With no trusted host, even an empty challenge host does not match, so a bad base path never
    // accepts any host.
    EXPECT_FALSE(SessionDelegate(APIEnvironment("bad url")).challengeHostMatches(""));
}

// The API follows HTTPS on its own host only; a web document, HTTPS on any host. Neither goes down to HTTP.
TEST(SessionDelegate, FollowsRedirectsToHTTPSOnTheSameHostOrOnAnyByPolicy) {
    SessionDelegate sameHost(APIEnvironment("https://localhost:4443/srv"));
    // Same base path, but with the webRedirects policy that lets HTTPS go to any host.
    SessionDelegate anyHost(APIEnvironment("https://localhost:4443/srv"), vastel::webRedirects);
    struct Case {
        QUrl url;
        bool sameHostAllowed;
        bool anyHostAllowed;
    };
    const Case cases[] = {
        {QUrl("https://localhost:4443/next"), true, true},
        {QUrl("HTTPS://localhost:4443/next"), true, true},
        {QUrl("https://LocalHost/next"), true, true},
        {QUrl("https://127.0.0.1:4443/next"), false, true},
        {QUrl("https://localhost.evil:4443/next"), false, true},
        {QUrl("http://localhost:4443/next"), false, false},
        {QUrl("http://127.0.0.1:4443/next"), false, false},
        {QUrl("ftp://localhost/next"), false, false},
        {QUrl("https:///next"), false, false},
        {QUrl("/next"), false, false},
        {QUrl(), false, false},
    };
    for (const auto& c : cases) {
        // Names the URL in any failure of the two checks below.
        SCOPED_TRACE(c.url.toString().toStdString());
        EXPECT_EQ(sameHost.redirectAllowed(c.url), c.sameHostAllowed);
        EXPECT_EQ(anyHost.redirectAllowed(c.url), c.anyHostAllowed);
    }
}

TEST(SessionDelegate, PinCheckNeedsAPinnedCertificateInTheChain) {
    // Leaf first, then intermediate, then root.
    const Chain chain{pki().leaf.der(), pki().intermediate.der(), pki().root.der()};
    auto pinned = [](Chain pins) {
        return SessionDelegate(APIEnvironment("https://localhost", std::move(pins)));
    };
    // With no pins the check passes anything, even an empty chain.
    EXPECT_TRUE(pinned({}).pinCheckPasses(chain));
    EXPECT_TRUE(pinned({}).pinCheckPasses({}));
    // One pin equal to any one member of the chain is enough.
    EXPECT_TRUE(pinned({pki().leaf.der()}).pinCheckPasses(chain));
    EXPECT_TRUE(pinned({pki().intermediate.der()}).pinCheckPasses(chain));
    // The pins' order does not matter: the unmatched pin comes first here.
    EXPECT_TRUE(pinned({pki().unrelatedRoot.der(), pki().root.der()}).pinCheckPasses(chain));
    EXPECT_FALSE(pinned({pki().unrelatedRoot.der()}).pinCheckPasses(chain));
    // With pins set, an empty chain has nothing to match, so it fails.
    EXPECT_FALSE(pinned({pki().root.der()}).pinCheckPasses({}));
    // Same bytes, not a prefix.
    auto truncated = pki().leaf.der();
    // One byte short of the leaf: pins must equal a certificate byte for byte.
    truncated.pop_back();
    EXPECT_FALSE(pinned({truncated}).pinCheckPasses(chain));
}

TEST(SessionDelegate, VerifiesChainHostAndValidityBeforeAnyPinCounts) {
    const auto& p = pki();
    testsupport::CertificateRequest wrongHost;
    wrongHost.commonName = "wrong.example";
    wrongHost.dnsNames = {"wrong.example"};
    // Issued by the same intermediate, so this leaf differs from the trusted one only in the names
    // it covers.
    const auto wrongHostLeaf = testsupport::issue(wrongHost, p.intermediate);
    struct Case {
        const char* name;
        Chain presented;
        Chain anchors;
        std::string host;
        bool verifies;
    };
    // Each row gives the chain presented, the anchors, the host to match, and whether the chain
    // verifies. Presenting the root beside a foreign leaf does not make that leaf trusted. Bytes
    // that are not DER, or an empty chain, never verify.
    const Case cases[] = {
        {"trusted chain", {p.leaf.der(), p.intermediate.der()}, {p.root.der()}, "localhost", true},
        {"trusted chain by IP address",
         {p.leaf.der(), p.intermediate.der()},
         {p.root.der()},
         "127.0.0.1",
         true},
        {"intermediate missing", {p.leaf.der()}, {p.root.der()}, "localhost", false},
        {"unknown CA", {p.unrelatedLeaf.der(), p.unrelatedRoot.der()}, {p.root.der()}, "localhost", false},
        {"wrong host name", {p.leaf.der(), p.intermediate.der()}, {p.root.der()}, "other.example", false},
        {"leaf for another host",
         {wrongHostLeaf.der(), p.intermediate.der()},
         {p.root.der()},
         "localhost",
         false},
        {"expired leaf", {p.expiredLeaf.der(), p.intermediate.der()}, {p.root.der()}, "localhost", false},
        {"foreign leaf beside the root",
         {p.unrelatedLeaf.der(), p.root.der()},
         {p.root.der()},
         "localhost",
         false},
        {"nothing presented", {}, {p.root.der()}, "localhost", false},
        {"not DER", {platform::toBytes("junk")}, {p.root.der()}, "localhost", false},
    };
    for (const auto& c : cases) {
        // With the system store off, only the given anchors count, so "unknown CA" fails whatever
        // this machine trusts.
        auto chain = vastel::verifiedChain(c.presented, c.anchors, c.host, /*useSystemStore=*/false);
        EXPECT_EQ(chain.has_value(), c.verifies) << c.name;
        if (chain) {
            // The verified chain comes back leaf first and ends at the anchor, even though the
            // root was never presented.
            EXPECT_EQ(*chain, (Chain{p.leaf.der(), p.intermediate.der(), p.root.der()})) << c.name;
        }
    }
}

TEST(SessionDelegate, AcceptsServerTrustForTheHostWithAPinnedCertificateOfTheVerifiedChain) {
    const auto& p = pki();
    // The chain as a server sends it, without its root; the root is given only as an anchor.
    const QList<QSslCertificate> trustedChain{qt(p.leaf), qt(p.intermediate)};
    const QList<QSslCertificate> anchors{qt(p.root)};
    struct Case {
        const char* name;
        Chain pins;
        QList<QSslCertificate> presented;
        std::string host;
        bool accepted;
    };
    // The peer host must be the trusted host before pins count. A pinned root passes although it
    // was not presented, because pins are matched against the verified chain. A pin never rescues
    // a chain that fails to verify, whether from a foreign leaf or an expired one. The last row
    // passes with no trusted anchor for the presented leaf, because the pinned root itself serves
    // as one.
    const Case cases[] = {
        {"no pins", {}, trustedChain, "localhost", true},
        {"no pins, other host", {}, trustedChain, "127.0.0.1", false},
        {"pinned leaf", {p.leaf.der()}, trustedChain, "localhost", true},
        {"pinned intermediate", {p.intermediate.der()}, trustedChain, "localhost", true},
        {"pinned root, not presented", {p.root.der()}, trustedChain, "localhost", true},
        {"pin mismatch", {p.unrelatedRoot.der()}, trustedChain, "localhost", false},
        {"pinned root beside a foreign leaf",
         {p.root.der()},
         {qt(p.unrelatedLeaf), qt(p.root)},
         "localhost",
         false},
        {"pinned expired leaf",
         {p.expiredLeaf.der()},
         {qt(p.expiredLeaf), qt(p.intermediate)},
         "localhost",
         false},
        {"pinned anchor outside the store",
         {p.unrelatedRoot.der()},
         {qt(p.unrelatedLeaf)},
         "localhost",
         true},
    };
    for (const auto& c : cases) {
        // The port in the base path plays no part; only its host, "localhost", is taken as the
        // trusted host.
        SessionDelegate delegate(APIEnvironment("https://localhost:1/srv", c.pins));
        EXPECT_EQ(delegate.serverTrustAccepted(delegate.trustedHost(), c.host, c.presented, anchors),
                  c.accepted)
            << c.name;
    }
    // After a redirect to another host, that host is the one the peer must match.
    SessionDelegate delegate(APIEnvironment("https://localhost:1/srv"));
    // The first argument is the host the peer must now match, taken from the redirect rather than
    // from the base path.
    EXPECT_TRUE(delegate.serverTrustAccepted("127.0.0.1", "127.0.0.1", trustedChain, anchors));
    EXPECT_FALSE(delegate.serverTrustAccepted("127.0.0.1", "localhost", trustedChain, anchors));
}

TEST(SessionDelegate, PresentsTheIdentityOfTheContainerOnly) {
    const auto& p = pki();
    // The container holds the client certificate, the root and the key, sealed with the same
    // password that opens it.
    auto withKey = vastel::PKCS12::make(testsupport::makePKCS12(p.client, {p.root}, "secret"), "secret");
    ASSERT_TRUE(withKey);
    // An identity needs the private key as well as the certificate.
    ASSERT_TRUE(withKey->identity());
    SessionDelegate delegate(APIEnvironment("https://localhost", {}, withKey));
    EXPECT_TRUE(delegate.hasClientIdentity());
    auto configuration = delegate.sslConfiguration();
    EXPECT_EQ(configuration.localCertificate(), qt(p.client));
    EXPECT_FALSE(configuration.privateKey().isNull());
    // Presenting an identity does not loosen checking of the server.
    EXPECT_EQ(configuration.peerVerifyMode(), QSslSocket::VerifyPeer);

    auto certificateOnly = vastel::PKCS12::make(
        testsupport::makePKCS12(p.client, {p.root}, "secret", /*withKey=*/false), "secret");
    ASSERT_TRUE(certificateOnly);
    // Without the key the container still opens, but it yields no identity, so nothing is
    // presented.
    EXPECT_FALSE(certificateOnly->identity());
    SessionDelegate withoutIdentity(APIEnvironment("https://localhost", {}, certificateOnly));
    EXPECT_FALSE(withoutIdentity.hasClientIdentity());
    EXPECT_TRUE(withoutIdentity.sslConfiguration().localCertificate().isNull());

    // The wrong password yields no container at all.
    EXPECT_FALSE(vastel::PKCS12::make(testsupport::makePKCS12(p.client, {p.root}, "secret"), "wrong"));
}

TEST(SessionDelegate, PinsAreExtraAnchorsOnTopOfTheDefaultTrust) {
    const auto& p = pki();
    SessionDelegate unpinned(APIEnvironment("https://localhost"));
    // Without pins, the anchors are just the process default.
    EXPECT_EQ(unpinned.sslConfiguration().caCertificates(),
              QSslConfiguration::defaultConfiguration().caCertificates());

    SessionDelegate pinned(APIEnvironment("https://localhost", {p.unrelatedRoot.der()}));
    const auto anchors = pinned.sslConfiguration().caCertificates();
    // The pin is added to every system anchor rather than replacing them.
    EXPECT_TRUE(anchors.contains(qt(p.unrelatedRoot)));
    for (const auto& system : QSslConfiguration::systemCaCertificates())
        ASSERT_TRUE(anchors.contains(system));
    // Nothing leaks into the process's default.
    EXPECT_FALSE(QSslConfiguration::defaultConfiguration().caCertificates().contains(qt(p.unrelatedRoot)));
}

}  // namespace

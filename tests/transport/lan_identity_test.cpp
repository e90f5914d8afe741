#include <gtest/gtest.h>

#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "support/event_wait.h"
#include "transport/lan_identity.h"

using namespace merrowfax;

namespace {

std::filesystem::path pathIn(const QTemporaryDir& dir, const char* name) {
    return std::filesystem::path(dir.path().toStdString()) / name;
}

std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeAll(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

unsigned modeOf(const std::filesystem::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

using merrowfax::testing::spinUntil;

QSslConfiguration tlsConfig(const LanIdentity& own) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(own.certificate);
    config.setPrivateKey(own.key);
    config.setProtocol(QSsl::TlsV1_3OrLater);
    return config;
}

// The errors a peer's self-signed certificate brings, and nothing else; a
// client also finds that the certificate names no host (peers are known by
// fingerprint, not by name).
bool onlySelfSignedErrors(const QList<QSslError>& errors, bool client) {
    for (const QSslError& e : errors) {
        const bool allowed = e.error() == QSslError::SelfSignedCertificate ||
                             (client && e.error() == QSslError::HostNameMismatch);
        if (!allowed) return false;
    }
    return true;
}

}  // namespace

TEST(LanIdentity, MadeOnceAndKeptPrivate) {
    QTemporaryDir dir;
    const auto file = pathIn(dir, "folder/lan-identity.pem");
    const auto made = loadOrCreateLanIdentity(file);
    ASSERT_TRUE(made);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_FALSE(made->key.isNull());
    EXPECT_EQ(made->key.algorithm(), QSsl::Ec);
    EXPECT_EQ(made->key.type(), QSsl::PrivateKey);
    EXPECT_EQ(made->certificate.subjectInfo(QSslCertificate::CommonName),
              QStringList{QStringLiteral("Merrowfax device")});
    EXPECT_TRUE(made->certificate.isSelfSigned());
    EXPECT_EQ(made->certificate.version(), QByteArray("3"));
    EXPECT_LT(made->certificate.effectiveDate(), QDateTime::currentDateTimeUtc().addSecs(-3600));
    EXPECT_GT(made->certificate.expiryDate(), QDateTime::currentDateTimeUtc().addYears(19));
    EXPECT_EQ(made->fingerprint.size(), 64u);
    EXPECT_EQ(made->fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(made->fingerprint,
              made->certificate.digest(QCryptographicHash::Sha256).toHex().toStdString());

    const auto again = loadOrCreateLanIdentity(file);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->fingerprint, made->fingerprint);
    EXPECT_EQ(again->key.toPem(), made->key.toPem());

    // Another installation gets another identity, serial included.
    const auto other = loadOrCreateLanIdentity(pathIn(dir, "other.pem"));
    ASSERT_TRUE(other);
    EXPECT_NE(other->fingerprint, made->fingerprint);
    EXPECT_NE(other->certificate.serialNumber(), made->certificate.serialNumber());
}

TEST(LanIdentity, DamagedFileIsReplaced) {
    QTemporaryDir dir;
    const auto file = pathIn(dir, "id.pem");
    const auto first = loadOrCreateLanIdentity(file);
    ASSERT_TRUE(first);
    const std::string good = readAll(file);

    auto expectReplaced = [&](const std::string& damaged, const char* what) {
        SCOPED_TRACE(what);
        writeAll(file, damaged);
        const auto fresh = loadOrCreateLanIdentity(file);
        ASSERT_TRUE(fresh);
        EXPECT_NE(fresh->fingerprint, first->fingerprint);
        EXPECT_EQ(modeOf(file), 0600u);
        const auto kept = loadOrCreateLanIdentity(file);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->fingerprint, fresh->fingerprint);
    };
    expectReplaced("", "empty");
    expectReplaced("not a certificate at all\n", "garbage");
    expectReplaced(good.substr(0, good.size() / 2), "only the certificate, part of it");
    expectReplaced(good.substr(0, good.size() - 40), "the key cut short");

    // A certificate with the private key of another pair.
    const auto other = loadOrCreateLanIdentity(pathIn(dir, "other.pem"));
    ASSERT_TRUE(other);
    const std::string otherText = readAll(pathIn(dir, "other.pem"));
    const auto keyStart = otherText.find("-----BEGIN PRIVATE KEY-----");
    ASSERT_NE(keyStart, std::string::npos);
    const auto certEnd = good.find("-----BEGIN PRIVATE KEY-----");
    ASSERT_NE(certEnd, std::string::npos);
    expectReplaced(good.substr(0, certEnd) + otherText.substr(keyStart), "keys swapped");
}

TEST(LanIdentity, NothingWhenTheFileCanBeNeitherReadNorWritten) {
    QTemporaryDir dir;
    const auto blocker = pathIn(dir, "plain-file");
    writeAll(blocker, "x");
    EXPECT_FALSE(loadOrCreateLanIdentity(blocker / "id.pem"));
}

// The point of the identities: two of them authenticate each other in a
// mutual TLS 1.3 handshake, and each side learns the other's fingerprint.
TEST(LanIdentity, TwoIdentitiesShakeHandsOverTls13) {
    QTemporaryDir dir;
    const auto serverId = loadOrCreateLanIdentity(pathIn(dir, "server.pem"));
    const auto clientId = loadOrCreateLanIdentity(pathIn(dir, "client.pem"));
    ASSERT_TRUE(serverId && clientId);

    QSslServer server;
    QSslConfiguration serverConfig = tlsConfig(*serverId);
    serverConfig.setPeerVerifyMode(QSslSocket::QueryPeer);
    server.setSslConfiguration(serverConfig);
    std::set<QSslError::SslError> serverErrors;
    QObject::connect(&server, &QSslServer::sslErrors, &server,
                     [&](QSslSocket* socket, const QList<QSslError>& errors) {
                         for (const auto& e : errors) serverErrors.insert(e.error());
                         if (onlySelfSignedErrors(errors, false)) socket->ignoreSslErrors();
                     });
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));

    QSslSocket client;
    QSslConfiguration clientConfig = tlsConfig(*clientId);
    clientConfig.setPeerVerifyMode(QSslSocket::VerifyPeer);
    client.setSslConfiguration(clientConfig);
    std::set<QSslError::SslError> clientErrors;
    QObject::connect(&client, &QSslSocket::sslErrors, &client, [&](const QList<QSslError>& errors) {
        for (const auto& e : errors) clientErrors.insert(e.error());
        if (onlySelfSignedErrors(errors, true)) client.ignoreSslErrors();
    });
    client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.serverPort());

    ASSERT_TRUE(
        spinUntil([&] { return client.isEncrypted() && server.hasPendingConnections(); }, 5000))
        << client.errorString().toStdString();
    auto* accepted = qobject_cast<QSslSocket*>(server.nextPendingConnection());
    ASSERT_NE(accepted, nullptr);
    EXPECT_TRUE(clientErrors.count(QSslError::SelfSignedCertificate));
    for (const auto e : serverErrors) EXPECT_EQ(e, QSslError::SelfSignedCertificate);
    EXPECT_EQ(accepted->sessionProtocol(), QSsl::TlsV1_3);
    EXPECT_EQ(client.sessionProtocol(), QSsl::TlsV1_3);
    ASSERT_FALSE(accepted->peerCertificate().isNull());
    EXPECT_EQ(certificateFingerprint(accepted->peerCertificate()), clientId->fingerprint);
    EXPECT_EQ(certificateFingerprint(client.peerCertificate()), serverId->fingerprint);

    // Data passes both ways under the session's keys.
    client.write("ping");
    ASSERT_TRUE(spinUntil([&] { return accepted->bytesAvailable() >= 4; }, 5000));
    EXPECT_EQ(accepted->readAll(), QByteArray("ping"));
    accepted->write("pong");
    ASSERT_TRUE(spinUntil([&] { return client.bytesAvailable() >= 4; }, 5000));
    EXPECT_EQ(client.readAll(), QByteArray("pong"));
}

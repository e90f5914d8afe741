#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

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

}  // namespace

TEST(LanIdentity, MadeOnceAndKeptPrivate) {
    QTemporaryDir dir;
    const auto file = pathIn(dir, "folder/lan-identity.pem");
    const auto made = loadOrCreateLanIdentity(file);
    ASSERT_TRUE(made);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_FALSE(made->key.isNull());
    EXPECT_TRUE(made->certificate.isSelfSigned());
    EXPECT_LT(made->certificate.effectiveDate(), QDateTime::currentDateTimeUtc().addSecs(-3600));
    EXPECT_GT(made->certificate.expiryDate(), QDateTime::currentDateTimeUtc().addYears(19));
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

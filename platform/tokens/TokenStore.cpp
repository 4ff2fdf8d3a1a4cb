/*
 * Turns each token configuration into one JSON file in the driver folder and reads it back. Writes
 * go through toJson and replaceFileAtomically; reads go through readFile, which reads with
 * readUsersOwnFile, parses without throwing, converts with fromJson and then checks the file name.
 * An instance id is checked only for its length. Every member works from the stored folder path
 * alone, so nothing is cached between calls.
 */
#include "platform/tokens/TokenStore.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/AtomicWrite.h"
#include "platform/Codecs.h"
#include "platform/UserFolders.h"

namespace platform::tokens {

namespace {

using Json = nlohmann::ordered_json;
// The size limit handed to readUsersOwnFile (1 MiB), so a huge file in the folder is never read
// whole.
constexpr std::size_t maxFileSize = 1024 * 1024;
// Temporary files of a write: ".write-" and six letters or digits. Readers pass over them (configuration
// files start with "t"); the next write removes those that an interrupted write left.
constexpr std::string_view temporaryPrefix = ".write-";

// Writes kind as the text "certificate" or "key" and the certificate as Base64; ordered_json keeps
// instanceID before keychainItems in the output.
Json toJson(const TokenConfiguration& configuration) {
    Json items = Json::array();
    for (const auto& item : configuration.keychainItems)
        items.push_back({{"kind", item.kind == KeychainItem::Kind::certificate ? "certificate" : "key"},
                         {"objectID", item.objectID},
                         {"certificate", base64Encoded(item.certificateData)}});
    return {{"instanceID", configuration.instanceID}, {"keychainItems", items}};
}

// Rejects the whole configuration if any field is missing or of the wrong JSON type, any kind is
// unknown, or any Base64 fails to decode; an empty keychainItems array is accepted.
std::optional<TokenConfiguration> fromJson(const Json& json) {
    if (!json.is_object() || !json.contains("instanceID") || !json["instanceID"].is_string() ||
        !json.contains("keychainItems") || !json["keychainItems"].is_array())
        return std::nullopt;
    TokenConfiguration configuration;
    configuration.instanceID = json["instanceID"].get<std::string>();
    for (const auto& item : json["keychainItems"]) {
        if (!item.is_object())
            return std::nullopt;
        auto kind = item.find("kind");
        auto objectID = item.find("objectID");
        auto certificate = item.find("certificate");
        if (kind == item.end() || !kind->is_string() || objectID == item.end() || !objectID->is_string() ||
            certificate == item.end() || !certificate->is_string())
            return std::nullopt;
        KeychainItem parsed;
        auto kindText = kind->get<std::string>();
        if (kindText == "certificate")
            parsed.kind = KeychainItem::Kind::certificate;
        else if (kindText == "key")
            parsed.kind = KeychainItem::Kind::key;
        else
            return std::nullopt;
        parsed.objectID = objectID->get<std::string>();
        auto data = base64Decoded(certificate->get<std::string>());
        if (!data)
            return std::nullopt;
        parsed.certificateData = std::move(*data);
        configuration.keychainItems.push_back(std::move(parsed));
    }
    return configuration;
}

std::optional<TokenConfiguration> readFile(const std::filesystem::path& path) {
    // What the token offers to every application of the user: only the user's own files count.
    auto text = readUsersOwnFile(path, maxFileSize);
    if (!text)
        return std::nullopt;
    // The null callback and false flag make a parse error return a discarded value instead of
    // throwing, so one damaged file cannot abort a listing.
    Json json = Json::parse(*text, nullptr, false);
    if (json.is_discarded())
        return std::nullopt;
    auto configuration = fromJson(json);
    // A valid file saved under another id's name is refused, so a read of id X only ever returns a
    // configuration whose instanceID is X.
    if (!configuration || path.filename() != TokenStore::fileName(configuration->instanceID))
        return std::nullopt;
    return configuration;
}

// Only the length is limited; the empty id and ids with any bytes are allowed, because fileName
// encodes them all.
void checkInstanceID(const std::string& instanceID) {
    if (instanceID.size() > maxInstanceIDLength)
        throw TokenStoreError(TokenStoreError::Code::invalidInstanceID, "instance id too long");
}

}  // namespace

// Both items carry the same DER bytes; only the kind and the "-leaf" suffix tell them apart.
TokenConfiguration TokenConfiguration::forCertificate(const std::string& instanceID,
                                                      const Bytes& certificateDER) {
    return TokenConfiguration{
        instanceID,
        {KeychainItem{KeychainItem::Kind::certificate, instanceID + "-leaf", certificateDER},
         KeychainItem{KeychainItem::Kind::key, instanceID, certificateDER}}};
}

// Returns the first certificate-kind item, so key items and later certificates are passed over;
// with no certificate item the result is empty.
std::optional<Bytes> TokenConfiguration::certificateData() const {
    for (const auto& item : keychainItems)
        if (item.kind == KeychainItem::Kind::certificate)
            return item.certificateData;
    return std::nullopt;
}

TokenStoreError::TokenStoreError(Code code, std::string detail) : code_(code), text_(std::move(detail)) {}

TokenStore::TokenStore() : TokenStore(defaultDriverFolder()) {}

TokenStore::TokenStore(std::filesystem::path driverFolder) : folder_(std::move(driverFolder)) {}

std::filesystem::path TokenStore::defaultDriverFolder() {
    return platform::dataHome() / "quorvane" / "tokens" / driverClassID;
}

// Base64url uses no '/', and the "t" prefix means no name starts with '.', so a name can never
// climb out of the folder, be hidden, or look like a ".write-" temporary. For example "A" gives
// "QQ==", then "QQ" once the padding is stripped, then "tQQ.json"; the empty id gives "t.json". A
// 180-byte id gives 240 characters plus 6, which is 246.
std::string TokenStore::fileName(const std::string& instanceID) {
    std::string encoded = base64URLEncoded(toBytes(instanceID));
    while (!encoded.empty() && encoded.back() == '=')
        encoded.pop_back();
    return "t" + encoded + ".json";
}

bool TokenStore::isDriverInstalled() const {
    std::error_code error;
    // The error_code overload makes a missing or unreadable path read as not installed instead of
    // throwing.
    return std::filesystem::is_directory(folder_, error);
}

void TokenStore::installDriver() const {
    // A folder found there must be this user's own: the token module serves whatever it holds.
    if (!makePrivateFolder(folder_))
        throw TokenStoreError(
            TokenStoreError::Code::writeFailed,
            folder_.native() + " cannot be made, or is not a private folder of this user's");
}

std::vector<TokenConfiguration> TokenStore::configurations() const {
    std::vector<TokenConfiguration> result;
    std::error_code error;
    std::filesystem::directory_iterator it(folder_, error), end;
    // An error while opening or advancing the iterator simply ends the listing, so a missing
    // folder yields an empty vector.
    for (; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().native();
        // Six is the length of "t.json", the name of the empty id; names that cannot be
        // configuration files are passed over without being read.
        if (name.size() < 6 || name.front() != 't' || !name.ends_with(".json"))
            continue;
        if (auto configuration = readFile(it->path()))
            result.push_back(std::move(*configuration));
    }
    // Sorted because directory order is unspecified; callers get a stable order by instance id.
    std::sort(result.begin(), result.end(),
              [](const auto& a, const auto& b) { return a.instanceID < b.instanceID; });
    return result;
}

std::optional<TokenConfiguration> TokenStore::configuration(const std::string& instanceID) const {
    // No file can exist for an over-long id, so the lookup reports none instead of throwing as a
    // write does.
    if (instanceID.size() > maxInstanceIDLength)
        return std::nullopt;
    return readFile(folder_ / fileName(instanceID));
}

void TokenStore::writeConfiguration(const TokenConfiguration& configuration) const {
    // The id is checked before the installed test, so an over-long id throws even when the driver
    // is not installed.
    checkInstanceID(configuration.instanceID);
    if (!isDriverInstalled())
        return;
    std::string contents = toJson(configuration).dump(2) + "\n";
    auto target = folder_ / fileName(configuration.instanceID);
    // The prefix lets replaceFileAtomically name its temporary file and remove leftovers of
    // interrupted writes; errno is read straight after the failure for the message.
    if (!replaceFileAtomically(target, temporaryPrefix, contents))
        throw TokenStoreError(TokenStoreError::Code::writeFailed,
                              "cannot write " + target.native() + ": " + std::strerror(errno));
}

void TokenStore::removeConfiguration(const std::string& instanceID) const {
    if (instanceID.size() > maxInstanceIDLength)
        return;
    auto path = folder_ / fileName(instanceID);
    // ENOENT covers both a missing configuration and a missing driver folder, so removal then does
    // nothing.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw TokenStoreError(TokenStoreError::Code::removeFailed,
                              "cannot remove " + path.native() + ": " + std::strerror(errno));
}

void TokenStore::removeAllConfigurations() const {
    // Removes only what configurations() lists, so damaged, misnamed or refused files stay in the
    // folder.
    for (const auto& configuration : configurations())
        removeConfiguration(configuration.instanceID);
}

}  // namespace platform::tokens

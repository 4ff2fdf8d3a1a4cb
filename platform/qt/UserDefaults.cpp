/*
 * Keeps typed per-user settings in an INI file through QSettings, making a fresh QSettings for
 * each call so every read sees the file as it is now. Getters return nothing when the stored value
 * is missing or of another type. Setters first run prepareForWrite, then set the value and sync,
 * and a failed sync only logs a warning. standard() hands out the shared file, whose path is
 * derived once unless setStandardFile chose it.
 */
#include "UserDefaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QVariant>
#include <QtGlobal>
#include <mutex>

#include "platform/UserFolders.h"

namespace platform {

namespace {

// Guards standardFile, which setStandardFile may set at any time and standard() fills on its first
// call when still empty.
std::mutex standardMutex;
std::optional<std::filesystem::path> standardFile;

QString toQString(std::string_view text) {
    // The size is passed explicitly because a string_view need not end in a null character.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A QSettings made per operation: making one re-reads the file when it changed on disk, which keeps every
// read fresh without a cache of our own.
class Access {
  public:
    explicit Access(const std::filesystem::path& file)
        : settings_(QString::fromStdString(file.string()), QSettings::IniFormat) {}

    QSettings& operator*() { return settings_; }
    QSettings* operator->() { return &settings_; }

    // Failures are only logged, so callers of the setters never learn that a write was lost.
    void commit(const std::filesystem::path& file) {
        settings_.sync();
        if (settings_.status() != QSettings::NoError)
            qWarning("UserDefaults: could not write %s", file.string().c_str());
    }

  private:
    QSettings settings_;
};

// Before a write: the folder is the user's alone, what another user put in the file's place (a link to one of
// the user's files, say) is removed rather than written through, and the file is there, writable by the user
// alone. QSettings keeps the mode of the file it replaces, and would give a new one the process's umask.
void prepareForWrite(const std::filesystem::path& file) {
    // Without a folder that is the user's alone, nothing more is prepared here.
    if (!file.has_parent_path() || !makePrivateFolder(file.parent_path()))
        return;
    struct stat info {};
    // lstat does not follow links, so a link owned by another uid is itself removed, never its
    // target. Removal works because the folder is now the user's with mode 0700.
    if (::lstat(file.c_str(), &info) == 0 && info.st_uid != ::geteuid())
        ::unlink(file.c_str());
    // O_NOFOLLOW makes a remaining link fail the open rather than be followed, and O_NONBLOCK
    // keeps a FIFO in the file's place from blocking. A new file gets 0600, narrowed further by
    // the umask.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // Masking with 07755 clears only group and other write, e.g. 0666 becomes 0644.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 022) != 0)
        ::fchmod(fd, info.st_mode & 07755);
    ::close(fd);
}

}  // namespace

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {}

UserDefaults UserDefaults::standard() {
    std::lock_guard lock(standardMutex);
    if (!standardFile) {
        // Typically ~/.config, giving ~/.config/quorvane/defaults.ini.
        auto config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString();
        standardFile = std::filesystem::path(config) / "quorvane" / "defaults.ini";
    }
    return UserDefaults(*standardFile);
}

void UserDefaults::setStandardFile(std::filesystem::path file) {
    std::lock_guard lock(standardMutex);
    standardFile = std::move(file);
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
    Access access(file_);
    QVariant value = access->value(toQString(key));
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString().toStdString();
}

std::optional<bool> UserDefaults::boolean(std::string_view key) const {
    Access access(file_);
    QVariant value = access->value(toQString(key));
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString text = value.toString();
    // Only the exact lowercase words count: "True" or "1" gives nothing.
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return std::nullopt;
}

std::optional<std::int64_t> UserDefaults::integer(std::string_view key) const {
    Access access(file_);
    QVariant value = access->value(toQString(key));
    if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int)
        return value.toLongLong();
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    bool ok = false;
    // Fails on empty, non-numeric or out-of-range text, e.g. "42" gives 42 but "4x" gives nothing.
    qlonglong number = value.toString().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

std::optional<Date> UserDefaults::date(std::string_view key) const {
    Access access(file_);
    QVariant value = access->value(toQString(key));
    if (value.typeId() != QMetaType::QDateTime)
        return std::nullopt;
    QDateTime dateTime = value.toDateTime();
    // A stored date that does not parse is treated as absent.
    if (!dateTime.isValid())
        return std::nullopt;
    return Date(std::chrono::milliseconds(dateTime.toMSecsSinceEpoch()));
}

bool UserDefaults::contains(std::string_view key) const {
    Access access(file_);
    return access->contains(toQString(key));
}

void UserDefaults::setString(std::string_view key, std::string_view value) {
    prepareForWrite(file_);
    Access access(file_);
    access->setValue(toQString(key), toQString(value));
    access.commit(file_);
}

void UserDefaults::setBoolean(std::string_view key, bool value) {
    prepareForWrite(file_);
    Access access(file_);
    access->setValue(toQString(key), value);
    access.commit(file_);
}

void UserDefaults::setInteger(std::string_view key, std::int64_t value) {
    prepareForWrite(file_);
    Access access(file_);
    access->setValue(toQString(key), static_cast<qlonglong>(value));
    access.commit(file_);
}

void UserDefaults::setDate(std::string_view key, Date value) {
    prepareForWrite(file_);
    // floor rounds toward earlier times, so an instant 1.5 ms before the epoch becomes -2 ms, not
    // -1 ms.
    auto milliseconds = std::chrono::floor<std::chrono::milliseconds>(value.time_since_epoch()).count();
    Access access(file_);
    // Stored in UTC so the saved instant does not depend on the local time zone.
    access->setValue(toQString(key), QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC));
    access.commit(file_);
}

void UserDefaults::remove(std::string_view key) {
    Access access(file_);
    // A missing key leaves the file untouched, so nothing is created or rewritten.
    if (!access->contains(toQString(key)))
        return;
    access->remove(toQString(key));
    access.commit(file_);
}

void UserDefaults::clear() {
    Access access(file_);
    // An already empty file is not rewritten.
    if (access->allKeys().isEmpty())
        return;
    access->clear();
    access.commit(file_);
}

}  // namespace platform

#include "platform/defaults/user_defaults.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>

#include <sys/stat.h>

#include "common/constants.h"
#include "common/json.h"
#include "platform/core/base64.h"
#include "platform/core/log.h"
#include "platform/core/paths.h"
#include "platform/dispatch/dispatch_queue.h"

namespace platform {
namespace {

using nlohmann::json;

// ---- keys -------------------------------------------------------------------------------------
// QSettings treats "/" (and "\\" in places) as a group separator and normalises leading, trailing
// and doubled slashes away. Inside QSettings the keys are escaped so that every key is one flat
// name; the file holds the keys exactly as given.

QString encodeKey(const QString& key) {
    if (key.isEmpty()) return QStringLiteral("%00");
    QString out;
    out.reserve(key.size());
    for (QChar c : key) {
        if (c == u'%') out += QStringLiteral("%25");
        else if (c == u'/') out += QStringLiteral("%2F");
        else if (c == u'\\') out += QStringLiteral("%5C");
        else out += c;
    }
    return out;
}

QString decodeKey(const QString& key) {
    if (key == QLatin1String("%00")) return QString();
    QString out;
    out.reserve(key.size());
    for (qsizetype i = 0; i < key.size(); ++i) {
        if (key[i] == u'%' && i + 2 < key.size()) {
            const QStringView code = QStringView(key).mid(i + 1, 2);
            if (code == u"25") { out += u'%'; i += 2; continue; }
            if (code == u"2F") { out += u'/'; i += 2; continue; }
            if (code == u"5C") { out += u'\\'; i += 2; continue; }
        }
        out += key[i];
    }
    return out;
}

// ---- values -----------------------------------------------------------------------------------

bool isIntegerType(int type) {
    switch (type) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Long: case QMetaType::ULong: case QMetaType::Short: case QMetaType::UShort:
    case QMetaType::Char: case QMetaType::SChar: case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

bool isRealType(int type) { return type == QMetaType::Double || type == QMetaType::Float; }

QString isoDate(const QDateTime& date) { return date.toUTC().toString(Qt::ISODateWithMs); }

// Brings a value to the kinds the file keeps (so this process reads what another process would):
// qint64 (quint64 above INT64_MAX), double, bool, QString, QByteArray, QDateTime (UTC, whole
// milliseconds), QVariantList and QVariantMap. nullopt when the value has no such form.
std::optional<QVariant> normalized(const QVariant& value) {
    const int type = value.typeId();
    if (!value.isValid()) return QVariant();
    if (type == QMetaType::Bool) return QVariant(value.toBool());
    if (isIntegerType(type)) {
        if (type == QMetaType::ULongLong || type == QMetaType::ULong) {
            const quint64 u = value.toULongLong();
            if (u > quint64(std::numeric_limits<qint64>::max())) return QVariant::fromValue<quint64>(u);
        }
        return QVariant::fromValue<qint64>(value.toLongLong());
    }
    if (isRealType(type)) return QVariant(value.toDouble());
    if (type == QMetaType::QString) return value;
    if (type == QMetaType::QByteArray) return value;
    if (type == QMetaType::QDateTime) {
        const QDateTime date = value.toDateTime();
        if (!date.isValid()) return std::nullopt;
        return QVariant(QDateTime::fromMSecsSinceEpoch(date.toMSecsSinceEpoch(), Qt::UTC));
    }
    if (type == QMetaType::QDate) {
        const QDate date = value.toDate();
        if (!date.isValid()) return std::nullopt;
        return QVariant(QDateTime(date, QTime(0, 0), Qt::UTC));
    }
    if (type == QMetaType::QUrl) return QVariant(value.toUrl().toString(QUrl::FullyEncoded));
    if (type == QMetaType::QStringList || type == QMetaType::QVariantList) {
        QVariantList out;
        for (const QVariant& element : value.toList()) {
            auto n = normalized(element);
            if (!n) return std::nullopt;
            out.append(*n);
        }
        return QVariant(out);
    }
    if (type == QMetaType::QVariantMap || type == QMetaType::QVariantHash) {
        QVariantMap out;
        const QVariantMap in = value.toMap();
        for (auto it = in.begin(); it != in.end(); ++it) {
            auto n = normalized(it.value());
            if (!n) return std::nullopt;
            out.insert(it.key(), *n);
        }
        return QVariant(out);
    }
    if (type == QMetaType::QJsonValue || type == QMetaType::QJsonObject || type == QMetaType::QJsonArray ||
        type == QMetaType::QJsonDocument) {
        return normalized(value.toJsonValue().toVariant());
    }
    return std::nullopt;
}

// How deeply the value's form in the file nests arrays and objects (0 for a scalar, 1 for a tagged
// object or a flat array), looking no deeper than limit + 1 levels so that any value is measured
// without deep recursion. Mirrors normalized() and toJson().
int encodedDepth(const QVariant& value, int limit) {
    const int type = value.typeId();
    if (type == QMetaType::QByteArray || type == QMetaType::QDateTime || type == QMetaType::QDate) return 1;
    if (isRealType(type)) return std::isfinite(value.toDouble()) ? 0 : 1;  // {"$real": ...}
    if (type == QMetaType::QStringList) return 1;
    if (type == QMetaType::QVariantList || type == QMetaType::QVariantMap || type == QMetaType::QVariantHash) {
        int own = 1;
        QVariantList elements;
        if (type == QMetaType::QVariantList) {
            elements = value.toList();
        } else {
            const QVariantMap map = value.toMap();
            if (map.size() == 1 && map.firstKey().startsWith(u'$')) own = 2;  // {"$dict": {...}}
            elements = map.values();
        }
        if (limit < own) return limit + 1;
        int deepest = 0;
        for (const QVariant& element : elements) {
            deepest = std::max(deepest, encodedDepth(element, limit - own));
            if (deepest > limit - own) break;
        }
        return own + deepest;
    }
    if (type == QMetaType::QJsonValue || type == QMetaType::QJsonObject || type == QMetaType::QJsonArray ||
        type == QMetaType::QJsonDocument) {
        return encodedDepth(value.toJsonValue().toVariant(), limit);
    }
    return 0;
}

json toJson(const QVariant& value) {
    const int type = value.typeId();
    if (!value.isValid()) return nullptr;
    if (type == QMetaType::Bool) return value.toBool();
    if (isIntegerType(type)) {
        if (type == QMetaType::ULongLong || type == QMetaType::ULong) {
            const quint64 u = value.toULongLong();
            if (u > quint64(std::numeric_limits<qint64>::max())) return json(std::uint64_t(u));
        }
        return json(std::int64_t(value.toLongLong()));
    }
    if (isRealType(type)) {
        const double d = value.toDouble();
        if (std::isnan(d)) return json{{"$real", "nan"}};
        if (std::isinf(d)) return json{{"$real", d > 0 ? "inf" : "-inf"}};
        return json(d);
    }
    if (type == QMetaType::QByteArray) return json{{"$data", base64Encode(value.toByteArray()).toStdString()}};
    if (type == QMetaType::QDateTime || type == QMetaType::QDate) {
        auto n = normalized(value);
        if (!n) return nullptr;
        return json{{"$date", isoDate(n->toDateTime()).toStdString()}};
    }
    if (type == QMetaType::QStringList || type == QMetaType::QVariantList) {
        json array = json::array();
        for (const QVariant& element : value.toList()) array.push_back(toJson(element));
        return array;
    }
    if (type == QMetaType::QVariantMap || type == QMetaType::QVariantHash) {
        json object = json::object();
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) object[it.key().toStdString()] = toJson(it.value());
        // A dictionary that looks like a tag is wrapped so it reads back as a dictionary.
        if (object.size() == 1 && object.begin().key().starts_with('$')) return json{{"$dict", object}};
        return object;
    }
    if (type == QMetaType::QString) return value.toString().toStdString();
    auto n = normalized(value);
    if (n && n->typeId() != type) return toJson(*n);
    return nullptr;
}

QVariant fromJson(const json& value);

QVariantMap mapFromJson(const json& object) {
    QVariantMap map;
    for (auto it = object.begin(); it != object.end(); ++it) map.insert(QString::fromStdString(it.key()), fromJson(it.value()));
    return map;
}

QVariant fromJson(const json& value) {
    switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
        return QVariant();
    case json::value_t::boolean:
        return QVariant(value.get<bool>());
    case json::value_t::number_integer:
        return QVariant::fromValue<qint64>(value.get<std::int64_t>());
    case json::value_t::number_unsigned: {
        const std::uint64_t u = value.get<std::uint64_t>();
        if (u <= std::uint64_t(std::numeric_limits<qint64>::max())) return QVariant::fromValue<qint64>(qint64(u));
        return QVariant::fromValue<quint64>(u);
    }
    case json::value_t::number_float:
        return QVariant(value.get<double>());
    case json::value_t::string:
        return QVariant(QString::fromStdString(value.get<std::string>()));
    case json::value_t::binary:
        return QVariant();
    case json::value_t::array: {
        QVariantList list;
        for (const json& element : value) list.append(fromJson(element));
        return QVariant(list);
    }
    case json::value_t::object:
        break;
    }
    if (value.size() == 1) {
        const auto first = value.begin();
        const std::string& tag = first.key();
        const json& inner = first.value();
        if (tag == "$data" && inner.is_string()) {
            if (auto bytes = base64Decode(inner.get_ref<const std::string&>())) return QVariant(*bytes);
        } else if (tag == "$date" && inner.is_string()) {
            QDateTime date = QDateTime::fromString(QString::fromStdString(inner.get<std::string>()), Qt::ISODateWithMs);
            if (date.isValid()) return QVariant(date.toUTC());
        } else if (tag == "$real" && inner.is_string()) {
            const std::string& text = inner.get_ref<const std::string&>();
            if (text == "nan") return QVariant(std::numeric_limits<double>::quiet_NaN());
            if (text == "inf") return QVariant(std::numeric_limits<double>::infinity());
            if (text == "-inf") return QVariant(-std::numeric_limits<double>::infinity());
        } else if (tag == "$dict" && inner.is_object()) {
            return QVariant(mapFromJson(inner));
        }
    }
    return QVariant(mapFromJson(value));
}

// True when both values have the same form in the file. QVariant's own comparison converts
// between kinds (1 == 1.0, also inside lists) and finds NaN unequal to itself.
bool sameStoredValue(const QVariant& a, const QVariant& b) {
    if (a.typeId() != b.typeId()) return false;
    switch (a.typeId()) {
    case QMetaType::Double:
    case QMetaType::QVariantList:
    case QMetaType::QVariantMap: {
        auto text = [](const QVariant& v) { return toJson(v).dump(-1, ' ', false, json::error_handler_t::replace); };
        return text(a) == text(b);
    }
    default:
        return a == b;
    }
}

// ---- the registered format ----------------------------------------------------------------------

// Deeper documents are refused before anything recursive sees them. The top-level object is the
// first level.
constexpr int kMaximumDepth = UserDefaults::kMaximumValueDepth + 1;

bool nestingWithinLimit(const QByteArray& data) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : data) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaximumDepth) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// The file's content when it is a settings document: a JSON object of bounded depth.
std::optional<json> parseObject(const QByteArray& data) {
    if (!nestingWithinLimit(data)) return std::nullopt;
    auto parsed = shared::parseJSON(std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

// The settings a non-empty file holds, or none when it is not a settings document.
std::optional<QSettings::SettingsMap> readDocument(const QByteArray& data) {
    auto object = parseObject(data);
    if (!object) return std::nullopt;
    QSettings::SettingsMap map;
    for (auto it = object->begin(); it != object->end(); ++it) {
        if (it.value().is_null()) continue;
        QVariant value = fromJson(it.value());
        // Measured as the writer will write it, which can be deeper than the file (a dictionary
        // with one "$" key gains a {"$dict": ...} wrapper): a value the writer would refuse makes
        // the file one this reader refuses, rather than one re-saved beyond what it reads back.
        if (encodedDepth(value, UserDefaults::kMaximumValueDepth) > UserDefaults::kMaximumValueDepth) return std::nullopt;
        map.insert(encodeKey(QString::fromStdString(it.key())), std::move(value));
    }
    return map;
}

bool readJsonFormat(QIODevice& device, QSettings::SettingsMap& map) {
    const QByteArray data = device.readAll();
    if (data.trimmed().isEmpty()) return true;
    auto document = readDocument(data);
    if (!document) return false;
    map = std::move(*document);
    return true;
}

bool writeJsonFormat(QIODevice& device, const QSettings::SettingsMap& map) {
    json object = json::object();
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (!it.value().isValid()) continue;
        object[decodeKey(it.key()).toStdString()] = toJson(it.value());
    }
    // Invalid UTF-8 cannot come from QString, but never let the encoder throw across Qt.
    const std::string text = object.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    return device.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
}

QSettings::Format jsonFormat() {
    static const QSettings::Format format = QSettings::registerFormat(QStringLiteral("json"), readJsonFormat, writeJsonFormat);
    return format;
}

// QSettings posts itself an UpdateRequest after a change and syncs when it arrives, on the thread
// that created it and outside our lock. That request is dropped here: UserDefaults schedules its
// own deferred synchronize() (under the lock, and never inside an event of the QSettings object,
// which synchronize() may replace).
class QuietSettings final : public QSettings {
public:
    explicit QuietSettings(const QString& path) : QSettings(path, jsonFormat()) {}

protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::UpdateRequest) return true;
        return QSettings::event(event);
    }
};

// ---- shared suites --------------------------------------------------------------------------------

struct Registry {
    std::mutex mutex;
    std::map<QString, std::shared_ptr<UserDefaults>> suites;
};

Registry& registry() {
    // Never destroyed: suites stay usable from any thread until the process ends.
    static auto* instance = new Registry();
    return *instance;
}

void flushAllSuites() {
    std::map<QString, std::shared_ptr<UserDefaults>> suites;
    {
        std::lock_guard lock(registry().mutex);
        suites = registry().suites;
    }
    for (auto& [name, suite] : suites) suite->synchronize();
}

bool stringIsTrue(const QString& text) {
    const QString t = text.trimmed().toLower();
    return t == QLatin1String("true") || t == QLatin1String("yes") || t == QLatin1String("1");
}

// The platform's reading of a value as a Boolean.
bool truthOf(const QVariant& v) {
    const int type = v.typeId();
    if (type == QMetaType::Bool) return v.toBool();
    if (isIntegerType(type)) return v.toLongLong() != 0 || v.toULongLong() != 0;
    if (isRealType(type)) return v.toDouble() != 0.0;
    if (type == QMetaType::QString) return stringIsTrue(v.toString());
    return false;
}

std::vector<UserDefaults::Change> differences(const QString& suite, const std::map<QString, QVariant>& before,
                                              const std::map<QString, QVariant>& after) {
    std::vector<UserDefaults::Change> changes;
    auto b = before.begin();
    auto a = after.begin();
    while (b != before.end() || a != after.end()) {
        if (a == after.end() || (b != before.end() && b->first < a->first)) {
            changes.push_back({suite, decodeKey(b->first), b->second, QVariant()});
            ++b;
        } else if (b == before.end() || a->first < b->first) {
            changes.push_back({suite, decodeKey(a->first), QVariant(), a->second});
            ++a;
        } else {
            if (!sameStoredValue(b->second, a->second)) changes.push_back({suite, decodeKey(a->first), b->second, a->second});
            ++b;
            ++a;
        }
    }
    return changes;
}

}  // namespace

UserDefaults& UserDefaults::standard() { return *suite(QString::fromLatin1(shared::kCorvaneBaseBundleID)); }

std::shared_ptr<UserDefaults> UserDefaults::suite(const QString& name) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    auto it = reg.suites.find(name);
    if (it != reg.suites.end()) return it->second;
    if (reg.suites.empty()) qAddPostRoutine(flushAllSuites);  // flush when the application object goes
    auto created = std::make_shared<UserDefaults>(name);
    // Before any other thread can have the suite.
    if (name == QLatin1String(shared::kCorvaneBaseBundleID)) created->followDebugLogsSetting();
    reg.suites.emplace(name, created);
    return created;
}

template <typename F>
void UserDefaults::withOwner(const std::weak_ptr<Anchor>& weak, F&& f) {
    auto anchor = weak.lock();
    if (!anchor) return;
    std::lock_guard lock(anchor->mutex);
    if (anchor->owner) f(*anchor->owner);
}

UserDefaults::UserDefaults(const QString& suiteName)
    : suiteName_(suiteName),
      observers_(std::make_shared<ObserverList<const Change&>>()),
      anchor_(std::make_shared<Anchor>()) {
    QString fileName = suiteName;
    if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String("..") || fileName.contains(u'/')) {
        log("UserDefaults: suite name \"" + suiteName.toStdString() + "\" is not a file name; using an escaped form");
        fileName = QString::fromLatin1(QUrl::toPercentEncoding(suiteName));
        if (fileName.isEmpty() || fileName.startsWith(u'.')) fileName.prepend(u'_');
    }
    path_ = QDir(configDirectory()).filePath(fileName + QStringLiteral(".json"));
    // Deferred writes and the file watch run on the main thread's event loop, like the platform's
    // periodic saves.
    mainContext_ = std::make_unique<QObject>();
    // Changes are written together, at most once per kDeferredWriteDelayMs: a burst of settings
    // (one per reply of a busy extension link) costs one rewrite of the file, not one each.
    writeTimer_ = new QTimer(mainContext_.get());  // owned by the context
    writeTimer_->setSingleShot(true);
    writeTimer_->setInterval(kDeferredWriteDelayMs);
    QObject::connect(writeTimer_, &QTimer::timeout, writeTimer_, [anchor = std::weak_ptr<Anchor>(anchor_)] {
        withOwner(anchor, [](UserDefaults& d) { d.synchronize(); });
    });
    if (auto* app = QCoreApplication::instance()) mainContext_->moveToThread(app->thread());
    {
        std::lock_guard lock(mutex_);
        checkFileLocked();
        openSettingsLocked();
        if (settings_->status() != QSettings::NoError && lastError_.isEmpty()) {
            lastError_ = QStringLiteral("Could not read the settings file %1; the suite starts empty").arg(path_);
            log("UserDefaults: " + lastError_.toStdString());
        }
    }
    anchor_->owner = this;
}

UserDefaults::~UserDefaults() {
    {
        // Waits for queued work that is running now; work that runs later finds no owner.
        std::lock_guard lock(anchor_->mutex);
        anchor_->owner = nullptr;
    }
    debugLogsFollower_.reset();
    // The context and the timer and watcher it owns belong to the main thread; a deferred write
    // that has not run yet is done below instead.
    writeTimer_ = nullptr;
    if (mainContext_ && mainContext_->thread() != QThread::currentThread()) mainContext_.release()->deleteLater();
    mainContext_.reset();
    std::lock_guard lock(mutex_);
    if (settings_) {
        settings_->sync();
        fixPermissionsLocked();
        settings_.reset();
    }
}

void UserDefaults::openSettingsLocked() {
    // QSettings posts itself an update event on every change; made on a worker thread without an
    // event loop those events would pile up there, so the object lives on the main thread.
    auto make = [this] {
        auto settings = std::make_unique<QuietSettings>(path_);
        if (auto* app = QCoreApplication::instance(); app && settings->thread() != app->thread()) {
            settings->moveToThread(app->thread());
        }
        return settings;
    };
    settings_.reset();
    settings_ = make();
    if (settings_->status() == QSettings::FormatError) {
        // The file changed under us between the check and the read.
        checkFileLocked();
        settings_.reset();
        settings_ = make();
    }
}

// Moves the file aside when it is not a JSON object, before QSettings could overwrite it.
void UserDefaults::checkFileLocked() {
    QFile file(path_);
    if (!file.exists() || file.size() == 0) return;
    if (!file.open(QIODevice::ReadOnly)) return;  // QSettings reports unreadable files itself
    const QByteArray data = file.readAll();
    file.close();
    if (data.trimmed().isEmpty() || readDocument(data)) return;
    auto aside = moveAside(path_);
    lastError_ = aside ? QStringLiteral("The settings file %1 was not a JSON object; it was moved aside to %2 and the suite starts empty")
                             .arg(path_, *aside)
                       : QStringLiteral("The settings file %1 is not a JSON object and could not be moved aside").arg(path_);
    log("UserDefaults: " + lastError_.toStdString());
}

void UserDefaults::fixPermissionsLocked() {
    struct stat st {};
    const QByteArray native = QFile::encodeName(path_);
    if (::stat(native.constData(), &st) == 0 && (st.st_mode & 07777) != 0600) ::chmod(native.constData(), 0600);
}

QVariant UserDefaults::value(const QString& key) const {
    std::lock_guard lock(mutex_);
    return settings_->value(encodeKey(key));
}

bool UserDefaults::contains(const QString& key) const {
    std::lock_guard lock(mutex_);
    return settings_->contains(encodeKey(key));
}

Status<UserDefaults::WriteError> UserDefaults::setValue(const QString& key, const QVariant& value) {
    if (encodedDepth(value, kMaximumValueDepth) > kMaximumValueDepth) {
        log("UserDefaults: the value for \"" + key.toStdString() + "\" nests deeper than " +
            std::to_string(kMaximumValueDepth) + " levels and could not be read back; refused");
        return Status<WriteError>::failure(WriteError::tooDeep);
    }
    auto stored = normalized(value);
    if (!stored) {
        log("UserDefaults: a value of type " + std::string(value.typeName() ? value.typeName() : "?") + " for \"" +
            key.toStdString() + "\" cannot be stored; refused");
        return Status<WriteError>::failure(WriteError::unsupportedKind);
    }
    QVariant old;
    {
        std::lock_guard lock(mutex_);
        const QString encoded = encodeKey(key);
        old = settings_->value(encoded);
        if (!stored->isValid()) {
            removeLocked(encoded);
        } else if (!old.isValid() || !sameStoredValue(old, *stored)) {
            // An equal value is not written: nothing would change in the file.
            settings_->setValue(encoded, *stored);
            pending_[encoded] = *stored;
            if (known_) (*known_)[encoded] = *stored;
            scheduleAutoSyncLocked();
        }
    }
    observers_->notify(Change{suiteName_, key, old, *stored});
    return {};
}

void UserDefaults::removeLocked(const QString& encoded) {
    if (!settings_->contains(encoded)) return;  // nothing to remove, nothing to write
    settings_->remove(encoded);
    pending_[encoded] = std::nullopt;
    if (known_) known_->erase(encoded);
    scheduleAutoSyncLocked();
}

void UserDefaults::scheduleAutoSyncLocked() {
    if (autoSyncScheduled_ || !writeTimer_ || !QCoreApplication::instance()) return;
    autoSyncScheduled_ = true;
    // The timer belongs to the main thread; from there it is started at once, from elsewhere
    // through its event loop.
    if (writeTimer_->thread() == QThread::currentThread()) {
        writeTimer_->start();
    } else {
        QMetaObject::invokeMethod(writeTimer_, qOverload<>(&QTimer::start), Qt::QueuedConnection);
    }
}

void UserDefaults::remove(const QString& key) {
    QVariant old;
    {
        std::lock_guard lock(mutex_);
        const QString encoded = encodeKey(key);
        old = settings_->value(encoded);
        removeLocked(encoded);
    }
    observers_->notify(Change{suiteName_, key, old, QVariant()});
}

bool UserDefaults::boolForKey(const QString& key) const { return truthOf(value(key)); }

std::int64_t UserDefaults::integerForKey(const QString& key) const {
    const QVariant v = value(key);
    const int type = v.typeId();
    auto truncate = [](double d) -> std::int64_t {
        if (std::isnan(d)) return 0;
        if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
        if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(d);
    };
    if (type == QMetaType::Bool) return v.toBool() ? 1 : 0;
    if (type == QMetaType::ULongLong || type == QMetaType::ULong) {
        const quint64 u = v.toULongLong();
        return u > quint64(std::numeric_limits<qint64>::max()) ? std::numeric_limits<std::int64_t>::max() : qint64(u);
    }
    if (isIntegerType(type)) return v.toLongLong();
    if (isRealType(type)) return truncate(v.toDouble());
    if (type == QMetaType::QString) {
        const QString text = v.toString().trimmed();
        bool ok = false;
        const qint64 i = text.toLongLong(&ok);
        if (ok) return i;
        const double d = text.toDouble(&ok);
        if (ok) return truncate(d);
    }
    return 0;
}

double UserDefaults::doubleForKey(const QString& key) const {
    const QVariant v = value(key);
    const int type = v.typeId();
    if (type == QMetaType::Bool) return v.toBool() ? 1.0 : 0.0;
    if (isIntegerType(type) || isRealType(type)) return v.toDouble();
    if (type == QMetaType::QString) {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        return ok ? d : 0.0;
    }
    return 0.0;
}

std::optional<QString> UserDefaults::stringForKey(const QString& key) const {
    const QVariant v = value(key);
    const int type = v.typeId();
    if (type == QMetaType::QString) return v.toString();
    if (isIntegerType(type)) return v.toString();
    if (isRealType(type)) return QString::number(v.toDouble(), 'g', 17);
    return std::nullopt;
}

std::optional<QByteArray> UserDefaults::dataForKey(const QString& key) const {
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QByteArray) return v.toByteArray();
    return std::nullopt;
}

std::optional<QDateTime> UserDefaults::dateForKey(const QString& key) const {
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QDateTime) return v.toDateTime();
    return std::nullopt;
}

QVariantMap UserDefaults::dictionaryRepresentation() const {
    std::lock_guard lock(mutex_);
    QVariantMap map;
    for (const QString& key : settings_->allKeys()) {
        QVariant v = settings_->value(key);
        if (v.isValid()) map.insert(decodeKey(key), v);
    }
    return map;
}

bool UserDefaults::synchronize() {
    std::vector<Change> noticed;
    bool written = false;
    {
        std::lock_guard lock(mutex_);
        written = syncLocked();
        if (known_) {
            // Our own changes are known already; what differs came from elsewhere (the file, or
            // another object of this process: QSettings shares one cache per file).
            auto now = snapshotLocked();
            noticed = differences(suiteName_, *known_, now);
            known_ = std::move(now);
        }
    }
    postNoticedChanges(std::move(noticed));
    return written;
}

std::map<QString, QVariant> UserDefaults::snapshotLocked() const {
    std::map<QString, QVariant> values;
    for (const QString& key : settings_->allKeys()) values.emplace(key, settings_->value(key));
    return values;
}

void UserDefaults::postNoticedChanges(std::vector<Change> changes) {
    if (changes.empty() || !QCoreApplication::instance()) return;
    DispatchQueue::main()->async([observers = std::weak_ptr(observers_), changes = std::move(changes)] {
        auto live = observers.lock();
        if (!live) return;
        for (const Change& change : changes) live->notify(change);
    });
}

ObservationToken UserDefaults::observe(const QString& key, ChangeHandler handler) {
    auto token = observers_->add([key, handler = std::move(handler)](const Change& change) {
        if (change.key == key) handler(change);
    });
    startWatching();
    return token;
}

ObservationToken UserDefaults::observeAll(ChangeHandler handler) {
    auto token = observers_->add(std::move(handler));
    startWatching();
    return token;
}

void UserDefaults::startWatching() {
    {
        std::lock_guard lock(mutex_);
        if (!known_) known_ = snapshotLocked();
        if (watchRequested_ || !QCoreApplication::instance()) return;
        watchRequested_ = true;
    }
    auto watch = [anchor = std::weak_ptr<Anchor>(anchor_)] { withOwner(anchor, [](UserDefaults& d) { d.watchOnMainThread(); }); };
    // On the main thread the watch is in place when observe() returns.
    if (mainContext_->thread() == QThread::currentThread()) watch();
    else QMetaObject::invokeMethod(mainContext_.get(), watch, Qt::QueuedConnection);
}

void UserDefaults::watchOnMainThread() {
    if (watcher_) return;
    watcher_ = new QFileSystemWatcher(mainContext_.get());
    auto onEvent = [anchor = std::weak_ptr<Anchor>(anchor_)] {
        withOwner(anchor, [](UserDefaults& d) { d.fileEventOnMainThread(); });
    };
    QObject::connect(watcher_, &QFileSystemWatcher::fileChanged, watcher_, onEvent);
    // The folder too: writers replace the file by rename, and it may not exist yet.
    QObject::connect(watcher_, &QFileSystemWatcher::directoryChanged, watcher_, onEvent);
    watcher_->addPath(QFileInfo(path_).absolutePath());
    fileEventOnMainThread();  // also reads what changed before the watch began
}

void UserDefaults::fileEventOnMainThread() {
    // A file replaced by rename is a new file; the watch on the old one ended with it.
    if (QFileInfo::exists(path_) && !watcher_->files().contains(path_)) watcher_->addPath(path_);
    const FileStamp stamp = stampOf(path_);
    if (stamp == lastStamp_) return;  // another file in the folder changed
    lastStamp_ = stamp;
    synchronize();
}

UserDefaults::FileStamp UserDefaults::stampOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
    return {true, quint64(st.st_ino), qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

void UserDefaults::followDebugLogsSetting() {
    const QString key = QStringLiteral("DebugLogsEnabled");
    debugLogsFollower_ = observe(key, [](const Change& change) { setDebugLogsEnabled(truthOf(change.newValue)); });
    setDebugLogsEnabled(boolForKey(key));
}

bool UserDefaults::syncLocked() {
    autoSyncScheduled_ = false;
    lastError_.clear();
    checkFileLocked();
    settings_->sync();
    QSettings::Status status = settings_->status();
    if (status != QSettings::NoError) {
        // Another process may have written a damaged file between our check and the read.
        if (status == QSettings::FormatError) checkFileLocked();
        // QSettings keeps its first error for good: continue on a fresh object, carrying over the
        // changes that were not written, and try once more.
        auto replay = [this] {
            for (const auto& [key, change] : pending_) {
                if (change) settings_->setValue(key, *change);
                else settings_->remove(key);
            }
        };
        openSettingsLocked();
        replay();
        settings_->sync();
        status = settings_->status();
        if (status != QSettings::NoError) {
            openSettingsLocked();  // a fresh status for the next attempt, the changes still pending
            replay();
        }
    }
    fixPermissionsLocked();
    if (status == QSettings::NoError) {
        pending_.clear();
        return true;
    }
    if (lastError_.isEmpty()) {
        lastError_ = status == QSettings::AccessError
                         ? QStringLiteral("Could not read or write the settings file %1; the changes stay pending").arg(path_)
                         : QStringLiteral("The settings file %1 could not be read; the changes stay pending").arg(path_);
    }
    log("UserDefaults: " + lastError_.toStdString());
    return false;
}

QString UserDefaults::filePath() const { return path_; }

QString UserDefaults::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

}  // namespace platform

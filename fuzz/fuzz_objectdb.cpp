// The object database on a damaged file: the input is the database file. Opening it with a small
// schema either fails with an error or gives a database that can be read and written; nothing may
// crash, whatever the file holds.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/objectdb/object_database.h"

namespace db = platform::objectdb;

namespace {

// One type of every property kind with a text primary key, linking to and listing a type with
// a hidden key.
struct Item {
    std::string id;
    std::int64_t count = 0;
    double ratio = 0;
    bool flag = false;
    std::string text;
    shared::Bytes blob;
    std::optional<db::Key> other;
};

struct Other {
    std::int64_t value = 0;
};

}  // namespace

template <>
struct platform::objectdb::ObjectTraits<Item> {
    static const db::ObjectSchema& schema() {
        static const db::ObjectSchema schema{"Item",
                                             {db::Property::string("id"), db::Property::integer("count"),
                                              db::Property::real("ratio"), db::Property::boolean("flag"),
                                              db::Property::string("text"), db::Property::bytes("blob"),
                                              db::Property::link("other", "Other"), db::Property::list("others", "Other")},
                                             "id"};
        return schema;
    }
    static void write(const Item& item, db::RowWriter& row) {
        row.setString("id", item.id);
        row.setInteger("count", item.count);
        row.setReal("ratio", item.ratio);
        row.setBool("flag", item.flag);
        row.setString("text", item.text);
        row.setBytes("blob", item.blob);
        row.setLink("other", item.other);
    }
    static Item read(const db::RowReader& row) {
        return {row.string("id"), row.integer("count"), row.real("ratio"), row.boolean("flag"),
                row.string("text"), row.bytes("blob"),   row.link("other")};
    }
};

template <>
struct platform::objectdb::ObjectTraits<Other> {
    static const db::ObjectSchema& schema() {
        static const db::ObjectSchema schema{"Other", {db::Property::integer("value")}, std::nullopt};
        return schema;
    }
    static void write(const Other& other, db::RowWriter& row) { row.setInteger("value", other.value); }
    static Other read(const db::RowReader& row) { return {row.integer("value")}; }
};

namespace {

std::unique_ptr<QTemporaryDir> folder;
QString databaseFile;
std::string databasePath;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    folder = std::make_unique<QTemporaryDir>();
    if (!folder->isValid()) std::abort();
    databaseFile = QDir(folder->path()).filePath(QStringLiteral("objects.db"));
    databasePath = QFile::encodeName(databaseFile).toStdString();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Side files of the previous input must not be replayed into this one.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) QFile::remove(databaseFile + QLatin1String(suffix));
    {
        QFile file(databaseFile);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
        if (file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) != static_cast<qint64>(size)) std::abort();
    }

    auto opened = db::ObjectDatabase::open(databasePath, {db::ObjectTraits<Item>::schema(), db::ObjectTraits<Other>::schema()});
    if (!opened) return 0;
    auto database = opened.value();

    if (auto items = database->all<Item>()) {
        for (const Item& item : items.value()) {
            (void)database->object<Item>(db::Key(item.id));
            (void)database->list("Item", db::Key(item.id), "others");
        }
    }
    (void)database->all<Other>();
    (void)database->metadata("fuzz");

    // Writing into what was read: an object of each type, a link, a list entry, metadata.
    (void)database->write([&]() -> platform::Status<db::Error> {
        auto other = database->add(Other{7});
        if (!other) return platform::Status<db::Error>::failure(other.error());
        Item item{"fuzz", 1, 0.5, true, "text", shared::Bytes{1, 2}, other.value()};
        if (auto s = database->addOrUpdate(item); !s) return s;
        if (auto s = database->append("Item", db::Key(item.id), "others", other.value()); !s) return s;
        return database->setMetadata("fuzz", "1");
    });
    (void)database->all<Item>();
    return 0;
}

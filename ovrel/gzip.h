#pragma once

#include <QByteArray>

#include <optional>

namespace ovrel {

// gzip of the data (zlib deflate, default level, 32 KiB window, memory level 8, default
// strategy). Empty data and data that already starts with the gzip magic bytes 1f 8b are
// answered unchanged. nullopt when zlib fails.
std::optional<QByteArray> gzipCompress(const QByteArray& data);

// True when the data starts with the gzip magic bytes.
bool isGzipped(const QByteArray& data);

}  // namespace ovrel

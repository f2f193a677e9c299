#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/bytes.h"

namespace platform {

// True when the data starts with the gzip magic bytes 1f 8b.
bool isGzipped(const std::uint8_t* data, std::size_t size);
bool isGzipped(const QByteArray& data);

// gzip of the data (zlib deflate, default level, 32 KiB window, memory level 8, default
// strategy). Empty data and data that already starts with the gzip magic bytes are answered
// unchanged, so nothing is ever compressed twice. nullopt when zlib fails.
std::optional<QByteArray> gzipCompress(const QByteArray& data);

// Inflates one complete gzip (or zlib) stream that fills the whole input. None when the input is
// not such a stream, is damaged or truncated, has bytes after the stream, or inflates to more
// than maxSize bytes. A refused partial result is wiped, as the content may be secret.
std::optional<shared::Bytes> inflateGzip(const std::uint8_t* data, std::size_t size, std::size_t maxSize);
std::optional<QByteArray> inflateGzip(const QByteArray& data, std::size_t maxSize);

}  // namespace platform

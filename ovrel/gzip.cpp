/*
 * Turns a byte array into one gzip stream in memory, growing the output in chunks until zlib
 * reports the end of the stream.
 */
#include "ovrel/gzip.h"

#include <zlib.h>

namespace ovrel {

namespace {
constexpr int kGzipWindowBits = 15 + 16;  // 32 KiB window inside a gzip wrapper
constexpr int kMemoryLevel = 8;
constexpr qsizetype kChunk = 16384;
}  // namespace

bool isGzipped(const QByteArray& data) {
    // Plain char may be signed, and 0x8b would then compare as a negative number; hence the casts.
    return data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0x1f && static_cast<unsigned char>(data[1]) == 0x8b;
}

std::optional<QByteArray> gzipCompress(const QByteArray& data) {
    if (data.isEmpty() || isGzipped(data)) return data;

    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        return std::nullopt;
    }
    QByteArray output;
    output.resize(kChunk);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        // For 20000 bytes of output, the first 16384 fill the buffer, deflate answers Z_OK and the
        // next round adds a chunk. The write pointer is taken anew afterwards because a resize may
        // move the buffer.
        if (stream.total_out >= static_cast<uLong>(output.size())) output.resize(output.size() + kChunk);
        stream.next_out = reinterpret_cast<Bytef*>(output.data()) + stream.total_out;
        stream.avail_out = static_cast<uInt>(output.size() - static_cast<qsizetype>(stream.total_out));
        rc = deflate(&stream, Z_FINISH);
    }
    const bool ok = rc == Z_STREAM_END;
    const auto produced = static_cast<qsizetype>(stream.total_out);
    deflateEnd(&stream);
    if (!ok) return std::nullopt;
    output.resize(produced);
    return output;
}

}  // namespace ovrel

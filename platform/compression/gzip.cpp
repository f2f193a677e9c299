/*
 * Compresses and inflates gzip data in memory with zlib's streaming calls. Compression passes
 * empty and already gzipped input through, and otherwise grows its output buffer until deflate
 * reports the end of the stream. Inflation grows its output under a size limit and accepts the
 * result only when one stream ends exactly where the input does. The QByteArray overloads that
 * check and inflate forward to the raw-pointer ones.
 */
#include "platform/compression/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace platform {

namespace {
constexpr int kGzipWindowBits = 15 + 16;  // 32 KiB window inside a gzip wrapper
constexpr int kDetectWindowBits = 15 + 32;  // 32 KiB window, gzip or zlib header detected
constexpr int kMemoryLevel = 8;
constexpr qsizetype kChunk = 16384;
}  // namespace

bool isGzipped(const std::uint8_t* data, std::size_t size) { return size >= 2 && data[0] == 0x1f && data[1] == 0x8b; }

bool isGzipped(const QByteArray& data) {
    return isGzipped(reinterpret_cast<const std::uint8_t*>(data.constData()), static_cast<std::size_t>(data.size()));
}

std::optional<QByteArray> gzipCompress(const QByteArray& data) {
    if (data.isEmpty() || isGzipped(data)) return data;
    // zlib counts input in uInt, so the cast to avail_in below would cut a larger size short.
    if (static_cast<std::size_t>(data.size()) > std::numeric_limits<uInt>::max()) return std::nullopt;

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
        // total_out is both the count produced and the next write offset: a full 16384-byte buffer
        // grows to 32768 and writing goes on at 16384. The pointer is taken anew each round
        // because resize may move the buffer.
        if (stream.total_out >= static_cast<uLong>(output.size())) output.resize(output.size() + kChunk);
        stream.next_out = reinterpret_cast<Bytef*>(output.data()) + stream.total_out;
        stream.avail_out = static_cast<uInt>(output.size() - static_cast<qsizetype>(stream.total_out));
        // The whole input is already supplied, hence Z_FINISH on every call. Z_OK then means the
        // output ran out of room, and Z_STREAM_END that the stream is complete.
        rc = deflate(&stream, Z_FINISH);
    }
    const bool ok = rc == Z_STREAM_END;
    const auto produced = static_cast<qsizetype>(stream.total_out);
    deflateEnd(&stream);
    if (!ok) return std::nullopt;
    output.resize(produced);
    return output;
}

std::optional<shared::Bytes> inflateGzip(const std::uint8_t* data, std::size_t size, std::size_t maxSize) {
    if (size == 0 || size > std::numeric_limits<uInt>::max()) return std::nullopt;
    z_stream stream{};
    if (inflateInit2(&stream, kDetectWindowBits) != Z_OK) return std::nullopt;
    stream.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(data));
    stream.avail_in = static_cast<uInt>(size);

    // One byte of room beyond the limit tells a stream that ends exactly at the limit from one
    // that goes on.
    const std::size_t room = maxSize < std::numeric_limits<std::size_t>::max() ? maxSize + 1 : maxSize;
    shared::Bytes out;
    std::size_t chunk = size < 4096 ? 4096 : size * 2;
    int status = Z_OK;
    bool ok = false;
    for (;;) {
        std::size_t used = out.size();
        if (used >= room) break;
        // With maxSize 5000 and a small input, room is 5001 and the steps are 4096, then 905. Once
        // they are full the loop stops with ok still false.
        std::size_t grow = std::min({chunk, room - used, static_cast<std::size_t>(std::numeric_limits<uInt>::max())});
        out.resize(used + grow);
        stream.next_out = out.data() + used;
        stream.avail_out = static_cast<uInt>(grow);
        status = inflate(&stream, Z_NO_FLUSH);
        // Drops the tail zlib did not fill, so out.size() is the true count and the next round
        // writes directly behind it.
        out.resize(used + (grow - stream.avail_out));
        if (status == Z_STREAM_END) {
            // Trailing bytes after the stream mean the input was not one stream.
            ok = stream.avail_in == 0 && out.size() <= maxSize;
            break;
        }
        if (status != Z_OK && status != Z_BUF_ERROR) break;
        // A cut-off stream may first return Z_OK with its input used up; the next round can make
        // no progress and ends here.
        if (status == Z_BUF_ERROR && stream.avail_in == 0) break;  // truncated input
    }
    inflateEnd(&stream);
    if (!ok) {
        shared::secureZero(out.data(), out.size());
        return std::nullopt;
    }
    return out;
}

std::optional<QByteArray> inflateGzip(const QByteArray& data, std::size_t maxSize) {
    auto bytes = inflateGzip(reinterpret_cast<const std::uint8_t*>(data.constData()), static_cast<std::size_t>(data.size()),
                             maxSize);
    if (!bytes) return std::nullopt;
    return QByteArray(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size()));
}

}  // namespace platform

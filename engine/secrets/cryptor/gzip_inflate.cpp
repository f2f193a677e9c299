#include "engine/secrets/cryptor/gzip_inflate.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace engine {

std::optional<shared::Bytes> inflateGzip(const std::uint8_t* data, std::size_t size, std::size_t maxSize) {
    if (size == 0 || size > std::numeric_limits<uInt>::max()) return std::nullopt;
    z_stream stream{};
    // 15 + 32: the largest window, with automatic detection of a gzip or zlib header.
    if (inflateInit2(&stream, 15 + 32) != Z_OK) return std::nullopt;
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
        std::size_t grow = std::min({chunk, room - used, static_cast<std::size_t>(std::numeric_limits<uInt>::max())});
        out.resize(used + grow);
        stream.next_out = out.data() + used;
        stream.avail_out = static_cast<uInt>(grow);
        status = inflate(&stream, Z_NO_FLUSH);
        out.resize(used + (grow - stream.avail_out));
        if (status == Z_STREAM_END) {
            // Trailing bytes after the stream mean the input was not one gzip stream.
            ok = stream.avail_in == 0 && out.size() <= maxSize;
            break;
        }
        if (status != Z_OK && status != Z_BUF_ERROR) break;
        if (status == Z_BUF_ERROR && stream.avail_in == 0) break;  // truncated input
    }
    inflateEnd(&stream);
    if (!ok) {
        shared::secureZero(out.data(), out.size());
        return std::nullopt;
    }
    return out;
}

}  // namespace engine

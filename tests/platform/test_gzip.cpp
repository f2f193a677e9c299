#include <zlib.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "platform/compression/gzip.h"

using shared::Bytes;

namespace {

constexpr std::size_t kLimit = 16 * 1024 * 1024;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// zlib's own deflate, independent of the code under test.
Bytes gzip(const Bytes& data, int windowBits = 15 + 16) {
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(deflateBound(&s, data.size()));
    s.next_in = const_cast<Bytef*>(data.data());
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

}  // namespace

TEST(Gzip, CompressesOnceAndLeavesGzipAlone) {
    const QByteArray text = QByteArray("{\"events\":[]}").repeated(100);
    const auto compressed = platform::gzipCompress(text);
    ASSERT_TRUE(compressed);
    EXPECT_TRUE(platform::isGzipped(*compressed));
    EXPECT_LT(compressed->size(), text.size());
    EXPECT_EQ(platform::gzipCompress(*compressed), compressed);  // already gzip: unchanged
    EXPECT_EQ(platform::gzipCompress(QByteArray()), QByteArray());
}

TEST(Gzip, InflatesOneCompleteStreamWithinTheLimit) {
    const Bytes text = bytesOf(std::string(1000, 'q') + "end");
    const Bytes compressed = gzip(text);
    auto inflated = platform::inflateGzip(compressed.data(), compressed.size(), kLimit);
    ASSERT_TRUE(inflated);
    EXPECT_EQ(*inflated, text);

    Bytes trailing = compressed;
    trailing.push_back(0);
    const Bytes big = gzip(Bytes(1 << 20, 0));  // 1 MiB of zeros in about 1 KiB
    const std::vector<std::pair<const char*, Bytes>> refused = {
        {"empty", {}},
        {"not compressed", text},
        {"truncated", Bytes(compressed.begin(), compressed.end() - 1)},
        {"header only", Bytes(compressed.begin(), compressed.begin() + 10)},
        {"trailing bytes", trailing},
    };
    for (const auto& [name, input] : refused) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(platform::inflateGzip(input.data(), input.size(), kLimit));
    }
    EXPECT_TRUE(platform::inflateGzip(big.data(), big.size(), 1 << 20));
    EXPECT_FALSE(platform::inflateGzip(big.data(), big.size(), (1 << 20) - 1));
}

TEST(Gzip, CompressedDataInflatesBackAndZlibStreamsAreAccepted) {
    const QByteArray text = QByteArray("{\"events\":[1,2,3]}").repeated(50);
    const auto compressed = platform::gzipCompress(text);
    ASSERT_TRUE(compressed);
    EXPECT_EQ(platform::inflateGzip(*compressed, kLimit), text);
    const Bytes zlib = gzip(bytesOf("zlib wrapped"), 15);
    EXPECT_EQ(platform::inflateGzip(zlib.data(), zlib.size(), kLimit), bytesOf("zlib wrapped"));
}

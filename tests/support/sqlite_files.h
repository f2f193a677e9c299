#pragma once

#include <fstream>
#include <string>

namespace testing_support {

// Rewrites the schema format number in an SQLite file's header (4 bytes at offset 44) to one no
// SQLite knows, as a newer program or a flipped bit would leave it. The file must be closed.
inline bool markUnknownSchemaFormat(const std::string& path) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(44);
    const char format[4] = {0, 0, 0, 99};
    file.write(format, sizeof format);
    return file.good();
}

// Flips the lowest bit of the write version in an SQLite file's header (byte 18): the usual 2
// becomes 3, a version SQLite reads but never writes, so it opens the file read-only. The file
// must be closed.
inline bool flipWriteVersionBit(const std::string& path) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(18);
    const int version = file.get();
    file.seekp(18);
    file.put(static_cast<char>(version ^ 1));
    return file.good() && version == 2;
}

}  // namespace testing_support

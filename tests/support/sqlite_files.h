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

}  // namespace testing_support
